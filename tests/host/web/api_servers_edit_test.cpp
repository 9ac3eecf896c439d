// The servers panel's test, add and edit requests against loopback servers
// that answer as a control API would, or do not: each save is checked first,
// and a certificate that does not verify is pinned only once the user accepted
// exactly the one the server shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <memory>
#include <string>
#include <vector>

#include "host/web/web_api.hpp"
#include "host/widget_set.hpp"
#include "platform/http/certificate_pins.hpp"
#include "platform/http/support/certificates.hpp"
#include "platform/http/support/test_server.hpp"
#include "platform/runtime/tasks.hpp"
#include "server/instance_directory.hpp"
#include "server/instance_storage.hpp"
#include "support/temp_home.hpp"

namespace quib::host::web {
namespace {

namespace json = boost::json;
namespace http = platform::http;
using quib::testing::ReceivedRequest;
using quib::testing::Reply;
using quib::testing::TestServer;
using quib::testing::TlsIdentity;
using ::testing::HasSubstr;
using ::testing::Not;

// A status body as a control API would send it, reused by the status handler and the "enabled"
// case; its version string is expected back in test answers.
constexpr const char* kStatus =
    R"({"dns_addresses":["192.0.2.1"],"protection_enabled":true,"version":"v0.107.43"})";

// Answers only /control/status and returns 404 elsewhere. serverBody's apiPath "/control"
// therefore has to be joined to "/status" for a check to succeed.
Reply status(const ReceivedRequest& request) {
  if (request.target != "/control/status") return Reply{404};
  return Reply{200, {{"Content-Type", "application/json"}}, kStatus};
}

// A self-signed certificate for 127.0.0.1. The later tests rely on two calls giving different
// sha256 fingerprints.
TlsIdentity selfSigned() {
  return quib::testing::makeSelfSigned({{}, {"127.0.0.1"}});
}

class ServersEditApi : public ::testing::Test {
 protected:
  // Only the widget set is supplied, so every request here runs without a widget host.
  ServersEditApi() {
    WebServices services;
    services.widgets = &widgets_;
    api_ = std::make_unique<WebApi>(std::move(services), "token");
  }

  struct Answer {
    int status;
    json::value body;
  };

  // Runs the handler to completion and parses its body; an empty body becomes null. Any body that
  // is not JSON fails the test, and every status of 400 or more must carry an "error" object.
  Answer call(const std::string& method, const std::string& target, const json::value& body) {
    const auto response = platform::runtime::runBlocking(
        api_->handle({method, target, body.is_null() ? "" : json::serialize(body)}));
    boost::system::error_code ec;
    auto parsed = response.body.empty() ? json::value() : json::parse(response.body, ec);
    if (ec) ADD_FAILURE() << "not JSON: " << response.body;
    if (response.status >= 400) {
      EXPECT_TRUE(parsed.is_object() && parsed.as_object().contains("error")) << response.body;
    }
    return {response.status, std::move(parsed)};
  }

  // The body that names `server` (on loopback) and whatever `more` adds.
  static json::object serverBody(const TestServer& server, bool ssl, json::object more = {}) {
    json::object body{{"name", "Lab"},     {"host", "127.0.0.1"},   {"port", server.port()},
                      {"ssl", ssl},        {"apiPath", "/control"}, {"username", "admin"},
                      {"password", "pw-1"}};
    for (auto& [key, value] : more) body[key] = value;
    return body;
  }

  // skipTest makes the save connect to nothing. The call expects 201 and returns the new server's
  // id as text.
  std::string addSkippingTest(json::object body) {
    body["skipTest"] = true;
    const auto added = call("POST", "/api/servers", body);
    EXPECT_EQ(added.status, 201) << json::serialize(added.body);
    return std::string(added.body.at("id").as_string());
  }

  static std::optional<std::string> pinOf(const TestServer& server) {
    return http::pinnedCertificate("127.0.0.1", server.port());
  }

