// Decoding the server's answers, in megabytes of JSON per second. The parse
// benchmarks alone show how much of the time is the JSON parser and how much
// the typed decoding on top of it.
#include <benchmark/benchmark.h>

#include <string_view>

#include "platform/json/decoder.hpp"
#include "server/orrinet_home_api.hpp"
#include "server/samples/samples.hpp"

namespace {

namespace json = quib::platform::json;
namespace samples = quib::server::samples;
using quib::server::BlockedServiceResponse;
using quib::server::GlobalStatus;
using quib::server::OrrinetHomeAPI3;
using quib::server::Stats;

template <class T>
void decodeAnswer(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    auto record = json::decode<T>(text, OrrinetHomeAPI3::decoderOptions());
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parseOnly(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    auto value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodeCatalogue(benchmark::State& state) {
  decodeAnswer<BlockedServiceResponse>(state, samples::blockedServicesAll());
}
void BM_ParseCatalogue(benchmark::State& state) {
  parseOnly(state, samples::blockedServicesAll());
}
void BM_DecodeStats(benchmark::State& state) {
  decodeAnswer<Stats>(state, samples::stats());
}
void BM_ParseStats(benchmark::State& state) {
  parseOnly(state, samples::stats());
}
void BM_DecodeStatus(benchmark::State& state) {
  decodeAnswer<GlobalStatus>(state, samples::status());
}

BENCHMARK(BM_DecodeCatalogue);
BENCHMARK(BM_ParseCatalogue);
BENCHMARK(BM_DecodeStats);
BENCHMARK(BM_ParseStats);
BENCHMARK(BM_DecodeStatus);

}  // namespace

BENCHMARK_MAIN();
