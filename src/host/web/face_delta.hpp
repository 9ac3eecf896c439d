#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/date.hpp"

// What the event stream sends a page that has the watch face already: only
// what changed since the last time it was told.
//
//   FaceDelta delta;
//   for (auto& e : delta.advance(view)) send(e.name, e.data);   // every page
//   send("state", delta.fullState());                           // a page that connects
//
// The events, each one line of JSON:
//   state     {"now", "placements": [...]}        everything, as GET /api/state has it
//   placement {"now", "index", "placement": {..}} one placement, new or redrawn; the page
//                                                 puts it at `index` in placement order
//   removed   {"id"}                              a placement that is gone
//   progress  {"now", "loading"?, "nextReload"?}  what a reload changes for every placement
//                                                 at once, in placement order: "loading" a
//                                                 bit per placement in hex (the first in the
//                                                 high bit of the first digit), "nextReload"
//                                                 whole seconds after "now" (null: none),
//                                                 an array for all, or {"index": seconds}
//                                                 for those that moved when they are few
// (The face also sends "servers" {"version"} when the stored servers change.)
// A reload of every placement where one shows something new thus costs that
// one placement and a few bytes per placement, not the whole face again.
namespace quib::host::web {

// One placement as the page draws it.
struct ShownPlacement {
  std::string id;
  // Its JSON object without "loading" and "nextReload" (those travel apart).
  std::string object;
  // Compared instead of `object` when set: a drawing whose only difference
  // is the running text of a timer (which the page keeps live itself) has
  // not changed.
  std::optional<std::string> key;
  bool loading = false;
  std::optional<platform::Date> nextReload;
};

struct FaceView {
  platform::Date now;
  std::vector<ShownPlacement> placements;
};

struct FaceEvent {
  std::string name;
  std::string data;
  bool operator==(const FaceEvent&) const = default;
};

class FaceDelta {
 public:
  // The events that bring a page holding the last view to `view`; nothing
  // when nothing it shows changed. When they would come to more bytes than
  // the whole face, the whole face instead (one "state").
  std::vector<FaceEvent> advance(FaceView view);

  // The last view whole, as a "state" event's data.
  std::string fullState() const;
  // About the size of fullState(), without making it.
  std::size_t fullStateSize() const { return wholeBytes_; }

 private:
  struct Held {
    std::string object;
    std::optional<std::string> key;
    bool loading = false;
    std::optional<std::int64_t> nextReload;  // whole seconds since the reference date
    const std::string& compared() const { return key ? *key : object; }
  };
  static std::string fullObject(const Held& held);

  platform::Date now_;
  std::size_t wholeBytes_ = 0;
  std::vector<std::string> order_;
  std::unordered_map<std::string, Held> held_;
};

}  // namespace quib::host::web
