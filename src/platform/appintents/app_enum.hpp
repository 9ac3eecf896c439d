#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Enumerations an action parameter can take, with the texts the runtime shows.
//
//   enum class Direction { up, down };
//   const AppEnumDescription<Direction>& appEnumDescription(Direction);  // found by ADL
//   // {"Direction", "Direction", {{Direction::up, "up", "up", "Up"}, ...}}
//
// The cases are offered in the order they are listed.
namespace quib::platform::appintents {

template <class E>
struct AppEnumCase {
  E value;
  std::string_view caseName;
  std::string_view rawValue;
  std::string_view displayTitle;  // a localization key
};

template <class E>
struct AppEnumDescription {
  std::string_view typeName;
  std::string_view typeDisplayName;  // a localization key
  std::vector<AppEnumCase<E>> cases;

  // A raw text no case has gives nothing.
  std::optional<E> fromRawValue(std::string_view raw) const {
    for (const auto& c : cases)
      if (c.rawValue == raw) return c.value;
    return std::nullopt;
  }
  std::string_view rawValue(E value) const {
    for (const auto& c : cases)
      if (c.value == value) return c.rawValue;
    return {};
  }
};

template <class E>
concept AppEnum = std::is_enum_v<E> && requires(E value) {
  { appEnumDescription(value) } -> std::same_as<const AppEnumDescription<E>&>;
};

template <AppEnum E>
const AppEnumDescription<E>& enumDescription() {
  return appEnumDescription(E{});
}

// An enumeration type seen from the runtime.
struct EnumTypeInfo {
  struct Case {
    std::string caseName;
    std::string rawValue;
    std::string displayTitle;
  };
  std::string typeName;
  std::string typeDisplayName;
  std::vector<Case> cases;

  // The case a text names: its raw value, else its case name.
  const Case* find(std::string_view text) const {
    for (const auto& c : cases)
      if (c.rawValue == text) return &c;
    for (const auto& c : cases)
      if (c.caseName == text) return &c;
    return nullptr;
  }
};

template <AppEnum E>
std::shared_ptr<const EnumTypeInfo> enumTypeInfo() {
  static const auto info = [] {
    const auto& d = enumDescription<E>();
    EnumTypeInfo out{std::string(d.typeName), std::string(d.typeDisplayName), {}};
    for (const auto& c : d.cases) {
      out.cases.push_back(
          {std::string(c.caseName), std::string(c.rawValue), std::string(c.displayTitle)});
    }
    return std::make_shared<const EnumTypeInfo>(std::move(out));
  }();
  return info;
}

}  // namespace quib::platform::appintents
