// Building and rebuilding the current client: TLS trust, token metadata, rebuild semantics.
#include "app/kestrane/backend_client.h"
#include "app/kestrane/call_policy.h"
#include "app/kestrane/requests.h"
#include "app/utils/configuration.h"
#include "app/utils/path.h"
#include "devserver/tls/test_ca.h"
#include "tests/app/kestrane/gateway_fixture.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace {

using namespace std::chrono_literals;
using devserver::gateway::GatewayServer;
using devserver::gateway::reply;
using gateway_test::await;
using gateway_test::endpointOf;
using gateway_test::GatewayTest;
using gateway_test::logText;

// The tests read the recorded call and the wrapper's error or value, not this flag, so any reply
// that arrives would serve them.
CheckTokenReply validToken() {
    CheckTokenReply message;
    message.set_valid(true);
    return message;
}

// A plain function, not a coroutine: backendClient() is read while checkToken() itself runs, so
// the call belongs to the client current at that moment, whatever is built before the task is
// awaited. The "t" is the request's own argument and has nothing to do with the authorization
// metadata, which comes from initializeBackendClient.
QCoro::Task<kestrane::Wrapper<CheckTokenReply>> checkToken() {
    return kestrane::withCallPolicy(
        backend_client::backendClient()->checkToken(kestrane::makeCheckTokenArgs(QStringLiteral("t"))));
}

// Collects every value under the key, since metadata may hold a key more than once. Comparing the
// whole vector with {token} therefore also fails on a second value, and an empty vector means the
// key was not sent.
std::vector<std::string> authorizationValues(const devserver::gateway::RecordedCall& call) {
    std::vector<std::string> values;
    const auto [begin, end] = call.metadata.equal_range("authorization");
    for (auto it = begin; it != end; ++it) {
        values.push_back(it->second);
    }
    return values;
}

using BackendClientTest = GatewayTest;

TEST_F(BackendClientTest, TokenTravelsExactlyAsIssued) {
    server->setResponse("CheckToken", reply(validToken()));
    // The last token starts and ends with a space and holds the punctuation a token could be
    // escaped for. Trimming, quoting, encoding or a scheme word put in front would all break the
    // comparison below.
    const std::string tokens[] = {
        "abc", "eyJhbGciOiJIUzI1NiJ9.e30.sig-_=", " spaced token with !#$%&'()*+,/:;<=>?@[]^`{|}~ "};
    for (const std::string& token : tokens) {
        // Each round expects exactly one recorded call; without clearing, the second token would
        // find two.
        server->clearCalls();
        backend_client::initializeBackendClient(endpointOf(*server), QString::fromStdString(token));
        const auto wrapper = await(checkToken());
        // The first operand covers what await returned, the second the reply inside the wrapper,
        // so a failed call stops here and not at calls.front().
        ASSERT_TRUE(wrapper && wrapper->value) << token;
        const auto calls = server->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(authorizationValues(calls.front()), std::vector<std::string>{token});
    }
}

TEST_F(BackendClientTest, WithoutTokenNoAuthorizationIsSent) {
    server->setResponse("CheckToken", reply(validToken()));
    // The client built here is replaced at once by one without a token. If the rebuild carried
    // anything over from the old client, "t1" would show up in the recorded metadata.
    backend_client::initializeBackendClient(endpointOf(*server), QStringLiteral("t1"));
    backend_client::initializeBackendClient(endpointOf(*server));
    ASSERT_TRUE(await(checkToken()));
    const auto calls = server->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(authorizationValues(calls.front()).empty());
}

TEST_F(BackendClientTest, EachBuildIsLoggedAndTheTokenNeverIs) {
    const QString token = QStringLiteral("secret-session-token-4711");
    // The log may already hold such lines from earlier builds, so the test compares counts taken
    // before and after and expects a difference of one.
    const auto before = logText().count(QStringLiteral("Kestrane client initialization completed.\n"));
    backend_client::initializeBackendClient(endpointOf(*server), token);
    server->setResponse("CheckToken", reply(validToken()));
    // The call is made before the log is searched, so the search for the token covers what a call
    // writes as well as what the build writes.
    ASSERT_TRUE(await(checkToken()));
    EXPECT_EQ(logText().count(QStringLiteral("Kestrane client initialization completed.\n")), before + 1);
    EXPECT_FALSE(logText().contains(token));
}

