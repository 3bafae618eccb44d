#pragma once

// Certificates for AutoMTLS: each side of a plugin connection makes a fresh
// self-signed one and the other side trusts exactly that certificate.

#include <string>
#include <string_view>

#include "base/result.h"

namespace framework::plugin {

struct Certificate {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8, unencrypted: it never leaves the process
  std::string cert_der;
};

// EC P-256, SAN DNS:localhost, random 128-bit serial, valid from 30 s ago
// for a year, usable for both server and client authentication.
base::Result<Certificate> GenerateCertificate();

base::Result<std::string> DerToPem(std::string_view der);
// The first certificate of a PEM text, as DER; an error when there is none.
base::Result<std::string> PemToDer(std::string_view pem);

}  // namespace framework::plugin
