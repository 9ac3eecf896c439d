#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/die_with_parent.hpp"

extern char** environ;

namespace quib::testing {

// A redis-server of the test's own: on a Unix socket in a private folder, no
// TCP port, a password from its configuration file (never its command line),
// its data kept in an append-only file so that a restart keeps it.
class RedisServer {
 public:
  RedisServer(std::filesystem::path folder, std::string password)
      : folder_(std::move(folder)), password_(std::move(password)) {
    std::filesystem::create_directories(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    std::ofstream config(folder_ / "redis.conf");
    config << "port 0\n"
           << "unixsocket " << socketPath().string() << "\n"
           << "unixsocketperm 700\n"
           << "dir " << folder_.string() << "\n"
           << "appendonly yes\n"
           << "save \"\"\n"
           << "requirepass " << password_ << "\n"
           << "daemonize no\n";
    config.close();
    std::filesystem::permissions(folder_ / "redis.conf", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
    start();
  }
  ~RedisServer() { stop(); }
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  std::filesystem::path socketPath() const { return folder_ / "redis.sock"; }
  std::string url() const { return "unix://" + socketPath().string(); }

  // Starts the server and returns once it says it accepts connections.
  //
  // The server dies with the thread that started it, however that ends (a
  // failed assertion, a crash, SIGKILL from a time-out): one left behind would
  // keep running and hold the output of whoever ran the test, and ctest waits
  // for that to close. Its output goes to a pipe of ours only, and it inherits
  // no other descriptor. Start it from the thread that will stop it.
  void start() {
    const std::string program = onPath("redis-server");
    std::string config = (folder_ / "redis.conf").string();
    std::string name = "redis-server";
    char* argv[] = {name.data(), config.data(), nullptr};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
      ::close(out[0]);
      ::close(out[1]);
      throw std::runtime_error("cannot start redis-server");
    }
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      quib::testing::dieWithParent(parent);
      const int null = ::open("/dev/null", O_RDONLY);
      if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 ||
          ::dup2(out[1], STDERR_FILENO) < 0) {
        ::_exit(127);
      }
      ::close_range(3, ~0U, 0);
      ::execve(program.c_str(), argv, environ);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* log = ::fdopen(out[0], "r");
    char line[1024];
    bool ready = false;
    while (!ready && std::fgets(line, sizeof line, log)) {
      ready = std::string(line).find("ready to accept connections") != std::string::npos;
    }
    // Keep draining its output so that it never blocks on a full pipe.
    drainer_ = std::thread([log] {
      char rest[1024];
      while (std::fgets(rest, sizeof rest, log)) {
      }
      std::fclose(log);
    });
    if (!ready) {
      stop();
      throw std::runtime_error("redis-server did not start");
    }
  }

  pid_t pid() const { return pid_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (drainer_.joinable()) drainer_.join();
  }

 private:
  // Looked up before forking: the child may only exec.
  static std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
      const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    throw std::runtime_error(program + " is not on PATH");
  }

  std::filesystem::path folder_;
  std::string password_;
  pid_t pid_ = -1;
  std::thread drainer_;
};

}  // namespace quib::testing
