/*
 * Asks the user to confirm a cropped avatar and delivers the answer through a coroutine. The
 * constructor lays out the title, hint, rounded preview and two buttons, which end the dialog
 * through accept and reject. The function at the end opens the dialog without blocking, turns its
 * finished or destroyed signal into a bool, and resumes the caller with it. The dialog deletes
 * itself, so nothing may use it after the answer.
 */
#include "widgets/account/avatar_crop_confirm_dialog.h"

#include "l10n/app_localizations.h"
#include "utils/async/completer.h"
#include "utils/async/page_wait.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Draws the picture through a rounded clip onto a transparent pixmap, which leaves the corners
// see-through. The picture is stretched to side by side, so it has to be square already to keep
// its proportions.
QPixmap roundedPicture(const QImage& picture, int side, int radius) {
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(QRect(0, 0, side, side), picture);
    return out;
}

} // namespace

int AvatarCropConfirmDialog::previewSide(const QSize& screenSize) {
    const int shorter = std::min(screenSize.width(), screenSize.height());
    // The product is truncated: a shorter side of 405 gives 283, while 1080 gives 756 and is cut
    // to 360. The lower bound of 1 keeps the pixmap from being empty on a degenerate size.
    return std::max(1, std::min(int(shorter * 0.7), maxPreviewSide));
}

AvatarCropConfirmDialog::AvatarCropConfirmDialog(const QString& title, const QImage& preview, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("avatarCropConfirmDialog"));
    setWindowTitle(title);
    setModal(true);

    auto* titleLabel = new QLabel(title, this);
    titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = titleLabel->font();
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);

    auto* hint = new QLabel(AppLocalizations::avatarCropHint.toString(), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    QFont hintFont = hint->font();
    hintFont.setPointSizeF(13);
    hint->setFont(hintFont);

    // The parent's screen is preferred, so the preview fits the monitor the dialog belongs to;
    // with no screen at all a stand-alone size is used.
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const int side = previewSide(screen ? screen->availableGeometry().size() : QSize(maxPreviewSide, 720));
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("avatarCropPreview"));
    picture->setFixedSize(side, side);
    picture->setPixmap(roundedPicture(preview, side, cornerRadius));

    m_cancel = new QPushButton(AppLocalizations::avatarCropCancel.toString(), this);
    m_use = new QPushButton(AppLocalizations::avatarCropUse.toString(), this);
    // The default button is the one Enter presses, so Enter accepts the picture.
    m_use->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_use, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_use);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(titleLabel);
    layout->addWidget(hint);
    layout->addSpacing(12);
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
}

QCoro::Task<bool> showAvatarCropConfirmDialog(QWidget* parent, QString title, QImage preview) {
    QPointer<AvatarCropConfirmDialog> dialog = new AvatarCropConfirmDialog(title, preview, parent);
    // Accepting, rejecting and closing all delete the dialog, so no caller has to own it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Completer<bool> answered;
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [answered](int code) mutable { answered.complete(code == QDialog::Accepted); });
    // Covers a dialog destroyed without finishing, as when its parent is deleted. After a normal
    // finish this signal comes later, when the answer has already been given.
    QObject::connect(dialog, &QObject::destroyed, [answered]() mutable { answered.complete(false); });
    dialog->open();
    // The answer comes when the dialog goes, with its parent too: the caller is told either way.
    PageWait<bool> waiting = whilePageLives(QCoreApplication::instance(), answered.future());
    const bool use = co_await std::move(waiting);
    co_return use;
}
