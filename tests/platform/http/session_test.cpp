#include "platform/http/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <thread>

#include "platform/http/pin_store.hpp"
#include "platform/http/support/printers.hpp"
#include "platform/http/support/temp_home.hpp"
#include "platform/http/support/test_server.hpp"
#include "platform/http/transfer.hpp"
#include "platform/runtime/tasks.hpp"

namespace {

using namespace std::string_literals;

namespace asio = boost::asio;
namespace http = quib::platform::http;
namespace runtime = quib::platform::runtime;
using quib::testing::ReceivedRequest;
using quib::testing::Reply;
using quib::testing::TestServer;
using ::testing::HasSubstr;
using ::testing::Not;

http::Response fetch(http::Session& session, http::Request request) {
  return runtime::runBlocking(session.send(std::move(request)));
}

// The error a request ends with; a request that succeeds fails the test.
http::TransferError failureOf(http::Session& session, http::Request request) {
  try {
    auto response = fetch(session, std::move(request));
    ADD_FAILURE() << "expected a transfer error, got status " << response.statusCode;
  } catch (const http::TransferError& error) {
    return error;
  }
  return http::TransferError(0, "");
}

int codeOf(const std::exception_ptr& error) {
  if (!error) return 0;
  try {
    std::rethrow_exception(error);
  } catch (const http::TransferError& e) {
    return e.code();
  } catch (...) {
    return 1;
  }
}

// Sends `count` requests to `server` at once; the statuses (or the error
// codes) in the order they completed.
std::vector<int> sendAtOnce(http::Session& session, const TestServer& server, int count) {
  asio::io_context io;
  std::vector<int> statuses;
  for (int i = 0; i < count; ++i) {
    session.send(http::Request(server.url("/" + std::to_string(i))),
                 asio::bind_executor(io, [&](std::exception_ptr error, http::Response response) {
                   statuses.push_back(error ? codeOf(error) : response.statusCode);
                 }));
  }
  io.run();  // the session keeps `io` busy until every completion has run
  return statuses;
}

// The fields of `fields` whose names occur in `names`, in their order.
http::HeaderFields only(const http::HeaderFields& fields, const http::HeaderFields& names) {
  http::HeaderFields kept;
  for (const auto& field : fields) {
    for (const auto& wanted : names) {
      if (strcasecmp(field.name.c_str(), wanted.name.c_str()) == 0) {
        kept.push_back(field);
        break;
      }
    }
  }
  return kept;
}

// Waits (boundedly) until the server has seen `count` requests.
bool waitForRequests(const TestServer& server, size_t count) {
  for (int i = 0; i < 500 && server.requests().size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server.requests().size() >= count;
}

// How the session under test drives its transfers: on a thread of its own, or
// on an executor it is given (here one a thread of the fixture runs, so that
// callers on any executor, the test's own included, are served).
enum class Driving { ownThread, givenExecutor };

class HttpSession : public ::testing::TestWithParam<Driving> {
 protected:
  HttpSession() {
    if (GetParam() == Driving::givenExecutor) {
      driverThread_ = std::thread([this] { driver_.run(); });
    }
  }
  ~HttpSession() override {
    // Every session of the test is gone by now; what the driver still holds
    // queued finds its session stopped.
    work_.reset();
    if (driverThread_.joinable()) driverThread_.join();
  }

  http::Session::Options sessionOptions() {
    http::Session::Options options;
    if (GetParam() == Driving::givenExecutor) options.executor = driver_.get_executor();
    return options;
  }

  quib::testing::ScopedQuibHome home_;
  asio::io_context driver_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{driver_.get_executor()};
  std::thread driverThread_;
};

INSTANTIATE_TEST_SUITE_P(Driving, HttpSession,
                         ::testing::Values(Driving::ownThread, Driving::givenExecutor),
                         [](const auto& info) {
                           return info.param == Driving::ownThread ? "OwnThread" : "GivenExecutor";
                         });

struct MethodCase {
  std::string method;
  std::string body;
  std::optional<std::string> contentLength;  // nothing: no such field
};

TEST_P(HttpSession, MethodFieldsAndBodyArriveAsSent) {
  const std::vector<MethodCase> cases = {
      {"GET", "", std::nullopt},  {"POST", R"({"enabled":false,"duration":300000})", "35"},
      {"POST", "", "0"},          {"PUT", "a\0b"s, "3"},
      {"PATCH", "", "0"},         {"DELETE", "", std::nullopt},
      {"HEAD", "", std::nullopt},
  };
  const http::HeaderFields fields = {
      {"X-First", "1"},    {"Authorization", "Basic Zm9vOmJhcg=="},
      {"X-Repeated", "a"}, {"Content-Type", "application/json"},
      {"X-Repeated", "b"}, {"X-Empty", ""},
  };
  TestServer server([](const ReceivedRequest&) { return Reply{}; });
  http::Session session(sessionOptions());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " with a body of " + std::to_string(c.body.size()));
    const auto before = server.requests().size();
    fetch(session, http::Request(server.url("/api/status?x=1"), c.method, fields, c.body));
    ASSERT_EQ(server.requests().size(), before + 1);
    const auto received = server.requests().back();
    EXPECT_EQ(received.method, c.method);
    EXPECT_EQ(received.target, "/api/status?x=1");
    EXPECT_EQ(only(received.headerFields, fields), fields);
    EXPECT_EQ(received.body, c.body);
    EXPECT_EQ(http::headerValue(received.headerFields, "Content-Length"), c.contentLength);
  }
}

