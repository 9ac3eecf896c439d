// The kind texts the web face and `quib intents` print; scripts read them.
#include <gtest/gtest.h>

#include "platform/appintents/app_intent.hpp"
#include "platform/appintents/result.hpp"

namespace quib::platform::appintents {
namespace {

// Scripts match these texts exactly, so each kind's text is fixed here. entityList prints
// "entities", which differs from its case name.
TEST(KindNamesTest, ParameterAndResultKindsKeepTheirTexts) {
  const std::pair<ParameterKind, const char*> parameters[] = {
      {ParameterKind::flag, "flag"},           {ParameterKind::integer, "integer"},
      {ParameterKind::date, "date"},           {ParameterKind::entity, "entity"},
      {ParameterKind::entityList, "entities"}, {ParameterKind::enumeration, "enumeration"},
  };
  for (const auto& [kind, text] : parameters) EXPECT_EQ(parameterKindName(kind), text);
  // A value outside the enumeration gives "unknown" instead of failing.
  EXPECT_EQ(parameterKindName(static_cast<ParameterKind>(1000)), "unknown");

  using K = IntentResult::Kind;
  const std::pair<K, const char*> results[] = {
      {K::empty, "empty"}, {K::dialog, "dialog"}, {K::snippet, "snippet"}, {K::openURL, "openURL"}};
  for (const auto& [kind, text] : results) EXPECT_EQ(resultKindName(kind), text);
  // The result kinds follow the same rule: out-of-range values give "unknown".
  EXPECT_EQ(resultKindName(static_cast<K>(1000)), "unknown");
}

}  // namespace
}  // namespace quib::platform::appintents
