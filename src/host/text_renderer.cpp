/*
 * Turns a view tree into terminal text. `render` walks the tree with a Context passed by value, so
 * a modifier reaches only its own subtree, and returns a Block of Lines made of styled Runs.
 * Horizontal stacks share the width that is left over among flexible children or spacers.
 * `serialize` turns runs into text and adds ANSI on/off escapes only when asked to, after all
 * measuring and cutting is done. `renderTextLines` cuts each line to the family's width, and
 * `renderTextBox` centres those lines vertically inside a rounded frame. The frame is never
 * shorter than the family's minimum height and is painted with the first container background
 * found in the tree.
 */
#include "host/text_renderer.hpp"

#include <algorithm>
#include <cmath>

#include "host/symbols.hpp"
#include "platform/text/text.hpp"
#include "platform/view/text.hpp"

namespace quib::host {

using namespace platform::view;

namespace {

constexpr std::string_view kEllipsis = "\u2026";  // …

// At most one of bold and dim comes from a single Font modifier; if both were set, `serialize`
// would use bold.
struct Style {
  std::optional<Color> foreground;
  bool bold = false;
  bool dim = false;
  bool operator==(const Style&) const = default;
};

struct Run {
  std::string text;
  Style style;
};

using Line = std::vector<Run>;
using Block = std::vector<Line>;

// `width` is the column budget that `truncate` and the hstack layout work to; `now` is used to
// resolve timer texts.
struct Context {
  Style style;
  bool redacted = false;
  LabelStyle labelStyle = LabelStyle::automatic;
  int width = 0;
  platform::Date now;
};

int lineWidth(const Line& line) {
  int w = 0;
  for (const auto& r : line) w += displayWidth(r.text);
  return w;
}

int blockWidth(const Block& block) {
  int w = 0;
  for (const auto& l : block) w = std::max(w, lineWidth(l));
  return w;
}

// Cuts a line to `width` columns, ending in an ellipsis when something was cut.
void truncate(Line& line, int width) {
  if (width <= 0) {
    line.clear();
    return;
  }
  if (lineWidth(line) <= width) return;
  Line cut;
  int used = 0;
  for (auto& run : line) {
    const int w = displayWidth(run.text);
    if (used + w <= width - 1) {
      cut.push_back(run);
      used += w;
      continue;
    }
    run.text = std::string(
        platform::text::fitColumns(run.text, static_cast<std::size_t>(width - 1 - used)));
    cut.push_back(run);
    cut.push_back(Run{std::string(kEllipsis), run.style});
    break;
  }
  if (cut.empty() || cut.back().text != kEllipsis) cut.push_back(Run{std::string(kEllipsis), {}});
  line = std::move(cut);
}

}  // namespace

std::string withoutControls(std::string_view text) {
  return platform::text::terminalText(text);
}

namespace {

Run makeRun(std::string text, const Context& ctx) {
  // Control characters are removed before redaction, so the redacted text is built from the
  // cleaned text.
  text = withoutControls(text);
  if (ctx.redacted) text = platform::text::redacted(text);
  return Run{std::move(text), ctx.style};
}

// Applies the modifiers that change how the subtree is drawn.
Context applyModifiers(const Node& node, Context ctx) {
  for (const auto& m : node.modifiers) {
    if (const auto* f = std::get_if<modifier::Font>(&m)) {
      ctx.style.bold = f->font == Font::headline || f->font == Font::title ||
                       f->font == Font::title2 || f->font == Font::title3 ||
                       f->font == Font::largeTitle;
      ctx.style.dim =
          f->font == Font::footnote || f->font == Font::caption || f->font == Font::caption2;
    } else if (const auto* c = std::get_if<modifier::ForegroundColor>(&m)) {
      ctx.style.foreground = c->color;
    } else if (std::holds_alternative<modifier::Redacted>(m)) {
      ctx.redacted = true;
    } else if (const auto* l = std::get_if<modifier::LabelStyle>(&m)) {
      ctx.labelStyle = l->style;
    }
  }
  return ctx;
}

// Only a Frame whose maxWidth is infinite counts; a finite maxWidth leaves the node at its natural
// width.
bool expandsHorizontally(const Node& node) {
  for (const auto& f : node.modifiersOf<modifier::Frame>()) {
    if (f.maxWidth && std::isinf(*f.maxWidth)) return true;
  }
  return false;
}

// Declared ahead because `inlineLabel`, `renderHStack` and `render` call one another.
Block render(const Node& node, Context ctx);

// `iconOnly` drops the title and `titleOnly` drops the glyph; any other style shows both, joined
// by one unstyled space. The title is only the first line of the first child.
Line inlineLabel(const Node& node, const Context& ctx) {
  Line line;
  const bool icon = ctx.labelStyle != LabelStyle::titleOnly;
  const bool title = ctx.labelStyle != LabelStyle::iconOnly;
  if (icon) line.push_back(makeRun(std::string(terminalGlyph(node.symbol)), ctx));
  if (title && !node.children.empty()) {
    const auto titleBlock = render(node.children.front(), ctx);
    if (!titleBlock.empty()) {
      if (icon) line.push_back(Run{" ", {}});
      for (const auto& r : titleBlock.front()) line.push_back(r);
    }
  }
  return line;
}

// Lays out children side by side. Each child is measured, one space is put between neighbours
// where neither is a spacer, and the spare columns go to the takers. Every row is then padded to
// each item's width, so columns line up across rows.
Block renderHStack(const Node& node, const Context& ctx) {
  struct Item {
    Block block;
    bool flexible = false;  // a spacer or a child that takes all width offered
    bool spacer = false;
  };
  std::vector<Item> items;
  int fixed = 0;
  for (const auto& child : node.children) {
    Item item;
    if (child.kind == NodeKind::spacer) {
      item.flexible = item.spacer = true;
    } else {
      Context childCtx = ctx;
      item.block = render(child, childCtx);
      // An empty child that is not text is dropped entirely, so it takes no gap. An empty text
      // keeps its place.
      if (item.block.empty() && child.kind != NodeKind::text) continue;
      item.flexible = expandsHorizontally(child);
    }
    if (!item.spacer) fixed += blockWidth(item.block);
    items.push_back(std::move(item));
  }
  if (items.empty()) return {};
  int gaps = 0;
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (!items[i].spacer && !items[i - 1].spacer) ++gaps;
  }
  // Example: width 20, fixed 10, 3 gaps leaves 7 spare columns. Never negative.
  int spare = std::max(0, ctx.width - fixed - gaps);
  // Children that want all the width get it before spacers do.
  std::vector<Item*> takers;
  for (auto& item : items) {
    if (item.flexible && !item.spacer) takers.push_back(&item);
  }
  // Spacers take the spare width only when no child expands.
  if (takers.empty()) {
    for (auto& item : items) {
      if (item.spacer) takers.push_back(&item);
    }
  }
  std::vector<int> widths;
  for (auto& item : items) widths.push_back(item.spacer ? 0 : blockWidth(item.block));
  for (std::size_t i = 0, t = 0; i < items.size(); ++i) {
    if (std::find(takers.begin(), takers.end(), &items[i]) == takers.end()) continue;
    // The remainder goes one column at a time to the first takers. Example: 7 spare among 3 takers
    // gives 3, 3 and 2.
    const int share = spare / static_cast<int>(takers.size()) +
                      (static_cast<int>(t) < spare % static_cast<int>(takers.size()) ? 1 : 0);
    widths[i] += share;
    ++t;
  }

