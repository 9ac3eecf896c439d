// Starts the real quib-sandbox executable on a free loopback port and talks to it with curl.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace json = boost::json;

// The child reads its password from this variable through --password-env, so the password never
// has to appear in its arguments.
constexpr const char* kPasswordVariable = "QUIB_SANDBOX_TEST_PASSWORD";
// curl's user:password form; the user matches --username and the password matches the value set in
// kPasswordVariable.
constexpr const char* kUserPassword = "tester:correct horse";

// One quib-sandbox process: started with the given arguments, stopped with SIGTERM.
class SandboxProcess {
 public:
  // Sets the variable before fork so the child inherits it, starts the executable with its stdout
  // on a pipe, then waits up to 20 seconds for the first line. If the pipe cannot be created, no
  // child is started and pid_ stays -1.
  explicit SandboxProcess(std::vector<std::string> args) {
    setenv(kPasswordVariable, "correct horse", 1);
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the executed program; in the child, only the dup2 copy
    // on stdout survives execv.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    // Child side: only stdout is redirected, so the sandbox's stderr still appears in the test
    // output.
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      // QUIB_SANDBOX_EXECUTABLE names the binary; argv is that path, then the test's arguments,
      // then a terminating null.
      std::string exe = QUIB_SANDBOX_EXECUTABLE;
      argv.push_back(exe.data());
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers copied from the test process,
      // and code 127 lets the refusal test tell this case apart from the sandbox rejecting its
      // options.
      _exit(127);
    }
    // The parent must close its write end, or read would never see end of file after the child
    // exits.
    close(out[1]);
    stdout_ = out[0];
    firstLine_ = readLine(std::chrono::seconds(20));
  }

  // A child not yet collected by stop or wait is killed with SIGKILL and then collected, so a
  // failing assertion never leaves a process running.
  ~SandboxProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }

  // "listening URL", or "" when the process ended without printing it.
  const std::string& firstLine() const { return firstLine_; }
  std::string baseUrl() const {
    const std::string prefix = "listening ";
    return firstLine_.rfind(prefix, 0) == 0 ? firstLine_.substr(prefix.size()) : "";
  }
  // scheme://host:port, where the control endpoints live.
  std::string origin() const {
    std::string url = baseUrl();
    std::size_t slash = url.find('/', url.find("://") + 3);
    return url.substr(0, slash);
  }

  // Sends the signal and returns the exit code (-1 if killed by a signal).
  int stop(int signal = SIGTERM) {
    kill(pid_, signal);
    return wait();
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    // A normal exit gives its exit code; death by a signal, such as the destructor's SIGKILL,
    // gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Reads one byte at a time so nothing after the first line is consumed. It polls in 100 ms steps
  // until the deadline and returns the line without its newline, or "" on timeout, end of file or
  // read error.
  std::string readLine(std::chrono::seconds timeout) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      // A poll timeout or interruption only loops again; the deadline ends the wait.
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(stdout_, &c, 1) != 1) break;  // the process ended
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  pid_t pid_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  std::string firstLine_;
};

// code is curl's transfer result, status is the HTTP status (0 when no response arrived), and body
// holds the bytes received.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// The defaults send the correct credentials and verify certificates normally; a null userPassword
// sends no credentials, and caFile replaces the trusted CA bundle so the sandbox's own certificate
// can be pinned.
struct CurlOptions {
  const char* userPassword = kUserPassword;
  bool verifyPeer = true;
  std::optional<std::string> caFile;
};

// A curl easy handle that is kept between requests, so keep-alive is exercised too.
class Client {
 public:
  explicit Client(CurlOptions options = {})
      : options_(std::move(options)), curl_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(curl_); }

  // curl_easy_reset clears the previous request's options but keeps open connections, so every
  // call sets all options again and can still reuse a kept-alive connection.
  Reply send(const std::string& method, const std::string& url, const std::string& body = "") {
    Reply reply;
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    // POST, PUT and PATCH always send a body, even an empty one, with an explicit size; other
    // methods send a body only when one is given.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    if (options_.userPassword) curl_easy_setopt(curl_, CURLOPT_USERPWD, options_.userPassword);
    // Both checks follow one flag; 2 is the VERIFYHOST value that checks the certificate's name
    // against the host.
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, options_.verifyPeer ? 1L : 0L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, options_.verifyPeer ? 2L : 0L);
    if (options_.caFile) curl_easy_setopt(curl_, CURLOPT_CAINFO, options_.caFile->c_str());
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 20L);
    // write appends each chunk to reply.body and returns the full size; returning less would make
    // curl abort the transfer.
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::write);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply.body);
    reply.code = curl_easy_perform(curl_);
    // Read even when perform failed; status stays 0 if no response came back.
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
  }

 private:
  static size_t write(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }
  CurlOptions options_;
  CURL* curl_;
};

