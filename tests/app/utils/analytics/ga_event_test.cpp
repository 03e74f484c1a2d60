/*
 * Sends analytics events through GAEvent to a collector inside the test process and checks the
 * requests that arrive. GAEvent keeps its client and session in static state, so each test
 * initializes it before sending and thereby decides between a first and a later run. Requests
 * travel asynchronously: a test sends, waits until enough hits are in, and reads them in their
 * order of sending. The last test goes through analytics::initialize instead, to check the stored
 * client id.
 */
#include "app/platform_dependent/shared_preference.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/path.h"
#include "devserver/analytics/analytics_collector.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using Hit = AnalyticsCollector::Hit;

// The settings point every event at the local collector.
class GAEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.analyticsCollector = collector.baseUrl();
        settings.analyticsMeasurementId = "G-TEST";
        settings.analyticsGtm = "gtm-x";
        settings.analyticsZ = "z-y";
        settings.siteOrigin = "https://desktop.example";
        // The source is asked as events are made, not once at the start, so a test can sign a user
        // in between two events. It refers to this fixture, and the next SetUp replaces it.
        GAEvent::setUserIdSource([this] { return signedInUser; });
    }

    // Posts may finish in any order; "_s" gives the order of sending.
    QList<Hit> waitForHits(qsizetype count) {
        // A timeout is only noted and the hits so far are returned, so callers assert the size
        // before they index.
        EXPECT_TRUE(test_wait::until([&] { return collector.hits().size() >= count; }))
            << collector.hits().size() << " of " << count << " hits";
        QList<Hit> hits = collector.hits();
        // Compared as numbers, since as text "10" would come before "2". Each hit must carry "_s".
        std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
            return a.parameter("_s")->toInt() < b.parameter("_s")->toInt();
        });
        return hits;
    }

    // Keeps the order of the request and any repeated names, which the tests below rely on.
    static QStringList names(const Hit& hit) {
        QStringList result;
        for (const auto& entry : hit.parameters()) {
            result.append(entry.first);
        }
        return result;
    }

    AnalyticsCollector collector;
    DeploymentSettings settings;
    QString signedInUser;
};

TEST_F(GAEventTest, FirstRunSequenceCarriesSessionStartOnlyOnFirstEvent) {
    // Without a client id this counts as a first visit, which adds "_fv" to the first event.
    GAEvent::initialize(std::nullopt, settings, "en_US");
    GAEvent().pageView().send();
    GAEvent().userEngagement().send();
    signedInUser = "u7";
    GAEvent().custom("start_studio", {{"a", "1"}, {"b", "2"}}).send();

    const QList<Hit> hits = waitForHits(3);
    ASSERT_EQ(hits.size(), 3);

    // The exact order is part of the check. The last three names mark the first event of a first
    // run and are absent from the second event below.
    EXPECT_EQ(names(hits[0]), QStringList({"v", "tid", "gtm", "_p", "_z", "cid", "ul", "sr", "_s", "sid",
                                           "sct", "seg", "av", "en", "dl", "dt", "_fv", "_nsi", "_ss"}));
    EXPECT_EQ(hits[0].parameter("en"), QString("page_view"));
    EXPECT_EQ(hits[0].parameter("dl"), QString("https://desktop.example/"));
    EXPECT_EQ(hits[0].parameter("ul"), QString("en-us"));
    EXPECT_EQ(hits[0].parameter("sr"), QString("1920x1080"));
    EXPECT_EQ(hits[0].parameter("av"), QString("1.0.2"));
    EXPECT_EQ(hits[0].parameter("dt"), QString("Zorvan Desktop"));
    EXPECT_EQ(hits[0].parameter("tid"), QString("G-TEST"));
    EXPECT_EQ(hits[0].method, "POST");

    EXPECT_EQ(names(hits[1]), QStringList({"v", "tid", "gtm", "_p", "_z", "cid", "ul", "sr", "_s", "sid",
                                           "sct", "seg", "av", "en", "dl", "dt"}));
    // The first 16 names, "v" to "dt", are the same as in the second event, so only the rest is
    // compared.
    EXPECT_EQ(names(hits[2]).mid(16), QStringList({"_et", "uid", "ep.a", "ep.b"}));
    // The name is in the list above, yet it has no value: the parameter is sent bare.
    EXPECT_EQ(hits[2].parameter("_et"), std::nullopt);
    EXPECT_EQ(hits[2].parameter("uid"), QString("u7"));
    EXPECT_EQ(hits[2].parameter("ep.b"), QString("2"));

    // The counter starts at 1 and rises by one per event, while client and session stay the same.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(hits[i].parameter("_s"), QString::number(i + 1));
        EXPECT_EQ(hits[i].parameter("cid"), GAEvent::clientId());
        EXPECT_EQ(hits[i].parameter("sid"), QString::number(GAEvent::sessionId()));
        EXPECT_EQ(hits[i].header("Origin"), "https://desktop.example");
        EXPECT_EQ(hits[i].header("Referrer"), "https://desktop.example/");
        EXPECT_TRUE(hits[i].header("User-Agent").startsWith("Zorvan/1.0.2 ("));
    }
    EXPECT_TRUE(GAEvent::clientId().contains(QRegularExpression("^[0-9]+\\.[0-9]+$")));
}

