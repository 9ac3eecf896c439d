/*
 * Gives AnySerializable its equality and hash by comparing and hashing held stored forms
 * structurally. equalForms and hashForm both recurse through arrays and dictionaries. Forms that
 * compare equal must hash alike, so a change to one needs the matching change to the other.
 */
#include "settings/any_serializable.hpp"

#include <cmath>
#include <cstring>

namespace Defaults {
namespace {

bool equalForms(const StoredForm& a, const StoredForm& b) {
  // Forms of different variant alternatives never compare equal, whatever their values.
  if (a.storage().index() != b.storage().index()) return false;
  if (const auto* x = a.getIf<quib::platform::plist::Array>()) {
    // The index check above guarantees that b holds an Array too, so this getIf cannot return
    // null.
    const auto& y = *b.getIf<quib::platform::plist::Array>();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!equalForms((*x)[i], y[i])) return false;
    }
    return true;
  }
  if (const auto* x = a.getIf<quib::platform::plist::Dictionary>()) {
    const auto& y = *b.getIf<quib::platform::plist::Dictionary>();
    if (x->size() != y.size()) return false;
    // The sizes already match, so finding every key of x in y with an equal value shows that both
    // hold the same keys.
    for (const auto& [key, value] : *x) {
      const auto it = y.find(key);
      if (it == y.end() || !equalForms(value, it->second)) return false;
    }
    return true;
  }
  // Leaf forms fall to StoredForm's own comparison.
  return a == b;
}

std::size_t combine(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

std::size_t hashForm(const StoredForm& form) {
  // Seeding with the alternative index keeps forms of different types apart, in step with
  // equalForms refusing them.
  std::size_t seed = form.storage().index();
  std::visit(
      [&seed](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, quib::platform::plist::Bytes>) {
          seed = combine(seed, std::hash<std::string_view>{}(std::string_view(
                                   reinterpret_cast<const char*>(x.data()), x.size())));
        } else if constexpr (std::is_same_v<T, Date>) {
          seed = combine(seed, std::hash<double>{}(x.secondsSinceReferenceDate));
        } else if constexpr (std::is_same_v<T, quib::platform::plist::BigUnsigned>) {
          seed = combine(seed, std::hash<std::uint64_t>{}(x.value));
        } else if constexpr (std::is_same_v<T, double>) {
          // 0.0 and -0.0 are equal, so they must hash alike.
          seed = combine(seed, std::hash<double>{}(x == 0.0 ? 0.0 : x));
        } else if constexpr (std::is_same_v<T, quib::platform::plist::Array>) {
          for (const auto& item : x) seed = combine(seed, hashForm(item));
        } else if constexpr (std::is_same_v<T, quib::platform::plist::Dictionary>) {
          for (const auto& [key, item] : x) {
            seed = combine(seed, std::hash<std::string>{}(key));
            seed = combine(seed, hashForm(item));
          }
        } else {
          seed = combine(seed, std::hash<T>{}(x));
        }
      },
      form.storage());
  return seed;
}

}  // namespace

bool AnySerializable::operator==(const AnySerializable& other) const {
  // Two empty markers therefore also compare unequal. Both hash to 0, which agrees with equality
  // because neither equals anything.
  if (!value_ || !other.value_) return false;
  return equalForms(*value_, *other.value_);
}

std::size_t AnySerializable::hash() const {
  return value_ ? hashForm(*value_) : 0;
}

}  // namespace Defaults
