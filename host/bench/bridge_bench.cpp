// The memory one large save costs the host: a call message as the page sends
// it (the window's token, then the JSON call with the file as Base64 text) is
// read, its arguments decoded by position, the text decoded from Base64 and
// handed to a save dialog and a write that are fakes. The counters give the
// heap's peak while the call runs, the message included, in MiB and as a
// multiple of the file's size (the message alone is about 4/3 of it).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "shell/bridge.hpp"
#include "src/studio.hpp"

namespace {

std::atomic<std::size_t> live{0}, peak{0};

// Each block carries its size in front of it, so that delete can count it off.
constexpr std::size_t front = alignof(std::max_align_t);

void* counted(std::size_t size) {
  auto* block = static_cast<char*>(std::malloc(size + front));
  if (!block) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  const std::size_t now = live += size;
  for (std::size_t high = peak; now > high && !peak.compare_exchange_weak(high, now);) {
  }
  return block + front;
}

void released(void* pointer) {
  if (!pointer) return;
  char* block = static_cast<char*>(pointer) - front;
  live -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

vusk::Returned<bool> save(const vusk::CallContext&, std::string ext, std::string b64) {
  return vemra::saveFlow(ext, std::move(b64),
                         {[](const vusk::SaveDialogOptions&) {
                            return vusk::Returned<std::optional<std::string>>{"/saved.png", {}};
                          },
                          [](const std::string&, std::string_view bytes) {
                            benchmark::DoNotOptimize(bytes.data());
                            return vusk::Status{};
                          }});
}

void LargeSave(benchmark::State& state) {
  const std::size_t file = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string token(32, 'a');
  const vusk::Methods methods{{"Studio.Save", vusk::method(&save)}};
  std::size_t highest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string head = token + R"({"id":1,"key":"k","name":"Studio.Save","args":["png",")";
    auto message = std::make_unique<std::string>();
    message->reserve(head.size() + file / 3 * 4 + 3);
    *message += head;
    for (std::size_t i = 0; i < file / 3; ++i) *message += "QUJD";
    *message += "\"]}";
    peak = live.load();
    state.ResumeTiming();
    // As the shell's call task: read, let the text go, answer.
    auto received = vusk::readCall(*message, token);
    message.reset();
    const vusk::Reply reply = vusk::answer(methods, std::move(received->call), {});
    if (reply.error || reply.result != true) state.SkipWithError("the save failed");
    highest = std::max(highest, peak.load());
  }
  state.counters["peak_MiB"] = static_cast<double>(highest) / (1 << 20);
  state.counters["peak_per_file"] = static_cast<double>(highest) / static_cast<double>(file);
}
BENCHMARK(LargeSave)->Arg(96)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* pointer) noexcept { released(pointer); }
void operator delete[](void* pointer) noexcept { released(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { released(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { released(pointer); }
