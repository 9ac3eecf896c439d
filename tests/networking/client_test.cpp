/*
 * Tests NetworkingClient against a LoopbackServer whose route function answers by path and echoes
 * anything else, so each test can compare what the client returned with what the server recorded.
 * The fixture gives every test a fresh server and a client on its URL. await blocks for a
 * publisher's value, failureOf turns a failed stream into its NetworkingStatus, and uploadEvents
 * collects an upload's events until the stream ends. Later tests cover cancelling a held request,
 * multipart uploads, the shared logger, a service forwarding to its client, and certificate
 * pinning over TLS.
 */
#include "networking/client.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <future>
#include <thread>

#include "networking/support/loopback_server.hpp"
#include "platform/http/certificate_pins.hpp"
#include "platform/http/session.hpp"
#include "platform/http/support/certificates.hpp"
#include "platform/http/support/temp_home.hpp"
#include "platform/http/support/test_server.hpp"
#include "platform/log.hpp"
#include "platform/runtime/tasks.hpp"
#include "support/main_actor.hpp"

namespace {

using namespace quib::networking;
using namespace std::chrono_literals;
namespace runtime = quib::platform::runtime;
namespace reactive = quib::platform::reactive;
namespace http = quib::platform::http;
using quib::testing::Answer;
using quib::testing::LoopbackServer;
using quib::testing::RecordedRequest;

// The routes send the key as time_units, so every test that decodes a Sample relies on the
// client's decoder matching it to "timeUnits"; count is 0 unless decoded.
struct Sample {
  std::string timeUnits;
  int count = 0;
  bool operator==(const Sample&) const = default;
  static Sample decode(const quib::platform::json::Decoder& d) {
    auto keyed = d.keyed();
    return {keyed.decode<std::string>("timeUnits"), keyed.decode<int>("count")};
  }
};

// One record: routes send it bare, under "data", or inside lists, and the put test compares a
// parsed copy of it.
const char* kOne = R"({"time_units":"hours","count":1})";

// Answers by route, the way a small JSON API would.
Answer route(const RecordedRequest& request) {
  // The query is cut off before matching, so "/empty" and "/empty?x=1" take the same route; the
  // echo still reports the full target.
  const std::string path = request.target.substr(0, request.target.find('?'));
  auto json = [](int status, std::string body) {
    return Answer{status, {{"Content-Type", "application/json"}}, std::move(body)};
  };
  if (path == "/record") return json(200, kOne);
  if (path == "/wrapped") return json(200, std::string(R"({"data":)") + kOne + "}");
  if (path == "/lists") {
    return json(200, std::string(R"({"data":[)") + kOne + "," + kOne + R"(],"items":[)" + kOne +
                         R"(],"time_units":"x","count":9})");
  }
  // 204 with no body, for the empty-answer checks.
  if (path == "/empty") return {204, {}, ""};
  if (path == "/missing") return json(404, R"({"error":"no such thing"})");
  if (path == "/broken") return {500, {{"Content-Type", "text/plain"}}, "it broke"};
  // 599 is a status the tests expect to map to unknown, while its "{}" body is still kept as a
  // payload.
  if (path == "/odd") return {599, {}, "{}"};
  if (path == "/teapot") return json(418, "[1,2]");
  // A bare JSON string rather than an object or array; the tests expect no payload from it.
  if (path == "/scalar-error") return json(400, "\"just text\"");
  // 5000 unclosed brackets never form valid JSON, so the error carries no payload.
  if (path == "/deep-error") return json(400, std::string(5000, '['));
  if (path == "/not-json") return {200, {}, "<html>"};
  // Keeps the connection open without answering until the client goes away, which the timeout and
  // cancellation tests need.
  if (path == "/hold") {
    Answer held;
    held.holdUntilClientLeaves = true;
    return held;
  }
  // Echoes method, target and body separated by spaces; for example a GET of /b?q=a%20b with no
  // body gives "echo GET /b?q=a%20b " with a trailing space.
  return {200, {}, "echo " + request.method + " " + request.target + " " + request.body};
}

template <class T>
T await(const reactive::Publisher<T>& publisher) {
  // Blocks until the publisher yields its value; a failed stream rethrows here.
  return runtime::runBlocking(publisher.value());
}

template <class T>
NetworkingStatus failureOf(const reactive::Publisher<T>& publisher,
                           std::optional<boost::json::value>* payload = nullptr) {
  try {
    await(publisher);
  } catch (const NetworkingError& error) {
    // The payload is copied only when the caller asks for it.
    if (payload) *payload = error.jsonPayload();
    return error.status();
  }
  // Success marks the test failed and returns ok, so a comparison against an error status fails as
  // well.
  ADD_FAILURE() << "the stream did not fail with a NetworkingError";
  return NetworkingStatus::ok;
}

using MainLoop = quib::testing::MainActor;

// Every event of an upload, up to its end; fails the test (instead of waiting
// for ever) when the stream does not end by itself.
std::vector<UploadEvent> uploadEvents(const reactive::Publisher<UploadEvent>& upload) {
  MainLoop loop;
  std::vector<UploadEvent> events;
  // Set by exactly one of the two end handlers: the error handler passes its exception, the finish
  // handler nullptr, so end.get() tells them apart.
  std::promise<std::exception_ptr> ended;
  auto subscription = upload.sink([&](UploadEvent event) { events.push_back(std::move(event)); },
                                  [&](std::exception_ptr e) { ended.set_value(e); },
                                  [&] { ended.set_value(nullptr); });
  auto end = ended.get_future();
  // Bounded at 30 seconds; on timeout the subscription is cancelled because the handlers hold
  // references to events and ended, which die when this function returns.
  if (end.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the upload stream did not end after its answer";
    subscription.cancel();
    return events;
  }
  // A failed upload rethrows, so callers can expect NetworkingError from it.
  if (auto error = end.get()) std::rethrow_exception(error);
  return events;
}

class ClientTest : public ::testing::Test {
 protected:
  // server is declared before client, so server.url() is ready when the client is built; each test
  // starts with an empty request log.
  LoopbackServer server{route};
  NetworkingClient client{server.url()};
};

TEST_F(ClientTest, EveryVerbInEachValueFamily) {
  // Each call sends q="a b"; the space is percent-encoded both in a query and in a form body.
  const std::pair<HTTPVerb, std::function<reactive::Publisher<std::string>()>> bytes[] = {
      {HTTPVerb::get,
       [&] {
         return client.get("/b", {{"q", "a b"}});
       }},
      {HTTPVerb::post,
       [&] {
         return client.post("/b", {{"q", "a b"}});
       }},
      {HTTPVerb::put,
       [&] {
         return client.put("/b", {{"q", "a b"}});
       }},
      {HTTPVerb::patch,
       [&] {
         return client.patch("/b", {{"q", "a b"}});
       }},
      {HTTPVerb::delete_,
       [&] {
         return client.delete_("/b", {{"q", "a b"}});
       }},
  };
  for (const auto& [verb, call] : bytes) {
    const std::string method(rawValue(verb));
    // GET carries parameters in the target and sends no body, so its echo ends in a space; the
    // others send them as the form body, e.g. "echo POST /b q=a%20b".
    const std::string expected =
        verb == HTTPVerb::get ? "echo GET /b?q=a%20b " : "echo " + method + " /b q=a%20b";
    EXPECT_EQ(await(call()), expected);
  }
  // "/nothing" falls to the echo route with status 200; Empty ignores whatever body came back.
  EXPECT_EQ(await(client.post<reactive::Empty>("/nothing")), reactive::Empty{});
  EXPECT_EQ(await(client.delete_<reactive::Empty>("/nothing")), reactive::Empty{});
  EXPECT_EQ(await(client.put<boost::json::value>("/record")), boost::json::parse(kOne));
  // Only the "items" member is looked at; it holds one record.
  EXPECT_EQ(await(client.get<boost::json::value>("/lists")).at("items").as_array().size(), 1u);

  const Sample one{"hours", 1};
  EXPECT_EQ(await(client.get<Sample>("/record")), one);
  // With key path "data" the record under that member is decoded.
  EXPECT_EQ(await(client.post<Sample>("/wrapped", {}, "data")), one);
  EXPECT_EQ(await(client.put<Sample>("/wrapped", {}, "data")), one);
  // "/record" has no "data" member, yet the whole body decodes, so a missing key falls back to the
  // body itself.
  EXPECT_EQ(await(client.patch<Sample>("/record", {}, "data")), one);
  EXPECT_EQ(await(client.delete_<Sample>("/wrapped", {}, "data")), one);

  // seen[0] is the GET and seen[1] the POST from the first loop; the size is asserted before
  // indexing.
  const auto seen = server.requests();
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(http::headerValue(seen[1].headerFields, "Content-Type"),
            "application/x-www-form-urlencoded");
  // A GET without a body carries no Content-Type.
  EXPECT_FALSE(http::headerValue(seen[0].headerFields, "Content-Type"));
}

TEST_F(ClientTest, ListsUseTheKeypathOrTheClientsDefault) {
  EXPECT_EQ(await(client.get<std::vector<Sample>>("/lists", {}, "items")).size(), 1u);
  // Without a key the whole body is an object, so the list is empty.
  EXPECT_TRUE(await(client.get<std::vector<Sample>>("/lists")).empty());
  // The client's default key path applies to list calls that pass none; "data" holds two records.
  client.defaultCollectionParsingKeyPath = "data";
  EXPECT_EQ(await(client.get<std::vector<Sample>>("/lists")).size(), 2u);
  // An explicit key path wins over the default.
  EXPECT_EQ(await(client.get<std::vector<Sample>>("/lists", {}, "items")).size(), 1u);
  // A record call never uses the list default.
  EXPECT_EQ(await(client.get<Sample>("/lists")), (Sample{"x", 9}));
}

TEST_F(ClientTest, DefaultHeadersGoOnEveryRequestAndParametersStayApart) {
  // Default headers and JSON parameter encoding apply to every call below, the multipart upload
  // included.
  client.headers = {{"X-Api-Key", "k1"}, {"Accept", "application/json"}};
  client.parameterEncoding = NetworkParameterEncoding::json;
  // A parameter named like a header goes into the query, never into the headers.
  await(client.get("/a", {{"X-Api-Key", "param"}}));
  await(client.post("/a", {{"n", 1}}));
  await(client.put<reactive::Empty>("/a"));
  uploadEvents(client.post("/up", {}, MultipartData("f", "x", "f.txt", "text/plain")));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& request : seen) {
    EXPECT_EQ(http::headerValue(request.headerFields, "X-Api-Key"), "k1") << request.target;
    EXPECT_EQ(http::headerValue(request.headerFields, "Accept"), "application/json");
  }
  // Even with JSON encoding, GET parameters stay in the query string.
  EXPECT_EQ(seen[0].target, "/a?X-Api-Key=param");
  EXPECT_EQ(seen[1].body, R"({"n":1})");
  EXPECT_EQ(http::headerValue(seen[1].headerFields, "Content-Type"), "application/json");
}

