#pragma once

#include <memory>
#include <vector>

#include "platform/widgetkit/intent_timeline_provider.hpp"
#include "server/instance_storage.hpp"
#include "widgets/configuration/instance_resolution.hpp"
#include "widgets/configuration/intents.hpp"
#include "widgets/toggle_protection/entry.hpp"

namespace quib::widgets::toggle_protection {

// Timelines of one server's protection state. A running pause gives a second,
// predicted entry at its end and a reload at that moment; otherwise the host
// asks again in an hour. A failed fetch gives an entry without status.
//
// Requests read the store on the calling thread, then fetch on the main actor
// and call the completion from there, exactly once.
class ToggleProtectionWidgetProvider
    : public platform::widgetkit::SharingTimelineProvider<
          configuration::ToggleProtectionWidgetIntent, ToggleProtectionEntry> {
 public:
  static constexpr double kReloadIntervalSeconds = 3600;

  ToggleProtectionEntry placeholder(const platform::widgetkit::TimelineProviderContext&) override;
  // The entries carry `configuration` itself.
  void getSnapshotSharing(
      std::shared_ptr<const configuration::ToggleProtectionWidgetIntent> configuration,
      const platform::widgetkit::TimelineProviderContext&, SnapshotCompletion completion) override;
  void getTimelineSharing(
      std::shared_ptr<const configuration::ToggleProtectionWidgetIntent> configuration,
      const platform::widgetkit::TimelineProviderContext&, TimelineCompletion completion) override;
  std::vector<
      platform::widgetkit::IntentRecommendation<configuration::ToggleProtectionWidgetIntent>>
  recommendations() override;

 private:
  server::InstanceStorage storage_;
  configuration::InstanceResolver resolver_;
};

}  // namespace quib::widgets::toggle_protection
