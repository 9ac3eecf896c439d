// `quib host` as a desktop program and `quib bar`, as processes: the host
// against a quib-sandbox, followed by bars in each format, drawn under a
// pseudo-terminal, logging to its file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/notification_listener.hpp"
#include "platform/widgetkit/widget_center.hpp"
#include "support/die_with_parent.hpp"
#include "support/run_process.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A program running beside the test, its standard output read line by line
// (through a pipe, or a pseudo-terminal with `terminal`); killed if still
// running at the end.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
        bool terminal = false, bool withErrors = false) {
    int master = -1;
    int out[2] = {-1, -1};
    const pid_t parent = ::getpid();
    if (terminal) {
      winsize size{40, 100, 0, 0};
      pid_ = ::forkpty(&master, nullptr, nullptr, &size);
    } else {
      if (::pipe2(out, O_CLOEXEC) != 0) return;
      pid_ = ::fork();
    }
    if (pid_ == 0) {
      quib::testing::dieWithParent(parent);
      if (!terminal) ::dup2(out[1], STDOUT_FILENO);
      if (withErrors) ::dup2(STDOUT_FILENO, STDERR_FILENO);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (terminal) {
      fd_ = master;
    } else {
      ::close(out[1]);
      fd_ = out[0];
    }
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // The next line, or nothing when the output ends or `timeout` passes first.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string l = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return l;
      }
      if (!readSome(until)) return std::nullopt;
    }
  }
  // Everything until the output ends.
  std::string rest(std::chrono::milliseconds timeout = 30s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (readSome(until)) {
    }
    return std::exchange(buffer_, {});
  }
  // Reads until `text` has come (true), or the output ends or `timeout`
  // passes first; what came before it and it are taken out.
  bool until(std::string_view text, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto at = buffer_.find(text); at != std::string::npos) {
        buffer_.erase(0, at + text.size());
        return true;
      }
      if (!readSome(deadline)) return false;
    }
  }
  // Reads until nothing more comes for `quiet` (the program has nothing
  // left to draw), at most `timeout`.
  void drain(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline &&
           readSome(std::min(deadline, std::chrono::steady_clock::now() + quiet))) {
    }
    buffer_.clear();
  }
  // A new size for the pseudo-terminal; the kernel tells the program.
  void resize(unsigned short rows, unsigned short columns) {
    winsize size{rows, columns, 0, 0};
    ::ioctl(fd_, TIOCSWINSZ, &size);
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void signal(int s) { ::kill(pid_, s); }

 private:
  bool readSome(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const auto n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;  // the end (EIO from a terminal whose child has gone)
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

std::string quibPath() {
  return quib::testing::builtBinary("apps/quib/quib");
}

class DesktopCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = {{"QUIB_HOME", home_.path().string()},
            {"XDG_STATE_HOME", (home_.path() / "state").string()}};
    sandbox_.emplace(
        std::vector<std::string>{quib::testing::builtBinary("apps/sandbox/quib-sandbox"),
                                 "--listen", "127.0.0.1:0"},
        env_);
    const auto first = sandbox_->line();
    ASSERT_TRUE(first && first->rfind("listening http://127.0.0.1:", 0) == 0);
    const auto port =
        first->substr(first->rfind(':') + 1, first->find('/', 27) - first->rfind(':') - 1);
    const auto added = quib({"instances", "add", "--name", "Home", "--host", "127.0.0.1/dns",
                             "--port", port, "--username", "admin", "--password-stdin"},
                            "sandbox-demo\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    id_ = added.out.substr(0, added.out.find('\n'));
    const auto placed = quib({"widget", "add", "ToggleProtectionWidget", "--family",
                              "accessoryRectangular", "--instance", id_});
    ASSERT_EQ(placed.exitCode, 0) << placed.err;
  }

  quib::testing::ProcessResult quib(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {quibPath(), "--log", "/dev/null"});
    return quib::testing::runProcess(args, env_, input);
  }

  // Starts the host without a terminal and waits for its first status line
  // that shows the server.
  std::unique_ptr<Child> startHost(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{quibPath(), "host", "--no-web"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto host = std::make_unique<Child>(argv, env_);
    for (auto l = host->line(); l; l = host->line()) {
      if (l->find("Home: enabled") != std::string::npos) return host;
    }
    ADD_FAILURE() << "the host did not show the server";
    return host;
  }

  std::unique_ptr<Child> bar(const std::string& format) {
    return std::make_unique<Child>(std::vector<std::string>{quibPath(), "bar", "--format", format},
                                   env_);
  }

  quib::testing::TempHome home_;
  std::map<std::string, std::string> env_;
  std::optional<Child> sandbox_;
  std::string id_;
};

// The line a bar prints first, in each format; then a pause counts down, a
// line a second, and a lost server is "unreachable".
TEST_F(DesktopCliTest, TheBarFollowsTheHostInEachFormat) {
  auto host = startHost();
  struct Case {
    std::string format;
    std::string enabled;
  };
  const Case cases[] = {
      {"waybar", R"({"text":"on","tooltip":"Home: on","class":"enabled","percentage":0})"},
      {"i3blocks", "on"},
      {"polybar", "on"},
  };
  std::vector<std::unique_ptr<Child>> bars;
  for (const auto& c : cases) {
    bars.push_back(bar(c.format));
    EXPECT_EQ(bars.back()->line(), c.enabled) << c.format;
  }

  ASSERT_EQ(quib({"intents", "run", "DisableProtectionAppIntent", "duration=2"}).exitCode, 0);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto first = bars[i]->line();
    const auto second = bars[i]->line();
    ASSERT_TRUE(first && second) << cases[i].format;
    if (cases[i].format == "waybar") {
      for (const auto* l : {&*first, &*second}) {
        const auto o = boost::json::parse(*l).as_object();
        EXPECT_EQ(o.at("class"), "paused") << *l;
        EXPECT_TRUE(o.at("text").as_string().starts_with("paused 1:") ||
                    o.at("text").as_string().starts_with("paused 2:00"))
            << *l;
        EXPECT_GE(o.at("percentage").as_int64(), 90) << *l;
        EXPECT_LE(o.at("percentage").as_int64(), 100) << *l;
      }
    } else {
      EXPECT_TRUE(first->starts_with("paused 1:") || *first == "paused 2:00") << *first;
    }
    // A second later: one second less.
    EXPECT_NE(*first, *second) << cases[i].format;
  }

  // The server goes away; the next reload finds it unreachable.
  sandbox_.reset();
  ASSERT_TRUE(quib::platform::widgetkit::sendReloadRequest(std::nullopt));
  std::optional<std::string> l;
  do {
    l = bars[0]->line();
  } while (l && l->find(R"("class":"paused")") != std::string::npos);
  ASSERT_TRUE(l);
  EXPECT_EQ(
      *l,
      R"({"text":"unreachable","tooltip":"Home: unreachable","class":"unreachable","percentage":0})");
  host->signal(SIGTERM);
  EXPECT_EQ(host->wait(), 0);
  // The bar says the host has gone, and ends.
  EXPECT_EQ(bars[1]->line(), "unreachable");
  EXPECT_EQ(bars[1]->line(), "no host");
  EXPECT_EQ(bars[1]->wait(), 1);
}

