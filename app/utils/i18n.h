#pragma once

#include <QHash>
#include <QLocale>
#include <QString>
#include <optional>

namespace i18n {

// Texts by message key, and tables of them by locale key: "en_US" for a language and country,
// "en_US@mt" for the machine-translated texts of that locale.
using Messages = QHash<QString, QString>;
using Table = QHash<QString, Messages>;

// A lookup of user-interface texts with a fixed fallback: the locale's own texts, then its
// machine-translated ones, then American English, then the key itself.
class Bundle {
public:
    explicit Bundle(Table table) : table_(std::move(table)) {}

    QString find(const QLocale& locale, const QString& key) const;

private:
    std::optional<QString> message(const QLocale& locale, const QString& key) const;
    std::optional<QString> lookUp(const QString& localeKey, const QString& key) const;

    Table table_;
};

} // namespace i18n