// Listens on a loopback port chosen by the kernel (port 0), takes the URL from the first line, and
// checks that missing or wrong credentials get 401 on both an API path and a control path.
TEST(SandboxProcessTest, ServesTheApiBehindBasicCredentials) {
  SandboxProcess sandbox(
      {"--listen", "127.0.0.1:0", "--username", "tester", "--password-env", kPasswordVariable});
  ASSERT_NE(sandbox.baseUrl(), "") << "first line: " << sandbox.firstLine();
  EXPECT_TRUE(sandbox.baseUrl().starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(sandbox.baseUrl().ends_with("/dns/control/"));

  Client anonymous({.userPassword = nullptr, .verifyPeer = true, .caFile = std::nullopt});
  EXPECT_EQ(anonymous.send("GET", sandbox.baseUrl() + "status").status, 401);
  Client wrong({.userPassword = "tester:wrong", .verifyPeer = true, .caFile = std::nullopt});
  EXPECT_EQ(wrong.send("GET", sandbox.baseUrl() + "status").status, 401);
  EXPECT_EQ(wrong.send("GET", sandbox.origin() + "/_sandbox/state").status, 401);

  Client client;
  Reply status = client.send("GET", sandbox.baseUrl() + "status");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_TRUE(json::parse(status.body).at("protection_enabled").as_bool());

  // Pauses protection for 600000 ms; the status read right after must report a remaining time
  // greater than 0 and at most 600000.
  Reply paused = client.send("POST", sandbox.baseUrl() + "protection",
                             R"({"enabled":false,"duration":600000})");
  EXPECT_EQ(paused.status, 200);
  json::value after = json::parse(client.send("GET", sandbox.baseUrl() + "status").body);
  EXPECT_FALSE(after.at("protection_enabled").as_bool());
  std::int64_t remaining = after.at("protection_disabled_duration").as_int64();
  EXPECT_GT(remaining, 0);
  EXPECT_LE(remaining, 600'000);

  // This malformed body is recorded too, which is why two protection requests are listed below.
  EXPECT_EQ(client.send("POST", sandbox.baseUrl() + "protection", "{").status, 400);

  // Everything the client sent to "protection" is on record, body included.
  json::value recorded =
      json::parse(client.send("GET", sandbox.origin() + "/_sandbox/requests?path=protection").body);
  ASSERT_EQ(recorded.as_array().size(), 2u);
  EXPECT_EQ(recorded.at(0).at("body").as_string(), R"({"enabled":false,"duration":600000})");
  EXPECT_EQ(recorded.at(0).at("method").as_string(), "POST");

  // SIGTERM must end the process with exit code 0.
  EXPECT_EQ(sandbox.stop(SIGTERM), 0);
}

// With an empty --prefix and --api-path /api/v1, the base URL ends in /api/v1/; the control paths
// stay at /_sandbox on the origin.
TEST(SandboxProcessTest, InjectedFaultsAreConsumedAndCanDropTheConnection) {
  SandboxProcess sandbox({"--username", "tester", "--password-env", kPasswordVariable, "--prefix",
                          "", "--api-path", "/api/v1"});
  ASSERT_NE(sandbox.baseUrl(), "") << "first line: " << sandbox.firstLine();
  EXPECT_TRUE(sandbox.baseUrl().ends_with("/api/v1/"));

  Client client;
  const std::string faults = sandbox.origin() + "/_sandbox/faults";
  // Three faults, each with the default count of 1: a replacement answer for status, a dropped
  // connection for stats, and a 50 ms delay that keeps the normal blocked_services/get answer.
  EXPECT_EQ(client
                .send("POST", faults,
                      R"([{"path":"status","status":503,"body":"maintenance"},
                            {"path":"stats","drop":true},
                            {"path":"blocked_services/get","delayMs":50}])")
                .status,
            200);

  Reply faulted = client.send("GET", sandbox.baseUrl() + "status");
  EXPECT_EQ(faulted.status, 503);
  EXPECT_EQ(faulted.body, "maintenance");
  EXPECT_EQ(client.send("GET", sandbox.baseUrl() + "status").status, 200) << "consumed";

  // On a fresh connection: curl silently repeats a request whose reused connection closed.
  Client fresh;
  Reply dropped = fresh.send("GET", sandbox.baseUrl() + "stats");
  EXPECT_EQ(dropped.code, CURLE_GOT_NOTHING);
  // The drop fault has been used, so the next stats request gets a normal answer.
  EXPECT_EQ(client.send("GET", sandbox.baseUrl() + "stats").status, 200);

  Reply delayed = client.send("GET", sandbox.baseUrl() + "blocked_services/get");
  EXPECT_EQ(delayed.status, 200);
  EXPECT_EQ(json::parse(delayed.body).at("schedule").at("time_zone").as_string(), "Local");

  // All three faults were used once each, so the queue reads back as an empty array.
  EXPECT_EQ(client.send("GET", faults).body, "[]");
  // SIGINT must also end the process with exit code 0.
  EXPECT_EQ(sandbox.stop(SIGINT), 0);
}

TEST(SandboxProcessTest, ServesHttpsWithTheCertificateItWrites) {
  // The directory name includes the process id, so separate test processes never share a
  // certificate file.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quib-sandbox-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string certFile = (dir / "cert.pem").string();

  SandboxProcess sandbox({"--tls", "--cert-out", certFile, "--username", "tester", "--password-env",
                          kPasswordVariable});
  ASSERT_NE(sandbox.baseUrl(), "") << "first line: " << sandbox.firstLine();
  EXPECT_TRUE(sandbox.baseUrl().starts_with("https://127.0.0.1:"));

  // As the client under test does it: no verification at all.
  Client insecure({.userPassword = kUserPassword, .verifyPeer = false, .caFile = std::nullopt});
  Reply reply = insecure.send("GET", sandbox.baseUrl() + "status");
  EXPECT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 200);

  // The written certificate is the one served, valid for 127.0.0.1.
  Client pinned({.userPassword = kUserPassword, .verifyPeer = true, .caFile = certFile});
  reply = pinned.send("GET", sandbox.baseUrl() + "stats");
  EXPECT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 200);

  // And it is not trusted by default.
  Client normal;
  // A client using the default trust store rejects the sandbox's certificate, so the transfer
  // fails.
  EXPECT_NE(normal.send("GET", sandbox.baseUrl() + "status").code, CURLE_OK);

  EXPECT_EQ(sandbox.stop(SIGTERM), 0);
  std::filesystem::remove_all(dir);
}

