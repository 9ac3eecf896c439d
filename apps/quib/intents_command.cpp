/*
 * Registers the `intents` subcommands and carries each one out. A subcommand's callback only
 * copies its parsed options into context.action, so the real work runs later, when main calls that
 * action. `list` reads every registered intent type and prints its parameters as aligned text rows
 * or as one JSON array. `options` prints the pick list the runtime returns for one parameter.
 * `run` turns NAME=VALUE words into a request, runs it through the runtime and prints the result;
 * `options` and `run` go through guarded, which maps runtime input errors to usage errors and,
 * with --json, also writes other failures as a JSON error object.
 */
#include "apps/quib/intents_command.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <iostream>
#include <memory>

#include "actions/registry.hpp"
#include "apps/quib/cli_error.hpp"
#include "apps/quib/subcommand_rule.hpp"
#include "apps/quib/terminal_output.hpp"
#include "host/text_renderer.hpp"
#include "platform/appintents/runner.hpp"
#include "platform/json/encoder.hpp"
#include "platform/l10n/l10n.hpp"
#include "platform/terminal_text.hpp"
#include "platform/view/json.hpp"
#include "server/orrinet_home_api.hpp"

namespace quib::cli {
namespace {

namespace appintents = platform::appintents;
namespace json = boost::json;
namespace l10n = platform::l10n;

// Columns a snippet gets in the terminal.
constexpr int kSnippetWidth = 40;

// Every JSON answer is the encoded text passed through terminalJson, followed by exactly one
// newline.
std::string jsonText(const json::value& value) {
  return platform::terminalJson(platform::json::write(value)) + "\n";
}

// Builds the middle column of a text listing, with suffixes in the order of the checks: an
// optional entityList whose value type name is X gives "list of X, optional".
std::string parameterTraits(const appintents::ParameterSpec& spec) {
  std::string out = spec.valueTypeName();
  if (spec.kind == appintents::ParameterKind::entityList) out = "list of " + out;
  if (spec.optional) out += ", optional";
  if (spec.stepper) out += ", stepper";
  return out;
}

// Builds a fresh intent from each registered type to read its parameters, so every type's make()
// runs even in text mode. In JSON mode nothing is written until all types are read, then one
// array; in text mode each type is printed as soon as its rows are gathered.
void listIntents(std::ostream& out, bool asJson) {
  const auto& registry = actions::intentRegistry();
  json::array list;
  for (const auto& type : registry.all()) {
    const auto intent = type.make();
    json::array parameters;
    // Rows keep the raw localized text and are converted with shown only in text mode, after the
    // JSON branch has been skipped.
    std::vector<std::array<std::string, 3>> rows;
    for (const auto* parameter : intent->parameters()) {
      const auto& spec = parameter->spec();
      json::object p;
      p["name"] = spec.name;
      p["type"] = appintents::parameterKindName(spec.kind);
      // valueType is written only for entity or enumeration parameters; description and stepper
      // are left out when absent rather than written as null or false.
      if (spec.entityType || spec.enumType) p["valueType"] = spec.valueTypeName();
      p["title"] = l10n::localized(spec.title);
      if (spec.description) p["description"] = l10n::localized(*spec.description);
      p["optional"] = spec.optional;
      if (spec.stepper) p["stepper"] = true;
      parameters.push_back(std::move(p));
      std::string text = l10n::localized(spec.title);
      if (spec.description) text += " — " + l10n::localized(*spec.description);
      rows.push_back({spec.name, parameterTraits(spec), text});
    }
    const std::string title = l10n::localized(type.title);
    if (asJson) {
      json::object o;
      o["name"] = type.name;
      o["title"] = title;
      if (type.summary) o["summary"] = type.summary->pattern();
      o["parameters"] = std::move(parameters);
      list.push_back(std::move(o));
      continue;
    }
    out << shown(type.name) << "  \"" << shown(title) << "\"\n";
    if (type.summary) out << "  summary: " << shown(type.summary->pattern()) << "\n";
    std::size_t nameWidth = 0, traitsWidth = 0;
    // Each cell is replaced by its shown form before measuring, so widths are those of the text
    // printed: names of display width 4 and 7 give nameWidth 7 and name cells of 9 columns.
    for (auto& row : rows) {
      for (auto& column : row) column = shown(column);
      nameWidth = std::max(nameWidth, static_cast<std::size_t>(host::displayWidth(row[0])));
      traitsWidth = std::max(traitsWidth, static_cast<std::size_t>(host::displayWidth(row[1])));
    }
    for (const auto& row : rows) {
      out << "  " << cell(row[0], nameWidth + 2) << cell(row[1], traitsWidth + 2) << row[2] << "\n";
    }
  }
  if (asJson) out << jsonText(list);
}

// Flattens describeError's result into {"error": {type, case, description}}, leaving case out when
// it is empty.
json::object errorJson(const std::exception_ptr& error) {
  const auto d = actions::describeError(error);
  json::object e;
  e["type"] = d.type;
  if (!d.caseName.empty()) e["case"] = d.caseName;
  e["description"] = d.description;
  return json::object{{"error", std::move(e)}};
}

// Runs `body`; a request the runtime refuses is a usage error, anything else
// fails the command (as JSON on standard output too, when asked).
template <class F>
void guarded(std::ostream& out, bool asJson, F&& body) {
  try {
    body();
  } catch (const appintents::IntentInputError& e) {
    throw UsageError(e.what());
  } catch (...) {
    // Any other error is written as JSON and flushed before it is rethrown, so standard output
    // holds the error object while main still reports the error on standard error.
    if (asJson) out << jsonText(errorJson(std::current_exception())) << std::flush;
    throw;
  }
}

void showOptions(std::ostream& out, const std::string& action, const std::string& parameter,
                 bool asJson) {
  guarded(out, asJson, [&] {
    const auto items = appintents::pickList(actions::intentRegistry(), action, parameter);
    if (asJson) {
      json::array list;
      for (const auto& item : items) {
        json::object o;
        o["id"] = item.id;
        o["title"] = item.title;
        if (item.subtitle) o["subtitle"] = *item.subtitle;
        if (item.image) o["image"] = *item.image;
        list.push_back(std::move(o));
      }
      out << jsonText(list);
      return;
    }
    // Ids are aligned to the widest id's display width, measured on its shown form, plus two
    // columns.
    std::size_t width = 0;
    for (const auto& item : items) {
      width = std::max(width, static_cast<std::size_t>(host::displayWidth(shown(item.id))));
    }
    for (const auto& item : items) {
      out << cell(item.id, width + 2) << shown(item.title);
      if (item.subtitle) out << " — " << shown(*item.subtitle);
      out << "\n";
    }
  });
}

// Renders the snippet in the accessoryRectangular family at kSnippetWidth columns, then trims
// trailing spaces on each line, blank lines at the end, then blank lines at the start. Trimming
// line ends first lets lines of only spaces count as blank: for such a line find_last_not_of
// returns npos, npos + 1 wraps to 0, and the whole line is erased.
std::vector<std::string> snippetLines(const platform::view::Node& snippet) {
  auto lines = host::renderTextLines(snippet, platform::view::WidgetFamily::accessoryRectangular,
                                     {false, platform::Clock::now(), kSnippetWidth});
  for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  lines.erase(lines.begin(), std::find_if(lines.begin(), lines.end(),
                                          [](const std::string& l) { return !l.empty(); }));
  return lines;
}

// JSON mode writes whichever parts the result carries, whatever its kind; text mode switches on
// the kind and reads the accessor matching it. opened is true only when an open outcome exists and
// reports the URL handed to the desktop.
void printResultImpl(std::ostream& out, const appintents::IntentResult& result, bool asJson) {
  using Kind = appintents::IntentResult::Kind;
  if (asJson) {
    json::object o;
    o["result"] = appintents::resultKindName(result.kind());
    if (result.dialog()) o["dialog"] = result.dialog()->text;
    if (result.snippet()) o["snippet"] = platform::view::toJson(*result.snippet());
    if (result.opensIntent()) {
      o["url"] = result.opensIntent()->url;
      o["opened"] = result.openOutcome() && result.openOutcome()->handedToDesktop;
    }
    out << jsonText(o);
    return;
  }
  switch (result.kind()) {
    case Kind::empty:
      break;
    case Kind::dialog:
      out << shown(result.dialog()->text) << "\n";
      break;
    case Kind::snippet:
      for (const auto& line : snippetLines(*result.snippet())) out << shown(line) << "\n";
      break;
    // The URL goes to standard output; a failed hand-off is reported on standard error with its
    // detail, and the function still returns normally.
    case Kind::openURL:
      out << shown(result.opensIntent()->url) << "\n";
      if (result.openOutcome() && !result.openOutcome()->handedToDesktop) {
        std::cerr << "quib: not opened: " << shown(result.openOutcome()->detail) << "\n";
      }
      break;
  }
}

// Splits each word at its first '=', so a value may contain '=' itself: "title=a=b" gives name
// "title" and value "a=b". A word with no '=' or an empty name is a usage error; an empty value,
// as in "name=", is passed on. Repeated names are kept, in order.
appintents::IntentRequest parseRequest(const std::string& action,
                                       const std::vector<std::string>& assignments) {
  appintents::IntentRequest request{action, {}};
  for (const auto& text : assignments) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw UsageError("parameters are given as NAME=VALUE, not \"" + text + "\"");
    }
    request.parameters.emplace_back(text.substr(0, equals),
                                    appintents::ParameterInput(text.substr(equals + 1)));
  }
  return request;
}

