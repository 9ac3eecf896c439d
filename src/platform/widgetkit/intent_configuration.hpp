#pragma once

#include <boost/json/value.hpp>
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/intents/in_intent.hpp"
#include "platform/json/encodable.hpp"
#include "platform/plist/value.hpp"
#include "platform/view/environment.hpp"
#include "platform/view/node.hpp"
#include "platform/widgetkit/intent_timeline_provider.hpp"
#include "platform/widgetkit/timeline.hpp"
#include "platform/widgetkit/widgetkit_error.hpp"

// A widget as a bundle declares it: kind, configuration-intent type, provider,
// content, families and gallery texts.
//
//   IntentConfiguration(
//       "ToggleProtectionWidget", intentType<ToggleProtectionWidgetIntent>,
//       [] { return std::make_shared<ToggleProtectionWidgetProvider>(); },
//       [](const ToggleProtectionEntry& entry, const view::Environment& env) {
//         return ToggleProtectionWidgetEntryView(entry, env).body();
//       })
//       .supportedFamilies({WidgetFamily::accessoryCircular, WidgetFamily::accessoryRectangular})
//       .configurationDisplayName("widget_disable_buttons")
//       .description("widget_disable_buttons_description");
//
// The entry type needs `date` and `toJson()` (its fields by name, absent
// optionals left out, dates through jsonDate()); a `bool isSample` member, when
// it has one, is carried to the host.
//
// The host drives the type-erased side: AnyTimelineProvider works on INIntent
// configurations and AnyEntry values, each entry carrying its own view maker.
namespace quib::platform::widgetkit {

template <class Intent>
struct IntentTypeTag {};
template <class Intent>
inline constexpr IntentTypeTag<Intent> intentType{};

// The typed entry behind an AnyEntry, shared by every copy of it and never
// changed: its JSON is built on the first read (from whichever thread reads
// first) and kept, so a timeline no face looks at costs no JSON.
class EntryModel {
 public:
  virtual ~EntryModel() = default;
  EntryModel(const EntryModel&) = delete;
  EntryModel& operator=(const EntryModel&) = delete;

  const boost::json::value& json() const;
  virtual view::Node view(const view::Environment& environment) const = 0;

 protected:
  EntryModel() = default;
  virtual boost::json::value makeJson() const = 0;

 private:
  mutable std::once_flag built_;
  mutable std::optional<boost::json::value> json_;
};

// An entry's JSON: its fields by name. Read as a JSON value; set from one for
// an entry made by hand.
class EntryJson {
 public:
  EntryJson() = default;
  EntryJson(boost::json::value ready);
  EntryJson& operator=(boost::json::value ready) { return *this = EntryJson(std::move(ready)); }
  explicit EntryJson(std::shared_ptr<const EntryModel> model) : model_(std::move(model)) {}

  // Null when there is none.
  const boost::json::value& value() const;
  operator const boost::json::value&() const { return value(); }
  bool is_object() const { return value().is_object(); }
  const boost::json::object& as_object() const { return value().as_object(); }
  const boost::json::object& get_object() const { return value().get_object(); }
  const boost::json::object* if_object() const { return value().if_object(); }
  const boost::json::value& at(std::string_view key) const { return value().at(key); }

  // The entry it is built from; nothing for a value set by hand.
  const EntryModel* model() const { return model_.get(); }

 private:
  std::shared_ptr<const EntryModel> model_;
};

// An entry with its type erased: its date, its JSON form, the sample mark and
// the view it makes in an environment. Copies share the entry: a copy costs a
// reference count, not the entry's data.
struct AnyEntry {
  Date date;
  EntryJson json;
  bool isSample = false;
  // Set for an entry made by hand; a provider's entry makes its view itself.
  std::function<view::Node(const view::Environment&)> makeView;

  view::Node view(const view::Environment& environment) const {
    if (makeView) return makeView(environment);
    if (const auto* model = json.model()) return model->view(environment);
    throw std::bad_function_call();
  }
};

struct AnyTimeline {
  std::vector<AnyEntry> entries;
  TimelineReloadPolicy policy = TimelineReloadPolicy::atEnd();
};

struct AnyRecommendation {
  std::shared_ptr<const intents::INIntent> intent;
  std::string description;
};

// A provider seen through INIntent configurations. Same calling rules as
// IntentTimelineProvider; a configuration of another intent class throws
// WidgetKitError before anything is asked.
class AnyTimelineProvider {
 public:
  virtual ~AnyTimelineProvider() = default;
  virtual AnyEntry placeholder(const TimelineProviderContext& context) = 0;
  // The configuration is shared with the entries that carry it.
  virtual void getSnapshot(std::shared_ptr<const intents::INIntent> configuration,
                           const TimelineProviderContext& context,
                           std::function<void(AnyEntry)> completion) = 0;
  virtual void getTimeline(std::shared_ptr<const intents::INIntent> configuration,
                           const TimelineProviderContext& context,
                           std::function<void(AnyTimeline)> completion) = 0;
  virtual std::vector<AnyRecommendation> recommendations() = 0;
  virtual std::optional<TimelineEntryRelevance> relevance() = 0;
};

// An entry model that holds an Entry: what typedEntry() finds.
template <class Entry>
class TypedEntryModel : public EntryModel {
 public:
  const Entry& entry() const { return entry_; }

