/*
 * A minimal HTTP/1.1 client for tests, built from a loopback socket wrapper, a reply parser and a
 * one-shot request helper. httpRequest writes the request line and the caller's headers verbatim,
 * adds "Connection: close", sends it through a Connection, then reads until the server closes and
 * hands the raw bytes to parseReply. Connection keeps every received byte in one buffer, so each
 * read call sees and returns all the data so far, not just the new bytes. parseReply splits that
 * text into the status code, lower-cased header names and the body.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A deliberately plain HTTP/1.1 client over a loopback socket, so the tests
// can send exactly the headers a browser or an attacker would.
namespace quib::testing {

// One parsed response. A status of 0 means the text had no complete header block.
struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // Returns an empty string for a header that is absent, so callers cannot tell a missing header
  // from an empty one.
  std::string header(const std::string& lowerCaseName) const {
    const auto it = headers.find(lowerCaseName);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If socket() failed, the short-circuit skips connect, and both failures throw the same error.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to the web face");
    }
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a peer that has
  // closed into an error return instead of a SIGPIPE that would end the test process.
  void send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }

  // Reads until `done(received)` or the peer closes or `timeout` passes.
  template <class Done>
  std::string readUntil(Done done, std::chrono::milliseconds timeout) {
    // The timeout covers the whole call, not each read. The remaining time is recomputed before
    // every poll.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(received_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      // A poll timeout or error ends the loop without setting closed_. Only recv returning 0 or
      // less marks the peer as gone.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // Ends only when the peer closes, which works because httpRequest always asks for "Connection:
    // close".
    return readUntil([this](const std::string&) { return closed_; }, timeout);
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
};

inline std::string lowerCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

inline HttpReply parseReply(const std::string& raw) {
  HttpReply reply;
  const auto end = raw.find("\r\n\r\n");
  // 12 characters is the shortest text that holds "HTTP/1.1 " plus a three-digit code, so
  // substr(9, 3) below reads exactly the code. For example, "HTTP/1.1 403 Forbidden" gives 403.
  if (raw.size() < 12 || end == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  std::size_t at = raw.find("\r\n") + 2;
  while (at < end) {
    const auto next = raw.find("\r\n", at);
    const auto line = raw.substr(at, next - at);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      auto value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // Names are lower-cased and a repeated header keeps only its last value, because map
      // assignment overwrites. Leading spaces of the value are dropped; trailing ones are kept.
      reply.headers[lowerCase(line.substr(0, colon))] = value;
    }
    at = next + 2;
  }
  // The body is everything after the blank line, taken as received.
  reply.body = raw.substr(end + 4);
  return reply;
}

// One request on a fresh connection. `headers` are sent as given: no Host
// is added, so a test can leave it out.
inline HttpReply httpRequest(int port, const std::string& method, const std::string& target,
                             const std::vector<std::pair<std::string, std::string>>& headers,
                             const std::string& body = "") {
  Connection c(port);
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "Connection: close\r\n";
  // An empty POST still gets "Content-Length: 0", so the server does not wait for a body.
  if (!body.empty() || method == "POST") {
    request +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  c.send(request);
  return parseReply(c.readAll());
}

}  // namespace quib::testing
