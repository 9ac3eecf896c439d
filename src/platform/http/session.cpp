#include "platform/http/session.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/http/admission_queue.hpp"
#include "platform/http/certificate_pins.hpp"
#include "platform/http/transfer.hpp"

namespace asio = boost::asio;

namespace quib::platform::http {

namespace {

using boost::algorithm::iequals;

}  // namespace

std::optional<std::string> headerValue(const HeaderFields& fields, std::string_view name) {
  for (const auto& field : fields) {
    if (iequals(field.name, name)) return field.value;
  }
  return std::nullopt;
}

namespace {

using detail::EasyHandle;
using detail::Transfer;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

class Session::Impl {
 public:
  explicit Impl(Options opts) : options(std::move(opts)) {
    if (!options.pins) options.pins = std::make_shared<SuitePinStore>();
    initialiseCurl();
    multi_.reset(curl_multi_init());
    if (!multi_) throw Error("cannot create an HTTP session");
    thread_ = std::thread([this] { run(); });
  }

  ~Impl() { shutdown(); }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    curl_multi_wakeup(multi_.get());
    if (thread_.joinable()) thread_.join();
  }

  void enqueue(std::unique_ptr<Transfer> transfer) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        // One wakeup per batch: it stays pending until the session thread
        // polls again, and that thread takes the whole queue at once.
        wake = incoming_.empty();
        incoming_.push_back(std::move(transfer));
        transfer = nullptr;
      }
    }
    if (transfer) {
      complete(*transfer,
               std::make_exception_ptr(TransferError(
                   url_error::cancelled, TransferError::describe(url_error::cancelled))));
      return;
    }
    if (wake) curl_multi_wakeup(multi_.get());
  }

  void cancel(std::uint64_t id) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      cancellations_.push_back(id);
    }
    curl_multi_wakeup(multi_.get());
  }

  // Posts the outcome to the caller's executor; the transfer is spent after.
  static void complete(Transfer& transfer, std::exception_ptr error, Response response = {}) {
    auto done = std::move(transfer.done);
    auto executor = std::move(transfer.executor);
    asio::post(executor, [done = std::move(done), error = std::move(error),
                          response = std::move(response)]() mutable {
      done(std::move(error), std::move(response));
    });
  }

  Options options;
  std::atomic<std::uint64_t> nextId{1};

 private:
  void run() {
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
    // Transfers wait here for their turn, without an easy handle yet: a handle
    // holds curl's buffers, and a host asking a thousand servers at once would
    // otherwise hold a thousand of them.
    AdmissionQueue<std::unique_ptr<Transfer>> waiting(options.maxConcurrentTransfers,
                                                      options.maxTransfersPerServer);
    // Handles of finished transfers, reset and reused by the next ones.
    std::vector<EasyHandle> spareHandles;
    auto cancelled = [] {
      return std::make_exception_ptr(
          TransferError(url_error::cancelled, TransferError::describe(url_error::cancelled)));
    };
    // Ends a transfer that was admitted: its place and its handle come free.
    auto release = [&](Transfer& transfer) {
      waiting.finished(transfer.server);
      if (transfer.easy && spareHandles.size() < waiting.total()) {
        spareHandles.push_back(std::move(transfer.easy));
      }
    };
    auto startAdmitted = [&] {
      // A transfer whose time ran out while it waited ends here, unsent.
      const auto now = std::chrono::steady_clock::now();
      for (auto& transfer :
           waiting.removeIf([now](const auto& t) { return t->deadline && *t->deadline <= now; })) {
        complete(*transfer,
                 std::make_exception_ptr(TransferError(
                     url_error::timedOut, TransferError::describe(url_error::timedOut))));
      }
      for (auto& [server, transfer] : waiting.admit()) {
        EasyHandle easy;
        if (!spareHandles.empty()) {
          easy = std::move(spareHandles.back());
          spareHandles.pop_back();
          curl_easy_reset(easy.get());
        }
        try {
          detail::configure(*transfer, options, std::move(easy));
          transfer->tls.pins = options.pins.get();
          if (curl_multi_add_handle(multi_.get(), transfer->easy.get()) != CURLM_OK) {
            throw TransferError(url_error::unknown, TransferError::describe(url_error::unknown));
          }
        } catch (...) {
          complete(*transfer, std::current_exception());
          release(*transfer);
          continue;
        }
        CURL* handle = transfer->easy.get();
        active.emplace(handle, std::move(transfer));
      }
    };
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> added;
      std::vector<std::uint64_t> cancels;
      bool stop = false;
      {
        std::lock_guard lock(mutex_);
        added.swap(incoming_);
        cancels.swap(cancellations_);
        stop = stopping_;
      }
      for (auto& transfer : added) {
        std::string server = transfer->server;
        waiting.push(std::move(server), std::move(transfer));
      }
      for (auto id : cancels) {
        auto hasId = [id](const auto& transfer) { return transfer->id == id; };
        if (auto transfer = waiting.remove(hasId)) {
          complete(**transfer, cancelled());
          continue;
        }
        auto it = std::find_if(active.begin(), active.end(),
                               [&](const auto& entry) { return hasId(entry.second); });
        if (it == active.end()) continue;  // already finished
        curl_multi_remove_handle(multi_.get(), it->first);
        complete(*it->second, cancelled());
        release(*it->second);
        active.erase(it);
      }
      if (stop) break;
      startAdmitted();

      // Transfers that end make room for waiting ones, which start at once;
      // those may end within the next perform, so go on until nothing ends.
      for (;;) {
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        bool placesFreed = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
          if (message->msg != CURLMSG_DONE) continue;
          auto it = active.find(message->easy_handle);
          if (it == active.end()) continue;
          const CURLcode code = message->data.result;
          std::unique_ptr<Transfer> transfer = std::move(it->second);
          active.erase(it);
          curl_multi_remove_handle(multi_.get(), transfer->easy.get());
          finish(*transfer, code);
          release(*transfer);
          placesFreed = true;
        }
        if (!placesFreed || !waiting.hasWaiting()) break;
        startAdmitted();
      }
      // Sleeps until a socket is ready, curl's next timeout, a waiting
      // transfer's deadline, or a wakeup.
      auto wait = std::chrono::milliseconds(1000);
      const auto now = std::chrono::steady_clock::now();
      waiting.forEachWaiting([&](const auto& transfer) {
        if (!transfer->deadline) return;
        wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*transfer->deadline - now),
                          std::chrono::milliseconds(0), wait);
      });
      curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    for (auto& [easy, transfer] : active) {
      curl_multi_remove_handle(multi_.get(), easy);
      complete(*transfer, cancelled());
    }
    for (auto& transfer : waiting.removeAll()) complete(*transfer, cancelled());
  }

  static void finish(Transfer& transfer, CURLcode code) {
    if (code != CURLE_OK) {
      complete(transfer, std::make_exception_ptr(detail::errorFor(code, transfer)));
      return;
    }
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    transfer.response.statusCode = static_cast<int>(status);
    complete(transfer, nullptr, std::move(transfer.response));
  }

  MultiHandle multi_;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::vector<std::uint64_t> cancellations_;
};

Session::Session() : Session(Options{}) {}

Session::Session(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

Session::~Session() {
  impl_->shutdown();
}

const Session::Options& Session::options() const {
  return impl_->options;
}

std::uint64_t Session::reserveTransferId() {
  return impl_->nextId++;
}

void Session::startTransfer(std::uint64_t id, Request request, asio::any_io_executor executor,
                            Completion done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->id = id;
  transfer->request = std::move(request);
  transfer->executor = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  transfer->done = std::move(done);
  transfer->maxResponseBytes = transfer->request.maxResponseBytes > 0
                                   ? transfer->request.maxResponseBytes
                                   : impl_->options.maxResponseBytes;
  transfer->server = detail::serverOf(transfer->request.url);
  if (transfer->request.timeout.count() > 0) {
    transfer->deadline = std::chrono::steady_clock::now() + transfer->request.timeout;
  }
  impl_->enqueue(std::move(transfer));
}

void Session::cancelTransfer(const std::weak_ptr<Impl>& impl, std::uint64_t id) {
  if (auto alive = impl.lock()) alive->cancel(id);
}

}  // namespace quib::platform::http
