/*
 * Checks pictures and turns them into cropped, resized PNG files in a folder of their own. The
 * coroutines pass decode and writeVariant to worker threads and await an Outcome, whose take()
 * either yields the value or throws the worker's error on the awaiting side. convertImageV2
 * decodes once, then writes the variants one after another into the folder from makeOutputFolder,
 * and removes that folder if a step fails. After a success the folder stays until the caller
 * passes the files to removeOutput.
 */
#include "app/utils/image_converter.h"

#include "app/utils/path.h"
#include "app/utils/uuid_v1.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QImageReader>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>
#include <qcoro/qcorofuture.h>
#include <stdexcept>
#include <sys/stat.h>

namespace image_converter {
namespace {

// The minimum equals the largest variant, so a picture that passes isValidImage is never enlarged.
constexpr int kMinWidth = 1440;
constexpr int kMinHeight = 648;
// Large screenshots must decode (Qt's default limit is 256 MB), but a picture that claims
// billions of pixels must not exhaust memory.
constexpr qint64 kMaxPixels = 200'000'000;
// At 4 bytes a pixel, kMaxPixels needs 800 million bytes, which fits; at 8 bytes a pixel it would
// not, and the read fails.
constexpr int kAllocationLimitMb = 1024;

// Formats outside this list are turned away even where a Qt plugin could decode them.
const QList<QByteArray>& rasterFormats() {
    static const QList<QByteArray> formats{"png",  "jpeg", "jpg", "bmp", "gif",
                                           "webp", "tiff", "tif", "ppm", "pgm"};
    return formats;
}

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

// Worker results carry their error text back: exceptions do not cross QtConcurrent intact.
template <typename T>
struct Outcome {
    T value{};
    QString error;

    // Moves the value out, so call it once.
    T take() {
        if (!error.isEmpty()) {
            throw failure(error);
        }
        return std::move(value);
    }
};

// Reads and decodes with the orientation tag applied, so size checks and crops see the
// picture as it is shown. An empty image means the bytes are no raster picture.
Outcome<QImage> decode(const QString& file) {
    // An unreadable file is an error that take() throws, while a readable one that is no picture
    // gives a null image without an error.
    QFileInfo info(file);
    if (!info.isFile() || !info.isReadable()) {
        return {{}, QStringLiteral("cannot read ") + file};
    }
    QImageReader reader(file);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kAllocationLimitMb);
    if (!rasterFormats().contains(reader.format())) {
        return {};
    }
    const QSize size = reader.size();
    // Widened before multiplying: 60000 x 60000 is 3.6 billion, past the range of int. Where the
    // format reports no size, only the allocation limit holds.
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels) {
        return {};
    }
    return {reader.read(), {}};
}

Outcome<QString> writeVariant(const QImage& image, int width, int height, const QString& folder,
                              const QString& name) {
    // The crop is in whole pixels, so its aspect may be slightly off; ignoring the aspect here
    // still gives exactly width x height.
    const QImage variant = image.copy(centreCrop(image.size(), width, height))
                               .scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QString directory = QDir(path::temporaryDirectory()).filePath(folder);
    if (!QDir().mkpath(directory)) {
        return {{}, QStringLiteral("cannot create ") + directory};
    }
    const QString file = QDir(directory).filePath(name + QStringLiteral(".png"));
    // The file appears under its name only at commit(), so a failed write leaves no partial PNG
    // there.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || !variant.save(&out, "PNG") || !out.commit()) {
        return {{}, QStringLiteral("cannot write ") + file};
    }
    return {file, {}};
}

