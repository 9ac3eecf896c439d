#include "widgets/number_format.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include "platform/l10n/l10n.hpp"

namespace quib::widgets {

namespace {

// "de_DE.UTF-8@euro" → "de_DE": ICU takes the language and region, not the
// POSIX codeset or modifier.
std::string icuLocaleId(std::string_view name) {
  const auto end = name.find_first_of(".@");
  return std::string(name.substr(0, end));
}

}  // namespace

std::string formattedInteger(std::int64_t number, std::string_view localeName) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(icuLocaleId(localeName).c_str());
  const auto formatted = icu::number::NumberFormatter::withLocale(locale).formatInt(number, status);
  std::string out;
  // ICU warns (U_USING_DEFAULT_WARNING) for locales it fills in; only a failure counts.
  if (!U_FAILURE(status)) formatted.toString(status).toUTF8String(out);
  if (U_FAILURE(status) || out.empty()) return std::to_string(number);
  return out;
}

std::string formattedInteger(std::int64_t number) {
  return formattedInteger(number, platform::l10n::localeName());
}

}  // namespace quib::widgets