  int height = 0;
  for (const auto& item : items) height = std::max(height, static_cast<int>(item.block.size()));
  // At least one row, so a stack of spacers still yields one blank line of the full width.
  Block out(static_cast<std::size_t>(std::max(height, 1)));
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& block = items[i].block;
    const int h = static_cast<int>(block.size());
    int top = 0;
    // Example: height 3 and a 1-line child give top 1 for centre and top 2 for bottom.
    if (node.verticalAlignment == VerticalAlignment::center) top = (height - h) / 2;
    if (node.verticalAlignment == VerticalAlignment::bottom) top = height - h;
    const bool gapBefore = i > 0 && !items[i].spacer && !items[i - 1].spacer;
    for (int row = 0; row < static_cast<int>(out.size()); ++row) {
      Line& line = out[static_cast<std::size_t>(row)];
      if (gapBefore) line.push_back(Run{" ", {}});
      int used = 0;
      if (row >= top && row < top + h) {
        for (const auto& r : block[static_cast<std::size_t>(row - top)]) line.push_back(r);
        used = lineWidth(block[static_cast<std::size_t>(row - top)]);
      }
      if (widths[i] > used)
        line.push_back(Run{std::string(static_cast<std::size_t>(widths[i] - used), ' '), {}});
    }
  }
  // Gaps and shares can still overflow when the fixed widths alone exceed the budget; this cut
  // brings each row back within it.
  for (auto& line : out) truncate(line, ctx.width);
  return out;
}

