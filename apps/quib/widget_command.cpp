#include "apps/quib/widget_command.hpp"

#include <unistd.h>

#include <atomic>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <future>
#include <iomanip>
#include <iostream>
#include <thread>

#include "actions/registry.hpp"
#include "apps/quib/cli_error.hpp"
#include "apps/quib/intents_command.hpp"
#include "apps/quib/terminal_output.hpp"
#include "host/action_runner.hpp"
#include "host/html_renderer.hpp"
#include "host/placement_store.hpp"
#include "host/schedule.hpp"
#include "host/text_renderer.hpp"
#include "platform/json/encoder.hpp"
#include "platform/l10n/l10n.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/terminal_text.hpp"
#include "platform/uuid.hpp"
#include "platform/view/json.hpp"
#include "widgets/bundle.hpp"
#include "widgets/configuration/intent_handler.hpp"

namespace quib::cli {

using platform::Clock;
using platform::Date;
using platform::intents::INIntent;
using platform::intents::INObject;
using platform::intents::INObjectCollection;
using platform::view::WidgetFamily;
using platform::widgetkit::AnyEntry;
using platform::widgetkit::AnyTimeline;
using platform::widgetkit::IntentConfiguration;
using platform::widgetkit::TimelineProviderContext;

host::WidgetSet bundledWidgets() {
  return host::WidgetSet::from(widgets::WidgetsBundle10(),
                               std::make_shared<widgets::configuration::IntentHandler>());
}

namespace {

// Longer than the API client's own time-out, so a slow server ends as a
// failed fetch before we give up on the provider.
constexpr auto kProviderTimeout = std::chrono::seconds(75);

// Starts a request whose completion may come from any thread and waits for
// it. The main actor runs on a helper thread meanwhile, since the providers
// fetch there. A second call of the completion is ignored.
template <class T>
T awaitCompletion(const std::function<void(std::function<void(T)>)>& start,
                  const std::string& what) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto called = std::make_shared<std::atomic<bool>>(false);
  std::thread mainActor([] { platform::runtime::runMain(); });
  struct Stop {
    std::thread& thread;
    ~Stop() {
      platform::runtime::stopMain();
      thread.join();
    }
  } stop{mainActor};
  start([promise, called](T value) {
    if (called->exchange(true)) return;
    promise->set_value(std::move(value));
  });
  if (future.wait_for(kProviderTimeout) != std::future_status::ready) {
    throw CommandError(what + " did not answer within " + std::to_string(kProviderTimeout.count()) +
                       " s");
  }
  return future.get();
}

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

boost::json::value instanceJson(const std::optional<INObject>& object) {
  if (!object) return nullptr;
  boost::json::object o;
  o["identifier"] =
      object->identifier() ? boost::json::value(*object->identifier()) : boost::json::value();
  o["display"] = object->displayString();
  return o;
}

std::optional<INObject> configuredInstance(const host::WidgetSet& set,
                                           const host::Placement& placement) {
  for (const auto& w : set.widgets) {
    if (w.kind() != placement.kind) continue;
    if (const auto intent = w.decodeIntent(placement.configuration)) {
      return intent->anyObjectForKey("instance");
    }
  }
  return std::nullopt;
}

std::optional<INObjectCollection<INObject>> instanceOptions(const host::WidgetSet& set,
                                                            const INIntent& intent) {
  using Result = std::pair<std::optional<INObjectCollection<INObject>>, std::exception_ptr>;
  auto* handler = set.extension ? set.extension->handler(intent) : nullptr;
  if (!handler) return std::nullopt;
  auto result = awaitCompletion<Result>(
      [&](std::function<void(Result)> done) {
        handler->provideOptionsCollection(
            intent, "instance",
            [done](std::optional<INObjectCollection<INObject>> options, std::exception_ptr e) {
              done({std::move(options), e});
            });
      },
      "the configuration handler");
  if (result.second) std::rethrow_exception(result.second);
  return result.first;
}

// A placement named by its id or, as version-control tools take commit ids, by
// a start of it that names no other (the 8 characters `widget show` prints),
// in either letter case.
host::Placement findPlacement(host::PlacementStore& store, const std::string& id) {
  if (auto p = store.placement(id)) return *p;
  std::vector<host::Placement> matches;
  if (!id.empty()) {
    for (auto& p : store.placements()) {
      if (boost::algorithm::istarts_with(p.id, id)) matches.push_back(std::move(p));
    }
  }
  if (matches.size() == 1) return matches.front();
  if (matches.size() > 1) {
    std::string ids;
    for (const auto& p : matches) ids += (ids.empty() ? "" : ", ") + p.id;
    throw UsageError("the id " + id + " is the start of more than one placed widget's (" + ids +
                     "); give more of it");
  }
  throw CommandError("no placed widget with id " + id + " (quib widget list shows them)");
}

struct Served {
  const IntentConfiguration* widget;
  std::shared_ptr<INIntent> configuration;
  TimelineProviderContext context;
};

Served serve(const host::WidgetSet& set, const host::Placement& placement,
             const platform::view::Environment& base) {
  const auto& widget = set.widget(placement.kind);
  auto configuration = widget.decodeIntent(placement.configuration);
  if (!configuration) {
    throw CommandError("the stored configuration of " + placement.id + " is not a " +
                       widget.intentClassName());
  }
  TimelineProviderContext context;
  context.family = placement.family;
  context.environment = base;
  context.environment.widgetFamily = placement.family;
  return {&widget, std::move(configuration), context};
}

AnyTimeline fetchTimeline(const Served& s) {
  auto provider = s.widget->makeProvider();
  return awaitCompletion<AnyTimeline>(
      [&](std::function<void(AnyTimeline)> done) {
        provider->getTimeline(*s.configuration, s.context, std::move(done));
      },
      "the provider of " + s.widget->kind());
}

AnyEntry fetchSnapshot(const Served& s) {
  auto provider = s.widget->makeProvider();
  return awaitCompletion<AnyEntry>(
      [&](std::function<void(AnyEntry)> done) {
        provider->getSnapshot(*s.configuration, s.context, std::move(done));
      },
      "the provider of " + s.widget->kind());
}

// The entry a host would show now: the timeline's current one.
AnyEntry currentEntry(const AnyTimeline& timeline) {
  if (timeline.entries.empty()) throw CommandError("the provider gave an empty timeline");
  host::ScheduleInput input;
  for (const auto& e : timeline.entries) input.entryDates.push_back(e.date);
  input.policy = timeline.policy;
  input.now = Clock::now();
  const auto decision = host::decideSchedule(input);
  return timeline.entries[decision.currentEntry.value_or(0)];
}

// ---- commands ----

void gallery(Context& context, const host::WidgetSet& set, bool json) {
  auto& out = *context.out;
  if (json) {
    boost::json::array list;
    for (const auto& w : set.widgets) {
      boost::json::object o;
      o["kind"] = w.kind();
      o["displayName"] = platform::l10n::localized(w.displayNameKey());
      o["description"] = platform::l10n::localized(w.descriptionKey());
      boost::json::array families;
      for (const auto f : w.families())
        families.push_back(boost::json::string(platform::view::familyName(f)));
      o["families"] = std::move(families);
      list.push_back(std::move(o));
    }
    out << jsonText(list) << "\n";
    return;
  }
  for (const auto& w : set.widgets) {
    out << shown(w.kind()) << ": " << shown(platform::l10n::localized(w.displayNameKey())) << "\n";
    out << "  " << shown(platform::l10n::localized(w.descriptionKey())) << "\n";
    out << "  families:";
    for (const auto f : w.families()) out << " " << platform::view::familyName(f);
    out << "\n";
  }
}

void add(Context& context, const host::WidgetSet& set, const std::string& kind,
         const std::string& familyText, const std::string& instanceId) {
  const auto family = parseFamily(familyText);
  const auto& widget = set.widget(kind);
  // Refused before anything is asked of the configuration handler.
  host::requireFamily(widget, family);
  auto intent = widget.makeIntent();
  if (!instanceId.empty()) {
    // Canonical UUID text is how configurations name instances.
    const auto uuid = platform::Uuid::parse(instanceId);
    const std::string wanted = uuid ? uuid->uuidString() : instanceId;
    const auto options = instanceOptions(set, *intent);
    if (!options) throw CommandError("the widget \"" + kind + "\" offers no instance choice");
    std::optional<INObject> chosen;
    for (const auto& item : options->allItems()) {
      if (item.identifier() == wanted) chosen = item;
    }
    if (!chosen) {
      throw CommandError("no instance " + instanceId + " among the choices of \"" + kind +
                         "\" (quib widget options " + kind + " lists them)");
    }
    intent->setObject("instance", chosen);
  }
  const auto placement = host::PlacementStore().add(set, kind, family, *intent);
  *context.out << placement.id << "\n";
}

void list(Context& context, const host::WidgetSet& set, bool json) {
  const auto placements = host::PlacementStore().placements();
  auto& out = *context.out;
  if (json) {
    boost::json::array array;
    for (const auto& p : placements) {
      boost::json::object o;
      o["id"] = p.id;
      o["kind"] = p.kind;
      o["family"] = platform::view::familyName(p.family);
      o["instance"] = instanceJson(configuredInstance(set, p));
      array.push_back(std::move(o));
    }
    out << jsonText(array) << "\n";
    return;
  }
  if (placements.empty()) {
    out << "No widgets placed.\n";
    return;
  }
  out << cell("ID", 37) << cell("KIND", 24) << cell("FAMILY", 22) << "INSTANCE\n";
  for (const auto& p : placements) {
    const auto instance = configuredInstance(set, p);
    const std::string chosen = instance ? shown(instance->displayString()) : "(first instance)";
    out << cell(p.id, 37) << cell(p.kind, 24)
        << cell(std::string(platform::view::familyName(p.family)), 22) << chosen << "\n";
  }
}

void remove(const std::string& id) {
  host::PlacementStore store;
  const auto placement = findPlacement(store, id);
  if (!store.remove(placement.id)) {
    throw CommandError("no placed widget with id " + placement.id +
                       " (quib widget list shows them)");
  }
}

void options(Context& context, const host::WidgetSet& set, const std::string& kind, bool json) {
  const auto& widget = set.widget(kind);
  const auto collection = instanceOptions(set, *widget.makeIntent());
  auto& out = *context.out;
  if (json) {
    boost::json::array sections;
    if (collection) {
      for (const auto& s : collection->sections()) {
        boost::json::object section;
        section["title"] = s.title ? boost::json::value(*s.title) : boost::json::value();
        boost::json::array items;
        for (const auto& item : s.items) {
          boost::json::object o;
          o["identifier"] =
              item.identifier() ? boost::json::value(*item.identifier()) : boost::json::value();
          o["display"] = item.displayString();
          o["subtitle"] = item.subtitleString() ? boost::json::value(*item.subtitleString())
                                                : boost::json::value();
          o["image"] = item.displayImage()
                           ? boost::json::value(item.displayImage()->systemImageName)
                           : boost::json::value();
          items.push_back(std::move(o));
        }
        section["items"] = std::move(items);
        sections.push_back(std::move(section));
      }
    }
    boost::json::object o;
    o["kind"] = kind;
    o["parameter"] = "instance";
    o["sections"] = std::move(sections);
    out << jsonText(o) << "\n";
    return;
  }
  if (!collection || collection->allItems().empty()) {
    out << "No instances to choose from.\n";
    return;
  }
  for (const auto& s : collection->sections()) {
    if (s.title) out << shown(*s.title) << ":\n";
    for (const auto& item : s.items) {
      out << cell(item.identifier().value_or("-"), 37) << shown(item.displayString());
      if (item.subtitleString()) out << " \u2014 " << shown(*item.subtitleString());
      out << "\n";
    }
  }
}

void timeline(Context& context, const host::WidgetSet& set, const std::string& id, bool json,
              const platform::view::Environment& env) {
  host::PlacementStore store;
  const auto placement = findPlacement(store, id);
  const auto served = serve(set, placement, env);
  const auto t = fetchTimeline(served);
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
    out << e.date.iso8601() << (e.isSample ? "  (sample)  " : "  ") << jsonText(e.json) << "\n";
  }
}

