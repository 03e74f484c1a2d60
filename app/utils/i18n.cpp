#include "app/utils/i18n.h"

namespace i18n {

namespace {

// Language and country codes as the locale reports them; it already maps deprecated codes
// to their current ones ("iw" reads as "he").
QString localeKey(const QLocale& locale) {
    return QLocale::languageToCode(locale.language()) + '_' + QLocale::territoryToCode(locale.territory());
}

} // namespace

QString Bundle::find(const QLocale& locale, const QString& key) const {
    return message(locale, key).value_or(key);
}

std::optional<QString> Bundle::message(const QLocale& locale, const QString& key) const {
    const QString own = localeKey(locale);
    for (const QString& candidate : {own, own + QStringLiteral("@mt"), QStringLiteral("en_US")}) {
        if (auto text = lookUp(candidate, key)) {
            return text;
        }
    }
    return std::nullopt;
}

std::optional<QString> Bundle::lookUp(const QString& localeKey, const QString& key) const {
    const auto messages = table_.constFind(localeKey);
    if (messages == table_.constEnd()) {
        return std::nullopt;
    }
    const auto text = messages->constFind(key);
    return text == messages->constEnd() ? std::nullopt : std::optional<QString>(*text);
}

} // namespace i18n