TEST_F(BackendClientTest, TokenThatMetadataCannotCarryIsRefused) {
    const auto current = backend_client::backendClient();
    // Each token holds one character outside the printable ASCII range from space to tilde, all of
    // which the test above accepts up to both ends: 0x7f is the first value past the tilde. The
    // NUL sits in the middle, so a check that stopped at the end of a C string would see only
    // "nul".
    const QString tokens[] = {QStringLiteral("line\nbreak"), QStringLiteral("tab\there"),
                              QStringLiteral("delete\x7f"), QStringLiteral("t\u00f6ken"),
                              QStringLiteral("nul") + QChar(0) + QStringLiteral("x")};
    for (const QString& token : tokens) {
        try {
            backend_client::initializeBackendClient(endpointOf(*server), token);
            // Non-fatal, so one accepted token does not keep the remaining ones from being tried.
            ADD_FAILURE() << "accepted " << token.toStdString();
        } catch (const std::invalid_argument& error) {
            // The exception may say what is wrong with the token but must not quote it.
            EXPECT_FALSE(QString::fromUtf8(error.what()).contains(token));
        }
        // A refused build must leave the previous client in place, neither cleared nor half
        // replaced.
        EXPECT_EQ(backend_client::backendClient(), current);
    }
}

TEST_F(BackendClientTest, EndpointWithoutUsableTrustOrAddressIsRefused) {
    const auto current = backend_client::backendClient();
    // Well-formed PEM, but with a private key and no certificate, so it tells a check for
    // certificates from a check for PEM alone.
    const std::string keyOnly = devserver::tls::serverIdentity().privateKeyPem;
    // Each entry has a single defect and is otherwise usable: first three kinds of unusable trust,
    // then port 0, port 65536, which is one past the largest TCP port, and an empty host.
    const backend_client::Endpoint endpoints[] = {
        {QStringLiteral("127.0.0.1"), server->port(), QByteArray()},
        {QStringLiteral("127.0.0.1"), server->port(), QByteArray("not a certificate")},
        {QStringLiteral("127.0.0.1"), server->port(), QByteArray::fromStdString(keyOnly)},
        {QStringLiteral("127.0.0.1"), 0, endpointOf(*server).certPem},
        {QStringLiteral("127.0.0.1"), 65536, endpointOf(*server).certPem},
        {QString(), server->port(), endpointOf(*server).certPem},
    };
    for (const auto& endpoint : endpoints) {
        // The refusal has to come from the build itself. Accepted here, such an endpoint would
        // only show up later as a failing call.
        EXPECT_THROW(backend_client::initializeBackendClient(endpoint), std::invalid_argument)
            << endpoint.port << " " << endpoint.certPem.left(20).toStdString();
        EXPECT_EQ(backend_client::backendClient(), current);
    }
}

// Either side of the handshake from an unrelated authority: the call never reaches the service.
TEST_F(BackendClientTest, CertificatesOfAnotherAuthorityFail) {
    const struct {
        const char* what;
        devserver::tls::Identity serverIdentity;
        std::string trusted;
    } cases[] = {
        {"server certified by another CA", devserver::tls::otherServerIdentity(), devserver::tls::caPem()},
        {"client trusting only another CA", devserver::tls::serverIdentity(), devserver::tls::otherCaPem()},
    };
    for (const auto& c : cases) {
        // Port 0 lets the system choose a free port, which foreign.port() gives back for the
        // endpoint below.
        GatewayServer foreign({"127.0.0.1", 0, c.serverIdentity});
        foreign.setResponse("CheckToken", reply(validToken()));
        backend_client::initializeBackendClient(
            {QStringLiteral("127.0.0.1"), foreign.port(), QByteArray::fromStdString(c.trusted)});
        const auto wrapper = await(checkToken());
        ASSERT_TRUE(wrapper) << c.what;
        // To the caller a failed handshake looks like a lost connection. The server has a valid
        // answer ready, so a call that did get through would carry a value and no error.
        EXPECT_EQ(wrapper->error, QStringLiteral("__network__error__")) << c.what;
        EXPECT_TRUE(foreign.calls().empty()) << c.what;
    }
}

