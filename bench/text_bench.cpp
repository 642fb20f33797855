// Throughput of the lenient decoder every text expectation goes through, on output that is
// valid UTF-8 and on output that is not, and of the byte rendering a failed byte-for-byte
// comparison prints.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "text.h"

namespace {

// `unit` repeated up to `size` bytes, cut back to a whole unit so no sequence is split.
std::string repeated(std::string_view unit, size_t size) {
  std::string text;
  text.reserve(size);
  while (text.size() + unit.size() <= size)
    text.append(unit);
  return text;
}

std::string ascii_text(size_t size) {
  return repeated("AGENT STATE doyle live 42s\n", size);
}

std::string mixed_text(size_t size) {
  return repeated("caf\xC3\xA9 \xE2\x9C\x93 na\xC3\xAFve \xF0\x9F\x98\x80 plain words\n", size);
}

// One stray byte per KiB, as a program that mostly prints text but slips would produce.
std::string sparse_invalid_text(size_t size) {
  std::string text = ascii_text(size);
  for (size_t i = 512; i < text.size(); i += 1024)
    text[i] = '\xFF';
  return text;
}

// Nothing but ill-formed bytes: each becomes a three-byte replacement.
std::string dense_invalid_text(size_t size) {
  std::string text(size, '\xFF');
  return text;
}

template <std::string (*make)(size_t)>
void BM_DecodeLossy(benchmark::State& state) {
  const std::string bytes = make(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    const varoro::DecodedText text = varoro::decode_lossy(bytes);
    benchmark::DoNotOptimize(text.view().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}

BENCHMARK_TEMPLATE(BM_DecodeLossy, ascii_text)->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK_TEMPLATE(BM_DecodeLossy, mixed_text)->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK_TEMPLATE(BM_DecodeLossy, sparse_invalid_text)->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK_TEMPLATE(BM_DecodeLossy, dense_invalid_text)->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20);

void BM_RenderBytes(benchmark::State& state) {
  const std::string bytes = ascii_text(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(varoro::render_bytes(bytes));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_RenderBytes)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
