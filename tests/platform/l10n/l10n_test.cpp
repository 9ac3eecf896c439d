/*
 * Tests localisation: catalogue lookup through compiled .mo files, choosing a locale name from
 * LC_ALL, LC_MESSAGES and LANG, filling placeholders, and joining lists. overrideCatalogues
 * replaces the catalogue directory and locale for the whole process, so the fixture resets it
 * after each test. ScopedEnvironment puts environment variables back in reverse order when
 * destroyed. A lookup without a translation returns its key unchanged.
 */
#include "platform/l10n/l10n.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/run_process.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace l10n = quib::platform::l10n;

// Puts the catalogue choice back to the environment's after each test.
class L10nTest : public ::testing::Test {
 protected:
  void TearDown() override { l10n::overrideCatalogues(std::nullopt); }
};

// Sets (or unsets) environment variables for one test.
class ScopedEnvironment {
 public:
  // The value before each set call is recorded. Restoring in reverse order means that when a name
  // is set twice, the oldest saved value is applied last.
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    apply(name, value);
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

 private:
  // nullopt unsets the variable rather than setting it to an empty string. This matters because an
  // empty LC_ALL is a separate case in the locale table.
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Passing nullopt as the directory keeps the default lookup, which finds the English catalogue
// here. A key missing from the catalogue comes back as itself and reports no translation.
TEST_F(L10nTest, BuildTreeCatalogueIsFound) {
  l10n::overrideCatalogues(std::nullopt, "en_US.UTF-8");
  EXPECT_TRUE(fs::exists(l10n::catalogueDirectory() / "en" / "LC_MESSAGES" / "quib.mo"))
      << l10n::catalogueDirectory();
  EXPECT_TRUE(l10n::hasTranslation("Can't reach Orrinet Home."));
  EXPECT_EQ(l10n::localized("Can't reach Orrinet Home."), "Can't reach Orrinet Home.");
  EXPECT_FALSE(l10n::hasTranslation("no such key in any catalogue"));
  EXPECT_EQ(l10n::localized("no such key in any catalogue"), "no such key in any catalogue");
}

TEST_F(L10nTest, CatalogueOfAnotherLanguageIsReadAndMissingKeysShowThemselves) {
  // The German catalogue is written as .po text with a UTF-8 header entry and compiled with msgfmt
  // into locale/de/LC_MESSAGES/quib.mo. It is then selected through the locale de_DE, which maps
  // to the directory de. A translated key and a translation that moves the placeholder both come
  // through, while an untranslated key is returned as written.
  quib::testing::TempHome dir;
  const fs::path po = dir.path() / "de.po";
  std::ofstream(po) << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                       "msgid \"Can't reach Orrinet Home.\"\n"
                       "msgstr \"Orrinet Home ist nicht erreichbar.\"\n\n"
                       "msgid \"Successfully blocked %@.\"\nmsgstr \"%@ erfolgreich gesperrt.\"\n";
  const fs::path messages = dir.path() / "locale" / "de" / "LC_MESSAGES";
  fs::create_directories(messages);
  const auto compiled = quib::testing::runProcess(
      {QUIB_MSGFMT_EXECUTABLE, "-o", (messages / "quib.mo").string(), po.string()});
  ASSERT_EQ(compiled.exitCode, 0) << compiled.err;

  l10n::overrideCatalogues(dir.path() / "locale", "de_DE.UTF-8");
  EXPECT_EQ(l10n::localized("Can't reach Orrinet Home."), "Orrinet Home ist nicht erreichbar.");
  EXPECT_EQ(l10n::localized("Invalid hostname or port."), "Invalid hostname or port.");
  EXPECT_EQ(l10n::localizedFormat("Successfully blocked %@.", {"Vellum"}),
            "Vellum erfolgreich gesperrt.");
}

// A directory that does not exist is not an error; every lookup just returns its key.
TEST_F(L10nTest, MissingCatalogueDirectoryShowsKeys) {
  l10n::overrideCatalogues("/nonexistent/quib/locale", "en_US.UTF-8");
  EXPECT_EQ(l10n::localized("Request timed out."), "Request timed out.");
  EXPECT_FALSE(l10n::hasTranslation("Request timed out."));
}

TEST_F(L10nTest, UnusableLocaleNameShowsKeys) {
  // Names with stray bytes, a trailing space, a single letter, or nothing at all are treated as
  // unusable, so no catalogue is loaded.
  for (const char* name : {"\xff\xfe not a locale", "en_US.UTF-8 ", "x", ""}) {
    l10n::overrideCatalogues(std::nullopt, name);
    EXPECT_EQ(l10n::localized("Request timed out."), "Request timed out.") << name;
    EXPECT_FALSE(l10n::hasTranslation("Request timed out.")) << name;
  }
}

// Each case sets or unsets the three variables, and expected is the name localeName must derive
// from them.
struct LocaleCase {
  std::optional<std::string> lcAll;
  std::optional<std::string> lcMessages;
  std::optional<std::string> lang;
  std::string expected;
};

class LocaleNameTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleNameTest, ComesFromTheEnvironment) {
  const auto& c = GetParam();
  ScopedEnvironment environment;
  environment.set("LC_ALL", c.lcAll);
  environment.set("LC_MESSAGES", c.lcMessages);
  environment.set("LANG", c.lang);
  EXPECT_EQ(l10n::localeName(), c.expected);
}