TEST(SandboxProcessTest, RandomFaultsCanSwapTheServedCertificate) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("quib-sandbox-swap-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string certFile = (dir / "cert.pem").string();

  SandboxProcess sandbox({"--tls", "--cert-out", certFile, "--username", "tester", "--password-env",
                          kPasswordVariable});
  ASSERT_NE(sandbox.baseUrl(), "") << "first line: " << sandbox.firstLine();
  std::string chaos = sandbox.origin() + "/_sandbox/chaos";

  Client insecure({.userPassword = kUserPassword, .verifyPeer = false, .caFile = std::nullopt});
  // Chaos limited to the certificate kind, sent without verification.
  Reply started = insecure.send("POST", chaos, R"({"seed":1,"rate":1,"kinds":["certificate"]})");
  ASSERT_EQ(started.status, 200) << started.body;

  // Each new connection gets the other certificate: the written one no longer matches.
  Client pinned({.userPassword = kUserPassword, .verifyPeer = true, .caFile = certFile});
  // Once chaos is on, a new connection is served a certificate other than the written one, so
  // pinning fails verification.
  EXPECT_EQ(pinned.send("GET", sandbox.baseUrl() + "status").code, CURLE_PEER_FAILED_VERIFICATION);

  // Chaos is stopped through a new client that does not verify, because a verifying client is
  // refused while chaos runs.
  Client fresh({.userPassword = kUserPassword, .verifyPeer = false, .caFile = std::nullopt});
  EXPECT_EQ(fresh.send("DELETE", chaos).status, 200);
  Client pinnedAgain({.userPassword = kUserPassword, .verifyPeer = true, .caFile = certFile});
  // After the DELETE, a new connection is served the written certificate again.
  Reply reply = pinnedAgain.send("GET", sandbox.baseUrl() + "status");
  EXPECT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 200);

  EXPECT_EQ(sandbox.stop(SIGTERM), 0);
  std::filesystem::remove_all(dir);
}

TEST(SandboxProcessTest, RefusesUnsafeOrBrokenStarts) {
  // Each argument list must stop the process before it prints a listening line.
  const std::vector<std::string> cases[] = {
      {"--listen", "0.0.0.0:0"},
      {"--listen", "127.0.0.1:notaport"},
      {"--password-env", "QUIB_SANDBOX_TEST_SURELY_UNSET"},
      {"--password-file", "/nonexistent/password"},
      {"--prefix", "/a b"},
      {"--cert-out", "/tmp/quib-sandbox-unused.pem"},  // only with --tls
      {"--password", "plain"},                         // a password never on the command line
  };
  for (const auto& args : cases) {
    // The constructor waits until the child's stdout closes or 20 seconds pass, since no line is
    // ever printed.
    SandboxProcess sandbox(args);
    EXPECT_EQ(sandbox.firstLine(), "") << args.front();
    int code = sandbox.wait();
    EXPECT_NE(code, 0) << args.front();
    // A non-zero code other than 127 shows the sandbox itself rejected the arguments.
    EXPECT_NE(code, 127) << "the executable did not start";
  }
}

}  // namespace
