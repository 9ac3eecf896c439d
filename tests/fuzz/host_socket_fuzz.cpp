// The lines other processes send to the host's socket.
#include <cmath>

#include "fuzz_support.hpp"
#include "platform/widgetkit/widget_center.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quib::platform;
  std::string_view line = quib::fuzz::text(data, size);
  // The host reads up to the first newline.
  if (auto newline = line.find('\n'); newline != std::string_view::npos)
    line = line.substr(0, newline);
  std::optional<Date> at;
  if (widgetkit::decodeReloadRequest(line, at) && at &&
      !std::isfinite(at->secondsSinceReferenceDate))
    quib::fuzz::broken("a reload date that is not a finite number");
  return 0;
}
