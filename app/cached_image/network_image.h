#pragma once

#include <QImage>
#include <QString>
#include <qcoro/qcorotask.h>

// Pictures shown straight from the network, kept decoded in memory for the run.
namespace network_image {

// The picture at the address, from memory when it was loaded before. Throws
// image_fetch::ImageLoadError when it cannot be fetched or does not decode.
QCoro::Task<QImage> load(QString url);

} // namespace network_image

namespace image_memory {

// The decoded pictures of this run, by source kind and address; bounded by their bytes.
const QImage* find(const QString& key);
void insert(const QString& key, const QImage& image);
void clear();

} // namespace image_memory
