// The web face's checks and framing, without sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "host/host_error.hpp"
#include "host/web/listen_address.hpp"
#include "host/web/notice_limiter.hpp"
#include "host/web/opener.hpp"
#include "host/web/private_file.hpp"
#include "host/web/request_guard.hpp"
#include "host/web/session.hpp"
#include "host/web/sse.hpp"
#include "support/temp_home.hpp"

namespace quib::host::web {
namespace {

using ::testing::HasSubstr;

// One line at the first event, none while the interval runs, then one that
// counts what was held back; a clock that seems to go back does not mute it.
TEST(NoticeLimiterTest, OneLineAnIntervalCountingTheRest) {
  using namespace std::chrono_literals;
  // Starts an hour after the clock's epoch, so the later step back to 4000 ms still lies well
  // after it.
  const NoticeLimiter::Clock::time_point t0{std::chrono::hours(1)};
  NoticeLimiter notice(1s);
  struct Case {
    std::chrono::milliseconds at;
    std::optional<std::uint64_t> due;
  };
  // Expected output per call: 0 for the first line, nullopt while muted, and the number of muted
  // calls at the next line. Here the calls at 1, 500 and 999 ms give 3 at 1000 ms, and 1001 ms
  // gives 1 at 5000 ms. 4000 ms is earlier than 5000 ms yet still yields a line, with 0.
  const Case cases[] = {
      {0ms, 0},    {1ms, std::nullopt},    {500ms, std::nullopt}, {999ms, std::nullopt},
      {1000ms, 3}, {1001ms, std::nullopt}, {5000ms, 1},           {4000ms, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notice.due(t0 + c.at), c.due) << "at " << c.at.count() << " ms";
  }
}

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
  // urlHost() wraps an IPv6 address in brackets so it can stand before ":port" in a URL.
  EXPECT_EQ(parseListenAddress("[::1]:1").urlHost(), "[::1]");
  EXPECT_EQ(parseListenAddress("127.0.0.1:1").urlHost(), "127.0.0.1");
}

TEST(ListenAddressTest, RefusesNamesAndMalformedPorts) {
  // Refused are a missing or empty port, ports outside 0–65535, signs and trailing characters,
  // host names, unbracketed or unclosed IPv6, bracketed IPv4, shortened IPv4 and leading blanks.
  for (const char* text : {"", "8765", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1",
                           "127.0.0.1:80x", "example.org:80", "::1:80", "[::1]", "[::1:80",
                           "[127.0.0.1]:80", "127.1:80", " 127.0.0.1:80"}) {
    EXPECT_THROW(parseListenAddress(text), HostError) << text;
  }
}

// An unset optional means the header is absent, and an unset expected value means the request is
// allowed.
struct GuardCase {
  const char* name;
  const char* method;
  std::optional<const char*> host;
  std::optional<const char*> origin;
  std::optional<const char*> token;
  std::optional<const char*> fetchSite;
  std::optional<Refusal> expected;
};

// Both are 64 characters and differ only in the last character, so a match must compare the whole
// token.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kWrong = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdee";

void runGuardCases(const GuardConfig& config, std::initializer_list<GuardCase> cases) {
  for (const auto& c : cases) {
    auto sv = [](std::optional<const char*> v) -> std::optional<std::string_view> {
      if (!v) return std::nullopt;
      return std::string_view(*v);
    };
    // No repeated header and a live session in every case. Only the Host, Origin, token and
    // fetch-site checks decide the outcome.
    const RequestFacts facts{c.method,        sv(c.host),   sv(c.origin), sv(c.token),
                             sv(c.fetchSite), std::nullopt, true};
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
          {"Origin without port (port 80)",
           "POST",
           "127.0.0.1:8765",
           "http://127.0.0.1",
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

// A wildcard face accepts any address literal with the right port, but not a name. Origin must
// match the Host the request used.
TEST(RequestGuardTest, WildcardFaceTakesAddressLiteralsButNoNames) {
  runGuardCases(
      {{"0.0.0.0", 8765}, kToken},
      {
          {"machine address", "GET", "192.0.2.7:8765", {}, {}, {}, {}},
          {"loopback", "GET", "127.0.0.1:8765", {}, {}, {}, {}},
          {"name", "GET", "evil.example:8765", {}, {}, {}, Refusal::badHost},
          {"post from the page", "POST", "192.0.2.7:8765", "http://192.0.2.7:8765", kToken, {}, {}},
      });
  // A face bound to ::1 takes only the bracketed IPv6 literal, not an IPv4 loopback.
  runGuardCases({{"::1", 8765}, kToken},
                {
                    {"v6 literal", "GET", "[::1]:8765", {}, {}, {}, {}},
                    {"v6 origin", "POST", "[::1]:8765", "http://[::1]:8765", kToken, {}, {}},
                    {"v4 on a v6 face", "GET", "127.0.0.1:8765", {}, {}, {}, Refusal::badHost},
                });
}

TEST(RequestGuardTest, RepeatedHeadersAndMissingSessionsComeFirst) {
  const GuardConfig config{{"127.0.0.1", 8765}, kToken};
  const auto own = std::string_view("http://127.0.0.1:8765");
  struct Case {
    const char* name;
    RequestFacts facts;
    std::optional<Refusal> expected;
  };
  // The order these cases pin down is a repeated header, then a bad Host, then a missing session,
  // then the token. A session cookie never stands in for the token.
  const std::vector<Case> cases = {
      {"a read needs a session",
       {"GET", "127.0.0.1:8765", {}, {}, {}, {}, false},
       Refusal::noSession},
      {"a change needs one too",
       {"POST", "127.0.0.1:8765", own, kToken, "same-origin", {}, false},
       Refusal::noSession},
      {"with one", {"POST", "127.0.0.1:8765", own, kToken, "same-origin", {}, true}, {}},
      {"a session is no token",
       {"POST", "127.0.0.1:8765", own, {}, "same-origin", {}, true},
       Refusal::missingToken},
      {"a foreign Host before the session",
       {"GET", "evil.example:8765", {}, {}, {}, {}, false},
       Refusal::badHost},
      {"a repeated header before all",
       {"GET", "evil.example:8765", {}, {}, {}, "Host", false},
       Refusal::duplicateHeader},
  };
  for (const auto& c : cases) EXPECT_EQ(checkRequest(config, c.facts), c.expected) << c.name;
  EXPECT_EQ(refusalStatus(Refusal::duplicateHeader), 400);
  EXPECT_EQ(refusalStatus(Refusal::noSession), 401);
  EXPECT_EQ(refusalStatus(Refusal::wrongToken), 403);
  EXPECT_EQ(refusalStatus(Refusal::badHost), 403);
}

TEST(SessionTest, OnlyTheSecretSignsInAndOnlyALiveIdIsASession) {
  const std::string secret = makeToken();
  // The cookie name carries the port, so faces on different ports on one machine keep separate
  // cookies.
  SessionStore sessions(secret, 8765);
  EXPECT_EQ(sessions.cookieName(), "quib_session_8765");
  // Empty, truncated, extended, all-zero, huge and rotated forms of the secret are all refused.
  for (const std::string& wrong :
       {std::string(), secret.substr(0, 63), secret + "0", std::string(64, '0'),
        std::string(100000, 'a'), secret.substr(1) + secret.front()}) {
    EXPECT_FALSE(sessions.isLoginSecret(wrong)) << wrong.size();
  }
  EXPECT_TRUE(sessions.isLoginSecret(secret));
  // A store built with an empty secret still refuses an empty candidate.
  EXPECT_FALSE(SessionStore("", 1).isLoginSecret(""));

  // Each open() gives a new id and serial, and the id is never the sign-in secret.
  const auto a = sessions.open();
  const auto b = sessions.open();
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.session.serial, b.session.serial);
  EXPECT_NE(a.id, secret);
  const auto cookie = sessions.setCookie(a.id);
  EXPECT_EQ(cookie, "quib_session_8765=" + a.id + "; Path=/; HttpOnly; SameSite=Strict");

  const std::string name = "quib_session_8765=";
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::optional<std::uint64_t> serial;
  };
  // The cookie value may be quoted or surrounded by blanks. Every value under the exact name is
  // tried, so a stale one before a live one still finds the live session. Other names and other
  // ports' cookies are ignored.
  const std::vector<Case> cases = {
      {"none", std::nullopt, {}},
      {"empty", "", {}},
      {"alone", name + a.id, a.session.serial},
      {"among others", "x=1; " + name + b.id + ";y=2", b.session.serial},
      {"quoted", name + "\"" + a.id + "\"", a.session.serial},
      {"blanks around", "  " + name + a.id + "  ", a.session.serial},
      {"forged", name + std::string(64, 'a'), {}},
      {"truncated", name + a.id.substr(0, 63), {}},
      {"over-long", name + a.id + "0", {}},
      {"huge", name + std::string(20000, 'f'), {}},
      {"the secret is no session", name + secret, {}},
      {"another port's cookie", "quib_session_8766=" + a.id, {}},
      {"a name that only ends like ours", "xquib_session_8765=" + a.id, {}},
      {"no value", "quib_session_8765", {}},
      {"a stale one before a live one", name + std::string(64, 'a') + "; " + name + a.id,
       a.session.serial},
  };
  for (const auto& c : cases) {
    const auto found =
        sessions.find(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt);
    EXPECT_EQ(found ? std::optional(found->serial) : std::nullopt, c.serial) << c.name;
  }
}

TEST(SessionTest, SigningInPastTheLimitClosesTheLeastRecentlyUsed) {
  // A limit of three sessions. Opening a fourth closes the one used least recently, and find()
  // counts as a use.
  SessionStore sessions(makeToken(), 1, {3});
  const auto a = sessions.open();
  const auto b = sessions.open();
  const auto c = sessions.open();
  const auto cookie = [&](const std::string& id) { return sessions.cookieName() + "=" + id; };
  ASSERT_TRUE(sessions.find(cookie(a.id)));  // a is used again: b is now the oldest
  const auto d = sessions.open();
  EXPECT_EQ(sessions.size(), 3u);
  EXPECT_TRUE(sessions.find(cookie(a.id)));
  EXPECT_FALSE(sessions.find(cookie(b.id)));
  EXPECT_TRUE(sessions.find(cookie(c.id)));
  EXPECT_TRUE(sessions.find(cookie(d.id)));
}

TEST(SessionTest, TheSignInSecretIsOneQueryValue) {
  struct Case {
    const char* target;
    std::optional<std::string> expected;
  };
  // The value is percent-decoded, as "a%62c" giving "abc" shows. An empty value counts, while a
  // missing key, a repeated key or an absolute target gives none.
  for (const auto& c : std::initializer_list<Case>{
           {"/?token=abc", "abc"},
           {"/?x=1&token=abc&y=2", "abc"},
           {"/?token=a%62c", "abc"},
           {"/?token=", ""},
           {"/", {}},
           {"/?tokens=abc", {}},
           {"/?token=abc&token=abc", {}},
           {"http://evil.example/?token=abc", {}},
       }) {
    EXPECT_EQ(singleQueryValue(c.target, "token"), c.expected) << c.target;
  }
  // cookieValues returns every value for the name in order, skips entries with no '=', and keeps
  // an empty value.
  for (const auto& [header, expected] :
       std::initializer_list<std::pair<const char*, std::vector<std::string_view>>>{
           {"a=1; a=2", {"1", "2"}},
           {"a=1;b=2;;a", {"1"}},
           {"b=1", {}},
           {"", {}},
           {"a=", {""}},
       }) {
    EXPECT_EQ(cookieValues(header, "a"), expected) << header;
  }
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  // lstat reads a symbolic link's own mode rather than its target's. Only the permission bits are
  // returned, and 0 when the path is missing.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PrivateFileTest, WrittenForItsOwnerOnlyAndRemovedWhileStillOurs) {
  quib::testing::TempHome home;
  const auto dir = home.path() / "fresh";
  const auto path = dir / "web-link";
  {
    PrivateFile file(path, "http://127.0.0.1:1/?token=s\n");
    EXPECT_EQ(contentOf(path), "http://127.0.0.1:1/?token=s\n");
    EXPECT_EQ(modeOf(path), 0600u);
    // The missing folder is created and gets owner-only access as well.
    EXPECT_EQ(modeOf(dir), 0700u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  }
  // Leaving the scope removes the file, because its content is still what this object wrote.
  EXPECT_FALSE(std::filesystem::exists(path));

  {
    PrivateFile file(path, "ours\n");
    // Another host for the same folder wrote its own meanwhile.
    writePrivateFile(path, "theirs\n");
  }
  // The content was replaced by another writer, so the destructor left it in place.
  EXPECT_EQ(contentOf(path), "theirs\n");

  // A link planted where the file goes is replaced, and what it points to is
  // left alone.
  const auto victim = home.path() / "victim";
  { std::ofstream(victim) << "keep"; }
  std::filesystem::remove(path);
  // The path is now a symbolic link to another file. The write must replace the link itself and
  // leave the linked file unchanged.
  std::filesystem::create_symlink(victim, path);
  writePrivateFile(path, "link\n");
  EXPECT_EQ(contentOf(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(contentOf(path), "link\n");
  EXPECT_EQ(modeOf(path), 0600u);

  // A folder it cannot write to: a clear error.
  EXPECT_THROW(writePrivateFile(victim / "under-a-file", "x"), HostError);
}

TEST(OpenerTest, HandsOverOneArgumentWithoutAShellAndSaysWhenItFails) {
  quib::testing::TempHome home;
  const auto record = home.path() / "args";
  const auto fake = home.path() / "fake-open";
  {
    std::ofstream script(fake);
    // The fake opener records its argument count and first argument. A count of 1 and the exact
    // text prove the target reached it as one argument.
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << record.string() << "'\nexit 0\n";
  }
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  // The target contains "; touch". Run through a shell it would create the file checked below;
  // passed as one argument it does not.
  const std::string target =
      home.path().string() + "/a page; touch " + home.path().string() + "/pwned";
  // nullopt means success, and a failure returns a message: the exit status for a failing program,
  // "cannot run" for a missing one.
  EXPECT_EQ(runOpener(fake.string(), target), std::nullopt);
  EXPECT_EQ(contentOf(record), "1\n" + target + "\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "pwned"));

  const auto failing = home.path() / "failing-open";
  {
    std::ofstream script(failing);
    script << "#!/bin/sh\nexit 3\n";
  }
  std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
  const auto failed = runOpener(failing.string(), "x");
  ASSERT_TRUE(failed);
  EXPECT_THAT(*failed, HasSubstr("exit status 3"));

  const auto missing = runOpener((home.path() / "no-such-opener").string(), "x");
  ASSERT_TRUE(missing);
  EXPECT_THAT(*missing, HasSubstr("cannot run"));
}

TEST(RequestGuardTest, TokensAreFreshAndComparedWhole) {
  const auto a = makeToken();
  const auto b = makeToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  // Tokens are 64 lower-case hex characters, and each call gives a new one.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(sameToken(a, a));
  EXPECT_FALSE(sameToken(a, b));
  // A leading substring does not match, so sameToken requires equal length as well as equal
  // characters.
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
  // An id line follows the event line, and an empty name omits the event line. CR, LF and CRLF
  // each start a new data line, and a trailing or doubled break yields empty data lines. Breaks
  // are removed from the name rather than splitting it.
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
  // Line breaks are also removed from comments, so the text stays one comment line.
  EXPECT_EQ(sseComment("keep\nalive"), ": keepalive\n\n");
  EXPECT_EQ(sseRetry(1000), "retry: 1000\n\n");
}

}  // namespace
}  // namespace quib::host::web