TEST_F(ClientTest, AnswersOutsideTwoHundredAreNetworkingErrors) {
  // 204 with an empty body is a success: an empty string for bytes, Empty for the Empty family.
  EXPECT_EQ(await(client.get("/empty")), "");
  EXPECT_EQ(await(client.delete_<reactive::Empty>("/empty")), reactive::Empty{});

  struct Case {
    const char* route;
    NetworkingStatus status;
    std::optional<boost::json::value> payload;
  };
  // A payload is kept only where the body parses as a JSON object or array; plain text, a bare
  // string and unparseable nesting give none.
  const Case cases[] = {
      {"/missing", NetworkingStatus::notFound, boost::json::parse(R"({"error":"no such thing"})")},
      {"/broken", NetworkingStatus::internalServerError, std::nullopt},
      {"/odd", NetworkingStatus::unknown, boost::json::parse("{}")},
      {"/teapot", NetworkingStatus::teapot, boost::json::parse("[1,2]")},
      {"/scalar-error", NetworkingStatus::badRequest, std::nullopt},
      {"/deep-error", NetworkingStatus::badRequest, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    std::optional<boost::json::value> payload;
    EXPECT_EQ(failureOf(client.get(c.route), &payload), c.status);
    EXPECT_EQ(payload, c.payload);
    // The record family fails the same way, before any decoding.
    EXPECT_EQ(failureOf(client.get<Sample>(c.route)), c.status);
  }
}

TEST_F(ClientTest, BodiesThatAreNotRecordsFailWithTheReadersOrDecodersError) {
  // "<html>" is not JSON, so both the JSON reader and the record decoder fail.
  EXPECT_THROW(await(client.get<boost::json::value>("/not-json")),
               quib::platform::json::DecodingError);
  EXPECT_THROW(await(client.get<Sample>("/not-json")), quib::platform::json::DecodingError);
  // Without a key path the wrapper object itself is decoded and lacks the record's fields.
  EXPECT_THROW(await(client.get<Sample>("/wrapped")), quib::platform::json::DecodingError);
  // No member of that name: the whole object, which is no array, so an empty list.
  EXPECT_TRUE(await(client.get<std::vector<Sample>>("/lists", {}, "nothing-here")).empty());
}

TEST_F(ClientTest, AnUnparsableURLFailsWithoutSendingAnything) {
  // A space or a line break in the path makes the URL unparsable.
  EXPECT_EQ(failureOf(client.get("/a b")), NetworkingStatus::unableToParseRequest);
  EXPECT_EQ(failureOf(client.post("/a\nb")), NetworkingStatus::unableToParseRequest);
  NetworkingClient nowhere("not a base url");
  EXPECT_EQ(failureOf(nowhere.get("/x")), NetworkingStatus::unableToParseRequest);
  NetworkingClient json(server.url());
  json.parameterEncoding = NetworkParameterEncoding::json;
  // JSON has no NaN, so encoding this parameter fails.
  EXPECT_EQ(failureOf(json.post("/x", {{"n", std::numeric_limits<double>::quiet_NaN()}})),
            NetworkingStatus::unableToParseRequest);
  // None of these failures sent a request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, TransportFailuresCarryTheirURLErrorStatus) {
  // Timeout in seconds: 0.3 s against the held route gives timedOut, after which the server sees
  // the connection close.
  NetworkingClient patient(server.url(), 0.3);
  EXPECT_EQ(failureOf(patient.get("/hold")), NetworkingStatus::timedOut);
  EXPECT_TRUE(server.waitForClientsGone(1, 10s));
  // Nothing listens on an unused port, so the connection is refused.
  NetworkingClient refused("http://127.0.0.1:" + std::to_string(quib::testing::unusedPort()));
  EXPECT_EQ(failureOf(refused.get("/")), NetworkingStatus::cannotConnectToHost);
  NetworkingClient headerless(server.url());
  // A line break in a header value is refused with badURL.
  headerless.headers = {{"X-Bad", "a\r\nInjected: 1"}};
  EXPECT_EQ(failureOf(headerless.get("/")), NetworkingStatus::badURL);
}

TEST_F(ClientTest, TimeoutOfTheClientOrTheDefault) {
  // Without a timeout argument requests get 60 seconds; a second constructor argument of 5 gives 5
  // seconds.
  EXPECT_EQ(client.getRequest("/x")->makeURLRequest().timeout, 60s);
  NetworkingClient quick(server.url(), 5);
  EXPECT_EQ(quick.postRequest("/x")->makeURLRequest().timeout, 5s);
}

TEST_F(ClientTest, CancellingOrDroppingTheSubscriptionEndsTheTransfer) {
  MainLoop loop;
  // Each pass either cancels the subscription or lets it be destroyed at the end of the block
  // without cancelling.
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "cancelled");
    // The server counts departures since it started, so the second pass waits for two.
    const int gone = drop ? 2 : 1;
    std::atomic<bool> told{false};
    const std::size_t before = server.requests().size();
    {
      auto subscription =
          client.get("/hold").sink([&](std::string) { told = true; },
                                   [&](std::exception_ptr) { told = true; }, [&] { told = true; });
      // The request has reached the server before it is given up.
      runtime::runBlocking([](const LoopbackServer& s, std::size_t n) -> runtime::Awaitable<void> {
        while (s.requests().size() <= n) co_await runtime::sleep(5ms);
      }(server, before));
      if (!drop) subscription.cancel();
    }
    EXPECT_TRUE(server.waitForClientsGone(gone, 10s));
    // A further exchange on the same client completes before told is read; none of the three
    // handlers may have fired.
    runtime::runBlocking(client.get("/ping").value());
    EXPECT_FALSE(told);
  }
}

