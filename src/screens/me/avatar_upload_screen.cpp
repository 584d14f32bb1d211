/*
 * Lets the user pick a square picture, previews it in a circle and saves it as the avatar. The
 * constructor shows the default picture and starts load, which reads the stored user and repeats
 * showPreview with that user's own avatar. pickImage keeps the chosen bytes and refreshes the
 * preview; save then uploads the pick, attaches the resulting media to the profile and, only if
 * both steps succeed, updates the stored record and closes the page. m_saving blocks a new pick or
 * a second save meanwhile. Code that resumes after a wait checks that the page still exists before
 * touching it.
 */
#include "screens/me/avatar_upload_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/profile_texts.h"
#include "models/upload_config.h"
#include "screens/profile/profile_widgets.h"
#include "session/storage_provider.h"
#include "state/profile_actions.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "widgets/account/account_page_bar.h"
#include "widgets/account/profile_picture.h"
#include "widgets/progress_ring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr QColor kEmptyPreviewFill(0xEE, 0xEE, 0xEE); // the grey square shown before a picture is chosen

const QString kAvatarUploadScreenTag = QStringLiteral("AvatarUpload");
constexpr int kPreviewSize = 100;

// The picture cut to the preview's circle; a grey square with a person when there is none.
QPixmap circlePreview(const QImage& image, qreal dpr) {
    // The pixmap is allocated in device pixels but painted in logical ones: at a ratio of 2 it
    // holds 200 by 200 pixels while the drawing below still works in a 100 by 100 square.
    QPixmap out(QSize(kPreviewSize, kPreviewSize) * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Also reached for bytes that could not be decoded, since QImage::fromData gives a null image
    // for them.
    if (image.isNull()) {
        p.fillRect(QRect(0, 0, kPreviewSize, kPreviewSize), kEmptyPreviewFill);
        QFont f = p.font();
        f.setPixelSize(48);
        p.setFont(f);
        p.setPen(Qt::gray);
        p.drawText(QRect(0, 0, kPreviewSize, kPreviewSize), Qt::AlignCenter, QStringLiteral("\U0001F464"));
        return out;
    }
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, kPreviewSize, kPreviewSize));
    p.setClipPath(circle);
    // Scales until the shorter side fills the circle, then centres the rest. A 400 by 200 image
    // becomes 200 by 100 and is drawn at x = (100 - 200) / 2 = -50, so 50 units fall outside on
    // each side.
    const QSize scaled = image.size().scaled(kPreviewSize, kPreviewSize, Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRect((kPreviewSize - scaled.width()) / 2, (kPreviewSize - scaled.height()) / 2, scaled.width(),
                      scaled.height()),
                image);
    return out;
}

} // namespace

