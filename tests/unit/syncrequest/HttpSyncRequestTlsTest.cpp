// https URLs are spoken over TLS and the server's certificate is checked.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "ScriptedServer.h"
#include "support/LoopbackServer.h"
#include "util/Text.h"
#include "http/HttpSyncRequest.h"

namespace {

// Frees the generated key when the unique_ptr goes out of scope, so every early false return in
// WriteSelfSignedCertificate releases it.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
// Closing through fclose at scope end also flushes the PEM text that was written through the FILE
// buffer.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A self-signed certificate for 127.0.0.1, written as PEM files into dir.
bool WriteSelfSignedCertificate(const std::string& certPath, const std::string& keyPath)
{
    // EVP_EC_gen returns null on failure, and the check below turns that, or a failed X509_new,
    // into false.
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Deleter> cert(X509_new());
    if (!key || !cert)
        return false;
    // The version field counts from zero, so 2 makes an X.509 v3 certificate, which the extensions
    // added below need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // The validity window opens an hour before now and closes a day after, so a check made right
    // after creation falls inside it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer set to the subject's own name makes the certificate self-signed; X509_sign below
    // signs it with its own key.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        if (!extension)
            return false;
        // X509_add_ext stores its own copy, so the local extension must be freed right after or it
        // leaks on every pass.
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    // X509_sign returns the signature size, so 0 means signing failed.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return false;
    File certFile(std::fopen(certPath.c_str(), "wb"));
    File keyFile(std::fopen(keyPath.c_str(), "wb"));
    // The short-circuit order skips writing the key once the certificate write fails, and either
    // file failing to open gives false.
    return certFile && keyFile && PEM_write_X509(certFile.get(), cert.get()) == 1 &&
           PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

// Serves /secret and /redirect over TLS with the given PEM files; both routes are registered
// before Start, and Ok reports whether Start succeeded.
class TlsServer {
public:
    TlsServer(const std::string& cert, const std::string& key) : server_(kelptest::LoopbackServer::Tls{cert, key})
    {
        server_.Http().Get("/secret", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("over tls", "text/plain");
        });
        // Sends the client on to the address in "to": test input, loopback only.
        server_.Http().Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.get_param_value("to"), 302);
        });
        started_ = server_.Start();
    }
    bool Ok() const { return started_; }
    // Wide because HttpSyncRequest takes a UTF-16 URL; Base stays narrow for building redirect
    // targets.
    std::u16string Url() const { return Utf8ToWide(Base() + "/secret"); }
    std::string Base() const { return server_.Url(""); }

private:
    kelptest::LoopbackServer server_;
    bool started_ = false;
};

// A clear-text server on an https URL must see TLS bytes, not an HTTP request line: ReadRequest
// stops at a first byte that is not a letter, so Requests()[0] holds only the client's opening
// record, and the canned plain reply cannot finish the handshake, giving 0 and an empty body.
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
    // The process id in the folder name keeps test processes running at the same time from sharing
    // the certificate files.
    auto dir = std::filesystem::temp_directory_path() / ("kelp-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    ASSERT_TRUE(WriteSelfSignedCertificate(cert, key));
    {
        // The inner block destroys the server before remove_all deletes the files it was started
        // with.
        TlsServer server(cert, key);
        ASSERT_TRUE(server.Ok());
        std::u16string url = server.Url();

        std::string response;
        // With default limits only the system's authorities are trusted, so the self-signed
        // certificate fails verification.
        EXPECT_EQ(HttpSyncRequest(url.c_str(), nullptr, nullptr, 0, response), 0)
                << "a certificate no authority vouches for is refused";
        EXPECT_EQ(response, "");

        HttpSyncLimits trusting;
        // Naming the certificate itself as caFile makes it the trust anchor, so the same request
        // now succeeds.
        trusting.caFile = cert;
        EXPECT_EQ(HttpSyncRequest(url.c_str(), nullptr, nullptr, 0, response, trusting), 1);
        EXPECT_EQ(response, "over tls");
    }
    std::filesystem::remove_all(dir);
}

// A fresh self-signed certificate for each test, removed afterwards.
class TlsFiles {
public:
    TlsFiles()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name is added to the pid so each test in one process gets its own folder.
        dir_ = std::filesystem::temp_directory_path() / ("kelp-tls-" + std::to_string(getpid()) + "-" + info->name());
        std::filesystem::create_directories(dir_);
        ok_ = WriteSelfSignedCertificate(Cert(), Key());
    }
    ~TlsFiles()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    bool Ok() const { return ok_; }
    std::string Cert() const { return (dir_ / "cert.pem").string(); }
    std::string Key() const { return (dir_ / "key.pem").string(); }

private:
    std::filesystem::path dir_;
    bool ok_ = false;
};

TEST(HttpSyncRequestTls, RedirectionNeverLeavesTlsForClearText)
{
    TlsFiles files;
    ASSERT_TRUE(files.Ok());
    TlsServer tls(files.Cert(), files.Key());
    ASSERT_TRUE(tls.Ok());
    // The clear-text side: answers anything, and sends /up on to the TLS server.
    const std::string secureTarget = tls.Base() + "/secret";
    ScriptedServer plain([&secureTarget](ScriptedServer&, int fd, const std::string& request) {
        // rfind with position 0 is a prefix test on the request line.
        if (request.rfind("GET /up", 0) == 0)
            ScriptedServer::Send(fd, ScriptedServer::Response(302, "", "Location: " + secureTarget + "\r\n"));
        else
            ScriptedServer::Send(fd, ScriptedServer::Response(200, "in clear text"));
    });
    ASSERT_TRUE(plain.Ok());
    struct Case {
        const char* name;
        std::string url;
        int result;
        std::string body;
        // How many connections the clear-text server should see during this case; the first case
        // expects 0, proving the client refused before connecting.
        int plainConnections;
    } cases[] = {
            {"https to http is refused", tls.Base() + "/redirect?to=" + plain.Base() + "/down", 0, "", 0},
            {"https to https is followed", tls.Base() + "/redirect?to=/secret", 1, "over tls", 0},
            {"http to https is followed", plain.Base() + "/up", 1, "over tls", 1},
    };
    HttpSyncLimits limits;
    limits.caFile = files.Cert();
    int connectionsBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset so a refusal is seen to clear the response to "" rather than leave it.
        std::string response = "left over";
        EXPECT_EQ(HttpSyncRequest(Utf8ToWide(c.url).c_str(), nullptr, nullptr, 0, response, limits), c.result);
        EXPECT_EQ(response, c.body);
        // Connections is cumulative, so each case compares against the count left by the previous
        // one.
        EXPECT_EQ(plain.Connections() - connectionsBefore, c.plainConnections);
        connectionsBefore = plain.Connections();
    }
}

}  // namespace
