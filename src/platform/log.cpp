#include "platform/log.hpp"

#include <atomic>
#include <cstdio>
#include <iostream>

#include "platform/text/text.hpp"

namespace quib::platform::log {
namespace {

std::mutex gSinkMutex;
// Read without the lock: a line racing a sink change may still be built.
std::atomic<bool> gEnabled{true};
Sink& currentSink() {
  static Sink sink;
  return sink;
}

}  // namespace

void debugPrint(std::string_view line) {
  if (!gEnabled.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(gSinkMutex);
  if (currentSink()) {
    currentSink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string debugQuoted(std::string_view raw) {
  // Bytes that are not UTF-8 (a lone 0x9B is CSI to some terminals) become
  // U+FFFD first, as they would in any string the line could be made from.
  const std::string repaired = text::validUtf8(raw);
  const std::string_view text = repaired;
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    // C1 controls (U+0080 to U+009F, two bytes in UTF-8) steer terminals too.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%X}", next);
        out += buf;
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%X}", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

void setSink(Sink sink) {
  std::lock_guard lock(gSinkMutex);
  currentSink() = std::move(sink);
  gEnabled = true;
}

void discardAll() {
  std::lock_guard lock(gSinkMutex);
  currentSink() = [](std::string_view) {};
  gEnabled = false;
}

bool isEnabled() {
  return gEnabled.load(std::memory_order_relaxed);
}

void useStandardError() {
  setSink([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  });
}

// Each capture keeps the sink it replaced, whatever thread ends it.
CapturedLines::CapturedLines() {
  std::lock_guard lock(gSinkMutex);
  previous_ = currentSink();
  previousEnabled_ = gEnabled.exchange(true);
  currentSink() = [this](std::string_view line) {
    std::lock_guard inner(mutex_);
    lines_.emplace_back(line);
  };
}

CapturedLines::~CapturedLines() {
  std::lock_guard lock(gSinkMutex);
  currentSink() = std::move(previous_);
  gEnabled = previousEnabled_;
}

std::vector<std::string> CapturedLines::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void CapturedLines::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace quib::platform::log
