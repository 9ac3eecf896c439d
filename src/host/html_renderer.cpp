/*
 * Turns a view tree into an HTML fragment by recursion. render builds each node's element from its
 * kind, after modifierAttributes has folded the node's modifiers into classes, inline styles, data
 * attributes and an optional container-background block. A Context is passed down by value, so a
 * Redacted modifier marks only that node and what lies beneath it, and every text and symbol there
 * is rendered in redacted form. Colours and lengths become CSS through cssColor, cssFill and
 * number. Texts and data-attribute values go through htmlEscape. renderHtml starts the walk with
 * redaction off and the time that texts are resolved against.
 */
#include "host/html_renderer.hpp"

#include <cmath>

#include "host/symbols.hpp"
#include "platform/json/encoder.hpp"
#include "platform/text/text.hpp"
#include "platform/view/text.hpp"

namespace quib::host {

using namespace platform::view;

namespace {

// Named colours become CSS custom properties, so the page's stylesheet decides the actual colour;
// for a colour named blue this gives var(--q-blue). Clear is the one named colour written
// literally, as transparent.
std::string cssColor(const Color& color) {
  if (const auto* named = std::get_if<Color::Named>(&color.value)) {
    if (*named == Color::Named::clear) return "transparent";
    return "var(--q-" + std::string(colorName(*named)) + ")";
  }
  const auto& c = std::get<Color::RGBA>(color.value);
  // Each channel is clamped to 0..1, scaled to 0..255 and rounded: 0.5 gives lround(127.5) = 128,
  // and 1.2 gives 255. Opacity stays a clamped 0..1 number, as CSS rgba expects.
  auto channel = [](double v) {
    return std::to_string(static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)));
  };
  return "rgba(" + channel(c.red) + ", " + channel(c.green) + ", " + channel(c.blue) + ", " +
         platform::json::formatNumber(std::clamp(c.opacity, 0.0, 1.0)) + ")";
}

std::string cssFill(const Fill& fill) {
  const auto c = cssColor(fill.color);
  if (!fill.gradient) return c;
  // The gradient form of a colour: the colour, darkening towards the bottom.
  return "linear-gradient(180deg, " + c + ", color-mix(in srgb, " + c + " 70%, black))";
}

// An infinite length means "as much as there is room for" and is written as 100%. Any finite value
// is written by the JSON number formatter with px appended.
std::string number(double v) {
  if (std::isinf(v)) return "100%";
  return platform::json::formatNumber(v) + "px";
}

// redacted turns on at a Redacted modifier and stays on for everything beneath it; now is the time
// that text contents are resolved against.
struct Context {
  bool redacted = false;
  platform::Date now;
};

// The attribute parts of one element. background holds markup that render wraps around the
// element, not an attribute.
struct Attributes {
  std::vector<std::string> classes;
  std::vector<std::string> styles;
  std::vector<std::pair<std::string, std::string>> data;
  std::string background;  // container background markup

  // Writes class first, then style, then the data pairs in their stored order. An empty list
  // writes no attribute at all, and only data values are escaped.
  std::string render() const {
    std::string out;
    if (!classes.empty()) {
      out += " class=\"";
      for (std::size_t i = 0; i < classes.size(); ++i) out += (i ? " " : "") + classes[i];
      out += "\"";
    }
    if (!styles.empty()) {
      out += " style=\"";
      for (std::size_t i = 0; i < styles.size(); ++i) out += (i ? " " : "") + styles[i];
      out += "\"";
    }
    for (const auto& [k, v] : data) out += " " + k + "=\"" + htmlEscape(v) + "\"";
    return out;
  }
};

// Declared ahead because modifierAttributes renders a container background's content.
std::string render(const Node& node, Context ctx);

