#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

constexpr const char* kOuterProcess = "TEST_ENV_OUTER_PROCESS";
constexpr const char* kOuterBus = "TEST_ENV_OUTER_BUS";

TEST(InOwnProcess, TheBodyRunsInAFreshProcessOfThisExecutable) {
    // Set once by the outer process; the other process inherits it.
    if (qEnvironmentVariableIsEmpty(kOuterProcess)) {
        qputenv(kOuterProcess, QByteArray::number(QCoreApplication::applicationPid()));
    }
    test_env::inOwnProcess([] {
        static int runs = 0;
        EXPECT_EQ(++runs, 1) << "the body ran before in this process";
        EXPECT_NE(qgetenv(kOuterProcess), QByteArray::number(QCoreApplication::applicationPid()));
    });
}

TEST(InOwnProcess, AFailureThereFailsTheTestHere) {
    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // Escapes the interception in the other process, whose test then fails.
        test_env::inOwnProcess([] { throw std::runtime_error("the body failed"); });
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_THAT(failures.GetTestPartResult(0).message(), ::testing::HasSubstr("failed in its own process"));
}

// The private bus is another bus than the shared one, and nothing there starts on demand: a
// desktop service that happens to be installed cannot answer a test's calls.
TEST(InOwnProcessOnPrivateBus, TheProcessHasABusOfItsOwnThatStartsNothing) {
    // Set once by the outer process; the other process inherits it.
    if (qEnvironmentVariableIsEmpty(kOuterBus)) {
        qputenv(kOuterBus, qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    }
    test_env::inOwnProcessOnPrivateBus([] {
        EXPECT_NE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv(kOuterBus));
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        ASSERT_NE(bus, nullptr);
        EXPECT_EQ(bus->activatableServiceNames().value(), QStringList{"org.freedesktop.DBus"});
    });
}

} // namespace
