#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

// Turns a picked picture into the three PNG variants the backend stores (20:9): 1440x648
// "default", 720x324 "desktop", 360x162 "mobile". Decoding and encoding run on a worker thread;
// failures are std::runtime_error thrown through the task.
namespace image_converter {

// Whether the file decodes as a raster picture at least 1440 wide and 648 high (after its
// orientation tag is applied). Throws when the file cannot be read.
QCoro::Task<bool> isValidImage(QString path);

// The three variants in the order default, desktop, mobile, in a new private folder of the
// temporary folder; remove it with removeOutput() once they are used.
QCoro::Task<QStringList> convertImageV2(QString path);

// `image` centre-cropped to the aspect width:height, resized to exactly width x height and
// written as temporary folder / folder / name + ".png".
QCoro::Task<QString> convertImageWithSize(QImage image, int width, int height, QString folder, QString name);

// The crop that keeps the centre of a picture of `source` size in the aspect width:height.
QRect centreCrop(QSize source, int width, int height);

// Removes the folder that holds the files of one conversion.
void removeOutput(const QStringList& files);

} // namespace image_converter
