/*
 * Checks is_app_uri against a table of addresses, each run as its own test with its expected
 * verdict. The accepted rows have the host exactly "app" and vary in path, query, fragment and the
 * case of the scheme.
 */
#include "tessival/shell/app_origin.hpp"

#include <gtest/gtest.h>

namespace tessival::shell {
namespace {

struct OriginCase {
    const char* uri;
    bool is_app;
};

class AppOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(AppOrigin, AcceptsOnlyTheAppsSchemeAndHost) { EXPECT_EQ(is_app_uri(GetParam().uri), GetParam().is_app); }

INSTANTIATE_TEST_SUITE_P(
    Uris, AppOrigin,
    testing::Values(OriginCase{"tessival://app/index.html", true}, OriginCase{"tessival://app/main.js?v=1#top", true},
                    OriginCase{"tessival://app/", true},
                    OriginCase{"TESSIVAL://app/index.html", true},  // schemes are case-insensitive
                    OriginCase{"tessival://APP/index.html", false}, OriginCase{"tessival://app.evil/index.html", false},
                    OriginCase{"tessival://evil/index.html", false}, OriginCase{"tessival://app:1/index.html", false},
                    OriginCase{"tessival://user@app/index.html", false}, OriginCase{"tessival:app/index.html", false},
                    OriginCase{"tessival:///index.html", false}, OriginCase{"http://app/index.html", false},
                    OriginCase{"http://127.0.0.1:30083/", false}, OriginCase{"about:blank", false},
                    OriginCase{"data:text/html,<p>x</p>", false}, OriginCase{"blob:tessival://app/1b4f0e98", false},
                    OriginCase{"javascript:alert(1)", false}, OriginCase{"", false}, OriginCase{"not a uri", false}));

}  // namespace
}  // namespace tessival::shell
