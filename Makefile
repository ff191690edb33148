# Vemra: `make run` and `make test` do everything on a fresh Debian machine.
SHELL := /bin/bash
.DEFAULT_GOAL := build
JOBS ?= $(shell nproc)
NATIVE := build/native
WWW := build/www
# The browser fallback of `make run` serves here, or on the next free port.
PORT ?= 8080

ENGINE_SOURCES := $(wildcard engine/src/*.cpp engine/src/*.hpp engine/include/vemra/*.hpp engine/wasm/*.cpp)

.PHONY: deps build native www test test-native test-web test-e2e test-host test-fuzz fuzz run bench clean

deps:
	@tools/deps.sh

build: deps www native

# The desktop host embeds build/www, so the front end is assembled first.
# cmake is configured once; its build re-runs the configuration by itself
# when a CMakeLists.txt changes.
native: www
	@mkdir -p build
	@[ -f $(NATIVE)/CMakeCache.txt ] || cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release -Wno-dev >$(NATIVE).log 2>&1 || { cat $(NATIVE).log; exit 1; }
	@cmake --build $(NATIVE) -j $(JOBS) >>$(NATIVE).log 2>&1 || { grep -E 'error|Error' -A3 $(NATIVE).log | head -60; exit 1; }

build/engine.wasm: $(ENGINE_SOURCES) tools/build-wasm.sh
	@tools/build-wasm.sh $@

build/engine-scalar.wasm: $(ENGINE_SOURCES) tools/build-wasm.sh
	@tools/build-wasm.sh $@ scalar

# Assembled again only when a source of the served files changed. The stamp
# lies beside build/www: everything inside it is served.
# Folders too: a deleted file changes its folder.
WWW_SOURCES := $(shell find frontend data tools) package.json package-lock.json
www: $(WWW).stamp

$(WWW).stamp: build/engine.wasm build/engine-scalar.wasm $(WWW_SOURCES)
	@node tools/assemble.mjs build/engine.wasm $(WWW)
	@touch $@

test: build
	@$(MAKE) --no-print-directory test-native test-web test-e2e test-host test-fuzz

test-native:
	@tools/quiet.sh 3 ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS)

test-web:
	@tools/quiet.sh 8 node --test tests/web/

# A browser test file, and each of its tests, gets 5 minutes (a loaded
# machine runs the longest file in about one): a file that hangs fails with
# its name instead of stalling the run.
test-e2e:
	@if ls tests/e2e/*.test.js >/dev/null 2>&1; then tools/quiet.sh 8 node --test --test-concurrency=4 --test-timeout=300000 tests/e2e/; fi

# libFuzzer runs (clang, address sanitizer) of the readers of downloaded
# bytes: `make fuzz` for FUZZ_SECONDS (60) per target, `make test` briefly.
# Then the engine's differential run, wasm against native under the address
# and undefined-behaviour sanitizers: ENGINE_FUZZ_SECONDS (600), in `make
# test` two minutes.
fuzz: deps www
	@tools/fuzz.sh
	@tools/fuzz-engine.sh

test-fuzz:
	@FUZZ_SECONDS=5 tools/quiet.sh 4 tools/fuzz.sh
	@ENGINE_FUZZ_SECONDS=120 tools/quiet.sh 3 tools/fuzz-engine.sh

# The host's test file gets 10 minutes: one hung start of the host is killed after 3.
test-host:
	@if ls tests/host/*.test.js >/dev/null 2>&1; then tools/quiet.sh 8 node --test --test-timeout=600000 tests/host/; fi

# The desktop host when there is a display; otherwise the web app in a browser.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  exec $(NATIVE)/host/vemra; \
	else \
	  echo "No display for the desktop host: serving the web app instead."; \
	  exec node tools/serve.mjs $(WWW) $(PORT); \
	fi

bench: build
	@$(NATIVE)/engine_bench
	@$(NATIVE)/host/host_bench
	@if [ -f bench/engine.mjs ]; then node bench/engine.mjs; fi
	@node bench/board.mjs
	@node bench/loop.mjs
	@node bench/editor.mjs
	@node bench/presses.mjs
	@node bench/prep.mjs
	@node bench/export.mjs
	@bench/compare

clean:
	rm -rf build
