#include "sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "platform/http/session.hpp"
#include "platform/json/encoder.hpp"
#include "platform/runtime/tasks.hpp"
#include "support/die_with_parent.hpp"

namespace quib::testing {

namespace http = platform::http;
namespace json = boost::json;

namespace {

constexpr const char* kPasswordVariable = "QUIB_INTEGRATION_SANDBOX_PASSWORD";

std::string readLine(int fd, std::chrono::seconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;  // the process ended
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

}  // namespace

Sandbox::Sandbox(Options options) : options_(std::move(options)) {
  ::setenv(kPasswordVariable, kPassword, 1);
  std::vector<std::string> args = {QUIB_SANDBOX_EXECUTABLE,
                                   "--listen",
                                   "127.0.0.1:" + std::to_string(options_.port),
                                   "--prefix",
                                   options_.prefix,
                                   "--username",
                                   kUsername,
                                   "--password-env",
                                   kPasswordVariable};
  if (options_.tls) {
    char pattern[] = "/tmp/quib-it-cert-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    certificateFile_ = pattern;
    args.insert(args.end(), {"--tls", "--cert-out", certificateFile_.string()});
  }

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    quib::testing::dieWithParent(parent);
    ::dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  stdout_ = out[0];

  const std::string line = readLine(stdout_, std::chrono::seconds(20));
  const std::string prefix = "listening ";
  if (line.rfind(prefix, 0) != 0) return;
  baseUrl_ = line.substr(prefix.size());
  const auto hostStart = baseUrl_.find("://") + 3;
  const auto colon = baseUrl_.find(':', hostStart);
  port_ = std::stoi(baseUrl_.substr(colon + 1));

  http::Session::Options sessionOptions;
  sessionOptions.trust = http::CertificateTrust::system;
  if (options_.tls) sessionOptions.caFile = certificateFile_.string();
  session_ = std::make_unique<http::Session>(sessionOptions);
}

Sandbox::~Sandbox() {
  stop();
  if (stdout_ >= 0) ::close(stdout_);
  if (!certificateFile_.empty()) {
    std::error_code ec;
    std::filesystem::remove(certificateFile_, ec);
  }
}

int Sandbox::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  session_.reset();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Sandbox::origin() const {
  return baseUrl_.substr(0, baseUrl_.find('/', baseUrl_.find("://") + 3));
}

server::QUIB_Instance Sandbox::instance() const {
  server::QUIB_Instance instance;
  instance.name = "sandbox";
  instance.host = "127.0.0.1" + options_.prefix;
  instance.port = port_;
  instance.ssl = options_.tls;
  instance.apiPath = "/control";
  instance.username = kUsername;
  instance.password = kPassword;
  return instance;
}

http::Response Sandbox::control(const std::string& method, const std::string& url,
                                std::string body) {
  if (!session_) throw std::runtime_error("the sandbox is not running");
  http::Request request(url, method,
                        {{"Authorization", kAuthorization}, {"Content-Type", "application/json"}},
                        std::move(body));
  request.timeout = std::chrono::seconds(20);
  auto response = platform::runtime::runBlocking(session_->send(std::move(request)));
  return response;
}

void Sandbox::reset() {
  const auto response = control("POST", origin() + "/_sandbox/reset");
  if (response.statusCode != 200) throw std::runtime_error("reset: " + response.body);
}

void Sandbox::addFault(json::object fault) {
  const auto response =
      control("POST", origin() + "/_sandbox/faults", platform::json::write(fault));
  if (response.statusCode != 200) throw std::runtime_error("fault: " + response.body);
}

json::array Sandbox::requests(const std::optional<std::string>& path) {
  const auto response =
      control("GET", origin() + "/_sandbox/requests" + (path ? "?path=" + *path : ""));
  if (response.statusCode != 200) throw std::runtime_error("requests: " + response.body);
  return json::parse(response.body).as_array();
}

http::Response Sandbox::get(const std::string& apiPath) {
  return control("GET", baseUrl_ + apiPath);
}

}  // namespace quib::testing
