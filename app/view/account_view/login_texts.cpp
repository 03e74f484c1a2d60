#include "app/view/account_view/login_texts.h"

namespace index_i18n {

const i18n::Bundle& bundle() {
    static const i18n::Bundle texts(i18n::Table{
        {QStringLiteral("en_US"),
         {{"title", "Log in to Zorvan"},
          {"email", "Email Address"},
          {"password", "Password"},
          {"required", "REQUIRED"},
          {"remember", "Remember me"},
          {"forget", "Forgot Your Password?"},
          {"login", "Login"},
          {"privacy-policy", "Privacy Policy"},
          {"sign-up", "Sign Up"},
          {"sign-up-later", "Sign Up Later"},
          {"remind", "Don't have an account?"},
          {"register-remind", "Already have a Zorvan account?"},
          {"or", "or"}}}});
    return texts;
}

} // namespace index_i18n

namespace web_links {

QString getPrefix(const QString& environment) {
    if (environment == u"staging") {
        return QStringLiteral("-stg");
    }
    if (environment == u"integration") {
        return QStringLiteral("-int");
    }
    return {};
}

LoginLinks loginLinks(const QString& webOrigin, const QString& environment) {
    QUrl base(webOrigin);
    const QString host = base.host();
    if (host.startsWith(u"www.")) {
        base.setHost("www" + getPrefix(environment) + host.mid(3));
    }
    const QString origin = base.toString(QUrl::StripTrailingSlash);
    const QString returnLink = QString::fromLatin1(QUrl::toPercentEncoding("zorvan://vesprin/signup-completed"));
    return {QUrl(origin + "/privacy"), QUrl(origin + "/tos"), QUrl(origin + "/forgot"),
            QUrl(origin + "/signup?redirect_uri=" + returnLink + "&response_type=desktop", QUrl::StrictMode)};
}

} // namespace web_links
