// The local development backend as one program: the gateway and the chat service over TLS
// (trusting clients use the test CA) and the analytics collector, all on loopback, until it is
// interrupted.
// usage: devserver [--gateway-port N] [--chat-port N] [--collector-port N] [--scenario FILE]
//                  [--chat-seed FILE] [--spaces-seed FILE] [--web-root FOLDER] [--ready-file FILE]
//                  [--media-root FOLDER] [--browse FILE] [--uploads-root FOLDER]
//                  [--update-trees FOLDER [--update-version V] [--file-fault PATH=KIND]...]
//                  [--calls-file FILE] [--chat-delay KIND=MS]...
// --update-trees serves the folder's "updater", "studio", "desktop" and "launcher" trees over
// http and answers GetDesktopVersion with their manifest, after the scenario's delay for that call
// if it gives one; --file-fault makes one served file misbehave: stall:N (nothing after N bytes),
// drop:N (the next request ends after N bytes), drop-whole:N (the same, and every later range
// request gets the whole file), corrupt (the next request gets a damaged first byte) or 404.
// --chat-delay answers every chat request of a kind (its field name, such as "getChannels") only
// after MS milliseconds.
// SignIn and CheckToken answer for the development account (see the README).
// --spaces-seed keeps the development user's spaces in memory, starting from the file's games
// ("${media}" as in the scenario): creating, editing, publishing and deleting spaces change what
// the lists return.
// GetMediaPresignedUrl answers https upload addresses on a file host certified by the test CA,
// which stores uploads below --uploads-root (default: a temporary folder) and serves them back
// over http.
// --calls-file FILE receives one line per gateway call as it arrives: the method's name, a blank
// and the request in protobuf's JSON form (tests read which spaces the launcher asked for).
// With a web root, its pages are served over HTTP on loopback (the embedded pages).
// --media-root FOLDER serves the development pictures over HTTP; "${media}" in the scenario and
// in the --browse content (spaces, creators, templates answered by request) becomes its origin.
// The ready file receives {"gatewayPort": N, "chatPort": N, "collectorUrl": "...", "webOrigin":
// "...", "mediaOrigin": "..."} once all listen ("webOrigin" only with a web root,
// "mediaOrigin" only with a media root).
#include "devserver/analytics/analytics_collector.h"
#include "devserver/chat/chat_seed.h"
#include "devserver/chat/chat_server.h"
#include "devserver/files/file_host.h"
#include "devserver/gateway/browse_content.h"
#include "devserver/gateway/development_account.h"
#include "devserver/gateway/gateway_server.h"
#include "devserver/gateway/scenario.h"
#include "devserver/gateway/service_schema.h"
#include "devserver/gateway/spaces_model.h"
#include "devserver/update/update_trees.h"
#include "devserver/uploads/media_uploads.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <csignal>
#include <fstream>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Arguments {
    int gatewayPort = 0;
    int chatPort = 0;
    quint16 collectorPort = 0;
    QString scenario;
    QString chatSeed;
    QString spacesSeed;
    QString readyFile;
    QString webRoot;
    QString updateTrees;
    QString mediaRoot;
    QString browse;
    QString uploadsRoot;
    QString callsFile;
    std::string updateVersion = "dev";
    QStringList fileFaults;
    QStringList chatDelays;
};

devserver::FileFault parseFault(const QString& kind) {
    const QStringList parts = kind.split(':');
    const qint64 bytes = parts.value(1).toLongLong();
    if (parts[0] == "stall") {
        return devserver::FileFault::stall(bytes);
    }
    if (parts[0] == "drop") {
        return devserver::FileFault::cut(bytes).once();
    }
    if (parts[0] == "drop-whole") {
        return devserver::FileFault::cutThenWholeFile(bytes);
    }
    if (parts[0] == "corrupt") {
        return devserver::FileFault::corruptOnce();
    }
    if (parts[0] == "404") {
        return devserver::FileFault::missing();
    }
    throw std::invalid_argument("unknown file fault " + kind.toStdString());
}

