/*
 * Serves `quib bar`. follow connects to the running host, decodes each host-state line it sends
 * and narrows it to the chosen servers with chosen. describe turns those servers into one Shown
 * summary, and follow prints it in the bar's format only when the printed text differs from the
 * last one. While any chosen server's pause counts down, the wait is cut to the next whole second,
 * so the countdown ticks without new host lines. toggle reads one state line the same way, then
 * runs a protection intent in this process. addBarCommands only stores the chosen function in the
 * context's action, which runs after parsing.
 */
#include "apps/quib/bar_command.hpp"

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <ostream>
#include <stdexcept>

#include "actions/registry.hpp"
#include "apps/quib/cli_error.hpp"
#include "apps/quib/terminal_output.hpp"
#include "desktop/protection_state.hpp"
#include "platform/appintents/runner.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/text/text.hpp"
#include "platform/widgetkit/widget_center.hpp"

namespace quib::cli {

namespace {

using desktop::HostState;
using desktop::Protection;
using desktop::ServerState;
using platform::Date;
using platform::widgetkit::HostStateFollower;

enum class Format { waybar, i3blocks, polybar };

// The servers the bar shows: one, or all the host shows.
std::vector<ServerState> chosen(const HostState& state, const std::string& instance) {
  // An empty instance means every server the host shows. Otherwise the whole ID must match,
  // ignoring letter case, so "Home" picks "home" but not "home2". Several servers sharing that ID
  // are all kept.
  if (instance.empty()) return state.servers;
  std::vector<ServerState> out;
  for (const auto& s : state.servers) {
    if (std::equal(s.id.begin(), s.id.end(), instance.begin(), instance.end(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      out.push_back(s);
    }
  }
  return out;
}

bool counting(const ServerState& s, Date now) {
  // Only a pause with a known end still ahead counts down. A pause without an end, or one whose
  // end has passed, shows a plain "paused".
  return s.protection == Protection::paused && s.until && *s.until > now;
}

// A pause's end is the host's clock at the answer plus the milliseconds the
// server said were left, each rounded on its way: a fresh two-minute pause can
// come out a millisecond or two longer than two minutes. That is not a second
// more to wait, so it is not rounded up into one.
constexpr double kEndRoundingSeconds = 0.005;

// M:SS, or H:MM:SS from an hour: the seconds still to go, rounded up.
std::string countdown(double seconds) {
  // For 120.002 s: 120.002 − 0.005 = 119.997, ceil gives 120, printed "2:00". For 3725 s the text
  // is "1:02:05". A negative remainder clamps to 0 and prints "0:00".
  const auto total =
      static_cast<long long>(std::ceil(std::max(0.0, seconds - kEndRoundingSeconds)));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::string shortState(const ServerState& s, Date now) {
  switch (s.protection) {
    case Protection::enabled:
      return "on";
    case Protection::paused:
      // secondsSince is only read when counting holds, and counting has already checked that until
      // is set.
      return counting(s, now) ? "paused " + countdown(s.until->secondsSince(now)) : "paused";
    case Protection::disabled:
      return "off";
    case Protection::unreachable:
      return s.certificateRefusal ? "certificate refused" : "unreachable";
  }
  // Reached only for a protection value that none of the cases name.
  return "unreachable";
}

struct Shown {
  std::string text;
  std::string tooltip;
  std::string cssClass;
  int percentage = 0;
};

// one says a single --instance was asked for. It changes what an empty list means: the asked
// server is missing, so the class is unreachable, rather than the host showing no servers at all.
Shown describe(const std::vector<ServerState>& servers, Date now, bool one) {
  Shown out;
  if (servers.empty()) {
    out.text = one ? "not shown by the host" : "no servers";
    out.tooltip = one ? "The host shows no protection widget for this server."
                      : "The host shows no protection widget.";
    out.cssClass = one ? "unreachable" : "disabled";
    return out;
  }
  // The worst state names the class.
  const auto has = [&](Protection p) {
    return std::any_of(servers.begin(), servers.end(),
                       [p](const ServerState& s) { return s.protection == p; });
  };
  // The order of precedence is unreachable, then paused, then disabled, else enabled. One
  // unreachable server among paused ones therefore gives "unreachable".
  out.cssClass = has(Protection::unreachable) ? "unreachable"
                 : has(Protection::paused)    ? "paused"
                 : has(Protection::disabled)  ? "disabled"
                                              : "enabled";
  // The pause that ends first gives the share left.
  std::optional<double> soonest;
  for (const auto& s : servers) {
    const std::string name = shown(s.name);
    const std::string state = shortState(s, now);
    if (!out.text.empty()) out.text += " \u00B7 ";
    // A lone server shows just its state ("on"). Several servers show "name state" joined by a
    // middle dot, and the tooltip has one "name: state" line per server.
    out.text += servers.size() == 1 ? state : name + " " + state;
    if (!out.tooltip.empty()) out.tooltip += "\n";
    out.tooltip += name + ": " + state;
    // Requiring since before until keeps the divisor above zero. The share is the time left over
    // the pause's whole length: a 120 s pause with 30 s left gives 0.25, so 25. Only the pause
    // that ends soonest sets it.
    if (counting(s, now) && s.since && *s.until > *s.since) {
      const double left = s.until->secondsSince(now) / s.until->secondsSince(*s.since);
      if (!soonest || s.until->secondsSince(now) < *soonest) {
        soonest = s.until->secondsSince(now);
        out.percentage = static_cast<int>(std::lround(std::clamp(left, 0.0, 1.0) * 100));
      }
    }
  }
  return out;
}

std::string formatLine(const Shown& shown, Format format) {
  switch (format) {
    case Format::waybar: {
      boost::json::object o;
      // Text and tooltip are escaped as markup, since they are written as markup text; the class
      // goes in unchanged.
      o["text"] = platform::text::markupEscaped(shown.text);
      o["tooltip"] = platform::text::markupEscaped(shown.tooltip);
      o["class"] = shown.cssClass;
      o["percentage"] = shown.percentage;
      return boost::json::serialize(o);
    }
    case Format::polybar: {
      // %{...} is a formatting (or click-action) tag to this bar: "%%" is a plain "%".
      std::string out;
      for (const char c : shown.text) {
        if (c == '%')
          out += "%%";
        else
          out.push_back(c);
      }
      return out;
    }
    case Format::i3blocks:
      // Plain text, with no escaping.
      return shown.text;
  }
  return shown.text;
}

Format parseFormat(const std::string& text) {
  if (text == "waybar") return Format::waybar;
  if (text == "polybar") return Format::polybar;
  // Any other text falls to i3blocks; the option's check admits only the three names.
  return Format::i3blocks;
}

void follow(std::ostream& out, Format format, const std::string& instance) {
  HostStateFollower follower;
  if (!follower.connect()) {
    throw std::runtime_error("no quib host is running for " + platform::quibHome().string() +
                             " (start one with: quib host)");
  }
  HostState state;
  // Nothing is printed until a first line decodes, since an empty HostState would read as "no
  // servers".
  bool known = false;
  std::string lastPrinted;
  for (;;) {
    const Date now = platform::Clock::now();
    const auto servers = chosen(state, instance);
    const bool anyCounting = std::any_of(servers.begin(), servers.end(),
                                         [&](const auto& s) { return counting(s, now); });
    // Once a second while a pause counts down, on the second's turn.
    const double fraction =
        now.secondsSinceReferenceDate - std::floor(now.secondsSinceReferenceDate);
    // If the clock reads x.3 s, the wait is 700 ms, waking at the next second's turn. The wait is
    // at least 1 ms, so it is never zero. With no countdown the wait is an hour, so in practice
    // only new lines wake the loop.
    const auto wait =
        anyCounting ? std::chrono::milliseconds(std::max(1L, std::lround((1.0 - fraction) * 1000)))
                    : std::chrono::milliseconds(3'600'000);
    std::string line;
    switch (follower.next(line, wait)) {
      case HostStateFollower::Next::line:
        try {
          state = desktop::decodeHostState(line);
          known = true;
        } catch (const std::invalid_argument& e) {
          platform::log::debugPrint(std::string("quib bar: ") + e.what());
          // A line that does not decode is logged and skipped. The last good state stays, and
          // nothing is printed for the bad line.
          continue;
        }
        break;
      // A timeout falls through to a reprint with the new clock, which is what moves the
      // countdown.
      case HostStateFollower::Next::timeout:
        break;
      case HostStateFollower::Next::closed:
        // A host that turns away extra followers also closes the connection; busy tells that case
        // apart from a stopped host.
        if (follower.busy()) throw std::runtime_error("the host has too many followers; try later");
        // Before failing, the bar gets a final "no host" line in its own format, so it does not
        // keep showing a stale state.
        out << formatLine({"no host", "quib host has stopped.", "unreachable", 0}, format) << '\n'
            << std::flush;
        throw std::runtime_error("quib host has stopped");
    }
    if (!known) continue;
    // The clock is read again after the wait rather than reused from before it, so the countdown
    // matches the moment of printing.
    const Date shownAt = platform::Clock::now();
    const auto text =
        formatLine(describe(chosen(state, instance), shownAt, !instance.empty()), format);
    // A line is printed when the text changes, not when the state changes: a state change that
    // looks the same is not repeated.
    if (text != lastPrinted) {
      out << text << '\n' << std::flush;
      // A failed write means the reading end has closed; follow then returns without an error.
      if (!out) return;  // the bar has gone
      lastPrinted = text;
    }
  }
}

// Runs the toggle action here, not through the host: the host's socket stays
// a place to read from, and the action's errors reach the click's own
// process. Its reload request reaches the host, whose followers then update.
void toggle(std::ostream& out, const std::string& instance) {
  HostStateFollower follower;
  if (!follower.connect()) {
    throw std::runtime_error("no quib host is running for " + platform::quibHome().string() +
                             " (start one with: quib host)");
  }
  std::string line;
  // The first line the host sends after connecting is taken as its current state. The wait for it
  // is capped at 5 s.
  if (follower.next(line, std::chrono::seconds(5)) != HostStateFollower::Next::line) {
    throw std::runtime_error("the host did not say what it shows");
  }
  const auto state = desktop::decodeHostState(line);
  const auto servers = chosen(state, instance);
  if (servers.empty()) {
    throw UsageError(instance.empty() ? "the host shows no server"
                                      : "the host shows no server with the ID " + instance);
  }
  // One enabled server among those chosen is enough: the click pauses if anything is on, and
  // switches protection on otherwise.
  const bool anyOn = std::any_of(servers.begin(), servers.end(), [](const ServerState& s) {
    return s.protection == Protection::enabled;
  });
  platform::appintents::IntentRequest request;
  // With an instance, the first matching server's ID is sent as the host spells it, not as it was
  // typed.
  if (!instance.empty()) {
    // true pauses (without end), false switches protection back on.
    request = {"ToggleProtectionAppIntent_iOS18",
               {{"instance", std::string(servers.front().id)},
                {"value", std::string(anyOn ? "true" : "false")}}};
  } else {
    // Without an instance, the disable or enable intent is sent with no parameters.
    request = {anyOn ? "DisableProtectionAppIntent" : "EnableProtectionAppIntent", {}};
  }
  const auto result = platform::appintents::runIntent(actions::intentRegistry(), request);
  (void)result;
  out << (anyOn ? "paused" : "enabled") << '\n';
}

}  // namespace

void addBarCommands(CLI::App& app, Context& context) {
  struct Options {
    std::string format = "i3blocks";
    std::string instance;
  };
  // Options and toggleInstance live in shared pointers because CLI11 writes into them during
  // parsing, and the actions read them later, after this function has returned.
  auto o = std::make_shared<Options>();
  auto* bar = app.add_subcommand(
      "bar", "Follow the running host's protection state for a status bar: one line per change");
  bar->add_option("--format", o->format, "waybar (JSON), i3blocks or polybar (text) (i3blocks)")
      ->check(CLI::IsMember({"waybar", "i3blocks", "polybar"}));
  bar->add_option("--instance", o->instance, "only this server (its ID); default: all");
  auto* toggleCmd = bar->add_subcommand(
      "toggle", "The click action: pause the server(s) if protection is on, else switch it on");
  auto toggleInstance = std::make_shared<std::string>();
  toggleCmd->add_option("--instance", *toggleInstance, "only this server (its ID); default: all");

  // The bar callback chooses between the two actions. When toggle was parsed, toggle's own
  // --instance wins if given; otherwise the bar's --instance is used. So both `quib bar --instance
  // X toggle` and `quib bar toggle --instance X` pick X.
  bar->callback([&context, o, toggleCmd, toggleInstance] {
    if (toggleCmd->parsed()) {
      context.action = [&context, o, toggleInstance] {
        toggle(*context.out, toggleInstance->empty() ? o->instance : *toggleInstance);
      };
      return;
    }
    // The format text was checked at parse time; parseFormat only maps it to a Format.
    context.action = [&context, o] { follow(*context.out, parseFormat(o->format), o->instance); };
  });
}

}  // namespace quib::cli
