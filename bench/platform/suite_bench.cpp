// Settings suite reads and writes as the widgets and actions do them: one
// entry at a time, each going to the database.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/paths.hpp"
#include "platform/plist/codec.hpp"
#include "platform/suite/suite.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace quib::platform;

std::shared_ptr<Suite> benchSuite() {
  static quib::testing::TempHome home;
  static const auto suite = Suite::open("bench.suite");
  return suite;
}

plist::Value smallValue() {
  return plist::Value("shield.fill");
}
plist::Value bytesValue() {
  plist::Bytes bytes(4096);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  return plist::Value(std::move(bytes));
}

void BM_SuiteReadSmall(benchmark::State& state) {
  const auto suite = benchSuite();
  suite->set("small", smallValue());
  for (auto _ : state) benchmark::DoNotOptimize(suite->object("small"));
}
BENCHMARK(BM_SuiteReadSmall);

void BM_SuiteWriteSmall(benchmark::State& state) {
  const auto suite = benchSuite();
  const auto value = smallValue();
  for (auto _ : state) suite->set("small", value);
}
BENCHMARK(BM_SuiteWriteSmall);

void BM_SuiteRead4KBytes(benchmark::State& state) {
  const auto suite = benchSuite();
  suite->set("bytes", bytesValue());
  for (auto _ : state) benchmark::DoNotOptimize(suite->object("bytes"));
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_SuiteRead4KBytes);

void BM_SuiteWrite4KBytes(benchmark::State& state) {
  const auto suite = benchSuite();
  const auto value = bytesValue();
  for (auto _ : state) suite->set("bytes", value);
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_SuiteWrite4KBytes);

// What a one-shot command pays for a suite: open it (no other connection to
// it in the process), read one entry, close it.
void BM_SuiteOpenReadClose(benchmark::State& state) {
  benchSuite();  // the home
  Suite::open("bench.oneshot")->set("small", smallValue());
  for (auto _ : state) {
    const auto suite = Suite::open("bench.oneshot");
    benchmark::DoNotOptimize(suite->storedObject("small"));
  }
}
BENCHMARK(BM_SuiteOpenReadClose);

// The stored form on its own, to tell codec time from database time.
plist::Value recordList() {
  plist::Array list;
  for (int i = 0; i < 5; ++i) {
    list.emplace_back(
        plist::Dictionary{{"id", plist::Value("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")},
                          {"name", plist::Value("Server " + std::to_string(i))},
                          {"port", plist::Value(3000 + i)},
                          {"ssl", plist::Value(i % 2 == 0)}});
  }
  return plist::Value(std::move(list));
}

void BM_PlistEncodeBinary(benchmark::State& state) {
  const auto value = recordList();
  for (auto _ : state) benchmark::DoNotOptimize(plist::encodeBinary(value));
}
BENCHMARK(BM_PlistEncodeBinary);

void BM_PlistDecodeBinary(benchmark::State& state) {
  const auto bytes = plist::encodeBinary(recordList());
  for (auto _ : state)
    benchmark::DoNotOptimize(plist::decode(std::span<const std::uint8_t>(bytes)));
}
BENCHMARK(BM_PlistDecodeBinary);

}  // namespace