// Awaited on the main actor, a call runs inside the awaiting task; cancelling
// that task still ends the transfer, and the await ends as cancelled.
TEST_F(ClientTest, CancellingTheAwaitingTaskEndsTheTransfer) {
  MainLoop loop;
  const std::size_t before = server.requests().size();
  std::promise<std::string> outcome;
  // The coroutine takes the client by value, so its copy lives in the task's frame; only the
  // promise is held by reference.
  auto waiting = runtime::spawnOnMain(
      [](NetworkingClient c, std::promise<std::string>& out) -> runtime::Awaitable<void> {
        try {
          co_await c.get<boost::json::value>("/hold").value();
          out.set_value("answered");
        } catch (const runtime::CancellationError&) {
          out.set_value("cancelled");
        } catch (const std::exception& error) {
          out.set_value(std::string("failed: ") + error.what());
        }
      }(client, outcome));
  // Cancelling only after the server recorded the request makes the held connection the thing that
  // is closed.
  runtime::runBlocking([](const LoopbackServer& s, std::size_t n) -> runtime::Awaitable<void> {
    while (s.requests().size() <= n) co_await runtime::sleep(5ms);
  }(server, before));
  waiting.cancel();
  auto result = outcome.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), "cancelled");
  // The task is waited for before outcome goes out of scope.
  waiting.wait();
  EXPECT_TRUE(server.waitForClientsGone(1, 10s));
}