TEST_P(HttpSession, StatusFieldsAndBodyComeBack) {
  const std::vector<Reply> replies = {
      {200, {{"X-A", "1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}, "bin\0ary\xff"s},
      {401, {{"WWW-Authenticate", "Basic realm=\"x\""}}, "who are you"},
      {404, {}, "nope"},
      {503, {{"Retry-After", "5"}}, ""},
      {204, {{"X-Empty", ""}}, ""},
  };
  size_t next = 0;
  TestServer server([&](const ReceivedRequest&) { return replies.at(next); });
  http::Session session(sessionOptions());
  for (; next < replies.size(); ++next) {
    const auto& reply = replies[next];
    SCOPED_TRACE(reply.status);
    auto response = fetch(session, http::Request(server.url("/")));
    EXPECT_EQ(response.statusCode, reply.status);
    EXPECT_EQ(response.body, reply.body);
    EXPECT_EQ(only(response.headerFields, reply.headerFields), reply.headerFields);
  }
}

TEST_P(HttpSession, ResumesOnTheAwaitingExecutor) {
  TestServer server([](const ReceivedRequest&) { return Reply{}; });
  http::Session session(sessionOptions());
  auto onMain =
      runtime::runBlocking([](http::Session& s, std::string url) -> runtime::Awaitable<bool> {
        co_await s.send(http::Request(url));
        co_return runtime::isOnMainActor();
      }(session, server.url()));
  EXPECT_TRUE(onMain);

  // Any other executor: here one this thread runs.
  asio::io_context io;
  std::thread::id resumedOn;
  asio::co_spawn(
      io,
      [](http::Session& s, std::string url, std::thread::id& out) -> asio::awaitable<void> {
        co_await s.send(http::Request(url));
        out = std::this_thread::get_id();
      }(session, server.url(), resumedOn),
      asio::detached);
  io.run();
  EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

TEST_P(HttpSession, ManyTransfersInFlightAtOnce) {
  constexpr int kCount = 12;
  // The server answers none of them until all are waiting together.
  TestServer server([](const ReceivedRequest&) {
    Reply reply;
    reply.holdUntilWaiting = kCount;
    return reply;
  });
  http::Session::Options options = sessionOptions();
  options.maxTransfersPerServer = kCount;
  http::Session session(options);
  EXPECT_EQ(sendAtOnce(session, server, kCount), std::vector<int>(kCount, 200));
}

TEST_P(HttpSession, TransfersBeyondTheLimitWaitForAPlace) {
  constexpr int kLimit = 3;
  constexpr int kCount = 9;
  TestServer server([](const ReceivedRequest&) {
    Reply reply{200, {}, "ok"};
    reply.delay = std::chrono::milliseconds(30);
    return reply;
  });
  http::Session::Options options = sessionOptions();
  options.maxConcurrentTransfers = kLimit;
  http::Session session(options);
  EXPECT_EQ(sendAtOnce(session, server, kCount), std::vector<int>(kCount, 200));
  // Every transfer needs a connection of its own while it runs; the waiting
  // ones take over those of finished transfers.
  EXPECT_LE(server.connectionsAccepted(), kLimit);
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(kCount));
}

TEST_P(HttpSession, ABusyServerDoesNotHoldUpAnother) {
  TestServer slow([](const ReceivedRequest&) {
    Reply reply;
    reply.delay = std::chrono::milliseconds(700);
    return reply;
  });
  TestServer quick([](const ReceivedRequest&) { return Reply{}; });
  http::Session::Options options = sessionOptions();
  options.maxTransfersPerServer = 2;
  http::Session session(options);
  asio::io_context io;
  std::vector<std::string> finished;
  auto send = [&](const TestServer& server, const std::string& name) {
    session.send(
        http::Request(server.url("/" + name)),
        asio::bind_executor(io, [&finished, name](std::exception_ptr error, http::Response) {
          finished.push_back(error ? "error " + name : name);
        }));
  };
  for (int i = 0; i < 4; ++i) send(slow, "slow" + std::to_string(i));
  send(quick, "quick");
  io.run();
  ASSERT_EQ(finished.size(), 5u);
  // The quick server's request did not wait behind the slow ones.
  EXPECT_EQ(finished.front(), "quick");
  EXPECT_LE(slow.connectionsAccepted(), 2);
}

TEST_P(HttpSession, TheTimeOutCountsTheWaitForAPlace) {
  // A server that holds every answer back past the time-out: the request
  // waiting behind the one it holds must time out too, never reaching it.
  TestServer server([](const ReceivedRequest&) {
    Reply reply;
    reply.delay = std::chrono::seconds(2);
    return reply;
  });
  http::Session::Options options = sessionOptions();
  options.maxTransfersPerServer = 1;
  http::Session session(options);
  asio::io_context io;
  std::vector<int> codes;
  std::vector<std::string> ended;
  for (const auto& [path, timeout] : {std::pair{"/first", 1000}, std::pair{"/second", 300}}) {
    http::Request request(server.url(path));
    request.timeout = std::chrono::milliseconds(timeout);
    session.send(std::move(request),
                 asio::bind_executor(
                     io, [&, path = std::string(path)](std::exception_ptr error, http::Response) {
                       codes.push_back(codeOf(error));
                       ended.push_back(path);
                     }));
  }
  io.run();
  EXPECT_EQ(codes, std::vector<int>(2, http::url_error::timedOut));
  // The second one's time ran out while the first still held the only place.
  EXPECT_EQ(ended, (std::vector<std::string>{"/second", "/first"}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/first");
}

// A transfer ends before its time-out, so the next moment curl asks to be run
// at moves later while the wait for the earlier one is still pending: the
// transfer left still ends at its own time-out, not when its server answers.
TEST_P(HttpSession, ATimeOutStillEndsItsTransferAfterAnEarlierOneWentAway) {
  TestServer server([](const ReceivedRequest& request) {
    Reply reply;
    reply.delay = request.target == "/held" ? std::chrono::milliseconds(3000)
                                            : std::chrono::milliseconds(100);
    return reply;
  });
  http::Session session(sessionOptions());
  asio::io_context io;
  std::map<std::string, int> codes;
  std::map<std::string, std::chrono::steady_clock::duration> took;
  auto start = std::chrono::steady_clock::now();
  const auto send = [&](const std::string& path, int timeoutMs) {
    http::Request request(server.url(path));
    request.timeout = std::chrono::milliseconds(timeoutMs);
    session.send(std::move(request),
                 asio::bind_executor(io, [&, path](std::exception_ptr error, http::Response) {
                   codes[path] = codeOf(error);
                   took[path] = std::chrono::steady_clock::now() - start;
                 }));
  };
  // Two connections made first: no set-up time-outs in the way below.
  send("/first", 5000);
  send("/second", 5000);
  io.run();
  io.restart();
  // What curl still had a timer pending for goes first.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  start = std::chrono::steady_clock::now();
  send("/answered", 400);
  send("/held", 900);
  io.run();
  EXPECT_EQ(codes["/answered"], 0);
  EXPECT_EQ(codes["/held"], http::url_error::timedOut);
  EXPECT_GE(took["/held"], std::chrono::milliseconds(850));  // curl counts in whole ms
  EXPECT_LT(took["/held"], std::chrono::milliseconds(2500));
}

TEST_P(HttpSession, CancellingAWaitingTransferNeverSendsIt) {
  TestServer server([](const ReceivedRequest& request) {
    Reply reply;
    if (request.target == "/slow") reply.delay = std::chrono::seconds(5);
    return reply;
  });
  http::Session::Options options = sessionOptions();
  options.maxConcurrentTransfers = 1;
  auto session = std::make_unique<http::Session>(options);
  asio::io_context io;
  asio::cancellation_signal signal;
  int slowCode = 0;
  int waitingCode = 0;
  session->send(
      http::Request(server.url("/slow")),
      asio::bind_executor(io, [&](std::exception_ptr e, http::Response) { slowCode = codeOf(e); }));
  session->send(
      http::Request(server.url("/waiting")),
      asio::bind_cancellation_slot(
          signal.slot(), asio::bind_executor(io, [&](std::exception_ptr e, http::Response) {
            waitingCode = codeOf(e);
            session.reset();  // ends the slow one too
          })));
  ASSERT_TRUE(waitForRequests(server, 1));
  asio::post(io, [&] { signal.emit(asio::cancellation_type::terminal); });
  io.run();
  EXPECT_EQ(waitingCode, http::url_error::cancelled);
  EXPECT_EQ(slowCode, http::url_error::cancelled);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/slow");
}

TEST_P(HttpSession, ReusesItsConnection) {
  TestServer server([](const ReceivedRequest&) { return Reply{200, {}, "ok"}; });
  http::Session session(sessionOptions());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(session, http::Request(server.url())).body, "ok");
  EXPECT_EQ(server.connectionsAccepted(), 1);
}

// A lone transfer between two bursts to one server: the connections the first
// burst opened are all still there for the second.
TEST_P(HttpSession, KeepsTheConnectionsOfABurstForTheNext) {
  constexpr int kBurst = 6;
  TestServer server([](const ReceivedRequest& request) {
    Reply reply{200, {}, "ok"};
    // The first burst is answered once all of it waits (one connection each);
    // the second is slow enough to be in flight all at once.
    if (request.target.starts_with("/first")) reply.holdUntilWaiting = kBurst;
    if (request.target.starts_with("/second")) reply.delay = std::chrono::milliseconds(300);
    return reply;
  });
  http::Session::Options options = sessionOptions();
  options.maxTransfersPerServer = kBurst;
  http::Session session(options);
  auto burst = [&](const std::string& name) {
    asio::io_context io;
    std::vector<int> statuses;
    for (int i = 0; i < kBurst; ++i) {
      session.send(http::Request(server.url("/" + name + std::to_string(i))),
                   asio::bind_executor(io, [&](std::exception_ptr error, http::Response response) {
                     statuses.push_back(error ? codeOf(error) : response.statusCode);
                   }));
    }
    io.run();
    return statuses;
  };
  ASSERT_EQ(burst("first"), std::vector<int>(kBurst, 200));
  EXPECT_EQ(fetch(session, http::Request(server.url("/alone"))).body, "ok");
  ASSERT_EQ(burst("second"), std::vector<int>(kBurst, 200));
  EXPECT_EQ(server.connectionsAccepted(), kBurst);
}

// A server that answers GETs and drops any other request unanswered. After a
// GET has left a connection open, a request that is not idempotent must go out
// once: the drop is its failure, never a reason to send it again.
TEST_P(HttpSession, NonIdempotentRequestsAreNeverResent) {
  TestServer server([](const ReceivedRequest& request) {
    Reply reply{200, {}, "ok"};
    if (request.method != "GET") reply.ending = Reply::Ending::dropBeforeAnswer;
    return reply;
  });
  http::Session session(sessionOptions());
  for (const std::string method : {"POST", "PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    ASSERT_EQ(fetch(session, http::Request(server.url("/warm"))).body, "ok");
    const auto before = server.requests().size();
    auto error = failureOf(session, http::Request(server.url("/change"), method, {}, "{}"));
    EXPECT_EQ(error.code(), http::url_error::networkConnectionLost);
    EXPECT_EQ(server.requests().size(), before + 1);
  }
}

// A GET may go out again on a fresh connection when the kept one turns out to
// be closed: that is how a server's idle time-out looks from here.
TEST_P(HttpSession, GetsStillReuseTheirConnection) {
  TestServer server([](const ReceivedRequest& request) { return Reply{200, {}, request.method}; });
  http::Session session(sessionOptions());
  EXPECT_EQ(fetch(session, http::Request(server.url("/"))).body, "GET");
  EXPECT_EQ(fetch(session, http::Request(server.url("/"), "POST", {}, "x")).body, "POST");
  EXPECT_EQ(fetch(session, http::Request(server.url("/"))).body, "GET");
  // The POST had a connection of its own; the GETs shared one.
  EXPECT_EQ(server.connectionsAccepted(), 2);
}

struct FailureCase {
  std::string name;
  std::function<http::Request(const TestServer&)> request;
  int code;
};

TEST_P(HttpSession, FailuresCarryTheirUrlErrorCode) {
  TestServer server([](const ReceivedRequest& request) {
    Reply reply;
    if (request.target == "/slow") reply.delay = std::chrono::seconds(5);
    if (request.target == "/drop-before") reply.ending = Reply::Ending::dropBeforeAnswer;
    if (request.target == "/drop-mid") {
      reply.ending = Reply::Ending::dropMidBody;
      reply.body = "partial";
    }
    return reply;
  });
  const std::vector<FailureCase> cases = {
      {"timeout",
       [](const TestServer& s) {
         http::Request r{s.url("/slow")};
         r.timeout = std::chrono::milliseconds(200);
         return r;
       },
       http::url_error::timedOut},
      {"refused",
       [](const TestServer&) {
         return http::Request("http://127.0.0.1:" + std::to_string(quib::testing::unusedPort()));
       },
       http::url_error::cannotConnectToHost},
      {"unknown host",
       [](const TestServer&) { return http::Request("http://nonexistent.invalid/"); },
       http::url_error::cannotFindHost},
      {"dropped before answering",
       [](const TestServer& s) { return http::Request(s.url("/drop-before")); },
       http::url_error::networkConnectionLost},
      {"dropped mid-answer", [](const TestServer& s) { return http::Request(s.url("/drop-mid")); },
       http::url_error::networkConnectionLost},
      {"malformed URL", [](const TestServer&) { return http::Request("http://exa mple/"); },
       http::url_error::badURL},
      {"other scheme",
       [](const TestServer& s) {
         return http::Request("ftp://127.0.0.1:" + std::to_string(s.port()));
       },
       http::url_error::unsupportedURL},
      {"field value with a line break",
       [](const TestServer& s) {
         return http::Request(s.url("/"), "GET", {{"X-A", "1\r\nX-Forged: yes"}});
       },
       http::url_error::badURL},
      {"field name with a colon",
       [](const TestServer& s) {
         return http::Request(s.url("/"), "GET", {{"X:A", "1"}});
       },
       http::url_error::badURL},
      {"method with a blank",
       [](const TestServer& s) { return http::Request(s.url("/"), "GET /x"); },
       http::url_error::badURL},
  };
  http::Session session(sessionOptions());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = c.request(server);
    request.headerFields.push_back({"Authorization", "Bearer secret-token"});
    auto error = failureOf(session, request);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.what(), http::TransferError::describe(c.code));
    EXPECT_THAT(error.what(), Not(HasSubstr("secret-token")));
    EXPECT_THAT(error.detail(), Not(HasSubstr("secret-token")));
  }
  for (const auto& received : server.requests()) {
    EXPECT_FALSE(http::headerValue(received.headerFields, "X-Forged"));
  }
}

TEST_P(HttpSession, RedirectsKeepAuthorizationOnlyOnTheSameOrigin) {
  TestServer other([](const ReceivedRequest&) {
    return Reply{200, {{"X-Hop", "other"}}, "landed elsewhere"};
  });
  const std::string otherLanding = other.url("/landing");
  TestServer origin([&](const ReceivedRequest& request) {
    if (request.target == "/same")
      return Reply{302, {{"Location", "/landing"}, {"X-Hop", "first"}}};
    if (request.target == "/away") {
      return Reply{302, {{"Location", otherLanding}, {"X-Hop", "first"}}};
    }
    return Reply{200, {{"X-Hop", "origin"}}, "landed here"};
  });
  http::Session session(sessionOptions());
  const http::HeaderFields credentials = {{"Authorization", "Basic dXNlcjpwYXNz"}};

  auto same = fetch(session, http::Request(origin.url("/same"), "GET", credentials));
  EXPECT_EQ(same.body, "landed here");
  EXPECT_EQ(only(same.headerFields, {{"X-Hop", ""}}), (http::HeaderFields{{"X-Hop", "origin"}}));
  ASSERT_EQ(origin.requests().size(), 2u);
  EXPECT_EQ(http::headerValue(origin.requests()[1].headerFields, "Authorization"),
            "Basic dXNlcjpwYXNz");

  auto away = fetch(session, http::Request(origin.url("/away"), "GET", credentials));
  EXPECT_EQ(away.body, "landed elsewhere");
  EXPECT_EQ(only(away.headerFields, {{"X-Hop", ""}}), (http::HeaderFields{{"X-Hop", "other"}}));
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(http::headerValue(other.requests()[0].headerFields, "Authorization"));
}

TEST_P(HttpSession, CancellationEndsATransferInFlight) {
  TestServer server([](const ReceivedRequest&) {
    Reply reply;
    reply.delay = std::chrono::seconds(5);
    return reply;
  });
  http::Session session(sessionOptions());

  // Through a completion handler's slot.
  {
    asio::io_context io;
    asio::cancellation_signal signal;
    int code = 0;
    session.send(
        http::Request(server.url("/handler")),
        asio::bind_cancellation_slot(
            signal.slot(), asio::bind_executor(io, [&](std::exception_ptr e, http::Response) {
              code = codeOf(e);
            })));
    ASSERT_TRUE(waitForRequests(server, 1));
    asio::post(io, [&] { signal.emit(asio::cancellation_type::terminal); });
    io.run();
    EXPECT_EQ(code, http::url_error::cancelled);
  }
  // Through the cancellation of the coroutine awaiting it.
  {
    asio::io_context io;
    asio::cancellation_signal signal;
    int code = 0;
    asio::co_spawn(
        io,
        [](http::Session& s, std::string url) -> asio::awaitable<void> {
          co_await s.send(http::Request(url));
        }(session, server.url("/coroutine")),
        asio::bind_cancellation_slot(signal.slot(),
                                     [&](std::exception_ptr e) { code = codeOf(e); }));
    io.poll();  // starts the coroutine, which starts the transfer
    ASSERT_TRUE(waitForRequests(server, 2));
    asio::post(io, [&] { signal.emit(asio::cancellation_type::terminal); });
    io.run();
    EXPECT_EQ(code, http::url_error::cancelled);
  }
}

TEST_P(HttpSession, ShutdownCancelsWhatIsInFlight) {
  TestServer server([](const ReceivedRequest&) {
    Reply reply;
    reply.delay = std::chrono::seconds(5);
    return reply;
  });
  auto session = std::make_unique<http::Session>(sessionOptions());
  asio::io_context io;
  int code = 0;
  session->send(
      http::Request(server.url()),
      asio::bind_executor(io, [&](std::exception_ptr e, http::Response) { code = codeOf(e); }));
  ASSERT_TRUE(waitForRequests(server, 1));
  session.reset();
  io.run();
  EXPECT_EQ(code, http::url_error::cancelled);
}

TEST_P(HttpSession, RefusesAnswersAboveTheLimit) {
  TestServer server([](const ReceivedRequest& request) {
    return Reply{200, {}, std::string(request.target == "/big" ? 4096 : 1024, 'x')};
  });
  http::Session::Options options = sessionOptions();
  options.maxResponseBytes = 1024;
  http::Session session(options);
  EXPECT_EQ(fetch(session, http::Request(server.url("/fits"))).body.size(), 1024u);
  EXPECT_EQ(failureOf(session, http::Request(server.url("/big"))).code(),
            http::url_error::dataLengthExceedsMaximum);
}

// A request's own limit stops the transfer as soon as it is passed: on the
// announced length before any body arrives, or while an unannounced body
// streams in. Either way the answer is refused, not the time-out reached.
TEST_P(HttpSession, ARequestsOwnLimitStopsTheTransferEarly) {
  TestServer server([](const ReceivedRequest& request) {
    Reply reply{200, {}, std::string(1000, 'x')};
    if (request.target == "/announced") {
      reply.ending = Reply::Ending::announceOnly;
      reply.declaredLength = std::uint64_t{60} << 20;
    }
    if (request.target == "/announced-fits") {
      reply.ending = Reply::Ending::announceOnly;
      reply.declaredLength = 1000;
    }
    if (request.target == "/endless") reply.ending = Reply::Ending::streamForever;
    return reply;
  });
  http::Session session(sessionOptions());
  auto limited = [&](const std::string& path, std::size_t limit) {
    http::Request request(server.url(path));
    request.maxResponseBytes = limit;
    request.timeout = std::chrono::seconds(5);
    return request;
  };
  EXPECT_EQ(fetch(session, limited("/exact", 1000)).body.size(), 1000u);
  EXPECT_EQ(failureOf(session, limited("/exact", 999)).code(),
            http::url_error::dataLengthExceedsMaximum);
  EXPECT_EQ(failureOf(session, limited("/announced", 64 << 10)).code(),
            http::url_error::dataLengthExceedsMaximum);
  EXPECT_EQ(failureOf(session, limited("/endless", 64 << 10)).code(),
            http::url_error::dataLengthExceedsMaximum);
  // HEAD learns the length of a body that does not come, whatever its size.
  http::Request head = limited("/exact", 10);
  head.method = "HEAD";
  http::Session headSession(
      sessionOptions());  // the test server sends the body anyway; keep it off `session`
  EXPECT_EQ(fetch(headSession, head).statusCode, 200);
  // A length that fits is no refusal: this one then waits for its body in vain.
  http::Request fits = limited("/announced-fits", 64 << 10);
  fits.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(failureOf(session, fits).code(), http::url_error::timedOut);
}

}  // namespace

// Driven on the main actor, the executor its callers await on: the answer
// comes back there, bodies larger than the socket's buffers arrive whole (the
// reactor reports readiness once, so data left unread must still be fetched),
// and several transfers share the one thread.
TEST(HttpSessionServerOf, KeptAnswersAreEachURLsOwn) {
  // What transfers are counted by per server, kept per thread: every URL,
  // asked again after many others (more than are kept), gets its own server.
  struct Case {
    std::string url;
    std::string server;
  };
  std::vector<Case> cases{{"http://Example.LAN/x", "http://example.lan:80"},
                          {"https://example.lan/x", "https://example.lan:443"},
                          {"http://example.lan:8080/x", "http://example.lan:8080"},
                          {"http://[::1]:3000/status", "http://[::1]:3000"},
                          {"http://user:pw@example.lan:81/", "http://example.lan:81"},
                          {"not a url", ""},
                          {"", ""}};
  for (std::size_t i = 0; i < 3 * http::detail::kKeptServers; ++i) {
    cases.push_back({"http://10.0.0." + std::to_string(i % 250) + ":" + std::to_string(1000 + i) +
                         "/control/status",
                     "http://10.0.0." + std::to_string(i % 250) + ":" + std::to_string(1000 + i)});
  }
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      ASSERT_EQ(http::detail::serverOf(c.url), c.server) << c.url << " round " << round;
    }
  }
  // The same URL after another on the same server, and back.
  EXPECT_EQ(http::detail::serverOf("http://example.lan:8080/y"), "http://example.lan:8080");
  EXPECT_EQ(http::detail::serverOf("http://example.lan:8081/y"), "http://example.lan:8081");
  EXPECT_EQ(http::detail::serverOf("http://example.lan:8080/y"), "http://example.lan:8080");
}

