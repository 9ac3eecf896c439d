// One getGlobalStatus and out: the whole-process cost of asking a server for
// its status, for comparison with a plain curl call (compare_status.sh).
//
//   status_driver URL USER PASSWORD    e.g. http://127.0.0.1:8080/dns/control/
//
// Prints "on" or "off"; exits 1 when the request fails.
#include <boost/url/parse.hpp>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/runtime/tasks.hpp"
#include "server/orrinet_home_api.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BASE_URL USER PASSWORD\n", argv[0]);
    return 2;
  }
  const auto url = boost::urls::parse_uri(argv[1]);
  if (!url) {
    std::fprintf(stderr, "%s: not a URL\n", argv[0]);
    return 2;
  }
  // The instance that yields this base URL: the path goes into the API path.
  quib::server::QUIB_Instance instance;
  instance.ssl = url->scheme() == "https";
  instance.host = std::string(url->encoded_host());
  instance.port = url->has_port() ? std::stoi(std::string(url->port())) : 0;
  std::string path(url->encoded_path());
  if (path.ends_with('/')) path.pop_back();
  instance.apiPath = path;
  instance.username = argv[2];
  instance.password = argv[3];
  try {
    const auto status = quib::platform::runtime::runBlocking(
        quib::server::OrrinetHomeAPI3::shared().getGlobalStatus(instance));
    std::puts(status.protectionEnabled ? "on" : "off");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
