// The web face's checks and framing, without sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/host_error.hpp"
#include "host/web/listen_address.hpp"
#include "host/web/request_guard.hpp"
#include "host/web/sse.hpp"

namespace quib::host::web {
namespace {

using ::testing::HasSubstr;

TEST(ListenAddressTest, ParsesWhatItCanBindExactly) {
  struct Case {
    const char* text;
    const char* address;
    std::uint16_t port;
    bool loopback;
    bool wildcard;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"127.0.0.1:8765", "127.0.0.1", 8765, true, false},
           {"localhost:0", "127.0.0.1", 0, true, false},
           {"127.1.2.3:1", "127.1.2.3", 1, true, false},
           {"[::1]:65535", "::1", 65535, true, false},
           {"0.0.0.0:80", "0.0.0.0", 80, false, true},
           {"[::]:8080", "::", 8080, false, true},
           {"192.0.2.10:8765", "192.0.2.10", 8765, false, false},
       }) {
    const auto a = parseListenAddress(c.text);
    EXPECT_EQ(a.address, c.address) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.isLoopback(), c.loopback) << c.text;
    EXPECT_EQ(a.isWildcard(), c.wildcard) << c.text;
  }
  EXPECT_EQ(parseListenAddress("[::1]:1").urlHost(), "[::1]");
  EXPECT_EQ(parseListenAddress("127.0.0.1:1").urlHost(), "127.0.0.1");
}

TEST(ListenAddressTest, RefusesNamesAndMalformedPorts) {
  for (const char* text : {"", "8765", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1",
                           "127.0.0.1:80x", "example.org:80", "::1:80", "[::1]", "[::1:80",
                           "[127.0.0.1]:80", "127.1:80", " 127.0.0.1:80"}) {
    EXPECT_THROW(parseListenAddress(text), HostError) << text;
  }
}

struct GuardCase {
  const char* name;
  const char* method;
  std::optional<const char*> host;
  std::optional<const char*> origin;
  std::optional<const char*> token;
  std::optional<const char*> fetchSite;
  std::optional<Refusal> expected;
};

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kWrong = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdee";

void runGuardCases(const GuardConfig& config, std::initializer_list<GuardCase> cases) {
  for (const auto& c : cases) {
    auto sv = [](std::optional<const char*> v) -> std::optional<std::string_view> {
      if (!v) return std::nullopt;
      return std::string_view(*v);
    };
    const RequestFacts facts{c.method, sv(c.host), sv(c.origin), sv(c.token), sv(c.fetchSite)};
    EXPECT_EQ(checkRequest(config, facts), c.expected) << c.name;
  }
}

TEST(RequestGuardTest, LoopbackFace) {
  const GuardConfig config{{"127.0.0.1", 8765}, kToken};
  const auto own = "http://127.0.0.1:8765";
  runGuardCases(
      config,
      {
          {"page read", "GET", "127.0.0.1:8765", {}, {}, {}, {}},
          {"localhost", "GET", "localhost:8765", {}, {}, {}, {}},
          {"localhost any case", "GET", "LocalHost:8765", {}, {}, {}, {}},
          {"no Host", "GET", {}, {}, {}, {}, Refusal::badHost},
          {"rebound name", "GET", "evil.example:8765", {}, {}, {}, Refusal::badHost},
          {"another port", "GET", "127.0.0.1:8766", {}, {}, {}, Refusal::badHost},
          {"no port", "GET", "127.0.0.1", {}, {}, {}, Refusal::badHost},
          {"another loopback", "GET", "127.0.0.2:8765", {}, {}, {}, Refusal::badHost},
          {"garbage", "GET", "127.0.0.1:8765:1", {}, {}, {}, Refusal::badHost},
          {"reads need no token", "GET", "127.0.0.1:8765", "http://evil.example", {}, {}, {}},
          {"post from the page", "POST", "127.0.0.1:8765", own, kToken, "same-origin", {}},
          {"post from localhost page",
           "POST",
           "localhost:8765",
           "http://localhost:8765",
           kToken,
           {},
           {}},
          {"post from a script without Origin", "DELETE", "127.0.0.1:8765", {}, kToken, {}, {}},
          {"post without token", "POST", "127.0.0.1:8765", own, {}, {}, Refusal::missingToken},
          {"empty token", "POST", "127.0.0.1:8765", own, "", {}, Refusal::missingToken},
          {"wrong token", "POST", "127.0.0.1:8765", own, kWrong, {}, Refusal::wrongToken},
          {"short token", "POST", "127.0.0.1:8765", own, "0123", {}, Refusal::wrongToken},
          {"foreign Origin",
           "POST",
           "127.0.0.1:8765",
           "http://evil.example",
           kToken,
           {},
           Refusal::foreignOrigin},
          {"null Origin", "POST", "127.0.0.1:8765", "null", kToken, {}, Refusal::foreignOrigin},
          {"https Origin",
           "POST",
           "127.0.0.1:8765",
           "https://127.0.0.1:8765",
           kToken,
           {},
           Refusal::foreignOrigin},
          {"Origin on another port",
           "PUT",
           "127.0.0.1:8765",
           "http://127.0.0.1:9999",
           kToken,
           {},
           Refusal::foreignOrigin},
          {"cross-site fetch",
           "POST",
           "127.0.0.1:8765",
           {},
           kToken,
           "cross-site",
           Refusal::crossSite},
          {"bad Host wins over all",
           "POST",
           "evil.example:8765",
           own,
           kToken,
           {},
           Refusal::badHost},
          {"unknown method changes state",
           "PATCH",
           "127.0.0.1:8765",
           own,
           {},
           {},
           Refusal::missingToken},
      });
}

