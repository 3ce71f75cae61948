/*
 * Checks what respond_to answers for a URI and its path: the embedded bytes for a page file of the
 * app, a plain-text 404 for the rest. The expected successes come from embedded_files itself, so a
 * newly embedded file is covered without a change here. The content security policy is compared as
 * a whole string.
 */
#include "tessival/shell/asset_response.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tessival/shell/assets.hpp"

namespace tessival::shell {
namespace {

// The size is passed explicitly, as the body is a run of bytes with no promised terminating zero.
std::string body_text(const AssetResponse& response) {
    return {reinterpret_cast<const char*>(response.body.data()), response.body.size()};
}

TEST(AssetResponse, ServesEachPageFileWithStatusOkAndItsType) {
    for (const EmbeddedFile& file : embedded_files()) {
        const std::string uri = "tessival://app" + std::string(file.path);
        const AssetResponse response = respond_to(uri, file.path);
        EXPECT_EQ(response.status, 200u) << uri;
        EXPECT_EQ(response.reason, "OK");
        EXPECT_EQ(response.content_type, content_type_for(file.path));
        EXPECT_EQ(response.body.data(), file.bytes.data()) << "served without a copy";
        EXPECT_EQ(response.body.size(), file.bytes.size());
    }
}

// The path is given apart from the URI, so a row can pair a known path with a wrong host.
struct NotFoundCase {
    const char* uri;
    const char* path;
};

class AssetNotFound : public testing::TestWithParam<NotFoundCase> {};

TEST_P(AssetNotFound, AnswersPlainText404) {
    const AssetResponse response = respond_to(GetParam().uri, GetParam().path);
    EXPECT_EQ(response.status, 404u);
    EXPECT_EQ(response.reason, "Not Found");
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(body_text(response), "Not Found");
}

// "/" is not turned into an index page. The last three rows ask for /main.js, so only the host,
// port or user info can cause their 404.
INSTANTIATE_TEST_SUITE_P(UnknownPathsAndHosts, AssetNotFound,
                         testing::Values(NotFoundCase{"tessival://app/missing.js", "/missing.js"},
                                         NotFoundCase{"tessival://app/", "/"},
                                         NotFoundCase{"tessival://app/icons/32x32.png", "/icons/32x32.png"},
                                         // A page file under another host is not the app's
                                         NotFoundCase{"tessival://other/main.js", "/main.js"},
                                         NotFoundCase{"tessival://app:8080/main.js", "/main.js"},
                                         NotFoundCase{"tessival://user@app/main.js", "/main.js"}));

// An exact match: a change to the policy, even in spacing, has to be made here as well.
TEST(ContentSecurityPolicy, IsTheConfiguredText) {
    EXPECT_EQ(kContentSecurityPolicy, "default-src 'self'; style-src 'self' 'unsafe-inline';");
}

}  // namespace
}  // namespace tessival::shell