enum class ShowSource { timeline, snapshot, placeholder };

void show(Context& context, const host::WidgetSet& set, const std::vector<std::string>& ids,
          ShowSource source, const std::string& format, const platform::view::Environment& env) {
  if (format != "text" && format != "html" && format != "json") {
    throw UsageError("--format is text, html or json, not \"" + format + "\"");
  }
  host::PlacementStore store;
  std::vector<host::Placement> placements;
  if (ids.empty()) {
    placements = store.placements();
  } else {
    for (const auto& id : ids) placements.push_back(findPlacement(store, id));
  }
  auto& out = *context.out;
  const bool ansi = format == "text" && context.out == &std::cout && ::isatty(STDOUT_FILENO);
  boost::json::array json;
  if (placements.empty() && format == "text") out << "No widgets placed.\n";
  for (const auto& placement : placements) {
    const auto served = serve(set, placement, env);
    AnyEntry entry;
    switch (source) {
      case ShowSource::timeline:
        entry = currentEntry(fetchTimeline(served));
        break;
      case ShowSource::snapshot:
        entry = fetchSnapshot(served);
        break;
      case ShowSource::placeholder:
        entry = served.widget->makeProvider()->placeholder(served.context);
        break;
    }
    const auto view = entry.view(served.context.environment);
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
      const std::string title = placement.id.substr(0, 8) + "  " + placement.kind + " \u00B7 " +
                                std::string(platform::view::familyName(placement.family));
      out << host::renderTextBox(view, placement.family, shown(title), {ansi, now, 0});
    }
  }
  if (format == "json") out << jsonText(json) << "\n";
}

