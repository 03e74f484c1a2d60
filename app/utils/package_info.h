#pragma once

#include <QString>

namespace package_info {

struct PackageInfo {
    QString version;
    QString buildNumber;
};

// Splits a product version such as "1.0.7+103" at "+": version "1.0.7", build number "103"
// (empty when there is no "+").
PackageInfo fromProductVersion(const QString& productVersion);

// Reads this build's product version once and keeps it.
void initPackageInfo();

// The kept information; reading it before initPackageInfo() is a programming error.
const PackageInfo& packageInfo();

} // namespace package_info
