/*
 * Archives and restores the fields that all intent value objects share, and formats them for debug
 * output. encode writes only the fields that are set. decodeFields requires the display text and
 * rejects an optional field stored as anything but a string. The image travels as its symbol name
 * and is wrapped back into INImage on reading. debugQuotedText is the quoting that object
 * collections also use.
 */
#include "platform/intents/in_object.hpp"

#include "platform/intents/in_object_collection.hpp"
#include "platform/log.hpp"

namespace quib::platform::intents {
namespace {

std::string describe(const std::optional<std::string>& text) {
  // An absent text prints as (null), unquoted, so it cannot be confused with a quoted empty
  // string.
  return text ? debugQuotedText(*text) : std::string("(null)");
}

// An optional text field: absent is fine, another type spoils the object.
bool readOptionalText(const archive::KeyedUnarchiver& u, const std::string& key,
                      std::optional<std::string>& out) {
  const auto* value = u.find(key);
  // Resetting matters because the object being filled may already hold a value from the object it
  // was built from.
  if (!value) {
    out.reset();
    return true;
  }
  const auto* text = value->getIf<std::string>();
  if (!text) return false;
  out = *text;
  return true;
}

}  // namespace

std::string debugQuotedText(const std::string& text) {
  return log::debugQuoted(text);
}

void INObject::encode(archive::KeyedArchiver& archiver) const {
  if (identifier_) archiver.encode("identifier", *identifier_);
  archiver.encode("displayString", displayString_);
  if (pronunciationHint_) archiver.encode("pronunciationHint", *pronunciationHint_);
  if (subtitleString_) archiver.encode("subtitleString", *subtitleString_);
  // Only the symbol name is written; decodeFields rebuilds the INImage from it.
  if (displayImage_) archiver.encode("displayImage", displayImage_->systemImageName);
}

bool INObject::decodeFields(const archive::KeyedUnarchiver& u) {
  const auto display = u.decodeAs<std::string>("displayString");
  // A failure after this point leaves the object half filled, but decodeInto then returns nothing,
  // so the partial object is never seen.
  if (!display) return false;
  displayString_ = *display;
  // Read into a local first because the field is stored as text but held as an INImage.
  std::optional<std::string> image;
  if (!readOptionalText(u, "identifier", identifier_) ||
      !readOptionalText(u, "pronunciationHint", pronunciationHint_) ||
      !readOptionalText(u, "subtitleString", subtitleString_) ||
      !readOptionalText(u, "displayImage", image)) {
    return false;
  }
  displayImage_ = image ? std::optional<INImage>(INImage{*image}) : std::nullopt;
  return true;
}

std::string INObject::debugDescription() const {
  return "<" + className_ + " identifier: " + describe(identifier_) +
         ", displayString: " + debugQuotedText(displayString_) +
         ", subtitleString: " + describe(subtitleString_) + ", displayImage: " +
         describe(displayImage_ ? std::optional<std::string>(displayImage_->systemImageName)
                                : std::nullopt) +
         ", pronunciationHint: " + describe(pronunciationHint_) + ">";
}

bool INObject::operator==(const INObject& o) const {
  // The class name takes part, so an INObject and a WidgetInstance with the same fields are not
  // equal.
  return className_ == o.className_ && identifier_ == o.identifier_ &&
         displayString_ == o.displayString_ && pronunciationHint_ == o.pronunciationHint_ &&
         subtitleString_ == o.subtitleString_ && displayImage_ == o.displayImage_;
}

}  // namespace quib::platform::intents
