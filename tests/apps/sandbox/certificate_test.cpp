/*
 * Generates a self-signed certificate and inspects it with OpenSSL. The PEM key must match the
 * certificate and have signed it, and the certificate must name localhost and both loopback
 * addresses but not another address. It must also be valid at this moment and carry the given
 * common name, and a second generation must produce a different key.
 */
#include "sandbox/certificate.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace quib::sandbox {
namespace {

TEST(SandboxCertificateTest, SelfSignedForLoopbackWithMatchingKey) {
  SelfSignedCertificate generated = generateSelfSignedCertificate("sandbox-test");

  // The PEM strings are parsed from memory BIOs. unique_ptr with the OpenSSL free functions
  // releases each object on every exit, including a failed ASSERT.
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
      BIO_new_mem_buf(generated.certificatePem.data(),
                      static_cast<int>(generated.certificatePem.size())),
      BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), X509_free);
  ASSERT_TRUE(cert);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
      BIO_new_mem_buf(generated.privateKeyPem.data(),
                      static_cast<int>(generated.privateKeyPem.size())),
      BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  ASSERT_TRUE(key);

  // check_private_key only matches the key pair; verify proves the certificate was signed with
  // that key. Both return 1 on success.
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
  EXPECT_EQ(X509_verify(cert.get(), key.get()), 1) << "signed with its own key";
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "::1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "10.0.0.1", 0), 0);

  std::time_t now = std::time(nullptr);
  // X509_cmp_time is negative when the certificate time is earlier than now and positive when
  // later, so these two checks place now inside the validity window.
  EXPECT_LT(X509_cmp_time(X509_get0_notBefore(cert.get()), &now), 0);
  EXPECT_GT(X509_cmp_time(X509_get0_notAfter(cert.get()), &now), 0);

  // A zero-filled 64-byte buffer, so the copied name comes back as a terminated string.
  char commonName[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, commonName,
                            sizeof commonName);
  EXPECT_STREQ(commonName, "sandbox-test");

  SelfSignedCertificate another = generateSelfSignedCertificate();
  EXPECT_NE(another.privateKeyPem, generated.privateKeyPem) << "a fresh key every start";
}

}  // namespace
}  // namespace quib::sandbox