void runAction(std::ostream& out, const std::string& action,
               const std::vector<std::string>& assignments, bool asJson) {
  // Parsing runs outside guarded, so a malformed word is a plain usage error with no JSON error
  // object, even with --json.
  const auto request = parseRequest(action, assignments);
  guarded(out, asJson, [&] {
    printResultImpl(out, appintents::runIntent(actions::intentRegistry(), request), asJson);
  });
}

// Filled by the parser; the callback copies it into the action when `run` is chosen.
struct RunOptions {
  std::string action;
  std::vector<std::string> parameters;
  bool json = false;
};

struct PickOptions {
  std::string action;
  std::string parameter;
  bool json = false;
};

}  // namespace

void printIntentResult(std::ostream& out, const appintents::IntentResult& result, bool asJson) {
  printResultImpl(out, result, asJson);
}

void addIntentsCommands(CLI::App& app, Context& context) {
  auto* intents = app.add_subcommand("intents", "List, inspect and run the actions");
  requireOneSubcommand(intents);

  auto* listCmd = intents->add_subcommand("list", "Every action with its parameters and summary");
  // The parser writes the flag during parse, after this function has returned, so the flag's
  // storage is shared with the callback to keep it alive.
  auto listJson = std::make_shared<bool>(false);
  listCmd->add_flag("--json", *listJson, "as JSON");
  listCmd->callback([&context, listJson] {
    // The value is copied when the callback runs during parsing, and listing waits until main
    // calls context.action, after the log is set up.
    context.action = [&context, asJson = *listJson] { listIntents(*context.out, asJson); };
  });

  auto* optionsCmd = intents->add_subcommand(
      "options", "The pick list of an entity or enumeration parameter, from its query");
  auto pick = std::make_shared<PickOptions>();
  optionsCmd->add_option("ACTION", pick->action, "the action's name")->required();
  optionsCmd->add_option("PARAMETER", pick->parameter, "the parameter's name")->required();
  optionsCmd->add_flag("--json", pick->json, "as JSON");
  optionsCmd->callback([&context, pick] {
    context.action = [&context, o = *pick] {
      showOptions(*context.out, o.action, o.parameter, o.json);
    };
  });

  auto* runCmd = intents->add_subcommand(
      "run",
      "Run an action: entities by id, lists comma-separated, dates in ISO 8601, flags "
      "true/false, enumerations by raw value or case name");
  auto run = std::make_shared<RunOptions>();
  runCmd->add_option("ACTION", run->action, "the action's name")->required();
  runCmd->add_option("NAME=VALUE", run->parameters, "the action's parameters");
  runCmd->add_flag("--json", run->json, "the result (or the error) as JSON");
  runCmd->callback([&context, run] {
    context.action = [&context, o = *run] {
      // Ready while the action's parameters and the server list are read.
      const auto serverAccessAhead = server::readyServerAccessAhead();
      runAction(*context.out, o.action, o.parameters, o.json);
    };
  });
}

}  // namespace quib::cli
