// What the networking layer costs over libcurl itself: 2,000 sequential GETs
// of the statistics sample from a loopback server, through NetworkingClient
// (record family, decode included) and through one bare curl easy handle, in
// the same run; printed as a ratio before the micro benchmarks. Then the form
// and multipart encoders in MB/s.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "networking/client.hpp"
#include "networking/support/loopback_server.hpp"
#include "platform/http/session.hpp"
#include "platform/runtime/tasks.hpp"
#include "server/samples/samples.hpp"
#include "server/stats.hpp"

namespace {

namespace networking = quib::networking;
namespace runtime = quib::platform::runtime;
using Clock = std::chrono::steady_clock;
using quib::server::Stats;

constexpr int kRequests = 2000;

quib::testing::Answer statsAnswer(const quib::testing::RecordedRequest&) {
  return {200, {{"Content-Type", "application/json"}}, std::string(quib::server::samples::stats())};
}

runtime::Awaitable<std::int64_t> clientLoop(networking::NetworkingClient client) {
  std::int64_t total = 0;
  for (int i = 0; i < kRequests; ++i) {
    const Stats stats = co_await client.get<Stats>("/control/stats").value();
    total += stats.numDnsQueries;
  }
  co_return total;
}

double secondsThroughClient(const std::string& base) {
  networking::NetworkingClient client(base);
  client.session = std::make_shared<quib::platform::http::Session>();
  const auto start = Clock::now();
  const auto total = runtime::runBlocking(clientLoop(client));
  benchmark::DoNotOptimize(total);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

runtime::Awaitable<std::size_t> sessionLoop(std::shared_ptr<quib::platform::http::Session> session,
                                            std::string url) {
  std::size_t total = 0;
  for (int i = 0; i < kRequests; ++i) {
    const auto response = co_await session->send(quib::platform::http::Request(url));
    total += response.body.size();
  }
  co_return total;
}

// The platform session alone, without the layer: what the layer's share is.
double secondsThroughSession(const std::string& base) {
  auto session = std::make_shared<quib::platform::http::Session>();
  const auto start = Clock::now();
  const auto total = runtime::runBlocking(sessionLoop(session, base + "/control/stats?"));
  benchmark::DoNotOptimize(total);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The bare loop, with the same decoding as the record family when `decode`.
double secondsThroughCurl(const std::string& base, bool decode) {
  CURL* easy = curl_easy_init();
  const std::string url = base + "/control/stats?";
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  quib::platform::json::DecoderOptions options;
  options.convertFromSnakeCase = true;
  std::int64_t total = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    body.clear();
    if (curl_easy_perform(easy) != CURLE_OK) throw std::runtime_error("curl transfer failed");
    if (decode) total += quib::platform::json::decode<Stats>(body, options).numDnsQueries;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  curl_easy_cleanup(easy);
  benchmark::DoNotOptimize(total);
  return seconds;
}

void compareWithCurl() {
  quib::testing::LoopbackServer server(statsAnswer);
  const std::string base = server.url();
  // Warm both paths (connections, allocators, the parser's buffers) first,
  // then keep the best of three rounds of each, taken in turn.
  secondsThroughClient(base);
  secondsThroughCurl(base, true);
  double client = 1e9, bare = 1e9, bareDecoding = 1e9, session = 1e9;
  for (int round = 0; round < 3; ++round) {
    client = std::min(client, secondsThroughClient(base));
    session = std::min(session, secondsThroughSession(base));
    bare = std::min(bare, secondsThroughCurl(base, false));
    bareDecoding = std::min(bareDecoding, secondsThroughCurl(base, true));
  }
  std::printf("%d sequential GETs of the statistics sample (%zu bytes), best of 3:\n", kRequests,
              quib::server::samples::stats().size());
  std::printf("  NetworkingClient, record decoded:   %8.1f ms  (%6.1f us each)\n", client * 1e3,
              client * 1e6 / kRequests);
  std::printf("  bare curl easy handle:              %8.1f ms  (%6.1f us each)\n", bare * 1e3,
              bare * 1e6 / kRequests);
  std::printf("  bare curl + the same record decode: %8.1f ms  (%6.1f us each)\n",
              bareDecoding * 1e3, bareDecoding * 1e6 / kRequests);
  std::printf("  platform session alone, no decode:  %8.1f ms  (%6.1f us each)\n", session * 1e3,
              session * 1e6 / kRequests);
  std::printf("  ratio client / bare curl:           %8.2f\n", client / bare);
  std::printf("  ratio client / bare curl + decode:  %8.2f\n\n", client / bareDecoding);
  std::fflush(stdout);
}

networking::Parameters formParameters() {
  networking::Parameters params;
  for (int i = 0; i < 64; ++i) {
    params["name_" + std::to_string(i)] = "value with blanks & symbols é " + std::to_string(i);
    params["list_" + std::to_string(i)] = networking::ParameterValue::List{"a b", 1, 2.5, true};
  }
  return params;
}

void BM_FormBody(benchmark::State& state) {
  const auto params = formParameters();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = networking::makeFormBody(params);
    bytes += body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FormBody);

void BM_MultipartBody(benchmark::State& state) {
  const auto params = formParameters();
  const std::string file(static_cast<std::size_t>(state.range(0)), 'x');
  const std::vector<networking::MultipartData> files{
      {"file", file, "upload.bin", "application/octet-stream"}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = networking::makeMultipartBody(params, files, "Boundary-0000");
    bytes += body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MultipartBody)->Arg(4 << 10)->Arg(4 << 20);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  compareWithCurl();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
