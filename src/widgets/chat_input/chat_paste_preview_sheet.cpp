/*
 * Shows pasted media in a bottom sheet over the window and turns the user's choice into an
 * optional bool: true for send, false for cancel, nullopt when neither button gave an answer.
 * showChatPastePreviewSheet builds the overlay, runs it and translates its finish code. Inside the
 * sheet, the body shows either an icon-and-name row or a picture that is decoded on a worker
 * thread. When decoding ends the body emits settled and the sheet places itself again, because its
 * height follows the body's. Dragging goes through the same placement, shifted by m_dragOffset.
 */
#include "widgets/chat_input/chat_paste_preview_sheet.h"

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "theme/theme_tokens.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/bounded_image_decoder.h"
#include "widgets/svg_icon.h"

#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kChatPastePreviewSheetTag = QStringLiteral("[PastePreview]");
constexpr int maxSheetWidth = 640;
constexpr int sheetRadius = 28;
constexpr int kFileIconSize = 40;

} // namespace

// Only an image with non-empty bytes starts a decode; an image without bytes gets the same file
// row as other types. The icon and name take m_fileBox as parent, so the class must declare
// m_fileBox before them: members are initialised in declaration order.
PastePreviewBody::PastePreviewBody(const PickedFile& file, MessageType type,
                                   const std::optional<QByteArray>& bytes, QWidget* parent)
    : QWidget(parent)
    , m_type(type)
    , m_iconPath(iconPath(type))
    , m_fileBox(new QWidget(this))
    , m_icon(new QLabel(m_fileBox))
    , m_name(new QLabel(displayName(file), m_fileBox)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("pastePreviewBody"));
    const ColorScheme& scheme = AppTheme::current().scheme;
    m_fileBox->setObjectName(QStringLiteral("pastePreviewFileBox"));
    m_fileBox->setAttribute(Qt::WA_StyledBackground);
    m_fileBox->setStyleSheet(
        QStringLiteral("QWidget#pastePreviewFileBox { background: %1; border-radius: 12px; }")
            .arg(cssColor(scheme.surfaceContainerHighest)));
    m_icon->setFixedSize(kFileIconSize, kFileIconSize);
    m_icon->setPixmap(svgIconPixmap(m_iconPath, kFileIconSize, scheme.primary, devicePixelRatioF()));
    // A file name may contain markup characters; without this QLabel could detect them as rich
    // text and render them.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setWordWrap(true);
    QFont nameFont = m_name->font();
    nameFont.setPixelSize(16);
    // Set before the height limit below, which takes its line spacing from this font.
    m_name->setFont(nameFont);
    m_name->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(scheme.onSurface)));
    // At most two lines.
    m_name->setMaximumHeight(2 * m_name->fontMetrics().lineSpacing());
    auto* layout = new QHBoxLayout(m_fileBox);
    layout->setContentsMargins(tokens.spacingLarge, tokens.spacingLarge, tokens.spacingLarge,
                               tokens.spacingLarge);
    layout->setSpacing(tokens.spacingMediumLarge);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addWidget(m_name, 1, Qt::AlignVCenter);

    if (type == MessageType::image && bytes && !bytes->isEmpty()) {
        // Set before the first layout, so that heightForWidth reserves the full picture height
        // while the worker runs.
        m_decoding = true;
        m_fileBox->hide();
        QPointer<PastePreviewBody> self(this);
        // The lambda captures nothing and receives its data as parameters. Parameters are copied
        // into the coroutine frame, while captures would live in the lambda object, which is gone
        // once the constructor returns.
        auto decoding = [](QPointer<PastePreviewBody> body, QByteArray data) -> QCoro::Task<> {
            PageWait<QImage> work =
                whilePageLives(
                    body, QtConcurrent::run([data] { return BoundedImageDecoder::decode(data, kChatPastePreviewSheetTag); }));
            const QImage image = co_await std::move(work);
            // The body can be destroyed while the decode is running. The QPointer is then null and
            // no member may be touched.
            if (!body) {
                co_return;
            }
            // The state changes before settled is emitted, because the sheet's placement asks for
            // the height again and must see the result instead of the reserved space.
            body->m_decoding = false;
            body->m_picture = image;
            // Bytes that can't be decoded fall back to the icon and name, so the user can still
            // send or cancel.
            if (image.isNull()) {
                body->showFileBox();
            }
            body->updateGeometry();
            body->update();
            Q_EMIT body->settled();
        };
        spawnDetached(this, decoding(self, *bytes), kChatPastePreviewSheetTag);
    } else {
        showFileBox();
    }
}

