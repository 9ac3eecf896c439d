#pragma once

#include <boost/describe/enum.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/date.hpp"
#include "platform/error.hpp"
#include "platform/runtime/tasks.hpp"
#include "server/instance.hpp"
#include "server/instance_directory.hpp"

// Trying a server before it is stored, as both faces do when a server is added
// or edited: one status request with a certificate judgement of its own that
// pins nothing, answering with the server's version and protection state, or
// with what went wrong in words and, for a certificate that does not verify,
// its SHA-256 fingerprint for the user to accept.
//
//   const auto check = co_await server::checkConnection(instance);
//   if (!check.ok && check.fingerprint) ask the user about *check.fingerprint
//
//   // Checks, then stores the server and pins the certificate the user
//   // accepted, only when it is the one the server shows.
//   const auto saved = co_await server::addChecked(directory, instance, {.trustFingerprint = fp});
//   show saved.check (a server that is down for now is stored all the same)
namespace quib::server {

struct ConnectionCheck {
  enum class Protection { enabled, disabled, paused };
  BOOST_DESCRIBE_NESTED_ENUM(Protection, enabled, disabled, paused)

  bool ok = false;
  // When ok: the version as the server gives it ("" when it gives none), and
  // its protection state; a pause ends at `pausedUntil` when the server says.
  std::string version;
  Protection protection = Protection::disabled;
  std::optional<platform::Date> pausedUntil;
  // When not ok: what went wrong, for the user.
  std::string error;
  // When the server showed a certificate that does not verify and is neither
  // pinned nor accepted: its SHA-256 fingerprint ("AB:01:...") and the host
  // (as in the URL) and port it was shown for, where accepting it pins it.
  std::optional<std::string> fingerprint;
  std::string certificateHost;
  int certificatePort = 0;
};

// "enabled", "disabled", "paused".
const char* protectionName(ConnectionCheck::Protection protection);

struct ConnectionCheckOptions {
  static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(15);
  // The whole check, connection included, ends after this long.
  std::chrono::milliseconds timeout = kDefaultTimeout;
  // A certificate with this fingerprint counts as accepted during the check
  // (the user's answer); nothing is pinned by the check.
  std::optional<std::string> acceptedFingerprint = std::nullopt;
  // A PEM bundle of authorities to trust instead of the system's.
  std::string caFile = {};
};

// Never throws for what the server does (no answer, garbage, refusals): those
// are a check that is not ok.
platform::runtime::Awaitable<ConnectionCheck> checkConnection(QUIB_Instance instance,
                                                              ConnectionCheckOptions options = {});

// A checked add or edit was refused because the server showed a certificate
// that does not verify and that the user has not accepted (or another one
// than they accepted); nothing was stored. `check().fingerprint` is the one
// it showed.
class CertificateNotAcceptedError : public Error {
 public:
  explicit CertificateNotAcceptedError(ConnectionCheck check);
  const ConnectionCheck& check() const { return check_; }

 private:
  ConnectionCheck check_;
};

// The server changed in storage between its check and the save, so what was
// checked is not what would be stored; nothing was stored.
class InstanceChangedError : public InstanceListEditError {
 public:
  using InstanceListEditError::InstanceListEditError;
};

struct CheckedSaveOptions {
  // Stores without connecting at all.
  bool skipTest = false;
  // The fingerprint the user accepted for a certificate that does not verify.
  // With the check: pinned only when it is the certificate the server shows
  // (so not when the server cannot be reached). Without: pinned for the
  // server's address as given (the user's word).
  // std::invalid_argument from the save when it is not a SHA-256 fingerprint.
  std::optional<std::string> trustFingerprint;
  ConnectionCheckOptions check;
};

struct CheckedSave {
  QUIB_Instance stored;
  // How the check went (none with skipTest). A check that failed for any
  // other reason than the certificate does not keep the server from being
  // stored: it may be down for now, or its password be corrected next.
  std::optional<ConnectionCheck> check;
  // The certificate pinned for the server, when this save pinned one.
  std::optional<std::string> pinned;
};

// Validates (InvalidInstanceError), checks the connection unless skipped
// (CertificateNotAcceptedError), then stores the server at the end of the
// list and pins the accepted certificate.
platform::runtime::Awaitable<CheckedSave> addChecked(const InstanceDirectory& directory,
                                                     QUIB_Instance instance,
                                                     CheckedSaveOptions options);

// As addChecked for the stored server with `id`, changed by `change`; its id
// and place stay. UnknownInstanceError when there is no such server, also
// when it is removed while it is checked; InstanceChangedError when its
// address or credentials were changed by someone else meanwhile.
platform::runtime::Awaitable<CheckedSave> editChecked(const InstanceDirectory& directory,
                                                      std::string id,
                                                      std::function<void(QUIB_Instance&)> change,
                                                      CheckedSaveOptions options);

}  // namespace quib::server
