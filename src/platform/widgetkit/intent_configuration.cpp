#include "platform/widgetkit/intent_configuration.hpp"

#include <algorithm>

namespace quib::platform::widgetkit {

std::vector<WidgetFamily> IntentConfiguration::families() const {
  if (families_) return *families_;
  return std::vector<WidgetFamily>(std::begin(view::kAllWidgetFamilies),
                                   std::end(view::kAllWidgetFamilies));
}

bool IntentConfiguration::supports(WidgetFamily family) const {
  const auto all = families();
  return std::find(all.begin(), all.end(), family) != all.end();
}

}  // namespace quib::platform::widgetkit
