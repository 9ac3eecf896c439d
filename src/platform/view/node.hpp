#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/date.hpp"
#include "platform/text/enum_text.hpp"

// A small declarative view tree. Widgets describe what they show as a Node
// (its kind, its own properties, an ORDERED list of modifiers, its children);
// the host's renderers (terminal, HTML, JSON) decide how it looks. Nothing
// here draws or lays out.
//
//   using namespace quib::platform::view;
//   Node v = vstack(HorizontalAlignment::leading, 1, {
//       label(verbatim(entry.instanceName), "shield.fill")
//           .labelStyle(LabelStyle::titleOnly).font(Font::headline).lineLimit(1)
//           .minimumScaleFactor(0.6).widgetAccentable(),
//       text("widget_enabled").font(Font::footnote).invalidatableContent(),
//       label(timerText(until), "timer").padding(Edges::top, 3),
//   }).foregroundColor(Color::white())
//     .frame(Frame{.maxWidth = kInfinity, .alignment = Alignment::leading});
//   Node b = button(ActionInvocation{"ToggleProtectionAppIntent",
//                                    {{"newState", false}, {"duration", 0}}},
//                   label(text("widget_disable"), "power"));
//
// Modifier calls on a temporary return it by value (chains build a tree); on
// a named node they change it in place.
namespace quib::platform::view {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A colour: one of the system's named colours, or sRGB components 0...1 with
// opacity (the palette's colours).
struct Color {
  enum class Named {
    red,
    green,
    blue,
    yellow,
    orange,
    gray,
    white,
    black,
    clear,
    primary,
    secondary
  };
  BOOST_DESCRIBE_NESTED_ENUM(Named, red, green, blue, yellow, orange, gray, white, black, clear,
                             primary, secondary)
  struct RGBA {
    double red = 0, green = 0, blue = 0, opacity = 1;
    bool operator==(const RGBA&) const = default;
  };

  std::variant<Named, RGBA> value = Named::primary;

  static Color named(Named n) { return Color{n}; }
  static Color sRGB(double red, double green, double blue, double opacity = 1) {
    return Color{RGBA{red, green, blue, opacity}};
  }
  static Color red() { return named(Named::red); }
  static Color green() { return named(Named::green); }
  static Color blue() { return named(Named::blue); }
  static Color yellow() { return named(Named::yellow); }
  static Color white() { return named(Named::white); }
  static Color black() { return named(Named::black); }
  static Color clear() { return named(Named::clear); }

  bool operator==(const Color&) const = default;
};

std::string_view colorName(Color::Named named);

// How a shape is filled: the colour itself or its gradient form.
struct Fill {
  Color color;
  bool gradient = false;

