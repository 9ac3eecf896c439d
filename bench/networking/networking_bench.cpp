// What the networking layer costs over libcurl itself: 2,000 sequential GETs
// of the statistics sample from a loopback server, through NetworkingClient
// (record family, decode included) and through one bare curl easy handle, in
// the same run, and through the platform session alone and a bare loop that
// decodes the same record, so the layer's own share shows; medians of several
// rounds, printed as ratios before the micro benchmarks. Then the record
// decode alone, and the form and multipart encoders in MB/s.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <boost/json/monotonic_resource.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// A session as the layer's shared one is made (driven on the main actor), but
// with the system's trust: the loopback server speaks plain HTTP anyway.
std::shared_ptr<quib::platform::http::Session> sessionOnMain() {
  quib::platform::http::Session::Options options;
  options.executor = runtime::mainActor();
  return std::make_shared<quib::platform::http::Session>(options);
}

double secondsThroughClient(const std::string& base) {
  networking::NetworkingClient client(base);
  client.session = sessionOnMain();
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
// Driven on the main actor, or on a thread of its own (as the host's are).
double secondsThroughSession(const std::string& base, bool onMain) {
  auto session = onMain ? sessionOnMain() : std::make_shared<quib::platform::http::Session>();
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The load averages, so a reader can tell a busy machine from a slow layer.
std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

enum class Path { client, session, sessionThread, curl, curlDecoding };

double secondsThrough(Path path, const std::string& base) {
  switch (path) {
    case Path::client:
      return secondsThroughClient(base);
    case Path::session:
      return secondsThroughSession(base, true);
    case Path::sessionThread:
      return secondsThroughSession(base, false);
    case Path::curl:
      return secondsThroughCurl(base, false);
    case Path::curlDecoding:
      return secondsThroughCurl(base, true);
  }
  return 0;
}

constexpr int kRounds = 7;

void compareWithCurl() {
  quib::testing::LoopbackServer server(statsAnswer);
  const std::string base = server.url();
  const std::string loadBefore = loadAverage();
  // Warm every path (connections, allocators, the parser's buffers) first,
  // then time the rounds with the paths taken in turn, so that a change in the
  // machine's load falls on all of them alike.
  constexpr Path kPaths[] = {Path::client, Path::session, Path::sessionThread, Path::curl,
                             Path::curlDecoding};
  for (const auto path : kPaths) secondsThrough(path, base);
  std::vector<double> seconds[std::size(kPaths)];
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < std::size(kPaths); ++i) {
      seconds[i].push_back(secondsThrough(kPaths[i], base));
    }
  }
  const double client = median(seconds[0]);
  const double session = median(seconds[1]);
  const double sessionThread = median(seconds[2]);
  const double bare = median(seconds[3]);
  const double bareDecoding = median(seconds[4]);
  // The figure the layer is held to comes first: the whole call, decode
  // included, against the bare easy-handle loop.
  constexpr double kTarget = 1.25;
  std::printf("%d sequential GETs of the statistics sample (%zu bytes), median of %d rounds\n",
              kRequests, quib::server::samples::stats().size(), kRounds);
  std::printf("load average before: %s, after: %s (%u CPUs)\n", loadBefore.c_str(),
              loadAverage().c_str(), std::thread::hardware_concurrency());
  const auto ratio = [](const char* name, double value, bool held) {
    std::printf("  ratio %-40s %6.2f%s\n", name, value,
                !held              ? ""
                : value <= kTarget ? "  (target 1.25: met)"
                                   : "  (target 1.25: not met)");
  };
  ratio("client (decoded) / bare curl:", client / bare, true);
  ratio("client (decoded) / bare curl + decode:", client / bareDecoding, true);
  ratio("session (main actor) / bare curl:", session / bare, false);
  ratio("session (own thread) / bare curl:", sessionThread / bare, false);
  const auto line = [](const char* name, double total, const std::vector<double>& all) {
    std::printf("  %-40s %8.1f ms  (%6.1f us each; rounds %.1f to %.1f ms)\n", name, total * 1e3,
                total * 1e6 / kRequests, *std::min_element(all.begin(), all.end()) * 1e3,
                *std::max_element(all.begin(), all.end()) * 1e3);
  };
  line("NetworkingClient, record decoded:", client, seconds[0]);
  line("session on the main actor, no decode:", session, seconds[1]);
  line("session on its own thread, no decode:", sessionThread, seconds[2]);
  line("bare curl easy handle:", bare, seconds[3]);
  line("bare curl + the same record decode:", bareDecoding, seconds[4]);
  std::printf("\n");
  std::fflush(stdout);
}

// `--only=client|session|session-thread|curl|curl-decode [--rounds=N]`: runs one path alone,
// for a profiler.
int runOnly(std::string_view which, int rounds) {
  const std::pair<std::string_view, Path> names[] = {{"client", Path::client},
                                                     {"session", Path::session},
                                                     {"session-thread", Path::sessionThread},
                                                     {"curl", Path::curl},
                                                     {"curl-decode", Path::curlDecoding}};
  for (const auto& [name, path] : names) {
    if (name != which) continue;
    quib::testing::LoopbackServer server(statsAnswer);
    for (int round = 0; round < rounds; ++round) {
      const double seconds = secondsThrough(path, server.url());
      std::printf("%.*s: %.1f us each\n", static_cast<int>(name.size()), name.data(),
                  seconds * 1e6 / kRequests);
    }
    return 0;
  }
  std::fprintf(stderr, "--only takes client, session, session-thread, curl or curl-decode\n");
  return 2;
}

// The record decode on its own: from the text, as the bare loop does it, and
// from the parsed document, as the layer does it.
void BM_StatsDecodeFromText(benchmark::State& state) {
  const std::string body(quib::server::samples::stats());
  quib::platform::json::DecoderOptions options;
  options.convertFromSnakeCase = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quib::platform::json::decode<Stats>(body, options));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_StatsDecodeFromText);

void BM_StatsDecodeThroughLayer(benchmark::State& state) {
  const std::string body(quib::server::samples::stats());
  for (auto _ : state) {
    boost::json::monotonic_resource arena;
    benchmark::DoNotOptimize(
        networking::NetworkingParser().toModel<Stats>(networking::readJSON(body, &arena), {}));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_StatsDecodeThroughLayer);

void BM_StatsParseOnly(benchmark::State& state) {
  const std::string body(quib::server::samples::stats());
  for (auto _ : state) {
    boost::json::monotonic_resource arena;
    benchmark::DoNotOptimize(networking::readJSON(body, &arena));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_StatsParseOnly);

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
  std::optional<std::string_view> only;
  int rounds = 5;
  // Picking micro benchmarks with a filter leaves the comparison out.
  bool compare = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--benchmark_filter=")) compare = false;
    if (arg.starts_with("--only=")) only = arg.substr(7);
    if (arg.starts_with("--rounds=")) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  if (only) return runOnly(*only, rounds);
  if (compare) compareWithCurl();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
