// The call policy against a real local gateway: time-out, error folding, latency lines.
#include "app/kestrane/call_policy.h"
#include "app/kestrane/log_interceptor.h"
#include "app/kestrane/requests.h"
#include "app/utils/path.h"
#include "tests/app/kestrane/gateway_fixture.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

namespace {

using namespace std::chrono_literals;
using devserver::gateway::failure;
using devserver::gateway::kStall;
using devserver::gateway::reply;
using gateway_test::await;
using gateway_test::GatewayTest;
using gateway_test::logText;

// The server's answers are set per method, so the id only fills the request and does not select a
// reply.
GetUserArgs userArgs(const char* id) {
    GetUserArgs args;
    args.set_userid(id);
    return args;
}

// The nickname sits in a nested message, which mutable_value() creates on first use.
GetUserReply userReply(const char* nickname) {
    GetUserReply message;
    message.mutable_value()->set_nickname(nickname);
    return message;
}

// One answered call, so that later calls travel over an open connection; the server then
// forgets it.
void openConnection(devserver::gateway::GatewayServer& server) {
    server.setResponse("CheckToken", reply(CheckTokenReply()));
    // A fatal assertion leaves only this helper: the calling test goes on, with the calls not
    // cleared.
    ASSERT_TRUE(await(kestrane::withCallPolicy(
        backend_client::backendClient()->checkToken(kestrane::makeCheckTokenArgs(QStringLiteral("t"))))));
    server.clearCalls();
}

// Polls, because a cancellation reaches the server some time after the client has given up. It
// expects exactly one recorded call, so a test that made others first has to clear them, as
// openConnection does.
bool serverSawCancellation(const devserver::gateway::GatewayServer& server) {
    return test_wait::until([&server] {
        const auto calls = server.calls();
        return calls.size() == 1 && calls.front().cancelled;
    });
}

TEST(CallPolicy, DefaultTimeoutIsTenSeconds) {
    EXPECT_EQ(kestrane::kDefaultCallTimeout, 10s);
    // The current limit is shared state that setCallTimeout changes, so this holds only while each
    // test that changes it puts the default back.
    EXPECT_EQ(kestrane::callTimeout(), 10s);
}

TEST(CallPolicy, LatencyIsTruncatedToWholeMilliseconds) {
    const struct {
        qint64 startedUs;
        qint64 endedUs;
        qint64 expected;
    } cases[] = {{0, 1999, 1}, {0, 999, 0}, {1'000, 3'000, 2}, {10, 10, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(kestrane::log_interceptor::latencyMilliseconds(c.startedUs, c.endedUs), c.expected)
            << c.startedUs << ".." << c.endedUs;
    }
}

using CallPolicyTest = GatewayTest;

TEST_F(CallPolicyTest, SuccessCarriesTheReplyAndReportsTheLatency) {
    // The delay gives the measured latency a known lower bound of 30 ms.
    server->setResponse("GetUser", reply(userReply("Nick"), 30ms));
    const auto wrapper =
        await(kestrane::withCallPolicy(backend_client::backendClient()->getUser(userArgs("u1"))));
    ASSERT_TRUE(wrapper);
    EXPECT_FALSE(wrapper->error);
    ASSERT_TRUE(wrapper->value);
    EXPECT_EQ(wrapper->value->value().nickname(), "Nick");

    const QRegularExpression line(R"(\[INFO\] Rpc method /Gateway/GetUser spend (\d+) ms\.\n)");
    const QString latency = line.match(logText()).captured(1);
    // Without a matching log line the capture is empty, which would otherwise surface below as a
    // latency of 0.
    ASSERT_FALSE(latency.isEmpty());
    EXPECT_GE(latency.toInt(), 30);
    const auto reported = events(QStringLiteral("kestrane_grpc_latency"));
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0].parameter(QStringLiteral("ep.api_name")), QStringLiteral("/Gateway/GetUser"));
    // Compared as text with the number from the log line, so log and event must report the same
    // measurement and not two separate ones.
    EXPECT_EQ(reported[0].parameter(QStringLiteral("ep.latency")), latency);
    EXPECT_FALSE(reported[0].hasParameter(QStringLiteral("ep.error")));
}