  // Declared first, so it is constructed before widgets_ and api_ and destroyed after them.
  quib::testing::TempHome home_;
  WidgetSet widgets_;
  std::unique_ptr<WebApi> api_;
};

std::string text(const json::value& v, const char* key) {
  // Gives "" when v is not an object, or when the key is missing or holds no string, so checks on
  // absent fields compare against the empty string.
  const auto* found = v.is_object() ? v.as_object().if_contains(key) : nullptr;
  return found && found->is_string() ? std::string(found->as_string()) : std::string();
}

std::string errorText(const json::value& v) {
  // at() throws when the error or description member is absent, which fails the test that called
  // it.
  return std::string(v.at("error").at("description").as_string());
}

// The test endpoint answers 200 for every case and reports the outcome in "ok" and "error". The
// oversized body is 100 << 10 = 102400 '[' bytes.
TEST_F(ServersEditApi, TestTellsVersionAndProtectionOrTheErrorInWords) {
  const struct {
    std::string name;
    Reply reply;
    json::object expect;  // members the answer must have
    std::string words;    // in "error" when not ok
  } cases[] = {
      {"enabled",
       Reply{200, {}, kStatus},
       {{"ok", true}, {"version", "v0.107.43"}, {"protection", "enabled"}},
       ""},
      {"disabled",
       Reply{200, {}, R"({"dns_addresses":[],"protection_enabled":false})"},
       {{"ok", true}, {"version", ""}, {"protection", "disabled"}},
       ""},
      {"paused",
       Reply{200,
             {},
             R"({"dns_addresses":[],"protection_enabled":false,)"
             R"("protection_disabled_duration":60000,"version":"v1"})"},
       {{"ok", true}, {"protection", "paused"}},
       ""},
      {"wrong login", Reply{401, {}, "unauthorized"}, {{"ok", false}}, "authentication"},
      {"garbage", Reply{200, {}, "\x01\xff<html>no"}, {{"ok", false}}, "not with a status"},
      {"oversized",
       Reply{200, {}, std::string(100 << 10, '[')},
       {{"ok", false}},
       "not with a status"},
      {"server error", Reply{500, {}, "boom"}, {{"ok", false}}, "500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per case, with the handler reading the case by reference.
    TestServer server([&](const ReceivedRequest&) { return c.reply; });
    const auto answer = call("POST", "/api/servers/test", serverBody(server, false));
    ASSERT_EQ(answer.status, 200) << json::serialize(answer.body);
    for (const auto& [key, value] : c.expect) EXPECT_EQ(answer.body.at(key), value) << key;
    // Only the paused case carries protection_disabled_duration, and only that case may yield
    // "pausedUntil".
    EXPECT_EQ(answer.body.as_object().contains("pausedUntil"), c.name == "paused");
    if (!c.words.empty()) {
      EXPECT_THAT(text(answer.body, "error"), HasSubstr(c.words));
    }
    // A plain-HTTP check never reports a certificate fingerprint.
    EXPECT_FALSE(answer.body.as_object().contains("fingerprint"));
  }

  // Nothing listening at all.
  json::object nowhere{{"host", "127.0.0.1"}, {"port", quib::testing::unusedPort()}};
  const auto refused = call("POST", "/api/servers/test", nowhere);
  EXPECT_EQ(refused.body.at("ok"), false);
  EXPECT_FALSE(text(refused.body, "error").empty());
  // A test stores nothing.
  EXPECT_TRUE(server::InstanceStorage().instances().empty());
}

TEST_F(ServersEditApi, TestOfAStoredServerUsesItsPasswordAndTakesOverrides) {
  std::vector<std::string> authorizations;
  std::mutex mutex;
  // The handler may run off the test's thread, so the recorded headers are guarded by the mutex.
  TestServer server([&](const ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    for (const auto& field : request.headerFields) {
      if (field.name == "Authorization") authorizations.push_back(field.value);
    }
    return status(request);
  });
  const auto id = addSkippingTest(serverBody(server, false));
  EXPECT_EQ(call("POST", "/api/servers/test", json::object{{"id", id}}).body.at("ok"), true);
  // A null password in an override keeps the stored one, while the username is replaced.
  const auto other = call("POST", "/api/servers/test",
                          json::object{{"id", id}, {"username", "other"}, {"password", nullptr}});
  EXPECT_EQ(other.body.at("ok"), true);
  std::lock_guard lock(mutex);
  // admin:pw-1, then other: with the stored password.
  EXPECT_EQ(authorizations,
            (std::vector<std::string>{"Basic YWRtaW46cHctMQ==", "Basic b3RoZXI6cHctMQ=="}));

  // A well-formed id that is not stored gives 404, while a malformed id is refused earlier with
  // 400.
  const auto unknown = call("POST", "/api/servers/test",
                            json::object{{"id", "0C5E0B4E-6C6B-4A53-9B43-3F0C0E7C2D11"}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(call("POST", "/api/servers/test", json::object{{"id", "nope"}}).status, 400);
}

TEST_F(ServersEditApi, RefusesBadInputBeforeConnecting) {
  TestServer server(status);
  const std::string id = addSkippingTest(serverBody(server, false));
  // 95 characters is the length of 32 hex pairs with colons (64 + 31), but these are all 'A' with
  // no colons, so the shape is still refused.
  const std::string good(95, 'A');  // 32 pairs need 95 characters with colons
  const struct {
    const char* method;
    std::string target;
    std::string body;
  } cases[] = {
      {"POST", "/api/servers/test", "{}"},
      {"POST", "/api/servers/test", "[]"},
      {"POST", "/api/servers/test", "{"},
      {"POST", "/api/servers/test", R"({"host":"h h"})"},
      {"POST", "/api/servers/test", R"({"host":"h","port":70000})"},
      {"POST", "/api/servers/test", R"({"host":"h","apiPath":"/x\r\nX: y"})"},
      {"POST", "/api/servers/test", R"({"host":"h","trustFingerprint":"AA:BB"})"},
      {"POST", "/api/servers/test", R"({"host":")" + std::string(5000, 'h') + R"("})"},
      {"POST", "/api/servers", R"({"name":"n","host":"h","skipTest":"yes"})"},
      {"POST", "/api/servers", R"({"name":"n","host":"h","trustFingerprint":7})"},
      {"POST", "/api/servers", R"({"name":"n","host":"h","trustFingerprint":")" + good + R"("})"},
      {"POST", "/api/servers",
       R"({"name":"n","host":"h","trustFingerprint":")" + std::string(64, 'G') + R"("})"},
      {"PATCH", "/api/servers/" + id, R"({"port":"80"})"},
      {"PATCH", "/api/servers/" + id, R"({"name":"  "})"},
      {"PATCH", "/api/servers/" + id, R"({"host":"bad host"})"},
      {"PATCH", "/api/servers/" + id, R"({"ssl":1})"},
      {"PATCH", "/api/servers/" + id, R"({"password":")" + std::string(600, 'p') + R"("})"},
      {"PATCH", "/api/servers/" + id, R"({"trustFingerprint":"12:34"})"},
      {"PATCH", "/api/servers/" + id, "null"},
      {"PATCH", "/api/servers/not-an-id", "{}"},
      {"PATCH", "/api/servers/" + std::string(5000, 'f'), "{}"},
  };
  // These cases are sent raw rather than through call(), because bodies such as "{" and "null" are
  // not JSON objects that call() could serialize.
  for (const auto& c : cases) {
    const auto response =
        platform::runtime::runBlocking(api_->handle({c.method, c.target, c.body}));
    EXPECT_EQ(response.status, 400) << c.method << " " << c.target.substr(0, 60) << " "
                                    << c.body.substr(0, 80) << " -> " << response.body;
  }
  // No case reached the server, so each was refused before any connection.
  EXPECT_TRUE(server.requests().empty());
  // Only the server added at the start remains, unchanged.
  EXPECT_EQ(server::InstanceStorage().instances().size(), 1u);
  EXPECT_EQ(server::InstanceStorage().instances()[0].name, "Lab");
}

// A server that fails its test is stored all the same (it may be down for now,
// or its password be corrected next); the answer says how the test went.
TEST_F(ServersEditApi, SavingTestsFirstAndAnswersWithTheOutcome) {
  // Every request to this server gets 401, so each save's check fails on authentication.
  TestServer unauthorized([](const ReceivedRequest&) { return Reply{401}; });
  const auto added = call("POST", "/api/servers", serverBody(unauthorized, false));
  ASSERT_EQ(added.status, 201) << json::serialize(added.body);
  EXPECT_EQ(added.body.at("test").at("ok"), false);
  EXPECT_THAT(text(added.body.at("test"), "error"), HasSubstr("authentication"));
  // Exactly one request was made: the check run by the save.
  EXPECT_EQ(unauthorized.requests().size(), 1u);
  const std::string id(added.body.at("id").as_string());

  // Skipping the test connects to nothing, and the answer has no test.
  const auto skipped =
      call("POST", "/api/servers", serverBody(unauthorized, false, {{"skipTest", true}}));
  EXPECT_EQ(skipped.status, 201);
  EXPECT_FALSE(skipped.body.as_object().contains("test"));
  // Still one request, because the skipped save did not connect.
  EXPECT_EQ(unauthorized.requests().size(), 1u);

  TestServer good(status);
  // The edit moves the server to a working port, and its check runs against the new port.
  const auto moved = call("PATCH", "/api/servers/" + id, json::object{{"port", good.port()}});
  ASSERT_EQ(moved.status, 200) << json::serialize(moved.body);
  EXPECT_EQ(moved.body.at("test").at("ok"), true);
  EXPECT_EQ(moved.body.at("test").at("version"), "v0.107.43");
  EXPECT_EQ(moved.body.at("port"), good.port());
  EXPECT_EQ(server::InstanceDirectory().find(id)->port, good.port());
}

TEST_F(ServersEditApi, EditChangesInPlaceAndKeepsThePasswordUnlessGiven) {
  TestServer server(status);
  const auto first = addSkippingTest(serverBody(server, false, {{"name", "First"}}));
  const auto id = addSkippingTest(serverBody(server, false, {{"name", "Second"}}));
  const auto before = server::InstanceDirectory().find(id);
  ASSERT_TRUE(before);

  const auto renamed =
      call("PATCH", "/api/servers/" + id, json::object{{"name", "Renamed"}, {"icon", "bolt"}});
  ASSERT_EQ(renamed.status, 200) << json::serialize(renamed.body);
  EXPECT_EQ(text(renamed.body, "id"), before->identifier());
  EXPECT_EQ(renamed.body.at("name"), "Renamed");
  EXPECT_EQ(renamed.body.at("passwordSet"), true);
  EXPECT_EQ(renamed.body.at("test").at("ok"), true);
  // The stored password never appears in an answer, even after an edit.
  EXPECT_THAT(json::serialize(renamed.body), Not(HasSubstr("pw-1")));

  // Null keeps the password as absence does; text replaces it, "" clears it.
  const std::vector<std::pair<json::value, std::string>> passwords = {
      {nullptr, "pw-1"}, {"pw-2", "pw-2"}, {"", ""}};
  // Each edit also changes the username and skips the check, so only the password handling is
  // measured.
  for (const auto& [given, stored] : passwords) {
    const auto answer =
        call("PATCH", "/api/servers/" + id,
             json::object{{"password", given}, {"skipTest", true}, {"username", "u"}});
    ASSERT_EQ(answer.status, 200) << json::serialize(answer.body);
    EXPECT_EQ(server::InstanceDirectory().find(id)->password, stored);
    // passwordSet reflects only whether the stored password is non-empty, so "" gives false.
    EXPECT_EQ(answer.body.at("passwordSet"), !stored.empty());
  }

  // The id and the place in the list stay; the other server is untouched.
  const auto list = server::InstanceStorage().instances();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].identifier(), first);
  EXPECT_EQ(list[0].name, "First");
  EXPECT_EQ(list[1].id, before->id);
  EXPECT_EQ(list[1].positionOrder, before->positionOrder);
  EXPECT_EQ(list[1].name, "Renamed");
  EXPECT_EQ(list[1].icon, std::optional<std::string>("bolt"));

  // An unknown id gives 404 even when no check is run.
  EXPECT_EQ(call("PATCH", "/api/servers/0C5E0B4E-6C6B-4A53-9B43-3F0C0E7C2D11",
                 json::object{{"name", "x"}, {"skipTest", true}})
                .status,
            404);
}

TEST_F(ServersEditApi, ACertificateThatDoesNotVerifyIsPinnedOnlyOnceAccepted) {
  const auto identity = selfSigned();
  TestServer server(status, identity);

  // The test shows the fingerprint, and pins nothing.
  const auto tested = call("POST", "/api/servers/test", serverBody(server, true));
  ASSERT_EQ(tested.status, 200);
  EXPECT_EQ(tested.body.at("ok"), false);
  EXPECT_EQ(text(tested.body, "fingerprint"), identity.sha256);
  EXPECT_THAT(text(tested.body, "error"), HasSubstr(identity.sha256));
  // With the fingerprint accepted, the test goes through, still pinning nothing.
  const auto accepted = call("POST", "/api/servers/test",
                             serverBody(server, true, {{"trustFingerprint", identity.sha256}}));
  EXPECT_EQ(accepted.body.at("ok"), true) << json::serialize(accepted.body);
  // A trustFingerprint given to a test only lets that one check through and stores no pin.
  EXPECT_EQ(pinOf(server), std::nullopt);

  // Saving without the user's word: 409 with the fingerprint; even skipping the
  // test pins nothing.
  const auto unconfirmed = call("POST", "/api/servers", serverBody(server, true));
  EXPECT_EQ(unconfirmed.status, 409);
  EXPECT_EQ(text(unconfirmed.body, "fingerprint"), identity.sha256);
  // Another fingerprint than the one shown is no acceptance.
  const auto other = quib::testing::makeSelfSigned({{}, {"127.0.0.1"}});
  const auto wrong =
      call("POST", "/api/servers", serverBody(server, true, {{"trustFingerprint", other.sha256}}));
  EXPECT_EQ(wrong.status, 409);
  EXPECT_EQ(text(wrong.body, "fingerprint"), identity.sha256);
  EXPECT_TRUE(server::InstanceStorage().instances().empty());
  EXPECT_EQ(pinOf(server), std::nullopt);

  // Accepted, in lower case and without colons as a user may paste it.
  std::string bare;
  // Strips colons and lowercases. The API must accept this form and store the pin in the same form
  // as identity.sha256.
  for (char c : identity.sha256) {
    if (c != ':') bare.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  const auto saved =
      call("POST", "/api/servers", serverBody(server, true, {{"trustFingerprint", bare}}));
  ASSERT_EQ(saved.status, 201) << json::serialize(saved.body);
  EXPECT_EQ(saved.body.at("test").at("ok"), true);
  EXPECT_EQ(pinOf(server), identity.sha256);
  const std::string id(saved.body.at("id").as_string());
  // From now on the stored server needs nothing more.
  EXPECT_EQ(call("POST", "/api/servers/test", json::object{{"id", id}}).body.at("ok"), true);
  EXPECT_EQ(call("PATCH", "/api/servers/" + id, json::object{{"name", "Lab 2"}}).status, 200);

  // The server shows another certificate: refused until that one is accepted.
  server.setIdentity(other);
  // The pinned certificate no longer matches, so the edit is refused. The name stays "Lab 2", the
  // old pin stays, and the answer shows the new fingerprint.
  const auto changed = call("PATCH", "/api/servers/" + id, json::object{{"name", "Lab 3"}});
  EXPECT_EQ(changed.status, 409);
  EXPECT_EQ(text(changed.body, "fingerprint"), other.sha256);
  EXPECT_EQ(server::InstanceDirectory().find(id)->name, "Lab 2");
  EXPECT_EQ(pinOf(server), identity.sha256);
  const auto replaced = call("PATCH", "/api/servers/" + id,
                             json::object{{"name", "Lab 3"}, {"trustFingerprint", other.sha256}});
  // Accepting the new fingerprint lets the edit through and replaces the pin.
  EXPECT_EQ(replaced.status, 200) << json::serialize(replaced.body);
  EXPECT_EQ(pinOf(server), other.sha256);
}

TEST_F(ServersEditApi, ACertificateChangedAfterTheTestIsNotPinned) {
  const auto tested = selfSigned();
  const auto later = selfSigned();
  TestServer server(status, tested);
  const auto first = call("POST", "/api/servers/test", serverBody(server, true));
  ASSERT_EQ(text(first.body, "fingerprint"), tested.sha256);

  // Between the user's look and the save, the server shows another certificate.
  server.setIdentity(later);
  const auto saved =
      call("POST", "/api/servers", serverBody(server, true, {{"trustFingerprint", tested.sha256}}));
  // The save's own check sees the new certificate, so the earlier acceptance does not apply. The
  // answer reports the newly seen fingerprint.
  EXPECT_EQ(saved.status, 409);
  EXPECT_EQ(text(saved.body, "fingerprint"), later.sha256);
  EXPECT_THAT(errorText(saved.body), HasSubstr("not the one that was accepted"));
  EXPECT_EQ(pinOf(server), std::nullopt);
  EXPECT_TRUE(server::InstanceStorage().instances().empty());
}

// With skipTest, the given fingerprint is pinned as it is, without any connection to the server.
TEST_F(ServersEditApi, SkippingTheTestPinsTheAcceptedFingerprintAsGiven) {
  const auto identity = selfSigned();
  TestServer server(status, identity);
  const auto saved =
      call("POST", "/api/servers",
           serverBody(server, true, {{"skipTest", true}, {"trustFingerprint", identity.sha256}}));
  ASSERT_EQ(saved.status, 201);
  EXPECT_EQ(pinOf(server), identity.sha256);
  EXPECT_TRUE(server.requests().empty());
}

// The check takes a while; whatever happens to the stored server meanwhile
// decides, never the state before it.
TEST_F(ServersEditApi, AnEditRacingARemovalOrAnotherEditStoresNothing) {
  std::string id;
  std::function<void()> duringCheck;
  TestServer server([&](const ReceivedRequest& request) {
    // Runs inside the server's handler, that is, while an edit's check is still in flight.
    if (duringCheck) duringCheck();
    return status(request);
  });
  id = addSkippingTest(serverBody(server, false));

  // The server is removed during the check, so the edit gives 404 and nothing is recreated.
  duringCheck = [&] { server::InstanceDirectory().remove(id); };
  EXPECT_EQ(call("PATCH", "/api/servers/" + id, json::object{{"name", "Gone"}}).status, 404);
  EXPECT_TRUE(server::InstanceStorage().instances().empty());

  // Cleared so the removal does not run again for the server added next.
  duringCheck = {};
  id = addSkippingTest(serverBody(server, false));
  // A username change during the check conflicts with the edit, so it is refused with 409 and the
  // name stays "Lab".
  duringCheck = [&] {
    server::InstanceDirectory().edit(id, [](server::QUIB_Instance& i) { i.username = "else"; });
  };
  const auto raced = call("PATCH", "/api/servers/" + id, json::object{{"name", "Mine"}});
  EXPECT_EQ(raced.status, 409);
  EXPECT_THAT(errorText(raced.body), HasSubstr("changed while it was being checked"));
  EXPECT_EQ(server::InstanceDirectory().find(id)->name, "Lab");

  // A change to something a check does not depend on lets the edit land.
  duringCheck = [&] {
    server::InstanceDirectory().edit(id, [](server::QUIB_Instance& i) { i.icon = "bolt"; });
  };
  EXPECT_EQ(call("PATCH", "/api/servers/" + id, json::object{{"name", "Mine"}}).status, 200);
  const auto stored = server::InstanceDirectory().find(id);
  EXPECT_EQ(stored->name, "Mine");
  EXPECT_EQ(stored->icon, std::optional<std::string>("bolt"));
}

}  // namespace
}  // namespace quib::host::web
