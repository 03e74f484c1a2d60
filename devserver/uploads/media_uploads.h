#pragma once

#include "devserver/files/file_host.h"
#include "devserver/gateway/scenario.h"

#include <QString>
#include <optional>
#include <string>

namespace devserver {

// Answers GetMediaPresignedUrl with an https address on an upload host (certified by the test
// CA) that stores the PUT body below `root`/media, and an http address that serves it back.
class MediaUploads {
public:
    explicit MediaUploads(const QString& root);
    MediaUploads(const MediaUploads&) = delete;
    MediaUploads& operator=(const MediaUploads&) = delete;

    // Starts both hosts on loopback; false when either cannot listen.
    bool start();

    // The answer for GetMediaPresignedUrl; none for every other method. Safe from any thread.
    std::optional<gateway::Response> answer(const std::string& method, const std::string& request) const;

    // The upload host, for faults and the requests it received.
    FileHost& uploadHost() { return uploads_; }
    QUrl downloadUrl(const QString& relativePath) const { return downloads_.url(relativePath); }

private:
    FileHost uploads_;
    FileHost downloads_;
};

} // namespace devserver
