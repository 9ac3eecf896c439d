/*
 * Registers the `quib instances` subcommands (list, add, edit, test, remove, forget-certificate)
 * and does the work behind each. Parsing only fills option structs kept alive by shared pointers,
 * and each parse callback stores a closure in context.action that runs the real work later. add
 * and edit turn their options into a QUIB_Instance or a change to one. They read any password from
 * a file, standard input or an unechoed terminal prompt, then save through checkedSave, which
 * retries once when the user accepts a certificate at the prompt. Every operation reaches storage
 * through directory(), whose callback reloads all widget timelines.
 */
#include "apps/quib/instances_command.hpp"

#include <termios.h>
#include <unistd.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "apps/quib/cli_error.hpp"
#include "apps/quib/subcommand_rule.hpp"
#include "apps/quib/terminal_output.hpp"
#include "platform/http/certificate_pins.hpp"
#include "platform/json/encoder.hpp"
#include "platform/log.hpp"
#include "platform/runtime/tasks.hpp"
#include "platform/widgetkit/widget_center.hpp"
#include "server/connection_check.hpp"
#include "server/instance_directory.hpp"
#include "server/instance_storage.hpp"

namespace quib::cli {
namespace {

using server::QUIB_Instance;

// How a password reaches the command: never through the arguments, which
// other users of the machine can read.
struct PasswordSource {
  // Set by --password-stdin; readPassword looks at it only when neither clear nor file is set.
  bool fromStdin = false;
  std::string file;
  // Takes precedence in readPassword and yields an empty string, which edit then stores as the
  // password.
  bool clear = false;  // edit only
};

// What add, edit and test share about the connection check.
struct CheckFlags {
  // Empty means no fingerprint; fingerprintOption parses it and throws UsageError when it is
  // malformed.
  std::string trustFingerprint;
  bool skipTest = false;
  // Limited to 0.1–600 by the CLI, then turned into milliseconds by timeoutOf.
  double timeoutSeconds = 15;
};

// Filled by parsing `add`; options not given keep the defaults written here.
struct AddOptions {
  std::string name;
  std::string host;
  // The help text gives 0 as the scheme's default; the CLI rejects values outside 0–65535.
  std::int64_t port = 0;
  bool ssl = false;
  std::string apiPath = "/control";
  std::string username;
  PasswordSource password;
  std::string icon;
  std::vector<std::string> headers;
  CheckFlags check;
};

// Each field only when given.
struct EditOptions {
  // The positional ID, required by the CLI.
  std::string id;
  // Each optional is set only when its option was given; std::nullopt leaves the stored field
  // untouched in edit's change lambda.
  std::optional<std::string> name;
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::optional<bool> ssl;
  std::optional<std::string> apiPath;
  std::optional<std::string> username;
  PasswordSource password;
  // An empty string resets the icon to none rather than storing "".
  std::optional<std::string> icon;
  // Extra header fields to set, after dropping all of them when clearHeaders.
  std::vector<std::string> headers;
  bool clearHeaders = false;
  CheckFlags check;
};

// Like CheckFlags without --skip-test, since a test stores nothing, plus the JSON switch.
struct TestOptions {
  std::string id;
  std::string trustFingerprint;
  double timeoutSeconds = 15;
  bool json = false;
};

// A password is a line; far longer than any is a wrong file, not a password.
constexpr std::size_t kMaxPasswordBytes = 4096;

// isatty returns 1 only for a terminal, so any other result counts as not one.
bool isTerminal(int fd) {
  return ::isatty(fd) == 1;
}

// Reads one line of at most kMaxPasswordBytes, without its line break.
std::string passwordLine(std::istream& in, const std::string& source) {
  // Reads byte by byte up to the first '\n' or end of input; empty input yields an empty string.
  std::string line;
  char c;
  while (in.get(c) && c != '\n') {
    // Checked before appending, so exactly 4096 bytes pass and the 4097th throws; a trailing '\r'
    // counts here before it is stripped.
    if (line.size() == kMaxPasswordBytes) {
      throw CommandError("the password in " + source + " is longer than " +
                         std::to_string(kMaxPasswordBytes) + " bytes");
    }
    line.push_back(c);
  }
  // Strips a CRLF ending, so "abc\r\n" gives "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Asks on the terminal with echo off, so the password is not left on screen.
std::string promptPassword(Context& context) {
  // The prompt goes to standard error, keeping standard output for results.
  std::cerr << "Password: " << std::flush;
  termios saved{};
  // tcgetattr fails when stdin is no terminal; echo is then left alone and restored nowhere.
  const bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    // Only ECHO is cleared; canonical mode stays, so the read still ends at Enter.
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
  }
  std::string line;
  try {
    line = passwordLine(*context.in, "the answer");
  } catch (...) {
    if (quiet) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    throw;
  }
  if (quiet) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  // With echo off the typed Enter did not show, so the cursor is moved to a new line here.
  std::cerr << "\n";
  return line;
}

// The password the options name, or nothing when they name none.
std::optional<std::string> readPassword(Context& context, const PasswordSource& source) {
  // Order of precedence: clear, then file, then standard input, else no password at all.
  if (source.clear) return std::string();
  if (!source.file.empty()) {
    // The error_code overload does not throw; on failure is_directory is false and the open below
    // reports the problem.
    std::error_code ec;
    // A directory opens as a file that reads as empty: never an empty password by mistake.
    if (std::filesystem::is_directory(source.file, ec)) {
      throw CommandError("the password file " + source.file + " is a directory");
    }
    // Binary mode keeps '\r' so that passwordLine strips it the same way on every source.
    std::ifstream file(source.file, std::ios::binary);
    if (!file) throw CommandError("cannot read the password file " + source.file);
    return passwordLine(file, source.file);
  }
  if (!source.fromStdin) return std::nullopt;
  // Prompts only for the real std::cin on a terminal; a substituted context.in is read directly as
  // a line.
  if (context.in == &std::cin && isTerminal(STDIN_FILENO)) return promptPassword(context);
  return passwordLine(*context.in, "standard input");
}

// Rounds to the nearest millisecond: 0.1 gives 100 ms, 1.0005 gives llround(1000.5) = 1001 ms.
std::chrono::milliseconds timeoutOf(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

// Empty text means no fingerprint; anything else must parse or the command stops with a usage
// error.
std::optional<std::string> fingerprintOption(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto fingerprint = platform::http::parseFingerprint(text);
  if (!fingerprint) {
    throw UsageError(
        "--trust-fingerprint must be a SHA-256 fingerprint: 64 hex digits, bare or as "
        "\"AB:01:...\"");
  }
  return fingerprint;
}

// Translates the CLI flags into the server's save options; a malformed fingerprint throws here,
// before any connection is tried.
server::CheckedSaveOptions saveOptions(const CheckFlags& flags) {
  server::CheckedSaveOptions options;
  options.skipTest = flags.skipTest;
  options.trustFingerprint = fingerprintOption(flags.trustFingerprint);
  options.check.timeout = timeoutOf(flags.timeoutSeconds);
  return options;
}

// One line for a check that went through: "version v0.107, protection enabled".
std::string checkSummary(const server::ConnectionCheck& check) {
  // An empty version is shown as "unknown"; a pause end, when present, is appended in ISO 8601.
  std::string text = "version " + (check.version.empty() ? "unknown" : check.version) +
                     ", protection " + server::protectionName(check.protection);
  if (check.pausedUntil) text += " until " + check.pausedUntil->iso8601();
  return text;
}

// Prints either the summary of a check that went through or its error text, one of the two.
void printCheck(std::ostream& out, const server::ConnectionCheck& check) {
  if (check.ok) {
    out << "Connected: " << shown(checkSummary(check)) << ".\n";
  } else {
    out << "The test failed: " << shownLines(check.error) << "\n";
  }
}

// Asks on the terminal whether the certificate with `fingerprint` is the
// server's; only a typed yes is one.
bool confirmCertificate(Context& context, const server::ConnectionCheck& check) {
  // Answers no without asking unless input is the real stdin and both stdin and stderr are
  // terminals, since the question goes to stderr.
  if (context.in != &std::cin || !isTerminal(STDIN_FILENO) || !isTerminal(STDERR_FILENO)) {
    return false;
  }
  // A refusal is expected to carry the fingerprint; it is dereferenced without a check.
  std::cerr << shownLines(check.error) << "\nSHA-256 fingerprint: " << shown(*check.fingerprint)
            << "\nTrust this certificate for " << shown(check.certificateHost) << ":"
            << check.certificatePort << "? [y/N] " << std::flush;
  std::string answer;
  // Reuses passwordLine, so an answer over the length limit counts as no.
  try {
    answer = passwordLine(*context.in, "the answer");
  } catch (const CommandError&) {
    return false;
  }
  // Any other answer, including an empty one, is a no, matching the [y/N] default.
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

// Runs a checked save; a certificate that wants the user's word is asked for
// on a terminal, and otherwise refused with its fingerprint and the option
// that accepts it.
server::CheckedSave checkedSave(
    Context& context, server::CheckedSaveOptions options,
    const std::function<
        platform::runtime::Awaitable<server::CheckedSave>(server::CheckedSaveOptions)>& save) {
  // First attempt with the options exactly as given.
  try {
    return platform::runtime::runBlocking(save(options));
  } catch (const server::CertificateNotAcceptedError& refusal) {
    const auto& check = refusal.check();
    // When a fingerprint was given and still refused, the user is not asked; the error names the
    // fingerprint to pass instead.
    if (options.trustFingerprint || !confirmCertificate(context, check)) {
      throw CommandError(check.error +
                         "\nIf it is, run the command again with --trust-fingerprint " +
                         *check.fingerprint + ".");
    }
    // The answer holds for exactly the certificate shown: should the server
    // show another by now, the save is refused again.
    options.trustFingerprint = check.fingerprint;
    // Second attempt, with the same options plus the accepted fingerprint; a second refusal is not
    // caught here and leaves the function.
    return platform::runtime::runBlocking(save(options));
  }
}

// What a save tells besides its result: the test, and a pin it made.
void reportSave(std::ostream& out, const server::CheckedSave& saved,
                const server::CheckedSaveOptions& options) {
  // `options` is the caller's original save options, so a fingerprint accepted at the prompt is
  // not in it; that case shows only through saved.pinned.
  if (saved.check) printCheck(out, *saved.check);
  // First match wins: a new pin, then a fingerprint that a passing check made unneeded, then a
  // fingerprint with no check to use it; with neither a pin nor a fingerprint, only the check is
  // printed.
  if (saved.pinned) {
    out << "Trusting the certificate with SHA-256 fingerprint " << shown(*saved.pinned) << ".\n";
  } else if (options.trustFingerprint && saved.check && saved.check->ok) {
    out << "The certificate verifies on its own; the fingerprint was not needed.\n";
  } else if (options.trustFingerprint) {
    out << "The certificate was not seen, so the fingerprint was not pinned.\n";
  }
}

// "Name: value"; the name and value are checked with the rest of the server.
std::pair<std::string, std::string> parseHeader(const std::string& text) {
  // Splits at the first colon, so "X-Key: a:b" gives the name "X-Key" and the value "a:b"; ":v" is
  // rejected for its empty name.
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) {
    throw UsageError("header must be \"Name: value\": " + text);
  }
  std::string value = text.substr(colon + 1);
  // Trims only leading blanks; "X:  abc" gives "abc", and a value of blanks alone becomes empty
  // because erase(0, npos) clears it.
  value.erase(0, value.find_first_not_of(" \t"));
  return {text.substr(0, colon), value};
}

// "-" stands for both no header map and an empty one; names are joined with ", ".
std::string headersColumn(const QUIB_Instance& instance, bool showSecrets) {
  if (!instance.headers || instance.headers->empty()) return "-";
  std::string text;
  for (const auto& [name, value] : *instance.headers) {
    if (!text.empty()) text += ", ";
    // Masked values are left out: the names say enough.
    text += showSecrets ? name + ": " + value : name;
  }
  return text;
}

// Announces a change to a running host over its socket (nothing when none
// runs), so widgets that show "the first server" follow at once.
server::InstanceDirectory directory() {
  return server::InstanceDirectory(
      [] { platform::widgetkit::WidgetCenter::shared().reloadAllTimelines(); });
}

void list(Context& context, bool json, bool showSecrets) {
  // The Secrets choice decides whether the listed records carry stored or masked values.
  const auto listed = directory().list(showSecrets ? server::InstanceDirectory::Secrets::shown
                                                   : server::InstanceDirectory::Secrets::masked);
  auto& out = *context.out;
  if (json) {
    boost::json::array array;
    for (const auto& item : listed) {
      auto object = item.toJson();
      // Only with --show-secrets does the JSON carry the password; otherwise it keeps whatever
      // toJson gives.
      if (showSecrets) object["password"] = item.instance.password;
      array.push_back(std::move(object));
    }
    printJson(out, array, {.prettyPrinted = true});
    return;
  }
  // With no servers, a hint is printed instead of an empty table, in plain output only.
  if (listed.empty()) {
    out << "No servers configured. Add one with: quib instances add --name NAME --host HOST\n";
    return;
  }
  out << cell("ID", 38) << cell("NAME", 20) << cell("ADDRESS", 30) << cell("TLS", 6)
      << cell("PASSWORD", 10) << "HEADERS\n";
  for (const auto& item : listed) {
    const auto& instance = item.instance;
    out << cell(instance.identifier(), 38) << cell(instance.name, 20)
        << cell(instance.displayAddress(), 30) << cell(instance.ssl ? "yes" : "no", 6)
        << cell(item.passwordSet ? "set" : "not set", 10)
        << shown(headersColumn(instance, showSecrets)) << "\n";
  }
}

void add(Context& context, const AddOptions& options) {
  // Builds the new record field by field from the options; an empty icon leaves the icon unset.
  QUIB_Instance instance;
  instance.name = options.name;
  if (!options.icon.empty()) instance.icon = options.icon;
  instance.host = options.host;
  instance.apiPath = options.apiPath;
  instance.port = options.port;
  instance.ssl = options.ssl;
  instance.username = options.username;
  if (auto password = readPassword(context, options.password)) instance.password = *password;
  // Without --header the headers stay unset instead of an empty map, matching what edit leaves.
  if (!options.headers.empty()) {
    std::map<std::string, std::string> headers;
    for (const auto& text : options.headers) {
      auto [name, value] = parseHeader(text);
      // A repeated name keeps the last value; keys compare case-sensitively here, unlike in edit.
      headers[name] = value;
    }
    instance.headers = std::move(headers);
  }
  const auto saveWith = saveOptions(options.check);
  try {
    // New servers go to the end of the list.
    const auto dir = directory();
    // The lambda may run twice through checkedSave, so it reads dir and instance by reference
    // without changing them.
    const auto saved = checkedSave(context, saveWith, [&](server::CheckedSaveOptions o) {
      return server::addChecked(dir, instance, std::move(o));
    });
    // Standard output carries the id alone, for scripts; the rest is told aside.
    *context.out << saved.stored.identifier() << "\n";
    // The report goes to standard error so that standard output holds only the id.
    reportSave(std::cerr, saved, saveWith);
  } catch (const server::InvalidInstanceError& e) {
    // A record the server rejects is reported as a usage error.
    throw UsageError(e.what());
  }
}

void edit(Context& context, const EditOptions& options) {
  // Headers are parsed and the password read before any save, so bad input fails early and stdin
  // is read once even if the save is retried.
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& text : options.headers) headers.push_back(parseHeader(text));
  const auto password = readPassword(context, options.password);
  // The change may be applied on each attempt; it only assigns fixed values, so applying it twice
  // gives the same record.
  const auto change = [&options, &headers, password](QUIB_Instance& i) {
    if (options.name) i.name = *options.name;
    if (options.host) i.host = *options.host;
    if (options.port) i.port = *options.port;
    if (options.ssl) i.ssl = *options.ssl;
    if (options.apiPath) i.apiPath = *options.apiPath;
    if (options.username) i.username = *options.username;
    if (password) i.password = *password;
    if (options.icon) {
      if (options.icon->empty()) {
        i.icon.reset();
      } else {
        i.icon = *options.icon;
      }
    }
    // Clearing comes before adding, so --clear-headers with --header "X: 1" leaves just X.
    if (options.clearHeaders) i.headers.reset();
    for (const auto& [name, value] : headers) {
      if (!i.headers) i.headers.emplace();
      // Field names ignore case on the wire: a new spelling replaces the old field.
      std::erase_if(*i.headers,
                    [&](const auto& field) { return boost::iequals(field.first, name); });
      (*i.headers)[name] = value;
    }
    // An emptied map is reset, so "no headers" is always stored as absent.
    if (i.headers && i.headers->empty()) i.headers.reset();
  };
  const auto saveWith = saveOptions(options.check);
  try {
    const auto dir = directory();
    const auto saved = checkedSave(context, saveWith, [&](server::CheckedSaveOptions o) {
      return server::editChecked(dir, options.id, change, std::move(o));
    });
    *context.out << "Updated " << saved.stored.identifier() << ".\n";
    // Unlike add, the report goes to standard output after the confirmation line.
    reportSave(*context.out, saved, saveWith);
  } catch (const server::UnknownInstanceError&) {
    throw;
  } catch (const server::InvalidInstanceError& e) {
    throw UsageError(e.what());
  }
}

void test(Context& context, const TestOptions& options) {
  std::optional<QUIB_Instance> instance;
  try {
    // A malformed id throws InvalidInstanceError; a well-formed unknown one yields no instance.
    instance = directory().find(options.id);
  } catch (const server::InvalidInstanceError& e) {
    throw UsageError(e.what());
  }
  if (!instance) {
    // The message shows the id in its parsed uuid form rather than as typed.
    throw CommandError("no instance with id " +
                       server::InstanceDirectory::parseId(options.id).uuidString());
  }
  server::ConnectionCheckOptions checkOptions;
  // The fingerprint applies to this check only; nothing is stored, unlike --trust-fingerprint on
  // add or edit.
  checkOptions.timeout = timeoutOf(options.timeoutSeconds);
  checkOptions.acceptedFingerprint = fingerprintOption(options.trustFingerprint);
  const auto check =
      platform::runtime::runBlocking(server::checkConnection(*instance, checkOptions));
  if (options.json) {
    // JSON holds either the success fields or the error and fingerprint, keyed on ok.
    boost::json::object o{{"ok", check.ok}};
    if (check.ok) {
      o["version"] = check.version;
      o["protection"] = server::protectionName(check.protection);
      if (check.pausedUntil) o["pausedUntil"] = check.pausedUntil->iso8601();
    } else {
      o["error"] = check.error;
      if (check.fingerprint) o["fingerprint"] = *check.fingerprint;
    }
    printJson(*context.out, o, {.prettyPrinted = true});
    *context.out << "\n";
  } else {
    printCheck(*context.out, check);
    // Printed whenever the check reports a fingerprint, with the edit command that would pin it.
    if (check.fingerprint) {
      *context.out << "SHA-256 fingerprint: " << shown(*check.fingerprint)
                   << "\nTo trust it: quib instances edit " << instance->identifier()
                   << " --trust-fingerprint " << shown(*check.fingerprint) << "\n";
    }
  }
  // Output is written first; the throw then marks the failure for the caller.
  if (!check.ok) throw CommandError("the test of " + instance->identifier() + " failed");
}

void remove(const std::string& identifier) {
  try {
    // Same error mapping as edit: unknown ids pass through, malformed ones become usage errors.
    directory().remove(identifier);
  } catch (const server::UnknownInstanceError&) {
    throw;
  } catch (const server::InvalidInstanceError& e) {
    throw UsageError(e.what());
  }
}

// Drops the certificate pinned for the server's address, so that the next
// contact trusts the certificate it shows then (after a deliberate change).
void forgetCertificate(Context& context, const std::string& identifier) {
  std::optional<QUIB_Instance> instance;
  try {
    instance = directory().find(identifier);
  } catch (const server::InvalidInstanceError& e) {
    throw UsageError(e.what());
  }
  if (!instance) {
    throw CommandError("no instance with id " +
                       server::InstanceDirectory::parseId(identifier).uuidString());
  }
  // The pin is keyed by host and port taken from the API base URL, not from the stored host field.
  const std::string baseUrl = instance->apiBaseURL();
  const auto url = boost::urls::parse_uri(baseUrl);  // a view into baseUrl
  if (!url) throw CommandError("the server's address is not a valid URL: " + baseUrl);
  const std::string host(url->encoded_host());
  const int port = url->has_port() ? url->port_number() : (url->scheme() == "https" ? 443 : 80);
  // The key is computed only to name the pin in the messages below.
  const auto key = platform::http::pinKey(host, port);
  if (platform::http::forgetPinnedCertificate(host, port)) {
    *context.out << "Forgot the certificate pinned for " << shown(key)
                 << ". To trust the one the server shows now, check its fingerprint with "
                    "\"quib instances test "
                 << instance->identifier() << "\" and accept it with --trust-fingerprint.\n";
  } else {
    *context.out << "No certificate was pinned for " << shown(key) << ".\n";
  }
}

// The two sources exclude each other; edit's --clear-password refers to them by these exact names.
void addPasswordOptions(CLI::App* command, PasswordSource& source) {
  auto* fromStdin = command->add_flag(
      "--password-stdin", source.fromStdin,
      "read the password from the first line of standard input (asked for, unechoed, on a "
      "terminal)");
  command
      ->add_option("--password-file", source.file,
                   "read the password from the first line of this file")
      ->excludes(fromStdin);
}

// Shared by add and edit so both run the connection check with the same flags and bounds.
void addCheckOptions(CLI::App* command, CheckFlags& flags) {
  command->add_option("--trust-fingerprint", flags.trustFingerprint,
                      "trust the server's certificate, which does not verify, if its SHA-256 "
                      "fingerprint is this one (see quib instances test)");
  command->add_flag("--skip-test", flags.skipTest, "store without connecting to the server first");
  command->add_option("--timeout", flags.timeoutSeconds, "seconds the connection test may take")
      ->check(CLI::Range(0.1, 600.0))
      ->capture_default_str();
}

}  // namespace

// Parse callbacks only store context.action; the work runs when the caller invokes it, after
// parsing finishes.
void addInstancesCommands(CLI::App& app, Context& context) {
  auto* instances = app.add_subcommand("instances", "List, add, edit, test and remove servers");
  requireOneSubcommand(instances);

  auto* listCmd = instances->add_subcommand(
      "list", "List the configured servers\n  e.g. quib instances list --json");
  // Option targets live in shared pointers captured by the callbacks, since CLI11 writes into them
  // after this function returns.
  auto listJson = std::make_shared<bool>(false);
  auto listSecrets = std::make_shared<bool>(false);
  listCmd->add_flag("--json", *listJson,
                    "records as JSON (the password replaced by passwordSet, the values of extra "
                    "header fields by ********)");
  listCmd->add_flag("--show-secrets", *listSecrets,
                    "show the password and the values of extra header fields as stored");
  listCmd->callback([&context, listJson, listSecrets] {
    // The flag values are copied when parsing finishes, so the action does not depend on the
    // shared pointers.
    context.action = [&context, json = *listJson, secrets = *listSecrets] {
      list(context, json, secrets);
    };
  });

  auto* addCmd = instances->add_subcommand(
      "add",
      "Test a server, add it and print its id\n  e.g. echo secret | quib instances add --name "
      "Home --host 192.168.1.2 --port 3000 --username admin --password-stdin");
  // Fields bind directly with their defaults, since add needs no distinction between given and not
  // given.
  auto options = std::make_shared<AddOptions>();
  addCmd->add_option("--name", options->name, "display name")->required();
  addCmd->add_option("--host", options->host, "host name or address, optionally followed by /path")
      ->required();
  addCmd->add_option("--port", options->port, "TCP port (0: the scheme's default)")
      ->check(CLI::Range(0, 65535));
  addCmd->add_flag("--ssl", options->ssl, "use https");
  addCmd->add_option("--api-path", options->apiPath, "path of the control API")
      ->capture_default_str();
  addCmd->add_option("--username", options->username, "user name for Basic authentication");
  addPasswordOptions(addCmd, options->password);
  addCmd->add_option("--icon", options->icon, "symbol name of the server's icon");
  addCmd->add_option("--header", options->headers,
                     "extra header field \"Name: value\" (repeatable)");
  addCheckOptions(addCmd, options->check);
  addCmd->callback(
      [&context, options] { context.action = [&context, options] { add(context, *options); }; });

  auto* forgetCmd = instances->add_subcommand(
      "forget-certificate",
      "Forget the certificate trusted for a server, after it changed on purpose\n"
      "  e.g. quib instances forget-certificate 0C5E0B4E-6C6B-4A53-9B43-3F0C0E7C2D11");
  auto forgetId = std::make_shared<std::string>();
  forgetCmd->add_option("ID", *forgetId, "the server's id")->required();
  forgetCmd->callback([&context, forgetId] {
    context.action = [&context, id = *forgetId] { forgetCertificate(context, id); };
  });

  auto* editCmd = instances->add_subcommand(
      "edit",
      "Change a server in place (its id and its widgets stay), after testing it\n"
      "  e.g. quib instances edit 0C5E0B4E-6C6B-4A53-9B43-3F0C0E7C2D11 --port 3001");
  auto editOptions = std::make_shared<EditOptions>();
  editCmd->add_option("ID", editOptions->id, "the server's id")->required();
  // Option functions set the optionals only when an option appears; a plain binding could not tell
  // "not given" from a default.
  editCmd->add_option_function<std::string>(
      "--name", [o = editOptions.get()](const std::string& v) { o->name = v; }, "display name");
  editCmd->add_option_function<std::string>(
      "--host", [o = editOptions.get()](const std::string& v) { o->host = v; },
      "host name or address, optionally followed by /path");
  editCmd
      ->add_option_function<std::int64_t>(
          "--port", [o = editOptions.get()](std::int64_t v) { o->port = v; },
          "TCP port (0: the scheme's default)")
      ->check(CLI::Range(0, 65535));
  // --ssl and --no-ssl exclude each other; giving neither leaves ssl as stored.
  auto* sslFlag = editCmd->add_flag_callback(
      "--ssl", [o = editOptions.get()] { o->ssl = true; }, "use https");
  editCmd
      ->add_flag_callback(
          "--no-ssl", [o = editOptions.get()] { o->ssl = false; }, "use plain http")
      ->excludes(sslFlag);
  editCmd->add_option_function<std::string>(
      "--api-path", [o = editOptions.get()](const std::string& v) { o->apiPath = v; },
      "path of the control API");
  editCmd->add_option_function<std::string>(
      "--username", [o = editOptions.get()](const std::string& v) { o->username = v; },
      "user name for Basic authentication");
  addPasswordOptions(editCmd, editOptions->password);
  // Excludes the password sources by name, so clearing and setting a password cannot be combined.
  editCmd->add_flag("--clear-password", editOptions->password.clear, "remove the password")
      ->excludes("--password-stdin")
      ->excludes("--password-file");
  editCmd->add_option_function<std::string>(
      "--icon", [o = editOptions.get()](const std::string& v) { o->icon = v; },
      "symbol name of the server's icon (\"\": the default)");
  editCmd->add_option("--header", editOptions->headers,
                      "set the extra header field \"Name: value\" (repeatable)");
  // Bound directly: false simply means the stored headers are kept before --header values merge
  // in.
  editCmd->add_flag("--clear-headers", editOptions->clearHeaders,
                    "remove every extra header field (before those given with --header)");
  addCheckOptions(editCmd, editOptions->check);
  editCmd->callback([&context, editOptions] {
    context.action = [&context, editOptions] { edit(context, *editOptions); };
  });

  auto* testCmd = instances->add_subcommand(
      "test",
      "Connect to a server and show its version and protection state, or what went wrong\n"
      "  e.g. quib instances test 0C5E0B4E-6C6B-4A53-9B43-3F0C0E7C2D11");
  auto testOptions = std::make_shared<TestOptions>();
  testCmd->add_option("ID", testOptions->id, "the server's id")->required();
  testCmd->add_option("--trust-fingerprint", testOptions->trustFingerprint,
                      "test as if the certificate with this SHA-256 fingerprint were trusted "
                      "(nothing is stored)");
  testCmd->add_option("--timeout", testOptions->timeoutSeconds, "seconds the test may take")
      ->check(CLI::Range(0.1, 600.0))
      ->capture_default_str();
  testCmd->add_flag("--json", testOptions->json, "the outcome as JSON");
  testCmd->callback([&context, testOptions] {
    context.action = [&context, testOptions] { test(context, *testOptions); };
  });

  auto* removeCmd = instances->add_subcommand("remove", "Remove a server by id");
  auto removeId = std::make_shared<std::string>();
  removeCmd->add_option("ID", *removeId, "the server's id")->required();
  // remove needs no context, so only the id is captured.
  removeCmd->callback([&context, removeId] { context.action = [id = *removeId] { remove(id); }; });
}

}  // namespace quib::cli