// What the bar reads from the socket is checked: a damaged state is passed
// over, one past the size any host sends ends the following.
TEST_F(DesktopCliTest, TheBarSkipsDamagedStatesAndStopsAtOversizedOnes) {
  using quib::platform::widgetkit::HostStateBoard;
  quib::platform::widgetkit::ReloadChannelListener fakeHost([](auto) {});
  HostStateBoard::shared().publish("not json");
  // With its errors: each damaged state it passes over says so there.
  Child follower({quibPath(), "bar"}, env_, false, true);
  const std::string damaged[] = {
      R"({"servers":[{"id":"a","name":"A","state":"on fire"}]})",
      R"({"servers":7})",
      std::string(1000, '['),
  };
  auto passedOver = [&] {
    const auto l = follower.line();
    return l && l->starts_with("quib bar: not a host state");
  };
  EXPECT_TRUE(passedOver());
  for (const auto& line : damaged) {
    HostStateBoard::shared().publish(line);
    EXPECT_TRUE(passedOver()) << line.substr(0, 40);
  }
  HostStateBoard::shared().publish(R"({"servers":[{"id":"a","name":"A","state":"disabled"}]})");
  EXPECT_EQ(follower.line(), "off");
  HostStateBoard::shared().publish(std::string(2 * 1024 * 1024, 'x'));
  EXPECT_EQ(follower.line(), "no host");
  EXPECT_EQ(follower.line(), "quib: quib host has stopped");
  EXPECT_EQ(follower.wait(), 1);
  HostStateBoard::shared().publish("{}");
}

