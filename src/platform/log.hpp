#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quib::platform::log {

// Debug output: one item a line. Goes to standard output unless a sink was
// installed (the CLI sends it to standard error or a file, tests capture it).
void debugPrint(std::string_view line);

// The debug form of a text: in double quotes, with \" \\ \n \r \t \0 escaped and
// other control characters written as \u{1B}.
std::string debugQuoted(std::string_view text);

using Sink = std::function<void(std::string_view line)>;
void setSink(Sink sink);  // nullptr restores standard output
void useStandardError();
// Drops every debug line until the next setSink(). Callers that build costly
// lines (a server's whole answer) ask isEnabled() first and skip the work.
void discardAll();
bool isEnabled();

// Collects every debug line while alive; restores the sink that was in place
// before, so captures nest.
class CapturedLines {
 public:
  CapturedLines();
  ~CapturedLines();
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;

  std::vector<std::string> lines() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  Sink previous_;
  bool previousEnabled_ = true;
};

}  // namespace quib::platform::log
