/*
 * Tests NetworkingLogger and redactedURL by capturing the lines they write. logged builds a fresh
 * logger at one level, runs an action on it and returns what was captured, so each case sees only
 * its own output. The tests fix which lines each level writes, which parts are left out, how
 * server bodies are escaped and capped, that credentials are masked in URLs and headers, and that
 * threads logging at once interleave only whole lines.
 */
#include "networking/logger.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/log.hpp"

namespace {

using namespace quib::networking;
namespace http = quib::platform::http;
using Lines = std::vector<std::string>;

// A form POST with one header and a percent-encoded body, so every kind of request line appears.
http::Request formPost() {
  return http::Request("http://h/x", "POST",
                       {{"Content-Type", "application/x-www-form-urlencoded"}}, "q=a%20b");
}

// captured lives for exactly this call, so only the action's lines come back.
Lines logged(NetworkingLogLevel level, const std::function<void(NetworkingLogger&)>& action) {
  quib::platform::log::CapturedLines captured;
  NetworkingLogger logger;
  logger.setLogLevels(level);
  action(logger);
  return captured.lines();
}

TEST(NetworkingLogger, LinesOfEachLevel) {
  auto exchange = [](NetworkingLogger& logger) {
    logger.logRequest(formPost());
    logger.logResponse(200, "http://h/x", "{\"ok\":true}");
  };
  // off writes nothing; info writes the request line, its headers and body, and the status line;
  // debug adds the response body.
  EXPECT_EQ(logged(NetworkingLogLevel::off, exchange), Lines{});
  EXPECT_EQ(logged(NetworkingLogLevel::info, exchange),
            (Lines{"POST 'http://h/x'", "  Content-Type : application/x-www-form-urlencoded",
                   "  HttpBody : q=a%20b", "200 'http://h/x'"}));
  EXPECT_EQ(logged(NetworkingLogLevel::debug, exchange),
            (Lines{"POST 'http://h/x'", "  Content-Type : application/x-www-form-urlencoded",
                   "  HttpBody : q=a%20b", "200 'http://h/x'", "{\"ok\":true}"}));
  // A new logger starts at off.
  EXPECT_TRUE(NetworkingLogger().logLevels() == NetworkingLogLevel::off);
}

TEST(NetworkingLogger, WhatIsLeftOut) {
  struct Case {
    const char* what;
    NetworkingLogLevel level;
    std::function<void(NetworkingLogger&)> action;
    Lines lines;
  };
  const Case cases[] = {
      {"no method",
       NetworkingLogLevel::debug,
       [](NetworkingLogger& l) { l.logRequest(http::Request("http://h/", "")); },
       {}},
      {"no URL",
       NetworkingLogLevel::debug,
       [](NetworkingLogger& l) { l.logRequest(http::Request("", "GET")); },
       {}},
      {"body not UTF-8",
       NetworkingLogLevel::info,
       [](NetworkingLogger& l) {
         // The body is not valid UTF-8, so its HttpBody line is dropped and only the request line
         // stays.
         l.logRequest(http::Request("http://h/", "POST", {}, std::string("\xFF\xFE\0", 3)));
       },
       {"POST 'http://h/'"}},
      {"empty body",
       NetworkingLogLevel::info,
       [](NetworkingLogger& l) { l.logRequest(http::Request("http://h/", "PUT")); },
       {"PUT 'http://h/'"}},
      {"response without a URL still shows its body",
       NetworkingLogLevel::debug,
       [](NetworkingLogger& l) { l.logResponse(200, "", "b"); },
       {"b"}},
      {"empty body is an empty line",
       NetworkingLogLevel::debug,
       [](NetworkingLogger& l) { l.logResponse(204, "http://h/", ""); },
       {"204 'http://h/'", ""}},
      {"invalid bytes shown as replacement characters",
       NetworkingLogLevel::debug,
       [](NetworkingLogger& l) {
         // Each bad sequence, whether a stray byte or a character cut short, becomes exactly one
         // replacement character.
         l.logResponse(0, "",
                       "a\xFF"
                       "b\xE2\x82"
                       "c\xC3");
       },
       // A cut-short character is one replacement, as everywhere else text is repaired.
       {"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD"
        "c\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(logged(c.level, c.action), c.lines);
  }
}

// A body comes from the server: an escape sequence or a control character in it
// must reach the terminal as visible text, never as a command, and a huge one
// must not flood it.
TEST(NetworkingLogger, BodiesAreShownSafely) {
  // Each body goes out in a request and comes back in a response, so it is checked in the HttpBody
  // line and in the debug body line.
  const auto bodyLines = [](std::string body) {
    return logged(NetworkingLogLevel::debug, [&body](NetworkingLogger& logger) {
      logger.logRequest(http::Request("http://h/", "POST", {}, body));
      logger.logResponse(0, "", body);
    });
  };
  const std::pair<std::string, std::string> cases[] = {
      // Set the title, clear the screen, ring the bell.
      {"\x1B]0;owned\x07\x1B[2Jok", "\\u{1B}]0;owned\\u{7}\\u{1B}[2Jok"},
      // One line per print: line breaks and tabs stay visible.
      {"{\n\t\"a\": 1\r\n}", "{\\n\\t\"a\": 1\\r\\n}"},
      // DEL and a C1 control (CSI written as UTF-8).
      {"a\x7F"
       "b\xC2\x9B"
       "31m",
       "a\\u{7F}b\\u{9B}31m"},
      {std::string("nul\0end", 7), "nul\\u{0}end"},
      // Ordinary text, backslashes and all, is left as it is.
      {"caf\xC3\xA9 \\d", "caf\xC3\xA9 \\d"},
  };
  for (const auto& [body, shown] : cases) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(bodyLines(body), (Lines{"POST 'http://h/'", "  HttpBody : " + shown, shown}));
  }

  // Past the cap the line ends with a mark that says how much was left out; a
  // character that would straddle the cap is left out whole. (Compared by
  // size and ends, so that a failure does not print 16 KB.)
  const std::string huge =
      std::string(kLoggedBodyLimit - 1, 'x') + "\xC3\xA9" + std::string(5000, '\x1B');
  // Worked through: the first kLoggedBodyLimit - 1 bytes are x; the next two-byte character would
  // pass the cap, so it is dropped whole and 2 + 5000 = 5002 bytes are reported left out; the
  // escape bytes past the cap are never expanded.
  const auto lines = bodyLines(huge);
  ASSERT_EQ(lines.size(), 3u);
  const std::string mark = " [5002 more bytes]";
  EXPECT_EQ(lines[2].size(), kLoggedBodyLimit - 1 + mark.size());
  EXPECT_TRUE(lines[2].ends_with("x" + mark)) << lines[2].substr(lines[2].size() - 40);
  EXPECT_EQ(lines[2].find_first_not_of('x'), kLoggedBodyLimit - 1);
  // The request's HttpBody line carries the same cut text.
  EXPECT_TRUE(lines[1] == "  HttpBody : " + lines[2]);
  // A body exactly at the cap is shown whole, with no mark.
  const auto atLimit = bodyLines(std::string(kLoggedBodyLimit, 'y'));
  ASSERT_EQ(atLimit.size(), 3u);
  EXPECT_TRUE(atLimit[2] == std::string(kLoggedBodyLimit, 'y'));
}

// Both levels print headers and URLs, so both are checked.
TEST(NetworkingLogger, CredentialsNeverReachTheTrace) {
  for (const auto level : {NetworkingLogLevel::info, NetworkingLogLevel::debug}) {
    const auto lines = logged(level, [](NetworkingLogger& logger) {
      logger.logRequest(http::Request("https://user:s3cret@h:8443/x?a=1", "GET",
                                      {{"Authorization", "Basic s3cret"},
                                       {"proxy-authorization", "s3cret"},
                                       {"Cookie", "id=s3cret"},
                                       {"Set-Cookie", "id=s3cret"},
                                       {"X-Trace", "visible"}}));
      logger.logResponse(401, "https://user:s3cret@h:8443/x?a=1", "");
    });
    ASSERT_GE(lines.size(), 7u);
    // User and password are replaced; host, port, path and query are kept.
    EXPECT_EQ(lines[0], "GET 'https://<redacted>@h:8443/x?a=1'");
    EXPECT_EQ(lines[1], "  Authorization : <redacted>");
    EXPECT_EQ(lines[2], "  proxy-authorization : <redacted>");
    EXPECT_EQ(lines[5], "  X-Trace : visible");
    EXPECT_EQ(lines[6], "401 'https://<redacted>@h:8443/x?a=1'");
    for (const auto& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
}

// Only the user part before the host is replaced, up to the last @ ahead of the path, query or
// fragment; an @ after that is kept, the host is not validated, and text with no scheme comes back
// unchanged.
TEST(RedactedURL, UserInformationOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/x", "http://h/x"},
      {"http://u@h/x", "http://<redacted>@h/x"},
      {"http://u:p@w@h/x?y=a@b", "http://<redacted>@h/x?y=a@b"},
      {"http://h/x?mail=a@b", "http://h/x?mail=a@b"},
      {"http://h#a@b", "http://h#a@b"},
      {"http://u:p@[::1]:80", "http://<redacted>@[::1]:80"},
      {"not a url @ all", "not a url @ all"},
      {"http://u:p@h x/", "http://<redacted>@h x/"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(redactedURL(url), expected);
}

TEST(NetworkingLogger, ConcurrentRequestsInterleaveOnlyWholeLines) {
  quib::platform::log::CapturedLines captured;
  NetworkingLogger logger;
  logger.setLogLevels(NetworkingLogLevel::debug);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each log 200 exchanges on the one logger at debug.
    threads.emplace_back([&logger, t] {
      const std::string url = "http://h/" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        logger.logRequest(http::Request(url, "POST", {{"X-N", std::to_string(t)}}, "body"));
        logger.logResponse(200, url, "answer");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> expected = {"  X-N : 0", "  X-N : 1",         "  X-N : 2",
                                    "  X-N : 3", "  HttpBody : body", "answer"};
  for (int t = 0; t < 4; ++t) {
    expected.insert("POST 'http://h/" + std::to_string(t) + "'");
    expected.insert("200 'http://h/" + std::to_string(t) + "'");
  }
  const auto lines = captured.lines();
  // Each exchange writes five lines: request line, X-N header, HttpBody, status line and response
  // body, so 4 × 200 × 5 = 4000.
  EXPECT_EQ(lines.size(), 4u * 200u * 5u);
  // A line torn or merged by another thread would match no expected line.
  for (const auto& line : lines) EXPECT_TRUE(expected.count(line)) << line;
}

}  // namespace
