// wss:// verification cannot be talked round: a certificate that is not
// trusted, has expired, is not valid yet or names another host is refused,
// the refusal is logged, retried, and not one byte of the subscription
// reaches the server. A process of its own: the client loads the trust store
// (SSL_CERT_FILE) once, so every identity the tests trust is written there
// before the first connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "tessival/testing/async_test_support.hpp"
#include "tessival/testing/relay_client.hpp"
#include "tessival/async/task.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/net/ws_client.hpp"
#include "tessival/relay_sim/server.hpp"
#include "tessival/relay_sim/test_certificate.hpp"

namespace tessival::net {

using core::LogCapture;
namespace {

using namespace std::chrono_literals;
using async::testing::eventually;
using relay_sim::Session;
using relay_sim::TestCertificateOptions;

constexpr long kDay = 24L * 60 * 60;

struct Identities {
    relay_sim::TestCertificate valid;
    relay_sim::TestCertificate expired;
    relay_sim::TestCertificate not_yet_valid;
    relay_sim::TestCertificate other_host;
    relay_sim::TestCertificate untrusted;
    std::filesystem::path trust_file;
};

// Made once per process; all but `untrusted` go into the trust store.
const Identities& identities() {
    static const Identities made = [] {
        const auto make = [](TestCertificateOptions options) {
            auto made_one = relay_sim::make_test_certificate(options);
            if (!made_one) throw std::runtime_error(made_one.error());
            return *made_one;
        };
        Identities ids;
        ids.valid = make({});
        ids.expired = make({-2 * kDay, -60});
        ids.not_yet_valid = make({kDay, 2 * kDay});
        ids.other_host = make({-3600, kDay, "DNS:relay.invalid"});
        ids.untrusted = make({});
        ids.trust_file =
            std::filesystem::temp_directory_path() / ("tessival-tls-trust-" + std::to_string(::getpid()) + ".pem");
        std::ofstream(ids.trust_file) << ids.valid.certificate_pem << ids.expired.certificate_pem
                                      << ids.not_yet_valid.certificate_pem << ids.other_host.certificate_pem;
        ::setenv("SSL_CERT_FILE", ids.trust_file.c_str(), 1);
        return ids;
    }();
    return made;
}

class WsTlsRefusal : public ::testing::Test {
protected:
    static void SetUpTestSuite() { identities(); }
    static void TearDownTestSuite() { std::filesystem::remove(identities().trust_file); }
};

// A wss relay with `identity` that sends one depth change after the subscribe request.
std::unique_ptr<relay_sim::Server> tls_relay(const relay_sim::TestCertificate& identity) {
    relay_sim::ServerOptions options;
    options.tls = relay_sim::TlsConfig{identity.certificate_pem, identity.private_key_pem};
    options.routes["/api/ws/l2"] = [](Session& session) -> boost::asio::awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1,"size":1})");
        co_await session.wait_closed();
    };
    auto server = relay_sim::Server::start(std::move(options));
    EXPECT_TRUE(server) << server.error();
    return std::move(*server);
}

struct TlsClient : testing::RunningRelayClient {
    explicit TlsClient(std::string url)
        : RunningRelayClient(std::move(url), testing::RelayClientOptions{.timing = FeedTiming{.retry_pause = 20ms}}) {}
};

std::vector<std::string> warnings(const LogCapture& log) {
    const std::string marker = " WARN tessival::ws_client: ";
    std::vector<std::string> found;
    for (const std::string& line : log.lines()) {
        if (const auto at = line.find(marker); at != std::string::npos)
            found.push_back(line.substr(at + marker.size()));
    }
    return found;
}

TEST_F(WsTlsRefusal, ATrustedValidCertificateForTheHostConnects) {
    LogCapture log;
    auto server = tls_relay(identities().valid);
    TlsClient client(server->url("/api/ws/l2"));
    EXPECT_TRUE(eventually([&] { return client.depth->try_receive().has_value(); }));
    EXPECT_TRUE(warnings(log).empty());
}

TEST_F(WsTlsRefusal, UntrustedExpiredNotYetValidOrOtherHostCertificatesAreRefused) {
    struct Case {
        const char* name;
        const relay_sim::TestCertificate* identity;
    };
    const Identities& ids = identities();
    for (const Case& c : {Case{"untrusted", &ids.untrusted}, Case{"expired", &ids.expired},
                          Case{"not yet valid", &ids.not_yet_valid}, Case{"other host", &ids.other_host}}) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto server = tls_relay(*c.identity);
        const std::string url = server->url("/api/ws/l2");
        TlsClient client(url);

        // Refused at the handshake, logged, and tried again.
        ASSERT_TRUE(eventually([&] { return warnings(log).size() >= 2; }));
        for (const std::string& warning : warnings(log)) {
            EXPECT_EQ(warning.rfind("L2 WS connect failed (" + url + "): TLS error: ", 0), 0u) << warning;
            EXPECT_NE(warning.find("certificate verify failed"), std::string::npos) << warning;
        }
        // Nothing flowed either way: no upgrade request, no frame, no record.
        for (const auto& record : server->transcript().connections()) {
            EXPECT_EQ(record.http_status, 0u);
            EXPECT_TRUE(record.target.empty());
            EXPECT_TRUE(record.frames.empty());
        }
        EXPECT_FALSE(client.depth->try_receive());
        EXPECT_FALSE(client.task->finished());
    }
}

}  // namespace
}  // namespace tessival::net