TEST_F(GAEventTest, LaterRunReusesClientIdWithoutFirstVisit) {
    // A known client id makes this a returning visitor: a new session is still marked, but no
    // first visit.
    GAEvent::initialize(QString("123.456"), settings, "de_DE");
    GAEvent().custom("crashed").send();
    GAEvent().pageView().send();
    GAEvent().pageView().send();

    const QList<Hit> hits = waitForHits(3);
    ASSERT_EQ(hits.size(), 3);
    EXPECT_EQ(hits[0].parameter("cid"), QString("123.456"));
    EXPECT_FALSE(hits[0].hasParameter("_fv"));
    EXPECT_TRUE(hits[0].hasParameter("_nsi"));
    EXPECT_TRUE(hits[0].hasParameter("_ss"));
    EXPECT_FALSE(hits[0].hasParameter("uid"));
    // Before the first page view there is no document location.
    EXPECT_EQ(hits[0].parameter("dl"), std::nullopt);
    EXPECT_TRUE(hits[0].header("Referrer").isEmpty());
    // The first page view has no page before it. The second names the first as its referrer.
    EXPECT_FALSE(hits[1].hasParameter("dr"));
    EXPECT_EQ(hits[2].parameter("dr"), QString("https://desktop.example/"));
    EXPECT_EQ(hits[1].parameter("ul"), QString("de-de"));
}

// Names and values carry the separators of a query string. Each has to come back whole as one
// parameter, and the real "tid", "cid" and "en" must keep their own values.
TEST_F(GAEventTest, HostileNamesAndValuesCannotAddOrOverrideParameters) {
    GAEvent::initialize(QString("1.2"), settings, "en_US");
    signedInUser = "u&tid=evil";
    // The "%41" tests the percent sign itself: left unescaped, it would arrive as "A".
    GAEvent().custom("x&en=evil", {{"k=v&tid", "1+1&cid=9 %41"}}).send();

    const QList<Hit> hits = waitForHits(1);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].parameter("en"), QString("x&en=evil"));
    EXPECT_EQ(hits[0].parameter("tid"), QString("G-TEST"));
    EXPECT_EQ(hits[0].parameter("cid"), QString("1.2"));
    EXPECT_EQ(hits[0].parameter("uid"), QString("u&tid=evil"));
    EXPECT_EQ(hits[0].parameter("ep.k=v&tid"), QString("1+1&cid=9 %41"));
    // An added "tid" or "cid" would appear twice in the list, so removing duplicates would shorten
    // it.
    QStringList unique = names(hits[0]);
    unique.removeDuplicates();
    EXPECT_EQ(unique.size(), names(hits[0]).size());
    // Many decoders read a bare plus in a query as a space, so it has to be sent percent-encoded.
    EXPECT_FALSE(hits[0].rawQuery.contains('+'));
}

TEST_F(GAEventTest, ClientIdIsStoredOnceAndReused) {
    path::initialize();
    // Removes an id left by an earlier run, so that the first call has to make and store one.
    SharedPreference::getInstance()->remove(desktopKey("CLIENT_ID"));
    analytics::initialize(settings);
    const QString first = GAEvent::clientId();
    EXPECT_EQ(SharedPreference::getInstance()->getString(desktopKey("CLIENT_ID")), first);
    // Acts as the next start of the app: the id has to come from the store and not be made anew.
    analytics::initialize(settings);
    EXPECT_EQ(GAEvent::clientId(), first);
}

} // namespace
