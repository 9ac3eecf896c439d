#pragma once

#include <boost/describe/enum.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// Where a session keeps the certificate pins it checks TLS handshakes
// against (certificate_pins.hpp tells what a pin is), and the store it uses
// by default: the settings suite's pins, answered from memory.
namespace quib::platform::http {

// What a certificate's fingerprint is to the pin of its host and port.
enum class PinCheck {
  none,     // nothing is pinned for host:port
  matches,  // the pin is this certificate
  differs,  // another certificate is pinned
};

// Why a certificate that did not verify was refused.
enum class PinRefusal {
  differs,      // another certificate is pinned for that host and port
  unreadable,   // the pins could not be read, so there was nothing to compare with
  unconfirmed,  // none is pinned, and the user has not accepted this one
};
BOOST_DESCRIBE_ENUM(PinRefusal, differs, unreadable, unconfirmed)

// Where a session keeps the pins it checks TLS handshakes against. Called on
// the session's transfer thread in the middle of a handshake, which holds up
// every other transfer of the session, so a store answers from memory where
// it can. A throw refuses the certificate as unreadable.
class CertificatePinStore {
 public:
  virtual ~CertificatePinStore() = default;
  // Compares `sha256` with the pin of host:port. A store never pins here: a
  // certificate that does not verify is pinned only by the user's acceptance.
  virtual PinCheck check(const std::string& host, int port, const std::string& sha256) = 0;
  // A certificate that verified normally becomes the pin of host:port.
  virtual void recordVerified(const std::string& host, int port, const std::string& sha256) = 0;
  // A certificate of host:port that did not verify was refused.
  virtual void recordRefusal(const std::string& host, int port, PinRefusal reason,
                             const std::string& sha256) = 0;
};

// The pins of the settings suite, as certificate_pins.hpp keeps them,
// answered from memory: they are read when the store is made (before any
// handshake) and read again, at the next check, whenever the suite has moved
// since (a pin accepted or forgotten by another process included). A check
// never waits for the suite: when another thread or process holds it, the
// pins last read decide, and with none read yet the check throws, so that one
// connection is refused and a later one retries. Writes that would have to
// wait are made in order by a thread of the store's own. Thread-safe.
class SuitePinStore final : public CertificatePinStore {
 public:
  SuitePinStore();
  // Waits for the writes still queued.
  ~SuitePinStore() override;
  SuitePinStore(const SuitePinStore&) = delete;
  SuitePinStore& operator=(const SuitePinStore&) = delete;

  PinCheck check(const std::string& host, int port, const std::string& sha256) override;
  void recordVerified(const std::string& host, int port, const std::string& sha256) override;
  void recordRefusal(const std::string& host, int port, PinRefusal reason,
                     const std::string& sha256) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quib::platform::http
