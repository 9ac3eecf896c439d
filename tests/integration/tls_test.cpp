// The server API client against quib-sandbox over HTTPS with a self-signed
// certificate: refused until the user accepts it, refused again once it
// changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/certificate_pins.hpp"
#include "platform/http/transfer_error.hpp"
#include "platform/log.hpp"
#include "platform/runtime/tasks.hpp"
#include "sandbox.hpp"
#include "server/orrinet_home_api.hpp"
#include "support/temp_home.hpp"

namespace {

// A text member of a recorded request.
std::string textOf(const boost::json::value& request, const char* key) {
  return std::string(request.at(key).as_string());
}

namespace http = quib::platform::http;
namespace runtime = quib::platform::runtime;
namespace log = quib::platform::log;
using namespace quib::server;
using quib::testing::Sandbox;
using ::testing::HasSubstr;

TEST(ApiClientTlsTest, SelfSignedServerIsTrustedOnceAcceptedAndAChangedOneRefused) {
  quib::testing::TempHome home;  // a pin store of its own
  OrrinetHomeAPI3 client;

  auto first = std::make_unique<Sandbox>(Sandbox::Options{.tls = true});
  ASSERT_FALSE(first->baseUrl().empty()) << "quib-sandbox did not start";
  ASSERT_TRUE(first->baseUrl().starts_with("https://"));
  const int port = first->port();
  const auto instance = first->instance();
  EXPECT_EQ(instance.apiBaseURL(), "https://127.0.0.1:" + std::to_string(port) + "/dns/control/");

  EXPECT_FALSE(http::pinnedCertificate("127.0.0.1", port));
  // Not accepted yet: refused, and the servers list can say what to do.
  EXPECT_THROW(runtime::runBlocking(client.getGlobalStatus(instance)), http::TransferError);
  EXPECT_FALSE(http::pinnedCertificate("127.0.0.1", port));
  const auto unconfirmed = http::lastCertificateRefusal("127.0.0.1", port);
  ASSERT_TRUE(unconfirmed);
  EXPECT_EQ(unconfirmed->reason, http::PinRefusal::unconfirmed);
  EXPECT_THAT(OrrinetHomeAPI3::certificateRefusal(instance).value_or(""),
              HasSubstr("quib instances test " + instance.identifier()));
  // What the user accepts is the fingerprint the refusal kept.
  http::acceptCertificate("127.0.0.1", port, unconfirmed->presentedSha256);

  const auto status = runtime::runBlocking(client.getGlobalStatus(instance));
  EXPECT_TRUE(status.protectionEnabled);
  runtime::runBlocking(client.setProtection(instance, false, 300000));
  EXPECT_TRUE(http::pinnedCertificate("127.0.0.1", port));
  EXPECT_EQ(textOf(first->requests("protection").at(0), "body"),
            R"({"enabled":false,"duration":300000})");

  // The same address now shows another certificate, as an impostor would.
  first.reset();
  Sandbox second(Sandbox::Options{.tls = true, .port = port});
  ASSERT_FALSE(second.baseUrl().empty()) << "quib-sandbox did not restart on port " << port;

  // What the user must run names this very server.
  const std::string advice = "quib instances forget-certificate " + instance.identifier();
  EXPECT_EQ(OrrinetHomeAPI3::certificateRefusal(instance), std::nullopt);
  log::CapturedLines captured;
  try {
    runtime::runBlocking(client.getGlobalStatus(instance));
    ADD_FAILURE() << "a changed certificate was accepted";
  } catch (const http::TransferError& error) {
    EXPECT_EQ(error.code(), http::url_error::serverCertificateUntrusted);
    EXPECT_THAT(error.what(), HasSubstr(advice));
  }
  try {
    runtime::runBlocking(client.getStats(instance));
    ADD_FAILURE() << "a changed certificate was accepted";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.kind(), ApiError::Kind::Other);
  }
  try {
    runtime::runBlocking(client.setProtection(instance, true, std::nullopt));
    ADD_FAILURE() << "a changed certificate was accepted";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.kind(), ApiError::Kind::Other);
  }
  // Each refusal leaves a log line with the advice, whatever the operation
  // turned the failure into.
  const auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("OrrinetHomeAPI3 | getGlobalStatus "));
  EXPECT_THAT(lines[1], HasSubstr("OrrinetHomeAPI3 | getStats "));
  EXPECT_THAT(lines[2], HasSubstr("OrrinetHomeAPI3 | setProtection "));
  for (const auto& line : lines) EXPECT_THAT(line, HasSubstr(advice));
  // Any process can ask afterwards what happened to this server.
  const auto refusal = OrrinetHomeAPI3::certificateRefusal(instance);
  ASSERT_TRUE(refusal);
  EXPECT_THAT(*refusal, HasSubstr(advice));
  // Nothing reached the impostor: the handshake failed before any request.
  EXPECT_TRUE(second.requests().empty());

  // Accepting the new certificate settles it, and the refusal is history.
  const auto changed = http::lastCertificateRefusal("127.0.0.1", port);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->reason, http::PinRefusal::differs);
  http::acceptCertificate("127.0.0.1", port, changed->presentedSha256);
  EXPECT_EQ(OrrinetHomeAPI3::certificateRefusal(instance), std::nullopt);
  EXPECT_TRUE(runtime::runBlocking(client.getGlobalStatus(instance)).protectionEnabled);
}

}  // namespace