TEST_F(DesktopCliTest, WithoutAHostTheBarSaysSo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"bar"}, std::vector<std::string>{"bar", "toggle"}}) {
    const auto r = quib(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no quib host is running"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(quib({"bar", "--format", "html"}).exitCode, 2);
}

TEST_F(DesktopCliTest, ToggleRunsTheActionAndTheBarShowsIt) {
  auto host = startHost();
  auto follower = bar("i3blocks");
  EXPECT_EQ(follower->line(), "on");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"bar", "toggle", "--instance", id_},
        std::vector<std::string>{"bar", "toggle"}}) {
    const auto off = quib(args);
    ASSERT_EQ(off.exitCode, 0) << off.err;
    EXPECT_EQ(follower->line(), "off");
    const auto on = quib(args);
    ASSERT_EQ(on.exitCode, 0) << on.err;
    EXPECT_EQ(follower->line(), "on");
  }
  const auto unknown = quib({"bar", "toggle", "--instance", "not-a-server"});
  EXPECT_EQ(unknown.exitCode, 2);
}

// A server's name is text to every bar: no markup, no click action.
TEST_F(DesktopCliTest, NamesReachTheBarsAsText) {
  const auto added = quib(
      {"instances", "add", "--name", "<span>%{A1:touch x:}", "--host", "127.0.0.1", "--port", "1"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const auto id = added.out.substr(0, added.out.find('\n'));
  ASSERT_EQ(quib({"widget", "add", "ToggleProtectionWidget", "--family", "accessoryRectangular",
                  "--instance", id})
                .exitCode,
            0);
  auto host = startHost();
  struct Case {
    std::string format;
    std::string expected;
  };
  const Case cases[] = {
      {"waybar",
       R"({"text":"Home on · &lt;span&gt;%{A1:touch x:} unreachable","tooltip":"Home: on\n)"
       R"(&lt;span&gt;%{A1:touch x:}: unreachable","class":"unreachable","percentage":0})"},
      {"polybar", "Home on · <span>%%{A1:touch x:} unreachable"},
      {"i3blocks", "Home on · <span>%{A1:touch x:} unreachable"},
  };
  for (const auto& c : cases) {
    auto follower = bar(c.format);
    std::optional<std::string> l;
    // Until the second server's first answer is in.
    do {
      l = follower->line();
    } while (l && l->find("unreachable") == std::string::npos);
    EXPECT_EQ(l, c.expected) << c.format;
  }
}

