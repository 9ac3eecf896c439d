#include "host/web/web_face.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <list>
#include <set>
#include <thread>

#include "host/host_error.hpp"
#include "host/web/face_delta.hpp"
#include "host/web/notice_limiter.hpp"
#include "host/web/request_guard.hpp"
#include "host/web/session.hpp"
#include "host/web/sse.hpp"
#include "platform/json/encoder.hpp"
#include "platform/log.hpp"

namespace quib::host::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(10);
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;
// A page that reads slower than the face changes gets the whole face anew
// once what waits for it outgrows the whole face (and this much at least).
constexpr std::size_t kQueueFloor = 64 * 1024;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// A connection the face cannot take or turns away is said in the log at most
// this often for each kind, with how many more there were since.
constexpr auto kNoticeInterval = std::chrono::minutes(1);

void log(const std::string& text) {
  platform::log::debugPrint("WebFace | " + text);
}

std::string heldBack(std::uint64_t held) {
  return held == 0 ? "" : " (and " + std::to_string(held) + " more since the last such line)";
}

// No source outside this server; the renderer's style attributes are the one
// inline thing the page allows.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; style-src-attr 'unsafe-inline'; "
    "img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

template <class Message>
void setCommonHeaders(Message& m) {
  m.set(http::field::server, "quib");
  m.set("Content-Security-Policy", kContentSecurityPolicy);
  m.set(http::field::cache_control, "no-store");
  m.set("X-Content-Type-Options", "nosniff");
  m.set("X-Frame-Options", "DENY");
  m.set("Referrer-Policy", "no-referrer");
  m.set("Cross-Origin-Resource-Policy", "same-origin");
  m.set("Cross-Origin-Opener-Policy", "same-origin");
}

http::response<http::string_body> toBeast(WebResponse answer, unsigned version, bool keepAlive,
                                          bool head) {
  http::response<http::string_body> response;
  response.version(version);
  response.result(static_cast<unsigned>(answer.status));
  setCommonHeaders(response);
  if (!answer.contentType.empty()) response.set(http::field::content_type, answer.contentType);
  for (auto& [name, value] : answer.headers) response.set(name, value);
  response.keep_alive(keepAlive);
  if (head) {
    response.content_length(answer.body.size());
  } else {
    response.body() = std::move(answer.body);
    response.prepare_payload();
  }
  return response;
}

