/*
 * Looks up translated texts in gettext catalogues through Boost.Locale and fills placeholders into
 * them. One process-wide Catalogues object decides the catalogue directory and locale name, each
 * from an override when set and otherwise from the environment. It builds the std::locale lazily
 * at the first look-up, under its mutex, and overrideCatalogues drops it so the next look-up
 * reloads with the new settings. localized falls back to the key itself when no translation is
 * found, and format substitutes printf-style %@ and %d placeholders, numbered or not.
 */
#include "platform/l10n/l10n.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/locale/generator.hpp>
#include <boost/locale/message.hpp>
#include <cstdlib>
#include <locale>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace quib::platform::l10n {
namespace {

namespace fs = std::filesystem;
using Messages = boost::locale::message_format<char>;

fs::path executableDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read the path is empty, and the caller then skips the installed-tree
  // guess.
  return ec ? fs::path() : exe.parent_path();
}

bool hasCatalogues(const fs::path& dir) {
  std::error_code ec;
  return !dir.empty() && fs::is_directory(dir, ec);
}

fs::path environmentCatalogueDirectory() {
  // The variable wins whenever it is set and non-empty, even if that directory does not exist.
  if (const char* dir = std::getenv(kLocaleDirVariable); dir && *dir) return dir;
  if (const fs::path exeDir = executableDirectory(); !exeDir.empty()) {
    // A program in prefix/bin looks for its catalogues in prefix/share/locale.
    fs::path installed = exeDir.parent_path() / "share" / "locale";
    if (hasCatalogues(installed)) return installed;
  }
#ifdef QUIB_BUILD_LOCALE_DIR
  // Programs run from the build tree (tests, benchmarks) find the catalogues
  // msgfmt wrote there.
  return QUIB_BUILD_LOCALE_DIR;
#else
  return {};
#endif
}

// "de_DE" → "de_DE.UTF-8", "de_DE.ISO-8859-1@euro" → "de_DE.UTF-8@euro": the
// texts in code and in the catalogues are UTF-8 whatever the terminal uses.
std::string withUtf8(std::string name) {
  std::string modifier;
  if (const auto at = name.find('@'); at != std::string::npos) {
    // The modifier is set aside while the encoding is cut: "de_DE.ISO-8859-1@euro" leaves "de_DE"
    // and "@euro".
    modifier = name.substr(at);
    name.erase(at);
  }
  if (const auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
  return name + ".UTF-8" + modifier;
}

bool isAsciiLetters(std::string_view text, bool upper) {
  return std::all_of(text.begin(), text.end(), [upper](char c) {
    return upper ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z');
  });
}

// language[_TERRITORY][.encoding][@modifier], as in "de_AT.UTF-8@euro". ICU
// crashes on some malformed names, so nothing else reaches it.
bool isLocaleName(std::string_view name) {
  const auto at = name.find('@');
  if (at != std::string_view::npos) {
    const auto modifier = name.substr(at + 1);
    if (modifier.empty() || !std::all_of(modifier.begin(), modifier.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        })) {
      return false;
    }
    name = name.substr(0, at);
  }
  if (const auto dot = name.find('.'); dot != std::string_view::npos) {
    const auto encoding = name.substr(dot + 1);
    if (encoding.empty() || !std::all_of(encoding.begin(), encoding.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
        })) {
      return false;
    }
    name = name.substr(0, dot);
  }
  std::string_view language = name;
  std::string_view territory;
  if (const auto underscore = name.find('_'); underscore != std::string_view::npos) {
    language = name.substr(0, underscore);
    territory = name.substr(underscore + 1);
    const bool digits =
        territory.size() == 3 && std::all_of(territory.begin(), territory.end(),
                                             [](char c) { return c >= '0' && c <= '9'; });
    // The territory must be two capitals or three digits: "de_AT" and "es_419" pass, "de_at"
    // fails.
    if (!digits && !(territory.size() == 2 && isAsciiLetters(territory, true))) return false;
  }
  // The language part must be two or three lowercase ASCII letters, so "C" or "english" fail here.
  return (language.size() == 2 || language.size() == 3) && isAsciiLetters(language, false);
}

constexpr const char* kDefaultLocale = "en_US.UTF-8";

std::string environmentLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    const std::string name = value;
    // A C or POSIX setting ends the search without reading the lower variables: LC_ALL=C with
    // LANG=de_DE still yields the default.
    if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) break;
    // A value that is no locale name counts as none, as the C library treats it.
    return isLocaleName(name) ? withUtf8(name) : kDefaultLocale;
  }
  return kDefaultLocale;
}

struct Catalogues {
  std::mutex mutex;
  std::optional<fs::path> directoryOverride;
  std::optional<std::string> localeOverride;
  // Shared so that a caller still holding a locale keeps it alive after overrideCatalogues resets
  // this pointer.
  std::shared_ptr<const std::locale> loaded;

  fs::path directory() const {
    return directoryOverride ? *directoryOverride : environmentCatalogueDirectory();
  }
  std::string locale() const { return localeOverride ? *localeOverride : environmentLocaleName(); }

