#include "panelweb_plugin/engine_environment.h"

#include "panelweb_plugin/webengine_helper.h"
#include "platform/common/descriptor_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

namespace panelweb {

namespace {

// Pointing the engine at a folder without its translations would leave it without any, so a
// folder is taken only when it holds them.
void useLocalesFolderIfFilled(const QString& folder) {
    if (!QDir(folder).entryList({"*.pak"}, QDir::Files).isEmpty()) {
        qputenv("QTWEBENGINE_LOCALES_PATH", QFile::encodeName(folder));
    }
}

// Pages are drawn in software, yet the engine asks the X11 platform for its GL integration as
// it starts, which loads a whole GL stack (tens of megabytes) that is never used. Nothing else of
// the launcher draws with GL.
void withoutX11Gl() {
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
}

// The engine's own helper where Qt looks for it: among Qt's programs, else beside the program.
QString qtWebEngineProcess(const QString& programFolder) {
    const QString installed =
        QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/QtWebEngineProcess";
    return QFileInfo::exists(installed) ? installed : programFolder + "/QtWebEngineProcess";
}

// The launcher raises its descriptor limit for itself; the engine's helper processes start with
// the one it was started with, through webengine_helper, which then starts the user's choice of
// helper or else Qt's.
void helpersUnderStartLimit(const QString& moduleFolder, const QString& programFolder) {
    const QString starter = moduleFolder + "/" + kWebEngineHelperName;
    if (!QFileInfo(starter).isExecutable()) {
        return;
    }
    constexpr char kVariable[] = "QTWEBENGINEPROCESS_PATH";
    const QByteArray chosen = qgetenv(kVariable);
    qputenv(kWebEngineProcessVariable,
            chosen.isEmpty() ? QFile::encodeName(qtWebEngineProcess(programFolder)) : chosen);
    qputenv(kVariable, QFile::encodeName(starter));
    descriptor_limit::nameStartLimitForHelpers();
}

} // namespace

void prepareEngineEnvironment(const QString& moduleFolder, const QString& programFolder) {
    useLocalesFolderIfFilled(programFolder + "/data");
    withoutX11Gl();
    helpersUnderStartLimit(moduleFolder, programFolder);
}

} // namespace panelweb
