/*
 * Generates throwaway TLS identities for tests: a fresh EC P-256 key and an X.509 v3 certificate,
 * returned as PEM text along with the certificate's SHA-256 fingerprint. All three public makers
 * go through build, which signs with the new key when self-signed, or with an authority's key
 * after re-parsing that authority's PEM. Authorities get CA constraints and certificate-signing
 * key usage, while leaf certificates get serverAuth and a subject alternative name list. writeFile
 * saves any of the PEM strings to disk.
 */
#include "platform/http/support/certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "platform/http/certificate_pins.hpp"

namespace quib::testing {
namespace {

// Lets unique_ptr release OpenSSL objects through their matching free function, so a throw from
// check frees what was already allocated.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

// The returned pointer refers to the BIO's own buffer, so the text is copied out before the BIO is
// freed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

Key readKey(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "read key");
  return key;
}

Cert readCert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "read certificate");
  return cert;
}

// The context links issuer and subject so that values such as "hash" and "keyid:always" can
// compute key identifiers; X509_add_ext copies the extension, so the local one is freed
// afterwards.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

TlsIdentity build(const std::string& commonName, const CertificateNames& names, Validity validity,
                  bool isAuthority, const TlsIdentity* authority) {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the random 64-bit serial positive once it is encoded as an ASN.1
  // integer.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Days are offsets from the current time, widened to long before scaling; for example {-1, 365}
  // gives a certificate valid from one day ago until 365 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), long{validity.fromDays} * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), long{validity.toDays} * 86400);
  X509_set_pubkey(cert.get(), key.get());

  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);

  Cert issuerCert;
  Key issuerKey;
  if (authority) {
    issuerCert = readCert(authority->certificatePem);
    issuerKey = readKey(authority->privateKeyPem);
  }
  // Without an authority the certificate is its own issuer, so the issuer name equals the subject.
  X509* issuer = authority ? issuerCert.get() : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));

  if (isAuthority) {
    addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  }
  addExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
  if (authority) addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  std::string san;
  for (const auto& dns : names.dnsNames) san += (san.empty() ? "" : ",") + ("DNS:" + dns);
  for (const auto& ip : names.ipAddresses) san += (san.empty() ? "" : ",") + ("IP:" + ip);
  if (!san.empty()) addExtension(cert.get(), issuer, NID_subject_alt_name, san);

  // The signing key must belong to the issuer chosen above, or the certificate will not verify
  // against it.
  check(X509_sign(cert.get(), authority ? issuerKey.get() : key.get(), EVP_sha256()) > 0, "sign");

  TlsIdentity identity;
  identity.subjectName = commonName;
  Bio certBio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(certBio.get(), cert.get());
  identity.certificatePem = bioText(certBio.get());
  Bio keyBio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  identity.privateKeyPem = bioText(keyBio.get());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(cert.get(), EVP_sha256(), digest, &length);
  identity.sha256 = platform::http::formatFingerprint(digest, length);
  return identity;
}

// Chooses the common name from the first DNS name, then the first IP address, and falls back to a
// fixed label when both lists are empty.
std::string firstName(const CertificateNames& names) {
  if (!names.dnsNames.empty()) return names.dnsNames.front();
  if (!names.ipAddresses.empty()) return names.ipAddresses.front();
  return "quib test";
}

}  // namespace

TlsIdentity makeSelfSigned(const CertificateNames& names, Validity validity) {
  return build(firstName(names), names, validity, false, nullptr);
}

TlsIdentity makeAuthority(const std::string& commonName) {
  // Authorities have no alternative names and are valid from one day ago for one year.
  return build(commonName, {}, {-1, 365}, true, nullptr);
}

TlsIdentity issueCertificate(const TlsIdentity& authority, const CertificateNames& names,
                             Validity validity) {
  return build(firstName(names), names, validity, false, &authority);
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  // Truncates any existing file; write failures are detected through the stream state after the
  // write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace quib::testing
