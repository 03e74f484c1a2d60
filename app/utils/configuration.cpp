/*
 * Parses the deployment's JSON and keeps the result, together with the certificate text, for the
 * rest of the process. Both live in function-local optionals that are empty until loaded, and the
 * accessors throw std::logic_error while they are. loadConfiguration and loadPem therefore have to
 * run before instance() and certPem(), but neither depends on the other.
 */
#include "app/utils/configuration.h"

#include "app/utils/logger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <optional>
#include <stdexcept>

namespace {

std::optional<Configuration>& loaded() {
    static std::optional<Configuration> value;
    return value;
}

std::optional<QString>& loadedPem() {
    static std::optional<QString> value;
    return value;
}

QString requireText(const QJsonObject& object, const char* key) {
    // A missing key yields an undefined value, which is not a string either, so absent and wrongly
    // typed members fail the same way.
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) {
        throw std::runtime_error(std::string("wardle.json: \"") + key + "\" must be a string");
    }
    return value.toString();
}

int requirePort(const QJsonObject& object, const char* key) {
    // The port has to be a JSON string: "8080" is accepted, the number 8080 is refused by
    // requireText. Five digits at most keep toInt from overflowing, and "65536" passes the pattern
    // but fails the range check.
    static const QRegularExpression decimal("^[0-9]{1,5}$");
    const QString text = requireText(object, key);
    // Text that is not plain digits becomes 0, which the range check below rejects, so both faults
    // share one error.
    const int port = decimal.match(text).hasMatch() ? text.toInt() : 0;
    if (port < 1 || port > 65535) {
        throw std::runtime_error(std::string("wardle.json: \"") + key + "\" must be a port in 1-65535");
    }
    return port;
}

} // namespace

void Configuration::load(QString environment, QString region, QString backendRpcHost, int backendRpcPort,
                         QString wembleRpcHost, int wembleRpcPort) {
    Configuration value;
    value.environmentValue_ = std::move(environment);
    value.regionValue_ = std::move(region);
    value.backendHost_ = std::move(backendRpcHost);
    value.backendPort_ = backendRpcPort;
    value.wembleHost_ = std::move(wembleRpcHost);
    value.wemblePort_ = wembleRpcPort;
    // The value is complete before it is stored. A second load assigns into the same object, so
    // references from instance() stay valid but show the new endpoints.
    loaded() = std::move(value);
}

const Configuration& Configuration::instance() {
    if (!loaded()) {
        throw std::logic_error("Configuration read before it was loaded");
    }
    return *loaded();
}

bool Configuration::isLoaded() { return loaded().has_value(); }

QString Configuration::toString() const {
    return "Configuration{region=" + regionValue_ + ",environment=" + environmentValue_ +
           ",backendRpcEndpoint=" + backendHost_ + ":" + QString::number(backendPort_) +
           ",wembleRpcEndpoint=" + wembleHost_ + ":" + QString::number(wemblePort_) + "}";
}

namespace configuration {

QString parseRegion(const QString& environment) {
    return environment == QLatin1String("staging") ? QStringLiteral("china") : QStringLiteral("eu");
}

void loadConfiguration(const QByteArray& fileBytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(fileBytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw std::runtime_error("wardle.json is not a JSON object");
    }
    const QJsonObject root = document.object();
    const QString environment = requireText(root, "environment");
    const QJsonValue endpoints = root.value("configuration");
    if (!endpoints.isObject()) {
        throw std::runtime_error("wardle.json: \"configuration\" must be an object");
    }
    // The names below are single keys that contain a dot, not paths into nested objects.
    const QJsonObject members = endpoints.toObject();
    const QString backendHost = requireText(members, "kestrane.endpoint");
    const int backendPort = requirePort(members, "kestrane.port");
    const QString wembleHost = requireText(members, "wemble.endpoint");
    const int wemblePort = requirePort(members, "wemble.port");
    // Reached only when every member has passed its check, so a failure above leaves an earlier
    // configuration in place.
    Configuration::load(environment, parseRegion(environment), backendHost, backendPort, wembleHost,
                        wemblePort);
}

void loadPem(const AssetReader& readAsset) {
    const std::optional<QByteArray> asset = readAsset(QStringLiteral("assets/cacert.pem"));
    if (!asset) {
        throw std::runtime_error("asset assets/cacert.pem cannot be read");
    }
    // Stored as text; a later call replaces what references from certPem() show.
    loadedPem() = QString::fromUtf8(*asset);
    logger::log("local cacert file load completed.");
}

const QString& certPem() {
    if (!loadedPem()) {
        throw std::logic_error("certPem read before it was loaded");
    }
    return *loadedPem();
}

} // namespace configuration
