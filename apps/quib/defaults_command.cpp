/*
 * Serves `quib defaults` over settings suites, which are kept as NAME.sqlite files in the suites
 * directory under the quib home. read, delete and export need the suite file to exist already
 * (openExisting), while write and import may create it (openOrCreate). Both openers treat an
 * invalid name as a usage error (exit 2), and failures of the work itself are command errors (exit
 * 1). Values are printed with openStepText, exported as an XML property list, and imported from
 * XML or binary. The app-group suite's entries are checked before an import replaces them. Each
 * callback only stores an action in the context.
 */
#include "apps/quib/defaults_command.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "apps/quib/cli_error.hpp"
#include "apps/quib/plist_text.hpp"
#include "apps/quib/subcommand_rule.hpp"
#include "platform/paths.hpp"
#include "platform/plist/codec.hpp"
#include "platform/private_file.hpp"
#include "platform/suite/suite.hpp"
#include "server/app_group.hpp"

namespace quib::cli {
namespace {

using platform::Suite;
using platform::plist::Dictionary;
using platform::plist::Value;

std::filesystem::path suitesDirectory() {
  return platform::quibHome() / "suites";
}

bool suiteExists(const std::string& name) {
  // An invalid name is reported as missing without looking at the disk.
  return platform::isValidSuiteName(name) &&
         std::filesystem::exists(suitesDirectory() / (name + ".sqlite"));
}

std::shared_ptr<Suite> openExisting(const std::string& name) {
  if (!platform::isValidSuiteName(name)) throw UsageError("invalid suite name: " + name);
  // The file is checked first, so that only suites already on disk are opened here.
  if (!suiteExists(name)) throw CommandError("Domain " + name + " does not exist");
  return Suite::open(name);
}

std::shared_ptr<Suite> openOrCreate(const std::string& name) {
  if (!platform::isValidSuiteName(name)) throw UsageError("invalid suite name: " + name);
  return Suite::open(name);
}

std::vector<std::string> allSuiteNames() {
  std::vector<std::string> names;
  std::error_code ec;
  // An error_code is passed so a missing suites directory gives an empty list rather than an
  // exception. Sorting keeps the listing in a stable order.
  for (const auto& entry : std::filesystem::directory_iterator(suitesDirectory(), ec)) {
    if (entry.path().extension() == ".sqlite") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Settings files are small; anything this large is not one, and reading it
// whole could exhaust memory.
constexpr std::size_t kMaxImportBytes = 64u << 20;

std::string readInput(const std::string& file, std::istream& in) {
  std::ifstream stream;
  std::istream* source = &in;
  if (file != "-") {
    stream.open(file, std::ios::binary);
    if (!stream) throw CommandError("cannot read " + file);
    source = &stream;
  }
  std::string data;
  char buffer[65536];
  // Each pass reads up to 64 KiB. The last, short read fails the stream but still reports its
  // bytes in gcount, which the second test keeps.
  while (source->read(buffer, sizeof buffer) || source->gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(source->gcount()));
    // The size is checked after each chunk, so at most one chunk past the limit is ever held
    // before the input is refused.
    if (data.size() > kMaxImportBytes) {
      throw CommandError((file == "-" ? std::string("standard input") : file) +
                         " is larger than a settings file can be (" +
                         std::to_string(kMaxImportBytes >> 20) + " MiB)");
    }
  }
  // End of input sets eofbit and failbit, which is the normal way out of the loop; only badbit
  // means a read error.
  if (source->bad()) throw CommandError("cannot read " + file);
  return data;
}

void read(Context& context, const std::vector<std::string>& args) {
  auto& out = *context.out;
  if (args.empty()) {
    Dictionary all;
    // With no arguments, every suite is printed as one dictionary keyed by suite name.
    for (const auto& name : allSuiteNames()) all[name] = Value(Suite::open(name)->storedEntries());
    out << openStepText(Value(std::move(all))) << "\n";
    return;
  }
  const auto suite = openExisting(args[0]);
  if (args.size() == 1) {
    out << openStepText(Value(suite->storedEntries())) << "\n";
    return;
  }
  // Two arguments print one entry; a missing entry fails with exit 1.
  const auto value = suite->storedObject(args[1]);
  if (!value) {
    throw CommandError("The domain/default pair of (" + args[0] + ", " + args[1] +
                       ") does not exist");
  }
  out << openStepText(*value) << "\n";
}

void write(const std::vector<std::string>& args) {
  if (args.size() != 3 && args.size() != 4) {
    throw UsageError(
        "usage: quib defaults write SUITE KEY [-string|-int|-float|-bool|-date|-data] VALUE");
  }
  // With three arguments, VALUE is stored as a string. With four, the type flag and the value text
  // go to parseTypedValue, e.g. `-int 2` for an integer.
  const Value value = args.size() == 4 ? parseTypedValue(args[2], args[3]) : Value(args[2]);
  openOrCreate(args[0])->set(args[1], value);
}

void remove(const std::string& name, const std::optional<std::string>& key) {
  const auto suite = openExisting(name);
  // With no key, the whole suite is emptied.
  if (!key) {
    suite->removeAll();
    return;
  }
  // Looks at the stored bytes only, so that a damaged entry can be deleted.
  if (!suite->storedEncoding(*key)) {
    throw CommandError("Domain (" + name + ") not found.\nDefaults have not been changed.");
  }
  suite->removeObject(*key);
}

void exportSuite(Context& context, const std::string& name, const std::string& file) {
  const auto suite = openExisting(name);
  const std::string xml = platform::plist::encodeXml(Value(suite->storedEntries()));
  // Standard output gets the XML unchanged.
  if (file == "-") {
    *context.out << xml;
  } else {
    // The export holds passwords: private from its first byte, whatever file
    // was there before.
    try {
      platform::writePrivateFileAtomically(file, xml);
    } catch (const Error& e) {
      throw CommandError(e.what());
    }
  }
}

void importSuite(Context& context, const std::string& name, const std::string& file) {
  const std::string data = readInput(file, *context.in);
  const std::string source = file == "-" ? std::string("standard input") : file;
  Value root;
  platform::plist::EntryLines lines;
  try {
    root = platform::plist::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), lines);
  } catch (const platform::plist::FormatError& e) {
    throw CommandError("Could not parse " + source + ": " + e.what());
  }
  // Only a dictionary root can become a suite's entries; any other property list is refused.
  const auto* entries = root.getIf<Dictionary>();
  if (!entries) throw CommandError("the property list to import is not a dictionary");
  // Values this system reads with a known type must be usable before they
  // replace what is stored: a damaged instance list would lose every server.
  if (name == server::kAppGroupSuiteName) {
    try {
      server::checkSharedEntries(*entries, lines);
    } catch (const server::InvalidSharedEntryError& e) {
      throw CommandError("Not importing " + source + ": " + e.what());
    }
  }
  // The import replaces the suite's contents, all at once or not at all.
  openOrCreate(name)->replaceEntries(*entries);
}

}  // namespace

