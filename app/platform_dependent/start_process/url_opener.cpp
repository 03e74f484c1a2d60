/*
 * Passes a URL to xdg-open as a detached process, or to Qt's own opener when the search finds no
 * such program.
 */
#include "app/platform_dependent/start_process/url_opener.h"

#include "app/utils/given_environment.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace start_process {

void openUrl(const QUrl& url) {
    const QProcessEnvironment environment = given_environment::given();
    // When PATH is unset or has only empty parts, the list is empty and findExecutable searches
    // this process's own PATH instead.
    const QString opener = QStandardPaths::findExecutable(
        QStringLiteral("xdg-open"),
        environment.value(QStringLiteral("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts));
    if (opener.isEmpty()) {
        QDesktopServices::openUrl(url);
        return;
    }
    QProcess process;
    process.setProgram(opener);
    process.setArguments({url.toString(QUrl::FullyEncoded)});
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.startDetached();
}

} // namespace start_process
