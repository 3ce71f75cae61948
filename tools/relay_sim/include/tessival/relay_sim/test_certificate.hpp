// A throwaway TLS identity for tests of wss:// connections: a self-signed
// ECDSA P-256 certificate for 127.0.0.1, ::1 and localhost, valid for a day,
// that is also its own certificate authority. A client that trusts it (for
// instance through SSL_CERT_FILE) verifies the server with peer and host-name
// checks switched on, as in production.
//
// Generating one takes about a millisecond. The options below make the
// expired, not-yet-valid and other-host variants.
#pragma once

#include <string>

#include "tessival/core/expected.hpp"

namespace tessival::relay_sim {

struct TestCertificate {
    std::string certificate_pem;
    std::string private_key_pem;
};

[[nodiscard]] core::Expected<TestCertificate> make_test_certificate();

// For tests of certificates a client must refuse: a validity window other
// than the default (seconds from now) or other subject names.
struct TestCertificateOptions {
    long valid_from_seconds = -60L * 60;
    long valid_until_seconds = 24L * 60 * 60;
    std::string subject_alt_names = "IP:127.0.0.1,IP:::1,DNS:localhost";
};

[[nodiscard]] core::Expected<TestCertificate> make_test_certificate(const TestCertificateOptions& options);

}  // namespace tessival::relay_sim