  std::shared_ptr<const std::locale> get() {
    std::lock_guard lock(mutex);
    // Loaded once under the lock; concurrent first callers wait for this load instead of each
    // building their own.
    if (!loaded) loaded = std::make_shared<const std::locale>(load());
    return loaded;
  }

  std::locale load() const {
    const std::string name = locale();
    // An override can be any string, so the name is checked again here before Boost.Locale sees
    // it.
    if (!isLocaleName(name)) return std::locale::classic();
    try {
      boost::locale::generator generator;
      // Only the message catalogues: the other facets cost start-up time and
      // are not read through this locale.
      generator.categories(boost::locale::category_t::message |
                           boost::locale::category_t::information);
      generator.characters(boost::locale::char_facet_t::char_f);
      generator.add_messages_path(directory().string());
      generator.add_messages_domain(kDomain);
      return generator(name);
    } catch (const std::exception&) {
      // An unusable locale name or catalogue: texts show their keys.
      return std::locale::classic();
    }
  }
};

Catalogues& catalogues() {
  static Catalogues instance;
  return instance;
}

const char* lookUp(const std::locale& locale, const std::string& key) {
  if (!std::has_facet<Messages>(locale)) return nullptr;
  const auto& messages = std::use_facet<Messages>(locale);
  // With no message facet (as in the classic locale) or no entry for the key, the result is null
  // and callers use the key.
  return messages.get(messages.domain(kDomain), nullptr, key.c_str());
}

}  // namespace

std::string localized(std::string_view key) {
  const std::string text(key);
  // The shared_ptr keeps this locale valid for the look-up even if another thread overrides the
  // catalogues meanwhile.
  const auto locale = catalogues().get();
  const char* translation = lookUp(*locale, text);
  return translation ? std::string(translation) : text;
}

bool hasTranslation(std::string_view key) {
  const auto locale = catalogues().get();
  return lookUp(*locale, std::string(key)) != nullptr;
}

std::filesystem::path catalogueDirectory() {
  auto& state = catalogues();
  std::lock_guard lock(state.mutex);
  return state.directory();
}

std::string localeName() {
  auto& state = catalogues();
  std::lock_guard lock(state.mutex);
  return state.locale();
}

void overrideCatalogues(std::optional<std::filesystem::path> directory,
                        std::optional<std::string> locale) {
  auto& state = catalogues();
  std::lock_guard lock(state.mutex);
  state.directoryOverride = std::move(directory);
  state.localeOverride = std::move(locale);
  state.loaded.reset();
}

std::string Argument::text() const {
  // A number is written in decimal; any other argument is its stored string.
  if (const auto* number = std::get_if<std::int64_t>(&value_)) return std::to_string(*number);
  return std::get<std::string>(value_);
}

std::string format(std::string_view pattern, std::initializer_list<Argument> arguments) {
  return format(pattern, std::span<const Argument>(arguments.begin(), arguments.size()));
}

std::string format(std::string_view pattern, std::span<const Argument> args) {
  std::string out;
  out.reserve(pattern.size());
  std::size_t next = 0;  // the argument an unnumbered placeholder takes
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c != '%' || i + 1 >= pattern.size()) {
      out += c;
      ++i;
      continue;
    }
    if (pattern[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // %[n$](@|d|ld|lld)
    std::size_t j = i + 1;
    std::optional<std::size_t> position;
    std::size_t digitsEnd = j;
    while (digitsEnd < pattern.size() && pattern[digitsEnd] >= '0' && pattern[digitsEnd] <= '9') {
      ++digitsEnd;
    }
    // Only digits followed by "$", at most five of them, give a position, which keeps stoul in
    // range: "%2$@" takes the second argument.
    if (digitsEnd > j && digitsEnd < pattern.size() && pattern[digitsEnd] == '$' &&
        digitsEnd - j < 6) {
      const auto n = std::stoul(std::string(pattern.substr(j, digitsEnd - j)));
      // "%0$@" leaves position unset, so the check below treats it as unknown and keeps its text.
      if (n >= 1) position = n - 1;
      j = digitsEnd + 1;
    }
    std::size_t length = 0;
    // The conversion letter does not pick the printing: %d given a string argument prints the
    // string.
    for (std::string_view conversion : {"@", "lld", "ld", "d"}) {
      if (pattern.substr(j, conversion.size()) == conversion) {
        length = conversion.size();
        break;
      }
    }
    const std::size_t index = position ? *position : next;
    // Digits without a "$", as in "%5d", also make the placeholder unknown.
    if (length == 0 || (digitsEnd > i + 1 && !position) || index >= args.size()) {
      // Not a placeholder this formatter knows, or no argument for it: keep the text.
      out += c;
      // Only the "%" is copied here; the characters after it pass through as plain text on the
      // next rounds.
      ++i;
      continue;
    }
    out += args[index].text();
    // Numbered placeholders do not advance the unnumbered count: "%2$@ %@" with arguments a and b
    // gives "b a".
    if (!position) ++next;
    i = j + length;
  }
  return out;
}

std::string localizedFormat(std::string_view key, std::initializer_list<Argument> arguments) {
  // The translation itself is the pattern, so a catalogue can reorder arguments with numbered
  // placeholders.
  return format(localized(key), arguments);
}

}  // namespace quib::platform::l10n
