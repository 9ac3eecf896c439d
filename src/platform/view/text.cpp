/*
 * Turns a text node's content into the string it reads as: verbatim keys pass through, timers are
 * formatted from two dates, and localized keys are looked up and filled through the l10n layer.
 * plainText reaches a label's text through its first child.
 */
#include "platform/view/text.hpp"

#include <cmath>
#include <cstdio>

#include "platform/l10n/l10n.hpp"

namespace quib::platform::view {
namespace {

// Strings and integers map one to one onto l10n arguments; the second get cannot throw, since the
// variant holds only these two kinds.
l10n::Argument toArgument(const TextArgument& a) {
  if (const auto* s = std::get_if<std::string>(&a)) return l10n::Argument(*s);
  return l10n::Argument(std::get<std::int64_t>(a));
}

std::string formatWith(const std::string& pattern, const std::vector<TextArgument>& args) {
  std::vector<l10n::Argument> arguments;
  arguments.reserve(args.size());
  for (const auto& argument : args) arguments.push_back(toArgument(argument));
  return l10n::format(pattern, arguments);
}

}  // namespace

std::string timerString(Date target, Date now) {
  const double delta = target.secondsSince(now);
  // Counting down shows the seconds still to go (rounded up, so 0:00 appears
  // exactly at the target); counting up shows whole seconds gone by.
  const double magnitude = delta > 0 ? std::ceil(delta) : std::floor(-delta);
  const auto total = static_cast<long long>(magnitude);
  // Example: 3725.4 s before the target rounds up to 3726, which is 1 h, 62 % 60 = 2 min and 6 s,
  // so "1:02:06".
  const long long hours = total / 3600;
  const long long minutes = (total / 60) % 60;
  const long long seconds = total % 60;
  char buffer[48];
  if (hours > 0) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", hours, minutes, seconds);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", minutes, seconds);
  }
  return buffer;
}

std::string resolvedText(const TextContent& content, Date now) {
  switch (content.kind) {
    case TextContent::Kind::verbatim:
      return content.key;
    case TextContent::Kind::timer:
      return timerString(content.date, now);
    case TextContent::Kind::localized:
      return formatWith(l10n::localized(content.key), content.arguments);
  }
  // Reached only for a kind value outside the enumeration; the key is shown as it is.
  return content.key;
}

std::string plainText(const Node& node, Date now) {
  if (node.kind == NodeKind::text) return resolvedText(node.text, now);
  // A label with no children gives empty text instead of throwing, as title() would.
  if (node.kind == NodeKind::label && !node.children.empty()) {
    return plainText(node.children.front(), now);
  }
  return {};
}

}  // namespace quib::platform::view
