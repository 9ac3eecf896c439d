/*
 * Prepares server and settings text for a terminal: each function runs its input through the
 * platform::text helpers, so cleaning happens before any measuring, padding or printing.
 */
#include "apps/quib/terminal_output.hpp"

#include <sys/stat.h>

#include <boost/json/value.hpp>
#include <ostream>

#include "platform/text/text.hpp"

namespace quib::cli {

std::string shown(std::string_view text) {
  return platform::text::terminalText(text);
}

bool isNullDevice(const std::string& path) {
  // Compared with the device itself, not its name: a character device with
  // another number (/dev/zero, a terminal) is a real destination.
  struct stat given {};
  struct stat null {};
  // An empty path, a path that does not exist or a failed stat of /dev/null all give false, so the
  // log is treated as a real destination.
  if (path.empty() || ::stat(path.c_str(), &given) != 0 || ::stat("/dev/null", &null) != 0) {
    return false;
  }
  return S_ISCHR(given.st_mode) && S_ISCHR(null.st_mode) && given.st_rdev == null.st_rdev;
}

std::string shownLines(std::string_view text) {
  std::string out;
  // Each pass cleans the text up to the next newline and then adds the newline back, so "a\nb"
  // becomes shown("a") + '\n' + shown("b"); a trailing newline ends with an empty last line.
  for (;;) {
    const auto end = text.find('\n');
    out += shown(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(end + 1);
  }
}

std::size_t columns(std::string_view text) {
  return platform::text::columns(shown(text));
}

std::string cell(std::string_view text, std::size_t width) {
  return platform::text::padColumns(shown(text), width);
}

void printJson(std::ostream& out, const boost::json::value& value,
               const platform::json::WriteOptions& options) {
  out << platform::text::terminalJson(platform::json::write(value, options)) << "\n";
}

}  // namespace quib::cli