TEST(HttpSessionOnTheMainActor, AnswersCallersThereWholeAndTogether) {
  quib::testing::ScopedQuibHome home;
  const std::string large(std::size_t{6} << 20, 'L');
  TestServer server([&](const ReceivedRequest& request) {
    if (request.target == "/large") return Reply{200, {}, large};
    Reply reply{200, {}, request.target};
    reply.holdUntilWaiting = request.target.starts_with("/together") ? 4 : 0;
    return reply;
  });
  http::Session::Options options;
  options.executor = runtime::mainActor();
  options.maxTransfersPerServer = 4;
  http::Session session(options);

  const auto [onMain, body] = runtime::runBlocking(
      [](http::Session& s, std::string url) -> runtime::Awaitable<std::pair<bool, std::string>> {
        auto response = co_await s.send(http::Request(url));
        co_return std::pair{runtime::isOnMainActor(), std::move(response.body)};
      }(session, server.url("/large")));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(body.size(), large.size());
  EXPECT_TRUE(body == large);

  // Four held until all four wait at the server together.
  const auto bodies = runtime::runBlocking(
      [](http::Session& s,
         const TestServer& server) -> runtime::Awaitable<std::vector<std::string>> {
        std::vector<std::string> out(4);
        int pending = 4;
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer allDone(executor, std::chrono::steady_clock::time_point::max());
        for (int i = 0; i < 4; ++i) {
          s.send(http::Request(server.url("/together/" + std::to_string(i))),
                 asio::bind_executor(executor, [&, i](std::exception_ptr e, http::Response r) {
                   out[i] = e ? "failed" : r.body;
                   if (--pending == 0) allDone.cancel();
                 }));
        }
        boost::system::error_code ec;
        co_await allDone.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return out;
      }(session, server));
  EXPECT_EQ(bodies,
            (std::vector<std::string>{"/together/0", "/together/1", "/together/2", "/together/3"}));
}

