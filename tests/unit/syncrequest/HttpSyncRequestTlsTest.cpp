// https URLs are spoken over TLS and the server's certificate is checked.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "ScriptedServer.h"
#include "util/Text.h"
#include "web/HttpSyncRequest.h"

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A self-signed certificate for 127.0.0.1, written as PEM files into dir.
bool WriteSelfSignedCertificate(const std::string& certPath, const std::string& keyPath)
{
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Deleter> cert(X509_new());
    if (!key || !cert)
        return false;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        if (!extension)
            return false;
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return false;
    File certFile(std::fopen(certPath.c_str(), "wb"));
    File keyFile(std::fopen(keyPath.c_str(), "wb"));
    return certFile && keyFile && PEM_write_X509(certFile.get(), cert.get()) == 1 &&
           PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

class TlsServer {
public:
    TlsServer(const std::string& cert, const std::string& key) : server_(cert.c_str(), key.c_str())
    {
        server_.Get("/secret", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("over tls", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0)
            thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~TlsServer()
    {
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }
    bool Ok() const { return port_ > 0 && server_.is_valid(); }
    std::u16string Url() const { return Utf8ToWide("https://127.0.0.1:" + std::to_string(port_) + "/secret"); }

private:
    httplib::SSLServer server_;
    int port_ = -1;
    std::thread thread_;
};

TEST(HttpSyncRequestTls, HttpsUrlStartsATlsHandshake)
{
    ScriptedServer plain(ScriptedServer::Canned(ScriptedServer::Response(200, "plain text")));
    ASSERT_TRUE(plain.Ok());
    std::u16string url = Utf8ToWide("https://127.0.0.1:" + std::to_string(plain.Port()) + "/x");
    std::string response;
    EXPECT_EQ(HttpSyncRequest(url.c_str(), nullptr, nullptr, 0, response), 0);
    EXPECT_EQ(response, "");
    ASSERT_EQ(plain.Requests().size(), 1u);
    const std::string first = plain.Requests()[0];
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], '\x16') << "a TLS handshake record, not a request line";
    EXPECT_EQ(first.find("GET /x"), std::string::npos);
}

TEST(HttpSyncRequestTls, CertificateIsVerified)
{
    auto dir = std::filesystem::temp_directory_path() / ("kelp-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    ASSERT_TRUE(WriteSelfSignedCertificate(cert, key));
    {
        TlsServer server(cert, key);
        ASSERT_TRUE(server.Ok());
        std::u16string url = server.Url();

        std::string response;
        EXPECT_EQ(HttpSyncRequest(url.c_str(), nullptr, nullptr, 0, response), 0)
            << "a certificate no authority vouches for is refused";
        EXPECT_EQ(response, "");

        HttpSyncLimits trusting;
        trusting.caFile = cert;
        EXPECT_EQ(HttpSyncRequest(url.c_str(), nullptr, nullptr, 0, response, trusting), 1);
        EXPECT_EQ(response, "over tls");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
