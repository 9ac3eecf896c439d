/*
 * Tests the fault queue and the Fault record that fills it. Faults are kept in the order they were
 * added. take(method, path) returns the first fault whose path, or the "*" wildcard, and optional
 * method match, lowers its count, and removes it when the count runs out. Fault::fromJson builds a
 * Fault from a control body: it strips the leading slash from the path, fills in defaults, and
 * throws BadRequest for a body that cannot be used. toJson turns the Fault back into JSON that
 * fromJson reads as an equal value.
 */
#include "sandbox/fault_queue.hpp"

#include <gtest/gtest.h>

#include "sandbox/api_bodies.hpp"

namespace quib::sandbox {
namespace {

// Builds a Fault straight from its fields, so the queue tests need no JSON; leaving method empty
// makes the fault match any method.
Fault fault(std::string path, int count, int status, std::optional<std::string> method = {}) {
  Fault f;
  f.path = std::move(path);
  f.count = count;
  f.status = status;
  f.method = std::move(method);
  return f;
}

TEST(SandboxFaultQueueTest, CountsDownAndThenIsGone) {
  FaultQueue queue;
  queue.add(fault("status", 2, 503));
  // "stats" is not "status", so nothing is taken and the count stays at 2.
  EXPECT_FALSE(queue.take("GET", "stats"));
  EXPECT_EQ(queue.take("GET", "status")->status, 503);
  // After one take of a count-2 fault, the same fault stays queued with count 1; the second take
  // removes it, so the third finds nothing.
  ASSERT_EQ(queue.pending().size(), 1u);
  EXPECT_EQ(queue.pending().front().count, 1);
  EXPECT_EQ(queue.take("GET", "status")->status, 503);
  EXPECT_FALSE(queue.take("GET", "status"));
  EXPECT_TRUE(queue.pending().empty());
}

TEST(SandboxFaultQueueTest, FirstMatchingFaultInOrderApplies) {
  FaultQueue queue;
  queue.add(fault("protection", 1, 401, "POST"));
  queue.add(fault("*", 1, 500));
  queue.add(fault("status", 1, 502));

  // The POST-only protection fault does not match a GET, so the "*" fault added second answers it
  // and is used up; after that, only a POST reaches the first fault.
  EXPECT_EQ(queue.take("GET", "protection")->status, 500) << "method filter skips the first";
  EXPECT_EQ(queue.take("GET", "status")->status, 502);
  EXPECT_EQ(queue.take("POST", "protection")->status, 401);
  EXPECT_FALSE(queue.take("POST", "protection"));
}

TEST(SandboxFaultTest, ReadsTheControlBody) {
  Fault f = Fault::fromJson(parseJson(
      R"({"path":"/blocked_services/update","method":"PUT","count":3,"status":500,
          "body":"boom","contentType":"text/plain","delayMs":250})"));
  // The leading slash is stripped, giving the form of path that take is called with.
  EXPECT_EQ(f.path, "blocked_services/update");
  EXPECT_EQ(f.method, "PUT");
  EXPECT_EQ(f.count, 3);
  EXPECT_EQ(f.status, 500);
  EXPECT_EQ(f.body, "boom");
  EXPECT_EQ(f.contentType, "text/plain");
  EXPECT_EQ(f.delay, std::chrono::milliseconds(250));
  EXPECT_FALSE(f.drop);
  // Writing to JSON and reading back gives an equal Fault.
  EXPECT_EQ(Fault::fromJson(f.toJson()), f);

  Fault delayOnly = Fault::fromJson(parseJson(R"({"path":"status","delayMs":10})"));
  // A body with only a delay does not replace the answer, and a missing count becomes 1.
  EXPECT_FALSE(delayOnly.replacesAnswer());
  EXPECT_EQ(delayOnly.count, 1);
}

TEST(SandboxFaultTest, RefusesUnusableFaults) {
  for (const char* body : {
           R"([])",
           R"({})",
           R"({"path":""})",
           R"({"path":"/"})",
           R"({"path":1})",
           R"({"path":"status","count":0})",
           R"({"path":"status","status":99})",
           R"({"path":"status","status":600})",
           R"({"path":"status","delayMs":-1})",
           R"({"path":"status","delayMs":600001})",
           R"({"path":"status","drop":"yes"})",
           R"({"path":"status","drop":true,"status":500})",
           R"({"path":"status","stauts":500})",
       }) {
    // In turn: not an object, no path, an empty or slash-only path, a non-string path, count 0,
    // status 99 or 600, a delay below 0 or above 600000 ms, a non-boolean drop, drop together with
    // status, and an unknown key; each one must throw BadRequest.
    EXPECT_THROW(Fault::fromJson(parseJson(body)), BadRequest) << body;
  }
}

}  // namespace
}  // namespace quib::sandbox
