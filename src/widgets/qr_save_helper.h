#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>

#include <optional>

class QPainter;
class QWidget;

// A view that draws at its own layout size whatever size it is shown at (a poster scaled down to fit), so
// its saved picture keeps that size.
class LayoutPicture {
public:
    virtual ~LayoutPicture() = default;
    virtual QSize layoutSize() const = 0;
    virtual void paintLayout(QPainter& painter) const = 0;
};

// Turning a shown part of a page (a QR card, a poster) into a PNG file.
namespace QrSaveHelper {

// The group card's saved pictures: three image pixels per logical pixel (a card 220 px wide gives 660).
inline constexpr qreal cardPixelRatio = 3.0;

// `widget` drawn at `pixelRatio` image pixels per layout pixel, as PNG (a `LayoutPicture` at its layout
// size); nothing when there is no widget, it is not shown or the picture cannot be made.
std::optional<QByteArray> renderQrToBytes(QWidget* widget, qreal pixelRatio = cardPixelRatio);

// `widget` at one image pixel per layout pixel, written as `fileName` in the downloads folder (replacing a
// file of that name) on a worker. False, logged, when nothing was drawn, there is no downloads folder or
// writing fails; it never throws.
QCoro::Task<bool> saveQrCodeToDownloads(QWidget* widget, QString fileName);

// Writes `bytes` as `fileName` in the downloads folder, else the documents folder, else the temporary folder,
// replacing a file of that name; gives the file's full path. Throws std::runtime_error when writing fails.
// Touches the disk: for workers.
QString fallbackSaveGetPath(const QByteArray& bytes, const QString& fileName);

// Tests point the folders elsewhere; an empty text means the machine has none, nothing the platform's.
void setFoldersForTests(std::optional<QString> downloads, std::optional<QString> documents);

} // namespace QrSaveHelper
