/*
 * Writes a reload policy as a one-key JSON object naming its kind; only an after policy carries a
 * value, its date as jsonDate text.
 */
#include "platform/widgetkit/timeline.hpp"

#include <boost/json/object.hpp>

namespace quib::platform::widgetkit {

boost::json::value TimelineReloadPolicy::toJson() const {
  boost::json::object o;
  switch (kind_) {
    case Kind::atEnd:
      o["atEnd"] = true;
      break;
    case Kind::after:
      o["after"] = jsonDate(date_);
      break;
    case Kind::never:
      o["never"] = true;
      break;
  }
  return o;
}

}  // namespace quib::platform::widgetkit