void addDefaultsCommands(CLI::App& app, Context& context) {
  auto* defaults = app.add_subcommand("defaults", "Read and write settings suites");
  requireOneSubcommand(defaults);

  auto* readCmd = defaults->add_subcommand(
      "read",
      "Print every suite, one suite, or one entry\n  e.g. quib defaults read "
      "group.lanternworks.orrinet-home-remote design-appcolorscheme");
  auto readArgs = std::make_shared<std::vector<std::string>>();
  // expected(0, 2) admits nothing, a suite, or a suite and a key, which are read's three cases.
  readCmd->add_option("SUITE KEY", *readArgs, "suite name, then entry name")->expected(0, 2);
  readCmd->callback([&context, readArgs] {
    context.action = [&context, readArgs] { read(context, *readArgs); };
  });

  auto* writeCmd = defaults->add_subcommand(
      "write",
      "Write an entry: SUITE KEY [-string|-int|-float|-bool|-date|-data] VALUE\n"
      "  e.g. quib defaults write group.lanternworks.orrinet-home-remote "
      "design-appcolorscheme -int 2");
  // prefix_command leaves everything after write unparsed, so type flags such as -int reach write
  // as arguments rather than being taken as options. remaining() is copied into the action when
  // the callback runs.
  writeCmd->prefix_command();
  writeCmd->callback([&context, writeCmd] {
    const auto args = writeCmd->remaining();
    context.action = [args] { write(args); };
  });

  auto* deleteCmd =
      defaults->add_subcommand("delete", "Delete one entry, or every entry of a suite");
  auto deleteSuite = std::make_shared<std::string>();
  auto deleteKey = std::make_shared<std::string>();
  deleteCmd->add_option("SUITE", *deleteSuite, "suite name")->required();
  auto* keyOption = deleteCmd->add_option("KEY", *deleteKey, "entry name");
  deleteCmd->callback([&context, deleteSuite, deleteKey, keyOption] {
    // count() tells an absent KEY from an empty one, so `delete SUITE` on its own clears the whole
    // suite.
    const std::optional<std::string> key =
        keyOption->count() ? std::optional(*deleteKey) : std::nullopt;
    context.action = [name = *deleteSuite, key] { remove(name, key); };
  });

  auto* exportCmd = defaults->add_subcommand(
      "export", "Write a suite as an XML property list to FILE, or '-' for standard output");
  auto exportSuiteName = std::make_shared<std::string>();
  // FILE defaults to "-", so export writes to standard output unless a file is given.
  auto exportFile = std::make_shared<std::string>("-");
  exportCmd->add_option("SUITE", *exportSuiteName, "suite name")->required();
  exportCmd->add_option("FILE", *exportFile, "destination (default: standard output)");
  exportCmd->callback([&context, exportSuiteName, exportFile] {
    // The suite name and file are copied into the action as they stand once parsing has finished.
    context.action = [&context, name = *exportSuiteName, file = *exportFile] {
      exportSuite(context, name, file);
    };
  });

  auto* importCmd = defaults->add_subcommand(
      "import", "Replace a suite's entries with a property list (XML or binary) from FILE or '-'");
  auto importSuiteName = std::make_shared<std::string>();
  auto importFile = std::make_shared<std::string>();
  importCmd->add_option("SUITE", *importSuiteName, "suite name")->required();
  importCmd->add_option("FILE", *importFile, "source, or '-' for standard input")->required();
  importCmd->callback([&context, importSuiteName, importFile] {
    context.action = [&context, name = *importSuiteName, file = *importFile] {
      importSuite(context, name, file);
    };
  });
}

}  // namespace quib::cli
