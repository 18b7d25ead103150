#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "util.h"

namespace {

struct Split {
    std::string scheme, user, pass, host, path;
    int port;
};

Split split(const char *url)
{
    char scheme[32], user[64], pass[64], host[128], path[256];
    int port = 12345;
    url_split(url, scheme, sizeof(scheme), user, sizeof(user), pass, sizeof(pass), host, sizeof(host),
              &port, path, sizeof(path));
    return {scheme, user, pass, host, path, port};
}

struct SplitCase {
    const char *url;
    Split want;
};

class UrlSplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(UrlSplitTable, GivesEveryPart)
{
    const SplitCase &c = GetParam();
    Split got = split(c.url);
    EXPECT_EQ(got.scheme, c.want.scheme) << c.url;
    EXPECT_EQ(got.user, c.want.user) << c.url;
    EXPECT_EQ(got.pass, c.want.pass) << c.url;
    EXPECT_EQ(got.host, c.want.host) << c.url;
    EXPECT_EQ(got.port, c.want.port) << c.url;
    EXPECT_EQ(got.path, c.want.path) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, UrlSplitTable,
    ::testing::Values(
        SplitCase{"srt://admin:se%40cret@192.0.2.10:555?streamid=live/cam1",
                  {"srt", "admin", "se@cret", "192.0.2.10", "?streamid=live/cam1", 555}},
        SplitCase{"srt://us%40er:pw@h:1/x", {"srt", "us@er", "pw", "h", "/x", 1}},
        SplitCase{"srt://host", {"srt", "", "", "host", "", -1}},
        SplitCase{"host:555", {"host", "", "", "555", "", -1}},
        SplitCase{"no-colon-at-all/x?y", {"", "", "", "", "no-colon-at-all/x?y", -1}},
        SplitCase{"srt://[2001:db8::1]:700", {"srt", "", "", "2001:db8::1", "", 700}},
        SplitCase{"srt://[2001:db8::1]", {"srt", "", "", "2001:db8::1", "", -1}},
        SplitCase{"srt://bob@h:1", {"srt", "", "", "h", "", 1}},
        SplitCase{"srt:h:9", {"srt", "", "", "h", "", 9}},
        SplitCase{"srt:/h:9", {"srt", "", "", "h", "", 9}},
        SplitCase{"srt://h:555?streamid=x", {"srt", "", "", "h", "?streamid=x", 555}},
        SplitCase{"srt://h:/x", {"srt", "", "", "h", "/x", 0}},
        SplitCase{"srt://", {"srt", "", "", "", "", -1}},
        SplitCase{"srt:///path", {"srt", "", "", "", "/path", -1}},
        SplitCase{"srt://a:b@c:d@h:7", {"srt", "c", "d", "h", "", 7}},
        SplitCase{"srt://h:12abc/p", {"srt", "", "", "h", "/p", 12}}));

TEST(UrlSplit, CutsLongPartsToTheirBuffers)
{
    char user[5], pass[4], host[4], path[3], scheme[2];
    int port = 0;
    url_split("srt://abcdefgh:%41%42%43%44@hostname:9/pathpath", scheme, sizeof(scheme), user, sizeof(user),
              pass, sizeof(pass), host, sizeof(host), &port, path, sizeof(path));
    EXPECT_STREQ(scheme, "s");
    EXPECT_STREQ(user, "abcd");
    /* Cut after size - 1 source bytes, before decoding: "%41" gives "A". */
    EXPECT_STREQ(pass, "A");
    EXPECT_STREQ(host, "hos");
    EXPECT_EQ(port, 9);
    EXPECT_STREQ(path, "/p");
}

TEST(UrlSplit, NullOutputsAreSkipped)
{
    int port = 0;
    url_split("srt://u:p@h:5/x", nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, &port, nullptr, 0);
    EXPECT_EQ(port, 5);
    char host[16];
    url_split("srt://u:p@h:5/x", nullptr, 0, nullptr, 0, nullptr, 0, host, sizeof(host), nullptr, nullptr, 0);
    EXPECT_STREQ(host, "h");
}

TEST(UrlDecode, Table)
{
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a+b", "a b"},     {"%40", "@"},       {"x%40y", "x@y"},  {"%4", "%4"},
        {"ab%4", "ab%4"},   {"%41B", "AB"},     {"%zz1", "%zz1"},  {"%4g1", "\x04g1"},
        {"100%", "100%"},   {"%%41", "%A"},     {"", ""},          {"%2541", "%41"},
    };
    for (const auto &c : cases) {
        char out[64];
        int n = url_decode(out, c.in, (int)strlen(c.in));
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_EQ(n, (int)strlen(c.out)) << c.in;
    }
}

TEST(UrlDecode, DecodesExactlyCountBytes)
{
    char out[8];
    EXPECT_EQ(url_decode(out, "abcdef", 3), 3);
    EXPECT_STREQ(out, "abc");
    /* Two or fewer bytes left counting the '%': copied unchanged. */
    EXPECT_EQ(url_decode(out, "%41", 2), 2);
    EXPECT_STREQ(out, "%4");
}

TEST(GetAddressByName, ResolvesAndFails)
{
    HostAddress a;
    ASSERT_EQ(get_address_by_name("127.0.0.1", 1, &a), 1);
    EXPECT_EQ(a.has_ipv4, 1);
    EXPECT_EQ(a.ipv4.sin_family, AF_INET);
    EXPECT_EQ(a.ipv4.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(a.ipv4.sin_port, 0);

    ASSERT_EQ(get_address_by_name("localhost", 0, &a), 1);
    EXPECT_TRUE(a.has_ipv4 || a.has_ipv6);

    ASSERT_EQ(get_address_by_name("::1", 1, &a), 1);
    EXPECT_EQ(a.has_ipv6, 1);
    EXPECT_EQ(a.has_ipv4, 0);
    EXPECT_EQ(memcmp(&a.ipv6.sin6_addr, &in6addr_loopback, sizeof(in6addr_loopback)), 0);

    memset(&a, 0xAB, sizeof(a));
    EXPECT_EQ(get_address_by_name("no-such-host.invalid", 0, &a), 0);
    HostAddress zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&a, &zero, sizeof(a)), 0);

    memset(&a, 0xAB, sizeof(a));
    EXPECT_EQ(get_address_by_name("127.0.0.1", 2, &a), 0);
    EXPECT_EQ(memcmp(&a, &zero, sizeof(a)), 0);
    EXPECT_EQ(get_address_by_name("127.0.0.1", -1, &a), 0);
}

} // namespace
