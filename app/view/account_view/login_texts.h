#pragma once

#include "app/utils/i18n.h"

#include <QString>
#include <QUrl>

namespace index_i18n {

// The sign-in screen's texts (American English only; a missing key reads as itself).
const i18n::Bundle& bundle();

} // namespace index_i18n

// The addresses of the maker's web site that the sign-in screen opens.
namespace web_links {

// "-stg" for staging, "-int" for integration, else empty: appended to the host's "www" label.
QString getPrefix(const QString& environment);

struct LoginLinks {
    QUrl privacyPolicy;
    QUrl termsOfService;
    QUrl forgotPassword;
    QUrl signUp;
};

// From the web site's origin (e.g. "https://www.zorvan.com") for the environment.
LoginLinks loginLinks(const QString& webOrigin, const QString& environment);

} // namespace web_links