 protected:
  explicit TypedEntryModel(Entry entry) : entry_(std::move(entry)) {}

 private:
  boost::json::value makeJson() const override { return entry_.toJson(); }

  const Entry entry_;
};

// The typed entry behind `entry`, for a reader that knows the widget's entry
// type and has no use for its JSON (which is then never built). Null when the
// entry is of another type or was made by hand from JSON. Lives as long as any
// copy of the AnyEntry.
template <class Entry>
const Entry* typedEntry(const AnyEntry& entry) {
  const auto* typed = dynamic_cast<const TypedEntryModel<Entry>*>(entry.json.model());
  return typed ? &typed->entry() : nullptr;
}

namespace detail {

template <class Entry>
concept HasSampleMark = requires(const Entry& e) {
  { e.isSample } -> std::convertible_to<bool>;
};

template <class Entry, class Content>
class ErasedEntry final : public TypedEntryModel<Entry> {
 public:
  ErasedEntry(Entry entry, std::shared_ptr<Content> content)
      : TypedEntryModel<Entry>(std::move(entry)), content_(std::move(content)) {}
  view::Node view(const view::Environment& environment) const override {
    return (*content_)(this->entry(), environment);
  }

 private:
  const std::shared_ptr<Content> content_;
};

template <class Entry, class Content>
AnyEntry eraseEntry(Entry entry, const std::shared_ptr<Content>& content) {
  static_assert(json::HasToJson<Entry>,
                "a timeline entry needs toJson(): its fields by name for the host");
  AnyEntry any;
  any.date = entry.date;
  if constexpr (HasSampleMark<Entry>) any.isSample = entry.isSample;
  any.json =
      EntryJson(std::make_shared<const ErasedEntry<Entry, Content>>(std::move(entry), content));
  return any;
}

template <class Provider, class Content>
class ErasedProvider final : public AnyTimelineProvider {
 public:
  using Intent = typename Provider::IntentType;
  using Entry = typename Provider::Entry;

  ErasedProvider(std::shared_ptr<Provider> provider, std::shared_ptr<Content> content,
                 std::string kind)
      : provider_(std::move(provider)), content_(std::move(content)), kind_(std::move(kind)) {}

  AnyEntry placeholder(const TimelineProviderContext& context) override {
    return eraseEntry(provider_->placeholder(context), content_);
  }
  void getSnapshot(std::shared_ptr<const intents::INIntent> configuration,
                   const TimelineProviderContext& context,
                   std::function<void(AnyEntry)> completion) override {
    provider_->getSnapshotSharing(typed(std::move(configuration)), context,
                                  [content = content_, completion = std::move(completion)](
                                      Entry e) { completion(eraseEntry(std::move(e), content)); });
  }
  void getTimeline(std::shared_ptr<const intents::INIntent> configuration,
                   const TimelineProviderContext& context,
                   std::function<void(AnyTimeline)> completion) override {
    provider_->getTimelineSharing(
        typed(std::move(configuration)), context,
        [content = content_, completion = std::move(completion)](Timeline<Entry> timeline) {
          AnyTimeline any;
          any.policy = timeline.policy;
          any.entries.reserve(timeline.entries.size());
          for (auto& e : timeline.entries) any.entries.push_back(eraseEntry(std::move(e), content));
          completion(std::move(any));
        });
  }
  std::vector<AnyRecommendation> recommendations() override {
    std::vector<AnyRecommendation> out;
    for (auto& r : provider_->recommendations()) {
      out.push_back(
          {std::make_shared<const Intent>(std::move(r.intent)), std::move(r.description)});
    }
    return out;
  }
  std::optional<TimelineEntryRelevance> relevance() override { return provider_->relevance(); }

