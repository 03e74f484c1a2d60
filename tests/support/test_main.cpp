// Shared entry point of every test executable: an isolated home, an offscreen application
// with the bundled fonts and the in-process transport, then GoogleTest.
#include "app/transport/grpc_transport.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

void pointHomeAt(const QString& home) {
    const auto set = [](const char* name, const QString& value) {
        QDir().mkpath(value);
        qputenv(name, value.toLocal8Bit());
    };
    set("HOME", home);
    set("XDG_CONFIG_HOME", home + "/.config");
    set("XDG_DATA_HOME", home + "/.local/share");
    set("XDG_CACHE_HOME", home + "/.cache");
    set("XDG_RUNTIME_DIR", home + "/runtime");
    qputenv("ZORVAN_CREDENTIAL_SERVICE", ("Zorvan Desktop test " + QFileInfo(home).fileName()).toUtf8());
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void loadBundledFonts() {
    const QDir fonts(QStringLiteral(ZORVAN_ASSETS_DIR "/fonts"));
    for (const QString& file : fonts.entryList({"*.ttf"}, QDir::Files)) {
        QFontDatabase::addApplicationFont(fonts.filePath(file));
    }
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + "/zorvan-test-XXXXXX");
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot make a test home in %s: %s\n", qPrintable(QDir::tempPath()),
                     qPrintable(home.errorString()));
        return 2;
    }
    test_env::setHome(home.path());
    pointHomeAt(home.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    loadBundledFonts();
    // The gateway and chat clients' calls go over gRPC linked into the test. Tests start with
    // the main thread alone, as the updater does: a child forked while the loader allocates
    // could inherit a held allocator lock.
    transport::useInProcess();
    transport::awaitLoaded();
    const int result = RUN_ALL_TESTS();
    // Ends as the application does: the event loop's end ends what the last test left running
    // (gateway calls, the chat stream), so their tasks finish instead of being held at exit.
    test_env::endEventLoop();
    // Qt 6.4's Wayland client can hang in its display's teardown, the main thread waiting for an
    // event thread that waits for a read never finished: a test process on Wayland ends without
    // tearing the application down.
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        home.remove();
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