Arguments parse(const QStringList& arguments) {
    Arguments parsed;
    for (qsizetype i = 1; i < arguments.size(); i += 2) {
        const QString& option = arguments[i];
        if (i + 1 >= arguments.size()) {
            throw std::invalid_argument("missing value for " + option.toStdString());
        }
        const QString& value = arguments[i + 1];
        if (option == "--gateway-port") {
            parsed.gatewayPort = value.toInt();
        } else if (option == "--chat-port") {
            parsed.chatPort = value.toInt();
        } else if (option == "--chat-seed") {
            parsed.chatSeed = value;
        } else if (option == "--spaces-seed") {
            parsed.spacesSeed = value;
        } else if (option == "--collector-port") {
            parsed.collectorPort = static_cast<quint16>(value.toUInt());
        } else if (option == "--scenario") {
            parsed.scenario = value;
        } else if (option == "--web-root") {
            parsed.webRoot = value;
        } else if (option == "--media-root") {
            parsed.mediaRoot = value;
        } else if (option == "--browse") {
            parsed.browse = value;
        } else if (option == "--uploads-root") {
            parsed.uploadsRoot = value;
        } else if (option == "--update-trees") {
            parsed.updateTrees = value;
        } else if (option == "--update-version") {
            parsed.updateVersion = value.toStdString();
        } else if (option == "--file-fault") {
            parsed.fileFaults << value;
        } else if (option == "--calls-file") {
            parsed.callsFile = value;
        } else if (option == "--chat-delay") {
            parsed.chatDelays << value;
        } else if (option == "--ready-file") {
            parsed.readyFile = value;
        } else {
            throw std::invalid_argument("unknown option " + option.toStdString());
        }
    }
    return parsed;
}

std::string readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::invalid_argument("cannot read " + path.toStdString());
    }
    return file.readAll().toStdString();
}

int signalPipe[2];

void forwardSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the servers stop in order.
void quitOnStopSignals(QCoreApplication& application) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        throw std::runtime_error("cannot watch for signals");
    }
    std::signal(SIGINT, forwardSignal);
    std::signal(SIGTERM, forwardSignal);
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
}

// The --calls-file: one line per gateway call, written from gRPC's threads.
class CallsFile {
public:
    explicit CallsFile(const QString& path) : out_(path.toStdString(), std::ios::app) {
        if (!out_) {
            throw std::runtime_error("cannot write " + path.toStdString());
        }
    }

