// The text unit on what tables and renderers feed it: short cells, one at a
// time, in plain ASCII (the fast path) and in scripts that need ICU's break
// rules; and whole server answers through UTF-8 repair and control stripping.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/text/text.hpp"

namespace {

using namespace quib::platform;

const std::string kAsciiCell = "Home server (pi.hole.lan)";
const std::string kWideCell = "\u5BB6\u5EAD\u670D\u52A1\u5668 \u5BB6\u5EAD";  // 家庭服务器 家庭
const std::string kMixedCell = "cafe\u0301 \U0001F469\u200D\U0001F4BB lab";

std::string answer(std::size_t size) {
  std::string out;
  while (out.size() < size) out += R"({"domain":"ads.example","count":12,"name":"caf\u00e9"},)";
  out += "\xE2\x82";  // ends in a cut character
  return out;
}

void BM_ColumnsAscii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(text::columns(kAsciiCell));
}
BENCHMARK(BM_ColumnsAscii);

void BM_ColumnsWide(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(text::columns(kWideCell));
}
BENCHMARK(BM_ColumnsWide);

void BM_ColumnsMixed(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(text::columns(kMixedCell));
}
BENCHMARK(BM_ColumnsMixed);

void BM_PadWideCell(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(text::padColumns(kWideCell, 30));
}
BENCHMARK(BM_PadWideCell);

void BM_ValidUtf8(benchmark::State& state) {
  const std::string body = answer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(text::validUtf8(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ValidUtf8)->Arg(1 << 10)->Arg(1 << 20);

void BM_TerminalText(benchmark::State& state) {
  const std::string body = answer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(text::terminalText(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_TerminalText)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