// The first class is always q-<kind>. Modifiers are applied in list order, and styles are
// appended, so a later declaration of the same CSS property wins. ctx is taken by reference so
// that a Redacted modifier also reaches the node's own text and children in render.
Attributes modifierAttributes(const Node& node, Context& ctx) {
  Attributes a;
  a.classes.push_back("q-" + std::string(nodeKindName(node.kind)));
  for (const auto& m : node.modifiers) {
    std::visit(
        [&](const auto& x) {
          using M = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<M, modifier::Font>) {
            a.classes.push_back("q-font-" + std::string(fontName(x.font)));
          } else if constexpr (std::is_same_v<M, modifier::ForegroundColor>) {
            a.styles.push_back("color: " + cssColor(x.color) + ";");
          } else if constexpr (std::is_same_v<M, modifier::LineLimit>) {
            a.classes.push_back("q-line-limit");
            a.styles.push_back("--q-line-limit: " + std::to_string(x.lines) + ";");
          } else if constexpr (std::is_same_v<M, modifier::MinimumScaleFactor>) {
            a.data.emplace_back("data-minimum-scale", platform::json::formatNumber(x.factor));
          } else if constexpr (std::is_same_v<M, modifier::WidgetAccentable>) {
            if (x.accentable) a.classes.push_back("q-accentable");
          } else if constexpr (std::is_same_v<M, modifier::InvalidatableContent>) {
            if (x.invalidatable) a.classes.push_back("q-invalidatable");
          } else if constexpr (std::is_same_v<M, modifier::Redacted>) {
            // Because this changes ctx in place, a ContainerBackground listed after Redacted is
            // rendered redacted, but one listed before it is not.
            a.classes.push_back("q-redacted");
            ctx.redacted = true;
          } else if constexpr (std::is_same_v<M, modifier::ContainerBackground>) {
            // Only the first content view is rendered; empty content leaves no background.
            if (!x.content.empty()) {
              a.background = "<div class=\"q-container-background q-align-" +
                             std::string(alignmentName(x.alignment)) + "\">" +
                             render(x.content.front(), ctx) + "</div>";
            }
          } else if constexpr (std::is_same_v<M, modifier::Frame>) {
            if (x.minWidth) a.styles.push_back("min-width: " + number(*x.minWidth) + ";");
            if (x.maxWidth) a.styles.push_back("max-width: " + number(*x.maxWidth) + ";");
            // An infinite maxWidth also sets width: 100%, so the element actually stretches
            // instead of merely being allowed to.
            if (x.maxWidth && std::isinf(*x.maxWidth)) a.styles.push_back("width: 100%;");
            if (x.minHeight) a.styles.push_back("min-height: " + number(*x.minHeight) + ";");
            if (x.maxHeight) a.styles.push_back("max-height: " + number(*x.maxHeight) + ";");
            a.classes.push_back("q-frame-" + std::string(alignmentName(x.alignment)));
          } else if constexpr (std::is_same_v<M, modifier::ButtonStyle>) {
            a.classes.push_back("q-button-" + std::string(buttonStyleName(x.style)));
          } else if constexpr (std::is_same_v<M, modifier::ButtonBorderShape>) {
            a.classes.push_back("q-border-" + std::string(buttonBorderShapeName(x.shape)));
          } else if constexpr (std::is_same_v<M, modifier::ControlSize>) {
            a.classes.push_back("q-control-" + std::string(controlSizeName(x.size)));
          } else if constexpr (std::is_same_v<M, modifier::LabelStyle>) {
            a.classes.push_back("q-label-" + std::string(labelStyleName(x.style)));
          } else if constexpr (std::is_same_v<M, modifier::Padding>) {
            // Without points the amount comes from the stylesheet's --q-padding.
            const std::string amount = x.points ? number(*x.points) : "var(--q-padding)";
            switch (x.edges) {
              case Edges::all:
                a.styles.push_back("padding: " + amount + ";");
                break;
              case Edges::top:
                a.styles.push_back("padding-top: " + amount + ";");
                break;
              case Edges::bottom:
                a.styles.push_back("padding-bottom: " + amount + ";");
                break;
              // Leading and trailing map to the inline-start and inline-end sides, so they follow
              // the writing direction.
              case Edges::leading:
                a.styles.push_back("padding-inline-start: " + amount + ";");
                break;
              case Edges::trailing:
                a.styles.push_back("padding-inline-end: " + amount + ";");
                break;
              case Edges::horizontal:
                a.styles.push_back("padding-inline: " + amount + ";");
                break;
              case Edges::vertical:
                a.styles.push_back("padding-block: " + amount + ";");
                break;
            }
          } else if constexpr (std::is_same_v<M, modifier::SymbolEffectTransition>) {
            a.classes.push_back("q-symbol-transition");
          }
        },
        m);
  }
  return a;
}

// The symbol becomes an icon class through htmlIconName and is also kept, escaped, in data-symbol.
// Under redaction an extra class marks it. aria-hidden keeps the icon out of the accessibility
// tree.
std::string symbolMarkup(const std::string& symbol, const Context& ctx) {
  return "<span class=\"q-symbol q-icon-" + std::string(htmlIconName(symbol)) +
         (ctx.redacted ? " q-redacted-symbol" : "") + "\" data-symbol=\"" + htmlEscape(symbol) +
         "\" aria-hidden=\"true\"></span>";
}

