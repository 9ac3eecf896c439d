#include "server/connection_check.hpp"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/http/certificate_pins.hpp"
#include "platform/http/transfer_error.hpp"
#include "platform/text/enum_text.hpp"
#include "server/orrinet_home_api.hpp"

namespace quib::server {

namespace http = platform::http;
using platform::runtime::Awaitable;

namespace {

// The pins as the settings suite keeps them, read only, plus the fingerprint
// the user accepted in this check; remembers the certificate it turned down
// so that the check can show its fingerprint. Pins nothing and records no
// refusal (the check reports it itself).
class CheckPins final : public http::CertificatePinStore {
 public:
  explicit CheckPins(std::optional<std::string> accepted) : accepted_(std::move(accepted)) {}

  http::PinCheck check(const std::string& host, int port, const std::string& sha256) override {
    {
      std::lock_guard lock(mutex_);
      if (accepted_ && http::sameFingerprint(*accepted_, sha256)) {
        turnedDown_.reset();
        return http::PinCheck::matches;
      }
      // Noted first: a pin store that cannot be read throws below.
      turnedDown_ = TurnedDown{host, port, sha256, http::PinCheck::none};
    }
    const auto result = http::checkPin(host, port, sha256);
    std::lock_guard lock(mutex_);
    if (result == http::PinCheck::matches) {
      turnedDown_.reset();
    } else if (turnedDown_) {
      turnedDown_->pin = result;
    }
    return result;
  }
  void recordVerified(const std::string&, int, const std::string&) override {}
  void recordRefusal(const std::string&, int, http::PinRefusal, const std::string&) override {}

  struct TurnedDown {
    std::string host;
    int port = 0;
    std::string sha256;
    http::PinCheck pin = http::PinCheck::none;
  };
  std::optional<TurnedDown> turnedDown() {
    std::lock_guard lock(mutex_);
    return turnedDown_;
  }