Block render(const Node& node, Context parent) {
  const Context ctx = applyModifiers(node, parent);
  switch (node.kind) {
    // Draw nothing here. Spacers get their width only inside `renderHStack`.
    case NodeKind::empty:
    case NodeKind::spacer:
    case NodeKind::shape:
      return {};
    case NodeKind::text: {
      // Timer and date texts are resolved as of `ctx.now`, so a redraw is needed to keep them
      // current.
      Line line{makeRun(resolvedText(node.text, ctx.now), ctx)};
      truncate(line, ctx.width);
      return {line};
    }
    case NodeKind::image:
      return {Line{makeRun(std::string(terminalGlyph(node.symbol)), ctx)}};
    case NodeKind::label: {
      Line line = inlineLabel(node, ctx);
      truncate(line, ctx.width);
      return {line};
    }
    case NodeKind::button: {
      // When several border shapes are given, the last one decides; only `circle` gives round
      // brackets.
      bool round = false;
      for (const auto& s : node.modifiersOf<modifier::ButtonBorderShape>()) {
        round = s.shape == ButtonBorderShape::circle;
      }
      Line line{Run{round ? "(" : "[", ctx.style}};
      if (!node.children.empty()) {
        const auto& child = node.children.front();
        // A label child gets its own modifiers applied here, because `inlineLabel` uses the
        // context it is given as it is. Other children go through `render`, which applies them
        // itself, and only their first line is kept.
        const Context labelCtx = applyModifiers(child, ctx);
        Line inner = child.kind == NodeKind::label
                         ? inlineLabel(child, labelCtx)
                         : (render(child, ctx).empty() ? Line{} : render(child, ctx).front());
        for (auto& r : inner) line.push_back(std::move(r));
      }
      line.push_back(Run{round ? ")" : "]", ctx.style});
      truncate(line, ctx.width);
      return {line};
    }
    case NodeKind::vstack:
    // A zstack's layers are listed one under another, like a vstack, but are never aligned.
    case NodeKind::zstack: {
      Block out;
      for (const auto& child : node.children) {
        for (auto& line : render(child, ctx)) out.push_back(std::move(line));
      }
      // Lines are aligned against the widest line. Example: widest 10, a 4-column line centred
      // gets 3 spaces on the left; trailing alignment would give it 6. An expanding vstack stays
      // leading.
      if (node.kind == NodeKind::vstack &&
          node.horizontalAlignment != HorizontalAlignment::leading && !expandsHorizontally(node)) {
        const int w = blockWidth(out);
        for (auto& line : out) {
          const int pad = w - lineWidth(line);
          const int left = node.horizontalAlignment == HorizontalAlignment::center ? pad / 2 : pad;
          if (left > 0)
            line.insert(line.begin(), Run{std::string(static_cast<std::size_t>(left), ' '), {}});
        }
      }
      return out;
    }
    case NodeKind::hstack:
      return renderHStack(node, ctx);
  }
  return {};
}

// Named colours use the eight basic SGR codes (30–37 for text, 40–47 for background), with orange
// sharing yellow's code. Gray and secondary use bright black. Primary and clear return no escape,
// which leaves the terminal default.
std::string ansiColor(const Color& color, bool background) {
  if (const auto* named = std::get_if<Color::Named>(&color.value)) {
    int code = -1;
    switch (*named) {
      case Color::Named::black:
        code = 0;
        break;
      case Color::Named::red:
        code = 1;
        break;
      case Color::Named::green:
        code = 2;
        break;
      case Color::Named::yellow:
        code = 3;
        break;
      case Color::Named::orange:
        code = 3;
        break;
      case Color::Named::blue:
        code = 4;
        break;
      case Color::Named::white:
        code = 7;
        break;
      case Color::Named::gray:
      case Color::Named::secondary:
        return background ? "\x1b[100m" : "\x1b[90m";
      case Color::Named::primary:
      case Color::Named::clear:
        return {};
    }
    return "\x1b[" + std::to_string((background ? 40 : 30) + code) + "m";
  }
  // RGB colours use 24-bit escapes. Each component is clamped to 0–1 and rounded to 0–255, so 0.5
  // gives lround(127.5) = 128. A colour with no opacity gives no escape.
  const auto& c = std::get<Color::RGBA>(color.value);
  if (c.opacity <= 0) return {};
  auto component = [](double v) {
    return std::to_string(static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)));
  };
  return std::string("\x1b[") + (background ? "48" : "38") + ";2;" + component(c.red) + ";" +
         component(c.green) + ";" + component(c.blue) + "m";
}

// Each run gets its own on and off sequence, so a style never carries into the next run or past
// the line's end. 22m ends both bold and dim, and 39m restores the default text colour.
std::string serialize(const Line& line, bool ansi) {
  std::string out;
  for (const auto& run : line) {
    if (!ansi) {
      out += run.text;
      continue;
    }
    std::string on;
    std::string off;
    if (run.style.bold) {
      on += "\x1b[1m";
      off += "\x1b[22m";
    } else if (run.style.dim) {
      on += "\x1b[2m";
      off += "\x1b[22m";
    }
    if (run.style.foreground) {
      const auto fg = ansiColor(*run.style.foreground, false);
      if (!fg.empty()) {
        on += fg;
        off += "\x1b[39m";
      }
    }
    out += on + run.text + off;
  }
  return out;
}

