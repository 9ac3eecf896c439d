/*
 * Tests LaunchAppIntent through the intent registry with a fake desktop installed by
 * ScopedDesktop: its environment lookup answers DISPLAY only while session is true, and its
 * command runner records each argv and reports exit status 0. The checks cover the link each
 * target opens, what happens with no display, the enum offered for the target and how an
 * unparsable link fails.
 */
#include "actions/launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "actions/registry.hpp"
#include "platform/appintents/open_url.hpp"
#include "platform/appintents/runner.hpp"

namespace {

using namespace quib::actions;
namespace appintents = quib::platform::appintents;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands in for the desktop session; runs holds every command line launched, in order.
struct Desktop {
  bool session = true;
  std::vector<std::vector<std::string>> runs;
  // Both callbacks capture this, so the Desktop must outlive the ScopedDesktop that uses it.
  appintents::OpenURLAction::Desktop desktop() {
    return {[this](const char* name) -> std::optional<std::string> {
              if (session && std::string(name) == "DISPLAY") return ":0";
              return std::nullopt;
            },
            [this](const std::vector<std::string>& argv) -> std::optional<int> {
              runs.push_back(argv);
              return 0;
            }};
  }
};

// Runs the intent by name with the target as its only text parameter.
appintents::IntentResult launch(const std::string& target) {
  return appintents::runIntent(intentRegistry(), {"LaunchAppIntent", {{"target", target}}});
}

// A bare tab name and its full link resolve to the same tab.
TEST(LaunchAppIntentTest, EachTabOpensExactlyItsDeepLink) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dashboard", "quib://tab/dashboard"},
      {"statistics", "quib://tab/statistics"},
      {"querylog", "quib://tab/querylog"},
      {"quib://tab/querylog", "quib://tab/querylog"},
  };
  for (const auto& [target, link] : cases) {
    // A fresh Desktop per case keeps runs limited to this one launch.
    Desktop desktop;
    appintents::ScopedDesktop scoped(desktop.desktop());
    const auto result = launch(target);
    ASSERT_EQ(result.kind(), appintents::IntentResult::Kind::openURL);
    // The environment was asked first, with the same URL the result opens.
    EXPECT_THAT(desktop.runs, ElementsAre(ElementsAre("xdg-open", link)));
    EXPECT_EQ(result.opensIntent()->url, link);
    EXPECT_TRUE(result.openOutcome()->handedToDesktop);
  }
}

TEST(LaunchAppIntentTest, WithoutADesktopTheResultSaysTheLinkWasOnlyReported) {
  Desktop desktop;
  // Without a session the lookup gives no DISPLAY, so nothing is run, yet the result still carries
  // the link.
  desktop.session = false;
  appintents::ScopedDesktop scoped(desktop.desktop());
  const auto result = launch("statistics");
  EXPECT_EQ(result.opensIntent()->url, "quib://tab/statistics");
  EXPECT_FALSE(result.openOutcome()->handedToDesktop);
  EXPECT_THAT(desktop.runs, IsEmpty());
}

TEST(LaunchAppIntentTest, TabsAreOfferedInOrderAndOtherLinksGiveNoValue) {
  const auto& d = appintents::enumDescription<LaunchAppEnum>();
  EXPECT_EQ(d.typeDisplayName, "QUIB's tabs");
  std::vector<std::string> titles;
  for (const auto& c : d.cases) titles.emplace_back(c.displayTitle);
  EXPECT_THAT(titles, ElementsAre("Dashboard", "Statistics", "Query Log"));
  // Raw values are the links themselves, so an unlisted tab link has no case, and the name
  // "settings" is refused as input.
  EXPECT_EQ(d.fromRawValue("quib://tab/settings"), std::nullopt);
  EXPECT_THROW(launch("settings"), appintents::IntentInputError);
}

TEST(LaunchAppIntentTest, AnUnparsableLinkIsAGenericError) {
  EXPECT_EQ(launchURL("quib://tab/dashboard"), "quib://tab/dashboard");
  try {
    // The space makes this text unparsable as a URL.
    launchURL("tab dashboard");
    FAIL() << "parsed";
  } catch (const GenericError& e) {
    EXPECT_EQ(e.errorCase(), GenericError::Case::unvalidURL);
    EXPECT_EQ(e.localizedDescription(),
              "The operation couldn't be completed. (GenericError error 0.)");
  }
}

}  // namespace