AvatarUploadScreen::AvatarUploadScreen(AccountPageHooks hooks, Pick pick, QWidget* parent)
    : QWidget(parent)
    , m_hooks(std::move(hooks))
    , m_pick(std::move(pick)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("AvatarUploadScreen"));
    // A caller may pass its own picker; without one the crop dialog helper is used.
    if (!m_pick) {
        m_pick = [](QWidget* context, QString title) { return pickAndCropSquareAvatar(context, title); };
    }
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new AccountPageBar(ProfileTexts::uploadAvatarTitle(), [this] {
        if (m_hooks.close) {
            // An empty value tells the opener that nothing was saved; a successful save closes
            // with true instead.
            m_hooks.close(QVariant());
        }
    }));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(tokens.spacingLarge, tokens.spacingLarge, tokens.spacingLarge,
                               tokens.spacingLarge);
    column->setSpacing(tokens.spacingMediumLarge);
    auto* heading = new QLabel(ProfileTexts::avatarPreview());
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(16 * 0.75);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    column->addWidget(heading);

    m_preview = new QPushButton;
    m_preview->setObjectName(QStringLiteral("avatarPreview"));
    m_preview->setFixedSize(kPreviewSize, kPreviewSize);
    m_preview->setFlat(true);
    m_preview->setCursor(Qt::PointingHandCursor);
    m_preview->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    auto* stack = new QStackedLayout(m_preview);
    // StackAll keeps all layers visible at once, so the default picture can show beneath the
    // network one.
    stack->setStackingMode(QStackedLayout::StackAll);
    m_previewLabel = new QLabel;
    // Mouse events pass through the label to the button under it, which handles the click.
    m_previewLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(m_previewLabel);
    connect(m_preview, &QPushButton::clicked, this, [this] {
        // A pick replaces m_picked and the preview, so none is started while save is working with
        // them.
        if (!m_saving) {
            spawnDetached(this, pickImage(), kAvatarUploadScreenTag);
        }
    });
    column->addWidget(m_preview, 0, Qt::AlignHCenter);

    m_selected = new QLabel;
    m_selected->setObjectName(QStringLiteral("avatarSelected"));
    m_selected->setTextFormat(Qt::PlainText);
    m_selected->setAlignment(Qt::AlignCenter);
    QPalette grey = m_selected->palette();
    grey.setColor(QPalette::WindowText, Qt::gray);
    m_selected->setPalette(grey);
    m_selected->hide();
    column->addWidget(m_selected);

    m_update = new QPushButton(ProfileTexts::update());
    m_update->setObjectName(QStringLiteral("avatarUpdate"));
    ProfileWidgets::styleFilled(m_update);
    // The ring sits inside the button, centred where its text would be; setSaving blanks the text
    // while the ring is visible.
    auto* ringHolder = new QHBoxLayout(m_update);
    ringHolder->setContentsMargins(0, 0, 0, 0);
    m_updateRing = new ProgressRing(20, 2);
    m_updateRing->setColor(AppTheme::current().scheme.outline);
    m_updateRing->hide();
    ringHolder->addWidget(m_updateRing, 0, Qt::AlignCenter);
    connect(m_update, &QPushButton::clicked, this, [this] { spawnDetached(this, save(), kAvatarUploadScreenTag); });
    column->addWidget(m_update);
    auto* tip = new QLabel(ProfileTexts::avatarTip());
    tip->setWordWrap(true);
    QFont tipFont = tip->font();
    tipFont.setPointSizeF(12 * 0.75);
    tip->setFont(tipFont);
    tip->setPalette(grey);
    column->addWidget(tip);
    column->addStretch(1);
    root->addLayout(column, 1);
    showPreview();
    // Runs after the widgets are built, because load calls showPreview, which uses the preview
    // button's layout and label.
    spawnDetached(this, load(), kAvatarUploadScreenTag);
}

AvatarUploadScreen::~AvatarUploadScreen() = default;

// Gives an empty string both for a missing user and for a blank avatar; showPreview takes that as
// having no network picture to load.
QString AvatarUploadScreen::toFullImageUrl(const std::optional<PlayerinfoModel>& user) {
    return user ? user->avatar.trimmed() : QString();
}

QString AvatarUploadScreen::previewSource() const {
    // A picked image takes precedence, matching the order in showPreview.
    if (!m_previewBytes.isEmpty()) {
        return QStringLiteral("picked");
    }
    // A network picture that failed is hidden by the settled handler in showPreview and so counts
    // as the default one.
    return m_networkPicture && !m_networkPicture->isHidden() ? QStringLiteral("network") : QStringLiteral("default");
}

QString AvatarUploadScreen::selectedText() const {
    return m_selected->isHidden() ? QString() : m_selected->text();
}

QCoro::Task<> AvatarUploadScreen::load() {
    try {
        m_user = StorageProvider::getPlayerInfo();
    } catch (const std::exception& e) {
        logDebug(kAvatarUploadScreenTag, QStringLiteral("stored user unreadable: %1").arg(QString::fromUtf8(e.what())));
    }
    showPreview();
    co_return;
}

void AvatarUploadScreen::showPreview() {
    const qreal dpr = devicePixelRatioF();
    // The previous network layer goes first in all cases; otherwise it would stay on top of a
    // newly picked image.
    if (m_networkPicture) {
        m_networkPicture->deleteLater();
        m_networkPicture = nullptr;
    }
    if (!m_previewBytes.isEmpty()) {
        m_previewLabel->setPixmap(circlePreview(QImage::fromData(m_previewBytes), dpr));
        return;
    }
    static const QImage fallback(QStringLiteral(":/assets/images/default_avatar.png"));
    m_previewLabel->setPixmap(circlePreview(fallback, dpr));
    const QString url = toFullImageUrl(m_user);
    if (url.isEmpty()) {
        return;
    }
    // Over the default picture, which shows through while it loads and stays when it fails.
    m_networkPicture = new ProfilePictureWidget(url, kPreviewSize / 2.0);
    m_networkPicture->setAttribute(Qt::WA_TransparentForMouseEvents);
    static_cast<QStackedLayout*>(m_preview->layout())->addWidget(m_networkPicture);
    // The label was added first and remains the layout's current widget, so the picture must be
    // raised to be drawn above it.
    m_networkPicture->raise();
    // The handler holds this particular picture rather than the member, which a later showPreview
    // may already have cleared or pointed at another widget.
    QPointer<ProfilePictureWidget> picture = m_networkPicture;
    connect(m_networkPicture, &ProfilePictureWidget::settled, this, [picture] {
        if (picture && picture->shown() != ProfilePictureWidget::Shown::picture) {
            picture->hide();
        }
    });
}

