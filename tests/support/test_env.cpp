#include "tests/support/test_env.h"

#include <QDir>
#include <QUuid>

namespace test_env {

namespace {
QString& homeStorage() {
    static QString value;
    return value;
}
} // namespace

void setHome(const QString& path) { homeStorage() = path; }

QString home() { return homeStorage(); }

QString freshDir(const QString& name) {
    const QString path = home() + "/work/" + name + "-" + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(path);
    return path;
}

} // namespace test_env
