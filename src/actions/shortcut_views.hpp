#pragma once

#include <cstdint>
#include <optional>

#include "platform/view/node.hpp"

// The snippets the enable and pause actions answer with.
namespace quib::actions {

struct EnableProtectionShortcutView {
  bool error = false;
  platform::view::Node body() const;
};

struct DisableProtectionShortcutView {
  std::optional<std::int64_t> duration;  // minutes, as the action was given it
  bool error = false;
  platform::view::Node body() const;
};

}  // namespace quib::actions
