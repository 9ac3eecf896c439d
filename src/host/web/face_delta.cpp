/*
 * Turns each new view of the watch face into the fewest stream events that move a page from the
 * last view to this one. advance() copies the view into Held records keyed by id plus an order
 * vector, and checks that placements kept from the last view are still in the same relative order.
 * It then emits removed, placement and progress events. It sends one state event instead when the
 * order broke, an id repeats, or the events' estimated bytes pass the estimated size of the whole
 * face. Afterwards it stores the new order, records and time, which fullState() and the next
 * advance() read.
 */
#include "host/web/face_delta.hpp"

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <cmath>
#include <unordered_set>

namespace quib::host::web {
namespace {

// Serializing through a JSON string escapes quotes, backslashes and control characters in the id
// and wraps it in quotes.
std::string quoted(const std::string& text) {
  return boost::json::serialize(boost::json::string(text));
}

std::string nowMember(platform::Date now) {
  return "\"now\":\"" + now.iso8601() + "\"";
}

// Rounds to the nearest whole second. NaN and infinities become 0, and values past ±1e15 are
// clamped first so llround cannot overflow int64.
std::int64_t wholeSeconds(double seconds) {
  // Far outside any real schedule; kept finite so it stays an integer.
  constexpr double kLimit = 1e15;
  if (!std::isfinite(seconds)) return 0;
  return static_cast<std::int64_t>(std::llround(std::clamp(seconds, -kLimit, kLimit)));
}

// Packs four flags per hex digit, the first flag in the high bit. For true,false,true,true,true:
// 8|2|1 = 11 gives 'b', and the fifth flag sets 8 in a second digit, so the result is "b8".
std::string loadingBits(const std::vector<bool>& loading) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex((loading.size() + 3) / 4, '0');
  for (std::size_t i = 0; i < loading.size(); ++i) {
    if (!loading[i]) continue;
    auto& digit = hex[i / 4];
    // Reads the digit's current value back from its hex character before ORing in this flag's bit.
    const int value = (digit <= '9' ? digit - '0' : digit - 'a' + 10) | (8 >> (i % 4));
    digit = kDigits[value];
  }
  return hex;
}

}  // namespace

