/*
 * Supplies the dashboard widget's snapshots and timelines. Each request resolves its configuration
 * to a stored instance through the shared resolver, then queues on ServerCallGate for that
 * instance's server. When its turn comes, a coroutine fetches the statistics, releases the pass
 * and completes with a real entry or a marked sample. If no instance resolves, a sample completes
 * at once; if the wait for a turn expires, a sample completes without any fetch.
 */
#include "widgets/dashboard/provider.hpp"

#include <optional>

#include "platform/runtime/tasks.hpp"
#include "server/orrinet_home_api.hpp"
#include "widgets/configuration/instance_resolution.hpp"
#include "widgets/fetch_task.hpp"
#include "widgets/server_call_gate.hpp"

namespace quib::widgets::dashboard {

namespace runtime = platform::runtime;
namespace widgetkit = platform::widgetkit;
using configuration::DashboardWidgetIntent;
using platform::Clock;
using server::Stats;

namespace {

using Instance = configuration::SharedInstance;

// Nothing when the fetch fails; errors are dropped, the next reload retries.
runtime::Awaitable<std::optional<Stats>> fetchStats(Instance instance) {
  // An exception of any type from the call becomes nothing.
  try {
    co_return co_await server::OrrinetHomeAPI3::shared().getStats(*instance);
  } catch (...) {
    co_return std::nullopt;
  }
}

using Configuration = std::shared_ptr<const DashboardWidgetIntent>;

// Keeps the request's own configuration, so the entry records what its numbers were fetched for,
// and marks it as real.
SimpleEntry fetchedEntry(Stats stats, Configuration configuration) {
  return SimpleEntry{Clock::now(), std::move(stats), std::move(configuration), false};
}

runtime::Awaitable<void> snapshotTask(Instance instance, Configuration configuration,
                                      Provider::SnapshotCompletion completion,
                                      ServerCallGate::Pass pass) {
  std::optional<Stats> stats = co_await fetchStats(std::move(instance));
  pass.release();  // the server is done with; the next call to it may start
  // A failed snapshot falls back to the placeholder sample, while a failed timeline uses the
  // no-data sample.
  SimpleEntry entry = stats ? fetchedEntry(std::move(*stats), std::move(configuration))
                            : SimpleEntry::sample(SimpleEntry::placeholderSample());
  completion(std::move(entry));
}

runtime::Awaitable<void> timelineTask(Instance instance, Configuration configuration,
                                      Provider::TimelineCompletion completion,
                                      ServerCallGate::Pass pass) {
  std::optional<Stats> stats = co_await fetchStats(std::move(instance));
  pass.release();  // the server is done with; the next call to it may start
  SimpleEntry entry = stats ? fetchedEntry(std::move(*stats), std::move(configuration))
                            : SimpleEntry::sample(SimpleEntry::noDataSample());
  // Each timeline holds one entry, and the at-end policy asks the host for a new timeline once
  // that entry has passed.
  completion({{std::move(entry)}, widgetkit::TimelineReloadPolicy::atEnd()});
}

}  // namespace

SimpleEntry Provider::placeholder(const widgetkit::TimelineProviderContext&) {
  return SimpleEntry::sample(SimpleEntry::placeholderSample());
}

void Provider::getSnapshotSharing(Configuration configuration,
                                  const widgetkit::TimelineProviderContext&,
                                  SnapshotCompletion completion) {
  // The resolver reuses earlier lookups while storage hands out the same shared list.
  Instance instance = resolver_.resolve(storage_.sharedInstances(), configuration);
  // Nothing resolves only when no instance is stored, because a configuration that matches no
  // stored instance falls back to the first one.
  if (!instance) return completion(SimpleEntry::sample(SimpleEntry::noDataSample()));
  const auto server = ServerCallGate::serverOf(*instance);  // before the instance moves
  // The callback takes ownership of the instance, configuration and completion by move, and runs
  // once this server's turn comes.
  ServerCallGate::shared().run(
      server, [instance = std::move(instance), configuration = std::move(configuration),
               completion = std::move(completion)](ServerCallGate::Pass pass) mutable {
        // Waited out a request's time for its turn: as a failed fetch.
        if (pass.expired())
          return completion(SimpleEntry::sample(SimpleEntry::placeholderSample()));
        // The pass moves into the task, so the server stays held until the fetch finishes and the
        // task releases it.
        startFetch(snapshotTask(std::move(instance), std::move(configuration),
                                std::move(completion), std::move(pass)));
      });
}

void Provider::getTimelineSharing(Configuration configuration,
                                  const widgetkit::TimelineProviderContext&,
                                  TimelineCompletion completion) {
  Instance instance = resolver_.resolve(storage_.sharedInstances(), configuration);
  if (!instance) {
    return completion({{SimpleEntry::sample(SimpleEntry::noDataSample())},
                       widgetkit::TimelineReloadPolicy::atEnd()});
  }
  const auto server = ServerCallGate::serverOf(*instance);  // before the instance moves
  ServerCallGate::shared().run(
      server, [instance = std::move(instance), configuration = std::move(configuration),
               completion = std::move(completion)](ServerCallGate::Pass pass) mutable {
        if (pass.expired()) {
          // Waited out a request's time for its turn: as a failed fetch.
          pass.release();
          return completion({{SimpleEntry::sample(SimpleEntry::noDataSample())},
                             widgetkit::TimelineReloadPolicy::atEnd()});
        }
        // As with the snapshot, the task holds the pass until its fetch is done.
        startFetch(timelineTask(std::move(instance), std::move(configuration),
                                std::move(completion), std::move(pass)));
      });
}

std::vector<widgetkit::IntentRecommendation<DashboardWidgetIntent>> Provider::recommendations() {
  // Yields one recommended configuration per stored server, in store order.
  return configuration::instanceRecommendations<DashboardWidgetIntent>(storage_.instances());
}

}  // namespace quib::widgets::dashboard
