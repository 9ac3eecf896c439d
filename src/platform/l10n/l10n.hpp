#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// Texts shown to people, looked up by key in the gettext domain "quib".
// Catalogues are compiled .mo files under <dir>/<language>/LC_MESSAGES/quib.mo
// and are read through Boost.Locale, so lookups work under the C locale too.
namespace quib::platform::l10n {

inline constexpr const char* kDomain = "quib";
// Overrides where the catalogues are looked for.
inline constexpr const char* kLocaleDirVariable = "QUIB_LOCALE_DIR";

// The text for `key` in the current locale; the key itself when no catalogue
// has a translation for it.
std::string localized(std::string_view key);

// Whether a catalogue of the current locale has an entry for `key`.
bool hasTranslation(std::string_view key);

// Where the catalogues are read from: $QUIB_LOCALE_DIR, else
// <executable>/../share/locale, else the build tree's share/locale.
std::filesystem::path catalogueDirectory();

// The locale texts are looked up for: LC_ALL, LC_MESSAGES or LANG, with
// "C", "POSIX" and an unset environment meaning en_US.UTF-8.
std::string localeName();

// Replaces the catalogue directory and locale chosen from the environment,
// for tests; nullopt returns to the environment's choice.
void overrideCatalogues(std::optional<std::filesystem::path> directory,
                        std::optional<std::string> locale = std::nullopt);

// One value for a placeholder.
class Argument {
 public:
  Argument(std::string_view text) : value_(std::string(text)) {}
  Argument(const std::string& text) : value_(text) {}
  Argument(const char* text) : value_(std::string(text)) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
      Argument(I number)
      : value_(static_cast<std::int64_t>(number)) {}

  std::string text() const;

 private:
  std::variant<std::string, std::int64_t> value_;
};

// Fills the placeholders of a localized text: "%@" (text), "%lld", "%ld", "%d"
// (integers), positional "%1$@" / "%2$lld", and "%%" for a percent sign. Each
// argument is written in its own form whatever the placeholder says; a
// placeholder without an argument is left as written rather than guessed.
std::string format(std::string_view pattern, std::initializer_list<Argument> arguments);
// The same for arguments known only at run time.
std::string format(std::string_view pattern, std::span<const Argument> arguments);

// localized(key) with the arguments filled in.
std::string localizedFormat(std::string_view key, std::initializer_list<Argument> arguments);

// A conjunction list in the current locale, through ICU: "A, B, and C" in
// English, "A and B" for two, the text itself for one, empty for none.
std::string formatList(const std::vector<std::string>& items);
// The same for a named locale ("de_DE.UTF-8", "fr", ...).
std::string formatList(const std::vector<std::string>& items, std::string_view localeName);

}  // namespace quib::platform::l10n
