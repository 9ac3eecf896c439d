/*
 * Tests the log that keeps requests made to the API. record stores the API path together with the
 * raw request, keeping header order and case. toJson lists the entries, optionally only those for
 * one path. A log created with a capacity drops its oldest entry when a new one arrives while
 * full. validUtf8 is tested separately: valid text passes through unchanged and invalid byte
 * sequences are replaced.
 */
#include "sandbox/request_log.hpp"

#include <gtest/gtest.h>

#include "platform/json/encoder.hpp"

namespace quib::sandbox {
namespace {

TEST(SandboxRequestLogTest, KeepsHeaderOrderAndFiltersByPath) {
  RequestLog log;
  log.record("status", {"GET", "/c/status", {{"Host", "h"}, {"X-B", "2"}, {"x-a", "1"}}, ""});
  log.record("protection", {"POST", "/c/protection", {}, R"({"enabled":true})"});

  // Filtering by "status" keeps only the first entry; the exact writer output fixes the key order
  // and shows the headers as [name, value] pairs.
  EXPECT_EQ(platform::json::write(log.toJson("status")),
            R"([{"path":"status","method":"GET","target":"/c/status",)"
            R"("headers":[["Host","h"],["X-B","2"],["x-a","1"]],"body":""}])");
  // With no filter, both entries are listed; a path with no records gives an empty array.
  EXPECT_EQ(log.toJson().size(), 2u);
  EXPECT_TRUE(log.toJson("stats").empty());
}

TEST(SandboxRequestLogTest, DropsTheOldestWhenFull) {
  // With capacity 2, recording a, b and c drops a and keeps b, then c.
  RequestLog log(2);
  for (const char* path : {"a", "b", "c"}) log.record(path, {});
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_EQ(log.entries().front().path, "b");
  EXPECT_EQ(log.entries().back().path, "c");
}

TEST(SandboxValidUtf8Test, ReplacesInvalidSequencesOnly) {
  struct Case {
    std::string_view in, out;
  };
  // Valid sequences pass unchanged. An overlong form or a surrogate yields one replacement per
  // byte, while a start that is only cut short yields a single replacement.
  const Case cases[] = {
      {"plain", "plain"},
      {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFFz", "a\xEF\xBF\xBDz"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      // A start that could still have been completed is one character
      // broken, as the API client's log shows it.
      {"\xE2\x82z", "\xEF\xBF\xBDz"},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(validUtf8(c.in), c.out);
}

}  // namespace
}  // namespace quib::sandbox