TEST_F(CallPolicyTest, StatusesFoldIntoErrorTexts) {
    const struct {
        grpc::StatusCode code;
        const char* message;
        const char* expected;
    } cases[] = {
        {grpc::StatusCode::UNAVAILABLE, "connection lost", "__network__error__"},
        {grpc::StatusCode::UNKNOWN, "stream reset", "__network__error__"},
        {grpc::StatusCode::INVALID_ARGUMENT, "1023", "1023"},
        {grpc::StatusCode::PERMISSION_DENIED, "1032", "1032"},
        {grpc::StatusCode::NOT_FOUND, "", "NOT_FOUND"},
    };
    for (const auto& c : cases) {
        server->setResponse("SignIn", failure(c.code, c.message));
        const auto wrapper = await(kestrane::withCallPolicy(backend_client::backendClient()->signIn(
            kestrane::makeSignInArgs(QStringLiteral("a@b"), QStringLiteral("pw")))));
        ASSERT_TRUE(wrapper);
        EXPECT_FALSE(wrapper->value) << c.message;
        EXPECT_EQ(wrapper->error, QString::fromLatin1(c.expected)) << static_cast<int>(c.code);
    }
    // One failure line per case is expected, so the count also shows that no call was logged twice
    // and that the network errors are logged like the rest.
    const QStringList failures = logText().split('\n').filter("Rpc method /Gateway/SignIn failed, spend ");
    EXPECT_EQ(failures.size(), std::size(cases));

    const auto reported = events(QStringLiteral("kestrane_grpc_fail"), std::size(cases));
    QStringList errors;
    for (const auto& hit : reported) {
        EXPECT_EQ(hit.parameter(QStringLiteral("ep.api_name")), QStringLiteral("/Gateway/SignIn"));
        EXPECT_TRUE(hit.hasParameter(QStringLiteral("ep.latency")));
        errors.append(hit.parameter(QStringLiteral("ep.error")).value_or(QString()));
    }
    // The event keeps the code and message the caller no longer sees: the wrapper said "1032" here
    // and "__network__error__" for the lost connection. The list is searched, not indexed, so the
    // order in which events arrive does not matter.
    EXPECT_TRUE(errors.contains(QStringLiteral("code 7 PERMISSION_DENIED: 1032")))
        << errors.join(" | ").toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("code 14 UNAVAILABLE: connection lost")));
}

TEST_F(CallPolicyTest, ErrorPredicatesNameWhatEndedTheCall) {
    using kestrane::ServiceCode;
    const ServiceCode allCodes[] = {ServiceCode::unknownAccount, ServiceCode::wrongPassword,
                                    ServiceCode::changedTooRecently};
    // Two rules are at work. The status code decides first: UNKNOWN counts as offline even when
    // its message is "1023". After that the whole message must equal the service code, so "10230",
    // "error 1023" and "1032 " match none.
    const struct {
        const char* what;
        std::optional<grpc::StatusCode> code; // none: the call succeeds
        const char* message;
        bool offline;
        std::optional<ServiceCode> refused;
    } cases[] = {
        {"success", std::nullopt, "", false, std::nullopt},
        {"connection lost", grpc::StatusCode::UNAVAILABLE, "connection lost", true, std::nullopt},
        {"reset carrying a code", grpc::StatusCode::UNKNOWN, "1023", true, std::nullopt},
        {"wrong password", grpc::StatusCode::INVALID_ARGUMENT, "1023", false, ServiceCode::wrongPassword},
        {"unknown account", grpc::StatusCode::NOT_FOUND, "1000", false, ServiceCode::unknownAccount},
        {"changed too recently", grpc::StatusCode::FAILED_PRECONDITION, "1032", false,
         ServiceCode::changedTooRecently},
        {"longer code", grpc::StatusCode::INTERNAL, "10230", false, std::nullopt},
        {"code inside a text", grpc::StatusCode::INTERNAL, "error 1023", false, std::nullopt},
        {"code and a space", grpc::StatusCode::INTERNAL, "1032 ", false, std::nullopt},
        {"no message", grpc::StatusCode::PERMISSION_DENIED, "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.code) {
            server->setResponse("SignIn", failure(*c.code, c.message));
        } else {
            server->setResponse("SignIn", reply(SignInReply()));
        }
        const auto wrapper = await(kestrane::withCallPolicy(backend_client::backendClient()->signIn(
            kestrane::makeSignInArgs(QStringLiteral("a@b"), QStringLiteral("pw")))));
        ASSERT_TRUE(wrapper) << c.what;
        EXPECT_EQ(wrapper->offline(), c.offline) << c.what;
        EXPECT_FALSE(wrapper->timedOut()) << c.what;
        for (const ServiceCode code : allCodes) {
            // An empty optional equals no code, so cases that refuse nothing demand false for all
            // three. With wrongPassword expected, only that one of the three comparisons may be
            // true.
            EXPECT_EQ(wrapper->refusedWith(code), c.refused == code)
                << c.what << " " << static_cast<int>(code);
        }
    }
}

