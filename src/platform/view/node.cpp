#include "platform/view/node.hpp"

namespace quib::platform::view {

Node text(std::string key, std::vector<TextArgument> arguments) {
  Node n;
  n.kind = NodeKind::text;
  n.text = TextContent{TextContent::Kind::localized, std::move(key), std::move(arguments), {}};
  return n;
}

Node verbatim(std::string content) {
  Node n;
  n.kind = NodeKind::text;
  n.text = TextContent{TextContent::Kind::verbatim, std::move(content), {}, {}};
  return n;
}

Node timerText(Date date) {
  Node n;
  n.kind = NodeKind::text;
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
  n.children.push_back(std::move(title));
  return n;
}

Node button(ActionInvocation action, Node label, ButtonRole role) {
  Node n;
  n.kind = NodeKind::button;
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
  return Node{};
}

std::string_view colorName(Color::Named named) {
  switch (named) {
    case Color::Named::red:
      return "red";
    case Color::Named::green:
      return "green";
    case Color::Named::blue:
      return "blue";
    case Color::Named::yellow:
      return "yellow";
    case Color::Named::orange:
      return "orange";
    case Color::Named::gray:
      return "gray";
    case Color::Named::white:
      return "white";
    case Color::Named::black:
      return "black";
    case Color::Named::clear:
      return "clear";
    case Color::Named::primary:
      return "primary";
    case Color::Named::secondary:
      return "secondary";
  }
  return "primary";
}

std::string_view modifierName(const Modifier& m) {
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
  switch (kind) {
    case NodeKind::empty:
      return "empty";
    case NodeKind::text:
      return "text";
    case NodeKind::image:
      return "image";
    case NodeKind::label:
      return "label";
    case NodeKind::button:
      return "button";
    case NodeKind::vstack:
      return "vstack";
    case NodeKind::hstack:
      return "hstack";
    case NodeKind::zstack:
      return "zstack";
    case NodeKind::spacer:
      return "spacer";
    case NodeKind::shape:
      return "shape";
  }
  return "empty";
}

std::string_view fontName(Font f) {
  switch (f) {
    case Font::largeTitle:
      return "largeTitle";
    case Font::title:
      return "title";
    case Font::title2:
      return "title2";
    case Font::title3:
      return "title3";
    case Font::headline:
      return "headline";
    case Font::subheadline:
      return "subheadline";
    case Font::body:
      return "body";
    case Font::callout:
      return "callout";
    case Font::footnote:
      return "footnote";
    case Font::caption:
      return "caption";
    case Font::caption2:
      return "caption2";
  }
  return "body";
}

std::string_view horizontalAlignmentName(HorizontalAlignment a) {
  switch (a) {
    case HorizontalAlignment::leading:
      return "leading";
    case HorizontalAlignment::center:
      return "center";
    case HorizontalAlignment::trailing:
      return "trailing";
  }
  return "center";
}

std::string_view verticalAlignmentName(VerticalAlignment a) {
  switch (a) {
    case VerticalAlignment::top:
      return "top";
    case VerticalAlignment::center:
      return "center";
    case VerticalAlignment::bottom:
      return "bottom";
  }
  return "center";
}

std::string_view alignmentName(Alignment a) {
  switch (a) {
    case Alignment::topLeading:
      return "topLeading";
    case Alignment::top:
      return "top";
    case Alignment::topTrailing:
      return "topTrailing";
    case Alignment::leading:
      return "leading";
    case Alignment::center:
      return "center";
    case Alignment::trailing:
      return "trailing";
    case Alignment::bottomLeading:
      return "bottomLeading";
    case Alignment::bottom:
      return "bottom";
    case Alignment::bottomTrailing:
      return "bottomTrailing";
  }
  return "center";
}

std::string_view labelStyleName(LabelStyle s) {
  switch (s) {
    case LabelStyle::automatic:
      return "automatic";
    case LabelStyle::titleAndIcon:
      return "titleAndIcon";
    case LabelStyle::titleOnly:
      return "titleOnly";
    case LabelStyle::iconOnly:
      return "iconOnly";
  }
  return "automatic";
}

std::string_view buttonStyleName(ButtonStyle s) {
  switch (s) {
    case ButtonStyle::automatic:
      return "automatic";
    case ButtonStyle::bordered:
      return "bordered";
    case ButtonStyle::borderedProminent:
      return "borderedProminent";
    case ButtonStyle::borderless:
      return "borderless";
    case ButtonStyle::plain:
      return "plain";
  }
  return "automatic";
}

std::string_view buttonBorderShapeName(ButtonBorderShape s) {
  switch (s) {
    case ButtonBorderShape::automatic:
      return "automatic";
    case ButtonBorderShape::capsule:
      return "capsule";
    case ButtonBorderShape::circle:
      return "circle";
    case ButtonBorderShape::roundedRectangle:
      return "roundedRectangle";
  }
  return "automatic";
}

std::string_view buttonRoleName(ButtonRole r) {
  switch (r) {
    case ButtonRole::none:
      return "none";
    case ButtonRole::cancel:
      return "cancel";
    case ButtonRole::destructive:
      return "destructive";
  }
  return "none";
}

std::string_view controlSizeName(ControlSize s) {
  switch (s) {
    case ControlSize::mini:
      return "mini";
    case ControlSize::small:
      return "small";
    case ControlSize::regular:
      return "regular";
    case ControlSize::large:
      return "large";
    case ControlSize::extraLarge:
      return "extraLarge";
  }
  return "regular";
}

std::string_view shapeKindName(ShapeKind k) {
  switch (k) {
    case ShapeKind::rectangle:
      return "rectangle";
    case ShapeKind::roundedRectangle:
      return "roundedRectangle";
    case ShapeKind::circle:
      return "circle";
    case ShapeKind::capsule:
      return "capsule";
    case ShapeKind::containerRelative:
      return "containerRelative";
  }
  return "rectangle";
}

std::string_view redactionReasonName(RedactionReason r) {
  switch (r) {
    case RedactionReason::placeholder:
      return "placeholder";
    case RedactionReason::privacy:
      return "privacy";
    case RedactionReason::invalidated:
      return "invalidated";
  }
  return "placeholder";
}

std::string_view edgesName(Edges e) {
  switch (e) {
    case Edges::all:
      return "all";
    case Edges::top:
      return "top";
    case Edges::leading:
      return "leading";
    case Edges::bottom:
      return "bottom";
    case Edges::trailing:
      return "trailing";
    case Edges::horizontal:
      return "horizontal";
    case Edges::vertical:
      return "vertical";
  }
  return "all";
}

Frame Frame::fullWidth(Alignment alignment) {
  Frame frame;
  frame.maxWidth = kInfinity;
  frame.alignment = alignment;
  return frame;
}

}  // namespace quib::platform::view