std::string render(const Node& node, Context parent) {
  // A copy of the parent context, so that redaction switched on here reaches only this subtree.
  Context ctx = parent;
  Attributes a = modifierAttributes(node, ctx);
  std::string inner;
  std::string tag = "div";
  switch (node.kind) {
    case NodeKind::empty:
      tag = "span";
      break;
    case NodeKind::spacer:
      tag = "span";
      if (node.minLength) a.styles.push_back("min-width: " + number(*node.minLength) + ";");
      break;
    case NodeKind::text: {
      tag = "span";
      std::string text = resolvedText(node.text, ctx.now);
      // A timer carries its target date in ISO 8601 form, so the page can keep counting after the
      // fragment is sent.
      if (node.text.kind == TextContent::Kind::timer) {
        a.classes.push_back("q-timer");
        a.data.emplace_back("data-timer-target", node.text.date.iso8601());
      }
      if (node.text.kind == TextContent::Kind::localized)
        a.data.emplace_back("data-key", node.text.key);
      // Redaction replaces the resolved text before escaping, so the shown text never reaches the
      // markup.
      inner = htmlEscape(ctx.redacted ? platform::text::redacted(text) : text);
      break;
    }
    case NodeKind::image:
      tag = "span";
      inner = symbolMarkup(node.symbol, ctx);
      break;
    case NodeKind::label:
      tag = "span";
      // A label shows its icon and then only its first child, as the title.
      inner = "<span class=\"q-label-icon\">" + symbolMarkup(node.symbol, ctx) + "</span>";
      if (!node.children.empty()) {
        inner += "<span class=\"q-label-title\">" + render(node.children.front(), ctx) + "</span>";
      }
      break;
    case NodeKind::button:
      tag = "button";
      // Inserted at the front so it is written as the first data attribute. An explicit
      // type="button" also stops the button from acting as a form's submit button.
      a.data.insert(a.data.begin(), {"type", "button"});
      if (node.action) {
        a.data.emplace_back("data-action", node.action->actionName);
        // The parameters are serialised to JSON text here; Attributes::render escapes that text
        // into the attribute.
        a.data.emplace_back("data-parameters",
                            platform::json::write(boost::json::value(node.action->parameters)));
      }
      a.data.emplace_back("data-role", std::string(buttonRoleName(node.role)));
      for (const auto& child : node.children) inner += render(child, ctx);
      break;
    case NodeKind::vstack:
    case NodeKind::hstack:
    case NodeKind::zstack:
      // The alignment class follows each stack's cross axis: a vstack aligns horizontally, an
      // hstack vertically, and a zstack on both axes.
      if (node.kind == NodeKind::vstack) {
        a.classes.push_back("q-align-" +
                            std::string(horizontalAlignmentName(node.horizontalAlignment)));
      } else if (node.kind == NodeKind::hstack) {
        a.classes.push_back("q-align-" +
                            std::string(verticalAlignmentName(node.verticalAlignment)));
      } else {
        a.classes.push_back("q-align-" + std::string(alignmentName(node.alignment)));
      }
      // Without a spacing value no gap is written, and the stylesheet decides the gap.
      if (node.spacing) a.styles.push_back("gap: " + number(*node.spacing) + ";");
      for (const auto& child : node.children) inner += render(child, ctx);
      break;
    case NodeKind::shape:
      a.classes.push_back("q-shape-" + std::string(shapeKindName(node.shape)));
      a.styles.push_back("background: " + cssFill(node.fill) + ";");
      break;
  }
  std::string out = "<" + tag + a.render() + ">" + inner + "</" + tag + ">";
  // The wrapper holds the background markup followed by the element itself.
  if (!a.background.empty()) {
    // The background sits behind the view inside one positioned container.
    out = "<div class=\"q-widget\">" + a.background + out + "</div>";
  }
  return out;
}

}  // namespace

std::string htmlEscape(std::string_view text) {
  // Server texts may hold bytes that are not UTF-8; a page (and the JSON
  // that carries it) may not.
  return platform::text::markupEscaped(platform::text::validUtf8(text));
}

// The walk starts unredacted; only Redacted modifiers in the tree turn redaction on.
std::string renderHtml(const Node& root, platform::Date now) {
  return render(root, {false, now});
}

}  // namespace quib::host