  static Fill solid(Color c) { return {c, false}; }
  static Fill gradientOf(Color c) { return {c, true}; }
  bool operator==(const Fill&) const = default;
};

enum class Font {
  largeTitle,
  title,
  title2,
  title3,
  headline,
  subheadline,
  body,
  callout,
  footnote,
  caption,
  caption2,
};
BOOST_DESCRIBE_ENUM(Font, largeTitle, title, title2, title3, headline, subheadline, body, callout,
                    footnote, caption, caption2)
enum class HorizontalAlignment { leading, center, trailing };
BOOST_DESCRIBE_ENUM(HorizontalAlignment, leading, center, trailing)
enum class VerticalAlignment { top, center, bottom };
BOOST_DESCRIBE_ENUM(VerticalAlignment, top, center, bottom)
enum class Alignment {
  topLeading,
  top,
  topTrailing,
  leading,
  center,
  trailing,
  bottomLeading,
  bottom,
  bottomTrailing,
};
BOOST_DESCRIBE_ENUM(Alignment, topLeading, top, topTrailing, leading, center, trailing,
                    bottomLeading, bottom, bottomTrailing)
enum class LabelStyle { automatic, titleAndIcon, titleOnly, iconOnly };
BOOST_DESCRIBE_ENUM(LabelStyle, automatic, titleAndIcon, titleOnly, iconOnly)
enum class ButtonStyle { automatic, bordered, borderedProminent, borderless, plain };
BOOST_DESCRIBE_ENUM(ButtonStyle, automatic, bordered, borderedProminent, borderless, plain)
enum class ButtonBorderShape { automatic, capsule, circle, roundedRectangle };
BOOST_DESCRIBE_ENUM(ButtonBorderShape, automatic, capsule, circle, roundedRectangle)
enum class ButtonRole { none, cancel, destructive };
BOOST_DESCRIBE_ENUM(ButtonRole, none, cancel, destructive)
enum class ControlSize { mini, small, regular, large, extraLarge };
BOOST_DESCRIBE_ENUM(ControlSize, mini, small, regular, large, extraLarge)
enum class ShapeKind { rectangle, roundedRectangle, circle, capsule, containerRelative };
BOOST_DESCRIBE_ENUM(ShapeKind, rectangle, roundedRectangle, circle, capsule, containerRelative)
enum class RedactionReason { placeholder, privacy, invalidated };
BOOST_DESCRIBE_ENUM(RedactionReason, placeholder, privacy, invalidated)
enum class SymbolEffect { automatic };
enum class Edges { all, top, leading, bottom, trailing, horizontal, vertical };
BOOST_DESCRIBE_ENUM(Edges, all, top, leading, bottom, trailing, horizontal, vertical)

// A text argument for a %@ (text) or %lld (integer) placeholder.
using TextArgument = std::variant<std::string, std::int64_t>;

// What a text node shows.
struct TextContent {
  enum class Kind {
    localized,  // `key` looked up in the catalogue, then `arguments` filled in
    verbatim,   // `key` shown as it is
    timer,      // live count down to `date`, then up from it
  };
  Kind kind = Kind::verbatim;
  std::string key;
  std::vector<TextArgument> arguments;
  Date date;

  bool operator==(const TextContent&) const = default;
};

// The action a button runs: the action's type name and its parameters by name.
struct ActionInvocation {
  std::string actionName;
  boost::json::object parameters;

  bool operator==(const ActionInvocation&) const = default;
};

struct Node;

namespace modifier {
struct Font {
  view::Font font;
  bool operator==(const Font&) const = default;
};
struct ForegroundColor {
  Color color;
  bool operator==(const ForegroundColor&) const = default;
};
struct LineLimit {
  int lines = 1;
  bool operator==(const LineLimit&) const = default;
};
struct MinimumScaleFactor {
  double factor = 1;
  bool operator==(const MinimumScaleFactor&) const = default;
};
struct WidgetAccentable {
  bool accentable = true;
  bool operator==(const WidgetAccentable&) const = default;
};
struct InvalidatableContent {
  bool invalidatable = true;
  bool operator==(const InvalidatableContent&) const = default;
};
struct Redacted {
  RedactionReason reason = RedactionReason::placeholder;
  bool operator==(const Redacted&) const = default;
};
// The widget's background: `content` (one node) drawn behind everything.
struct ContainerBackground {
  std::vector<Node> content;  // exactly one node
  Alignment alignment = Alignment::center;
  bool operator==(const ContainerBackground&) const;
};
struct Frame {
  std::optional<double> minWidth{}, maxWidth{}, minHeight{}, maxHeight{};
  Alignment alignment = Alignment::center;
  bool operator==(const Frame&) const = default;

