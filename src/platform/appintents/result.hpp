#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/l10n/l10n.hpp"
#include "platform/text/enum_text.hpp"
#include "platform/view/node.hpp"

// What perform() returns: nothing to show, a sentence, a snippet view, or a
// URL to open.
namespace quib::platform::appintents {

// A sentence the runtime shows or speaks, already localized.
struct IntentDialog {
  std::string text;

  // The text for `key` with its placeholders (%@, %lld) filled.
  static IntentDialog localized(std::string_view key,
                                std::initializer_list<l10n::Argument> arguments = {}) {
    return IntentDialog{l10n::localizedFormat(key, arguments)};
  }
  bool operator==(const IntentDialog&) const = default;
};

// The platform action that opens a URL.
struct OpenURLIntent {
  std::string url;
  bool operator==(const OpenURLIntent&) const = default;
};

// How a URL was handed on: to the desktop, or only reported because there is
// no desktop to hand it to (or the desktop's opener refused it).
struct URLOpenOutcome {
  bool handedToDesktop = false;
  std::string detail;  // why not, or what opened it
  bool operator==(const URLOpenOutcome&) const = default;
};

class IntentResult {
 public:
  enum class Kind { empty, dialog, snippet, openURL };
  BOOST_DESCRIBE_NESTED_ENUM(Kind, empty, dialog, snippet, openURL)

  static IntentResult result() { return IntentResult(Kind::empty); }
  static IntentResult result(IntentDialog dialog) {
    IntentResult out(Kind::dialog);
    out.dialog_ = std::move(dialog);
    return out;
  }
  static IntentResult result(view::Node snippet) {
    IntentResult out(Kind::snippet);
    out.snippet_ = std::move(snippet);
    return out;
  }
  // A result that opens `intent`; `outcome` says how the URL was handed on.
  static IntentResult result(OpenURLIntent intent, URLOpenOutcome outcome) {
    IntentResult out(Kind::openURL);
    out.opensIntent_ = std::move(intent);
    out.openOutcome_ = std::move(outcome);
    return out;
  }

  Kind kind() const { return kind_; }
  const std::optional<IntentDialog>& dialog() const { return dialog_; }
  const std::optional<view::Node>& snippet() const { return snippet_; }
  const std::optional<OpenURLIntent>& opensIntent() const { return opensIntent_; }
  const std::optional<URLOpenOutcome>& openOutcome() const { return openOutcome_; }

  bool operator==(const IntentResult&) const = default;

 private:
  explicit IntentResult(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<IntentDialog> dialog_;
  std::optional<view::Node> snippet_;
  std::optional<OpenURLIntent> opensIntent_;
  std::optional<URLOpenOutcome> openOutcome_;
};

// "empty", "dialog", "snippet", "openURL"
std::string_view resultKindName(IntentResult::Kind kind);

}  // namespace quib::platform::appintents