// Whitespace is trimmed first, so a name of blanks counts as missing and gets the untitled label,
// while " a.png " becomes "a.png".
QString PastePreviewBody::displayName(const PickedFile& file) {
    const QString name = file.name.trimmed();
    return name.isEmpty() ? AppLocalizations::current().pastePreviewUntitled() : name;
}

QString PastePreviewBody::iconPath(MessageType type) {
    switch (type) {
    case MessageType::video:
        return QStringLiteral(":/icons/composer_videocam.svg");
    case MessageType::audio:
        return QStringLiteral(":/icons/composer_audio.svg");
    case MessageType::image:
        return QStringLiteral(":/icons/composer_image.svg");
    default:
        return QStringLiteral(":/icons/composer_document.svg");
    }
}

// The file box is in no layout of the body, so its geometry is set by hand here and again in
// resizeEvent.
void PastePreviewBody::showFileBox() {
    m_fileBox->show();
    m_fileBox->setGeometry(rect());
}

// Height has three cases: the fitted picture, the reserved maximum while decoding, or the file
// row. Fitting also enlarges: at width 400 a 100x50 picture takes 200 pixels, provided
// maxPictureHeight allows it.
int PastePreviewBody::heightForWidth(int width) const {
    if (!m_picture.isNull()) {
        const QSize fitted = m_picture.size().scaled(width, maxPictureHeight, Qt::KeepAspectRatio);
        return qMin(fitted.height(), maxPictureHeight);
    }
    if (m_decoding) {
        return maxPictureHeight;
    }
    return m_fileBox->sizeHint().height();
}

QSize PastePreviewBody::sizeHint() const {
    return {320, heightForWidth(320)};
}

// Uses the body's real height as well as the maximum, so the picture shrinks when the sheet is
// squeezed. A 1200x600 picture in a body 400 wide and 150 high becomes 300x150 at x = 50, if the
// maximum is at least 150.
QRect PastePreviewBody::pictureRect() const {
    const QSize fitted =
        m_picture.size().scaled(width(), qMin(height(), maxPictureHeight), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, 0), fitted);
}

void PastePreviewBody::paintEvent(QPaintEvent*) {
    if (m_picture.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect target = pictureRect();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(target), 12, 12);
    // drawImage fills the whole rectangle, so the rounded corners come from this clip alone.
    painter.setClipPath(clip);
    painter.drawImage(target, m_picture);
}

void PastePreviewBody::resizeEvent(QResizeEvent*) {
    // isHidden is false once show() was called, even if the parent isn't on screen yet; isVisible
    // would skip the resizes that come before the sheet appears.
    if (!m_fileBox->isHidden()) {
        m_fileBox->setGeometry(rect());
    }
}

ChatPastePreviewSheet::ChatPastePreviewSheet(QWidget* window, const PickedFile& file, MessageType type,
                                             const std::optional<QByteArray>& bytes)
    : WindowOverlay(window, AppTheme::current().scrimAt(kDialogScrimAlpha))
    , m_sheet(new QWidget(this))
    , m_title(new QLabel(AppLocalizations::current().pastePreviewTitle(), m_sheet))
    , m_body(new PastePreviewBody(file, type, bytes, m_sheet))
    , m_cancel(new QPushButton(AppLocalizations::current().pastePreviewCancel(), m_sheet))
    , m_send(new QPushButton(AppLocalizations::current().pastePreviewSend(), m_sheet)) {
    setObjectName(QStringLiteral("chatPastePreviewSheet"));
    const ThemeTokens& theme = AppTheme::current();
    const ColorScheme& scheme = theme.scheme;
    m_sheet->setObjectName(QStringLiteral("pasteSheet"));
    m_sheet->setAttribute(Qt::WA_StyledBackground);
    // Only the top corners are rounded, as the sheet rests on the bottom edge. The second arg call
    // fills both %2 places with the same radius.
    m_sheet->setStyleSheet(QStringLiteral("QWidget#pasteSheet { background: %1; border-top-left-radius: %2px;"
                                          " border-top-right-radius: %2px; }")
                               .arg(cssColor(theme.bottomSheetBackground.isValid() ? theme.bottomSheetBackground
                                                                               : scheme.surfaceContainerLow))
                               .arg(sheetRadius));
    auto* handle = new QWidget(m_sheet);
    handle->setObjectName(QStringLiteral("pasteSheetHandle"));
    handle->setAttribute(Qt::WA_StyledBackground);
    handle->setFixedSize(32, 4);
    handle->setStyleSheet(QStringLiteral("QWidget#pasteSheetHandle { background: %1; border-radius: 2px; }")
                              .arg(cssColor(scheme.onSurfaceVariant)));
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(scheme.onSurface)));

    for (QPushButton* button : {m_cancel, m_send}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(40);
    }
    m_cancel->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2;"
                       " border-radius: 20px; padding: 8px 20px; }")
            .arg(cssColor(scheme.primary), cssColor(scheme.outline)));
    m_send->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none;"
                                         " border-radius: 20px; padding: 8px 20px; }")
                              .arg(cssColor(scheme.onPrimary), cssColor(scheme.primary)));
    // These codes are read back in showChatPastePreviewSheet, where 1 means send and any other
    // code means cancel.
    connect(m_cancel, &QPushButton::clicked, this, [this] { finish(0); });
    connect(m_send, &QPushButton::clicked, this, [this] { finish(1); });
    connect(m_body, &PastePreviewBody::settled, this, &ChatPastePreviewSheet::placeCard);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(theme.spacingMediumLarge);
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_send, 1);
    auto* layout = new QVBoxLayout(m_sheet);
    layout->setContentsMargins(theme.spacingExtraLarge, theme.spacingMediumLarge, theme.spacingExtraLarge,
                               theme.spacingExtraLarge);
    // The gaps are added one by one below; a default spacing would come on top of each.
    layout->setSpacing(0);
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(m_title);
    layout->addSpacing(16);
    layout->addWidget(m_body);
    layout->addSpacing(20);
    layout->addLayout(buttons);
}

