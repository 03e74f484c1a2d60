#include "app/utils/i18n.h"

#include <gtest/gtest.h>

namespace {

const i18n::Bundle& bundle() {
    static const i18n::Bundle bundle(i18n::Table{
        {"en_US", {{"title", "Log in"}, {"remember", "Remember me"}, {"only-en", "English only"}}},
        {"fr_FR", {{"title", "Connexion"}}},
        {"fr_FR@mt", {{"title", "Machine title"}, {"remember", "Se souvenir"}}},
        {"de_DE@mt", {{"title", "Anmelden"}}},
        {"he_IL", {{"title", "Hebrew title"}}},
    });
    return bundle;
}

} // namespace

TEST(Bundle, FallsBackFromLocaleToMachineTranslationToEnglishToKey) {
    const struct {
        const char* locale;
        const char* key;
        const char* expected;
    } cases[] = {
        {"en_US", "title", "Log in"},
        {"fr_FR", "title", "Connexion"},      // the locale's own text wins over its @mt text
        {"fr_FR", "remember", "Se souvenir"}, // then the machine translation
        {"fr_FR", "only-en", "English only"}, // then American English
        {"de_DE", "title", "Anmelden"},       // a locale with machine translations only
        {"de_DE", "remember", "Remember me"},
        {"fr_CA", "title", "Log in"},       // another country is another locale
        {"iw_IL", "title", "Hebrew title"}, // the deprecated code reads as "he"
        {"fr_FR", "missing", "missing"},    // no table has it: the key itself
        {"C", "title", "Log in"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bundle().find(QLocale(QString::fromLatin1(c.locale)), c.key).toStdString(), c.expected)
            << c.locale << ' ' << c.key;
    }
}

TEST(Bundle, EnglishOnlyTableAnswersEveryLocaleInEnglish) {
    const i18n::Bundle english(i18n::Table{{"en_US", {{"or", "or"}, {"login", "Login"}}}});
    EXPECT_EQ(english.find(QLocale(QLocale::French, QLocale::France), "login"), "Login");
    EXPECT_EQ(english.find(QLocale(QLocale::Japanese, QLocale::Japan), "login"), "Login");
    EXPECT_EQ(english.find(QLocale(QLocale::English, QLocale::UnitedStates), "sign-up"), "sign-up");
}
