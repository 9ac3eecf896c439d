#include "apps/quib/terminal_output.hpp"

#include <boost/json/value.hpp>
#include <ostream>

#include "host/text_renderer.hpp"
#include "platform/terminal_text.hpp"

namespace quib::cli {

std::string shown(std::string_view text) {
  return platform::terminalText(text);
}

std::string shownLines(std::string_view text) {
  std::string out;
  for (;;) {
    const auto end = text.find('\n');
    out += shown(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(end + 1);
  }
}

std::string cell(std::string_view text, std::size_t width) {
  std::string out = shown(text);
  const auto used = static_cast<std::size_t>(host::displayWidth(out));
  out.append(used >= width ? 1 : width - used, ' ');
  return out;
}

void printJson(std::ostream& out, const boost::json::value& value,
               const platform::json::WriteOptions& options) {
  out << platform::terminalJson(platform::json::write(value, options)) << "\n";
}

}  // namespace quib::cli
