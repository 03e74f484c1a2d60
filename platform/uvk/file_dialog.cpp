#include "platform/uvk/file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QRegularExpression>
#include <QThread>

namespace uvk {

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

std::string openFileDialog(const std::string& title, const std::string& extensions) {
    const auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr || QThread::currentThread() != application->thread()) {
        return {};
    }
    QFileDialog dialog(nullptr, QString::fromStdString(title));
    dialog.setObjectName(QStringLiteral("UvkOpenFileDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::ApplicationModal);
    const QString patterns = namePatterns(QString::fromStdString(extensions));
    if (!patterns.isEmpty()) {
        dialog.setNameFilter(patterns);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst().toStdString();
}

} // namespace uvk
