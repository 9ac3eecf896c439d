#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/widgetkit/timeline.hpp"

// The configuration-intent timeline provider a widget implements.
//
//   class MyProvider
//       : public widgetkit::IntentTimelineProvider<MyIntent, MyEntry> {
//    public:
//     MyEntry placeholder(const TimelineProviderContext&) override;
//     void getSnapshot(const MyIntent&, const TimelineProviderContext&,
//                      SnapshotCompletion completion) override;
//     void getTimeline(const MyIntent&, const TimelineProviderContext&,
//                      TimelineCompletion completion) override;
//     std::vector<IntentRecommendation<MyIntent>> recommendations() override;
//   };
//
// The host calls these from its own thread. Completions may be called from any
// thread, exactly once per request; the host moves the result onto its own
// strand, ignores (with a warning) a second call and stops waiting for one
// that never comes.
namespace quib::platform::widgetkit {

template <class Intent, TimelineEntry EntryType>
class IntentTimelineProvider {
 public:
  using IntentType = Intent;
  using Entry = EntryType;
  using SnapshotCompletion = std::function<void(Entry)>;
  using TimelineCompletion = std::function<void(Timeline<Entry>)>;

  virtual ~IntentTimelineProvider() = default;

  // Returned at once; stand-in content while the real one loads.
  virtual Entry placeholder(const TimelineProviderContext& context) = 0;
  virtual void getSnapshot(const Intent& configuration, const TimelineProviderContext& context,
                           SnapshotCompletion completion) = 0;
  virtual void getTimeline(const Intent& configuration, const TimelineProviderContext& context,
                           TimelineCompletion completion) = 0;
  // The same two with the configuration the host holds, shared: a provider
  // whose entries carry their configuration keeps this pointer in them
  // instead of a copy (the host holds one per placed widget). By default,
  // the calls above.
  virtual void getSnapshotSharing(std::shared_ptr<const Intent> configuration,
                                  const TimelineProviderContext& context,
                                  SnapshotCompletion completion) {
    getSnapshot(*configuration, context, std::move(completion));
  }
  virtual void getTimelineSharing(std::shared_ptr<const Intent> configuration,
                                  const TimelineProviderContext& context,
                                  TimelineCompletion completion) {
    getTimeline(*configuration, context, std::move(completion));
  }
  virtual std::vector<IntentRecommendation<Intent>> recommendations() { return {}; }
  // The platform default: no relevance.
  virtual std::optional<TimelineEntryRelevance> relevance() { return std::nullopt; }
};

// A provider whose entries keep the configuration they were made for: it
// implements the two sharing calls, and the plain ones share a copy of what
// they are given.
template <class Intent, TimelineEntry EntryType>
class SharingTimelineProvider : public IntentTimelineProvider<Intent, EntryType> {
 public:
  using typename IntentTimelineProvider<Intent, EntryType>::SnapshotCompletion;
  using typename IntentTimelineProvider<Intent, EntryType>::TimelineCompletion;

  void getSnapshot(const Intent& configuration, const TimelineProviderContext& context,
                   SnapshotCompletion completion) final {
    getSnapshotSharing(std::make_shared<const Intent>(configuration), context,
                       std::move(completion));
  }
  void getTimeline(const Intent& configuration, const TimelineProviderContext& context,
                   TimelineCompletion completion) final {
    getTimelineSharing(std::make_shared<const Intent>(configuration), context,
                       std::move(completion));
  }
  void getSnapshotSharing(std::shared_ptr<const Intent> configuration,
                          const TimelineProviderContext& context,
                          SnapshotCompletion completion) override = 0;
  void getTimelineSharing(std::shared_ptr<const Intent> configuration,
                          const TimelineProviderContext& context,
                          TimelineCompletion completion) override = 0;
};

}  // namespace quib::platform::widgetkit