// A session driven on an executor nobody runs (a program that stopped its main
// loop) is still destroyed at once from another thread, and ends what it was
// given with a cancellation rather than leaving its callers waiting.
TEST(HttpSessionOnAnIdleExecutor, DestroyingItCancelsWhatItHolds) {
  quib::testing::ScopedQuibHome home;
  TestServer server([](const ReceivedRequest&) { return Reply{}; });
  asio::io_context idle;
  http::Session::Options options;
  options.executor = idle.get_executor();
  auto session = std::make_unique<http::Session>(options);
  asio::io_context io;
  std::vector<int> codes;
  for (int i = 0; i < 2; ++i) {
    session->send(http::Request(server.url()),
                  asio::bind_executor(io, [&](std::exception_ptr e, http::Response) {
                    codes.push_back(codeOf(e));
                  }));
  }
  std::thread([&] { session.reset(); }).join();
  io.run();  // returns once both completions have run
  EXPECT_EQ(codes, std::vector<int>(2, http::url_error::cancelled));
  EXPECT_TRUE(server.requests().empty());
  // What the idle executor still holds finds the session gone.
  idle.run();
}

// TLS takes turns of reading and writing in its handshake, and holds decrypted
// data curl has not read yet: a large answer over it arrives whole either way
// the session is driven, and an untrusted certificate is still refused.
TEST_P(HttpSession, LargeAnswersArriveWholeOverTls) {
  const quib::testing::CertificateNames loopback{{}, {"127.0.0.1"}};
  const auto authority = quib::testing::makeAuthority("quib session test authority");
  const auto caFile = home_.path() / "authority.pem";
  quib::testing::writeFile(caFile, authority.certificatePem);
  const std::string large(std::size_t{3} << 20, 'T');
  TestServer issued(
      [&](const ReceivedRequest&) {
        return Reply{200, {}, large};
      },
      quib::testing::issueCertificate(authority, loopback));
  TestServer selfSigned(
      [](const ReceivedRequest&) {
        return Reply{200, {}, "never"};
      },
      quib::testing::makeSelfSigned(loopback));
  auto options = sessionOptions();
  options.caFile = caFile.string();
  http::Session session(options);
  for (int i = 0; i < 2; ++i) {
    const auto response = fetch(session, http::Request(issued.url("/large")));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body.size(), large.size());
    EXPECT_TRUE(response.body == large);
  }
  EXPECT_EQ(failureOf(session, http::Request(selfSigned.url())).code(),
            http::url_error::serverCertificateUntrusted);
}

