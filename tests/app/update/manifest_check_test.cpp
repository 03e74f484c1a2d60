/*
 * Checks the rules a manifest must meet, from single strings up to a whole entry. The predicates
 * are given values on both sides of their limits; problemOf then gets complete entries built by
 * the update_test helpers and returns either no value or a text that says what is wrong. Its two
 * flags decide whether the version is checked as a folder name and whether a plain http endpoint
 * may pass.
 */
#include "app/utils/update/manifest_check.h"
#include "tests/app/update/update_test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using update_test::entry;
using update_test::file;
using update_test::linkFile;

// A version may have 64 characters but not 65. The trailing newline is tried because a pattern
// ending in $ can match just before it.
TEST(ManifestCheck, VersionsNameOnlyPlainFolders) {
    for (const std::string& version :
         std::vector<std::string>{"1.0.0", "2024.1_rc+3-b", std::string(64, 'a')}) {
        EXPECT_TRUE(manifest_check::isSafeVersion(version)) << version;
    }
    for (const std::string& version :
         std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", "1 0", std::string(65, 'a'), "v\n"}) {
        EXPECT_FALSE(manifest_check::isSafeVersion(version)) << version;
    }
}

// Only a segment that is exactly "." or ".." has a meaning to the file system, so "..hidden" is an
// ordinary name. The length 3 is passed explicitly because a string built from the bare literal
// would end at the NUL and be just "a".
TEST(ManifestCheck, SegmentsNeverLeaveTheTree) {
    EXPECT_TRUE(manifest_check::isSafeSegment("a.txt"));
    EXPECT_TRUE(manifest_check::isSafeSegment("..hidden"));
    for (const std::string& segment :
         std::vector<std::string>{"", ".", "..", "a/b", "/abs", "a\\b", std::string("a\0b", 3)}) {
        EXPECT_FALSE(manifest_check::isSafeSegment(segment)) << segment;
    }
    // One bad segment, or no segment, leaves the whole path without a value, so a caller must test
    // the result before using it.
    EXPECT_EQ(manifest_check::relativePath(file({"a", "b.txt"}, "x")), QString("a/b.txt"));
    EXPECT_FALSE(manifest_check::relativePath(file({}, "x")).has_value());
    EXPECT_FALSE(manifest_check::relativePath(file({"a", "..", "b"}, "x")).has_value());
}

// A target is resolved from the folder that holds the link. For a/b/c that is a/b, so "../../d"
// climbs exactly to the root and stays inside; for lib/libx.so two steps up pass the root by one.
// A link at the top cannot climb at all.
TEST(ManifestCheck, LinkTargetsResolveInsideTheTree) {
    const struct {
        QString place;
        std::string target;
        bool safe;
    } cases[] = {
        {"lib/libx.so", "libx.so.1", true},
        {"lib/libx.so", "../bin/x", true},
        {"a/b/c", "../../d", true},
        {"lib/libx.so", "../../etc/passwd", false},
        {"top", "..", false},
        {"top", "/etc/passwd", false},
        {"top", "", false},
        {"top", std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manifest_check::isSafeLinkTarget(c.place, c.target), c.safe)
            << c.place.toStdString() << " -> " << c.target;
    }
}

