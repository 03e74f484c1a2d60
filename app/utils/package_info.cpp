/*
 * Splits the compiled-in product version once and keeps the result in a function-local static, so
 * initPackageInfo must run before packageInfo, which otherwise throws.
 */
#include "app/utils/package_info.h"

#include "app/utils/build_info.h"

#include <QStringList>
#include <optional>
#include <stdexcept>

namespace package_info {

namespace {
std::optional<PackageInfo>& kept() {
    static std::optional<PackageInfo> value;
    return value;
}
} // namespace

PackageInfo fromProductVersion(const QString& productVersion) {
    const QStringList pieces = productVersion.split('+');
    // value(1) past the end yields an empty string, so no length check is needed.
    return PackageInfo{pieces.value(0), pieces.value(1)};
}

void initPackageInfo() {
    if (!kept()) {
        kept() = fromProductVersion(QStringLiteral(ZORVAN_PRODUCT_VERSION));
    }
}

const PackageInfo& packageInfo() {
    if (!kept()) {
        throw std::logic_error("package_info::packageInfo read before initPackageInfo");
    }
    return *kept();
}

} // namespace package_info