struct KeptHandleStep {
  std::string name;
  std::string method;
  std::string target;
  http::HeaderFields fields;
  std::string body;
  std::chrono::milliseconds timeout;
  std::string answer;  // the body that comes back
};

// Finished transfers leave their curl handles to the next ones, which change
// only what differs: nothing of one request may reach the server with the next.
TEST_P(HttpSession, AKeptHandleCarriesNothingOverToTheNextRequest) {
  TestServer server([](const ReceivedRequest& request) {
    Reply reply{200, {}, "answer"};
    if (request.target == "/slow") reply.delay = std::chrono::milliseconds(400);
    return reply;
  });
  using std::chrono::milliseconds;
  const http::HeaderFields kept = {{"X-Kept", "1"}};
  const std::vector<KeptHandleStep> steps = {
      {"GET with a field and a short time-out", "GET", "/a", kept, "", milliseconds(150), "answer"},
      {"GET with the same field again", "GET", "/a", kept, "", milliseconds(5000), "answer"},
      {"GET with the field's value changed",
       "GET",
       "/a",
       {{"X-Kept", "2"}},
       "",
       milliseconds(5000),
       "answer"},
      {"GET slower than that, with no time-out", "GET", "/slow", {}, "", milliseconds(0), "answer"},
      {"GET with its own time-out again", "GET", "/slow", {}, "", milliseconds(5000), "answer"},
      {"POST with a body", "POST", "/b", kept, "posted", milliseconds(5000), "answer"},
      {"GET after a POST", "GET", "/c", {}, "", milliseconds(5000), "answer"},
      {"HEAD", "HEAD", "/d", {}, "", milliseconds(5000), ""},
      {"GET after a HEAD", "GET", "/e", {}, "", milliseconds(5000), "answer"},
      {"DELETE", "DELETE", "/f", kept, "", milliseconds(5000), "answer"},
      {"GET after a DELETE", "GET", "/g", {}, "", milliseconds(5000), "answer"},
  };
  http::Session session(sessionOptions());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    http::Request request(server.url(step.target), step.method, step.fields, step.body);
    request.timeout = step.timeout;
    const auto before = server.requests().size();
    http::Response response;
    ASSERT_NO_THROW(response = fetch(session, request));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, step.answer);
    ASSERT_EQ(server.requests().size(), before + 1);
    const auto received = server.requests().back();
    EXPECT_EQ(received.method, step.method);
    EXPECT_EQ(received.target, step.target);
    EXPECT_EQ(received.body, step.body);
    EXPECT_EQ(only(received.headerFields, kept), step.fields);
    const bool sendsLength = !step.body.empty() || step.method == "POST";
    EXPECT_EQ(http::headerValue(received.headerFields, "Content-Length").has_value(), sendsLength);
  }

  // A request refused for its fields leaves the handle's own as they were.
  fetch(session, http::Request(server.url("/h"), "GET", kept));
  const auto before = server.requests().size();
  EXPECT_THROW(
      fetch(session, http::Request(server.url("/i"), "GET", {{"X-Kept", "1\r\nX-Evil: 1"}})),
      http::TransferError);
  fetch(session, http::Request(server.url("/j"), "GET", {{"X-Kept", "3"}}));
  fetch(session, http::Request(server.url("/k"), "GET", kept));
  ASSERT_EQ(server.requests().size(), before + 2);
  EXPECT_EQ(only(server.requests()[before].headerFields, kept),
            (http::HeaderFields{{"X-Kept", "3"}}));
  EXPECT_EQ(only(server.requests().back().headerFields, kept), kept);
  EXPECT_FALSE(http::headerValue(server.requests().back().headerFields, "X-Evil"));
}