// LC_ALL comes first, then LC_MESSAGES, then LANG, and empty values are skipped (an empty LC_ALL
// passes on to de_AT). C, POSIX and C.UTF-8 resolve to en_US.UTF-8, and POSIX in LC_ALL wins over
// LANG. Any codeset becomes UTF-8 and a modifier is kept. Names that do not look like a locale (a
// path, an empty modifier, or an unusable LC_ALL) give en_US.UTF-8 rather than passing on to LANG.
INSTANTIATE_TEST_SUITE_P(
    Environment, LocaleNameTest,
    ::testing::Values(LocaleCase{std::nullopt, std::nullopt, std::nullopt, "en_US.UTF-8"},
                      LocaleCase{std::nullopt, std::nullopt, "C", "en_US.UTF-8"},
                      LocaleCase{"POSIX", std::nullopt, "de_DE.UTF-8", "en_US.UTF-8"},
                      LocaleCase{std::nullopt, std::nullopt, "C.UTF-8", "en_US.UTF-8"},
                      LocaleCase{std::nullopt, std::nullopt, "fr_FR", "fr_FR.UTF-8"},
                      LocaleCase{"", "de_AT.ISO-8859-1", "fr_FR", "de_AT.UTF-8"},
                      LocaleCase{"nl_NL.UTF-8", "de_DE", "fr_FR", "nl_NL.UTF-8"},
                      LocaleCase{std::nullopt, std::nullopt, "de_DE.ISO-8859-15@euro",
                                 "de_DE.UTF-8@euro"},
                      LocaleCase{std::nullopt, std::nullopt, "es_419", "es_419.UTF-8"},
                      LocaleCase{std::nullopt, std::nullopt, "../../etc", "en_US.UTF-8"},
                      LocaleCase{"\xff\xfe junk", std::nullopt, "de_DE", "en_US.UTF-8"},
                      LocaleCase{std::nullopt, std::nullopt, "de_DE.UTF-8@", "en_US.UTF-8"}));

TEST(L10nEnvironmentTest, VariableOverridesTheCatalogueDirectory) {
  ScopedEnvironment environment;
  // When set, this variable is taken as the catalogue directory exactly as given.
  environment.set(l10n::kLocaleDirVariable, "/opt/quib/share/locale");
  EXPECT_EQ(l10n::catalogueDirectory(), fs::path("/opt/quib/share/locale"));
}

struct FormatCase {
  std::string pattern;
  std::vector<l10n::Argument> arguments;
  std::string expected;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, FillsPlaceholders) {
  const auto& c = GetParam();
  EXPECT_EQ(l10n::format(c.pattern, c.arguments), c.expected);
}

// %@, %d, %ld and %lld take arguments in order, and n$ picks argument n counting from 1, so %2$@
// reads the second. A text argument under an integer placeholder is written as text, and %%
// becomes a single %. A placeholder without a matching argument is left as written, and so are an
// unknown conversion, a width, position 0 and a lone %. The last case runs seven placeholders in
// order, then %8$@.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, FormatTest,
    ::testing::Values(
        FormatCase{"DNS Queries: %@", {"1,234"}, "DNS Queries: 1,234"},
        FormatCase{"for_%lld_minutes", {15}, "for_15_minutes"},
        FormatCase{"%ld and %d", {std::int64_t{-3}, 7}, "-3 and 7"},
        FormatCase{"%@ of %@ blocked", {"Vellum", "Home"}, "Vellum of Home blocked"},
        FormatCase{"%2$@ before %1$@", {"first", "second"}, "second before first"},
        FormatCase{"%1$lld and %1$lld again", {42}, "42 and 42 again"},
        FormatCase{"100%% sure: %@", {"yes"}, "100% sure: yes"},
        FormatCase{"text for %lld", {"ten"}, "text for ten"},  // written in its own form
        FormatCase{"missing %@ and %@", {"one"}, "missing one and %@"},
        FormatCase{"unknown %s and %5d", {"x"}, "unknown %s and %5d"},
        FormatCase{"position out of range %3$@", {"a"}, "position out of range %3$@"},
        FormatCase{"zero position %0$@", {"a"}, "zero position %0$@"},
        FormatCase{"trailing %", {}, "trailing %"}, FormatCase{"% @", {"x"}, "% @"},
        FormatCase{"plain", {"unused"}, "plain"},
        FormatCase{"%@%@%@%@%@%@%@%8$@", {"a", "b", "c", "d", "e", "f", "g", "h"}, "abcdefgh"}));

}  // namespace

namespace {

// English joins two items with "and" and three with a comma before "and", while German puts no
// comma before "und". An empty list gives an empty string.
TEST(ListFormatTest, JoinsNamesAsTheLocaleDoes) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> english = {
      {{}, ""},
      {{"Aldermarket"}, "Aldermarket"},
      {{"A", "B"}, "A and B"},
      {{"A", "B", "C"}, "A, B, and C"},
  };
  for (const auto& [items, joined] : english) {
    EXPECT_EQ(quib::platform::l10n::formatList(items, "en_US.UTF-8"), joined);
  }
  EXPECT_EQ(quib::platform::l10n::formatList({"A", "B", "C"}, "de_DE.UTF-8"), "A, B und C");
  // The C locale counts as English.
  EXPECT_EQ(quib::platform::l10n::formatList({"A", "B", "C"}, "C"), "A, B, and C");
}

}  // namespace
