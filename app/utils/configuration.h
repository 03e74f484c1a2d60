#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// The deployment's endpoints from the signed configuration file, loaded once at start-up.
class Configuration {
public:
    static void load(QString environment, QString region, QString backendRpcHost, int backendRpcPort,
                     QString wembleRpcHost, int wembleRpcPort);

    // The loaded instance; reading it before load() is a programming error (std::logic_error).
    static const Configuration& instance();
    static bool isLoaded();

    const QString& environment() const { return environmentValue_; }
    const QString& region() const { return regionValue_; }
    const QString& backendRpcHost() const { return backendHost_; }
    int backendRpcPort() const { return backendPort_; }
    const QString& wembleRpcHost() const { return wembleHost_; }
    int wembleRpcPort() const { return wemblePort_; }

    // "Configuration{region=..,environment=..,backendRpcEndpoint=host:port,wembleRpcEndpoint=host:port}"
    QString toString() const;

private:
    QString environmentValue_;
    QString regionValue_;
    QString backendHost_;
    int backendPort_ = 0;
    QString wembleHost_;
    int wemblePort_ = 0;
};

namespace configuration {

// "china" for exactly "staging", else "eu".
QString parseRegion(const QString& environment);

// Parses the (already verified) bytes of the signed file and loads Configuration. Throws
// std::runtime_error on malformed content; nothing is loaded then.
void loadConfiguration(const QByteArray& fileBytes);

// Reads an asset by its key; none when it is missing or unreadable.
using AssetReader = std::function<std::optional<QByteArray>(const QString& key)>;

// Reads the asset "assets/cacert.pem" and keeps it as the trusted roots; logs
// "local cacert file load completed.". Throws std::runtime_error when it is missing.
void loadPem(const AssetReader& readAsset);

// The trusted certificates; reading them before loadPem() is a programming error.
const QString& certPem();

} // namespace configuration