 private:
  std::mutex mutex_;
  const std::optional<std::string> accepted_;
  std::optional<TurnedDown> turnedDown_;
};

std::string otherThanAcceptedWords(const std::string& host, int port, const std::string& sha256) {
  return "The certificate of " + http::pinKey(host, port) +
         " is not the one that was accepted: the server now shows one with the SHA-256 "
         "fingerprint " +
         sha256 + ". Accept it only if it is the one the server itself shows.";
}

std::string certificateWords(const CheckPins::TurnedDown& seen, bool acceptedAnother) {
  const auto key = http::pinKey(seen.host, seen.port);
  if (acceptedAnother) return otherThanAcceptedWords(seen.host, seen.port, seen.sha256);
  if (seen.pin == http::PinCheck::differs) {
    return "The certificate of " + key +
           " is not the one accepted for it before. Its SHA-256 fingerprint is " + seen.sha256 +
           ". Accept it only if the certificate was replaced on purpose and this is the "
           "fingerprint the server itself shows.";
  }
  return "The certificate of " + key + " could not be verified. Its SHA-256 fingerprint is " +
         seen.sha256 + ". Accept it only if it is the fingerprint the server itself shows.";
}

std::string secondsText(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g seconds", static_cast<double>(duration.count()) / 1000);
  return text;
}

ConnectionCheck failed(std::string words) {
  ConnectionCheck check;
  check.error = std::move(words);
  return check;
}

}  // namespace

const char* protectionName(ConnectionCheck::Protection protection) {
  return platform::text::enumText(protection, "disabled").data();
}

Awaitable<ConnectionCheck> checkConnection(QUIB_Instance instance, ConnectionCheckOptions options) {
  if (options.acceptedFingerprint) {
    const auto canonical = http::parseFingerprint(*options.acceptedFingerprint);
    if (!canonical) throw std::invalid_argument("not a SHA-256 fingerprint");
    options.acceptedFingerprint = canonical;
  }
  auto pins = std::make_shared<CheckPins>(options.acceptedFingerprint);
  // A client of its own: its own pin judgement and time-out, and nothing left
  // behind in the shared one's connections.
  OrrinetHomeAPI3::Options clientOptions;
  clientOptions.requestTimeout = options.timeout;
  clientOptions.pins = pins;
  clientOptions.caFile = options.caFile;
  OrrinetHomeAPI3 client(clientOptions);

  std::optional<ConnectionCheck> failure;
  GlobalStatus status;
  try {
    status = co_await client.getGlobalStatus(instance);
  } catch (const http::TransferError& error) {
    failure = failed(error.code() == http::url_error::timedOut
                         ? "The server did not answer within " + secondsText(options.timeout) + "."
                         : error.localizedDescription());
  } catch (const ApiError& error) {
    failure = failed(error.localizedDescription());
    if (error.kind() == ApiError::Kind::Other) {
      failure = failed(
          "The server answered, but not with a status quib can read. Check the address, the "
          "port and the API path.");
    }
  } catch (const Error& error) {
    failure = failed(error.localizedDescription());
  }
  if (failure) {
    if (const auto seen = pins->turnedDown()) {
      const bool acceptedAnother = options.acceptedFingerprint.has_value();
      failure->error = certificateWords(*seen, acceptedAnother);
      failure->fingerprint = seen->sha256;
      failure->certificateHost = seen->host;
      failure->certificatePort = seen->port;
    }
    co_return *failure;
  }

  ConnectionCheck check;
  check.ok = true;
  check.version = status.version.value_or("");
  if (status.protectionEnabled) {
    check.protection = ConnectionCheck::Protection::enabled;
  } else if (status.protectionDisabledUntilDate) {
    check.protection = ConnectionCheck::Protection::paused;
    check.pausedUntil = status.protectionDisabledUntilDate;
  }
  co_return check;
}

CertificateNotAcceptedError::CertificateNotAcceptedError(ConnectionCheck check)
    : Error(check.error), check_(std::move(check)) {}

namespace {

// What decides where requests go and who they are from.
bool sameConnection(const QUIB_Instance& a, const QUIB_Instance& b) {
  return a.apiBaseURL() == b.apiBaseURL() && a.username == b.username && a.password == b.password &&
         a.headers == b.headers;
}

// Checks `instance` as the save asks, and says which certificate to pin then.
Awaitable<std::pair<std::optional<ConnectionCheck>, std::optional<std::pair<std::string, int>>>>
checkBeforeSaving(const QUIB_Instance& instance, CheckedSaveOptions& options) {
  if (options.trustFingerprint) {
    const auto canonical = http::parseFingerprint(*options.trustFingerprint);
    if (!canonical) throw std::invalid_argument("not a SHA-256 fingerprint");
    options.trustFingerprint = canonical;
  }
  if (options.skipTest) {
    // The user's word is all there is; pinned where the requests will go.
    std::optional<std::pair<std::string, int>> pinFor;
    if (options.trustFingerprint && instance.ssl) pinFor = OrrinetHomeAPI3::serverAddress(instance);
    co_return std::pair{std::nullopt, pinFor};
  }

  // First as things stand: a certificate that verifies or is pinned already
  // needs nothing from the user.
  auto checkOptions = options.check;
  checkOptions.acceptedFingerprint.reset();
  auto check = co_await checkConnection(instance, checkOptions);
  std::optional<std::pair<std::string, int>> pinFor;
  if (!check.ok && check.fingerprint && options.trustFingerprint &&
      http::sameFingerprint(*check.fingerprint, *options.trustFingerprint)) {
    // Again with the accepted certificate, to check the rest (the login).
    // Should the server show another one by now, this check fails, and what
    // was accepted is never pinned for what is seen later.
    checkOptions.acceptedFingerprint = options.trustFingerprint;
    pinFor = std::pair{check.certificateHost, check.certificatePort};
    check = co_await checkConnection(instance, checkOptions);
  } else if (!check.ok && check.fingerprint && options.trustFingerprint) {
    check.error =
        otherThanAcceptedWords(check.certificateHost, check.certificatePort, *check.fingerprint);
  }
  if (!check.ok && check.fingerprint) throw CertificateNotAcceptedError(std::move(check));
  co_return std::pair{std::optional<ConnectionCheck>(std::move(check)), pinFor};
}

std::optional<std::string> pin(const std::optional<std::pair<std::string, int>>& address,
                               const CheckedSaveOptions& options) {
  if (!address || !options.trustFingerprint) return std::nullopt;
  http::acceptCertificate(address->first, address->second, *options.trustFingerprint);
  return options.trustFingerprint;
}

}  // namespace

Awaitable<CheckedSave> addChecked(const InstanceDirectory& directory, QUIB_Instance instance,
                                  CheckedSaveOptions options) {
  InstanceDirectory::validate(instance);
  auto [check, pinFor] = co_await checkBeforeSaving(instance, options);
  CheckedSave saved;
  saved.stored = directory.add(std::move(instance));
  saved.check = std::move(check);
  saved.pinned = pin(pinFor, options);
  co_return saved;
}

Awaitable<CheckedSave> editChecked(const InstanceDirectory& directory, std::string id,
                                   std::function<void(QUIB_Instance&)> change,
                                   CheckedSaveOptions options) {
  auto current = directory.find(id);
  if (!current) {
    throw UnknownInstanceError("no instance with id " +
                               InstanceDirectory::parseId(id).uuidString());
  }
  QUIB_Instance candidate = *current;
  change(candidate);
  candidate.id = current->id;
  InstanceDirectory::validate(candidate);
  auto [check, pinFor] = co_await checkBeforeSaving(candidate, options);

  CheckedSave saved;
  // The change is made again on the stored server as it is now: another
  // change to its name or icon meanwhile stays, one to where it connects
  // means the check was of something else.
  const bool checked = check.has_value();
  saved.stored = directory.edit(id, [&](QUIB_Instance& stored) {
    change(stored);
    if (checked && !sameConnection(stored, candidate)) {
      throw InstanceChangedError("the server was changed while it was being checked; try again");
    }
  });
  saved.check = std::move(check);
  saved.pinned = pin(pinFor, options);
  co_return saved;
}

}  // namespace quib::server
