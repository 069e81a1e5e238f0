#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace vexal::test {

// A fresh P-256 key and a certificate that the key signs itself, valid for a day, naming
// `host` (an IP literal) as subject and alternative name: trusted by nobody.
class SelfSignedCertificate {
 public:
  static Result<SelfSignedCertificate> create(const std::string& host = "127.0.0.1");

  // Owned here; servers that use them take references of their own.
  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::unique_ptr<X509, CertificateFree> certificate_;
};

}  // namespace vexal::test