// Each conversion gets a folder of its own that did not exist before, user-only.
QString makeOutputFolder() {
    // mkdir fails on an existing folder, which proves a new one is ours alone. Only a name already
    // taken is worth another attempt; other errors would come again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString folder = uuid::v1().remove(QLatin1Char('-'));
        const QByteArray directory = QDir(path::temporaryDirectory()).filePath(folder).toLocal8Bit();
        if (::mkdir(directory.constData(), 0700) == 0) {
            return folder;
        }
        if (errno != EEXIST) {
            throw failure(QStringLiteral("cannot create ") + QString::fromLocal8Bit(directory) + ": " +
                          QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    throw failure(QStringLiteral("cannot create a conversion folder"));
}

} // namespace

// Both sides must be above 0, as they are divisors. For 1440x648 and a 2000x2000 source, 2000 *
// 648 < 2000 * 1440, so height is cut: the excess is 2000 - 900 = 1100, y is 550 and the crop is
// 2000x900. Rounding y down trims both edges equally.
QRect centreCrop(QSize source, int width, int height) {
    const qint64 sourceWidth = source.width();
    const qint64 sourceHeight = source.height();
    if (sourceWidth * height < sourceHeight * width) {
        const double excess = double(sourceHeight) - double(height) / double(width) * double(sourceWidth);
        const int y = static_cast<int>(excess / 2);
        return QRect(0, y, source.width(), source.height() - 2 * y);
    }
    const double excess = double(sourceWidth) - double(width) / double(height) * double(sourceHeight);
    const int x = static_cast<int>(excess / 2);
    return QRect(x, 0, source.width() - 2 * x, source.height());
}

QCoro::Task<bool> isValidImage(QString path) {
    QFuture<Outcome<QImage>> decoding = QtConcurrent::run(decode, path);
    Outcome<QImage> decoded = co_await decoding;
    const QImage image = decoded.take();
    co_return !image.isNull() && image.width() >= kMinWidth && image.height() >= kMinHeight;
}

QCoro::Task<QString> convertImageWithSize(QImage image, int width, int height, QString folder, QString name) {
    QFuture<Outcome<QString>> writing = QtConcurrent::run(writeVariant, image, width, height, folder, name);
    Outcome<QString> written = co_await writing;
    QString file = written.take();
    co_return file;
}

QCoro::Task<QStringList> convertImageV2(QString path) {
    // Made before the try block: if this throws, there is no folder to remove.
    const QString folder = makeOutputFolder();
    QStringList files;
    try {
        QFuture<Outcome<QImage>> decoding = QtConcurrent::run(decode, path);
        Outcome<QImage> decoded = co_await decoding;
        const QImage image = decoded.take();
        if (image.isNull()) {
            throw failure(QStringLiteral("not a picture: ") + path);
        }
        const struct {
            int width;
            int height;
            const char* name;
        } variants[] = {{1440, 648, "default"}, {720, 324, "desktop"}, {360, 162, "mobile"}};
        for (const auto& variant : variants) {
            QString name = QString::fromLatin1(variant.name);
            QCoro::Task<QString> converting =
                convertImageWithSize(image, variant.width, variant.height, folder, name);
            QString file = co_await std::move(converting);
            files << file;
        }
    } catch (...) {
        // Takes the variants already written along, so the caller has nothing to clean up after an
        // exception.
        QDir(QDir(path::temporaryDirectory()).filePath(folder)).removeRecursively();
        throw;
    }
    co_return files;
}

void removeOutput(const QStringList& files) {
    if (files.isEmpty()) {
        return;
    }
    // Only ever a conversion folder: 32 hex digits directly inside the temporary folder.
    const QFileInfo folder(QFileInfo(files.front()).absolutePath());
    static const QRegularExpression name(QStringLiteral("^[0-9a-f]{32}$"));
    // Compares the parent of the first file's folder with the temporary folder. A file lying
    // directly in the temporary folder fails this test, so that folder itself is never removed.
    if (folder.absolutePath() == QDir(path::temporaryDirectory()).absolutePath() &&
        name.match(folder.fileName()).hasMatch()) {
        QDir(folder.absoluteFilePath()).removeRecursively();
    }
}

} // namespace image_converter
