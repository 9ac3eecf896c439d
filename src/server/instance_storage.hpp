#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/plist/value.hpp"
#include "server/instance.hpp"

namespace quib::server {

// A change-announcement channel, as observable objects offer one.
class ObjectWillChange {
 public:
  using Subscriber = std::function<void()>;
  void subscribe(Subscriber subscriber) { subscribers_.push_back(std::move(subscriber)); }
  void send() const {
    for (const auto& s : subscribers_) s();
  }

 private:
  std::vector<Subscriber> subscribers_;
};

// The instance store: reads the list the containing application writes under
// "instanceStorage", sorted by position, and keeps the "instances" mirror in
// step. Holds nothing between reads.
class InstanceStorage {
 public:
  static constexpr const char* kStorageKey = "instanceStorage";

  InstanceStorage() = default;

  // Every read gives the stored list as it is now (a write by any process
  // before the call is seen); empty when nothing usable is stored.
  std::vector<QUIB_Instance> instances();

  // The same read, without the copy: callers that only look at the list (a
  // widget picking its server, a thousand times per reload) share one decoded
  // list for as long as the stored bytes stay the same.
  std::shared_ptr<const std::vector<QUIB_Instance>> sharedInstances();

  // The stored bytes, or none when the entry is missing or not bytes.
  platform::plist::Bytes instancesData() const;

  ObjectWillChange objectWillChange;
  double instancesLastFetchedOn = 0;
  std::vector<QUIB_Instance> instancesCached;

 private:
  // The list instancesCached was last copied from.
  std::shared_ptr<const std::vector<QUIB_Instance>> cachedFrom_;
};

// A run of reads made together, in one turn of one thread: while one lives on
// a thread, the first sharedInstances() call there reads the stored list as
// ever (every write made before it, by any process, is seen), and the later
// calls on that thread share what it found instead of asking the suite again
// (a version check costs a few system calls, and a host asks a thousand
// providers in one go). Only for calls between which nothing of this thread
// writes the list; once it ends, the next call reads afresh. Scopes may nest:
// the outermost one counts.
class InstanceListReadScope {
 public:
  InstanceListReadScope();
  ~InstanceListReadScope();
  InstanceListReadScope(const InstanceListReadScope&) = delete;
  InstanceListReadScope& operator=(const InstanceListReadScope&) = delete;
};

// The first instance in list order whose identifier is exactly `identifier`.
const QUIB_Instance* findInstance(const std::vector<QUIB_Instance>& instances,
                                  const std::string& identifier);
// The first instance in list order with that id.
const QUIB_Instance* findInstance(const std::vector<QUIB_Instance>& instances,
                                  const platform::Uuid& id);

}  // namespace quib::server
