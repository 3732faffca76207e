/*
 * Table-driven checks of shell::top_level_navigation and shell::is_on_origin. top_level_navigation
 * sorts each URL the window is asked to open into one of three verdicts, measured against the
 * application origin: load it in place, open it outside, or refuse it. is_on_origin is also tested
 * on its own.
 */
#include <gtest/gtest.h>

#include "../../shell/core/navigation.hpp"

namespace {

using shell::NavigationVerdict;

// Scheme and host with no trailing slash and no port. Every row below is judged against this exact
// string.
constexpr const char* kOrigin = "korvane://localhost";

// One table row: the URL offered and the verdict expected for it.
struct Case {
    const char* url;
    NavigationVerdict verdict;
};

// Parameterised over Case, so each row runs and fails as a separate test.
class NavigationTest : public ::testing::TestWithParam<Case> {};

TEST_P(NavigationTest, KeepsTheWindowOnTheApplication) {
    // The URL is streamed into the failure message, so a failing row names itself.
    EXPECT_EQ(shell::top_level_navigation(GetParam().url, kOrigin), GetParam().verdict) << GetParam().url;
}

// The rows set the rules. The exact origin loads when it is followed by nothing, "/", "?" or "#".
// A blob: URL loads only when its inner origin is exactly the application's. Only http and https
// go outside, with the scheme matched case-insensitively and even when there is no host. A longer
// host, a port, user info, another host or a single slash is refused, and so is every other
// scheme, the empty string and a scheme-relative URL.
INSTANTIATE_TEST_SUITE_P(
    Table, NavigationTest,
    ::testing::Values(
        // The application's own pages: a reload, a cold route, queries and fragments.
        Case{"korvane://localhost/", NavigationVerdict::load}, Case{"korvane://localhost", NavigationVerdict::load},
        Case{"korvane://localhost/index.html", NavigationVerdict::load},
        Case{"korvane://localhost/memories/m-1?tier=all#top", NavigationVerdict::load},
        Case{"korvane://localhost?x=1", NavigationVerdict::load}, Case{"korvane://localhost#top", NavigationVerdict::load},
        // The page's own object URLs, as its downloads use them.
        Case{"blob:korvane://localhost/0b6c-41", NavigationVerdict::load},
        Case{"blob:https://korvane.example/0b6c-41", NavigationVerdict::refuse},
        Case{"blob:korvane://localhost.evil.example/0b6c-41", NavigationVerdict::refuse},
        Case{"blob:null/0b6c-41", NavigationVerdict::refuse}, Case{"blob:", NavigationVerdict::refuse},
        // Look-alikes of the application's origin are other origins.
        Case{"korvane://localhost.evil.example/", NavigationVerdict::refuse},
        Case{"korvane://localhost:8080/", NavigationVerdict::refuse},
        Case{"korvane://localhost@evil.example/", NavigationVerdict::refuse},
        Case{"korvane://other/", NavigationVerdict::refuse}, Case{"korvane:/localhost/", NavigationVerdict::refuse},
        // Web addresses go to the browser, whatever the opener then makes of them.
        Case{"https://korvane.example/docs", NavigationVerdict::open_outside},
        Case{"http://127.0.0.1:9/followed", NavigationVerdict::open_outside},
        Case{"HTTPS://korvane.example/", NavigationVerdict::open_outside},
        Case{"https://localhost/", NavigationVerdict::open_outside},
        Case{"http:no-host", NavigationVerdict::open_outside},
        // Every other scheme stays out of the window.
        Case{"file:///etc/passwd", NavigationVerdict::refuse},
        Case{"data:text/html,<p>elsewhere</p>", NavigationVerdict::refuse},
        Case{"about:blank", NavigationVerdict::refuse}, Case{"about:srcdoc", NavigationVerdict::refuse},
        Case{"javascript:alert(1)", NavigationVerdict::refuse}, Case{"mailto:support@korvane.example", NavigationVerdict::refuse},
        Case{"ftp://korvane.example/", NavigationVerdict::refuse}, Case{"httpx://korvane.example/", NavigationVerdict::refuse},
        Case{"", NavigationVerdict::refuse}, Case{"//korvane.example/", NavigationVerdict::refuse}));

// The origin must match in full and then end or be followed by a path: a longer host and a shorter
// prefix both fail. An empty origin does not match an arbitrary string.
TEST(NavigationOrigin, OnlyTheOriginItselfAndWhatFollowsIt) {
    EXPECT_TRUE(shell::is_on_origin("korvane://localhost/a", kOrigin));
    EXPECT_FALSE(shell::is_on_origin("korvane://localhostx/", kOrigin));
    EXPECT_FALSE(shell::is_on_origin("korvane://local", kOrigin));
    EXPECT_FALSE(shell::is_on_origin("anything", ""));
}

}  // namespace
