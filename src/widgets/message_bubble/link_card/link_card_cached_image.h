#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

class QPainter;

// A link preview's picture from the cache of pictures loaded from the network, fitted to cover its box. Only
// http(s) addresses load (through that cache and the bounded decoder); a blank address, one still loading
// and one that fails show the placeholder: a box in the high surface container colour with a link icon.
class LinkCardCachedImage : public QWidget {
    Q_OBJECT
public:
    static constexpr int decodeWidth = 720;

    LinkCardCachedImage(const QString& url, const QColor& iconColor, int iconSize = 24, QWidget* parent = nullptr);

    const QString& url() const { return m_url; }
    bool hasPicture() const { return !m_image.isNull(); }

    // Whether the address may be loaded at all: http or https with a host.
    static bool isLoadable(const QString& url);
    // The picture scaled down to the decode width, when it is bigger.
    static QImage fitted(const QImage& image);
    // Draws `image` covering `box` with rounded corners, or the placeholder when it is null.
    static void paint(QPainter& painter, const QRectF& box, qreal radius, const QImage& image,
                      const QColor& iconColor, int iconSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load();

    QString m_url;
    QColor m_iconColor;
    int m_iconSize;
    QImage m_image;
};
