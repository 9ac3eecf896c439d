#include "apps/quib/defaults_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "apps/quib/cli_error.hpp"
#include "apps/quib/plist_text.hpp"
#include "platform/paths.hpp"
#include "platform/plist/codec.hpp"
#include "platform/suite/suite.hpp"

namespace quib::cli {
namespace {

using platform::Suite;
using platform::plist::Dictionary;
using platform::plist::Value;

std::filesystem::path suitesDirectory() {
  return platform::quibHome() / "suites";
}

bool suiteExists(const std::string& name) {
  return platform::isValidSuiteName(name) &&
         std::filesystem::exists(suitesDirectory() / (name + ".sqlite"));
}

std::shared_ptr<Suite> openExisting(const std::string& name) {
  if (!platform::isValidSuiteName(name)) throw UsageError("invalid suite name: " + name);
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
  for (const auto& entry : std::filesystem::directory_iterator(suitesDirectory(), ec)) {
    if (entry.path().extension() == ".sqlite") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string readInput(const std::string& file, std::istream& in) {
  if (file == "-") {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw CommandError("cannot read " + file);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The export holds passwords: the file is private from the start.
void writePrivateFile(const std::string& file, const std::string& content) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw CommandError("cannot write " + file);
  std::size_t written = 0;
  while (written < content.size()) {
    const auto n = ::write(fd, content.data() + written, content.size() - written);
    if (n <= 0) {
      ::close(fd);
      throw CommandError("cannot write " + file);
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void read(Context& context, const std::vector<std::string>& args) {
  auto& out = *context.out;
  if (args.empty()) {
    Dictionary all;
    for (const auto& name : allSuiteNames()) all[name] = Value(Suite::open(name)->storedEntries());
    out << openStepText(Value(std::move(all))) << "\n";
    return;
  }
  const auto suite = openExisting(args[0]);
  if (args.size() == 1) {
    out << openStepText(Value(suite->storedEntries())) << "\n";
    return;
  }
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
  const Value value = args.size() == 4 ? parseTypedValue(args[2], args[3]) : Value(args[2]);
  openOrCreate(args[0])->set(args[1], value);
}

void remove(const std::string& name, const std::optional<std::string>& key) {
  const auto suite = openExisting(name);
  if (!key) {
    suite->removeAll();
    return;
  }
  if (!suite->storedObject(*key)) {
    throw CommandError("Domain (" + name + ") not found.\nDefaults have not been changed.");
  }
  suite->removeObject(*key);
}

void exportSuite(Context& context, const std::string& name, const std::string& file) {
  const auto suite = openExisting(name);
  const std::string xml = platform::plist::encodeXml(Value(suite->storedEntries()));
  if (file == "-") {
    *context.out << xml;
  } else {
    writePrivateFile(file, xml);
  }
}

void importSuite(Context& context, const std::string& name, const std::string& file) {
  const std::string data = readInput(file, *context.in);
  Value root;
  try {
    root = platform::plist::decode(data);
  } catch (const platform::plist::FormatError& e) {
    throw CommandError("Could not parse " + (file == "-" ? std::string("standard input") : file) +
                       ": " + e.what());
  }
  const auto* entries = root.getIf<Dictionary>();
  if (!entries) throw CommandError("the property list to import is not a dictionary");
  // The import replaces the suite's contents, all at once or not at all.
  openOrCreate(name)->replaceEntries(*entries);
}

}  // namespace

void addDefaultsCommands(CLI::App& app, Context& context) {
  auto* defaults = app.add_subcommand("defaults", "Read and write settings suites");
  defaults->require_subcommand(1);

  auto* readCmd = defaults->add_subcommand(
      "read",
      "Print every suite, one suite, or one entry\n  e.g. quib defaults read "
      "group.lanternworks.orrinet-home-remote design-appcolorscheme");
  auto readArgs = std::make_shared<std::vector<std::string>>();
  readCmd->add_option("SUITE KEY", *readArgs, "suite name, then entry name")->expected(0, 2);
  readCmd->callback([&context, readArgs] {
    context.action = [&context, readArgs] { read(context, *readArgs); };
  });

  auto* writeCmd = defaults->add_subcommand(
      "write",
      "Write an entry: SUITE KEY [-string|-int|-float|-bool|-date|-data] VALUE\n"
      "  e.g. quib defaults write group.lanternworks.orrinet-home-remote "
      "design-appcolorscheme -int 2");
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
    const std::optional<std::string> key =
        keyOption->count() ? std::optional(*deleteKey) : std::nullopt;
    context.action = [name = *deleteSuite, key] { remove(name, key); };
  });

  auto* exportCmd = defaults->add_subcommand(
      "export", "Write a suite as an XML property list to FILE, or '-' for standard output");
  auto exportSuiteName = std::make_shared<std::string>();
  auto exportFile = std::make_shared<std::string>("-");
  exportCmd->add_option("SUITE", *exportSuiteName, "suite name")->required();
  exportCmd->add_option("FILE", *exportFile, "destination (default: standard output)");
  exportCmd->callback([&context, exportSuiteName, exportFile] {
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
