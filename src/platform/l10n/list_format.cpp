#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "platform/l10n/l10n.hpp"

namespace quib::platform::l10n {

namespace {

// "de_DE.UTF-8@euro" → "de_DE": ICU takes the language and region, not the
// POSIX codeset or modifier.
std::string icuLocaleId(std::string_view name) {
  return std::string(name.substr(0, name.find_first_of(".@")));
}

// The plain English form, for when ICU cannot help.
std::string fallbackList(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += items.size() == 2 ? " and " : (i + 1 == items.size() ? ", and " : ", ");
    out += items[i];
  }
  return out;
}

}  // namespace

std::string formatList(const std::vector<std::string>& items, std::string_view localeName) {
  if (items.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(icuLocaleId(localeName).c_str());
  std::unique_ptr<icu::ListFormatter> formatter(
      icu::ListFormatter::createInstance(locale, ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_WIDE, status));
  // ICU warns (U_USING_DEFAULT_WARNING) for locales it fills in; only a failure counts.
  if (U_FAILURE(status) || !formatter) return fallbackList(items);
  std::vector<icu::UnicodeString> texts;
  texts.reserve(items.size());
  for (const auto& item : items) texts.push_back(icu::UnicodeString::fromUTF8(item));
  icu::UnicodeString joined;
  formatter->format(texts.data(), static_cast<int32_t>(texts.size()), joined, status);
  if (U_FAILURE(status)) return fallbackList(items);
  std::string out;
  joined.toUTF8String(out);
  return out;
}

std::string formatList(const std::vector<std::string>& items) {
  return formatList(items, localeName());
}

}  // namespace quib::platform::l10n