// Attributes are at most four octal digits, and empty is accepted; "07555" fails on its length
// alone.
TEST(ManifestCheck, AttributesHashesAndEndpoints) {
    for (const std::string& attributes : std::vector<std::string>{"", "7", "644", "0755", "4755"}) {
        EXPECT_TRUE(manifest_check::isSafeAttributes(attributes)) << attributes;
    }
    for (const std::string& attributes : std::vector<std::string>{"8", "75x", "07555", "-1", " 755"}) {
        EXPECT_FALSE(manifest_check::isSafeAttributes(attributes)) << attributes;
    }
    // Exactly 32 hexadecimal digits in either case. The refused ones have none, 31, a "g" as the
    // last of 32, and 33.
    EXPECT_TRUE(manifest_check::isSafeHash("0123456789abcdef0123456789ABCDEF"));
    for (const std::string& hash :
         std::vector<std::string>{"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdeg",
                                  "0123456789abcdef0123456789abcdef0"}) {
        EXPECT_FALSE(manifest_check::isSafeHash(hash)) << hash;
    }
    EXPECT_TRUE(manifest_check::isSafeEndpoint("https://cdn.test/tree/", false));
    EXPECT_FALSE(manifest_check::isSafeEndpoint("http://cdn.test/tree/", false));
    EXPECT_TRUE(manifest_check::isSafeEndpoint("http://127.0.0.1:8080/tree/", true));
    // Tried with the flag that let the http endpoint above pass, so none of these is refused
    // merely for lacking https.
    for (const std::string& endpoint :
         std::vector<std::string>{"file:///etc/", "ftp://cdn.test/", "https:///nohost",
                                  "https://cdn.test/?q=1", "https://user:pw@cdn.test/", "not a url"}) {
        EXPECT_FALSE(manifest_check::isSafeEndpoint(endpoint, true)) << endpoint;
    }
}

// Each refused entry carries one fault, so the expected text shows which check caught it.
TEST(ManifestCheck, AnEntryIsRefusedForItsFirstUnsafeField) {
    ManifestFile badHash = file({"a"}, "x");
    badHash.set_hash("not-an-md5");
    ManifestFile badMode = file({"a"}, "x", "9");
    ManifestFile negative = file({"a"}, "x");
    negative.set_size(-1);
    // The name limit holds for each segment: "a/" and 255 letters make a path of 257 bytes that is
    // accepted. For targets, 2044 times "./" is 4088 bytes, so seven more letters reach 4095 and
    // eight reach 4096.
    const struct {
        const char* name;
        ManifestEntry entry;
        const char* reason; // empty: accepted
    } cases[] = {
        {"sound", entry({file({"a", "b"}, "x"), linkFile({"c"}, "a/b")}), ""},
        {"dot-dot segment", entry({file({"..", "x"}, "x")}), "path \"../x\" leaves its tree"},
        {"absolute segment", entry({file({"/etc", "x"}, "x")}), "path \"/etc/x\" leaves its tree"},
        {"escaping link", entry({linkFile({"c"}, "../../x")}), "link c points outside its tree"},
        {"bad hash", entry({badHash}), "hash of a is not an MD5"},
        {"bad mode", entry({badMode}), "attributes of a are not an octal mode"},
        {"negative size", entry({negative}), "size of a is negative"},
        {"bad version", entry({file({"a"}, "x")}, "https://cdn.test/", "../.."), "version \"../..\""},
        {"http endpoint", entry({file({"a"}, "x")}, "http://cdn.test/"), "endpoint \"http://cdn.test/\""},
        // The system's limits: 255 bytes a name, 4,095 a link's target.
        {"longest name", entry({file({"a", QString(255, 'n')}, "x")}), ""},
        {"name too long", entry({file({"a", QString(256, 'n')}, "x")}),
         "name \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\" is "
         "longer "
         "than 255 bytes"},
        {"longest target", entry({linkFile({"c"}, QString("./").repeated(2044) + "abcdefg")}), ""},
        {"target too long", entry({linkFile({"c"}, QString("./").repeated(2044) + "abcdefgh")}),
         "link c has a target of 4096 bytes, longer than 4095"},
    };
    // Reasons are compared as prefixes, so a message may go on after the expected text.
    for (const auto& c : cases) {
        const auto problem = manifest_check::problemOf(c.entry, true, false);
        if (*c.reason == 0) {
            EXPECT_FALSE(problem.has_value()) << c.name << ": " << problem.value_or("").toStdString();
        } else {
            // Has to be an ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(problem.has_value()) << c.name;
            EXPECT_TRUE(problem->startsWith(c.reason)) << c.name << ": " << problem->toStdString();
        }
    }
    // The version names a folder only for the client tree.
    EXPECT_FALSE(
        manifest_check::problemOf(entry({file({"a"}, "x")}, "https://cdn.test/", ".."), false, false));
}

} // namespace
