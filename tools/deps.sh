#!/usr/bin/env bash
# Installs what the build and the tests need and this machine lacks.
# Debian packages only when missing (one apt-get update first), npm packages
# from the lock file when node_modules does not match it.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev
  libcurl4-openssl-dev libsodium-dev zlib1g-dev openssl
  chromium xvfb xauth
  # Without a Chinese typeface the browser tests would measure the page's
  # words as narrow boxes, not as a phone shows them.
  fonts-wqy-microhei
  pngcheck poppler-utils qpdf
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done

# Node.js comes with the machine (its own npm); Debian's would clash with it.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ci only when the lock file changed since the last install.
stamp=node_modules/.vemra-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null
  cp package-lock.json "$stamp"
fi
