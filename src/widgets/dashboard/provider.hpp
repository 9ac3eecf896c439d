#pragma once

#include <memory>
#include <vector>

#include "platform/widgetkit/intent_timeline_provider.hpp"
#include "server/instance_storage.hpp"
#include "widgets/configuration/instance_resolution.hpp"
#include "widgets/configuration/intents.hpp"
#include "widgets/dashboard/entry.hpp"

namespace quib::widgets::dashboard {

// Timelines of one server's statistics: always one entry, reloaded at its
// end. Without a server or data the entry carries marked sample numbers.
//
// Requests read the store on the calling thread, then fetch on the main actor
// and call the completion from there, exactly once.
class Provider
    : public platform::widgetkit::SharingTimelineProvider<configuration::DashboardWidgetIntent,
                                                          SimpleEntry> {
 public:
  SimpleEntry placeholder(const platform::widgetkit::TimelineProviderContext&) override;
  // The entries carry `configuration` itself.
  void getSnapshotSharing(std::shared_ptr<const configuration::DashboardWidgetIntent> configuration,
                          const platform::widgetkit::TimelineProviderContext&,
                          SnapshotCompletion completion) override;
  void getTimelineSharing(std::shared_ptr<const configuration::DashboardWidgetIntent> configuration,
                          const platform::widgetkit::TimelineProviderContext&,
                          TimelineCompletion completion) override;
  std::vector<platform::widgetkit::IntentRecommendation<configuration::DashboardWidgetIntent>>
  recommendations() override;

 private:
  server::InstanceStorage storage_;
  configuration::InstanceResolver resolver_;
};

}  // namespace quib::widgets::dashboard
