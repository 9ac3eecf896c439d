// The host's socket when the process runs out of descriptors: the listener
// waits before it tries to take a connection again, instead of trying at once
// and spinning, says so once, and takes the connection when descriptors are
// free again. Run in a child process with a low descriptor limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/log.hpp"
#include "platform/widgetkit/widget_center.hpp"
#include "support/temp_home.hpp"

namespace quib::platform::widgetkit {
namespace {

using namespace std::chrono_literals;

// In the child: 0 when all went as it should, else the step that failed
// (and a line on standard error).
int outOfDescriptors(const std::filesystem::path& socketPath) {
  auto fail = [](int step, const std::string& why) {
    std::fprintf(stderr, "step %d: %s\n", step, why.c_str());
    return step;
  };
  log::CapturedLines lines;
  boost::asio::io_context io;
  int reloads = 0;
  ReloadChannelListener listener(
      io.get_executor(), [&](std::optional<Date>) { ++reloads; }, socketPath);
  io.poll();  // the listener starts taking connections

  // The peer's socket is made while there is room; then every descriptor left
  // is taken.
  const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (peer < 0) return fail(1, std::strerror(errno));
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(2, std::strerror(errno));
  std::vector<int> taken;
  for (int fd; (fd = ::dup(peer)) >= 0;) taken.push_back(fd);
  if (errno != EMFILE) return fail(3, std::strerror(errno));

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (::connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(4, std::strerror(errno));
  }
  const std::string request = "reload\n";
  if (::write(peer, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    return fail(5, std::strerror(errno));
  }
  // The connection waits to be taken and cannot be: a loop that tries again
  // at once runs thousands of handlers in this time, one that waits a few.
  const auto handlers = io.run_for(500ms);
  if (handlers > 50) return fail(6, std::to_string(handlers) + " handlers in 500 ms");
  std::size_t said = 0;
  for (const auto& line : lines.lines())
    said += line.find("cannot take a connection") != std::string::npos;
  if (said != 1) return fail(7, "said " + std::to_string(said) + " times");

  // Room again: the waiting peer is heard.
  for (int fd : taken) ::close(fd);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (reloads == 0 && std::chrono::steady_clock::now() < until) io.run_one_for(100ms);
  if (reloads != 1) return fail(8, "the peer was not heard");
  return 0;
}

TEST(ReloadSocketTest, OutOfDescriptorsItWaitsAndThenTakesTheConnection) {
  quib::testing::TempHome home;
  const auto path = home.path() / "host.sock";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(outOfDescriptors(path));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the step on standard error";
}

}  // namespace
}  // namespace quib::platform::widgetkit