void tap(Context& context, const host::WidgetSet& set, const std::string& id, int button,
         const platform::view::Environment& env) {
  host::PlacementStore store;
  const auto placement = findPlacement(store, id);
  const auto served = serve(set, placement, env);
  const auto entry = currentEntry(fetchTimeline(served));
  const auto actions = host::buttonActions(entry.view(served.context.environment));
  if (actions.empty()) throw CommandError("the widget shows no button right now");
  if (button < 1 || static_cast<std::size_t>(button) > actions.size()) {
    throw UsageError("--button is 1 to " + std::to_string(actions.size()));
  }
  const auto& action = actions[static_cast<std::size_t>(button - 1)];
  *context.out << "tap: " << shown(action.actionName) << " "
               << jsonText(boost::json::value(action.parameters)) << "\n"
               << std::flush;
  printIntentResult(*context.out, actions::runInvocation(action), false);
}

}  // namespace

void addWidgetCommands(CLI::App& app, Context& context, std::function<host::WidgetSet()> widgets) {
  auto* widget = app.add_subcommand("widget", "Place widgets and ask their providers");
  widget->require_subcommand(1);
  auto makeSet = std::make_shared<std::function<host::WidgetSet()>>(std::move(widgets));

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
  auto environment = [o] {
    platform::view::Environment env;
    env.osVersion = parseVersion(o->osVersion);
    return env;
  };

  auto* galleryCmd = widget->add_subcommand("gallery", "The widgets on offer and their families");
  galleryCmd->add_flag("--json", o->json, "print JSON");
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
  removeCmd->callback([&context, o] { context.action = [o] { remove(o->id); }; });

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
      timeline(context, (*makeSet)(), o->id, o->json, environment());
    };
  });

  auto* showCmd = widget->add_subcommand("show", "Draw placed widgets once");
  showCmd->add_option("ID", o->ids, "placement ids (all when none)");
  auto* snapshotFlag = showCmd->add_flag("--snapshot", o->snapshot, "draw the provider's snapshot");
  auto* placeholderFlag =
      showCmd->add_flag("--placeholder", o->placeholder, "draw the provider's placeholder");
  snapshotFlag->excludes(placeholderFlag);
  showCmd->add_option("--format", o->format, "text, html or json")
      ->check(CLI::IsMember({"text", "html", "json"}));
  showCmd->add_option("--os-version", o->osVersion, "version the views are told (11.0)");
  showCmd->callback([&context, o, makeSet, environment] {
    context.action = [&context, o, makeSet, environment] {
      const auto source = o->snapshot      ? ShowSource::snapshot
                          : o->placeholder ? ShowSource::placeholder
                                           : ShowSource::timeline;
      show(context, (*makeSet)(), o->ids, source, o->format, environment());
    };
  });

  auto* tapCmd = widget->add_subcommand("tap", "Tap a placed widget's button");
  tapCmd->add_option("ID", o->id, "placement id")->required();
  tapCmd->add_option("--button", o->button, "which button, counting from 1");
  tapCmd->add_option("--os-version", o->osVersion, "version the views are told (11.0)");
  tapCmd->callback([&context, o, makeSet, environment] {
    context.action = [&context, o, makeSet, environment] {
      tap(context, (*makeSet)(), o->id, o->button, environment());
    };
  });
}

}  // namespace quib::cli
