/*
 * What one end of a message bus sends is queued, reaches the other end's handler once the event
 * loop runs, and is answered by a reply that travels back the same way. The tests set handlers,
 * send, and pump the loop with test_wait::until before they look at what was collected. A
 * recording handler keeps the replies it is given, so a test can choose when an answer is given or
 * whether one comes at all, and the last two tests destroy the bus while such replies are still
 * open.
 */
#include "platform/engine/binary_messenger.h"
#include "tests/platform/engine/engine_test_support.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

// messages[i] and replies[i] belong to the same delivery. As long as a reply is held here its send
// stays open; destroying it unanswered completes the send as abandoned.
struct Received {
    std::vector<QByteArray> messages;
    std::vector<BinaryReply> replies;
};

// The handler writes through a reference, so received must still exist whenever a message is
// delivered.
BinaryMessageHandler recordingHandler(Received& received) {
    return [&received](const QByteArray& message, BinaryReply reply) {
        received.messages.push_back(message);
        received.replies.push_back(std::move(reply));
    };
}

BinaryMessageHandler echoHandler(const QByteArray& prefix) {
    return [prefix](const QByteArray& message, BinaryReply reply) {
        reply(prefix + message);
    };
}

} // namespace

TEST(BinaryMessenger, DeliversThroughTheEventLoopInOrderBothWays) {
    MessageBus bus;
    Received atPlatform;
    Received atApplication;
    bus.platform().setMessageHandler("c", recordingHandler(atPlatform));
    bus.application().setMessageHandler("c", recordingHandler(atApplication));

    for (const char* message : {"1", "2", "3"}) {
        bus.application().send("c", message);
    }
    bus.platform().send("c", "back");
    EXPECT_TRUE(atPlatform.messages.empty()) << "delivery never happens inside send";

    ASSERT_TRUE(test_wait::until(
        [&] { return atPlatform.messages.size() == 3 && atApplication.messages.size() == 1; }));
    EXPECT_EQ(atPlatform.messages, (std::vector<QByteArray>{"1", "2", "3"}));
    EXPECT_EQ(atApplication.messages, (std::vector<QByteArray>{"back"}));
}

TEST(BinaryMessenger, RepliesArriveAsynchronouslyInOrder) {
    MessageBus bus;
    bus.platform().setMessageHandler("echo", echoHandler("re:"));
    std::vector<QByteArray> replies;
    for (const char* message : {"a", "b", "c"}) {
        bus.application().send("echo", message,
                               [&](std::optional<QByteArray> reply) { replies.push_back(*reply); });
    }
    ASSERT_TRUE(test_wait::until([&] { return replies.size() == 3; }));
    EXPECT_EQ(replies, (std::vector<QByteArray>{"re:a", "re:b", "re:c"}));
}