// The same server is reached under both names. The client checks the certificate against the host
// it was given, so the certificate has to name the IP address as well as "localhost".
TEST_F(BackendClientTest, CertificateNamesBothLoopbackForms) {
    server->setResponse("CheckToken", reply(validToken()));
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        backend_client::initializeBackendClient(endpointOf(*server, host));
        const auto wrapper = await(checkToken());
        ASSERT_TRUE(wrapper);
        EXPECT_FALSE(wrapper->error) << host.toStdString() << ": "
                                     << wrapper->error.value_or(QString()).toStdString();
    }
}

// A call started before a rebuild finishes on the channel it started on.
TEST_F(BackendClientTest, RebuildLeavesCallsInFlightOnTheirClient) {
    GatewayServer second;
    // The delay keeps the first call open while the client is replaced and the second call is
    // made; the other server answers without one.
    server->setResponse("CheckToken", reply(validToken(), 300ms));
    second.setResponse("CheckToken", reply(validToken()));

    backend_client::initializeBackendClient(endpointOf(*server), QStringLiteral("first"));
    // The call is bound to the first client here, before the rebuild, and not when it is awaited
    // below.
    auto inFlight = checkToken();
    backend_client::initializeBackendClient(endpointOf(second), QStringLiteral("second"));
    const auto later = await(checkToken());
    // A QCoro task can be moved but not copied, hence the move into await.
    const auto earlier = await(std::move(inFlight));

    ASSERT_TRUE(earlier && earlier->value);
    ASSERT_TRUE(later && later->value);
    const auto firstCalls = server->calls();
    const auto secondCalls = second.calls();
    ASSERT_EQ(firstCalls.size(), 1u);
    ASSERT_EQ(secondCalls.size(), 1u);
    // Server and token together identify the client: each server must have seen one call, with the
    // token of the build that pointed at it.
    EXPECT_EQ(authorizationValues(firstCalls.front()), std::vector<std::string>{"first"});
    EXPECT_EQ(authorizationValues(secondCalls.front()), std::vector<std::string>{"second"});
}

TEST_F(BackendClientTest, ConfiguredEndpointComesFromTheConfigurationAndItsCertificateAsset) {
    // The loader ignores its argument and always answers with the test authority's certificate,
    // the one the test server can be verified against.
    configuration::loadPem([](const QString&) {
        return std::optional<QByteArray>(QByteArray::fromStdString(devserver::tls::caPem()));
    });
    // Two hosts and two ports are passed. The second port is 1, so the port check below fails if
    // the endpoint is taken from the wrong pair; the hosts are equal and cannot show that.
    Configuration::load(QStringLiteral("production"), QStringLiteral("eu"), QStringLiteral("localhost"),
                        server->port(), QStringLiteral("localhost"), 1);

    const backend_client::Endpoint endpoint = backend_client::configuredEndpoint();
    EXPECT_EQ(endpoint.host, QStringLiteral("localhost"));
    EXPECT_EQ(endpoint.port, server->port());
    // The certificate is checked by use: an unusable one would make the build throw, and one from
    // another authority would end the call with a network error.
    backend_client::initializeBackendClient(endpoint);
    server->setResponse("CheckToken", reply(validToken()));
    const auto wrapper = await(checkToken());
    ASSERT_TRUE(wrapper);
    EXPECT_FALSE(wrapper->error);
}

