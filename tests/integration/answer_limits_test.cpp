// The server API client against a loopback server whose answers are larger
// than any real server's: each endpoint takes up to its own limit and refuses
// the rest while it arrives, as an answer that does not decode.
#include <gtest/gtest.h>

#include <functional>

#include "platform/http/support/test_server.hpp"
#include "platform/http/transfer_error.hpp"
#include "platform/log.hpp"
#include "platform/runtime/tasks.hpp"
#include "server/orrinet_home_api.hpp"
#include "server/samples/samples.hpp"
#include "support/temp_home.hpp"

namespace {

namespace http = quib::platform::http;
namespace runtime = quib::platform::runtime;
namespace samples = quib::server::samples;
using namespace quib::server;
using quib::testing::ReceivedRequest;
using quib::testing::Reply;
using quib::testing::TestServer;

std::string outcomeOf(const std::function<void()>& operation) {
  try {
    operation();
    return "ok";
  } catch (const ApiError& error) {
    return kindName(error.kind());
  } catch (const http::TransferError& error) {
    return "TransferError " + std::to_string(error.code());
  }
}

struct Endpoint {
  std::string path;
  std::size_t limit;
  std::string answer;  // a valid answer, padded out to the size under test
  std::function<void(OrrinetHomeAPI3&, const QUIB_Instance&)> run;
};

std::vector<Endpoint> endpoints() {
  return {
      {"status", OrrinetHomeAPI3::kStatusAnswerLimit, std::string(samples::status()),
       [](OrrinetHomeAPI3& c, const QUIB_Instance& i) {
         runtime::runBlocking(c.getGlobalStatus(i));
       }},
      {"protection", OrrinetHomeAPI3::kStatusAnswerLimit, "{}",
       [](OrrinetHomeAPI3& c, const QUIB_Instance& i) {
         runtime::runBlocking(c.setProtection(i, true, std::nullopt));
       }},
      {"stats", OrrinetHomeAPI3::kStatsAnswerLimit, std::string(samples::stats()),
       [](OrrinetHomeAPI3& c, const QUIB_Instance& i) { runtime::runBlocking(c.getStats(i)); }},
      {"blocked_services/all", OrrinetHomeAPI3::kCatalogueAnswerLimit,
       std::string(samples::blockedServicesAll()),
       [](OrrinetHomeAPI3& c, const QUIB_Instance& i) {
         runtime::runBlocking(c.blockedservicesAll(i));
       }},
      {"blocked_services/get", OrrinetHomeAPI3::kCatalogueAnswerLimit,
       std::string(samples::blockedServicesSchedule()),
       [](OrrinetHomeAPI3& c, const QUIB_Instance& i) {
         runtime::runBlocking(c.getBlockedServicesSchedule(i));
       }},
      {"blocked_services/update", OrrinetHomeAPI3::kStatusAnswerLimit, "{}",
       [](OrrinetHomeAPI3& c, const QUIB_Instance& i) {
         BlockedServicesObject object;
         object.schedule.timeZone = "Local";
         runtime::runBlocking(c.updateBlockedServices(i, object));
       }},
  };
}

QUIB_Instance instanceOf(const TestServer& server) {
  QUIB_Instance instance;
  instance.name = "large";
  instance.host = "127.0.0.1";
  instance.port = server.port();
  instance.apiPath = "/control";
  return instance;
}

class AnswerLimitsTest : public ::testing::Test {
 protected:
  quib::testing::TempHome home_;
  // The operations log the answers they take; megabytes of blanks stay here.
  quib::platform::log::CapturedLines log_;
};

TEST_F(AnswerLimitsTest, EachEndpointTakesUpToItsLimitAndNoMore) {
  std::size_t size = 0;
  const Endpoint* current = nullptr;
  TestServer server([&](const ReceivedRequest&) {
    std::string body = current->answer;
    body.resize(size, ' ');  // trailing blanks keep the JSON valid
    return Reply{200, {}, std::move(body)};
  });
  OrrinetHomeAPI3 client;
  const auto instance = instanceOf(server);
  for (const auto& endpoint : endpoints()) {
    SCOPED_TRACE(endpoint.path);
    current = &endpoint;
    size = endpoint.limit;
    EXPECT_EQ(outcomeOf([&] { endpoint.run(client, instance); }), "ok");
    size = endpoint.limit + 1;
    EXPECT_EQ(outcomeOf([&] { endpoint.run(client, instance); }), "Other");
  }
}

// A server that announces 60 MB and then sends nothing is refused on the
// announcement: the status fails as an answer that does not decode, not by
// waiting out the time-out.
TEST_F(AnswerLimitsTest, AnAnnouncedOversizedAnswerIsRefusedBeforeItsBody) {
  TestServer server([](const ReceivedRequest&) {
    Reply reply;
    reply.ending = Reply::Ending::announceOnly;
    reply.declaredLength = std::uint64_t{60} << 20;
    return reply;
  });
  // Waiting for the body would end in the time-out, which the status passes
  // on as a transfer error.
  OrrinetHomeAPI3 client({std::chrono::seconds(5)});
  const auto instance = instanceOf(server);
  for (const auto& endpoint : endpoints()) {
    SCOPED_TRACE(endpoint.path);
    EXPECT_EQ(outcomeOf([&] { endpoint.run(client, instance); }), "Other");
  }
}

}  // namespace
