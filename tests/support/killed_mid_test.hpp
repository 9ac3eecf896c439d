#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace quib::testing {

// What became of a server a test had started when the test was killed.
struct AfterTheKill {
  bool started = false;       // `start` reported a process
  bool died = false;          // that process ended
  bool outputClosed = false;  // nothing holds the killed test's output open any more
};

// Runs `start` (which starts a server and returns its process id) in a child
// process standing for a test, then kills that child with SIGKILL, as a crash
// or a time-out would, and watches the server: ctest waits for the end of a
// test's output, so a server left running with it never lets the run end. A
// server that outlives the child is killed here.
inline AfterTheKill killMidTest(const std::function<pid_t()>& start,
                                std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  AfterTheKill after;
  int report[2];
  int output[2];  // the test's output, as ctest hands it a pipe
  if (::pipe2(report, O_CLOEXEC) != 0) return after;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    return after;
  }
  const pid_t test = ::fork();
  if (test == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    pid_t pid = -1;
    try {
      pid = start();
    } catch (...) {
    }
    if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(report[1]);
  ::close(output[1]);
  pid_t server = -1;
  if (test < 0 || ::read(report[0], &server, sizeof server) != sizeof server) server = -1;
  ::close(report[0]);
  after.started = server > 0;
  const int pidfd = after.started ? static_cast<int>(::syscall(SYS_pidfd_open, server, 0)) : -1;
  if (test > 0) {
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
  }
  const int wait = static_cast<int>(patience.count());
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    after.died = ::poll(&ended, 1, wait) == 1;
  }
  // Read before a survivor is killed: its end would close the output too.
  for (pollfd out{output[0], POLLIN, 0}; ::poll(&out, 1, after.died ? wait : 0) == 1;) {
    char buffer[256];
    if (::read(output[0], buffer, sizeof buffer) <= 0) {
      after.outputClosed = true;
      break;
    }
  }
  if (pidfd >= 0) {
    if (!after.died) ::kill(server, SIGKILL);
    ::close(pidfd);
  }
  ::close(output[0]);
  return after;
}

}  // namespace quib::testing
