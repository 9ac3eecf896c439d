/*
 * Turns a view tree into Boost.JSON values. toJson(Node) writes the node's type, then only the
 * members its kind uses, then its modifiers in order, then, for the three stacks, its children,
 * recursing into each child. Colours, lengths and modifier values go through small helpers. Enum
 * members come out through the name functions, so their text is the enumerator's name.
 */
#include "platform/view/json.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cmath>

namespace quib::platform::view {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

value length(double points) {
  // JSON has no infinity, so an unbounded length is written as the string "infinity" or
  // "-infinity", while finite lengths stay numbers.
  if (std::isinf(points)) return value(points > 0 ? "infinity" : "-infinity");
  return value(points);
}

value argumentJson(const TextArgument& a) {
  // A text argument is written as its string or as its 64-bit integer, so "5,000" stays a string
  // and 5000 stays a number.
  if (const auto* s = std::get_if<std::string>(&a)) return value(*s);
  return value(std::get<std::int64_t>(a));
}

value fillJson(const Fill& fill) {
  object o;
  o["color"] = toJson(fill.color);
  o["gradient"] = fill.gradient;
  return o;
}

value modifierValue(const Modifier& m) {
  // std::visit needs an overload for every Modifier alternative, so adding a modifier without a
  // case here does not compile.
  struct Visitor {
    value operator()(const modifier::Font& x) const { return value(fontName(x.font)); }
    value operator()(const modifier::ForegroundColor& x) const { return toJson(x.color); }
    value operator()(const modifier::LineLimit& x) const { return value(x.lines); }
    value operator()(const modifier::MinimumScaleFactor& x) const { return value(x.factor); }
    value operator()(const modifier::WidgetAccentable& x) const { return value(x.accentable); }
    value operator()(const modifier::InvalidatableContent& x) const {
      return value(x.invalidatable);
    }
    value operator()(const modifier::Redacted& x) const {
      return value(redactionReasonName(x.reason));
    }
    value operator()(const modifier::ContainerBackground& x) const {
      object o;
      // Only the first content node is written, and no content gives null.
      o["content"] = x.content.empty() ? value(nullptr) : toJson(x.content.front());
      o["alignment"] = alignmentName(x.alignment);
      return o;
    }
    value operator()(const modifier::Frame& x) const {
      object o;
      // Each bound appears only when it is set, so a frame with just maxWidth writes that bound
      // and the alignment.
      if (x.minWidth) o["minWidth"] = length(*x.minWidth);
      if (x.maxWidth) o["maxWidth"] = length(*x.maxWidth);
      if (x.minHeight) o["minHeight"] = length(*x.minHeight);
      if (x.maxHeight) o["maxHeight"] = length(*x.maxHeight);
      o["alignment"] = alignmentName(x.alignment);
      return o;
    }
    value operator()(const modifier::ButtonStyle& x) const {
      return value(buttonStyleName(x.style));
    }
    value operator()(const modifier::ButtonBorderShape& x) const {
      return value(buttonBorderShapeName(x.shape));
    }
    value operator()(const modifier::ControlSize& x) const {
      return value(controlSizeName(x.size));
    }
    value operator()(const modifier::LabelStyle& x) const { return value(labelStyleName(x.style)); }
    value operator()(const modifier::Padding& x) const {
      object o;
      o["edges"] = edgesName(x.edges);
      if (x.points) o["points"] = *x.points;
      return o;
    }
    value operator()(const modifier::SymbolEffectTransition&) const {
      object o;
      // Written as fixed values: no field of the transition is read.
      o["effect"] = "automatic";
      o["options"] = "default";
      return o;
    }
  };
  return std::visit(Visitor{}, m);
}

}  // namespace

value toJson(const Color& color) {
  // A named colour is written as its name; any other colour is written as an object of its four
  // RGBA components.
  if (const auto* named = std::get_if<Color::Named>(&color.value)) {
    return value(colorName(*named));
  }
  const auto& c = std::get<Color::RGBA>(color.value);
  object o;
  o["red"] = c.red;
  o["green"] = c.green;
  o["blue"] = c.blue;
  o["opacity"] = c.opacity;
  return o;
}

value toJson(const Node& node) {
  object o;
  // The type member comes first for every kind, and what follows depends on the kind.
  o["type"] = nodeKindName(node.kind);
  switch (node.kind) {
    case NodeKind::empty:
    case NodeKind::spacer:
      // Empty and spacer nodes share minLength, which is written only when set.
      if (node.minLength) o["minLength"] = *node.minLength;
      break;
    case NodeKind::text:
      switch (node.text.kind) {
        case TextContent::Kind::localized: {
          o["key"] = node.text.key;
          array args;
          for (const auto& a : node.text.arguments) args.push_back(argumentJson(a));
          // The arguments array appears only when there is at least one argument.
          if (!args.empty()) o["arguments"] = std::move(args);
          break;
        }
        case TextContent::Kind::verbatim:
          // A verbatim text keeps its content in the key field.
          o["verbatim"] = node.text.key;
          break;
        case TextContent::Kind::timer:
          o["timer"] = node.text.date.iso8601();
          break;
      }
      break;
    case NodeKind::image:
      o["symbol"] = node.symbol;
      break;
    case NodeKind::label:
      o["symbol"] = node.symbol;
      // A label's title and a button's label are their first child node; any further children of
      // these kinds are not written.
      if (!node.children.empty()) o["title"] = toJson(node.children.front());
      break;
    case NodeKind::button: {
      if (node.action) {
        object action;
        action["name"] = node.action->actionName;
        action["parameters"] = node.action->parameters;
        o["action"] = std::move(action);
      }
      o["role"] = buttonRoleName(node.role);
      if (!node.children.empty()) o["label"] = toJson(node.children.front());
      break;
    }
    case NodeKind::vstack:
      o["alignment"] = horizontalAlignmentName(node.horizontalAlignment);
      if (node.spacing) o["spacing"] = *node.spacing;
      break;
    case NodeKind::hstack:
      o["alignment"] = verticalAlignmentName(node.verticalAlignment);
      if (node.spacing) o["spacing"] = *node.spacing;
      break;
    case NodeKind::zstack:
      o["alignment"] = alignmentName(node.alignment);
      break;
    case NodeKind::shape:
      o["shape"] = shapeKindName(node.shape);
      o["fill"] = fillJson(node.fill);
      break;
  }
  if (!node.modifiers.empty()) {
    array mods;
    for (const auto& m : node.modifiers) {
      object entry;
      // Each modifier becomes an object with one member, named by modifierName, so the array keeps
      // the modifiers' order.
      entry[modifierName(m)] = modifierValue(m);
      mods.push_back(std::move(entry));
    }
    o["modifiers"] = std::move(mods);
  }
  // Only stacks write children, and they always do so as an array, even an empty one.
  if (node.kind == NodeKind::vstack || node.kind == NodeKind::hstack ||
      node.kind == NodeKind::zstack) {
    array children;
    for (const auto& c : node.children) children.push_back(toJson(c));
    o["children"] = std::move(children);
  }
  return o;
}

}  // namespace quib::platform::view
