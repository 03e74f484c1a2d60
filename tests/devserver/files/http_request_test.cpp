/*
 * Checks the two steps by which a request becomes a span of bytes, without any socket. The head is
 * first parsed into method, target and raw range text, or into nothing when the request line is
 * malformed. The range text is then resolved against a file size into a kind with inclusive first
 * and last offsets.
 */
#include "devserver/files/http_request.h"

#include <gtest/gtest.h>

using devserver::RangeAnswer;

TEST(HttpRequestHead, ReadsMethodTargetAndRangeInAnyCase) {
    const auto request =
        devserver::parseRequestHead("GET /a/b.bin?x=1 HTTP/1.1\r\nHost: h\r\nrAnGe: bytes=5-\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->target, "/a/b.bin?x=1");
    EXPECT_EQ(request->range, "bytes=5-");
}

TEST(HttpRequestHead, RefusesMalformedRequestLines) {
    // In order: no line at all, no target, a target without its leading slash, a protocol other
    // than HTTP, and one part too many.
    for (const char* head : {"", "GET HTTP/1.1", "GET a HTTP/1.1", "GET /a SPDY/3", "GET /a b HTTP/1.1"}) {
        EXPECT_FALSE(devserver::parseRequestHead(head)) << head;
    }
}

TEST(HttpRange, ResolvesAgainstTheFileSize) {
    // "-4" asks for the last four of ten bytes, 6 to 9, and "-40" is clamped to the start.
    // Reversed, multiple, non-numeric and non-byte ranges are ignored, which gives the whole file.
    // 4294967297 is 2^32 + 1 and would shrink to a valid 1 in 32 bits. Where there are no bytes to
    // send, last is -1, so last - first + 1 is 0.
    const struct {
        const char* header;
        qint64 size;
        RangeAnswer::Kind kind;
        qint64 first;
        qint64 last;
    } cases[] = {
        {"", 10, RangeAnswer::Kind::whole, 0, 9},
        {"bytes=3-", 10, RangeAnswer::Kind::partial, 3, 9},
        {"bytes=3-5", 10, RangeAnswer::Kind::partial, 3, 5},
        {"bytes=3-50", 10, RangeAnswer::Kind::partial, 3, 9},
        {"bytes=-4", 10, RangeAnswer::Kind::partial, 6, 9},
        {"bytes=-40", 10, RangeAnswer::Kind::partial, 0, 9},
        {"bytes=10-", 10, RangeAnswer::Kind::unsatisfiable, 0, -1},
        {"bytes=4294967297-", 10, RangeAnswer::Kind::unsatisfiable, 0, -1},
        {"bytes=0-", 0, RangeAnswer::Kind::unsatisfiable, 0, -1},
        {"bytes=5-3", 10, RangeAnswer::Kind::whole, 0, 9},
        {"bytes=1-2,4-5", 10, RangeAnswer::Kind::whole, 0, 9},
        {"items=1-2", 10, RangeAnswer::Kind::whole, 0, 9},
        {"bytes=x-", 10, RangeAnswer::Kind::whole, 0, 9},
        {"", 0, RangeAnswer::Kind::whole, 0, -1},
    };
    for (const auto& c : cases) {
        const RangeAnswer answer = devserver::resolveRange(c.header, c.size);
        EXPECT_EQ(answer.kind, c.kind) << c.header << " of " << c.size;
        EXPECT_EQ(answer.first, c.first) << c.header << " of " << c.size;
        EXPECT_EQ(answer.last, c.last) << c.header << " of " << c.size;
    }
}
