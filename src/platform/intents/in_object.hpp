#pragma once

#include <optional>
#include <string>

#include "platform/archive/keyed_archive.hpp"
#include "platform/plist/value.hpp"

// The value objects of configuration intents: something a person picks
// (a server, ...) with an identifier and the texts shown for it.
//
//   class WidgetInstance : public intents::INObject {
//    public:
//     static constexpr const char* kArchiveClassName = "WidgetInstance";
//     WidgetInstance(std::optional<std::string> identifier, std::string display,
//                    std::optional<std::string> pronunciationHint = std::nullopt)
//         : INObject(kArchiveClassName, std::move(identifier), std::move(display),
//                    std::move(pronunciationHint)) {}
//     static std::optional<WidgetInstance> decode(const archive::KeyedUnarchiver& u) {
//       return decodeInto(WidgetInstance(std::nullopt, ""), u);
//     }
//   };
//
// Objects archive with secure coding (archive::archivedData / unarchivedObject):
// their fields under names with their class name, and reading one back as
// another class gives nothing.
namespace quib::platform::intents {

// An image by system symbol name.
struct INImage {
  std::string systemImageName;
  static INImage systemImageNamed(std::string name) { return INImage{std::move(name)}; }
  bool operator==(const INImage&) const = default;
};

class INObject {
 public:
  static constexpr const char* kArchiveClassName = "INObject";

  INObject(std::optional<std::string> identifier, std::string displayString,
           std::optional<std::string> pronunciationHint = std::nullopt)
      : INObject(kArchiveClassName, std::move(identifier), std::move(displayString),
                 std::move(pronunciationHint)) {}
  INObject(std::optional<std::string> identifier, std::string displayString,
           std::optional<std::string> subtitleString, std::optional<INImage> displayImage)
      : INObject(kArchiveClassName, std::move(identifier), std::move(displayString), std::nullopt) {
    subtitleString_ = std::move(subtitleString);
    displayImage_ = std::move(displayImage);
  }
  virtual ~INObject() = default;
  INObject(const INObject&) = default;
  INObject& operator=(const INObject&) = default;
  INObject(INObject&&) = default;
  INObject& operator=(INObject&&) = default;

  const std::optional<std::string>& identifier() const { return identifier_; }
  const std::string& displayString() const { return displayString_; }
  const std::optional<std::string>& pronunciationHint() const { return pronunciationHint_; }
  const std::optional<std::string>& subtitleString() const { return subtitleString_; }
  const std::optional<INImage>& displayImage() const { return displayImage_; }
  void setSubtitleString(std::optional<std::string> s) { subtitleString_ = std::move(s); }
  void setDisplayImage(std::optional<INImage> image) { displayImage_ = std::move(image); }

  // The class the object archives as ("INObject", "WidgetInstance", ...).
  const std::string& archiveClassName() const { return className_; }

  // Fields: "identifier", "displayString", "pronunciationHint", "subtitleString",
  // "displayImage" (the symbol name); absent ones are left out.
  void encode(archive::KeyedArchiver& archiver) const;
  static std::optional<INObject> decode(const archive::KeyedUnarchiver& unarchiver) {
    return decodeInto(INObject(std::nullopt, ""), unarchiver);
  }

  // <WidgetInstance identifier: "A1…", displayString: "Home", subtitleString: "10.0.0.2",
  //  displayImage: "externaldrive", pronunciationHint: (null)>
  std::string debugDescription() const;

  bool operator==(const INObject& other) const;

 protected:
  INObject(std::string className, std::optional<std::string> identifier, std::string displayString,
           std::optional<std::string> pronunciationHint)
      : className_(std::move(className)),
        identifier_(std::move(identifier)),
        displayString_(std::move(displayString)),
        pronunciationHint_(std::move(pronunciationHint)) {}

  // Reads the fields into `object`; nothing when a field has the wrong type or
  // the display text is missing.
  template <class T>
  static std::optional<T> decodeInto(T object, const archive::KeyedUnarchiver& unarchiver) {
    if (!static_cast<INObject&>(object).decodeFields(unarchiver)) return std::nullopt;
    return object;
  }

 private:
  friend class INIntent;  // reads object properties of any class as the base object
  bool decodeFields(const archive::KeyedUnarchiver& unarchiver);

  std::string className_;
  std::optional<std::string> identifier_;
  std::string displayString_;
  std::optional<std::string> pronunciationHint_;
  std::optional<std::string> subtitleString_;
  std::optional<INImage> displayImage_;
};

}  // namespace quib::platform::intents
