#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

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
  void start() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = "redis-server";
    std::string config = (folder_ / "redis.conf").string();
    char* argv[] = {program.data(), config.data(), nullptr};
    const int rc = ::posix_spawnp(&pid_, "redis-server", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start redis-server");
    }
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
    if (!ready) throw std::runtime_error("redis-server did not start");
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (drainer_.joinable()) drainer_.join();
  }

 private:
  std::filesystem::path folder_;
  std::string password_;
  pid_t pid_ = -1;
  std::thread drainer_;
};

}  // namespace quib::testing
