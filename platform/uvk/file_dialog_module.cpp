#include "platform/uvk/file_dialog_entry.h"

#include <QApplication>
#include <QFileDialog>
#include <QRegularExpression>
#include <QThread>
#include <cstdlib>
#include <cstring>

namespace {

// "jpg,png" becomes "*.jpg *.png"; anything but letters and digits is left out.
QString namePatterns(const QString& extensions) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]+$"));
    QStringList patterns;
    for (const QString& part : extensions.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString extension = part.trimmed();
        if (plain.match(extension).hasMatch()) {
            patterns << QStringLiteral("*.") + extension;
        }
    }
    return patterns.join(QLatin1Char(' '));
}

} // namespace

char* uvk_file_dialog_open(const char* title, const char* extensions) {
    const auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr || QThread::currentThread() != application->thread()) {
        return nullptr;
    }
    QFileDialog dialog(nullptr, QString::fromUtf8(title));
    dialog.setObjectName(QStringLiteral("UvkOpenFileDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::ApplicationModal);
    const QString patterns = namePatterns(QString::fromUtf8(extensions));
    if (!patterns.isEmpty()) {
        dialog.setNameFilter(patterns);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return nullptr;
    }
    return strdup(dialog.selectedFiles().constFirst().toUtf8().constData());
}
