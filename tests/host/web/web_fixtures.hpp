#pragma once

// What the web face's tests share: a few actions and the widget set with a
// button widget, driven through the JSON interface or over loopback.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/test_widget.hpp"
#include "host/widget_set.hpp"
#include "platform/appintents/app_intent.hpp"
#include "platform/error.hpp"
#include "platform/view/node.hpp"
#include "platform/widgetkit/intent_configuration.hpp"

namespace quib::host::web::testing {

class EchoAppIntent : public platform::appintents::AppIntent {
 public:
  static constexpr std::string_view kName = "EchoAppIntent";
  static constexpr std::string_view title = "echo";
  platform::appintents::IntentParameter<std::int64_t> count{
      this, {"count", "count_title", std::nullopt, platform::appintents::Control::stepper}};
  platform::appintents::Awaitable<platform::appintents::IntentResult> perform() override {
    co_return platform::appintents::IntentResult::result(
        platform::appintents::IntentDialog{"echo " + std::to_string(*count)});
  }
};

class Unreachable : public Error {
 public:
  Unreachable() : Error("unreachable (internal)") {}
  std::string localizedDescription() const override { return "Can't reach the server."; }
};

class FailingAppIntent : public platform::appintents::AppIntent {
 public:
  static constexpr std::string_view kName = "FailingAppIntent";
  static constexpr std::string_view title = "fail";
  platform::appintents::Awaitable<platform::appintents::IntentResult> perform() override {
    throw Unreachable();
    co_return platform::appintents::IntentResult::result();
  }
};

// The test bundle plus a circular widget whose button runs "PressAppIntent".
inline WidgetSet makeWidgets(const std::shared_ptr<quib::testing::Script>& script) {
  using namespace platform::view;
  WidgetSet set;
  set.widgets = quib::testing::TestBundle(script).body();
  set.widgets.push_back(
      platform::widgetkit::IntentConfiguration(
          "ButtonWidget", platform::widgetkit::intentType<quib::testing::TestIntent>,
          [script] { return std::make_shared<quib::testing::TestProvider>(script); },
          [](const quib::testing::TestEntry& entry, const Environment&) {
            return vstack(
                {verbatim(entry.text),
                 button(ActionInvocation{"PressAppIntent", {{"n", 1}}}, verbatim("press"))});
          })
          .supportedFamilies({WidgetFamily::accessoryCircular})
          .configurationDisplayName("button_widget")
          .description("button_widget_description"));
  set.extension = std::make_shared<quib::testing::TestExtension>();
  return set;
}

}  // namespace quib::host::web::testing