TEST(RequestGuardTest, WildcardFaceTakesAddressLiteralsButNoNames) {
  runGuardCases(
      {{"0.0.0.0", 8765}, kToken},
      {
          {"machine address", "GET", "192.0.2.7:8765", {}, {}, {}, {}},
          {"loopback", "GET", "127.0.0.1:8765", {}, {}, {}, {}},
          {"name", "GET", "evil.example:8765", {}, {}, {}, Refusal::badHost},
          {"post from the page", "POST", "192.0.2.7:8765", "http://192.0.2.7:8765", kToken, {}, {}},
      });
  runGuardCases({{"::1", 8765}, kToken},
                {
                    {"v6 literal", "GET", "[::1]:8765", {}, {}, {}, {}},
                    {"v6 origin", "POST", "[::1]:8765", "http://[::1]:8765", kToken, {}, {}},
                    {"v4 on a v6 face", "GET", "127.0.0.1:8765", {}, {}, {}, Refusal::badHost},
                });
}

TEST(RequestGuardTest, TokensAreFreshAndComparedWhole) {
  const auto a = makeToken();
  const auto b = makeToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(sameToken(a, a));
  EXPECT_FALSE(sameToken(a, b));
  EXPECT_FALSE(sameToken(a, a.substr(0, 63)));
}

TEST(SseTest, FramesEventsAsEventSourceReadsThem) {
  struct Case {
    const char* name;
    std::string event;
    std::string data;
    std::optional<std::uint64_t> id;
    std::string expected;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"plain", "state", "{\"a\":1}", 7, "event: state\nid: 7\ndata: {\"a\":1}\n\n"},
           {"no id", "state", "x", {}, "event: state\ndata: x\n\n"},
           {"no name", "", "x", {}, "data: x\n\n"},
           {"empty data", "ping", "", {}, "event: ping\ndata: \n\n"},
           {"LF", "m", "a\nb", {}, "event: m\ndata: a\ndata: b\n\n"},
           {"CRLF", "m", "a\r\nb", {}, "event: m\ndata: a\ndata: b\n\n"},
           {"CR", "m", "a\rb", {}, "event: m\ndata: a\ndata: b\n\n"},
           {"trailing break", "m", "a\n", {}, "event: m\ndata: a\ndata: \n\n"},
           {"blank line inside", "m", "a\n\nb", {}, "event: m\ndata: a\ndata: \ndata: b\n\n"},
           {"break in name", "st\nate", "x", {}, "event: state\ndata: x\n\n"},
       }) {
    EXPECT_EQ(sseEvent(c.event, c.data, c.id), c.expected) << c.name;
  }
  EXPECT_EQ(sseComment("keep\nalive"), ": keepalive\n\n");
  EXPECT_EQ(sseRetry(1000), "retry: 1000\n\n");
}

}  // namespace
}  // namespace quib::host::web
