/*
 * Supplies the sign-in screen's fixed texts and works out the web addresses it opens from the
 * environment's web site.
 */
#include "app/view/account_view/login_texts.h"

namespace index_i18n {

const i18n::Bundle& bundle() {
    // Built on the first call and kept until the process ends, so callers may hold the reference.
    static const i18n::Bundle texts(i18n::Table{{QStringLiteral("en_US"),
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

LoginLinks loginLinks(const QString& webSite) {
    // Dropping the slash after a path keeps the joins below from doubling it: a site ending in
    // "/en/" gives "/en/privacy".
    const QString origin = QUrl(webSite).toString(QUrl::StripTrailingSlash);
    // The return link travels as a query value, so its reserved characters are encoded: "://"
    // becomes "%3A%2F%2F".
    const QString returnLink =
        QString::fromLatin1(QUrl::toPercentEncoding("zorvan://vesprin/signup-completed"));
    // The values follow the member order of LoginLinks; as all four are QUrl, a swap would still
    // compile. StrictMode takes the sign-up address as already encoded and does not repair a
    // malformed one.
    return {QUrl(origin + "/privacy"), QUrl(origin + "/tos"), QUrl(origin + "/forgot"),
            QUrl(origin + "/signup?redirect_uri=" + returnLink + "&response_type=desktop", QUrl::StrictMode)};
}

} // namespace web_links
