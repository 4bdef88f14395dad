// Request targets to file paths and query pairs; Range headers; HTTP dates; Host headers.
#include "serve/host_check.hpp"
#include "serve/http_date.hpp"
#include "serve/range_header.hpp"
#include "serve/static_service.hpp"
#include "serve/url_decoding.hpp"

#include <gtest/gtest.h>

namespace trellisan::serve {
namespace {

// relative_file_path drops leading, doubled and "." segments and percent-decodes. It returns
// nullopt for "..", whether literal or escaped, for NUL and for bytes that are not UTF-8. Bad
// escapes such as "%zz" or a lone "%" stay literal. Decoding happens before splitting, so "%2F"
// becomes a separator.
TEST(ServeDecoding, RelativeFilePaths) {
    struct Case {
        const char* raw;
        std::optional<std::string> rel;
    };
    const Case cases[] = {
        {"/", ""},
        {"", ""},
        {"/a.pdf", "a.pdf"},
        {"/sub/", "sub"},
        {"//sub//./x.html", "sub/x.html"},
        {"/a%20b%23c.pdf", "a b#c.pdf"},
        {"/a%26b%20%231.pdf", "a&b #1.pdf"},
        {"/100%.pdf", "100%.pdf"},      // a lone "%" stays
        {"/%zz.pdf", "%zz.pdf"},
        {"/x%2Fy", "x/y"},              // an encoded slash is a separator once decoded
        {"/../x", std::nullopt},
        {"/a/../b", std::nullopt},
        {"/%2e%2e/x", std::nullopt},     // ".." spelled with escapes
        {"/a%00b", std::nullopt},        // NUL cannot be in a file name
        {"/%ff.pdf", std::nullopt},      // not UTF-8
        {"/caf%C3%A9.pdf", "café.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(relative_file_path(c.raw), c.rel) << c.raw;
}

// In form data '+' becomes a space. Empty pairs are skipped, a key without '=' gets an empty
// value, and the split is at the first '=' only. Keys are decoded too ("u%72l" gives "url"). Bytes
// that are not UTF-8 become U+FFFD (EF BF BD) instead of failing, unlike in file paths.
TEST(ServeDecoding, FormPairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(parse_form("url=/x+y.html"), (Pairs{{"url", "/x y.html"}}));
    EXPECT_EQ(parse_form("url=%2Fa%20b&other=1"), (Pairs{{"url", "/a b"}, {"other", "1"}}));
    EXPECT_EQ(parse_form("&&url&x=%"), (Pairs{{"url", ""}, {"x", "%"}}));
    EXPECT_EQ(parse_form("u%72l=a=b"), (Pairs{{"url", "a=b"}}));
    EXPECT_EQ(parse_form(""), Pairs{});
    EXPECT_EQ(parse_form("url=%ff"), (Pairs{{"url", "\xEF\xBF\xBD"}}));
}

// The split is at the first '?', so any later '?' stays in the query.
TEST(ServeDecoding, SplitTarget) {
    EXPECT_EQ(split_target("/a?b=c?d").first, "/a");
    EXPECT_EQ(split_target("/a?b=c?d").second, "b=c?d");
    EXPECT_EQ(split_target("/a").second, "");
}

// Against a 1000-byte body: an end past the body is clamped ("500-5000" gives 500 bytes), and
// "-10" takes the last ten (1000-10 = 990, length 10), capped at the whole body. A start at or
// past 1000 is unsatisfiable. The unit ignores case but not spaces. Two or more ranges give
// Multiple, whether or not each one is satisfiable, and an overflowing number is ignored.
TEST(ServeRanges, SingleRangesAgainstAThousandBytes) {
    struct Case {
        const char* header;
        RangeKind kind;
        uint64_t first, length;
    };
    const Case cases[] = {
        {"bytes=0-99", RangeKind::Single, 0, 100},
        {"bytes=990-", RangeKind::Single, 990, 10},
        {"bytes=-10", RangeKind::Single, 990, 10},
        {"bytes=-5000", RangeKind::Single, 0, 1000},
        {"bytes=500-5000", RangeKind::Single, 500, 500},
        {"bytes=999-999", RangeKind::Single, 999, 1},
        {"BYTES = 0-0", RangeKind::Ignore, 0, 0},
        {"Bytes=0-0", RangeKind::Single, 0, 1},
        {"bytes=1000-", RangeKind::Unsatisfiable, 0, 0},
        {"bytes=5-2", RangeKind::Unsatisfiable, 0, 0},
        {"bytes=-0", RangeKind::Unsatisfiable, 0, 0},
        {"bytes=0-1,5-6", RangeKind::Multiple, 0, 0},
        {"bytes=0-1, 1000-", RangeKind::Multiple, 0, 0},
        {"items=0-1", RangeKind::Ignore, 0, 0},
        {"bytes=", RangeKind::Ignore, 0, 0},
        {"bytes=-", RangeKind::Ignore, 0, 0},
        {"bytes=a-b", RangeKind::Ignore, 0, 0},
        {"bytes=99999999999999999999-", RangeKind::Ignore, 0, 0},
    };
    for (const auto& c : cases) {
        RangeRequest r = parse_range(c.header, 1000);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        if (c.kind == RangeKind::Single) {
            EXPECT_EQ(r.range.first, c.first) << c.header;
            EXPECT_EQ(r.range.length, c.length) << c.header;
        }
    }
    // With an empty body, every range is unsatisfiable.
    EXPECT_EQ(parse_range("bytes=0-", 0).kind, RangeKind::Unsatisfiable);
    EXPECT_EQ(parse_range("bytes=-1", 0).kind, RangeKind::Unsatisfiable);
}

// The three accepted forms are IMF-fixdate, RFC 850 with a two-digit year, and asctime. Refused: a
// zone other than GMT, a one-digit day in the fixdate form, an unknown month and hour 25.
TEST(ServeDates, FormatsAndReadsAllThreeForms) {
    EXPECT_EQ(format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
    for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 CET", "Sun, 6 Nov 1994 08:49:37 GMT",
                            "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT"})
        EXPECT_FALSE(parse_http_date(bad).has_value()) << bad;
}

// Codings are matched case-insensitively as whole tokens, so "x-gzipped" does not count. A q of
// zero, however it is spelled, refuses gzip.
TEST(ServeGzip, AcceptEncodingValues) {
    EXPECT_TRUE(accepts_gzip("gzip"));
    EXPECT_TRUE(accepts_gzip("gzip, deflate, br"));
    EXPECT_TRUE(accepts_gzip("br;q=1.0, GZIP;q=0.5"));
    EXPECT_FALSE(accepts_gzip("gzip;q=0"));
    EXPECT_FALSE(accepts_gzip("gzip; q=0.000"));
    EXPECT_FALSE(accepts_gzip("deflate, br"));
    EXPECT_FALSE(accepts_gzip(""));
    EXPECT_FALSE(accepts_gzip("x-gzipped"));
}

TEST(ServeHosts, LoopbackNamesAndTheBoundAddress) {
    HostPolicy loopback{.port = 3000};
    struct Case {
        const char* host;
        bool allowed;
    };
    const Case on_loopback[] = {
        {"127.0.0.1", true},  {"127.0.0.1:3000", true},  {"localhost", true},      {"LocalHost:3000", true},
        {"[::1]", true},      {"[::1]:3000", true},      {"", false},              {"evil.example:3000", false},
        {"evil.example", false}, {"localhost:3001", false}, {"localhost:", false},  {"127.0.0.1:3000x", false},
        {"::1", false},       {"[::1", false},           {"10.0.0.5:3000", false}, {"localhost.:3000", false},
        {"127.1", false},     {"[::1]x", false},         {"localhost:03000", true},
    };
    for (const auto& c : on_loopback) EXPECT_EQ(host_allowed(c.host, loopback), c.allowed) << c.host;

    // With wildcard, any IP literal on the right port passes, but a DNS name does not.
    HostPolicy wildcard{.port = 8080, .wildcard = true};
    EXPECT_TRUE(host_allowed("192.168.1.7:8080", wildcard));
    EXPECT_TRUE(host_allowed("[fe80::1]:8080", wildcard));
    EXPECT_FALSE(host_allowed("myhost.lan:8080", wildcard));  // a DNS name never is
    EXPECT_FALSE(host_allowed("192.168.1.7:9999", wildcard));

    // bound_literal admits only that address, while loopback names still pass.
    HostPolicy bound{.port = 8080, .bound_literal = "192.168.1.7"};
    EXPECT_TRUE(host_allowed("192.168.1.7:8080", bound));
    EXPECT_FALSE(host_allowed("192.168.1.8:8080", bound));
    EXPECT_TRUE(host_allowed("localhost:8080", bound));
}

}  // namespace
}  // namespace trellisan::serve