TEST_F(BackendClientTest, RepliesLargerThanFourMebibytesArrive) {
    GetDesktopVersionReply manifest;
    // gRPC clients accept messages of up to 4 MiB unless told otherwise. These 6 MiB, 6291456
    // bytes against 4194304, arrive only if the client raises that limit.
    manifest.mutable_desktopbitsversioninfo()->set_changelog(std::string(6 * 1024 * 1024, 'x'));
    server->setResponse("GetDesktopVersion", reply(manifest));
    const auto wrapper = await(kestrane::withCallPolicy(backend_client::backendClient()->getDesktopVersion(
        kestrane::makeGetDesktopVersionArgs(GetDesktopVersionArgs::kWindows))));
    ASSERT_TRUE(wrapper);
    // Fatal, because the next check dereferences the value. The text after << is evaluated only on
    // failure, when the error is present.
    ASSERT_FALSE(wrapper->error) << wrapper->error->toStdString();
    EXPECT_EQ(wrapper->value->desktopbitsversioninfo().changelog().size(), 6u * 1024 * 1024);
}

// Awaits the call without the call policy, so the status code stays visible where a wrapper would
// hold only a text. The call is taken by value and so lives in the coroutine's frame until it has
// ended; a reference to the caller's temporary would dangle after the first suspension.
QCoro::Task<grpc::Status> outcomeOf(kestrane::GatewayCall<GetUserReply> call) {
    try {
        co_await call;
    } catch (const kestrane::CallError& error) {
        co_return grpc::Status(error.code(), error.statusMessage());
    }
    co_return grpc::Status::OK;
}

// The end of the application's event loop: calls still running on the current client and on one
// that a rebuild replaced end at once with a failure, and the service sees them cancelled; a
// call started afterwards fails without reaching it. In a process of its own, since the end lasts.
TEST(BackendClientShutdown, TheApplicationsEndFailsRunningAndLaterCalls) {
    test_env::inOwnProcess([] {
        ASSERT_TRUE(path::initialize());
        GatewayServer server;
        // The answer is held back, so neither call can end by itself before the event loop does.
        server.setResponse("GetUser", reply(GetUserReply(), devserver::gateway::kStall));
        backend_client::initializeBackendClient(endpointOf(server), QStringLiteral("first"));
        QCoro::Task<grpc::Status> onReplaced = outcomeOf(backend_client::backendClient()->getUser({}));
        backend_client::initializeBackendClient(endpointOf(server), QStringLiteral("second"));
        QCoro::Task<kestrane::Wrapper<GetUserReply>> onCurrent =
            kestrane::withCallPolicy(backend_client::backendClient()->getUser({}));
        // Both calls must have arrived before the end. Otherwise one might be stopped on the
        // client side, and neither the cancellation check nor the final count of two would mean
        // anything.
        ASSERT_TRUE(test_wait::until([&server] { return server.calls().size() == 2; }));

        test_env::endEventLoop();

        // Checked without waiting: both tasks have to be finished by the time endEventLoop
        // returns.
        ASSERT_TRUE(onReplaced.isReady());
        ASSERT_TRUE(onCurrent.isReady());
        const auto replaced = await(std::move(onReplaced));
        ASSERT_TRUE(replaced);
        EXPECT_EQ(replaced->error_code(), grpc::StatusCode::CANCELLED);
        EXPECT_EQ(replaced->error_message(), kestrane::applicationEndedStatus().error_message());
        const auto current = await(std::move(onCurrent));
        ASSERT_TRUE(current);
        // The policy passes the status message through as the error text, so the end of the
        // application reads differently from a network error or a time-out.
        EXPECT_EQ(current->error, QString::fromStdString(kestrane::applicationEndedStatus().error_message()));
        // The cancellation reaches the server on its own time, hence the polling. all_of would
        // also hold for an empty list, but two calls are known to be recorded by now.
        EXPECT_TRUE(test_wait::until([&server] {
            const auto calls = server.calls();
            return std::all_of(calls.begin(), calls.end(), [](const auto& call) { return call.cancelled; });
        }));

        const auto later = await(outcomeOf(backend_client::backendClient()->getUser({})));
        ASSERT_TRUE(later);
        EXPECT_EQ(later->error_code(), grpc::StatusCode::CANCELLED);
        EXPECT_EQ(server.calls().size(), 2u) << "nothing reaches the service after the end";
    });
}

} // namespace
