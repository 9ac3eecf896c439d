#pragma once

#include <optional>
#include <string>

#include "platform/archive/keyed_archive.hpp"
#include "platform/intents/in_object.hpp"
#include "server/instance.hpp"

namespace quib::widgets::configuration {

// A server instance as a widget configuration names it: the identifier is the
// instance's id in canonical upper-case UUID text, the display text its name.
class WidgetInstance : public platform::intents::INObject {
 public:
  static constexpr const char* kArchiveClassName = "WidgetInstance";
  static constexpr bool supportsSecureCoding = true;

  WidgetInstance(std::optional<std::string> identifier, std::string display,
                 std::optional<std::string> pronunciationHint = std::nullopt)
      : INObject(kArchiveClassName, std::move(identifier), std::move(display),
                 std::move(pronunciationHint)) {}
  WidgetInstance(std::optional<std::string> identifier, std::string display,
                 std::optional<std::string> subtitle,
                 std::optional<platform::intents::INImage> displayImage)
      : WidgetInstance(std::move(identifier), std::move(display)) {
    setSubtitleString(std::move(subtitle));
    setDisplayImage(std::move(displayImage));
  }

  // Identifier and name only: what a recommended configuration stores.
  static WidgetInstance naming(const server::QUIB_Instance& instance) {
    return WidgetInstance(instance.identifier(), instance.name);
  }

  static std::optional<WidgetInstance> decode(const platform::archive::KeyedUnarchiver& u) {
    return decodeInto(WidgetInstance(std::nullopt, ""), u);
  }
};

}  // namespace quib::widgets::configuration