// Drops the closing brace and appends the two members. {"a":1} becomes
// {"a":1,"loading":false,"nextReload":null}. For {}, only "{" remains, so no comma is added.
std::string FaceDelta::fullObject(const Held& held) {
  std::string out = held.object;
  // Every object is one we made; anything else would not splice.
  if (out.size() < 2 || out.front() != '{' || out.back() != '}') out = "{}";
  out.pop_back();
  if (out.size() > 1) out += ',';
  out += held.loading ? "\"loading\":true" : "\"loading\":false";
  out += ",\"nextReload\":";
  if (held.nextReload) {
    out += "\"" + platform::Date{static_cast<double>(*held.nextReload)}.iso8601() + "\"";
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

// held_.at() relies on every id in order_ having a record; advance() fills both from the same
// view.
std::string FaceDelta::fullState() const {
  std::string out = "{" + nowMember(now_) + ",\"placements\":[";
  bool first = true;
  for (const auto& id : order_) {
    if (!first) out += ',';
    first = false;
    out += fullObject(held_.at(id));
  }
  out += "]}";
  return out;
}

std::vector<FaceEvent> FaceDelta::advance(FaceView view) {
  std::vector<std::string> order;
  std::unordered_map<std::string, Held> held;
  order.reserve(view.placements.size());
  held.reserve(view.placements.size());
  bool duplicate = false;
  std::size_t wholeBytes = 0;
  for (auto& p : view.placements) {
    Held h{std::move(p.object), std::move(p.key), p.loading, std::nullopt};
    if (p.nextReload) h.nextReload = wholeSeconds(p.nextReload->secondsSinceReferenceDate);
    // Each placement counts as its object plus 48 bytes for the members fullObject adds, giving
    // the estimate that decides between deltas and one state event.
    wholeBytes += h.object.size() + 48;
    // A repeated id keeps its first record but still enters order twice; the flag forces a full
    // state.
    if (!held.emplace(p.id, std::move(h)).second) duplicate = true;
    order.push_back(std::move(p.id));
  }

  std::vector<FaceEvent> events;
  std::size_t bytes = 0;
  auto add = [&](const char* name, std::string data) {
    // Each event costs 16 bytes over its data, so many small events can outweigh one state.
    bytes += data.size() + 16;
    events.push_back({name, std::move(data)});
  };

  // The placements both views have must keep their order for the page to
  // place by index; a page that cannot follow gets everything anew.
  bool reordered = duplicate;
  if (!reordered) {
    // Only ids present in both views are compared, each in its own view's order. With old A,B,C
    // and new B,D,A, before is A,B and after is B,A, so the page gets a full state.
    std::vector<const std::string*> before, after;
    for (const auto& id : order_) {
      if (held.count(id)) before.push_back(&id);
    }
    for (const auto& id : order) {
      if (held_.count(id)) after.push_back(&id);
    }
    reordered = before.size() != after.size() ||
                !std::equal(before.begin(), before.end(), after.begin(),
                            [](const auto* a, const auto* b) { return *a == *b; });
  }

  if (!reordered) {
    for (const auto& id : order_) {
      if (!held.count(id)) add("removed", "{\"id\":" + quoted(id) + "}");
    }
    // pageLoading and pageNext track what the page will hold after the placement events. Unchanged
    // placements keep their old values, while a placement event carries the new values inside its
    // object.
    std::vector<bool> pageLoading, loading;
    std::vector<std::optional<std::int64_t>> pageNext, next;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto& now = held.at(order[i]);
      loading.push_back(now.loading);
      next.push_back(now.nextReload);
      const auto was = held_.find(order[i]);
      // Unchanged means the key, or the object when no key is set, equals the held one. Loading
      // and nextReload are left out of this test and travel in the progress event.
      if (was != held_.end() && was->second.compared() == now.compared()) {
        pageLoading.push_back(was->second.loading);
        pageNext.push_back(was->second.nextReload);
        continue;
      }
      pageLoading.push_back(now.loading);
      pageNext.push_back(now.nextReload);
      add("placement", "{" + nowMember(view.now) + ",\"index\":" + std::to_string(i) +
                           ",\"placement\":" + fullObject(now) + "}");
    }
    // A progress event goes out only when some unchanged placement's loading or nextReload differs
    // from what the page has.
    if (pageLoading != loading || pageNext != next) {
      std::string data = "{" + nowMember(view.now);
      if (pageLoading != loading) data += ",\"loading\":\"" + loadingBits(loading) + "\"";
      if (pageNext != next) {
        // Reloads travel as seconds after view.now: a reload at reference second 1000 with now at
        // 940.4 sends 60, which is llround of 59.6.
        const auto base = view.now.secondsSinceReferenceDate;
        auto seconds = [&](std::size_t i) {
          return next[i] ? std::to_string(wholeSeconds(static_cast<double>(*next[i]) - base))
                         : std::string("null");
        };
        // These are the indexes whose nextReload the page has wrong. Fewer than half of all (4 of
        // 10, since 8 < 10) pick the {"index": seconds} form; 5 of 10 fails 10 < 10 and sends the
        // full array.
        std::vector<std::size_t> moved;
        for (std::size_t i = 0; i < next.size(); ++i) {
          if (pageNext[i] != next[i]) moved.push_back(i);
        }
        // Answers come in over several refreshes: each names only the
        // placements whose next reload moved, unless that is most of them.
        if (moved.size() * 2 < next.size()) {
          data += ",\"nextReload\":{";
          for (std::size_t k = 0; k < moved.size(); ++k) {
            if (k) data += ',';
            data += "\"" + std::to_string(moved[k]) + "\":" + seconds(moved[k]);
          }
          data += '}';
        } else {
          data += ",\"nextReload\":[";
          for (std::size_t i = 0; i < next.size(); ++i) {
            if (i) data += ',';
            data += seconds(i);
          }
          data += ']';
        }
      }
      add("progress", data + "}");
    }
  }

  // Text kept for a timer's sake does not move the page: the last drawing it
  // has stays, so what it holds and what is held here agree.
  for (auto& [id, h] : held) {
    const auto was = held_.find(id);
    if (!reordered && was != held_.end() && was->second.compared() == h.compared()) {
      // This only happens on the delta path. After a reorder the page gets a state built from the
      // new objects, so those are kept.
      h.object = std::move(was->second.object);
    }
  }
  order_ = std::move(order);
  held_ = std::move(held);
  now_ = view.now;
  wholeBytes_ = wholeBytes;
  // The check runs after the update so fullState() shows the new view. It uses the same wholeBytes
  // estimate that fullStateSize() reports.
  if (reordered || bytes > wholeBytes) {
    events.clear();
    events.push_back({"state", fullState()});
  }
  return events;
}

}  // namespace quib::host::web
