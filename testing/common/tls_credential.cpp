#include "common/tls_credential.hpp"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace corvane::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("cannot issue the test certificate: ") + what);
}

}  // namespace

Credential Credential::issue(const std::string& common_name, const std::string& alt_names, const Credential* issuer,
                             bool ca) {
  static std::atomic<long> serial{1};
  Credential made;
  made.key.reset(EVP_EC_gen("P-256"));
  made.cert.reset(X509_new());
  check(made.key && made.cert, "key");
  X509* cert = made.cert.get();
  const Credential& signer = issuer != nullptr ? *issuer : made;
  check(X509_set_version(cert, 2) && ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++) &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -60) && X509_gmtime_adj(X509_getm_notAfter(cert), 3600) &&
            X509_set_pubkey(cert, made.key.get()),
        "fields");
  X509_NAME* subject = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0),
        "subject");
  check(X509_set_issuer_name(cert, X509_get_subject_name(signer.cert.get())), "issuer");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, signer.cert.get(), cert, nullptr, nullptr, 0);
  const auto extend = [&](int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr && X509_add_ext(cert, extension, -1), "extension");
    X509_EXTENSION_free(extension);
  };
  extend(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  extend(NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  if (!ca) extend(NID_ext_key_usage, "serverAuth");
  if (!alt_names.empty()) extend(NID_subject_alt_name, alt_names);
  check(X509_sign(cert, signer.key.get(), EVP_sha256()) > 0, "signature");
  return made;
}

std::string Credential::cert_pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  check(out && PEM_write_bio_X509(out.get(), cert.get()), "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace corvane::testing
