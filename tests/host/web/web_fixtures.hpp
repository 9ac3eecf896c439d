#pragma once

// What the web face's tests share: a few actions and the widget set with a
// button widget, driven through the JSON interface or over loopback.

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/test_widget.hpp"
#include "host/web/web_api.hpp"
#include "host/widget_host.hpp"
#include "host/widget_set.hpp"
#include "platform/appintents/app_intent.hpp"
#include "platform/error.hpp"
#include "platform/view/node.hpp"
#include "platform/widgetkit/intent_configuration.hpp"
#include "support/temp_home.hpp"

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

// A started host over the button widget set, with the echo and failing
// actions on offer and the host's change notices counted: the ground that the
// tests of the JSON interface and of the face over loopback stand on.
class HostedWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.add<EchoAppIntent>();
    registry.add<FailingAppIntent>();
    HostOptions options;
    options.placementPollInterval = std::chrono::milliseconds(20);
    host = std::make_unique<WidgetHost>(widgets, PlacementStore(), options);
    host->start();
  }

  void TearDown() override {
    host->onChange(nullptr);
    host->stop();
  }

  // The services over this host. A tap is noted and reloads every timeline,
  // as the real actions do after changing a server; it answers `dialog`.
  WebServices hostServices(std::chrono::seconds settleTimeout,
                           std::optional<std::string> dialog = std::nullopt) {
    WebServices services;
    services.host = host.get();
    services.widgets = &widgets;
    services.intents = &registry;
    services.runButton = [this, dialog](platform::view::ActionInvocation invocation)
        -> platform::runtime::Awaitable<platform::appintents::IntentResult> {
      {
        std::lock_guard lock(mutex);
        pressed.push_back(std::move(invocation));
      }
      host->reloadAllTimelines();
      if (dialog) {
        co_return platform::appintents::IntentResult::result(
            platform::appintents::IntentDialog{*dialog});
      }
      co_return platform::appintents::IntentResult::result();
    };
    services.settleTimeout = settleTimeout;
    return services;
  }

  // Passes every change of the host to `follow`, then counts it.
  void followChanges(std::function<void()> follow) {
    host->onChange([this, follow = std::move(follow)] {
      follow();
      std::lock_guard lock(mutex);
      ++changes;
      changed.notify_all();
    });
  }

  // Reads the state with `read` again at each of the host's change notices
  // until it passes `ready`.
  boost::json::object stateWhen(const std::function<boost::json::object()>& read,
                                const std::function<bool(const boost::json::object&)>& ready) {
    std::unique_lock lock(mutex);
    for (;;) {
      const auto seen = changes;
      lock.unlock();
      auto state = read();
      lock.lock();
      if (ready(state)) return state;
      if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return changes != seen; })) {
        ADD_FAILURE() << "the state never got there: " << boost::json::serialize(state);
        return state;
      }
    }
  }

  // The state once its first placement has been drawn with its button.
  static bool buttonShown(const boost::json::object& state) {
    const auto& list = state.at("placements").as_array();
    return !list.empty() && !list[0].at("loading").as_bool() &&
           std::string(list[0].at("html").as_string()).find("PressAppIntent") != std::string::npos;
  }

  std::vector<platform::view::ActionInvocation> pressedActions() {
    std::lock_guard lock(mutex);
    return pressed;
  }

  quib::testing::TempHome home;
  std::shared_ptr<quib::testing::Script> script = std::make_shared<quib::testing::Script>();
  WidgetSet widgets = makeWidgets(script);
  platform::appintents::IntentRegistry registry;
  std::unique_ptr<WidgetHost> host;
  std::mutex mutex;
  std::condition_variable changed;
  int changes = 0;

 private:
  std::vector<platform::view::ActionInvocation> pressed;
};

}  // namespace quib::host::web::testing
