#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quib::widgets {

// An integer as the current locale writes it, with its grouping separator
// (123456 reads "123,456" in English). The locale is the one texts are shown
// in (l10n::localeName()).
std::string formattedInteger(std::int64_t number);

// The same for a named locale ("de_DE.UTF-8", "fr", ...); plain digits when
// ICU cannot format for it.
std::string formattedInteger(std::int64_t number, std::string_view localeName);

}  // namespace quib::widgets