std::optional<std::string_view> header(const http::request<http::string_body>& request,
                                       std::string_view name) {
  const auto it = request.find(name);
  if (it == request.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

std::string_view pathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

constexpr const char* kSignInText =
    "Open the sign-in link that quib host printed when it started. It is also in the file "
    "web-link in quib's data folder, and quib host --open opens it in your browser.";

// What a request without a session gets: how to get in, and nothing else.
WebResponse signInNeeded(std::string_view path) {
  if (path.rfind("/api/", 0) == 0) {
    return {401,
            "application/json",
            platform::json::write(
                boost::json::object{{"error", boost::json::object{{"description", kSignInText}}}}),
            {}};
  }
  return {401,
          "text/html; charset=utf-8",
          std::string("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<title>quib: sign in</title></head>\n<body><h1>Sign in to quib</h1>\n<p>") +
              kSignInText + "</p></body></html>\n",
          {}};
}

// The answer to the sign-in link: the cookie, and on to the bare address so
// the secret leaves the address bar. A sign-in that another site started (a
// page that links here, or the file quib host --open hands the browser) would
// not send a SameSite=Strict cookie along a redirect; our own page moving on
// does.
WebResponse signedIn(std::optional<std::string> setCookie,
                     std::optional<std::string_view> fetchSite) {
  const bool fromElsewhere = fetchSite && *fetchSite != "none" && *fetchSite != "same-origin";
  WebResponse answer{303, "text/plain; charset=utf-8", "signed in\n", {{"Location", "/"}}};
  if (fromElsewhere) {
    answer = {200,
              "text/html; charset=utf-8",
              "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
              "<meta http-equiv=\"refresh\" content=\"0; url=/\"><title>quib</title></head>\n"
              "<body><p><a href=\"/\">Continue to quib</a></p></body></html>\n",
              {}};
  }
  if (setCookie) answer.headers.emplace_back("Set-Cookie", std::move(*setCookie));
  return answer;
}

bool isBeastParseError(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// An open connection, while its coroutine serves it.
struct Connection {
  beast::tcp_stream* stream;
  // It has carried a session (or the sign-in link): kept as long as it is used.
  bool signedIn = false;
  // Closed to make room; its coroutine has not ended yet.
  bool closing = false;
};

using Message = std::shared_ptr<const std::string>;

struct Subscriber {
  Subscriber(asio::any_io_executor executor, std::uint64_t session)
      : wake(std::move(executor)), session(session) {}
  void push(Message m) {
    queuedBytes += m->size();
    queue.push_back(std::move(m));
  }
  void clear() {
    queue.clear();
    queuedBytes = 0;
  }
  asio::steady_timer wake;
  std::uint64_t session;
  std::deque<Message> queue;
  std::size_t queuedBytes = 0;
  // Connected since the last refresh: gets the whole face, then changes.
  bool needsState = true;
  bool closed = false;
};

}  // namespace

struct WebFace::Impl : std::enable_shared_from_this<Impl> {
  Impl(ListenAddress listen, WebServices services, WebFaceLimits limits)
      : limits(limits), token(makeToken()), api(std::move(services), token), acceptor(io) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(listen.address, ec);
    if (ec) throw HostError("cannot listen on " + listen.address + ": not an IP address");
    const tcp::endpoint endpoint(address, listen.port);
    auto fail = [&](const char* what) {
      throw HostError("the web face cannot listen on " + listen.urlHost() + ":" +
                      std::to_string(listen.port) + " (" + what + ": " + ec.message() +
                      "); choose another with --listen ADDRESS:PORT (port 0 picks a free one)");
    };
    if (acceptor.open(endpoint.protocol(), ec)) fail("open");
    if (acceptor.set_option(asio::socket_base::reuse_address(true), ec)) fail("option");
    if (acceptor.bind(endpoint, ec)) fail("bind");
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) fail("listen");
    bound = listen;
    bound.port = acceptor.local_endpoint().port();
    guard = {bound, token};
    secret = makeToken();
    sessions.emplace(secret, bound.port, SessionLimits{limits.maxSessions});
  }

  void start() {
    asio::co_spawn(io, acceptLoop(shared_from_this()), asio::detached);
    asio::co_spawn(io, refreshLoop(shared_from_this()), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  void shutdown() {
    asio::post(io, [this] {
      stopping = true;
      boost::system::error_code ec;
      acceptor.close(ec);
      refreshWake.cancel();
      for (auto& s : subscribers) {
        s->closed = true;
        s->wake.cancel();
      }
      for (auto& c : connections) c.stream->socket().close(ec);
    });
    // Requests in progress finish (their actions need the main actor, which
    // still runs); then every coroutine has ended and the io thread runs out
    // of work.
    if (thread.joinable()) thread.join();
  }

  static asio::awaitable<void> acceptLoop(std::shared_ptr<Impl> self) {
    for (;;) {
      auto [ec, socket] = co_await self->acceptor.async_accept(kAwait);
      if (self->stopping || ec == asio::error::operation_aborted) co_return;
      if (ec) {
        if (const auto held = self->acceptFailed.due(std::chrono::steady_clock::now())) {
          log("cannot take a connection: " + ec.message() + "; trying again" + heldBack(*held));
        }
        // A connection that failed before we took it, or no descriptors left:
        // wait a little rather than spin until some are free.
        asio::steady_timer pause(self->io, std::chrono::milliseconds(50));
        co_await pause.async_wait(kAwait);
        continue;
      }
      if (!self->makeRoomForConnection()) {
        if (const auto held = self->refused.due(std::chrono::steady_clock::now())) {
          log("refused a connection: all " +
              std::to_string(std::max<std::size_t>(self->limits.maxConnections, 1)) +
              " are held by signed-in pages; close a page of the face to make room" +
              heldBack(*held));
        }
        boost::system::error_code ignored;
        socket.close(ignored);
        continue;
      }
      asio::co_spawn(self->io, serve(self, std::move(socket)), asio::detached);
    }
  }

  // Past the limit, the oldest connection that has shown no session is
  // closed for the new one (which may be the page's: it has not spoken yet).
  // False when every open connection has a session: the new one is refused.
  bool makeRoomForConnection() {
    const auto limit = std::max<std::size_t>(limits.maxConnections, 1);
    std::size_t open = 0;
    for (const auto& c : connections) open += c.closing ? 0 : 1;
    if (open < limit) return true;
    for (auto& c : connections) {
      if (c.closing || c.signedIn) continue;
      c.closing = true;
      boost::system::error_code ignored;
      c.stream->socket().close(ignored);
      return true;
    }
    return false;
  }

  static asio::awaitable<void> serve(std::shared_ptr<Impl> self, tcp::socket socket) {
    if (self->stopping) co_return;
    beast::tcp_stream stream(std::move(socket));
    self->connections.push_back(Connection{&stream});
    struct Unregister {
      Impl& impl;
      std::list<Connection>::iterator at;
      ~Unregister() { impl.connections.erase(at); }
    } unregister{*self, std::prev(self->connections.end())};
    Connection& connection = *unregister.at;

    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(kBodyLimit);
      // Without a session a connection is kept only for the request it came with.
      stream.expires_after(connection.signedIn ? std::chrono::steady_clock::duration(kIdleTimeout)
                                               : self->limits.signInDeadline);
      auto [readError, readBytes] = co_await http::async_read(stream, buffer, parser, kAwait);
      if (readError) {
        std::optional<WebResponse> refusal;
        if (readError == http::error::header_limit) {
          refusal = {431, "text/plain; charset=utf-8", "request header too large\n", {}};
        } else if (readError == http::error::body_limit) {
          refusal = {413, "text/plain; charset=utf-8", "request too large\n", {}};
        } else if (isBeastParseError(readError)) {
          refusal = {400, "text/plain; charset=utf-8", "malformed request\n", {}};
        }
        if (refusal) {
          auto response = toBeast(std::move(*refusal), 11, false, false);
          stream.expires_after(kWriteTimeout);
          co_await http::async_write(stream, response, kAwait);
        }
        break;
      }
      auto request = parser.release();
      bool keepAlive = request.keep_alive();
      const bool head = request.method() == http::verb::head;
      const std::string method(request.method_string());
      const std::string target(request.target());
      const auto path = pathOf(target);

      WebResponse answer;
      RequestFacts facts{method,
                         header(request, "Host"),
                         header(request, "Origin"),
                         header(request, "X-Quib-Token"),
                         header(request, "Sec-Fetch-Site"),
                         std::nullopt,
                         false};
      for (const auto name : singleHeaders()) {
        if (request.count(name) > 1) facts.duplicated = name;
      }
      const auto session = self->sessions->find(header(request, "Cookie"));
      facts.hasSession = session.has_value();
      if (session) connection.signedIn = true;
      auto refusal = checkRequest(self->guard, facts);
      // The browser asks for the icon by itself, with or without a session
      // (on the sign-in pages, or before the cookie is set): a public
      // picture, so it is served whoever asks, and never fails the page.
      if (refusal == Refusal::noSession && isPublicFile(request.method(), path)) refusal.reset();
      if ((!refusal || *refusal == Refusal::noSession) &&
          self->isSignIn(request.method(), target)) {
        // The link works in a browser that has a session too; it just moves on.
        std::optional<std::string> cookie;
        if (!session) cookie = self->sessions->setCookie(self->sessions->open().id);
        answer = signedIn(std::move(cookie), facts.fetchSite);
        connection.signedIn = true;
      } else if (refusal) {
        answer = *refusal == Refusal::noSession
                     ? signInNeeded(path)
                     : WebResponse{refusalStatus(*refusal),
                                   "text/plain; charset=utf-8",
                                   "forbidden: " + std::string(refusalText(*refusal)) + "\n",
                                   {}};
      } else if (path == "/events") {
        if (request.method() != http::verb::get) {
          answer = {405, "text/plain; charset=utf-8", "method not allowed\n", {}};
        } else {
          co_await streamEvents(self, stream, request.version(), session->serial);
          break;
        }
      } else {
        // An action may take as long as its server does; the connection
        // waits for it without a deadline, and other requests go on meanwhile.
        stream.expires_never();
        // Named first: GCC 12 destroys a braced temporary passed by value
        // into a coroutine twice.
        WebRequest plain{method, target, std::move(request.body())};
        answer = co_await self->api.handle(std::move(plain));
        if (self->stopping) break;
      }
      if (!connection.signedIn) keepAlive = false;
      auto response = toBeast(std::move(answer), request.version(), keepAlive, head);
      stream.expires_after(kWriteTimeout);
      auto [writeError, written] = co_await http::async_write(stream, response, kAwait);
      if (writeError || !keepAlive) break;
    }
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  // Makes room for one more stream of `session`: past a limit, the stream
  // that has been open longest (of that session, else of all) gives way.
  void makeRoomForStream(std::uint64_t session) {
    auto evictFirst = [this](auto&& which) {
      for (auto it = subscribers.begin(); it != subscribers.end(); ++it) {
        if (!which(**it)) continue;
        (*it)->closed = true;
        (*it)->wake.cancel();
        subscribers.erase(it);
        return;
      }
    };
    const auto ofSession = [session](const Subscriber& s) { return s.session == session; };
    while (static_cast<std::size_t>(std::count_if(subscribers.begin(), subscribers.end(),
                                                  [&](const auto& s) { return ofSession(*s); })) >=
           std::max<std::size_t>(limits.maxStreamsPerSession, 1)) {
      evictFirst(ofSession);
    }
    while (subscribers.size() >= std::max<std::size_t>(limits.maxStreams, 1)) {
      evictFirst([](const Subscriber&) { return true; });
    }
  }

  static asio::awaitable<void> streamEvents(std::shared_ptr<Impl> self, beast::tcp_stream& stream,
                                            unsigned version, std::uint64_t session) {
    self->makeRoomForStream(session);
    auto subscriber = std::make_shared<Subscriber>(stream.get_executor(), session);
    self->subscribers.push_back(subscriber);
    struct Unsubscribe {
      Impl& impl;
      std::shared_ptr<Subscriber> subscriber;
      ~Unsubscribe() { impl.subscribers.remove(subscriber); }
    } unsubscribe{*self, subscriber};
    const auto endAt = std::chrono::steady_clock::now() + self->limits.streamLifetime;

    http::response<http::empty_body> response{http::status::ok, version};
    setCommonHeaders(response);
    response.set(http::field::content_type, "text/event-stream; charset=utf-8");
    // The stream ends when the connection does.
    response.keep_alive(false);
    http::response_serializer<http::empty_body> serializer{response};
    stream.expires_after(kWriteTimeout);
    auto [headerError, headerBytes] = co_await http::async_write_header(stream, serializer, kAwait);
    if (headerError) co_return;

    subscriber->push(std::make_shared<const std::string>(sseRetry(1000)));
    // The whole face comes with the next refresh, which also brings the
    // pages already open up to the same point.
    self->wantRefresh();
    for (;;) {
      while (!subscriber->queue.empty()) {
        const Message message = std::move(subscriber->queue.front());
        subscriber->queue.pop_front();
        subscriber->queuedBytes -= message->size();
        stream.expires_after(kWriteTimeout);
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(*message), kAwait);
        if (ec) co_return;
      }
      if (subscriber->closed || self->stopping) co_return;
      const auto left = endAt - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) co_return;
      subscriber->wake.expires_after(
          std::min<std::chrono::steady_clock::duration>(kKeepAlive, left));
      auto [ec] = co_await subscriber->wake.async_wait(kAwait);
      // Woken early: something was queued, or the face closes.
      if (!ec && std::chrono::steady_clock::now() < endAt) {
        subscriber->push(std::make_shared<const std::string>(sseComment("keep-alive")));
      }
    }
  }

  static bool isPublicFile(http::verb method, std::string_view path) {
    return (method == http::verb::get || method == http::verb::head) && path == "/favicon.ico";
  }

  bool isSignIn(http::verb method, std::string_view target) const {
    if (method != http::verb::get || pathOf(target) != "/") return false;
    const auto given = singleQueryValue(target, "token");
    return given && sessions->isLoginSecret(*given);
  }

  void wantRefresh() {
    refreshWanted = true;
    refreshWake.cancel();
  }

  // One refresh at a time, each taking in every change that came before it.
  static asio::awaitable<void> refreshLoop(std::shared_ptr<Impl> self) {
    while (!self->stopping) {
      if (!self->refreshWanted) {
        self->refreshWake.expires_at(asio::steady_timer::time_point::max());
        co_await self->refreshWake.async_wait(kAwait);
        continue;
      }
      self->refreshWanted = false;
      try {
        co_await self->refresh();
      } catch (const std::exception&) {
        // The face as it could not be read now is read at the next change;
        // the pages keep what they have meanwhile.
      }
    }
  }

  Message event(std::string_view name, std::string_view data) {
    return std::make_shared<const std::string>(sseEvent(name, data, ++eventId));
  }

  // Tells every open page what changed since it was last told; a page that
  // just connected gets the whole face.
  asio::awaitable<void> refresh() {
    if (subscribers.empty()) {
      // No one to keep in step: the next page starts from a fresh face.
      delta = FaceDelta();
      servers.reset();
      co_return;
    }
    const auto changes = delta.advance(api.faceView());
    // The servers panel and the pickers follow a server added, edited or
    // removed anywhere; the page reads the list itself when told.
    bool serversChanged = false;
    try {
      auto version = "{\"version\":\"" + api.serversVersion() + "\"}";
      serversChanged = version != servers;
      servers = std::move(version);
    } catch (const std::exception&) {
      // A list that cannot be read now is read at the next change.
    }
    if (stopping) co_return;

    std::vector<Message> messages;
    for (const auto& c : changes) messages.push_back(event(c.name, c.data));
    Message serversEvent;
    if (servers && (serversChanged || std::any_of(subscribers.begin(), subscribers.end(),
                                                  [](const auto& s) { return s->needsState; }))) {
      serversEvent = event("servers", *servers);
    }
    Message whole;
    auto wholeFace = [&] {
      if (!whole) whole = event("state", delta.fullState());
      return whole;
    };
    for (auto& s : subscribers) {
      if (s->needsState) {
        s->needsState = false;
        s->push(wholeFace());
        if (serversEvent) s->push(serversEvent);
      } else {
        for (const auto& m : messages) s->push(m);
        if (serversChanged) s->push(serversEvent);
      }
      if (s->queuedBytes > std::max(kQueueFloor, delta.fullStateSize())) {
        s->clear();
        s->push(wholeFace());
        if (servers)
          s->push(serversEvent ? serversEvent : (serversEvent = event("servers", *servers)));
      }
      s->wake.cancel();
    }
  }

  WebFaceLimits limits;
  std::string token;
  WebApi api;
  asio::io_context io{1};
  tcp::acceptor acceptor;
  ListenAddress bound;
  GuardConfig guard;
  std::string secret;
  std::optional<SessionStore> sessions;  // made once the port is known
  std::thread thread;

  // Touched on the io thread only.
  std::list<std::shared_ptr<Subscriber>> subscribers;
  std::list<Connection> connections;  // oldest first
  NoticeLimiter acceptFailed{kNoticeInterval};
  NoticeLimiter refused{kNoticeInterval};
  std::uint64_t eventId = 0;
  asio::steady_timer refreshWake{io};
  bool refreshWanted = false;
  // What every open page was last told.
  FaceDelta delta;
  std::optional<std::string> servers;
  std::atomic<bool> stopping{false};
};

WebFace::WebFace(ListenAddress listen, WebServices services, WebFaceLimits limits)
    : impl_(std::make_shared<Impl>(std::move(listen), std::move(services), limits)) {
  impl_->start();
}

WebFace::~WebFace() {
  impl_->shutdown();
}

std::string WebFace::url() const {
  return "http://" + impl_->bound.urlHost() + ":" + std::to_string(impl_->bound.port) + "/";
}

std::string WebFace::link() const {
  return url() + "?token=" + impl_->secret;
}

std::string WebFace::cookieName() const {
  return impl_->sessions->cookieName();
}

ListenAddress WebFace::boundAddress() const {
  return impl_->bound;
}

const std::string& WebFace::token() const {
  return impl_->token;
}

void WebFace::changed() {
  asio::post(impl_->io, [weak = std::weak_ptr<Impl>(impl_)] {
    auto self = weak.lock();
    if (!self) return;
    // A tap waiting for the host to settle looks again.
    self->api.changed();
    // Merged: every change that comes before the refresh runs is in it.
    self->wantRefresh();
  });
}

}  // namespace quib::host::web
