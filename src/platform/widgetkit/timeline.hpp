#pragma once

#include <boost/json/value.hpp>
#include <concepts>
#include <optional>
#include <string>
#include <vector>

#include "platform/date.hpp"
#include "platform/view/environment.hpp"
#include "platform/view/widget_family.hpp"

// Timelines: what a provider hands the host.
//
//   struct MyEntry {
//     platform::Date date;        // when the entry becomes the one shown
//     ...
//     bool isSample = false;      // optional: marks stand-in data
//     boost::json::value toJson() const;  // fields by name, dates via jsonDate()
//   };
//   completion(Timeline<MyEntry>{{first, second}, TimelineReloadPolicy::after(end)});
namespace quib::platform::widgetkit {

using view::familyName;
using view::familyNamed;
using view::WidgetFamily;

// An entry has a `date` from which the host shows it.
template <class E>
concept TimelineEntry = std::copy_constructible<E> && requires(const E& e) {
  { e.date } -> std::convertible_to<Date>;
};

// When the host asks for the next timeline.
class TimelineReloadPolicy {
 public:
  enum class Kind { atEnd, after, never };

  // After the last entry's date.
  static TimelineReloadPolicy atEnd() { return TimelineReloadPolicy(Kind::atEnd, {}); }
  // At `date` (or as soon after it as the host's budget allows).
  static TimelineReloadPolicy after(Date date) { return TimelineReloadPolicy(Kind::after, date); }
  // Only when someone asks for a reload.
  static TimelineReloadPolicy never() { return TimelineReloadPolicy(Kind::never, {}); }

  Kind kind() const { return kind_; }
  // The date of an `after` policy; nothing for the others.
  std::optional<Date> date() const {
    return kind_ == Kind::after ? std::optional<Date>(date_) : std::nullopt;
  }

  bool operator==(const TimelineReloadPolicy&) const = default;
  // {"atEnd": true}, {"after": "2026-12-13T10:00:00.000Z"} or {"never": true}
  boost::json::value toJson() const;

 private:
  TimelineReloadPolicy(Kind kind, Date date) : kind_(kind), date_(date) {}
  Kind kind_;
  Date date_;
};

// Entries in date order and the reload policy.
template <TimelineEntry Entry>
struct Timeline {
  std::vector<Entry> entries;
  TimelineReloadPolicy policy = TimelineReloadPolicy::atEnd();
};

// What the host tells a provider about the request.
struct TimelineProviderContext {
  WidgetFamily family = WidgetFamily::accessoryRectangular;
  bool isPreview = false;  // the gallery asks, not a placed widget
  view::Environment environment{};
};

// A relevance hint for smart stacks; providers that give none leave it absent.
struct TimelineEntryRelevance {
  double score = 0;
  bool operator==(const TimelineEntryRelevance&) const = default;
};

// A ready-made configuration the host offers.
template <class Intent>
struct IntentRecommendation {
  Intent intent;
  std::string description;
};

// The form every date takes in entry JSON: ISO 8601 UTC with milliseconds.
inline boost::json::value jsonDate(Date date) {
  return boost::json::value(date.iso8601());
}

}  // namespace quib::platform::widgetkit
