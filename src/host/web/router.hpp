#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/web/web_api.hpp"

namespace quib::host::web {

enum class RouteOutcome { found, notFound, methodNotAllowed };

// The table from (method, path pattern) to handler. A pattern is a path whose
// segments are literal or a {parameter} that takes one segment; the
// parameters reach the handler in order. Adding a route that one already
// added for the same method would take is refused. GET routes answer HEAD as well.
//
//   Router<Api> router;
//   router.add("DELETE", "/api/placements/{id}", removePlacement);
//   const auto match = router.match("DELETE", {"api", "placements", "0C5E..."});
template <class Context>
class Router {
 public:
  using Handler = std::function<platform::runtime::Awaitable<WebResponse>(
      const Context&, const std::vector<std::string>& parameters, const WebRequest&)>;

  struct Match {
    RouteOutcome outcome = RouteOutcome::notFound;
    const Handler* handler = nullptr;
    std::vector<std::string> parameters;
  };

  void add(std::string method, std::string_view pattern, Handler handler) {
    Route route{std::move(method), split(pattern), std::move(handler)};
    for (const auto& r : routes_) {
      if (r.method == route.method && samePattern(r.pattern, route.pattern)) {
        throw std::logic_error("the route " + r.method + " " + std::string(pattern) +
                               " is there twice");
      }
    }
    routes_.push_back(std::move(route));
  }

  // `segments` are the request path's, decoded; "/" is one empty segment or none.
  Match match(std::string_view method, const std::vector<std::string>& segments) const {
    Match result;
    const std::string_view asMethod = method == "HEAD" ? std::string_view("GET") : method;
    // A literal segment is a closer match than a parameter: /a/all before /a/{id}.
    std::size_t fewestParameters = 0;
    for (const auto& route : routes_) {
      std::vector<std::string> parameters;
      if (!matches(route.pattern, segments, parameters)) continue;
      if (route.method != asMethod) {
        if (result.outcome == RouteOutcome::notFound)
          result.outcome = RouteOutcome::methodNotAllowed;
        continue;
      }
      if (result.outcome == RouteOutcome::found && parameters.size() >= fewestParameters) continue;
      fewestParameters = parameters.size();
      result = {RouteOutcome::found, &route.handler, std::move(parameters)};
    }
    return result;
  }

 private:
  struct Route {
    std::string method;
    std::vector<std::string> pattern;
    Handler handler;
  };

  std::vector<Route> routes_;

  static std::vector<std::string> split(std::string_view pattern) {
    std::vector<std::string> parts;
    if (pattern.empty() || pattern.front() != '/') {
      throw std::logic_error("a route's pattern starts with /: " + std::string(pattern));
    }
    pattern.remove_prefix(1);
    while (!pattern.empty()) {
      const auto slash = pattern.find('/');
      parts.emplace_back(pattern.substr(0, slash));
      if (slash == std::string_view::npos) break;
      pattern.remove_prefix(slash + 1);
    }
    return parts;
  }

  static bool isParameter(const std::string& part) {
    return part.size() >= 2 && part.front() == '{' && part.back() == '}';
  }

  // Parameters match whatever they are named: /a/{id} and /a/{key} are one route.
  static bool samePattern(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (isParameter(a[i]) != isParameter(b[i])) return false;
      if (!isParameter(a[i]) && a[i] != b[i]) return false;
    }
    return true;
  }

  static bool matches(const std::vector<std::string>& pattern,
                      const std::vector<std::string>& segments,
                      std::vector<std::string>& parameters) {
    // The root is "/", which parses as one empty segment.
    const bool root = segments.empty() || (segments.size() == 1 && segments[0].empty());
    if (pattern.empty()) return root;
    if (pattern.size() != segments.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (isParameter(pattern[i])) {
        // A parameter takes a whole segment, never an empty one.
        if (segments[i].empty()) return false;
        parameters.push_back(segments[i]);
      } else if (pattern[i] != segments[i]) {
        return false;
      }
    }
    return true;
  }
};

}  // namespace quib::host::web