  // Widened to all the width on offer, the content placed by `alignment`.
  static Frame fullWidth(Alignment alignment);
};
struct ButtonStyle {
  view::ButtonStyle style;
  bool operator==(const ButtonStyle&) const = default;
};
struct ButtonBorderShape {
  view::ButtonBorderShape shape;
  bool operator==(const ButtonBorderShape&) const = default;
};
struct ControlSize {
  view::ControlSize size;
  bool operator==(const ControlSize&) const = default;
};
struct LabelStyle {
  view::LabelStyle style;
  bool operator==(const LabelStyle&) const = default;
};
struct Padding {
  Edges edges = Edges::all;
  std::optional<double> points;  // nothing: the platform's default amount
  bool operator==(const Padding&) const = default;
};
struct SymbolEffectTransition {
  SymbolEffect effect = SymbolEffect::automatic;
  bool defaultOptions = true;
  bool operator==(const SymbolEffectTransition&) const = default;
};
}  // namespace modifier

using Frame = modifier::Frame;

using Modifier =
    std::variant<modifier::Font, modifier::ForegroundColor, modifier::LineLimit,
                 modifier::MinimumScaleFactor, modifier::WidgetAccentable,
                 modifier::InvalidatableContent, modifier::Redacted, modifier::ContainerBackground,
                 modifier::Frame, modifier::ButtonStyle, modifier::ButtonBorderShape,
                 modifier::ControlSize, modifier::LabelStyle, modifier::Padding,
                 modifier::SymbolEffectTransition>;

// The modifier's name in the JSON form ("font", "foregroundColor", ...).
std::string_view modifierName(const Modifier& m);

enum class NodeKind { empty, text, image, label, button, vstack, hstack, zstack, spacer, shape };
BOOST_DESCRIBE_ENUM(NodeKind, empty, text, image, label, button, vstack, hstack, zstack, spacer,
                    shape)
std::string_view nodeKindName(NodeKind kind);

struct Node {
  NodeKind kind = NodeKind::empty;

  TextContent text;                        // text
  std::string symbol;                      // image, label: a system symbol name
  std::optional<ActionInvocation> action;  // button
  ButtonRole role = ButtonRole::none;      // button
  HorizontalAlignment horizontalAlignment = HorizontalAlignment::center;  // vstack
  VerticalAlignment verticalAlignment = VerticalAlignment::center;        // hstack
  Alignment alignment = Alignment::center;                                // zstack
  std::optional<double> spacing;           // stacks; nothing: the default spacing
  std::optional<double> minLength;         // spacer
  ShapeKind shape = ShapeKind::rectangle;  // shape
  Fill fill;                               // shape
  std::vector<Modifier> modifiers;         // in the order they were applied
  // Stacks: their items. Label: [title]. Button: [label].
  std::vector<Node> children;

  bool operator==(const Node&) const = default;

  // The modifiers of this node of one type, in order.
  template <class M>
  std::vector<M> modifiersOf() const {
    std::vector<M> found;
    for (const auto& m : modifiers)
      if (const auto* x = std::get_if<M>(&m)) found.push_back(*x);
    return found;
  }
  template <class M>
  bool has() const {
    for (const auto& m : modifiers)
      if (std::holds_alternative<M>(m)) return true;
    return false;
  }

  // The children of a label or a button.
  const Node& title() const { return children.at(0); }        // label
  const Node& buttonLabel() const { return children.at(0); }  // button

  Node& modify(Modifier m) & {
    modifiers.push_back(std::move(m));
    return *this;
  }
  Node modify(Modifier m) && {
    modifiers.push_back(std::move(m));
    return std::move(*this);
  }

#define QUIB_VIEW_MODIFIER(name, params, value)      \
  Node& name params& {                               \
    return modify(Modifier(value));                  \
  }                                                  \
  Node name params&& {                               \
    return std::move(*this).modify(Modifier(value)); \
  }