// The first container background in the tree, outermost first.
const modifier::ContainerBackground* findBackground(const Node& node) {
  for (const auto& m : node.modifiers) {
    if (const auto* b = std::get_if<modifier::ContainerBackground>(&m)) return b;
  }
  for (const auto& child : node.children) {
    if (const auto* b = findBackground(child)) return b;
  }
  return nullptr;
}

// A shape gives its fill colour; any other content gives its first foreground colour. If there is
// neither, there is no background.
std::optional<Color> backgroundColor(const Node& root) {
  const auto* background = findBackground(root);
  if (!background || background->content.empty()) return std::nullopt;
  const Node& content = background->content.front();
  if (content.kind == NodeKind::shape) return content.fill.color;
  for (const auto& c : content.modifiersOf<modifier::ForegroundColor>()) return c.color;
  return std::nullopt;
}

// Rows a box keeps even when its content has fewer lines.
int minimumHeight(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::accessoryInline:
      return 1;
    case WidgetFamily::accessoryCircular:
      return 3;
    case WidgetFamily::accessoryRectangular:
      return 3;
    case WidgetFamily::accessoryCorner:
      return 2;
    default:
      return 5;
  }
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

int displayWidth(std::string_view text) {
  return static_cast<int>(platform::text::columns(text));
}

// Values that the switch does not list fall through to 30 columns.
int familyTextWidth(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::accessoryCircular:
      return 9;
    case WidgetFamily::accessoryRectangular:
      return 30;
    case WidgetFamily::accessoryInline:
      return 40;
    case WidgetFamily::accessoryCorner:
      return 12;
    case WidgetFamily::systemSmall:
      return 22;
    case WidgetFamily::systemMedium:
      return 46;
    case WidgetFamily::systemLarge:
      return 46;
    case WidgetFamily::systemExtraLarge:
      return 70;
  }
  return 30;
}

std::vector<std::string> renderTextLines(const Node& root, WidgetFamily family,
                                         const TextRenderOptions& options) {
  Context ctx;
  ctx.width = options.width > 0 ? options.width : familyTextWidth(family);
  ctx.now = options.now;
  Block block = render(root, ctx);
  std::vector<std::string> out;
  for (auto& line : block) {
    // Cut again at the top level, so that no line, whatever node kind produced it, goes past the
    // width before escapes are added.
    truncate(line, ctx.width);
    out.push_back(serialize(line, options.ansi));
  }
  return out;
}

std::string renderTextBox(const Node& root, WidgetFamily family, std::string_view title,
                          const TextRenderOptions& options) {
  const int width = options.width > 0 ? options.width : familyTextWidth(family);
  // The resolved width is passed down, so the lines and the frame always agree on it.
  auto lines = renderTextLines(root, family, {options.ansi, options.now, width});
  const int height = std::max(minimumHeight(family), static_cast<int>(lines.size()));
  // Example: a minimum of 5 rows and 2 lines give top 1, so the content fills rows 1 and 2.
  const int top = (height - static_cast<int>(lines.size())) / 2;
  const bool centred = family == WidgetFamily::accessoryCircular;

  std::string background;
  if (options.ansi) {
    if (const auto color = backgroundColor(root)) background = ansiColor(*color, true);
  }
  std::string out;
  out += std::string(title) + "\n";
  // The width + 2 leaves one blank column between the frame and the content on each side.
  out += "\u256D" + repeat("\u2500", width + 2) + "\u256E\n";
  for (int row = 0; row < height; ++row) {
    std::string content;
    int used = 0;
    if (row >= top && row < top + static_cast<int>(lines.size())) {
      content = lines[static_cast<std::size_t>(row - top)];
      used = displayWidth(content);
    }
    // Only circular widgets are centred horizontally. Example: width 9 with 5 used gives 2 columns
    // left and 2 right.
    int left = centred ? (width - used) / 2 : 0;
    int right = width - used - left;
    out += "\u2502";
    // The background covers only the inside of the frame; 49m resets it before the right border.
    out += background;
    out += std::string(static_cast<std::size_t>(left + 1), ' ') + content +
           std::string(static_cast<std::size_t>(std::max(0, right) + 1), ' ');
    if (!background.empty()) out += "\x1b[49m";
    out += "\u2502\n";
  }
  out += "\u2570" + repeat("\u2500", width + 2) + "\u256F\n";
  return out;
}

// Searches the whole tree for any text node whose content is a timer.
bool containsTimer(const Node& node) {
  if (node.kind == NodeKind::text && node.text.kind == TextContent::Kind::timer) return true;
  for (const auto& child : node.children) {
    if (containsTimer(child)) return true;
  }
  return false;
}

}  // namespace quib::host
