/*
 * Creates a self-signed P-256 certificate and its private key for the sandbox, both as PEM text.
 * Each OpenSSL object is owned by a unique_ptr with its matching free function, so fail() can
 * throw at any step and still release what was built. check() turns OpenSSL's results, which are
 * positive on success, into that same exception.
 */
#include "sandbox/certificate.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "platform/error.hpp"

namespace quib::sandbox {

namespace {

// Binds the free function as a template argument, which gives unique_ptr a deleter without state.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

[[noreturn]] void fail(const std::string& what) {
  // Takes the earliest queued OpenSSL error for the message and then clears the queue, so a later
  // failure does not report a stale one; with none queued, the reason is "unknown error".
  unsigned long code = ERR_get_error();
  char reason[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw Error("certificate: " + what + ": " + reason);
}

void check(int result, const char* what) {
  if (result <= 0) fail(what);
}

void addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is set as both issuer and subject. The "hash" subject key identifier reads the
  // public key from it, which is why the extensions are added after X509_set_pubkey.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!extension) fail(std::string("extension ") + OBJ_nid2sn(nid));
  check(X509_add_ext(cert, extension.get(), -1), "add extension");
}

std::string readAll(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // BIO_get_mem_data gives a pointer into the BIO's buffer and its length; the string copies it
  // while the BIO is still alive.
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

SelfSignedCertificate generateSelfSignedCertificate(const std::string& commonName) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");

  CertPtr cert(X509_new());
  if (!cert) fail("X509_new");
  check(X509_set_version(cert.get(), X509_VERSION_3), "version");

  // A random 64-bit serial, so a client never sees two certificates with the same one.
  unsigned char serialBytes[8];
  check(RAND_bytes(serialBytes, sizeof serialBytes), "serial");
  // Clearing the top bit keeps the serial a positive ASN.1 integer.
  serialBytes[0] &= 0x7F;
  BignumPtr serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
    fail("serial");

  // Valid from an hour before now, so a client whose clock is slightly behind still accepts it,
  // until 30 days ahead (2,592,000 seconds).
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600))
    fail("validity");
  check(X509_set_pubkey(cert.get(), key.get()), "public key");

  X509_NAME* name = X509_get_subject_name(cert.get());
  // A length of -1 makes OpenSSL take the name's length up to its terminating NUL.
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0),
        "subject");
  // Issuer and subject are the same name, so the certificate names itself as its signer.
  check(X509_set_issuer_name(cert.get(), name), "issuer");

  // Its own trust anchor: a client may pin it with the PEM written by --cert-out.
  addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), NID_subject_key_identifier, "hash");
  // It covers localhost and both loopback addresses, whatever the common name says.
  addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");

  check(X509_sign(cert.get(), key.get(), EVP_sha256()), "sign");

  SelfSignedCertificate out;
  BioPtr certBio(BIO_new(BIO_s_mem()));
  if (!certBio) fail("BIO_new");
  check(PEM_write_bio_X509(certBio.get(), cert.get()), "write certificate");
  out.certificatePem = readAll(certBio.get());

  BioPtr keyBio(BIO_new(BIO_s_mem()));
  if (!keyBio) fail("BIO_new");
  // No cipher or passphrase is given, so the key PEM is written unencrypted.
  check(PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
        "write key");
  out.privateKeyPem = readAll(keyBio.get());
  return out;
}

}  // namespace quib::sandbox
