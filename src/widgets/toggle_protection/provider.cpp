#include "widgets/toggle_protection/provider.hpp"

#include <exception>
#include <optional>

#include "platform/runtime/tasks.hpp"
#include "server/orrinet_home_api.hpp"
#include "widgets/configuration/instance_resolution.hpp"
#include "widgets/fetch_task.hpp"
#include "widgets/server_call_gate.hpp"

namespace quib::widgets::toggle_protection {

namespace runtime = platform::runtime;
namespace widgetkit = platform::widgetkit;
using configuration::ToggleProtectionWidgetIntent;
using platform::Clock;
using platform::Date;
using server::GlobalStatus;
using server::QUIB_Instance;

namespace {

using Configuration = std::shared_ptr<const ToggleProtectionWidgetIntent>;
using Instance = configuration::SharedInstance;

ToggleProtectionEntry defaultEntry(Configuration configuration) {
  ToggleProtectionEntry entry;
  entry.date = Clock::now();
  entry.configuration = std::move(configuration);
  return entry;
}

ToggleProtectionEntry instanceEntry(const QUIB_Instance& instance, Configuration configuration,
                                    std::optional<GlobalStatus> status) {
  ToggleProtectionEntry entry;
  entry.date = Clock::now();
  entry.instanceName = instance.name;
  entry.instanceIcon = instance.icon.value_or(server::kDefaultInstanceIcon);
  if (status) entry.disabledUntilDate = status->protectionDisabledUntilDate;
  entry.status = std::move(status);
  entry.configuration = std::move(configuration);
  return entry;
}

// Nothing when the fetch fails: the widget shows no error, only the missing
// status, and the next reload is the retry.
runtime::Awaitable<std::optional<GlobalStatus>> fetchStatus(Instance instance) {
  try {
    co_return co_await server::OrrinetHomeAPI3::shared().getGlobalStatus(*instance);
  } catch (...) {
    co_return std::nullopt;
  }
}

runtime::Awaitable<void> snapshotTask(Instance instance, Configuration configuration,
                                      ToggleProtectionWidgetProvider::SnapshotCompletion completion,
                                      ServerCallGate::Pass pass) {
  std::optional<GlobalStatus> status = co_await fetchStatus(instance);
  pass.release();  // the server is done with; the next call to it may start
  // A failed snapshot shows the default name, not the instance's.
  ToggleProtectionEntry entry = status ? instanceEntry(*instance, configuration, std::move(status))
                                       : defaultEntry(configuration);
  completion(std::move(entry));
}

// What a fetch makes of the widget's timeline. A plain function: what it
// builds lives on the stack, not in the frame of the task that awaits the
// fetch, which thus stays small.
widgetkit::Timeline<ToggleProtectionEntry> timelineOf(const QUIB_Instance& instance,
                                                      Configuration configuration,
                                                      std::optional<GlobalStatus> status) {
  widgetkit::Timeline<ToggleProtectionEntry> timeline;
  if (!status) {
    timeline.entries.push_back(instanceEntry(instance, std::move(configuration), std::nullopt));
    timeline.policy = widgetkit::TimelineReloadPolicy::atEnd();
  } else if (const std::optional<Date> pauseEnd = status->protectionDisabledUntilDate) {
    // Predict protection back on at the end of the pause and ask again then
    // for the true state.
    GlobalStatus resumed = *status;
    resumed.protectionEnabled = true;
    ToggleProtectionEntry first =
        instanceEntry(instance, std::move(configuration), std::move(status));
    ToggleProtectionEntry second = first;
    second.date = *pauseEnd;
    second.status = std::move(resumed);
    second.disabledUntilDate.reset();
    timeline.entries.reserve(2);  // moved in: a braced list would copy both
    timeline.entries.push_back(std::move(first));
    timeline.entries.push_back(std::move(second));
    timeline.policy = widgetkit::TimelineReloadPolicy::after(*pauseEnd);
  } else {
    timeline.entries.push_back(
        instanceEntry(instance, std::move(configuration), std::move(status)));
    timeline.policy = widgetkit::TimelineReloadPolicy::after(
        Clock::now().addingSeconds(ToggleProtectionWidgetProvider::kReloadIntervalSeconds));
  }
  return timeline;
}

runtime::Awaitable<void> timelineTask(Instance instance, Configuration configuration,
                                      ToggleProtectionWidgetProvider::TimelineCompletion completion,
                                      ServerCallGate::Pass pass) {
  std::optional<GlobalStatus> status = co_await fetchStatus(instance);
  pass.release();  // the server is done with; the next call to it may start
  completion(timelineOf(*instance, std::move(configuration), std::move(status)));
}

}  // namespace

ToggleProtectionEntry ToggleProtectionWidgetProvider::placeholder(
    const widgetkit::TimelineProviderContext&) {
  return defaultEntry(nullptr);
}

void ToggleProtectionWidgetProvider::getSnapshotSharing(Configuration configuration,
                                                        const widgetkit::TimelineProviderContext&,
                                                        SnapshotCompletion completion) {
  Instance instance = resolver_.resolve(storage_.sharedInstances(), configuration);
  if (!instance) return completion(defaultEntry(std::move(configuration)));
  const auto server = ServerCallGate::serverOf(*instance);  // before the instance moves
  ServerCallGate::shared().run(
      server, [instance = std::move(instance), configuration = std::move(configuration),
               completion = std::move(completion)](ServerCallGate::Pass pass) mutable {
        // Waited out a request's time for its turn: as a failed fetch.
        if (pass.expired()) return completion(defaultEntry(std::move(configuration)));
        startFetch(snapshotTask(std::move(instance), std::move(configuration),
                                std::move(completion), std::move(pass)));
      });
}

void ToggleProtectionWidgetProvider::getTimelineSharing(Configuration configuration,
                                                        const widgetkit::TimelineProviderContext&,
                                                        TimelineCompletion completion) {
  Instance instance = resolver_.resolve(storage_.sharedInstances(), configuration);
  if (!instance) {
    return completion(
        {{defaultEntry(std::move(configuration))}, widgetkit::TimelineReloadPolicy::atEnd()});
  }
  const auto server = ServerCallGate::serverOf(*instance);  // before the instance moves
  ServerCallGate::shared().run(
      server, [instance = std::move(instance), configuration = std::move(configuration),
               completion = std::move(completion)](ServerCallGate::Pass pass) mutable {
        if (pass.expired()) {
          // Waited out a request's time for its turn: as a failed fetch.
          pass.release();
          return completion({{instanceEntry(*instance, std::move(configuration), std::nullopt)},
                             widgetkit::TimelineReloadPolicy::atEnd()});
        }
        startFetch(timelineTask(std::move(instance), std::move(configuration),
                                std::move(completion), std::move(pass)));
      });
}

std::vector<widgetkit::IntentRecommendation<ToggleProtectionWidgetIntent>>
ToggleProtectionWidgetProvider::recommendations() {
  return configuration::instanceRecommendations<ToggleProtectionWidgetIntent>(storage_.instances());
}

}  // namespace quib::widgets::toggle_protection
