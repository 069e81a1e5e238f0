/*
 * Builds a self-signed certificate in memory: create makes a key, fills in the certificate, has
 * the helper add the address, then signs, and any refused step gives an error instead.
 */
#include "tls_cert.h"

#include <openssl/x509v3.h>

namespace vexal::test {

namespace {

bool addAlternativeName(X509* certificate, const std::string& host) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  // The IP: prefix makes OpenSSL parse the host as an address, so a DNS name yields no extension
  // and create fails.
  std::string value = "IP:" + host;
  X509_EXTENSION* extension =
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, value.c_str());
  if (!extension) return false;
  bool added = X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed either way.
  X509_EXTENSION_free(extension);
  return added;
}

}  // namespace

Result<SelfSignedCertificate> SelfSignedCertificate::create(const std::string& host) {
  SelfSignedCertificate made;
  made.key_.reset(EVP_EC_gen("P-256"));
  made.certificate_.reset(X509_new());
  X509* cert = made.certificate_.get();
  if (!made.key_ || !cert) return fail("self-signed certificate: out of memory");

  X509_NAME* name = X509_get_subject_name(cert);
  auto* commonName = reinterpret_cast<const unsigned char*>(host.c_str());
  // Order matters: the common name must be set before the subject is copied as issuer, and signing
  // comes last because the signature covers all the fields.
  bool ok = X509_set_version(cert, X509_VERSION_3) &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -60) &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 60 * 60) &&
            X509_set_pubkey(cert, made.key_.get()) &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, commonName, -1, -1, 0) &&
            X509_set_issuer_name(cert, name) && addAlternativeName(cert, host) &&
            X509_sign(cert, made.key_.get(), EVP_sha256()) > 0;
  if (!ok) return fail("self-signed certificate: OpenSSL refused a step");
  return made;
}

}  // namespace vexal::test
