#pragma once

#include <boost/json/serialize.hpp>
#include <string>
#include <vector>

#include "platform/view/json.hpp"
#include "platform/view/node.hpp"

namespace quib::testing {

// A view tree as a list of one-line descriptions in depth-first order, so a
// test can state what is shown, in which order, without restating every
// property: "hstack", "label:shield.fill", "verbatim:Home", "text:widget_enabled",
// "button:ToggleProtectionAppIntent{...}", "timer:<date>", "spacer".
inline void outlineInto(const platform::view::Node& node, std::vector<std::string>& out) {
  using platform::view::NodeKind;
  using platform::view::TextContent;
  switch (node.kind) {
    case NodeKind::text:
      switch (node.text.kind) {
        case TextContent::Kind::localized: {
          std::string line = "text:" + node.text.key;
          for (const auto& a : node.text.arguments) {
            line += "|";
            line += std::holds_alternative<std::string>(a)
                        ? std::get<std::string>(a)
                        : std::to_string(std::get<std::int64_t>(a));
          }
          out.push_back(line);
          break;
        }
        case TextContent::Kind::verbatim:
          out.push_back("verbatim:" + node.text.key);
          break;
        case TextContent::Kind::timer:
          out.push_back("timer:" + node.text.date.iso8601());
          break;
      }
      break;
    case NodeKind::image:
      out.push_back("image:" + node.symbol);
      break;
    case NodeKind::label:
      out.push_back("label:" + node.symbol);
      break;
    case NodeKind::button:
      out.push_back("button:" + node.action->actionName +
                    boost::json::serialize(node.action->parameters));
      break;
    default:
      out.push_back(std::string(platform::view::nodeKindName(node.kind)));
      break;
  }
  for (const auto& child : node.children) outlineInto(child, out);
}

inline std::vector<std::string> outline(const platform::view::Node& node) {
  std::vector<std::string> out;
  outlineInto(node, out);
  return out;
}

// The first node of that kind, depth first; nullptr when there is none.
inline const platform::view::Node* findFirst(const platform::view::Node& node,
                                             platform::view::NodeKind kind) {
  if (node.kind == kind) return &node;
  for (const auto& child : node.children)
    if (const auto* found = findFirst(child, kind)) return found;
  return nullptr;
}

// For failure messages.
inline std::string jsonOf(const platform::view::Node& node) {
  return boost::json::serialize(platform::view::toJson(node));
}

}  // namespace quib::testing