TEST_F(CallPolicyTest, CallWithoutReplyInTimeIsTimedOut) {
    server->setResponse("SignIn", reply(SignInReply(), kStall));
    // The limit is given to this call alone, and withError sits outside withTimeout because it has
    // to fold the time-out too. The time-out must stay distinct from being offline, although in
    // both cases no reply came.
    const auto wrapper = await(kestrane::withError(
        kestrane::withTimeout(backend_client::backendClient()->signIn(
                                  kestrane::makeSignInArgs(QStringLiteral("a@b"), QStringLiteral("pw"))),
                              150ms)));
    ASSERT_TRUE(wrapper);
    EXPECT_TRUE(wrapper->timedOut());
    EXPECT_FALSE(wrapper->offline());
    for (const auto code : {kestrane::ServiceCode::unknownAccount, kestrane::ServiceCode::wrongPassword,
                            kestrane::ServiceCode::changedTooRecently}) {
        EXPECT_FALSE(wrapper->refusedWith(code)) << static_cast<int>(code);
    }
    // The cancelled call is reported once it has ended; the report belongs to this test, not
    // to the next one.
    ASSERT_TRUE(
        test_wait::until([] { return logText().contains("Rpc method /Gateway/SignIn failed, spend "); }));
    // The time-out must not add a report of its own: the cancelled call is the only failure.
    EXPECT_EQ(events(QStringLiteral("kestrane_grpc_fail")).size(), 1);
}

TEST_F(CallPolicyTest, ReplyWithinTheLimitIsDelivered) {
    // The reply takes 100 ms against a limit of 3 s, so the wait is real but ends well before the
    // limit.
    server->setResponse("GetUser", reply(userReply("Late"), 100ms));
    const auto wrapper = await(kestrane::withError(
        kestrane::withTimeout(backend_client::backendClient()->getUser(userArgs("u1")), 3s)));
    ASSERT_TRUE(wrapper);
    EXPECT_FALSE(wrapper->error);
    ASSERT_TRUE(wrapper->value);
    EXPECT_EQ(wrapper->value->value().nickname(), "Late");
}

TEST_F(CallPolicyTest, TimeoutCancelsTheCallTowardsTheService) {
    // With the connection already open, the 150 ms are not spent on the handshake and the call
    // reaches the server, which can only then see it cancelled.
    openConnection(*server);
    server->setResponse("GetUser", reply(userReply("never"), kStall));
    // Taken before the call starts, so the measured span cannot come out shorter than the limit;
    // the steady clock ignores changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    const auto wrapper = await(kestrane::withError(
        kestrane::withTimeout(backend_client::backendClient()->getUser(userArgs("u1")), 150ms)));
    ASSERT_TRUE(wrapper);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    EXPECT_FALSE(wrapper->value);
    EXPECT_EQ(wrapper->error, QStringLiteral("__timeout__"));
    EXPECT_TRUE(serverSawCancellation(*server));

    // The cancelled call itself is reported as failed once it has ended.
    const QRegularExpression failed(R"(Rpc method /Gateway/GetUser failed, spend (\d+) ms\.)");
    ASSERT_TRUE(test_wait::until([&failed] { return logText().contains(failed); }));
    // The logged latency covers the whole wait up to the cancellation, so it is no shorter than
    // the limit.
    EXPECT_GE(failed.match(logText()).captured(1).toInt(), 150);
    const auto reported = events(QStringLiteral("kestrane_grpc_fail"));
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(
        reported[0].parameter(QStringLiteral("ep.error")).value_or(QString()).startsWith("code 1 CANCELLED"))
        << "the event carries the cancellation, not the time-out";
}

TEST_F(CallPolicyTest, NoDeadlineTravelsToTheService) {
    server->setResponse("GetUser", reply(userReply("x")));
    ASSERT_TRUE(await(kestrane::withCallPolicy(backend_client::backendClient()->getUser(userArgs("u1")))));
    const auto calls = server->calls();
    ASSERT_EQ(calls.size(), 1u);
    // gRPC sends a deadline as the grpc-timeout header. The limit is kept on the client instead,
    // which cancels the call when it runs out.
    EXPECT_EQ(calls.front().metadata.count("grpc-timeout"), 0u);
}

