/*
 * Builds an entry model's JSON once and keeps it, wraps JSON given by hand as an entry model, and
 * lists or checks widget families, with every family as the default.
 */
#include "platform/widgetkit/intent_configuration.hpp"

#include <algorithm>
#include <memory>

namespace quib::platform::widgetkit {

namespace {

// JSON given by hand, with no typed entry behind it.
class ReadyJson final : public EntryModel {
 public:
  explicit ReadyJson(boost::json::value json) : json_(std::move(json)) {}
  // A hand-made entry's view comes from AnyEntry::makeView, so this throws only when that is
  // unset.
  view::Node view(const view::Environment&) const override { throw std::bad_function_call(); }

 private:
  boost::json::value makeJson() const override { return json_; }
  boost::json::value json_;
};

}  // namespace

const boost::json::value& EntryModel::json() const {
  // call_once makes concurrent first readers build the JSON exactly once; later reads reuse it.
  std::call_once(built_, [this] { json_.emplace(makeJson()); });
  return *json_;
}

EntryJson::EntryJson(boost::json::value ready)
    : model_(std::make_shared<const ReadyJson>(std::move(ready))) {}

const boost::json::value& EntryJson::value() const {
  // An EntryJson with no model reads as this static null, which outlives every caller.
  static const boost::json::value none;
  return model_ ? model_->json() : none;
}

std::vector<WidgetFamily> IntentConfiguration::families() const {
  if (families_) return *families_;
  return std::vector<WidgetFamily>(std::begin(view::kAllWidgetFamilies),
                                   std::end(view::kAllWidgetFamilies));
}

bool IntentConfiguration::supports(WidgetFamily family) const {
  const auto has = [family](const auto& offered) {
    return std::find(std::begin(offered), std::end(offered), family) != std::end(offered);
  };
  return families_ ? has(*families_) : has(view::kAllWidgetFamilies);
}

}  // namespace quib::platform::widgetkit
