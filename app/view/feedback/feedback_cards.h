#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

// The upload progress of one screenshot, from 0 to 1; closed when its upload has ended.
class ProgressStream : public QObject {
    Q_OBJECT

public:
    void add(double value);
    void close() { closed_ = true; }
    bool closed() const { return closed_; }
    double last() const { return last_; }

signals:
    void progressed(double value);

private:
    bool closed_ = false;
    double last_ = 0;
};

// A picked file decoded once, on a worker, straight to the size of its tile; every card of its
// entity shows the same picture, across rebuilds.
class ScreenShotPicture : public QObject {
    Q_OBJECT

public:
    explicit ScreenShotPicture(const QString& path);

    // Null until decoded, and when the file is no picture.
    const QImage& image() const { return image_; }
    bool decoded() const { return decoded_; }

signals:
    void ready();

private:
    QImage image_;
    bool decoded_ = false;
};

// One picked screenshot: uploading from the pick until its upload ends, then its public URL.
struct ScreenShotEntity {
    QString url;
    bool uploading = true;
    QString localPath;
    std::shared_ptr<ProgressStream> progress;
    // The tile picture of the local file, made by the entity's first card.
    std::shared_ptr<ScreenShotPicture> picture;
};
using ScreenShotEntityPtr = std::shared_ptr<ScreenShotEntity>;

// One radio item: an 18 x 18 ring, with a dot while selected, and its label.
class TypeWidget : public QWidget {
    Q_OBJECT

public:
    TypeWidget(bool selected, std::function<void()> onTap, const QString& label, QWidget* parent = nullptr);

    bool selected() const { return selected_; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool selected_;
    std::function<void()> onTap_;
    QString label_;
};

// The dashed "Add picture" tile in its 100 x 100 cell.
class AddPictureCard : public QWidget {
    Q_OBJECT

public:
    explicit AddPictureCard(std::function<void()> onTap, QWidget* parent = nullptr);

    bool hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onTap_;
    QWidget* fill_;
    bool hovered_ = false;
};

// The thumbnail of one screenshot in its 100 x 100 cell: while uploading, a dark layer that
// clears from the top with the progress; afterwards the picture, with a delete icon on hover.
class ScreenShotCard : public QWidget {
    Q_OBJECT

public:
    ScreenShotCard(ScreenShotEntityPtr entity, std::function<void(ScreenShotEntityPtr)> onDelete,
                   QWidget* parent = nullptr);

    const ScreenShotEntityPtr& entity() const { return entity_; }
    double progress() const { return progress_; }
    // What the card shows: the local file's tile picture, else the one from the entity's URL.
    const QImage& picture() const;
    // "12.5%": the progress text shown while uploading.
    static QString progressText(double progress);
    // The delete icon while the pointer is over an uploaded card; null otherwise.
    QWidget* deleteIcon() const { return deleteIcon_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ScreenShotEntityPtr entity_;
    std::function<void(ScreenShotEntityPtr)> onDelete_;
    QImage picture_;
    double progress_ = 0;
    QWidget* deleteIcon_ = nullptr;
};