TEST_F(CallPolicyTest, CallingConventionUsesTheConfiguredTimeout) {
    // The connection is opened first, so the stalled call reaches the service long before its
    // limit passes, however slow the build.
    openConnection(*server);
    server->setResponse("GetUser", reply(userReply("never"), kStall));
    kestrane::setCallTimeout(500ms);
    const auto started = std::chrono::steady_clock::now();
    const auto wrapper =
        await(kestrane::withCallPolicy(backend_client::backendClient()->getUser(userArgs("u1"))));
    const auto waited = std::chrono::steady_clock::now() - started;
    // Put back before the first assertion, since a fatal one leaves the test and would hand the
    // 500 ms on to later tests.
    kestrane::setCallTimeout(kestrane::kDefaultCallTimeout);
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(wrapper->error, QStringLiteral("__timeout__"));
    EXPECT_GE(waited, 500ms);
    // Without the configured limit the stalled call would run into the default, and the wait would
    // be at least 10 s.
    EXPECT_LT(waited, kestrane::kDefaultCallTimeout) << "the configured limit, not the default, ended it";
    EXPECT_TRUE(serverSawCancellation(*server));
    EXPECT_EQ(events(QStringLiteral("kestrane_grpc_fail")).size(), 1);
}

QCoro::Task<std::shared_ptr<GetUserReply>> failLocally() {
    throw std::runtime_error("local fault");
    // Never reached, but co_return is what makes this function a coroutine. Without it the
    // exception would leave the call itself and not be raised when the task is awaited inside
    // withError.
    co_return std::shared_ptr<GetUserReply>();
}

TEST_F(CallPolicyTest, OtherErrorsAreNotFolded) {
    // withError turns failed calls and time-outs into error texts; a different exception passes
    // through it to whoever awaits, so a local fault is not mistaken for an answer of the service.
    EXPECT_THROW(await(kestrane::withError(failLocally())), std::runtime_error);
}

// Returns the code that withError would reduce to a text. Only CallError is caught, so any other
// exception still fails the test.
QCoro::Task<grpc::StatusCode> awaitDirectly(kestrane::GatewayCall<GetUserReply> call) {
    try {
        co_await call;
    } catch (const kestrane::CallError& error) {
        co_return error.code();
    }
    co_return grpc::StatusCode::OK;
}

TEST_F(CallPolicyTest, AwaitingACallDirectlyRaisesTheStatus) {
    server->setResponse("GetUser", failure(grpc::StatusCode::INVALID_ARGUMENT, "1000"));
    EXPECT_EQ(await(awaitDirectly(backend_client::backendClient()->getUser(userArgs("u1")))),
              grpc::StatusCode::INVALID_ARGUMENT);
}

// The thread is read after co_await, so it is the one on which the completed call resumed the
// coroutine.
QCoro::Task<bool> resumedOnMainThread(kestrane::GatewayCall<GetUserReply> call) {
    co_await call;
    co_return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST_F(CallPolicyTest, CompletionsArriveOnTheMainThread) {
    // The delay makes it likely that the coroutine really suspends and is resumed by the
    // completion, and does not find the reply already there.
    server->setResponse("GetUser", reply(userReply("x"), 20ms));
    EXPECT_EQ(await(resumedOnMainThread(backend_client::backendClient()->getUser(userArgs("u1")))), true);
}

TEST(CallPolicyNetwork, UnreachableServiceIsANetworkError) {
    ASSERT_TRUE(path::initialize());
    // The port comes from a server that is destroyed at the end of the block, so it was valid a
    // moment ago and nothing listens on it now. Port and certificate are copied out before that.
    int closedPort = 0;
    QByteArray ca;
    {
        devserver::gateway::GatewayServer gone;
        closedPort = gone.port();
        ca = gateway_test::endpointOf(gone).certPem;
    }
    // The certificate has to be a usable one although no handshake takes place, because the build
    // refuses an endpoint without it.
    backend_client::initializeBackendClient({QStringLiteral("127.0.0.1"), closedPort, ca});
    const auto wrapper =
        await(kestrane::withCallPolicy(backend_client::backendClient()->getUser(userArgs("u1"))));
    ASSERT_TRUE(wrapper);
    // The refused connection must be reported as such and not left to run into the time-out, which
    // would give "__timeout__".
    EXPECT_EQ(wrapper->error, QStringLiteral("__network__error__"));
}

} // namespace
