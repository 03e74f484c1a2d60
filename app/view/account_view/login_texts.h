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

struct LoginLinks {
    QUrl privacyPolicy;
    QUrl termsOfService;
    QUrl forgotPassword;
    QUrl signUp;
};

// From the web site of the environment (e.g. "https://www-stg.zorvan.com").
LoginLinks loginLinks(const QString& webSite);

} // namespace web_links