// With --notify, a notification per change of state on the session bus, and
// none for a reload that changes nothing.
TEST_F(DesktopCliTest, NotificationsOnePerChange) {
  quib::testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  quib::testing::RecordingService service(bus.address());
  ASSERT_TRUE(service.ok());
  env_["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  auto host = startHost({"--notify"});
  // Each status line the host prints after a change; a reload shows "loading" and back.
  auto settled = [&] {
    for (auto l = host->line(); l; l = host->line()) {
      if (l->find("loading") == std::string::npos) return *l;
    }
    return std::string("<ended>");
  };
  // A reload that changes nothing prints its "loading" and the settled line
  // only when it begins after a quiet spell (the host looks at a burst of
  // changes once per 100 ms, and prints a line only when it differs).
  auto reload = [&] {
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(quib::platform::widgetkit::sendReloadRequest(std::nullopt));
  };

  ASSERT_EQ(quib({"intents", "run", "DisableProtectionAppIntent", "duration=5"}).exitCode, 0);
  EXPECT_NE(settled().find("Home: paused"), std::string::npos);
  ASSERT_EQ(quib({"intents", "run", "EnableProtectionAppIntent"}).exitCode, 0);
  EXPECT_NE(settled().find("Home: enabled"), std::string::npos);
  ASSERT_TRUE(service.waitForCalls(1, 20s));
  reload();
  EXPECT_NE(settled().find("Home: enabled"), std::string::npos);

  sandbox_.reset();
  reload();
  EXPECT_NE(settled().find("Home: unreachable"), std::string::npos);
  ASSERT_TRUE(service.waitForCalls(2, 20s));
  reload();
  EXPECT_NE(settled().find("Home: unreachable"), std::string::npos);
  host->signal(SIGTERM);
  EXPECT_EQ(host->wait(), 0);  // sends what is queued before it ends

  const auto calls = service.calls();
  std::vector<std::string> summaries;
  for (const auto& c : calls) summaries.push_back(c.summary);
  EXPECT_EQ(summaries,
            (std::vector<std::string>{"Home: protection is back on", "Home is unreachable"}));

  // The choice is remembered: a host started without the flag notifies too.
  const auto stored = quib({"defaults", "read", "quib.host", "notify"});
  EXPECT_NE(stored.out.find("1"), std::string::npos) << stored.out << stored.err;
}

// A server changed from the command line reaches a running host by itself:
// the host follows the stored list and shows the change without a reload
// being asked for.
TEST_F(DesktopCliTest, TheHostFollowsServersChangedFromTheCommandLine) {
  auto host = startHost();
  const auto renamed = quib({"instances", "edit", id_, "--name", "Cabin", "--skip-test"});
  ASSERT_EQ(renamed.exitCode, 0) << renamed.err;
  EXPECT_TRUE(host->until("Cabin: enabled")) << "the host did not show the new name";
  // Moved to a port nothing listens on: the host asks there and says so.
  const auto moved = quib({"instances", "edit", id_, "--port", "1", "--skip-test"});
  ASSERT_EQ(moved.exitCode, 0) << moved.err;
  EXPECT_TRUE(host->until("Cabin: unreachable")) << "the host did not follow the new port";
}

// Under a terminal the host draws its face and nothing else: its log lines
// go to the log file, whose place the face's first line gives.
TEST_F(DesktopCliTest, TheHostWritesNothingButItsFaceToATerminal) {
  Child host({quibPath(), "host", "--no-web", "--run-for", "3"}, env_, true);
  const std::string screen = host.rest();
  EXPECT_EQ(host.wait(), 0);
  const auto log = home_.path() / "state" / "quib" / "host.log";
  EXPECT_NE(screen.find("Log: " + log.string()), std::string::npos) << screen;
  EXPECT_NE(screen.find("Home"), std::string::npos) << screen;
  // The provider's debug lines: in the log, not on the screen.
  for (const char* line : {"getGlobalStatus", "InstanceStorage"}) {
    EXPECT_EQ(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  std::ifstream in(log);
  const std::string logged((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(logged.find("getGlobalStatus"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The face is drawn whole once, then only what changes; a resized terminal
// gets it whole again, cut to its new width.
TEST_F(DesktopCliTest, TheFaceIsDrawnAnewWhenTheTerminalIsResized) {
  Child host({quibPath(), "host", "--no-web", "--run-for", "20"}, env_, true);
  ASSERT_TRUE(host.until("\x1b[J"));  // the first whole draw ends so
  // Once the widget has loaded, an idle host writes nothing more.
  host.drain(1500ms);
  host.resize(20, 30);
  EXPECT_TRUE(host.until("\x1b[H"));
  EXPECT_TRUE(host.until("\x1b[J"));
  host.signal(SIGTERM);
  const auto rest = host.rest();
  EXPECT_EQ(host.wait(), 0);
  // Wrapping is back on as the face ends.
  EXPECT_NE(rest.find("\x1b[?7h"), std::string::npos);
}

// A full log is moved aside at start; a log path that is a directory, or a
// link to another user's file, is refused before the host starts.
TEST_F(DesktopCliTest, TheLogIsRotatedAndItsPathChecked) {
  const auto dir = home_.path() / "state" / "quib";
  fs::create_directories(dir);
  const auto log = dir / "host.log";
  {
    std::ofstream big(log);
    big << "old\n";
  }
  fs::resize_file(log, 5 * 1024 * 1024);
  auto host = startHost({"--run-for", "1"});
  host->rest();
  EXPECT_EQ(host->wait(), 0);
  ASSERT_TRUE(fs::exists(dir / "host.log.1"));
  EXPECT_EQ(fs::file_size(dir / "host.log.1"), 5u * 1024 * 1024);
  EXPECT_LT(fs::file_size(log), 1024u * 1024);

  // Through a link of ours it is written but never moved.
  const auto target = home_.path() / "elsewhere.log";
  { std::ofstream big(target); }
  fs::resize_file(target, 5 * 1024 * 1024);
  const auto linked = home_.path() / "linked.log";
  fs::create_symlink(target, linked);
  auto again = startHost({"--run-for", "1"});
  again->rest();
  (void)again->wait();
  auto viaLink =
      std::make_unique<Child>(std::vector<std::string>{quibPath(), "--log", linked.string(), "host",
                                                       "--no-web", "--run-for", "1"},
                              env_);
  viaLink->rest();
  EXPECT_EQ(viaLink->wait(), 0);
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_GT(fs::file_size(target), 5u * 1024 * 1024);

  fs::create_directories(home_.path() / "a-directory");
  const auto refused = quib::testing::runProcess(
      {quibPath(), "--log", (home_.path() / "a-directory").string(), "host", "--no-web"}, env_);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("a-directory"), std::string::npos) << refused.err;
}

}  // namespace
