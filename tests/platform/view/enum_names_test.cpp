// The texts enum values are written as in JSON, on the command line and in
// logs. Readers elsewhere (the web face, stored placements, scripts) match
// them literally, so every enumerator's text is pinned here, spelled out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/view/environment.hpp"
#include "platform/view/node.hpp"
#include "platform/view/widget_family.hpp"

namespace quib::platform::view {
namespace {

// Pairs one enumerator with the exact text its name function has to return.
template <class E>
struct Named {
  E value;
  const char* text;
};

// E cannot be deduced from a braced list of pairs, so every call names it; F is deduced from the
// function passed in.
template <class E, class F>
void expectTexts(F name, std::initializer_list<Named<E>> cases, const char* fallback) {
  // Streaming the expected text makes a failure name the enumerator that drifted.
  for (const auto& c : cases) EXPECT_EQ(name(c.value), c.text) << c.text;
  // A value outside the enumerators (from a cast) still gets a text.
  EXPECT_EQ(name(static_cast<E>(1000)), fallback);
}

// Each call lists every enumerator of one view enum with its text, and ends with the text a stray
// value falls back to. The fallback differs per enum, so it is pinned individually.
TEST(EnumNamesTest, ViewEnumsKeepTheirTexts) {
  using N = Color::Named;
  // Besides plain colours the list covers clear, primary and secondary; a stray value reads as
  // "primary".
  expectTexts<N>(colorName,
                 {{N::red, "red"},
                  {N::green, "green"},
                  {N::blue, "blue"},
                  {N::yellow, "yellow"},
                  {N::orange, "orange"},
                  {N::gray, "gray"},
                  {N::white, "white"},
                  {N::black, "black"},
                  {N::clear, "clear"},
                  {N::primary, "primary"},
                  {N::secondary, "secondary"}},
                 "primary");
  // A stray node kind reads as "empty", the same text NodeKind::empty has.
  expectTexts<NodeKind>(nodeKindName,
                        {{NodeKind::empty, "empty"},
                         {NodeKind::text, "text"},
                         {NodeKind::image, "image"},
                         {NodeKind::label, "label"},
                         {NodeKind::button, "button"},
                         {NodeKind::vstack, "vstack"},
                         {NodeKind::hstack, "hstack"},
                         {NodeKind::zstack, "zstack"},
                         {NodeKind::spacer, "spacer"},
                         {NodeKind::shape, "shape"}},
                        "empty");
  // Font falls back to "body", matching Font::body.
  expectTexts<Font>(fontName,
                    {{Font::largeTitle, "largeTitle"},
                     {Font::title, "title"},
                     {Font::title2, "title2"},
                     {Font::title3, "title3"},
                     {Font::headline, "headline"},
                     {Font::subheadline, "subheadline"},
                     {Font::body, "body"},
                     {Font::callout, "callout"},
                     {Font::footnote, "footnote"},
                     {Font::caption, "caption"},
                     {Font::caption2, "caption2"}},
                    "body");
  using H = HorizontalAlignment;
  // All three alignment enums fall back to "center".
  expectTexts<H>(horizontalAlignmentName,
                 {{H::leading, "leading"}, {H::center, "center"}, {H::trailing, "trailing"}},
                 "center");
  using V = VerticalAlignment;
  expectTexts<V>(verticalAlignmentName,
                 {{V::top, "top"}, {V::center, "center"}, {V::bottom, "bottom"}}, "center");
  using A = Alignment;
  expectTexts<A>(alignmentName,
                 {{A::topLeading, "topLeading"},
                  {A::top, "top"},
                  {A::topTrailing, "topTrailing"},
                  {A::leading, "leading"},
                  {A::center, "center"},
                  {A::trailing, "trailing"},
                  {A::bottomLeading, "bottomLeading"},
                  {A::bottom, "bottom"},
                  {A::bottomTrailing, "bottomTrailing"}},
                 "center");
  using L = LabelStyle;
  // LabelStyle, ButtonStyle and ButtonBorderShape all fall back to "automatic".
  expectTexts<L>(labelStyleName,
                 {{L::automatic, "automatic"},
                  {L::titleAndIcon, "titleAndIcon"},
                  {L::titleOnly, "titleOnly"},
                  {L::iconOnly, "iconOnly"}},
                 "automatic");
  using B = ButtonStyle;
  expectTexts<B>(buttonStyleName,
                 {{B::automatic, "automatic"},
                  {B::bordered, "bordered"},
                  {B::borderedProminent, "borderedProminent"},
                  {B::borderless, "borderless"},
                  {B::plain, "plain"}},
                 "automatic");
  using S = ButtonBorderShape;
  expectTexts<S>(buttonBorderShapeName,
                 {{S::automatic, "automatic"},
                  {S::capsule, "capsule"},
                  {S::circle, "circle"},
                  {S::roundedRectangle, "roundedRectangle"}},
                 "automatic");
  using R = ButtonRole;
  // A stray role reads as "none", the role a button JSON carries when no role was set.
  expectTexts<R>(buttonRoleName,
                 {{R::none, "none"}, {R::cancel, "cancel"}, {R::destructive, "destructive"}},
                 "none");
  using C = ControlSize;
  // ControlSize falls back to "regular", which sits in the middle of the list.
  expectTexts<C>(controlSizeName,
                 {{C::mini, "mini"},
                  {C::small, "small"},
                  {C::regular, "regular"},
                  {C::large, "large"},
                  {C::extraLarge, "extraLarge"}},
                 "regular");
  // ShapeKind falls back to "rectangle", and RedactionReason below to "placeholder".
  expectTexts<ShapeKind>(shapeKindName,
                         {{ShapeKind::rectangle, "rectangle"},
                          {ShapeKind::roundedRectangle, "roundedRectangle"},
                          {ShapeKind::circle, "circle"},
                          {ShapeKind::capsule, "capsule"},
                          {ShapeKind::containerRelative, "containerRelative"}},
                         "rectangle");
  using RR = RedactionReason;
  expectTexts<RR>(redactionReasonName,
                  {{RR::placeholder, "placeholder"},
                   {RR::privacy, "privacy"},
                   {RR::invalidated, "invalidated"}},
                  "placeholder");
  // Edges falls back to "all".
  expectTexts<Edges>(edgesName,
                     {{Edges::all, "all"},
                      {Edges::top, "top"},
                      {Edges::leading, "leading"},
                      {Edges::bottom, "bottom"},
                      {Edges::trailing, "trailing"},
                      {Edges::horizontal, "horizontal"},
                      {Edges::vertical, "vertical"}},
                     "all");
}

TEST(EnumNamesTest, EnvironmentEnumsKeepTheirTexts) {
  using F = WidgetFamily;
  // Unlike the view enums, WidgetFamily falls back to "unknown", the text of no enumerator; the
  // last test checks that familyNamed refuses it, so a stray value never reads back as a family.
  expectTexts<F>(familyName,
                 {{F::systemSmall, "systemSmall"},
                  {F::systemMedium, "systemMedium"},
                  {F::systemLarge, "systemLarge"},
                  {F::systemExtraLarge, "systemExtraLarge"},
                  {F::accessoryCircular, "accessoryCircular"},
                  {F::accessoryRectangular, "accessoryRectangular"},
                  {F::accessoryInline, "accessoryInline"},
                  {F::accessoryCorner, "accessoryCorner"}},
                 "unknown");
  // A stray colour scheme reads as "dark", not "light".
  expectTexts<ColorScheme>(colorSchemeName,
                           {{ColorScheme::light, "light"}, {ColorScheme::dark, "dark"}}, "dark");
  using M = WidgetRenderingMode;
  // A stray rendering mode reads as "fullColor".
  expectTexts<M>(renderingModeName,
                 {{M::fullColor, "fullColor"}, {M::accented, "accented"}, {M::vibrant, "vibrant"}},
                 "fullColor");
}

TEST(EnumNamesTest, FamiliesAreListedInDeclarationOrderAndReadBackExactly) {
  // Copying the array into a vector lets EXPECT_EQ compare it against the literal list and print
  // both on failure.
  const std::vector<WidgetFamily> all(std::begin(kAllWidgetFamilies), std::end(kAllWidgetFamilies));
  EXPECT_EQ(all, (std::vector<WidgetFamily>{
                     WidgetFamily::systemSmall, WidgetFamily::systemMedium,
                     WidgetFamily::systemLarge, WidgetFamily::systemExtraLarge,
                     WidgetFamily::accessoryCircular, WidgetFamily::accessoryRectangular,
                     WidgetFamily::accessoryInline, WidgetFamily::accessoryCorner}));
  // Each family's text must read back to the same family, so familyName and familyNamed stay
  // inverses.
  for (const auto f : all) EXPECT_EQ(familyNamed(familyName(f)), f);
  // Only the exact spelling: no other case, no blanks, no prefix, nothing
  // after an embedded NUL, and not the fallback text.
  for (const std::string& bad :
       {std::string("SystemSmall"), std::string("systemsmall"), std::string(" systemSmall"),
        std::string("systemSmall "), std::string("system"), std::string("systemSmallX"),
        std::string("systemSmall\0x", 13), std::string("\0", 1), std::string("unknown"),
        std::string(), std::string(100000, 'a')}) {
    // The 13-byte string with an embedded NUL shows that lookup uses the whole length rather than
    // stopping at the NUL; the empty and 100000-byte inputs cover the size extremes.
    EXPECT_FALSE(familyNamed(bad)) << ::testing::PrintToString(bad);
  }
}

}  // namespace
}  // namespace quib::platform::view
