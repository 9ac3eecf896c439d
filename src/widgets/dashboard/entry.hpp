#pragma once

#include <boost/json/value.hpp>

#include "platform/date.hpp"
#include "platform/widgetkit/shared_intent.hpp"
#include "server/stats.hpp"
#include "widgets/configuration/intents.hpp"

namespace quib::widgets::dashboard {

// One moment of the dashboard: a server's statistics, or stand-in numbers.
struct SimpleEntry {
  platform::Date date;
  server::Stats data;
  // The request's configuration when real statistics were fetched; a new,
  // empty intent otherwise. Shared with the host's configuration.
  platform::widgetkit::SharedIntent<configuration::DashboardWidgetIntent> configuration;
  // Stand-in numbers the view must not pass off as real. Marked where the
  // provider makes them, since no number a server reports can be told apart
  // from a sample by its value.
  bool isSample = false;

  bool operator==(const SimpleEntry&) const = default;

  // Stand-in when no statistics could be had (no server, failed timeline).
  static server::Stats noDataSample();
  // Stand-in for placeholders and failed snapshots.
  static server::Stats placeholderSample();

  // An entry at now with sample numbers and a new, empty configuration.
  static SimpleEntry sample(server::Stats stats);

  // Fields by name, absent ones left out, dates in ISO 8601.
  boost::json::value toJson() const;
};

// The statistics record's fields by name, absent ones left out.
boost::json::value statsJson(const server::Stats& stats);

}  // namespace quib::widgets::dashboard
