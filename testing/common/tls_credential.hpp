#pragma once
// Certificates that tests issue themselves, for loopback TLS fakes: a key
// and its certificate, valid from a minute ago for an hour.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace corvane::testing {

struct Credential {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};

  // A certificate for `common_name` with the subjectAltName entries
  // `alt_names` ("IP:127.0.0.1", "DNS:host"; none when empty), signed by
  // `issuer`, or by its own key when there is none. A `ca` may sign others.
  // Throws std::runtime_error when OpenSSL refuses a step.
  static Credential issue(const std::string& common_name, const std::string& alt_names, const Credential* issuer,
                          bool ca = false);

  std::string cert_pem() const;
};

}  // namespace corvane::testing
