/*
 * Implements the `widget` subcommands over a host::PlacementService built from a widget set.
 * addWidgetCommands registers each subcommand with CLI11 and binds its arguments into one shared
 * Options struct. A subcommand's callback only stores a closure in context.action; that closure
 * later builds the set, reads the options and calls the matching command function. The command
 * functions find placements by id or prefix, block on provider calls through await, and print
 * terminal-cleaned text or JSON. Host errors become a UsageError or a CommandError, with a hint
 * about where to look where one helps.
 */
#include "apps/quib/widget_command.hpp"

#include <unistd.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <iostream>
#include <optional>

#include "actions/registry.hpp"
#include "apps/quib/cli_error.hpp"
#include "apps/quib/intents_command.hpp"
#include "apps/quib/subcommand_rule.hpp"
#include "apps/quib/terminal_output.hpp"
#include "host/action_runner.hpp"
#include "host/html_renderer.hpp"
#include "host/placement_service.hpp"
#include "host/schedule.hpp"
#include "host/text_renderer.hpp"
#include "platform/json/encoder.hpp"
#include "platform/l10n/l10n.hpp"
#include "platform/runtime/tasks.hpp"
#include "platform/terminal_text.hpp"
#include "platform/view/json.hpp"
#include "server/orrinet_home_api.hpp"
#include "widgets/bundle.hpp"
#include "widgets/configuration/intent_handler.hpp"

