#include "platform/http/certificate_pins.hpp"

#include <gtest/gtest.h>

#include "platform/http/support/temp_home.hpp"
#include "platform/suite/suite.hpp"

namespace {

namespace http = quib::platform::http;

constexpr const char* kA = "AB:CD:EF:01";
constexpr const char* kB = "12:34:56:78";

class HttpCertificatePins : public ::testing::Test {
 protected:
  quib::testing::ScopedQuibHome home_;
};

TEST_F(HttpCertificatePins, KeysNameHostAndPortAsInAUrl) {
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"Orrinet.Example", 443, "orrinet.example:443"},
      {"192.168.1.2", 8443, "192.168.1.2:8443"},
      {"::1", 8443, "[::1]:8443"},
      {"[::1]", 8443, "[::1]:8443"},
  };
  for (const auto& [host, port, key] : cases) EXPECT_EQ(http::pinKey(host, port), key) << host;
}

TEST_F(HttpCertificatePins, FirstUsePinsAndLaterUseCompares) {
  EXPECT_EQ(http::checkOrPin("host", 443, kA), http::PinCheck::pinnedNow);
  EXPECT_EQ(http::checkOrPin("HOST", 443, "abcdef01"), http::PinCheck::matches);
  EXPECT_EQ(http::checkOrPin("host", 443, kB), http::PinCheck::differs);
  EXPECT_EQ(http::pinnedCertificate("host", 443), kA);
  // Another port is another server.
  EXPECT_EQ(http::checkOrPin("host", 8443, kB), http::PinCheck::pinnedNow);
}

TEST_F(HttpCertificatePins, ForgettingLetsTheNextCertificateIn) {
  EXPECT_FALSE(http::forgetPinnedCertificate("host", 443));
  http::pinCertificate("host", 443, kA);
  EXPECT_TRUE(http::forgetPinnedCertificate("Host", 443));
  EXPECT_EQ(http::pinnedCertificate("host", 443), std::nullopt);
  EXPECT_EQ(http::checkOrPin("host", 443, kB), http::PinCheck::pinnedNow);
}

TEST_F(HttpCertificatePins, ListsPinsAndSkipsForeignEntries) {
  http::pinCertificate("b.example", 443, kB);
  http::pinCertificate("::1", 8443, kA);
  auto suite = quib::platform::Suite::open(http::kCertificatePinSuite);
  suite->set("no port", quib::platform::plist::Value(kA));
  suite->set("c.example:https", quib::platform::plist::Value(kA));
  suite->set("d.example:443", quib::platform::plist::Value(std::int64_t{7}));

  const std::vector<http::PinnedCertificate> expected = {
      {"[::1]", 8443, kA},
      {"b.example", 443, kB},
  };
  EXPECT_EQ(http::pinnedCertificates(), expected);
  // An entry that is not a fingerprint never matches, and can be forgotten.
  EXPECT_EQ(http::checkOrPin("d.example", 443, kA), http::PinCheck::differs);
  EXPECT_TRUE(http::forgetPinnedCertificate("d.example", 443));
}

TEST_F(HttpCertificatePins, FingerprintsCompareByTheirBytes) {
  EXPECT_TRUE(http::sameFingerprint("AB:CD", "abcd"));
  EXPECT_FALSE(http::sameFingerprint("AB:CD", "AB:CE"));
  EXPECT_FALSE(http::sameFingerprint("", ""));
  EXPECT_FALSE(http::sameFingerprint("zz", "zz"));
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5};
  EXPECT_EQ(http::formatFingerprint(bytes, sizeof bytes), "00:0F:A5");
}

}  // namespace