// Three outcomes must stay distinct for the sender: the bytes of the answer, an empty array when
// no handler took the message, and nullopt when a handler let the reply go unanswered.
TEST(BinaryMessenger, OutcomesOfOneSend) {
    const struct {
        const char* name;
        BinaryMessageHandler handler;
        std::optional<QByteArray> expected;
    } cases[] = {
        {"no handler gives an empty reply", {}, QByteArray()},
        {"only the first of two answers counts",
         [](const QByteArray&, BinaryReply reply) {
             reply("first");
             reply("second");
         },
         QByteArray("first")},
        {"a reply dropped unanswered is abandoned", [](const QByteArray&, BinaryReply) {}, std::nullopt},
        {"a throwing handler abandons its reply",
         [](const QByteArray&, BinaryReply) { throw std::runtime_error("broken"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        MessageBus bus;
        bus.platform().setMessageHandler("c", c.handler);
        std::vector<std::optional<QByteArray>> outcomes;
        bus.application().send("c", "m", [&](std::optional<QByteArray> reply) { outcomes.push_back(reply); });
        ASSERT_TRUE(test_wait::until([&] { return !outcomes.empty(); })) << c.name;
        // One more turn of the loop lets a second completion show itself before the count is
        // checked.
        QCoreApplication::processEvents();
        ASSERT_EQ(outcomes.size(), 1u) << c.name;
        EXPECT_EQ(outcomes.front(), c.expected) << c.name;
    }
}

TEST(BinaryMessenger, MessagesOnTheirWayGoToTheHandlerTheChannelHasOnArrival) {
    MessageBus bus;
    bus.platform().setMessageHandler("c", echoHandler("old:"));
    std::vector<std::optional<QByteArray>> replies;
    const auto collect = [&](std::optional<QByteArray> reply) {
        replies.push_back(reply);
    };

    bus.application().send("c", "1", collect);
    bus.platform().setMessageHandler("c", echoHandler("new:"));
    bus.application().send("c", "2", collect);
    ASSERT_TRUE(test_wait::until([&] { return replies.size() == 2; }));
    // Message 1 was still queued when the handler was swapped, so the new one answers it.
    EXPECT_EQ(replies[0], QByteArray("new:1"));

    bus.application().send("c", "3", collect);
    bus.platform().setMessageHandler("c", {});
    ASSERT_TRUE(test_wait::until([&] { return replies.size() == 3; }));
    EXPECT_EQ(replies[2], QByteArray()) << "a removed handler leaves the message answered as not handled";
}

TEST(BinaryMessenger, ShutDownCompletesOutstandingSendsAsAbandoned) {
    auto bus = std::make_unique<MessageBus>();
    Received atPlatform;
    bus->platform().setMessageHandler("held", recordingHandler(atPlatform));
    std::vector<std::string> outcomes;
    // Taken as a reference because the callback below sends while bus.reset() is running, when the
    // unique_ptr is already null.
    BinaryMessenger& application = bus->application();
    application.send("held", "kept", [&](std::optional<QByteArray> reply) {
        outcomes.push_back(reply ? "reply" : "abandoned");
        // A send while shutting down is abandoned at once instead of being lost.
        application.send("held", "late", [&](std::optional<QByteArray> late) {
            outcomes.push_back(late ? "late reply" : "late abandoned");
        });
    });
    application.send("held", "queued", [&](std::optional<QByteArray> reply) {
        outcomes.push_back(reply ? "reply" : "abandoned");
    });
    ASSERT_TRUE(test_wait::until([&] { return !atPlatform.messages.empty(); }));
    bus->platform().setMessageHandler("held", {});

    // One reply is carried past the shutdown, so only the bus going away can complete its send;
    // clear() drops whatever other reply had arrived.
    BinaryReply keptAfterShutdown = std::move(atPlatform.replies.front());
    atPlatform.replies.clear();
    bus.reset();
    keptAfterShutdown("too late");

    // The late outcome is pushed from inside another callback, so sorting keeps the comparison
    // free of the order in which the sends are abandoned.
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"abandoned", "abandoned", "late abandoned"}));
}

TEST(BinaryMessenger, ShutDownHandsOverRepliesAlreadyGiven) {
    auto bus = std::make_unique<MessageBus>();
    Received atPlatform;
    bus->platform().setMessageHandler("held", recordingHandler(atPlatform));
    std::vector<std::string> outcomes;
    for (const char* message : {"answered", "dropped", "still held"}) {
        bus->application().send("held", message, [&outcomes, message](std::optional<QByteArray> reply) {
            outcomes.push_back(std::string(message) + ": " + (reply ? reply->toStdString() : "abandoned"));
        });
    }
    ASSERT_TRUE(test_wait::until([&] { return atPlatform.replies.size() == 3; }));

    // Both given during the engine's shut-down, before the connection goes.
    atPlatform.replies[0]("reply");
    // Overwriting slot 1 drops the reply to the second message, while the third one's reply stays
    // open in that slot until the bus goes.
    atPlatform.replies[1] = std::move(atPlatform.replies[2]);
    // No loop turn comes after the replies, so the bus must hand over the pending answer while it
    // is destroyed.
    bus.reset();

    EXPECT_EQ(outcomes,
              (std::vector<std::string>{"answered: reply", "dropped: abandoned", "still held: abandoned"}));
}
