/*
 * Tests how a Session treats server certificates, using loopback TestServers. It covers which
 * certificates pass under system trust and under trust-on-first-use, and the pins and recorded
 * refusals each outcome leaves. It also checks that a pin excludes other certificates until
 * forgotten, that redirects are judged by the landing host and port, that malformed pins and
 * unreadable pin stores refuse unverifiable certificates, and that a Session given its own store
 * consults only it. The fixture gives each test a fresh QUIB_HOME and writes a test authority's
 * certificate there as the CA file, so only "issued" certificates verify. Table cases run in loops
 * under SCOPED_TRACE.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/http/certificate_pins.hpp"
#include "platform/http/session.hpp"
#include "platform/http/support/certificates.hpp"
#include "platform/http/support/printers.hpp"
#include "platform/http/support/temp_home.hpp"
#include "platform/http/support/test_server.hpp"
#include "platform/runtime/tasks.hpp"

namespace {

namespace http = quib::platform::http;
namespace runtime = quib::platform::runtime;
using quib::testing::CertificateNames;
using quib::testing::ReceivedRequest;
using quib::testing::Reply;
using quib::testing::TestServer;
using quib::testing::TlsIdentity;
using ::testing::HasSubstr;

// The IP name matches the URL host 127.0.0.1. kElsewhere carries only a DNS name, so it never
// matches.
const CertificateNames kLoopback{{}, {"127.0.0.1"}};
const CertificateNames kElsewhere{{"elsewhere.example"}, {}};
// Valid from thirty days ago to one day ago.
const quib::testing::Validity kExpired{-30, -1};

// The status of a GET, or the URL error code it failed with.
int outcomeOf(http::Session& session, const std::string& url, std::string* message = nullptr) {
  // runBlocking drives the send to completion. A TransferError becomes its code; any other
  // exception propagates and fails the test.
  try {
    return runtime::runBlocking(session.send(http::Request(url))).statusCode;
  } catch (const http::TransferError& error) {
    if (message) *message = error.what();
    return error.code();
  }
}

Reply hello(const ReceivedRequest&) {
  return Reply{200, {}, "hello"};
}

class HttpTls : public ::testing::Test {
 protected:
  // The constructor body runs after home_ is set up, so the CA file lands inside the per-test
  // directory and is removed with it.
  HttpTls() { quib::testing::writeFile(caFile(), authority_.certificatePem); }

  std::filesystem::path caFile() const { return home_.path() / "authority.pem"; }

  http::Session::Options options(http::CertificateTrust trust) const {
    http::Session::Options options;
    options.trust = trust;
    options.caFile = caFile().string();
    return options;
  }

  // An unknown kind throws, so a typo in a case table fails the test instead of passing silently.
  TlsIdentity make(const std::string& kind) const {
    if (kind == "self-signed") return quib::testing::makeSelfSigned(kLoopback);
    if (kind == "issued") return quib::testing::issueCertificate(authority_, kLoopback);
    if (kind == "wrongly named") return quib::testing::issueCertificate(authority_, kElsewhere);
    if (kind == "expired") return quib::testing::issueCertificate(authority_, kLoopback, kExpired);
    throw std::invalid_argument(kind);
  }

  quib::testing::ScopedQuibHome home_;
  TlsIdentity authority_ = quib::testing::makeAuthority("quib test authority");
};

// Pins and refusals are kept by host and port, for the whole test, and the
// system may give a server of a later case the port of an earlier one: each
// case starts with nothing kept for its port.
void forgetEarlierServersOf(const TestServer& server) {
  // Clears only the pin; the refusal checks below rely on each case producing its own outcome.
  http::forgetPinnedCertificate("127.0.0.1", server.port());
}

struct TrustCase {
  std::string certificate;
  http::CertificateTrust trust;
  bool accepted;  // the user accepted its fingerprint beforehand
  int outcome;    // status, or URL error code
  bool pinned;
};

TEST_F(HttpTls, JudgesCertificatesByTrustPolicy) {
  using enum http::CertificateTrust;
  const int untrusted = http::url_error::serverCertificateUntrusted;
  const int badDate = http::url_error::serverCertificateHasBadDate;
  // Columns: certificate kind, policy, accepted beforehand, expected status or error code, pinned
  // afterwards. Acceptance pins even under system trust, yet system trust still refuses the
  // certificate: self-signed/system/accepted is untrusted but pinned.
  const std::vector<TrustCase> cases = {
      {"issued", system, false, 200, false},
      {"issued", trustOnFirstUse, false, 200, true},
      {"self-signed", system, false, untrusted, false},
      {"self-signed", system, true, untrusted, true},
      // Seen for the first time: refused, and nothing is pinned behind the user's back.
      {"self-signed", trustOnFirstUse, false, untrusted, false},
      {"self-signed", trustOnFirstUse, true, 200, true},
      {"wrongly named", system, false, untrusted, false},
      {"wrongly named", trustOnFirstUse, false, untrusted, false},
      {"wrongly named", trustOnFirstUse, true, 200, true},
      {"expired", system, false, badDate, false},
      {"expired", trustOnFirstUse, false, badDate, false},
      {"expired", trustOnFirstUse, true, 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certificate + (c.trust == system ? " / system" : " / pinned") +
                 (c.accepted ? " / accepted" : ""));
    const auto identity = make(c.certificate);
    // A new server per case; its port may repeat an earlier one, hence the next line.
    TestServer server(hello, identity);
    forgetEarlierServersOf(server);
    if (c.accepted) http::acceptCertificate("127.0.0.1", server.port(), identity.sha256);
    http::Session session(options(c.trust));
    EXPECT_EQ(outcomeOf(session, server.url()), c.outcome);
    auto pin = http::pinnedCertificate("127.0.0.1", server.port());
    EXPECT_EQ(pin.has_value(), c.pinned);
    if (c.pinned) {
      EXPECT_EQ(*pin, identity.sha256);
    }
    // What was refused unpinned is kept for the user, with the fingerprint to accept.
    const auto refusal = http::lastCertificateRefusal("127.0.0.1", server.port());
    // Refusals are recorded only under trustOnFirstUse. E.g. expired/trustOnFirstUse/unaccepted
    // gives badDate and a refusal; expired/system gives none.
    const bool unconfirmed = c.trust == trustOnFirstUse && c.outcome != 200;
    ASSERT_EQ(refusal.has_value(), unconfirmed);
    if (unconfirmed) {
      EXPECT_EQ(refusal->reason, http::PinRefusal::unconfirmed);
      EXPECT_EQ(refusal->presentedSha256, identity.sha256);
    }
  }
}

TEST_F(HttpTls, PinnedCertificateIsTheOnlyOneAcceptedUntilForgotten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"self-signed", "self-signed"},
      {"wrongly named", "wrongly named"},
      {"expired", "expired"},
      // A server seen with a verifiable certificate is not taken over by a self-signed one.
      {"issued", "self-signed"},
  };
  // Each case: the first certificate is trusted and answers 200; a swap to the impostor is refused
  // and the pin is kept; the first is welcome again; after forgetting, the impostor still needs
  // acceptance.
  for (const auto& [firstKind, impostorKind] : cases) {
    SCOPED_TRACE(firstKind + " then " + impostorKind);
    const auto first = make(firstKind);
    const auto impostor = make(impostorKind);
    TestServer server(hello, first);
    forgetEarlierServersOf(server);
    // What the user accepted; an issued certificate is pinned by being verified.
    if (firstKind != "issued") http::acceptCertificate("127.0.0.1", server.port(), first.sha256);
    http::Session session(options(http::CertificateTrust::trustOnFirstUse));
    const std::string key = "127.0.0.1:" + std::to_string(server.port());

    ASSERT_EQ(outcomeOf(session, server.url()), 200);

    // setIdentity closes the open connection, so the session must reconnect and meet the impostor
    // in a new handshake.
    server.setIdentity(impostor);
    std::string message;
    EXPECT_EQ(outcomeOf(session, server.url(), &message),
              http::url_error::serverCertificateUntrusted);
    // The refusal message names the command and the host:port key that clears the pin.
    EXPECT_THAT(message, HasSubstr("quib instances forget-certificate"));
    EXPECT_THAT(message, HasSubstr(key));
    EXPECT_EQ(http::pinnedCertificate("127.0.0.1", server.port()), first.sha256);

    // The pinned one is still welcome on a fresh connection.
    server.setIdentity(first);
    EXPECT_EQ(outcomeOf(session, server.url()), 200);

    // Forgetting the pin trusts nothing new by itself: the next certificate
    // waits for the user's acceptance.
    server.setIdentity(impostor);
    EXPECT_TRUE(http::forgetPinnedCertificate("127.0.0.1", server.port()));
    // Only "not 200" is required here; the exact code is left open.
    EXPECT_NE(outcomeOf(session, server.url()), 200);
    EXPECT_EQ(http::pinnedCertificate("127.0.0.1", server.port()), std::nullopt);
    http::acceptCertificate("127.0.0.1", server.port(), impostor.sha256);
    EXPECT_EQ(outcomeOf(session, server.url()), 200);
    EXPECT_EQ(http::pinnedCertificate("127.0.0.1", server.port()), impostor.sha256);
  }
}

TEST_F(HttpTls, RedirectJudgesEachHostAndPortByItsOwnPin) {
  const auto landingIdentity = make("self-signed");
  const auto originIdentity = make("self-signed");
  TestServer landing(hello, landingIdentity);
  const std::string target = landing.url("/landing");
  // The origin answers 307 to the landing server, which has its own port and its own self-signed
  // certificate.
  TestServer origin(
      [&](const ReceivedRequest&) {
        return Reply{307, {{"Location", target}}};
      },
      originIdentity);
  http::Session session(options(http::CertificateTrust::trustOnFirstUse));

  // Accepting the first server says nothing about where it redirects to.
  http::acceptCertificate("127.0.0.1", origin.port(), originIdentity.sha256);
  EXPECT_EQ(outcomeOf(session, origin.url("/start")), http::url_error::serverCertificateUntrusted);
  // The refusal is recorded under the landing port, with the landing fingerprint, not the
  // origin's.
  const auto refusal = http::lastCertificateRefusal("127.0.0.1", landing.port());
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->presentedSha256, landingIdentity.sha256);
  EXPECT_EQ(http::pinnedCertificate("127.0.0.1", landing.port()), std::nullopt);

  http::acceptCertificate("127.0.0.1", landing.port(), landingIdentity.sha256);
  // With both accepted, the redirect is followed and the body comes from the landing server.
  auto response = runtime::runBlocking(session.send(http::Request(origin.url("/start"))));
  EXPECT_EQ(response.body, "hello");
}

TEST_F(HttpTls, MalformedPinValueRefusesTheCertificate) {
  const auto identity = make("self-signed");
  TestServer server(hello, identity);
  // A pin value in no fingerprint form must match nothing, so the connection is refused.
  http::pinCertificate("127.0.0.1", server.port(), "not a fingerprint");
  http::Session session(options(http::CertificateTrust::trustOnFirstUse));
  EXPECT_EQ(outcomeOf(session, server.url()), http::url_error::serverCertificateUntrusted);
}

// When the pins cannot be read at all, an unverifiable certificate cannot be
// compared with anything, so it is refused; one that verifies still passes.
TEST_F(HttpTls, PinStoreThatCannotOpenRefusesTheCertificate) {
  // Each entry damages the pin store file in a different way; "not a database" fills it with 4096
  // bytes that are not a SQLite file.
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>>
      stores = {
          {"a directory in its place",
           [](const std::filesystem::path& file) { std::filesystem::create_directories(file); }},
          {"not a database",
           [](const std::filesystem::path& file) {
             quib::testing::writeFile(file, std::string(4096, '\x5a'));
           }},
      };
  for (const auto& [name, damage] : stores) {
    SCOPED_TRACE(name);
    const auto suites = home_.path() / "suites";
    // Cleared per case, since the first damage leaves a directory where the file goes.
    std::filesystem::remove_all(suites);
    std::filesystem::create_directories(suites);
    // The pin store lives at suites/<kCertificatePinSuite>.sqlite under QUIB_HOME.
    damage(suites / (std::string(http::kCertificatePinSuite) + ".sqlite"));

    http::Session session(options(http::CertificateTrust::trustOnFirstUse));
    TestServer selfSigned(hello, make("self-signed"));
    std::string message;
    EXPECT_EQ(outcomeOf(session, selfSigned.url(), &message),
              http::url_error::secureConnectionFailed);
    EXPECT_THAT(message, HasSubstr("could not be read"));
    TestServer issued(hello, make("issued"));
    // An issued certificate verifies without consulting pins, so the broken store does not block
    // it.
    EXPECT_EQ(outcomeOf(session, issued.url()), 200);
  }
}

// A pin store that answers as told and notes what it was asked.
class ScriptedPins : public http::CertificatePinStore {
 public:
  // Each answer maps to a PinCheck, except fails, which throws.
  enum class Answer { none, matches, differs, fails };
  explicit ScriptedPins(Answer answer) : answer_(answer) {}

  http::PinCheck check(const std::string& host, int port, const std::string&) override {
    note("check " + http::pinKey(host, port));
    switch (answer_) {
      case Answer::none:
        return http::PinCheck::none;
      case Answer::matches:
        return http::PinCheck::matches;
      case Answer::differs:
        return http::PinCheck::differs;
      case Answer::fails:
        break;
    }
    // Reached only by fails; the session has to treat the throw as an unreadable store.
    throw std::runtime_error("pins unavailable");
  }
  void recordVerified(const std::string& host, int port, const std::string&) override {
    note("verified " + http::pinKey(host, port));
  }
  void recordRefusal(const std::string& host, int port, http::PinRefusal reason,
                     const std::string&) override {
    // Any reason other than differs or unconfirmed is noted as "unreadable".
    const char* kind = reason == http::PinRefusal::differs       ? "refused "
                       : reason == http::PinRefusal::unconfirmed ? "unconfirmed "
                                                                 : "unreadable ";
    note(kind + http::pinKey(host, port));
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // note and calls share mutex_, so calls can be recorded and read from different threads.
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  Answer answer_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The session judges certificates by the store it is given and keeps no pins
// of its own beside it.
TEST_F(HttpTls, TheSessionAsksThePinStoreItIsGiven) {
  using Answer = ScriptedPins::Answer;
  const struct {
    std::string certificate;
    Answer answer;
    int outcome;
    std::string call;
  } cases[] = {
      {"self-signed", Answer::none, http::url_error::serverCertificateUntrusted, "unconfirmed"},
      {"self-signed", Answer::matches, 200, "check"},
      {"self-signed", Answer::differs, http::url_error::serverCertificateUntrusted, "refused"},
      {"self-signed", Answer::fails, http::url_error::secureConnectionFailed, "unreadable"},
      {"issued", Answer::fails, 200, "verified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certificate + " " + std::to_string(static_cast<int>(c.answer)));
    // shared_ptr, because the session holds the store through options.pins while the test reads
    // its calls.
    auto pins = std::make_shared<ScriptedPins>(c.answer);
    auto o = options(http::CertificateTrust::trustOnFirstUse);
    o.pins = pins;
    http::Session session(o);
    TestServer server(hello, make(c.certificate));
    EXPECT_EQ(outcomeOf(session, server.url()), c.outcome);
    const auto key = "127.0.0.1:" + std::to_string(server.port());
    const auto calls = pins->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.call + " " + key);
    // The global pin store stays untouched, since the session used only the store it was given.
    EXPECT_EQ(http::pinnedCertificate("127.0.0.1", server.port()), std::nullopt);
    EXPECT_EQ(http::lastCertificateRefusal("127.0.0.1", server.port()), std::nullopt);
  }
}

}  // namespace
