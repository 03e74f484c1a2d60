#pragma once

#include "app/kestrane/proto/gateway.pb.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace space_info {

// The progress of one upload, 0 to 1, for whoever draws it; closed when the upload has ended.
class ProgressStream : public QObject {
    Q_OBJECT

public:
    void add(double value);
    void close();

    // The last value added (0 before the first).
    double last() const { return last_; }
    bool isClosed() const { return closed_; }

signals:
    void progressed(double value);
    void closed();

private:
    double last_ = 0;
    bool closed_ = false;
};

// One screenshot of a Space Info dialog: loaded from the space, or picked and uploading.
struct ScreenShotEntity {
    bool isFeatured = false;
    QString defaultUrl; // 1440 x 648
    QString desktopUrl; // 720 x 324
    QString mobileUrl;  // 360 x 162
    bool uploading = false;
    QString localPath;                        // the picked file; empty for screenshots loaded from the space
    std::shared_ptr<ProgressStream> progress; // only while uploading
};

// Entries are shared and compared by identity: two uploads may look alike until their URLs
// arrive.
using ScreenShotPtr = std::shared_ptr<ScreenShotEntity>;
using ScreenShotList = QList<ScreenShotPtr>;

// The URLs a space version stores, featured screenshot first in each list.
struct ScreenShotUrls {
    QStringList defaultUrls;
    QStringList desktopUrls;
    QStringList mobileUrls;
};

namespace screen_shots {

inline constexpr int kMaxCount = 10;

// One finished entry per element of `defaultFeatured`; the desktop and mobile lists are used
// only when they are as long, else the default URL stands in. The first entry is featured.
ScreenShotList load(const Game& game);

// The featured entry's URLs go to the front of each list, the others follow in list order.
ScreenShotUrls urls(const ScreenShotList& list);

// Replaces the media list with one "image/jpeg" Media per URL.
void fillMedia(google::protobuf::RepeatedPtrField<Media>& media, const QStringList& urls);

// Removes exactly this entry (held by value: it may be one of the list's own elements); when it was featured,
// the first remaining entry becomes featured. False when the entry is not in the list.
bool remove(ScreenShotList& list, ScreenShotPtr entry);

// Makes this entry the only featured one.
void setFeatured(ScreenShotList& list, const ScreenShotPtr& entry);

bool anyUploading(const ScreenShotList& list);

} // namespace screen_shots

} // namespace space_info
