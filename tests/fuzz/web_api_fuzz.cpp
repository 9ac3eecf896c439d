// The web face's JSON interface: "METHOD TARGET\n" then the body. With no
// widgets and no actions, nothing a request starts waits for the main actor,
// so every route runs, driven by a loop of the fuzzer's own.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>

#include "fuzz_home.hpp"
#include "fuzz_support.hpp"
#include "host/web/web_api.hpp"
#include "platform/appintents/registry.hpp"

namespace {

using namespace quib;

struct Face {
  Face() {
    fuzz::usePrivateHome();
    // Adding, testing or refreshing a server contacts it: through a proxy
    // that is not there, every such contact fails at once, and no input
    // reaches the network or waits for an address that never answers.
    for (const char* name : {"all_proxy", "http_proxy", "https_proxy"}) {
      ::setenv(name, "http://127.0.0.1:9", 1);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    host = std::make_unique<host::WidgetHost>(widgets, host::PlacementStore());
    host::web::WebServices services;
    services.host = host.get();
    services.widgets = &widgets;
    services.intents = &registry;
    services.settleTimeout = std::chrono::milliseconds(0);
    api = std::make_unique<host::web::WebApi>(std::move(services), std::string(64, 'a'));
  }
  host::WidgetSet widgets;
  platform::appintents::IntentRegistry registry;
  std::unique_ptr<host::WidgetHost> host;
  std::unique_ptr<host::web::WebApi> api;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Face face;
  std::string_view input = fuzz::text(data, size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view head = input.substr(0, newline);
  const auto space = head.find(' ');
  if (space == std::string_view::npos) return 0;
  host::web::WebRequest request{std::string(head.substr(0, space)),
                                std::string(head.substr(space + 1)),
                                std::string(input.substr(newline + 1))};
  boost::asio::io_context io;
  std::optional<host::web::WebResponse> response;
  boost::asio::co_spawn(io, face.api->handle(std::move(request)),
                        [&](std::exception_ptr error, host::web::WebResponse answer) {
                          if (error) fuzz::broken("handle() threw instead of answering");
                          response = std::move(answer);
                        });
  io.run();
  if (!response) fuzz::broken("no answer");
  if (response->status < 100 || response->status > 599) fuzz::broken("not an HTTP status");
  return 0;
}
