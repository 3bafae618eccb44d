/*
 * Builds a self-signed key and certificate in memory with OpenSSL, and converts single
 * certificates between PEM and DER. Generation runs in a fixed order: key, fields, names,
 * extensions, then the signature, and only the signed object is encoded. The OpenSSL objects sit
 * in smart pointers, so an early return frees what exists so far. Failures go through one helper
 * that turns OpenSSL's per-thread error queue into a base::Error.
 */
#include "framework/plugin/tls.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace framework::plugin {
namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Appends the oldest queued OpenSSL error to the text, or returns the text alone when the queue is
// empty. Clearing the rest keeps a later failure on this thread from reporting a stale cause.
base::Error OpenSSLError(std::string_view what) {
  std::string msg(what);
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    msg += ": ";
    msg += buf;
  }
  ERR_clear_error();
  return base::New(msg);
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating null, so the bytes are
  // copied out by length before the BIO is freed.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

base::Result<Certificate> GenerateCertificate() {
  KeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert(X509_new());
  BnPtr serial(BN_new());
  if (!key || !cert || !serial) {
    return OpenSSLError("generate key");
  }
  // The chain stops at the first failing call, so one error covers all the fields. Starting
  // validity 30 s back lets a peer whose clock runs slightly behind still accept the certificate.
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600) == nullptr ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    return OpenSSLError("fill certificate");
  }
  // The name belongs to the certificate and must not be freed here. Using it as issuer too is what
  // makes the certificate self-issued.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                                 -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1) {
    return OpenSSLError("certificate name");
  }
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::pair<int, const char*> extensions[] = {
      {NID_subject_alt_name, "DNS:localhost"},
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,digitalSignature,keyCertSign"},
      {NID_ext_key_usage, "serverAuth,clientAuth"},
  };
  for (const auto& [nid, value] : extensions) {
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &v3, nid, value));
    // X509_add_ext stores a copy, so ext still frees its own object; -1 appends at the end.
    if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1) {
      return OpenSSLError("certificate extension");
    }
  }
  // Signing comes last because the signature covers everything set above. Success returns the
  // signature's length, not 1, hence the test against zero.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    return OpenSSLError("sign certificate");
  }

  Certificate out;
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return OpenSSLError("encode certificate");
  }
  out.cert_pem = BioText(cert_bio.get());
  out.key_pem = BioText(key_bio.get());
  // Given a null pointer, i2d_X509 allocates the buffer itself, and OPENSSL_free must release it.
  unsigned char* der = nullptr;
  int len = i2d_X509(cert.get(), &der);
  if (len <= 0) {
    return OpenSSLError("encode certificate");
  }
  out.cert_der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

base::Result<std::string> DerToPem(std::string_view der) {
  // d2i_X509 moves the pointer it is given past the bytes it reads, so it gets this local one.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!cert || !bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
    return OpenSSLError("no DER certificate");
  }
  return BioText(bio.get());
}

base::Result<std::string> PemToDer(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // A failed BIO leaves cert null as well, so the one check below covers both failures.
  X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) {
    return OpenSSLError("no PEM certificate");
  }
  unsigned char* der = nullptr;
  int len = i2d_X509(cert.get(), &der);
  if (len <= 0) {
    return OpenSSLError("encode certificate");
  }
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

}  // namespace framework::plugin
