#pragma once

#include <string>

namespace quib::sandbox {

struct SelfSignedCertificate {
  std::string certificatePem;
  std::string privateKeyPem;  // stays in memory; never written out
};

// A fresh P-256 key and a certificate signed with it, valid from an hour ago
// for 30 days, for "localhost", 127.0.0.1 and ::1. Throws quib::Error on failure.
SelfSignedCertificate generateSelfSignedCertificate(const std::string& commonName = "quib-sandbox");

}  // namespace quib::sandbox
