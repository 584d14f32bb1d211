/*
 * Stacks an optional logo, a title and an optional subtitle in one column that ends in a fixed
 * gap. The logo is painted once, during construction, at the pixel density the widget reports
 * then.
 */
#include "widgets/auth_page_header.h"

#include "utils/bundled_image.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// The logo fitted inside the square, corners rounded by 18.
QPixmap roundedLogo(int size, qreal ratio) {
    const QPixmap source = QPixmap::fromImage(readBundledImage(QStringLiteral(":/assets/logo.png")));
    // Sized in device pixels: 128 at a ratio of 1.5 gives 192.
    QPixmap out(int(size * ratio), int(size * ratio));
    out.fill(Qt::transparent);
    if (source.isNull()) {
        // Without an image the logo is transparent, but the label's fixed size still keeps its
        // room.
        return out;
    }
    const QPixmap scaled = source.scaled(out.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the scaled image: a 2:1 picture in a 192 square becomes 192 x 96 and starts 48 from
    // the top. The rounding follows this rectangle, not the square.
    const QRectF target((out.width() - scaled.width()) / 2.0, (out.height() - scaled.height()) / 2.0,
                        scaled.width(), scaled.height());
    QPainterPath clip;
    clip.addRoundedRect(target, 18 * ratio, 18 * ratio);
    painter.setClipPath(clip);
    painter.drawPixmap(target.topLeft(), scaled);
    painter.end();
    // Painting was in device pixels, which is why the radius is multiplied too; from here 192
    // pixels at 1.5 count as 128.
    out.setDevicePixelRatio(ratio);
    return out;
}

} // namespace

AuthPageHeader::AuthPageHeader(const QString& title, const QString& subtitle, bool showLogo, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (showLogo) {
        auto* logo = new QLabel;
        logo->setObjectName(QStringLiteral("authLogo"));
        logo->setPixmap(roundedLogo(logoSize, devicePixelRatioF()));
        logo->setFixedSize(logoSize, logoSize);
        layout->addWidget(logo, 0, Qt::AlignHCenter);
        layout->addSpacing(8);
    }
    auto* titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("authTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    QFont titleFont = titleLabel->font();
    // Scales the inherited size, so 10 points become 17.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.7);
    titleFont.setWeight(QFont::Medium);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    titleLabel->setFont(titleFont);
    layout->addWidget(titleLabel);
    // A blank subtitle adds neither a label nor the gap above it.
    if (!subtitle.trimmed().isEmpty()) {
        layout->addSpacing(10);
        auto* subtitleLabel = new QLabel(subtitle);
        subtitleLabel->setObjectName(QStringLiteral("authSubtitle"));
        subtitleLabel->setTextFormat(Qt::PlainText);
        subtitleLabel->setAlignment(Qt::AlignCenter);
        subtitleLabel->setWordWrap(true);
        // A palette role rather than a fixed colour, so the text follows palette changes.
        subtitleLabel->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(subtitleLabel);
    }
    layout->addSpacing(bottomSpace);
}