QCoro::Task<> AvatarUploadScreen::pickImage() {
    QPointer self(this);
    PageWait<std::optional<SquaredAvatarPick>> picking =
        whilePageLives(this, m_pick(this, ProfileTexts::uploadAvatarTitle()));
    std::optional<SquaredAvatarPick> picked = co_await std::move(picking);
    if (!self) {
        co_return;
    }
    // An empty answer leaves the earlier pick, its label and the preview as they were.
    if (picked) {
        m_previewBytes = picked->bytes;
        m_fileName = picked->fileName;
        // The bytes and the file name are copied out above, before this move empties the local.
        // m_picked is what save uploads, while m_previewBytes feeds only the preview.
        m_picked = std::move(picked);
        m_selected->setText(ProfileTexts::selectedPrefix() + m_fileName);
        m_selected->setVisible(!m_fileName.isEmpty());
        showPreview();
    }
    Q_EMIT pickSettled();
}

QCoro::Task<> AvatarUploadScreen::save() {
    // Returns without emitting saveSettled, unlike the case below where no image has been chosen.
    if (!m_user || m_saving) {
        co_return;
    }
    if (!m_picked) {
        m_hooks.feedback(this, ProfileTexts::chooseImageFirst());
        Q_EMIT saveSettled();
        co_return;
    }
    QPointer self(this);
    setSaving(true);
    // Covers both requests, so an exception from the profile update is reported as a failed upload
    // too.
    try {
        PageWait<AvatarUploadResult> uploading =
            whilePageLives(this, uploadSquaredAvatar(QStringLiteral("playerAvatar"), *m_picked));
        const AvatarUploadResult result = co_await std::move(uploading);
        if (!self) {
            co_return;
        }
        if (!result.success()) {
            m_hooks.feedback(this, describeAvatarUploadFail(result.failReason.value_or(AvatarUploadFailReason::uploadFailed),
                                                            result.maxSizeMb, &AppLocalizations::current()));
        } else {
            const AvatarMediaModel media = *result.avatarMedia;
            // The upload only yields the media; this second request assigns it to the profile. If
            // it is refused, the local user and the stored record keep the old avatar.
            PageWait<ApiResponse<nlohmann::ordered_json>> updating =
                whilePageLives(this, ProfileActions::updateAvatar(media));
            const ApiResponse<nlohmann::ordered_json> response = co_await std::move(updating);
            if (!self) {
                co_return;
            }
            if (!response.success) {
                m_hooks.feedback(this, ProfileTexts::avatarUpdateFailed());
            } else {
                PlayerinfoModel::Changes changes;
                // Uses the address resolved from the media, or its trimmed path when none can be
                // resolved.
                changes.avatar = UploadConfig::resolveAvatarUrl(media).value_or(media.path.trimmed());
                changes.avatarMedia = media;
                const PlayerinfoModel updated = m_user->copyWith(changes);
                StorageProvider::savePlayerInfo(updated);
                m_user = updated;
                // The success path finishes its own state and signal before closing, because the
                // page may not outlive the close. It then returns so that the shared ending does
                // not emit saveSettled a second time.
                setSaving(false);
                m_hooks.feedback(this, ProfileTexts::avatarUpdated());
                Q_EMIT saveSettled();
                m_hooks.close(QVariant(true));
                co_return;
            }
        }
    } catch (const std::exception& e) {
        // The upload's own errors (a time-out, a broken transfer) are a failed upload to the user.
        logDebug(kAvatarUploadScreenTag, QStringLiteral("upload failed: %1").arg(QString::fromUtf8(e.what())));
        // The exception may arrive after the page is gone; the log call above uses nothing from
        // the page.
        if (!self) {
            co_return;
        }
        m_hooks.feedback(this, ProfileTexts::uploadFailed());
    }
    // Failed attempts end here. m_picked is kept, so pressing the button again retries the same
    // image.
    setSaving(false);
    Q_EMIT saveSettled();
}

// Keeps the flag, the button and the ring in step. Each path in save that turns this on must turn
// it off again unless the page has been destroyed, or the button stays disabled.
void AvatarUploadScreen::setSaving(bool on) {
    m_saving = on;
    m_update->setEnabled(!on);
    m_update->setText(on ? QString() : ProfileTexts::update());
    m_updateRing->setVisible(on);
}
