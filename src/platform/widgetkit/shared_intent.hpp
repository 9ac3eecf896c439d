#pragma once

#include <memory>
#include <utility>

// A configuration intent as a timeline entry carries it: read-only and shared
// with the host's decoded configuration and with the other entries of the
// timeline, instead of a copy in each. It reads and compares as the intent.
//
//   struct MyEntry {
//     widgetkit::SharedIntent<MyIntent> configuration;  // a new, empty one by default
//   };
//   entry.configuration = sharedConfiguration;           // the pointer, no copy
//   entry.configuration = intent;                        // a copy of a value
//   if (entry.configuration->instance()) ...
namespace quib::platform::widgetkit {

template <class Intent>
class SharedIntent {
 public:
  // A new, empty intent of the class: one for the whole process, since no
  // one can change it.
  SharedIntent() : intent_(empty()) {}
  SharedIntent(const Intent& intent) : intent_(std::make_shared<const Intent>(intent)) {}
  SharedIntent(Intent&& intent) : intent_(std::make_shared<const Intent>(std::move(intent))) {}
  // Null reads as a new, empty intent.
  SharedIntent(std::shared_ptr<const Intent> intent)
      : intent_(intent ? std::move(intent) : empty()) {}

  const Intent& operator*() const { return *intent_; }
  const Intent* operator->() const { return intent_.get(); }
  operator const Intent&() const { return *intent_; }
  const std::shared_ptr<const Intent>& shared() const { return intent_; }

  // By value, as the intents themselves compare.
  friend bool operator==(const SharedIntent& a, const SharedIntent& b) {
    return a.intent_ == b.intent_ || *a.intent_ == *b.intent_;
  }
  friend bool operator==(const SharedIntent& a, const Intent& b) { return *a.intent_ == b; }

 private:
  static const std::shared_ptr<const Intent>& empty() {
    static const std::shared_ptr<const Intent> none = std::make_shared<const Intent>();
    return none;
  }

  std::shared_ptr<const Intent> intent_;
};

}  // namespace quib::platform::widgetkit