    void record(const std::string& method, const std::string& request) {
        std::string json = "{}";
        if (const auto* described = devserver::gateway::findMethod(method)) {
            const std::unique_ptr<google::protobuf::Message> message(
                google::protobuf::MessageFactory::generated_factory()
                    ->GetPrototype(described->input_type())
                    ->New());
            if (message->ParseFromString(request)) {
                json.clear();
                (void)google::protobuf::util::MessageToJsonString(*message, &json);
            }
        }
        const std::lock_guard lock(mutex_);
        out_ << method << ' ' << json << std::endl;
    }

private:
    std::mutex mutex_;
    std::ofstream out_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    try {
        const Arguments arguments = parse(application.arguments());
        quitOnStopSignals(application);
        // Made before the gateway, whose handler uses it, so it outlives the gateway's calls.
        QTemporaryDir uploadsTemporary;
        const QString uploadsRoot =
            arguments.uploadsRoot.isEmpty() ? uploadsTemporary.path() : arguments.uploadsRoot;
        devserver::MediaUploads uploads(uploadsRoot);
        if (!uploads.start()) {
            throw std::runtime_error("cannot take uploads into " + uploadsRoot.toStdString());
        }
        std::unique_ptr<devserver::FileHost> media;
        QString mediaOrigin;
        if (!arguments.mediaRoot.isEmpty()) {
            media = std::make_unique<devserver::FileHost>(arguments.mediaRoot);
            if (!media->start()) {
                throw std::runtime_error("cannot serve " + arguments.mediaRoot.toStdString());
            }
            mediaOrigin = QStringLiteral("http://127.0.0.1:%1").arg(media->port());
            std::cout << "pictures on " << mediaOrigin.toStdString() << std::endl;
        }
        devserver::gateway::GatewayServer gateway({.port = arguments.gatewayPort});
        devserver::gateway::Scenario scenario;
        if (!arguments.scenario.isEmpty()) {
            scenario = devserver::gateway::parseScenario(
                devserver::gateway::withMediaOrigin(readText(arguments.scenario), mediaOrigin.toStdString()));
            gateway.setScenario(scenario);
        }
        const devserver::gateway::DevelopmentAccount account;
        std::shared_ptr<devserver::gateway::SpacesModel> spaces;
        if (!arguments.spacesSeed.isEmpty()) {
            spaces = std::make_shared<devserver::gateway::SpacesModel>(account.userId);
            spaces->applySeed(devserver::gateway::withMediaOrigin(readText(arguments.spacesSeed),
                                                                  mediaOrigin.toStdString()));
        }
        std::optional<devserver::gateway::BrowseContent> browse;
        if (!arguments.browse.isEmpty()) {
            browse = devserver::gateway::BrowseContent::load(arguments.browse.toStdString(),
                                                             mediaOrigin.toStdString());
        }
        std::shared_ptr<CallsFile> calls;
        if (!arguments.callsFile.isEmpty()) {
            calls = std::make_shared<CallsFile>(arguments.callsFile);
        }
        gateway.setHandler([account, browse, spaces, calls, &uploads](const std::string& method,
                                                                      const std::string& request) {
            if (calls) {
                calls->record(method, request);
            }
            if (browse) {
                if (auto answer = browse->answer(method, request)) {
                    return answer;
                }
            }
            if (auto answer = uploads.answer(method, request)) {
                return answer;
            }
            std::optional<devserver::gateway::Response> answer = account.answer(method, request);
            if (!answer && spaces) {
                answer = spaces->answer(method, request);
            }
            return answer;
        });
        devserver::chat::ChatServer chat({.port = arguments.chatPort, .logRequests = true});
        if (!arguments.chatSeed.isEmpty()) {
            chat.withModel([&](devserver::chat::ChatModel& model) {
                devserver::chat::loadSeed(model, arguments.chatSeed.toStdString());
            });
        }
        for (const QString& delay : arguments.chatDelays) {
            const qsizetype equals = delay.indexOf('=');
            bool number = false;
            const int ms = delay.mid(equals + 1).toInt(&number);
            if (equals <= 0 || !number || ms < 0) {
                throw std::invalid_argument("unusable chat delay " + delay.toStdString());
            }
            devserver::chat::Fault fault = devserver::chat::Fault::delayed(std::chrono::milliseconds(ms));
            fault.times = -1;
            chat.setFault(delay.left(equals).toStdString(), fault);
        }
        AnalyticsCollector collector(arguments.collectorPort);
        std::unique_ptr<devserver::FileHost> web;
        QString webOrigin;
        if (!arguments.webRoot.isEmpty()) {
            web = std::make_unique<devserver::FileHost>(arguments.webRoot);
            if (!web->start()) {
                throw std::runtime_error("cannot serve " + arguments.webRoot.toStdString());
            }
            webOrigin = QStringLiteral("http://127.0.0.1:%1").arg(web->port());
            std::cout << "web pages on " << webOrigin.toStdString() << std::endl;
        }
        std::unique_ptr<devserver::FileHost> trees;
        if (!arguments.updateTrees.isEmpty()) {
            trees = std::make_unique<devserver::FileHost>(arguments.updateTrees);
            if (!trees->start()) {
                throw std::runtime_error("cannot serve " + arguments.updateTrees.toStdString());
            }
            for (const QString& fault : arguments.fileFaults) {
                const qsizetype equals = fault.indexOf('=');
                trees->setFault(fault.left(equals), parseFault(fault.mid(equals + 1)));
            }
            const auto scripted = scenario.find("GetDesktopVersion");
            gateway.setResponse(
                "GetDesktopVersion",
                devserver::gateway::reply(devserver::manifestFromTrees(arguments.updateTrees, trees->url(""),
                                                                       arguments.updateVersion),
                                          scripted == scenario.end() ? std::chrono::milliseconds(0)
                                                                     : scripted->second.delay));
            std::cout << "update trees on " << trees->url("").toString().toStdString() << std::endl;
        }
        std::cout << "gateway listening on 127.0.0.1:" << gateway.port() << "\n"
                  << "chat service listening on 127.0.0.1:" << chat.port() << "\n"
                  << "analytics collector on " << collector.baseUrl().toStdString() << "\n"
                  << "trusted CA: " << devserver::tls::folder() << "/ca.pem"
                  << "\n"
                  << "sign in as " << account.email << " with the password " << account.password << std::endl;
        if (!arguments.readyFile.isEmpty()) {
            QFile ready(arguments.readyFile);
            if (!ready.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                throw std::runtime_error("cannot write " + arguments.readyFile.toStdString());
            }
            QJsonObject ports{{"gatewayPort", gateway.port()},
                              {"chatPort", chat.port()},
                              {"collectorUrl", collector.baseUrl()}};
            if (!webOrigin.isEmpty()) {
                ports.insert("webOrigin", webOrigin);
            }
            if (!mediaOrigin.isEmpty()) {
                ports.insert("mediaOrigin", mediaOrigin);
            }
            ready.write(QJsonDocument(ports).toJson(QJsonDocument::Compact));
        }
        return application.exec();
    } catch (const std::exception& error) {
        std::cerr << "devserver: " << error.what() << "\n";
        return 1;
    }
}
