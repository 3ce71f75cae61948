/*
 * Makes a self-signed P-256 certificate in memory and returns it and its key as PEM text. The
 * OpenSSL objects belong to unique_ptrs whose deleters call the matching free function, so an
 * early error return releases what was made before it. Name, validity, public key and extensions
 * are set before signing, because the signature covers them.
 */
#include "tessival/relay_sim/test_certificate.hpp"

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tessival::relay_sim {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// Builds an extension from OpenSSL's configuration text and appends it; false means that the text
// did not parse or the extension could not be added.
bool add_extension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject here because it signs itself. The subject key
    // identifier's "hash" is computed from the subject's public key, so the key must be set before
    // this runs.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not adding succeeded.
    X509_EXTENSION_free(extension);
    return added;
}

template <class Write>
std::string to_pem(Write write) {
    const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // An empty string stands for failure, which the caller checks for after both writes.
    if (!bio || !write(bio.get())) return {};
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes are copied into the string before
    // the BIO is freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

core::Expected<TestCertificate> make_test_certificate() { return make_test_certificate(TestCertificateOptions{}); }

core::Expected<TestCertificate> make_test_certificate(const TestCertificateOptions& options) {
    // The key.
    const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    if (!key) return core::unexpected("cannot generate a P-256 key");

    // The certificate: its own issuer, valid from an hour ago for a day unless told otherwise.
    const std::unique_ptr<X509, CertificateFree> certificate(X509_new());
    if (!certificate) return core::unexpected("cannot create a certificate");
    X509* cert = certificate.get();
    // X.509 versions count from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), options.valid_from_seconds);
    X509_gmtime_adj(X509_getm_notAfter(cert), options.valid_until_seconds);
    X509_set_pubkey(cert, key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tessival test"), -1,
                               -1, 0);
    // Copies the subject name as issuer, so the name entry has to be added first.
    X509_set_issuer_name(cert, name);
    const bool extended = add_extension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
                          add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign") &&
                          add_extension(cert, NID_ext_key_usage, "serverAuth") &&
                          add_extension(cert, NID_subject_alt_name, options.subject_alt_names.c_str()) &&
                          add_extension(cert, NID_subject_key_identifier, "hash");
    if (!extended) return core::unexpected("cannot add the certificate's extensions");
    // X509_sign returns the signature's size, so success is a nonzero value and not necessarily 1.
    if (X509_sign(cert, key.get(), EVP_sha256()) == 0) return core::unexpected("cannot sign the certificate");

    // Both as PEM.
    TestCertificate result;
    result.certificate_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert) == 1; });
    result.private_key_pem = to_pem(
        [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; });
    if (result.certificate_pem.empty() || result.private_key_pem.empty()) return core::unexpected("cannot write PEM");
    return result;
}

}  // namespace tessival::relay_sim