TEST_F(ClientTest, AnUploadReportsItsProgressThenTheAnswerAndFinishes) {
  // A little over 3 MiB filled with a varying byte pattern, so finding the file in the body checks
  // the bytes themselves.
  std::string file(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 31 + 7);
  // The stream ends by itself once the answer is in.
  const auto events = uploadEvents(client.post("/upload", {{"title", "photo"}},
                                               MultipartData("file", file, "p.bin", "image/png")));
  ASSERT_GE(events.size(), 2u);
  const auto& last = events.back();
  // The last event carries the answer with an empty Progress; every earlier one has no answer and
  // a completed count that never falls.
  ASSERT_TRUE(last.first);
  EXPECT_EQ(last.second, Progress{});
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_FALSE(events[i].first);
    EXPECT_GE(events[i].second.completedUnitCount, previous);
    previous = events[i].second.completedUnitCount;
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& body = seen[0].body;
  // The final progress event reports completed and total equal to the whole multipart body the
  // server received.
  EXPECT_EQ(events[events.size() - 2].second.completedUnitCount, body.size());
  EXPECT_EQ(events[events.size() - 2].second.totalUnitCount, body.size());
  EXPECT_EQ(*last.first, "echo POST /upload " + body);
  // The plain field is written before the file part.
  EXPECT_LT(body.find("name=\"title\""), body.find("name=\"file\"; filename=\"p.bin\""));
  EXPECT_NE(body.find(file), std::string::npos);
}

