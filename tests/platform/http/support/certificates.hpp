#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Certificates made at test time through OpenSSL, for the loopback TLS server.
namespace quib::testing {

struct TlsIdentity {
  std::string certificatePem;
  std::string privateKeyPem;
  // SHA-256 of the certificate's DER form, as the pin store writes it.
  std::string sha256;
  std::string subjectName;  // the common name, to issue under an authority
};

struct CertificateNames {
  std::vector<std::string> dnsNames;
  std::vector<std::string> ipAddresses;
};

struct Validity {
  int fromDays = -1;  // relative to now
  int toDays = 30;
};

TlsIdentity makeSelfSigned(const CertificateNames& names, Validity validity = {});
TlsIdentity makeAuthority(const std::string& commonName);
TlsIdentity issueCertificate(const TlsIdentity& authority, const CertificateNames& names,
                             Validity validity = {});

void writeFile(const std::filesystem::path& path, const std::string& text);

}  // namespace quib::testing