// A pin store for which every host has another certificate pinned.
class PinnedElsewhere : public http::CertificatePinStore {
 public:
  http::PinCheck check(const std::string&, int, const std::string&) override {
    return http::PinCheck::differs;
  }
  void recordVerified(const std::string&, int, const std::string&) override {}
  void recordRefusal(const std::string&, int, http::PinRefusal, const std::string&) override {}
};

// How one transfer ended is not told of the next one made on its handle.
TEST_P(HttpSession, AFailureIsNotCarriedOverToTheNextTransfer) {
  const quib::testing::CertificateNames loopback{{}, {"127.0.0.1"}};
  TestServer impostor(
      [](const ReceivedRequest&) {
        return Reply{200, {}, "never"};
      },
      quib::testing::makeSelfSigned(loopback));
  TestServer plain([](const ReceivedRequest&) { return Reply{200, {}, "plain"}; });
  auto options = sessionOptions();
  options.trust = http::CertificateTrust::trustOnFirstUse;
  options.pins = std::make_shared<PinnedElsewhere>();
  http::Session session(options);
  const std::string refused = "http://127.0.0.1:" + std::to_string(quib::testing::unusedPort());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto mismatch = failureOf(session, http::Request(impostor.url()));
    EXPECT_EQ(mismatch.code(), http::url_error::serverCertificateUntrusted);
    EXPECT_THAT(mismatch.what(), HasSubstr("forget-certificate"));

    const auto unreachable = failureOf(session, http::Request(refused));
    EXPECT_EQ(unreachable.code(), http::url_error::cannotConnectToHost);
    EXPECT_EQ(unreachable.what(),
              http::TransferError::describe(http::url_error::cannotConnectToHost));
    EXPECT_THAT(unreachable.detail(), Not(HasSubstr("certificate")));

    const auto response = fetch(session, http::Request(plain.url()));
    EXPECT_EQ(response.body, "plain");
  }
}

// Setting libcurl up on a thread of its own while a session is made at once
// and sends: the session waits for it and works. In a process of its own,
// where the library was never set up before.
TEST(HttpLibraryAhead, ASessionMadeMeanwhileWaitsForItAndWorks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        quib::testing::ScopedQuibHome home;
        TestServer server([](const ReceivedRequest&) { return Reply{200, {}, "ready"}; });
        std::string body;
        {
          const runtime::StartAhead ahead({http::initialiseLibrary});
          http::Session session;
          body = fetch(session, http::Request(server.url("/a"))).body;
        }
        std::exit(body == "ready" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