  QUIB_VIEW_MODIFIER(font, (Font f), modifier::Font{f})
  QUIB_VIEW_MODIFIER(foregroundColor, (Color c), modifier::ForegroundColor{c})
  QUIB_VIEW_MODIFIER(lineLimit, (int lines), modifier::LineLimit{lines})
  QUIB_VIEW_MODIFIER(minimumScaleFactor, (double factor), modifier::MinimumScaleFactor{factor})
  QUIB_VIEW_MODIFIER(widgetAccentable, (bool on = true), modifier::WidgetAccentable{on})
  QUIB_VIEW_MODIFIER(invalidatableContent, (bool on = true), modifier::InvalidatableContent{on})
  QUIB_VIEW_MODIFIER(redacted, (RedactionReason reason = RedactionReason::placeholder),
                     modifier::Redacted{reason})
  QUIB_VIEW_MODIFIER(containerBackground, (Node background, Alignment a = Alignment::center),
                     (modifier::ContainerBackground{{std::move(background)}, a}))
  QUIB_VIEW_MODIFIER(frame, (Frame f), f)
  QUIB_VIEW_MODIFIER(buttonStyle, (ButtonStyle s), modifier::ButtonStyle{s})
  QUIB_VIEW_MODIFIER(buttonBorderShape, (ButtonBorderShape s), modifier::ButtonBorderShape{s})
  QUIB_VIEW_MODIFIER(controlSize, (ControlSize s), modifier::ControlSize{s})
  QUIB_VIEW_MODIFIER(labelStyle, (LabelStyle s), modifier::LabelStyle{s})
  QUIB_VIEW_MODIFIER(padding, (Edges e = Edges::all, std::optional<double> points = std::nullopt),
                     (modifier::Padding{e, points}))
  QUIB_VIEW_MODIFIER(symbolEffectTransition, (SymbolEffect e = SymbolEffect::automatic),
                     (modifier::SymbolEffectTransition{e, true}))
#undef QUIB_VIEW_MODIFIER
};

inline bool modifier::ContainerBackground::operator==(const ContainerBackground& o) const {
  return content == o.content && alignment == o.alignment;
}

// ---- builders ----

// A localized text: `key` looked up in the catalogue, placeholders (%@, %lld)
// filled with `arguments` in order.
Node text(std::string key, std::vector<TextArgument> arguments = {});
// A text shown as it is, never looked up.
Node verbatim(std::string content);
// A live timer text: counts down to `date` (M:SS, H:MM:SS from one hour), then
// up from it in the same form.
Node timerText(Date date);
// A system symbol by name; renderers map names through their one table.
Node image(std::string symbol);
// A title (a text node) with a symbol; how much shows is the labelStyle modifier.
Node label(Node title, std::string symbol);
// A button that runs `action`, drawn as `label`.
Node button(ActionInvocation action, Node label, ButtonRole role = ButtonRole::none);
Node vstack(HorizontalAlignment alignment, std::optional<double> spacing,
            std::vector<Node> children);
inline Node vstack(std::vector<Node> children) {
  return vstack(HorizontalAlignment::center, std::nullopt, std::move(children));
}
Node hstack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<Node> children);
inline Node hstack(std::vector<Node> children) {
  return hstack(VerticalAlignment::center, std::nullopt, std::move(children));
}
Node zstack(Alignment alignment, std::vector<Node> children);
Node spacer(std::optional<double> minLength = std::nullopt);
Node shape(ShapeKind kind, Fill fill);
Node empty();

// ---- names, as the JSON form spells them ----
std::string_view fontName(Font f);
std::string_view horizontalAlignmentName(HorizontalAlignment a);
std::string_view verticalAlignmentName(VerticalAlignment a);
std::string_view alignmentName(Alignment a);
std::string_view labelStyleName(LabelStyle s);
std::string_view buttonStyleName(ButtonStyle s);
std::string_view buttonBorderShapeName(ButtonBorderShape s);
std::string_view buttonRoleName(ButtonRole r);
std::string_view controlSizeName(ControlSize s);
std::string_view shapeKindName(ShapeKind k);
std::string_view redactionReasonName(RedactionReason r);
std::string_view edgesName(Edges e);

}  // namespace quib::platform::view
