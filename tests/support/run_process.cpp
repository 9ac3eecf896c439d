/*
 * Starts a program through posix_spawn with its three standard streams wired to pipes and its
 * environment built from this process's own plus the caller's entries, then in one poll loop feeds
 * it the input and drains its output and error streams. The loop runs until both output pipes
 * reach end of file and the input is either all written or refused. The child is then reaped and
 * its status turned into one exit code. builtBinary joins a relative path onto the build folder
 * named by QUIB_TEST_BINARY_DIR.
 */
#include "support/run_process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

// This process's environment, copied below as the base of the child's.
extern char** environ;

namespace quib::testing {

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         const std::string& input) {
  // A child that exits before reading its input must not take the test down.
  ::signal(SIGPIPE, SIG_IGN);
  // In each pair, [0] is the read end and [1] the write end.
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe(inPipe) || ::pipe(outPipe) || ::pipe(errPipe)) throw std::runtime_error("pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard input reads from inPipe and standard output and error write into
  // outPipe and errPipe.
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // File actions run in order, so these closes come after the dup2s; without them the child would
  // keep a copy of outPipe's or errPipe's write end, and the parent's reads would never see end of
  // file.
  for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }

  // Entries without '=' are skipped; a name repeated in environ keeps its last value.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The caller's entries replace inherited ones of the same name.
  for (const auto& [k, v] : environment) env[k] = v;
  // A program run in a test's data home keeps its state (the host's log)
  // there too, never in the real user's folders.
  if (const auto home = env.find("QUIB_HOME");
      home != env.end() && !environment.contains("XDG_STATE_HOME")) {
    // For example QUIB_HOME=/tmp/h gives XDG_STATE_HOME=/tmp/h/state; an inherited XDG_STATE_HOME
    // is replaced, and only one the caller passes itself is kept.
    env["XDG_STATE_HOME"] = home->second + "/state";
  }
  // The map yields the entries sorted by name; envStrings must outlive envp, whose pointers point
  // into its strings.
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // A copy, because posix_spawn takes non-const char pointers.
  std::vector<std::string> args = argv;
  std::vector<char*> argvp;
  for (auto& s : args) argvp.push_back(s.data());
  argvp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn does no PATH search, so argv[0] must be a path; it returns an error number instead
  // of setting errno.
  const int rc = posix_spawn(&pid, argvp[0], &actions, nullptr, argvp.data(), envp.data());
  // The parent closes the child's ends so that end of file on the outputs arrives once the child
  // and its descendants close them.
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }

  // With no input the write end is closed at once so the child reads end of file, and -1 makes
  // poll skip that entry.
  std::size_t written = 0;
  if (input.empty()) {
    ::close(inPipe[1]);
    inPipe[1] = -1;
  }
  ProcessResult result;
  // poll ignores negative descriptors, so each stream drops out of the loop once its entry is set
  // to -1.
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
  // Counts the output pipes still open, 2 down to 0.
  int open = 2;
  while (open > 0 || fds[2].fd >= 0) {
    // Any poll failure ends the loop, keeping what was read so far.
    if (::poll(fds, 3, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is checked too, since a closed writer may report only a hang-up; read then returns
      // 0 and the pipe is closed.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buf[4096];
        const auto n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        } else {
          (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // Writes what is left from `written` on; with SIGPIPE ignored, a child that closed its input
      // makes write return -1 instead of killing this process.
      const auto n = ::write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // An error, or all bytes written, ends the input, and closing it gives the child end of
      // file.
      if (n <= 0 || written == input.size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit(3) gives 3; a child killed by signal 9 gives 137, as shells report it.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// For example a folder /b and "x/y" give "/b/x/y"; an unset variable throws instead.
std::string builtBinary(const std::string& relativePath) {
  const char* dir = std::getenv("QUIB_TEST_BINARY_DIR");
  if (!dir) throw std::runtime_error("QUIB_TEST_BINARY_DIR is not set; run through ctest");
  return std::string(dir) + "/" + relativePath;
}

}  // namespace quib::testing