TEST_F(ClientTest, UploadsOfSeveralFilesAndTheirFailures) {
  const auto events =
      uploadEvents(client.put("/many", {},
                              std::vector{MultipartData("a", "1", "a.txt", "text/plain"),
                                          MultipartData("b", "2", "b.txt", "text/plain")}));
  ASSERT_FALSE(events.empty());
  const auto body = server.requests().at(0).body;
  // Parts are sent in the order given, and the PUT verb is kept.
  EXPECT_LT(body.find("filename=\"a.txt\""), body.find("filename=\"b.txt\""));
  EXPECT_EQ(server.requests().at(0).method, "PUT");

  // A 404 on an upload ends the stream with an error, which uploadEvents rethrows.
  auto failing = client.patch("/missing", {}, MultipartData("a", "1", "a", "t/p"));
  EXPECT_THROW(uploadEvents(failing), NetworkingError);
  // A line break in a part name is refused before anything is sent.
  auto forged = client.post("/x", {}, MultipartData("a\r\nX: y", "1", "a", "t/p"));
  EXPECT_EQ(failureOf(forged), NetworkingStatus::unableToParseRequest);
}

TEST_F(ClientTest, CopiesShareTheLoggerAndTheTraceShowsTheExchange) {
  quib::platform::log::CapturedLines captured;
  // The copy shares the original's logger, so a level set on the copy shows on the original.
  NetworkingClient copy = client;
  copy.setLogLevels(NetworkingLogLevel::info);
  EXPECT_EQ(client.logLevels(), NetworkingLogLevel::info);
  // Set after the copy, on client only; its value must appear redacted.
  client.headers = {{"Authorization", "Bearer s3cret"}};
  await(client.post("/log", {{"q", "1"}}));
  const auto url = server.url("/log");
  // At info the trace is the request line, each header, the form body and the status line, without
  // the response body.
  EXPECT_EQ(captured.lines(),
            (std::vector<std::string>{
                "POST '" + url + "'", "  Content-Type : application/x-www-form-urlencoded",
                "  Authorization : <redacted>", "  HttpBody : q=1", "200 '" + url + "'"}));
}

