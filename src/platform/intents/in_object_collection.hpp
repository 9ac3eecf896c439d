#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The options offered for a parameter: sections of items.
//
//   intents::INObjectCollection<WidgetInstance> collection(std::move(items));  // one untitled
//   log::debugPrint(collection.debugDescription());                           // section
//   completion(collection.as<intents::INObject>(), nullptr);
namespace quib::platform::intents {

template <class T>
struct INObjectSection {
  std::optional<std::string> title;
  std::vector<T> items;

  bool operator==(const INObjectSection&) const = default;
};

template <class T>
class INObjectCollection {
 public:
  // One section without a title.
  explicit INObjectCollection(std::vector<T> items)
      : sections_{INObjectSection<T>{std::nullopt, std::move(items)}} {}
  explicit INObjectCollection(std::vector<INObjectSection<T>> sections)
      : sections_(std::move(sections)) {}

  const std::vector<INObjectSection<T>>& sections() const { return sections_; }
  std::vector<T> allItems() const {
    std::vector<T> all;
    for (const auto& s : sections_) all.insert(all.end(), s.items.begin(), s.items.end());
    return all;
  }
  bool usesIndexedCollation() const { return usesIndexedCollation_; }
  void setUsesIndexedCollation(bool on) { usesIndexedCollation_ = on; }

  // The same sections with every item converted (WidgetInstance → INObject).
  template <class U>
  INObjectCollection<U> as() const {
    std::vector<INObjectSection<U>> converted;
    for (const auto& s : sections_) {
      INObjectSection<U> section{s.title, {}};
      for (const auto& item : s.items) section.items.push_back(U(item));
      converted.push_back(std::move(section));
    }
    INObjectCollection<U> result(std::move(converted));
    result.setUsesIndexedCollation(usesIndexedCollation_);
    return result;
  }

  // <INObjectCollection sections: [<INObjectSection title: (null), items: [<...>, <...>]>]>
  // (items by their own debugDescription()).
  std::string debugDescription() const {
    std::string out = "<INObjectCollection sections: [";
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      if (i) out += ", ";
      out += "<INObjectSection title: ";
      out += sections_[i].title ? quoted(*sections_[i].title) : std::string("(null)");
      out += ", items: [";
      for (std::size_t j = 0; j < sections_[i].items.size(); ++j) {
        if (j) out += ", ";
        out += sections_[i].items[j].debugDescription();
      }
      out += "]>";
    }
    out += "]>";
    return out;
  }

  bool operator==(const INObjectCollection&) const = default;

 private:
  static std::string quoted(const std::string& text);

  std::vector<INObjectSection<T>> sections_;
  bool usesIndexedCollation_ = false;
};

// The debug form of a text inside descriptions: in double quotes, escaped.
std::string debugQuotedText(const std::string& text);

template <class T>
std::string INObjectCollection<T>::quoted(const std::string& text) {
  return debugQuotedText(text);
}

}  // namespace quib::platform::intents