 private:
  std::shared_ptr<const Intent> typed(
      std::shared_ptr<const intents::INIntent> configuration) const {
    if (!configuration)
      throw WidgetKitError("the widget \"" + kind_ + "\" was given no configuration");
    if (auto intent = std::dynamic_pointer_cast<const Intent>(configuration)) return intent;
    throw WidgetKitError("the widget \"" + kind_ + "\" is configured by " +
                         std::string(Intent::kArchiveClassName) + ", not by " +
                         configuration->intentClassName());
  }

  std::shared_ptr<Provider> provider_;
  std::shared_ptr<Content> content_;
  std::string kind_;
};

}  // namespace detail

class IntentConfiguration {
 public:
  template <class Intent, class MakeProvider, class Content>
  requires std::derived_from<Intent, intents::INIntent> IntentConfiguration(
      std::string kind, IntentTypeTag<Intent>, MakeProvider makeProvider, Content content)
      : kind_(std::move(kind)), intentClassName_(Intent::kArchiveClassName) {
    using Provider = typename std::invoke_result_t<MakeProvider>::element_type;
    using Entry = typename Provider::Entry;
    static_assert(std::is_same_v<typename Provider::IntentType, Intent>,
                  "the provider must take this configuration intent");
    static_assert(std::derived_from<Provider, IntentTimelineProvider<Intent, Entry>>);
    static_assert(
        std::is_invocable_r_v<view::Node, Content&, const Entry&, const view::Environment&>,
        "content: (const Entry&, const view::Environment&) -> view::Node");
    auto sharedContent = std::make_shared<Content>(std::move(content));
    makeProvider_ = [makeProvider = std::move(makeProvider), sharedContent,
                     kind = kind_]() -> std::shared_ptr<AnyTimelineProvider> {
      std::shared_ptr<Provider> provider(makeProvider());
      return std::make_shared<detail::ErasedProvider<Provider, Content>>(std::move(provider),
                                                                         sharedContent, kind);
    };
    makeIntent_ = [] { return std::make_shared<Intent>(); };
    decodeIntent_ = [](const plist::Bytes& bytes) -> std::shared_ptr<intents::INIntent> {
      auto intent = intents::INIntent::unarchived<Intent>(bytes);
      if (!intent) return nullptr;
      return std::make_shared<Intent>(std::move(*intent));
    };
  }

  // Restricts the families the widget is offered in (in this order).
  IntentConfiguration& supportedFamilies(std::vector<WidgetFamily> families) & {
    families_ = std::move(families);
    return *this;
  }
  IntentConfiguration&& supportedFamilies(std::vector<WidgetFamily> families) && {
    return std::move(supportedFamilies(std::move(families)));
  }
  // Localization keys of the gallery texts.
  IntentConfiguration& configurationDisplayName(std::string key) & {
    displayNameKey_ = std::move(key);
    return *this;
  }
  IntentConfiguration&& configurationDisplayName(std::string key) && {
    return std::move(configurationDisplayName(std::move(key)));
  }
  IntentConfiguration& description(std::string key) & {
    descriptionKey_ = std::move(key);
    return *this;
  }
  IntentConfiguration&& description(std::string key) && {
    return std::move(description(std::move(key)));
  }

  const std::string& kind() const { return kind_; }
  const std::string& intentClassName() const { return intentClassName_; }
  // Every family unless restricted.
  std::vector<WidgetFamily> families() const;
  bool supports(WidgetFamily family) const;
  const std::string& displayNameKey() const { return displayNameKey_; }
  const std::string& descriptionKey() const { return descriptionKey_; }

  // A new provider (each with its own state, such as an instance store).
  std::shared_ptr<AnyTimelineProvider> makeProvider() const { return makeProvider_(); }
  // A new, empty configuration intent of this widget's class.
  std::shared_ptr<intents::INIntent> makeIntent() const { return makeIntent_(); }
  // The stored configuration, or nullptr when the bytes are not an archive of
  // this widget's intent class.
  std::shared_ptr<intents::INIntent> decodeIntent(const plist::Bytes& bytes) const {
    return decodeIntent_(bytes);
  }

 private:
  std::string kind_;
  std::string intentClassName_;
  std::optional<std::vector<WidgetFamily>> families_;  // nothing: not restricted
  std::string displayNameKey_;
  std::string descriptionKey_;
  std::function<std::shared_ptr<AnyTimelineProvider>()> makeProvider_;
  std::function<std::shared_ptr<intents::INIntent>()> makeIntent_;
  std::function<std::shared_ptr<intents::INIntent>(const plist::Bytes&)> decodeIntent_;
};

}  // namespace quib::platform::widgetkit