// network() returns a copy of client on each call, so settings changed on client after
// construction, such as the key path below, still reach the calls made through the service.
struct Api : NetworkingService<Api> {
  explicit Api(std::string base) : client(std::move(base)) {}
  NetworkingClient network() const { return client; }
  NetworkingClient client;
};

TEST_F(ClientTest, AServiceForwardsToItsClient) {
  Api api(server.url());
  api.client.defaultCollectionParsingKeyPath = "data";
  EXPECT_EQ(await(api.get<Sample>("/record")), (Sample{"hours", 1}));
  EXPECT_EQ(await(api.get<std::vector<Sample>>("/lists")).size(), 2u);
  // The bytes family echoes the DELETE with an empty body.
  EXPECT_EQ(await(api.delete_("/x")), "echo DELETE /x ");
  EXPECT_EQ(await(api.patch<reactive::Empty>("/x")), reactive::Empty{});
  // An error status reaches the service's caller unchanged.
  EXPECT_EQ(failureOf(api.put("/missing")), NetworkingStatus::notFound);
}

TEST(ClientTls, ASelfSignedServerIsTrustedOnFirstUseAndAnImpostorRefused) {
  // A private quib home keeps the accepted pin away from other tests.
  quib::testing::ScopedQuibHome home;
  const auto first = quib::testing::makeSelfSigned({{"localhost"}, {"127.0.0.1"}});
  quib::testing::TestServer server(
      [](const quib::testing::ReceivedRequest&) {
        return quib::testing::Reply(200, {}, R"({"time_units":"t","count":2})");
      },
      first);
  NetworkingClient client(server.url(""));
  // Pinned only once the user accepted it.
  http::acceptCertificate("127.0.0.1", server.port(), first.sha256);
  http::Session::Options options;
  options.trust = http::CertificateTrust::trustOnFirstUse;
  client.session = std::make_shared<http::Session>(options);
  ASSERT_TRUE(client.baseURL.starts_with("https://")) << client.baseURL;

  EXPECT_EQ(await(client.get<Sample>("/")), (Sample{"t", 2}));
  EXPECT_EQ(await(client.get<Sample>("/")), (Sample{"t", 2}));
  // The same address now presents a new certificate whose fingerprint differs from the pin.
  server.setIdentity(quib::testing::makeSelfSigned({{"localhost"}, {"127.0.0.1"}}));
  EXPECT_EQ(failureOf(client.get("/")), NetworkingStatus::serverCertificateUntrusted);

  // A session that trusts only verified certificates refuses the self-signed one outright.
  NetworkingClient strict(server.url(""));
  // Default session options, without trust on first use.
  strict.session = std::make_shared<http::Session>();
  EXPECT_EQ(failureOf(strict.get("/")), NetworkingStatus::serverCertificateUntrusted);
}

}  // namespace
