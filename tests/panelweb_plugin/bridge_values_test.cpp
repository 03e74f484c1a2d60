/*
 * Checks what may cross between a web page and the application, and which pages may use the bridge
 * at all. Values travel as JSON entries of name, type and value, and they are filtered in both
 * directions. BridgePolicy decides by the page's URL, from a list of hosts and one development
 * origin that may come from a settings file.
 */
#include "panelweb_plugin/bridge_policy.h"
#include "panelweb_plugin/bridge_values.h"
#include "tests/support/test_env.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using engine::EncodableMap;
using engine::EncodableValue;

namespace {

QJsonArray entries(const char* json) { return QJsonDocument::fromJson(json).array(); }

TEST(BridgeValues, OnlyIntegersBoolsAndTextsOfThePageReachTheApplication) {
    // What the page sends for {url: "u", ok: true, n: 1.5, list: [], big: 2**31, i: -7}.
    const QJsonArray page = entries(
        R"([["url","string","u"],["ok","bool",true],["n"],["list"],["big","int",2147483648],["i","int",-7],)"
        R"(["forged","int","7"],[3,"int",1],"junk"])");
    // Three of the nine entries survive. An entry with a name alone has no value to pass on,
    // 2147483648 is one more than a 32-bit int holds, "forged" calls a text an int, 3 is no name
    // and "junk" is no entry.
    EXPECT_EQ(panelweb::argumentsFromEntries(page), (EncodableMap{{"url", "u"}, {"ok", true}, {"i", -7}}));
}

TEST(BridgeValues, OnlyNamesOfOtherReplyValuesReachThePage) {
    // A double, a null and 1 << 31, which is 2147483648 and too big for a 32-bit int, keep their
    // names but lose their values. The entry with the key 4 disappears completely, since its key
    // isn't text.
    const EncodableMap reply{{"a", 1},
                             {"b", "x"},
                             {"c", 2.5},
                             {"d", std::int64_t{1} << 31},
                             {"e", false},
                             {EncodableValue(4), 1},
                             {"f", EncodableValue()}};
    EXPECT_EQ(QJsonDocument(panelweb::entriesFromReply(reply)).toJson(QJsonDocument::Compact),
              R"([["a","int",1],["b","string","x"],["c"],["d"],["e","bool",false],["f"]])");
}

TEST(BridgePolicy, AcceptsTheConfiguredHttpsHostsWithTheirPrefixesAndTheDevelopmentOrigin) {
    panelweb::BridgePolicy policy{{"pages.zorvan.com", "docs.zorvan.com"}, "http://127.0.0.1:8080"};
    // The -int and -stg variants of a listed host pass, but -dev doesn't. The whole host has to
    // match, so a listed name at the front of a longer host or in the path is not enough. The
    // development origin is compared with its port: 8080 passes and 8081 fails, and localhost
    // doesn't stand in for 127.0.0.1.
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://pages.zorvan.com/desktop/tutorial", true},
        {"https://pages-int.zorvan.com/x", true},
        {"https://docs-stg.zorvan.com/?from=desktop", true},
        {"https://PAGES.zorvan.com/", true},
        {"http://pages.zorvan.com/", false},
        {"https://pages.zorvan.com.evil.test/", false},
        {"https://evil.test/pages.zorvan.com", false},
        {"https://pages-dev.zorvan.com/", false},
        {"http://127.0.0.1:8080/desktop/tutorial/", true},
        {"http://127.0.0.1:8081/", false},
        {"http://localhost:8080/", false},
        {"file:///tmp/page.html", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy.allows(QUrl(c.url)), c.allowed) << c.url;
    }
}

TEST(BridgePolicy, ReadsTheHostsFromTheSettingsFileWithDefaults) {
    const QString folder = test_env::freshDir("bridge-settings");
    const panelweb::BridgePolicy defaults =
        panelweb::BridgePolicy::fromSettingsFile(folder + "/missing.json");
    EXPECT_TRUE(defaults.allows(QUrl("https://pages.zorvan.com/")));
    EXPECT_TRUE(defaults.developmentOrigin.isEmpty());

    test_env::writeFile(
        folder + "/settings.json",
        R"({"web.pagesHost":"embed.example.com","web.developmentOrigin":"http://127.0.0.1:9000"})");
    const panelweb::BridgePolicy configured =
        panelweb::BridgePolicy::fromSettingsFile(folder + "/settings.json");
    // The variants follow the configured host, with -stg added to its first label. The docs host
    // isn't in the file and keeps its default, so each setting falls back by itself.
    EXPECT_TRUE(configured.allows(QUrl("https://embed-stg.example.com/a")));
    EXPECT_FALSE(configured.allows(QUrl("https://pages.zorvan.com/")));
    EXPECT_TRUE(configured.allows(QUrl("https://docs.zorvan.com/")));
    EXPECT_TRUE(configured.allows(QUrl("http://127.0.0.1:9000/x")));
}

} // namespace
