#pragma once

#include <QWidget>

// Wraps a view in a diagonal ribbon across its top-left corner that names a non-production
// environment ("STG", "INTG"). The ribbon lets every click through to the view.
class EnvironmentBanner : public QWidget {
    Q_OBJECT

public:
    EnvironmentBanner(QWidget* content, const QString& text, QWidget* parent = nullptr);

    QString text() const { return bannerText_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
    QWidget* ribbon_;
    QString bannerText_;
};

// The banner text for an environment: "STG" for "staging", "INTG" for "integration", else none.
QString bannerTextFor(const QString& environment);

// The view itself without a banner text, else the view wrapped in the banner.
QWidget* wrapWithEnvironmentBanner(QWidget* view, const QString& environment);
