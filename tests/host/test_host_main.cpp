// A widget host serving the test widget, for the tests that need a second
// process: `test_widget_host SECONDS` runs it for that long.
#include <iostream>

#include "host/host_error.hpp"
#include "host/host_runner.hpp"
#include "host/test_widget.hpp"

int main(int argc, char** argv) {
  using namespace quib;
  auto script = std::make_shared<testing::Script>();
  script->logCalls = true;
  host::RunOptions options;
  options.out = &std::cout;
  options.host.minReloadInterval = 3600;
  options.host.placementPollInterval = std::chrono::milliseconds(0);
  options.runFor = std::chrono::milliseconds(
      static_cast<long long>((argc > 1 ? std::stod(argv[1]) : 3.0) * 1000));
  try {
    host::runHost(host::WidgetSet::from(testing::TestBundle(script),
                                        std::make_shared<testing::TestExtension>()),
                  options);
  } catch (const host::HostError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
