/*
 * Drives a DeepLinkChannel from both ends of one message bus: the test hands records to the
 * channel as the runner would, and calls its methods as the application would. A listen is
 * answered at once when a start argument or link is waiting; otherwise it is held until a link
 * arrives. Since a held call has no answer yet, the tests make a round trip over the bus before
 * they look, so that an empty answer means "still held" and not "still on its way".
 */
#include "runner/deep_link_channel.h"
#include "tests/platform/engine/engine_test_support.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using engine::EncodableValue;
using engine::MethodResponse;

namespace {

using Answer = std::shared_ptr<std::optional<MethodResponse>>;

// The runner's channel on a messenger of its own, with the application's end driven by the test.
class DeepLinkChannelTest : public ::testing::Test {
protected:
    // The arguments are captured by value, so the supplier given to the channel stays valid after
    // this call returns.
    void start(QList<std::string> startArguments = {}) {
        channel =
            std::make_unique<DeepLinkChannel>(bus.platform(), [startArguments] { return startArguments; });
    }

    // The callback shares ownership of the answer, so a held call can still fill it long after
    // this method has returned. An empty optional after the round trip means the call is held.
    Answer call(const std::string& method = DeepLinkChannel::kListenMethod) {
        auto answer = std::make_shared<std::optional<MethodResponse>>();
        engine::MethodChannel(bus.application(), DeepLinkChannel::kName)
            .invokeMethod(method, EncodableValue(),
                          [answer](MethodResponse response) { *answer = response; });
        EXPECT_TRUE(settled());
        return answer;
    }

    // Whether what is on its way between the ends has arrived.
    bool settled() { return engine_test::roundTrip(bus.application()); }

    // Drops the channel's own verdict on the record; tests that care whether a link was accepted
    // call channel->deliver directly.
    void deliver(const CopyDataRecord& record) {
        channel->deliver(record);
        EXPECT_TRUE(settled());
    }

    // Declared before the channel, so it is destroyed after it: the channel can still send its
    // last answer over the bus while it shuts down.
    engine::MessageBus bus;
    std::unique_ptr<DeepLinkChannel> channel;
};

// A failed ASSERT here leaves only this helper, and the calling test goes on.
void expectLink(const Answer& answer, const std::string& link) {
    ASSERT_TRUE(answer->has_value()) << "expected " << link;
    ASSERT_EQ((*answer)->kind(), MethodResponse::Kind::success);
    EXPECT_EQ((*answer)->value(), EncodableValue(link));
}

CopyDataRecord link(const QString& text) { return copy_data::fromArgument(text); }

} // namespace

// The updater starts the launcher again with every link it was handed: the first listens are
// answered with the start arguments, in order, before a link handed over meanwhile.
TEST_F(DeepLinkChannelTest, ListensAreAnsweredWithTheStartArgumentsInOrderBeforeLinksHandedOver) {
    const QList<std::string> cases[] = {
        {"zorvan://vesprin/game/abc"},
        {"first", "second", "third"},
        {},
    };
    for (const auto& arguments : cases) {
        start(arguments);
        // Handed over before any listen, so the link has to wait behind the start arguments. In
        // the case without arguments it answers the very first listen.
        deliver(link("zorvan://vesprin/draft/early"));
        for (const std::string& argument : arguments) {
            expectLink(call(), argument);
        }
        expectLink(call(), "zorvan://vesprin/draft/early");
        // Nothing is left by now, so this listen is held, and the next delivery answers it rather
        // than joining the queue.
        const Answer next = call();
        EXPECT_FALSE(next->has_value()) << "each start argument is given once";
        deliver(link("zorvan://vesprin/draft/1"));
        expectLink(next, "zorvan://vesprin/draft/1");
        channel.reset();
    }
}

// Once the application hands over to the updater, it is answered with the links no listen has had
// yet, and the channel takes no more: the runner leaves their starts unacknowledged.
TEST_F(DeepLinkChannelTest, AHandOverTakesTheWaitingLinksAndRefusesLaterOnes) {
    start();
    // This held listen uses up the first of the three links, which leaves exactly two for the
    // hand-over to return.
    const Answer listen = call();
    EXPECT_TRUE(channel->deliver(link("zorvan://vesprin/game/one")));
    EXPECT_TRUE(channel->deliver(link("zorvan://vesprin/game/two")));
    EXPECT_TRUE(channel->deliver(link("zorvan://vesprin/game/three")));
    EXPECT_TRUE(settled());
    expectLink(listen, "zorvan://vesprin/game/one");

    const Answer handOver = call(DeepLinkChannel::kHandOverMethod);
    ASSERT_TRUE(handOver->has_value());
    ASSERT_EQ((*handOver)->kind(), MethodResponse::Kind::success);
    EXPECT_EQ((*handOver)->value(),
              EncodableValue(engine::EncodableList{EncodableValue("zorvan://vesprin/game/two"),
                                                   EncodableValue("zorvan://vesprin/game/three")}));
    EXPECT_FALSE(channel->deliver(link("zorvan://vesprin/game/four")));
    // A listen made after the hand-over stays unanswered, which shows that the refused link was
    // not queued either.
    const Answer after = call();
    EXPECT_TRUE(settled());
    EXPECT_FALSE(after->has_value()) << "a refused link reaches no listen";
}

