/*
 * Checks OpenURLAction against a fake desktop that answers environment lookups from a map and
 * records each argument vector it is asked to run. Each test builds a FakeDesktop, passes its
 * desktop() callbacks to the action and calls the action with some text. It then compares the
 * returned outcome (handedToDesktop plus a detail text) with the runs the fake recorded. The cases
 * cover whether a display variable is set, how a failing or unstartable opener is reported, which
 * texts are refused before any run, and that freshEnvironmentOpenURL uses the desktop a
 * ScopedDesktop installs for its scope.
 */
#include "platform/appintents/open_url.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace {

namespace appintents = quib::platform::appintents;
using appintents::OpenURLAction;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A desktop with the given environment whose opener exits with `status`
// (nothing: it cannot be started), remembering what it was asked to run.
struct FakeDesktop {
  explicit FakeDesktop(std::map<std::string, std::string> environment,
                       std::optional<int> status = 0)
      : environment(std::move(environment)), status(status) {}

  std::map<std::string, std::string> environment;
  std::optional<int> status;
  std::vector<std::vector<std::string>> runs;

  OpenURLAction::Desktop desktop() {
    // Both lambdas capture this, so the returned Desktop must not outlive its FakeDesktop; every
    // test keeps the fake alive across the call.
    return {[this](const char* name) -> std::optional<std::string> {
              const auto it = environment.find(name);
              if (it == environment.end()) return std::nullopt;
              return it->second;
            },
            [this](const std::vector<std::string>& argv) {
              runs.push_back(argv);
              // A nullopt status stands for an opener that could not be started, which the
              // missing-opener case expects to be reported as such.
              return status;
            }};
  }
};

TEST(OpenURLActionTest, HandsTheURLToXdgOpenOnlyInADesktopSession) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool handed;
  };
  // Empty values count as unset: a map with DISPLAY and WAYLAND_DISPLAY both "" is expected to be
  // refused exactly like an empty map.
  const std::vector<Case> cases = {
      {{}, false},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
  };
  for (const auto& c : cases) {
    FakeDesktop fake{c.environment};
    const auto outcome = OpenURLAction(fake.desktop())("quib://tab/dashboard");
    EXPECT_EQ(outcome.handedToDesktop, c.handed);
    if (c.handed) {
      // The URL is one argument of its own: no shell ever sees it.
      EXPECT_THAT(fake.runs, ElementsAre(ElementsAre("xdg-open", "quib://tab/dashboard")));
      EXPECT_EQ(outcome.detail, "handed to xdg-open");
    } else {
      EXPECT_TRUE(fake.runs.empty());
      EXPECT_THAT(outcome.detail, HasSubstr("no desktop session"));
    }
  }
}

TEST(OpenURLActionTest, AnOpenerThatFailsOrIsMissingIsReported) {
  FakeDesktop failing{{{"DISPLAY", ":0"}}, 4};
  EXPECT_EQ(OpenURLAction(failing.desktop())("https://example.org/"),
            (appintents::URLOpenOutcome{false, "xdg-open failed with status 4"}));
  FakeDesktop missing{{{"DISPLAY", ":0"}}, std::nullopt};
  EXPECT_EQ(OpenURLAction(missing.desktop())("https://example.org/"),
            (appintents::URLOpenOutcome{false, "xdg-open could not be started"}));
}

TEST(OpenURLActionTest, TextThatIsNotAnAbsoluteURLNeverReachesTheOpener) {
  // An option, a relative path, empty text, a URL with a space and shell syntax are each expected
  // to be refused with no run recorded, even though DISPLAY is set.
  for (const std::string text : {"--help", "tab/dashboard", "", "quib://tab/a b", "; rm -rf ~"}) {
    FakeDesktop fake{{{"DISPLAY", ":0"}}};
    const auto outcome = OpenURLAction(fake.desktop())(text);
    EXPECT_FALSE(outcome.handedToDesktop) << text;
    EXPECT_TRUE(fake.runs.empty()) << text;
  }
}

TEST(OpenURLActionTest, FreshEnvironmentsUseTheScopedDesktop) {
  FakeDesktop fake{{{"DISPLAY", ":0"}}};
  {
    appintents::ScopedDesktop scoped(fake.desktop());
    EXPECT_TRUE(appintents::freshEnvironmentOpenURL()("quib://tab/querylog").handedToDesktop);
  }
  // The run is counted after the scope ends, so this also shows the fake's record outlives the
  // ScopedDesktop.
  EXPECT_EQ(fake.runs.size(), 1u);
}

}  // namespace
