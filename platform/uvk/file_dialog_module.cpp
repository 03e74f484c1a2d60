// libuvk_file_dialog.so: the file dialog, in a module of its own so that Qt Widgets (and all
// that Qt brings) is loaded only into a process that opens the dialog.
#include "platform/uvk/file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QRegularExpression>
#include <QThread>
#include <cstring>
#include <string>

namespace uvk {
std::string showFileDialog(const std::string& title, const std::string& extensions);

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

std::string showFileDialog(const std::string& title, const std::string& extensions) {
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

extern "C" __attribute__((visibility("default"))) char* uvk_file_dialog_module_open(const char* title,
                                                                                    const char* extensions) {
    try {
        return ::strdup(uvk::showFileDialog(title, extensions).c_str());
    } catch (...) {
        return nullptr;
    }
}