QRect ChatPastePreviewSheet::cardGeometry() const {
    return m_sheet->geometry();
}

// The start is kept in overlay coordinates. The overlay stays still while the sheet moves, so the
// measured distance isn't disturbed by the movement it causes.
void ChatPastePreviewSheet::mousePressEvent(QMouseEvent* event) {
    if (cardGeometry().contains(event->position().toPoint()) && event->button() == Qt::LeftButton) {
        // A press on the sheet outside its buttons may start dragging it down.
        m_dragStartY = event->position().toPoint().y();
    }
    WindowOverlay::mousePressEvent(event);
}

void ChatPastePreviewSheet::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragStartY) {
        // Upward movement is clamped to zero, so the sheet can't leave the bottom edge. A press at
        // y = 500 gives an offset of 60 at y = 560 and 0 at y = 450.
        m_dragOffset = qMax(0, event->position().toPoint().y() - *m_dragStartY);
        placeCard();
    }
}

// The comparison is strict and uses integer division: for a sheet 400 high the limit is 133, so an
// offset of 133 springs back and 134 dismisses.
void ChatPastePreviewSheet::mouseReleaseEvent(QMouseEvent*) {
    if (!m_dragStartY) {
        return;
    }
    // Dragged down by a third of its height: dismissed.
    const bool dismiss = m_dragOffset > m_sheet->height() / 3;
    m_dragStartY.reset();
    // Cleared before placeCard, which would otherwise leave the sheet at its dragged position.
    m_dragOffset = 0;
    if (dismiss) {
        // Finishes without a code, which keeps a dismissal distinct from the cancel button's 0.
        finish(std::nullopt);
    } else {
        placeCard();
    }
}

// Centres the sheet and anchors it to the bottom. In a 1000x700 overlay, a sheet wanting 500
// pixels is 640 wide at x = 180, y = 200; a drag offset of 60 moves it to y = 260 with its size
// unchanged.
void ChatPastePreviewSheet::placeCard() {
    const int width = qMin(this->width(), maxSheetWidth);
    // Applies pending layout changes first, so the height read next reflects a body that has just
    // settled.
    m_sheet->layout()->activate();
    const int wanted = m_sheet->layout()->hasHeightForWidth() ? m_sheet->layout()->heightForWidth(width)
                                                              : m_sheet->sizeHint().height();
    // A sheet taller than the overlay is cut to its height, and the layout then has to squeeze the
    // content.
    const int height = qMin(wanted, this->height());
    m_sheet->setGeometry((this->width() - width) / 2, this->height() - height + m_dragOffset, width, height);
}

// The file and bytes are taken by value because the coroutine outlives the call that started it;
// references could dangle across the await.
QCoro::Task<std::optional<bool>> showChatPastePreviewSheet(QWidget* context, PickedFile file,
                                                           MessageType type,
                                                           std::optional<QByteArray> bytes) {
    if (!context || !context->window()) {
        co_return std::nullopt;
    }
    PageWait<std::optional<int>> running =
        whilePageLives(
            context, WindowOverlay::run(new ChatPastePreviewSheet(context->window(), file, type, bytes)));
    const std::optional<int> code = co_await std::move(running);
    // A missing code stays nullopt instead of becoming false, so the caller can tell a dismissal
    // from a cancel.
    const std::optional<bool> answer = code ? std::optional<bool>(*code == 1) : std::nullopt;
    co_return answer;
}