namespace quib::cli {

using platform::Clock;
using platform::intents::INObject;
using platform::view::WidgetFamily;
using platform::widgetkit::AnyEntry;
using platform::widgetkit::AnyTimeline;

// Each call builds a new set from the bundle; every action calls its factory once when it runs.
host::WidgetSet bundledWidgets() {
  return host::WidgetSet::from(widgets::WidgetsBundle10(),
                               std::make_shared<widgets::configuration::IntentHandler>());
}

namespace {

// On a miss, the error lists every family in kAllWidgetFamilies, separated by commas, after the
// unknown name.
WidgetFamily parseFamily(const std::string& text) {
  if (const auto family = platform::view::familyNamed(text)) return *family;
  std::string known;
  for (const auto f : platform::view::kAllWidgetFamilies) {
    known += (known.empty() ? "" : ", ") + std::string(platform::view::familyName(f));
  }
  throw UsageError("unknown family \"" + text + "\" (families: " + known + ")");
}

platform::view::OperatingSystemVersion parseVersion(const std::string& text) {
  if (const auto v = platform::view::OperatingSystemVersion::parse(text)) return *v;
  throw UsageError("--os-version wants a version such as 11.0, not \"" + text + "\"");
}

std::string jsonText(const boost::json::value& value) {
  return platform::terminalJson(platform::json::write(value));
}

// A placement with no configured instance becomes JSON null.
boost::json::value instanceJson(const std::optional<INObject>& object) {
  if (!object) return nullptr;
  return host::instanceJson(*object);
}

// Awaits a service call the way a command does: the calling thread drives the
// main actor (where the providers fetch) until it is done.
template <class T>
T await(platform::runtime::Awaitable<T> task) {
  return platform::runtime::runBlocking(std::move(task));
}

// A placement named by its id or a start of it that names no other.
host::Placement findPlacement(const host::PlacementService& service, const std::string& id) {
  // An ambiguous prefix is input for the user to fix, hence UsageError; an id that matches nothing
  // becomes a CommandError that points to `widget list`.
  try {
    return service.resolve(id);
  } catch (const host::AmbiguousPlacementError& e) {
    throw UsageError(e.what());
  } catch (const host::UnknownPlacementError& e) {
    throw CommandError(std::string(e.what()) + " (quib widget list shows them)");
  }
}

// The entry a host would show now: the timeline's current one.
AnyEntry currentEntry(const AnyTimeline& timeline) {
  if (timeline.entries.empty()) throw CommandError("the provider gave an empty timeline");
  // The schedule decision sees only the entry dates, the reload policy and the current time; when
  // it names no current entry, the first entry is used.
  host::ScheduleInput input;
  for (const auto& e : timeline.entries) input.entryDates.push_back(e.date);
  input.policy = timeline.policy;
  input.now = Clock::now();
  const auto decision = host::decideSchedule(input);
  return timeline.entries[decision.currentEntry.value_or(0)];
}

// ---- commands ----

void gallery(Context& context, const host::WidgetSet& set, bool json) {
  // In text mode each gallery item takes three lines: kind and display name, the indented
  // description, then its family names.
  const auto items = host::PlacementService(set).gallery();
  auto& out = *context.out;
  if (json) {
    boost::json::array list;
    for (const auto& item : items) list.push_back(item.toJson());
    out << jsonText(list) << "\n";
    return;
  }
  for (const auto& item : items) {
    out << shown(item.kind) << ": " << shown(item.displayName) << "\n";
    out << "  " << shown(item.description) << "\n";
    out << "  families:";
    for (const auto f : item.families) out << " " << platform::view::familyName(f);
    out << "\n";
  }
}

void add(Context& context, const host::WidgetSet& set, const std::string& kind,
         const std::string& familyText, const std::string& instanceId) {
  const auto family = parseFamily(familyText);
  const host::PlacementService service(set);
  try {
    const auto placement = await(service.add(kind, family, instanceId));
    *context.out << placement.id << "\n";
  } catch (const host::CallbackTimeoutError&) {
    // A CallbackTimeoutError is rethrown as it is, ahead of the HostError handler, so it is never
    // wrapped into a CommandError.
    throw;
  } catch (const host::HostError& e) {
    // Name where the choices are.
    std::string text = e.what();
    // rfind at position 0 tests whether the message begins with "no instance ". Such a message
    // gets " (quib widget options KIND lists them)" appended, with the kind the user gave.
    if (text.rfind("no instance ", 0) == 0)
      text += " (quib widget options " + kind + " lists them)";
    throw CommandError(text);
  }
}

void list(Context& context, const host::WidgetSet& set, bool json) {
  const host::PlacementService service(set);
  const auto placements = service.placements();
  auto& out = *context.out;
  if (json) {
    boost::json::array array;
    for (const auto& p : placements) {
      boost::json::object o;
      o["id"] = p.id;
      o["kind"] = p.kind;
      o["family"] = platform::view::familyName(p.family);
      // The key is host::kInstanceParameter, and the value is the configured instance or null.
      o[host::kInstanceParameter] = instanceJson(service.configuredInstance(p));
      array.push_back(std::move(o));
    }
    out << jsonText(array) << "\n";
    return;
  }
  if (placements.empty()) {
    out << "No widgets placed.\n";
    return;
  }
  // cell pads each header and value to the same width and always leaves a blank, so an id wider
  // than 37 columns still stays apart from KIND. The last column is not padded.
  out << cell("ID", 37) << cell("KIND", 24) << cell("FAMILY", 22) << "INSTANCE\n";
  for (const auto& p : placements) {
    const auto instance = service.configuredInstance(p);
    // A placement without a configured instance shows "(first instance)" where a name would go.
    const std::string chosen = instance ? shown(instance->displayString()) : "(first instance)";
    out << cell(p.id, 37) << cell(p.kind, 24)
        << cell(std::string(platform::view::familyName(p.family)), 22) << chosen << "\n";
  }
}

void remove(const host::WidgetSet& set, const std::string& id) {
  const host::PlacementService service(set);
  const auto placement = findPlacement(service, id);
  // A false from remove, even after resolve succeeded, is reported the same way as an unknown id.
  if (!service.remove(placement.id)) {
    throw CommandError("no placed widget with id " + placement.id +
                       " (quib widget list shows them)");
  }
}

void options(Context& context, const host::WidgetSet& set, const std::string& kind, bool json) {
  // The provider is asked in every format. The JSON path hands even an empty result to
  // optionsJson, while text reports a missing or empty collection as nothing to choose from.
  const auto collection = await(host::PlacementService(set).options(kind));
  auto& out = *context.out;
  if (json) {
    out << jsonText(host::optionsJson(kind, collection)) << "\n";
    return;
  }
  if (!collection || collection->allItems().empty()) {
    out << "No instances to choose from.\n";
    return;
  }
  for (const auto& s : collection->sections()) {
    if (s.title) out << shown(*s.title) << ":\n";
    for (const auto& item : s.items) {
      // An item without an identifier shows "-" in the id column; a subtitle, when present,
      // follows an em dash.
      out << cell(item.identifier().value_or("-"), 37) << shown(item.displayString());
      if (item.subtitleString()) out << " \u2014 " << shown(*item.subtitleString());
      out << "\n";
    }
  }
}

void timeline(Context& context, const host::WidgetSet& set, const std::string& id, bool json,
              const platform::view::Environment& env) {
  const host::PlacementService service(set);
  const auto placement = findPlacement(service, id);
  // The timeline comes straight from the provider; JSON mode prints each entry's JSON and the
  // policy without any scheduling.
  const auto t = await(service.timeline(placement, env));
  auto& out = *context.out;
  if (json) {
    boost::json::object o;
    o["kind"] = placement.kind;
    o["family"] = platform::view::familyName(placement.family);
    boost::json::array entries;
    for (const auto& e : t.entries) entries.push_back(e.json);
    o["entries"] = std::move(entries);
    o["policy"] = t.policy.toJson();
    out << jsonText(o) << "\n";
    return;
  }
  out << shown(placement.kind) << " \u00B7 " << platform::view::familyName(placement.family)
      << "\n";
  // Only the `after` policy carries a date, so date() is dereferenced in that case alone.
  switch (t.policy.kind()) {
    case platform::widgetkit::TimelineReloadPolicy::Kind::atEnd:
      out << "reload: at end\n";
      break;
    case platform::widgetkit::TimelineReloadPolicy::Kind::after:
      out << "reload: after " << t.policy.date()->iso8601() << "\n";
      break;
    case platform::widgetkit::TimelineReloadPolicy::Kind::never:
      out << "reload: never\n";
      break;
  }
  for (const auto& e : t.entries) {
    // Sample entries are marked between the date and the entry JSON.
    out << e.date.iso8601() << (e.isSample ? "  (sample)  " : "  ") << jsonText(e.json) << "\n";
  }
}

// Which provider call show takes its entry from: the timeline's current entry, a snapshot, or the
// placeholder.
enum class ShowSource { timeline, snapshot, placeholder };

// --format is checked by its option (text, html or json).
void show(Context& context, const host::WidgetSet& set, const std::vector<std::string>& ids,
          ShowSource source, const std::string& format, const platform::view::Environment& env) {
  const host::PlacementService service(set);
  std::vector<host::Placement> placements;
  // No ids means every placed widget, in the order placements() returns them; given ids are
  // resolved one by one, and the first bad one stops the command.
  if (ids.empty()) {
    placements = service.placements();
  } else {
    for (const auto& id : ids) placements.push_back(findPlacement(service, id));
  }
  auto& out = *context.out;
  // ANSI styling is used only for text written to the real standard output while it is a terminal;
  // redirected output or another stream gets plain boxes.
  const bool ansi = format == "text" && context.out == &std::cout && ::isatty(STDOUT_FILENO);
  boost::json::array json;
  // With no placements, JSON still prints an empty array, and HTML prints nothing.
  if (placements.empty() && format == "text") out << "No widgets placed.\n";
  for (const auto& placement : placements) {
    AnyEntry entry;
    switch (source) {
      case ShowSource::timeline:
        entry = currentEntry(await(service.timeline(placement, env)));
        break;
      case ShowSource::snapshot:
        entry = await(service.snapshot(placement, env));
        break;
      case ShowSource::placeholder:
        entry = service.placeholder(placement, env);
        break;
    }
    // The view is built for the environment as adjusted for this placement, and `now` is read per
    // placement for the renderers.
    const auto view = entry.view(host::PlacementService::environmentFor(placement, env));
    const auto now = Clock::now();
    if (format == "json") {
      boost::json::object o;
      o["id"] = placement.id;
      o["entry"] = entry.json;
      o["view"] = platform::view::toJson(view);
      json.push_back(std::move(o));
    } else if (format == "html") {
      // HTML has no use for control characters, and a terminal must not get them.
      out << shownLines("<section class=\"q-placement q-family-" +
                        std::string(platform::view::familyName(placement.family)) +
                        "\" data-id=\"" + host::htmlEscape(placement.id) + "\" data-kind=\"" +
                        host::htmlEscape(placement.kind) + "\">" + host::renderHtml(view, now) +
                        "</section>")
          << "\n";
    } else {
      // The title uses the first 8 characters of the id, then the kind and the family; the whole
      // title is cleaned by shown() before it goes into the box.
      const std::string title = placement.id.substr(0, 8) + "  " + placement.kind + " \u00B7 " +
                                std::string(platform::view::familyName(placement.family));
      out << host::renderTextBox(view, placement.family, shown(title), {ansi, now, 0});
    }
  }
  // JSON mode collects every placement and prints one array after the loop.
  if (format == "json") out << jsonText(json) << "\n";
}

void tap(Context& context, const host::WidgetSet& set, const std::string& id, int button,
         const platform::view::Environment& env) {
  const host::PlacementService service(set);
  const auto placement = findPlacement(service, id);
  // Buttons come from the timeline's current entry, the same entry show draws by default.
  const auto entry = currentEntry(await(service.timeline(placement, env)));
  const auto actions =
      host::buttonActions(entry.view(host::PlacementService::environmentFor(placement, env)));
  if (actions.empty()) throw CommandError("the widget shows no button right now");
  // --button counts from 1: with 3 buttons, 2 picks actions[1], and 0 or 4 is a UsageError naming
  // the range.
  if (button < 1 || static_cast<std::size_t>(button) > actions.size()) {
    throw UsageError("--button is 1 to " + std::to_string(actions.size()));
  }
  const auto& action = actions[static_cast<std::size_t>(button - 1)];
  *context.out << "tap: " << shown(action.actionName) << " "
               << jsonText(boost::json::value(action.parameters)) << "\n"
               << std::flush;
  // The tap line was flushed just above, so it is out before the invocation runs; its result is
  // then printed through printIntentResult.
  printIntentResult(*context.out, actions::runInvocation(action), false);
}

}  // namespace

void addWidgetCommands(CLI::App& app, Context& context, std::function<host::WidgetSet()> widgets) {
  auto* widget = app.add_subcommand("widget", "Place widgets and ask their providers");
  requireOneSubcommand(widget);
  // The factory sits behind a shared_ptr, so every closure below uses the same one after
  // addWidgetCommands returns.
  auto makeSet = std::make_shared<std::function<host::WidgetSet()>>(std::move(widgets));

  // These fields are shared by all subcommands, and CLI11 writes parsed values straight into them.
  // That is why o is captured by shared_ptr in every callback, keeping it alive as long as the app
  // holds those callbacks. Unset options keep the defaults below.
  struct Options {
    bool json = false;
    std::string kind;
    std::string family;
    std::string instance;
    std::string id;
    std::vector<std::string> ids;
    bool snapshot = false;
    bool placeholder = false;
    std::string format = "text";
    std::string osVersion = "11.0";
    int button = 1;
  };
  auto o = std::make_shared<Options>();
  // The Environment is built only when called, so --os-version is parsed when the action runs, and
  // a bad value surfaces as a UsageError then.
  auto environment = [o] {
    platform::view::Environment env;
    env.osVersion = parseVersion(o->osVersion);
    return env;
  };

  auto* galleryCmd = widget->add_subcommand("gallery", "The widgets on offer and their families");
  galleryCmd->add_flag("--json", o->json, "print JSON");
  // The callback runs after parsing and only records the work. context is captured by reference
  // and must outlive the action it is given.
  galleryCmd->callback([&context, o, makeSet] {
    context.action = [&context, o, makeSet] { gallery(context, (*makeSet)(), o->json); };
  });

  auto* addCmd = widget->add_subcommand("add", "Place a widget; prints the new placement's id");
  addCmd->add_option("KIND", o->kind, "widget kind (see gallery)")->required();
  addCmd->add_option("--family", o->family, "widget family, e.g. accessoryRectangular")->required();
  addCmd->add_option("--instance", o->instance, "the server instance's id (see options)");
  addCmd->callback([&context, o, makeSet] {
    context.action = [&context, o, makeSet] {
      add(context, (*makeSet)(), o->kind, o->family, o->instance);
    };
  });

  auto* listCmd = widget->add_subcommand("list", "The placed widgets");
  listCmd->add_flag("--json", o->json, "print JSON");
  listCmd->callback([&context, o, makeSet] {
    context.action = [&context, o, makeSet] { list(context, (*makeSet)(), o->json); };
  });

  auto* removeCmd = widget->add_subcommand("remove", "Remove a placed widget");
  removeCmd->add_option("ID", o->id, "placement id")->required();
  removeCmd->callback(
      [&context, o, makeSet] { context.action = [o, makeSet] { remove((*makeSet)(), o->id); }; });

  auto* optionsCmd =
      widget->add_subcommand("options", "The instances a widget of this kind can show");
  optionsCmd->add_option("KIND", o->kind, "widget kind")->required();
  optionsCmd->add_flag("--json", o->json, "print JSON");
  optionsCmd->callback([&context, o, makeSet] {
    context.action = [&context, o, makeSet] { options(context, (*makeSet)(), o->kind, o->json); };
  });

  auto* timelineCmd =
      widget->add_subcommand("timeline", "A placed widget's timeline, straight from its provider");
  timelineCmd->add_option("ID", o->id, "placement id")->required();
  timelineCmd->add_flag("--json", o->json, "print JSON");
  timelineCmd->add_option("--os-version", o->osVersion, "version the views are told (11.0)");
  timelineCmd->callback([&context, o, makeSet, environment] {
    context.action = [&context, o, makeSet, environment] {
      // Ready while the placement and the server list are read.
      const auto serverAccessAhead = server::readyServerAccessAhead();
      timeline(context, (*makeSet)(), o->id, o->json, environment());
    };
  });

  auto* showCmd = widget->add_subcommand("show", "Draw placed widgets once");
  showCmd->add_option("ID", o->ids, "placement ids (all when none)");
  auto* snapshotFlag = showCmd->add_flag("--snapshot", o->snapshot, "draw the provider's snapshot");
  auto* placeholderFlag =
      showCmd->add_flag("--placeholder", o->placeholder, "draw the provider's placeholder");
  // --snapshot and --placeholder cannot be given together; with neither, the timeline's current
  // entry is drawn.
  snapshotFlag->excludes(placeholderFlag);
  showCmd->add_option("--format", o->format, "text, html or json")
      ->check(CLI::IsMember({"text", "html", "json"}));
  showCmd->add_option("--os-version", o->osVersion, "version the views are told (11.0)");
  showCmd->callback([&context, o, makeSet, environment] {
    context.action = [&context, o, makeSet, environment] {
      // A placeholder asks no server.
      std::optional<platform::runtime::StartAhead> serverAccessAhead;
      // Created only when a server will be asked, and held until show returns.
      if (!o->placeholder) serverAccessAhead.emplace(server::readyServerAccessAhead());
      const auto source = o->snapshot      ? ShowSource::snapshot
                          : o->placeholder ? ShowSource::placeholder
                                           : ShowSource::timeline;
      show(context, (*makeSet)(), o->ids, source, o->format, environment());
    };
  });

  auto* tapCmd = widget->add_subcommand("tap", "Tap a placed widget's button");
  tapCmd->add_option("ID", o->id, "placement id")->required();
  // The range is checked in tap against the buttons the view shows at that moment.
  tapCmd->add_option("--button", o->button, "which button, counting from 1");
  tapCmd->add_option("--os-version", o->osVersion, "version the views are told (11.0)");
  tapCmd->callback([&context, o, makeSet, environment] {
    context.action = [&context, o, makeSet, environment] {
      const auto serverAccessAhead = server::readyServerAccessAhead();
      tap(context, (*makeSet)(), o->id, o->button, environment());
    };
  });
}

}  // namespace quib::cli