TEST_F(DeepLinkChannelTest, NewerListenReplacesTheHeldOneWhichIsNeverAnswered) {
    start();
    const Answer older = call();
    // The older call was already held, as call() waits for the round trip, so this one displaces
    // it. Its answer object is filled with the kind "abandoned", which stands for a call that got
    // no reply.
    const Answer newer = call();
    ASSERT_TRUE(older->has_value());
    EXPECT_EQ((*older)->kind(), MethodResponse::Kind::abandoned);
    deliver(link("zorvan://vesprin/game/2"));
    expectLink(newer, "zorvan://vesprin/game/2");
}

TEST_F(DeepLinkChannelTest, RecordsBecomeLinksByTheRecordRules) {
    // An empty string and std::nullopt differ here: the unpaired surrogate still answers the
    // listen, with empty text, while a record with tag 1 leaves it held. In the five-byte record
    // the last byte is half a unit, so the text is "ab".
    const struct {
        const char* name;
        CopyDataRecord record;
        std::optional<std::string> answer;
    } cases[] = {
        {"text with its NUL", link("zorvan://vesprin/game/abc"), "zorvan://vesprin/game/abc"},
        {"text ends at the first NUL", {0, QByteArray("a\0b\0\0\0c\0\0\0", 10)}, "ab"},
        {"never read past the record", {0, QByteArray("a\0b\0c", 5)}, "ab"},
        {"unpaired surrogate", {0, QByteArray("a\0\x00\xd8\0\0", 6)}, ""},
        {"non-ASCII text", link(QString::fromUtf8("zorvan://vesprin/game/\xC3\xA9")),
         "zorvan://vesprin/game/\xC3\xA9"},
        {"another tag is ignored", {1, link("zorvan://vesprin/game/abc").data}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case gets a channel of its own, so a listen left held by one case cannot take the
        // next one's link.
        start();
        const Answer listen = call();
        deliver(c.record);
        if (c.answer) {
            expectLink(listen, *c.answer);
        } else {
            EXPECT_FALSE(listen->has_value()) << c.name;
        }
        channel.reset();
    }
}

TEST_F(DeepLinkChannelTest, LinksWithoutAHeldListenWaitInOrderForTheNextListens) {
    start({"zorvan://vesprin/game/start"});
    deliver(link("zorvan://vesprin/game/early"));
    expectLink(call(), "zorvan://vesprin/game/start");
    expectLink(call(), "zorvan://vesprin/game/early");

    // The queue is empty again, so this listen is held and takes "first" directly; the other two
    // links wait for later listens.
    const Answer listen = call();
    deliver(link("zorvan://vesprin/game/first"));
    deliver(link("zorvan://vesprin/game/second"));
    deliver(link("zorvan://vesprin/game/third"));
    expectLink(listen, "zorvan://vesprin/game/first");
    expectLink(call(), "zorvan://vesprin/game/second");
    expectLink(call(), "zorvan://vesprin/game/third");
    EXPECT_FALSE(call()->has_value()) << "every link is given once";
}

TEST_F(DeepLinkChannelTest, AFullQueueLetsTheOldestLinkGoWithAWarning) {
    QStringList warnings;
    // A Qt message handler is a plain function pointer, so the lambda cannot capture the list and
    // reaches it through this static pointer.
    static QStringList* seen = nullptr;
    seen = &warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type == QtWarningMsg) {
                seen->append(message);
            }
        });
    start();
    // Two links more than the queue holds. With the limit of 64 named in the warning, 66 are sent,
    // numbers 0 and 1 are dropped with one warning each, and 2 to 65 are left to answer the
    // listens.
    const qsizetype sent = DeepLinkChannel::kMaxWaitingLinks + 2;
    for (qsizetype index = 0; index < sent; ++index) {
        deliver(link(QString("zorvan://vesprin/game/%1").arg(index)));
    }
    // Put back before the checks, so that no later message is written through the pointer to this
    // test's local list.
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, QStringList(2, "deep link dropped: 64 newer links wait for the application"));
    for (qsizetype index = 2; index < sent; ++index) {
        expectLink(call(), "zorvan://vesprin/game/" + std::to_string(index));
    }
    EXPECT_FALSE(call()->has_value());
}

TEST_F(DeepLinkChannelTest, ShutDownAnswersTheHeldListenWithNullAndStopsListening) {
    start();
    const Answer held = call();
    channel.reset();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(held->has_value());
    EXPECT_EQ((*held)->kind(), MethodResponse::Kind::success);
    EXPECT_TRUE((*held)->value().isNull());

    // With the channel gone nobody handles its name on the bus, so a new call is answered at once
    // instead of being held.
    const Answer afterwards = call();
    ASSERT_TRUE(afterwards->has_value());
    EXPECT_EQ((*afterwards)->kind(), MethodResponse::Kind::notImplemented);
}

TEST_F(DeepLinkChannelTest, OtherMethodsAreNotImplemented) {
    start({"zorvan://vesprin/game/abc"});
    // Method names must match exactly: a capital letter or a trailing space makes another method.
    // The listen at the end shows that these calls did not use up the start argument.
    for (const std::string method : {"window_closed", "Listen_next_deeplink", "listen_next_deeplink "}) {
        const Answer answer = call(method);
        ASSERT_TRUE(answer->has_value()) << method;
        EXPECT_EQ((*answer)->kind(), MethodResponse::Kind::notImplemented) << method;
    }
    expectLink(call(), "zorvan://vesprin/game/abc");
}
