// A throwaway TLS identity for tests of wss:// connections: a self-signed
// ECDSA P-256 certificate for 127.0.0.1, ::1 and localhost, valid for a day,
// that is also its own certificate authority. A client that trusts it (for
// instance through SSL_CERT_FILE) verifies the server with peer and host-name
// checks switched on, as in production.
//
// Generating one takes about a millisecond.
#pragma once

#include <string>

#include "tessival/core/expected.hpp"

namespace tessival::relay_sim {

struct TestCertificate {
    std::string certificate_pem;
    std::string private_key_pem;
};

[[nodiscard]] core::Expected<TestCertificate> make_test_certificate();

}  // namespace tessival::relay_sim
