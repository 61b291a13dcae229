#pragma once

// Certificates for the tests' websocket servers on 127.0.0.1, in PEM. All share one key.

namespace quenna_app::tests {

// The authority the tests trust.
extern const char* const kTestAuthorityPem;
// Signed by that authority for "localhost" and 127.0.0.1.
extern const char* const kLocalCertificatePem;
// Signed by that authority for "elsewhere.test" only.
extern const char* const kElsewhereCertificatePem;
// For "localhost" and 127.0.0.1, signed by its own key: trusted by nobody.
extern const char* const kSelfSignedCertificatePem;
// The private key of all three.
extern const char* const kServerKeyPem;

}  // namespace quenna_app::tests
