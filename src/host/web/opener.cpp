/*
 * Starts the desktop opener through posix_spawnp with its standard streams on /dev/null, then
 * blocks until it ends. A failed start, a failed wait, a non-zero exit or a signal becomes a
 * message.
 */
#include "host/web/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quib::host::web {
namespace {

std::string why(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace

std::optional<std::string> runOpener(const std::string& program, const std::string& target) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdin is opened read-only on /dev/null, and stdout and stderr write-only.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                     fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // argv needs mutable char pointers, so both strings are copied; the program name also serves as
  // argv[0].
  std::string arg0 = program;
  std::string arg1 = target;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH for the program and returns an error number rather than setting
  // errno.
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return why("cannot run " + program, rc);
  int status = 0;
  // Retries the wait whenever a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return why("cannot wait for " + program, errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFEXITED(status))
    return program + " failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  return program + " ended by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace quib::host::web
