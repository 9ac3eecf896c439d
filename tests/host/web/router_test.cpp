// The route table: patterns, parameters, methods.
#include "host/web/router.hpp"

#include <gtest/gtest.h>

namespace quib::host::web {
namespace {

// Empty context type: the handlers built by named() take it but never read it, so matching can be
// tested with no request state.
struct Context {};

// Builds a handler whose answer is 200 text/plain with its own name as the body, so each route's
// handler stays distinct from the others.
Router<Context>::Handler named(std::string name) {
  return [name](const Context&, const std::vector<std::string>&,
                const WebRequest&) -> platform::runtime::Awaitable<WebResponse> {
    co_return WebResponse{200, "text/plain", name, {}};
  };
}

// Matching is driven with paths already split into segments, so "/" is either no segments or one
// empty one, and both reach the root route.
TEST(RouterTest, MatchesPatternsAndMethods) {
  Router<Context> router;
  router.add("GET", "/", named("root"));
  router.add("GET", "/api/items", named("list"));
  router.add("POST", "/api/items", named("add"));
  router.add("DELETE", "/api/items/{id}", named("remove"));
  router.add("GET", "/api/items/{id}/parts/{part}", named("part"));

  struct Case {
    const char* method;
    std::vector<std::string> segments;
    RouteOutcome outcome;
    std::vector<std::string> parameters;
  };
  // The cases show that HEAD is served by a GET route, that a known path with another method gives
  // methodNotAllowed rather than notFound, and that both path and method compare case-sensitively
  // ("get", "API"). A parameter takes a segment as given, slash and braces included, and a path
  // with one segment too many or too few is notFound.
  for (const auto& c : std::vector<Case>{
           {"GET", {}, RouteOutcome::found, {}},
           {"GET", {""}, RouteOutcome::found, {}},
           {"HEAD", {""}, RouteOutcome::found, {}},
           {"POST", {""}, RouteOutcome::methodNotAllowed, {}},
           {"GET", {"api", "items"}, RouteOutcome::found, {}},
           {"POST", {"api", "items"}, RouteOutcome::found, {}},
           {"PUT", {"api", "items"}, RouteOutcome::methodNotAllowed, {}},
           {"DELETE", {"api", "items", "7"}, RouteOutcome::found, {"7"}},
           {"GET", {"api", "items", "7"}, RouteOutcome::methodNotAllowed, {}},
           // A parameter takes one whole segment, never an empty one.
           {"DELETE", {"api", "items", ""}, RouteOutcome::notFound, {}},
           {"DELETE", {"api", "items", "7", "8"}, RouteOutcome::notFound, {}},
           {"GET",
            {"api", "items", "a/b", "parts", "{part}"},
            RouteOutcome::found,
            {"a/b", "{part}"}},
           {"GET", {"api", "items", ""}, RouteOutcome::notFound, {}},
           {"GET", {"api"}, RouteOutcome::notFound, {}},
           {"GET", {"API", "items"}, RouteOutcome::notFound, {}},
           {"get", {"api", "items"}, RouteOutcome::methodNotAllowed, {}},
       }) {
    const auto match = router.match(c.method, c.segments);
    // Segments are not streamable, so a failure names the method and the segment count.
    EXPECT_EQ(match.outcome, c.outcome) << c.method << " " << c.segments.size();
    // Parameters and handler are only defined for a found match, so only then are they checked.
    if (c.outcome == RouteOutcome::found) {
      ASSERT_NE(match.handler, nullptr);
      EXPECT_EQ(match.parameters, c.parameters);
    }
  }
}

// Registration refuses a pattern that duplicates one already in the table, even if its parameter
// has another name. A literal segment next to a parameter is accepted, and the same pattern under
// another method is too.
TEST(RouterTest, RefusesARouteTwiceAndPatternsThatAreNotPaths) {
  Router<Context> router;
  router.add("GET", "/api/items/{id}", named("a"));
  EXPECT_THROW(router.add("GET", "/api/items/{id}", named("b")), std::logic_error);
  // A parameter of another name would never be reached either.
  EXPECT_THROW(router.add("GET", "/api/items/{key}", named("b")), std::logic_error);
  EXPECT_NO_THROW(router.add("GET", "/api/items/all", named("b")));
  const auto all = router.match("GET", {"api", "items", "all"});
  ASSERT_EQ(all.outcome, RouteOutcome::found);
  // The literal route wins here even though the parameter route was added first.
  EXPECT_TRUE(all.parameters.empty()) << "the literal route, not the parameter";
  EXPECT_NO_THROW(router.add("DELETE", "/api/items/{id}", named("c")));
  // Either the empty method or a pattern without a leading slash is enough to refuse this; the
  // case holds both.
  EXPECT_THROW(router.add("", "api/items", named("d")), std::logic_error);
}

}  // namespace
}  // namespace quib::host::web
