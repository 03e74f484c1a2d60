#pragma once

#include "devserver/files/file_host.h"
#include "devserver/files/http_request.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QTcpSocket>
#include <memory>

namespace devserver::detail {

struct FileHostState;

// Answers the one request of a connection (the answer closes it) and streams the file as fast as
// the peer takes it.
class FileConnection : public QObject {
    Q_OBJECT
public:
    FileConnection(QTcpSocket* socket, std::shared_ptr<FileHostState> state, QObject* parent);

private:
    void readRequest();
    void answer(const HttpRequest& request);
    void answerFile(const HttpRequest& request, const QString& local);
    void startUpload(const HttpRequest& request, const QString& relative);
    void receiveBody(const QByteArray& bytes);
    // The file an upload of this request target writes, or "" when the target may not be written.
    QString uploadTarget(const QString& relative) const;
    void answerStatus(int status, const QByteArray& reason, const QByteArray& extraHeaders = {});
    void sendMore();
    void finish();
    // The file below the root that a request target names, or "" when there is none.
    QString localFile(const QString& relative) const;
    static QByteArray contentType(const QString& local);

    QPointer<QTcpSocket> socket_;
    std::shared_ptr<FileHostState> state_;
    QByteArray head_;
    bool answered_ = false;
    QFile file_;
    qint64 left_ = 0; // body bytes still to send
    qint64 sent_ = 0; // body bytes sent
    FileFault fault_;
    // An upload being received.
    std::unique_ptr<QSaveFile> upload_;
    FileRequest uploadRequest_;
    qint64 bodyLeft_ = 0;
};

} // namespace devserver::detail
