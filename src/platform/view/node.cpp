/*
 * Builds view nodes and names view values. Each builder starts from a default Node, sets the kind
 * and the fields that kind uses, and leaves the rest at their defaults; toJson relies on this when
 * it reads only the members of each kind. The name functions turn enum values into their
 * enumerator's name, with a fixed fallback for any value outside the enum.
 */
#include "platform/view/node.hpp"

namespace quib::platform::view {

Node text(std::string key, std::vector<TextArgument> arguments) {
  Node n;
  n.kind = NodeKind::text;
  // TextContent's members go in the order kind, key, arguments, date, and a localized text leaves
  // the date at its default.
  n.text = TextContent{TextContent::Kind::localized, std::move(key), std::move(arguments), {}};
  return n;
}

Node verbatim(std::string content) {
  Node n;
  n.kind = NodeKind::text;
  // Verbatim content goes into the key field, where toJson reads it back as "verbatim".
  n.text = TextContent{TextContent::Kind::verbatim, std::move(content), {}, {}};
  return n;
}

Node timerText(Date date) {
  Node n;
  n.kind = NodeKind::text;
  // A timer has no key or arguments, only the date, which toJson writes as ISO 8601.
  n.text = TextContent{TextContent::Kind::timer, {}, {}, date};
  return n;
}

Node image(std::string symbol) {
  Node n;
  n.kind = NodeKind::image;
  n.symbol = std::move(symbol);
  return n;
}

Node label(Node title, std::string symbol) {
  Node n;
  n.kind = NodeKind::label;
  n.symbol = std::move(symbol);
  // The title is the label's only child, and toJson reads it back as children.front().
  n.children.push_back(std::move(title));
  return n;
}

Node button(ActionInvocation action, Node label, ButtonRole role) {
  Node n;
  n.kind = NodeKind::button;
  // Assigning fills the node's optional action, which toJson writes whenever it is present.
  n.action = std::move(action);
  n.role = role;
  n.children.push_back(std::move(label));
  return n;
}

Node vstack(HorizontalAlignment alignment, std::optional<double> spacing,
            std::vector<Node> children) {
  Node n;
  n.kind = NodeKind::vstack;
  n.horizontalAlignment = alignment;
  // An unset spacing stays unset, and toJson then leaves it out.
  n.spacing = spacing;
  n.children = std::move(children);
  return n;
}

Node hstack(VerticalAlignment alignment, std::optional<double> spacing,
            std::vector<Node> children) {
  Node n;
  n.kind = NodeKind::hstack;
  n.verticalAlignment = alignment;
  n.spacing = spacing;
  n.children = std::move(children);
  return n;
}

Node zstack(Alignment alignment, std::vector<Node> children) {
  Node n;
  n.kind = NodeKind::zstack;
  n.alignment = alignment;
  n.children = std::move(children);
  return n;
}

Node spacer(std::optional<double> minLength) {
  Node n;
  n.kind = NodeKind::spacer;
  n.minLength = minLength;
  return n;
}

Node shape(ShapeKind kind, Fill fill) {
  Node n;
  n.kind = NodeKind::shape;
  n.shape = kind;
  n.fill = fill;
  return n;
}

Node empty() {
  // Every field is at its default, the kind included.
  return Node{};
}

std::string_view colorName(Color::Named named) {
  // A value outside Color::Named gives "primary", for example one cast from an out-of-range
  // integer.
  return text::enumText(named, "primary");
}

std::string_view modifierName(const Modifier& m) {
  // std::visit needs one overload per Modifier alternative, so a new modifier must get a name here
  // before the code compiles. That name is also its member key in the JSON form.
  struct Names {
    std::string_view operator()(const modifier::Font&) const { return "font"; }
    std::string_view operator()(const modifier::ForegroundColor&) const {
      return "foregroundColor";
    }
    std::string_view operator()(const modifier::LineLimit&) const { return "lineLimit"; }
    std::string_view operator()(const modifier::MinimumScaleFactor&) const {
      return "minimumScaleFactor";
    }
    std::string_view operator()(const modifier::WidgetAccentable&) const {
      return "widgetAccentable";
    }
    std::string_view operator()(const modifier::InvalidatableContent&) const {
      return "invalidatableContent";
    }
    std::string_view operator()(const modifier::Redacted&) const { return "redacted"; }
    std::string_view operator()(const modifier::ContainerBackground&) const {
      return "containerBackground";
    }
    std::string_view operator()(const modifier::Frame&) const { return "frame"; }
    std::string_view operator()(const modifier::ButtonStyle&) const { return "buttonStyle"; }
    std::string_view operator()(const modifier::ButtonBorderShape&) const {
      return "buttonBorderShape";
    }
    std::string_view operator()(const modifier::ControlSize&) const { return "controlSize"; }
    std::string_view operator()(const modifier::LabelStyle&) const { return "labelStyle"; }
    std::string_view operator()(const modifier::Padding&) const { return "padding"; }
    std::string_view operator()(const modifier::SymbolEffectTransition&) const {
      return "symbolEffectTransition";
    }
  };
  return std::visit(Names{}, m);
}

std::string_view nodeKindName(NodeKind kind) {
  // A value with no enumerator gives this fallback, and the name functions below do the same with
  // their own defaults.
  return text::enumText(kind, "empty");
}

std::string_view fontName(Font f) {
  return text::enumText(f, "body");
}

std::string_view horizontalAlignmentName(HorizontalAlignment a) {
  return text::enumText(a, "center");
}

std::string_view verticalAlignmentName(VerticalAlignment a) {
  return text::enumText(a, "center");
}

std::string_view alignmentName(Alignment a) {
  return text::enumText(a, "center");
}

std::string_view labelStyleName(LabelStyle s) {
  return text::enumText(s, "automatic");
}

std::string_view buttonStyleName(ButtonStyle s) {
  return text::enumText(s, "automatic");
}

std::string_view buttonBorderShapeName(ButtonBorderShape s) {
  return text::enumText(s, "automatic");
}

std::string_view buttonRoleName(ButtonRole r) {
  return text::enumText(r, "none");
}

std::string_view controlSizeName(ControlSize s) {
  return text::enumText(s, "regular");
}

std::string_view shapeKindName(ShapeKind k) {
  return text::enumText(k, "rectangle");
}

std::string_view redactionReasonName(RedactionReason r) {
  return text::enumText(r, "placeholder");
}

std::string_view edgesName(Edges e) {
  return text::enumText(e, "all");
}

Frame Frame::fullWidth(Alignment alignment) {
  Frame frame;
  // Only maxWidth and alignment are set; every other member keeps its default.
  frame.maxWidth = kInfinity;
  frame.alignment = alignment;
  return frame;
}

}  // namespace quib::platform::view
