/*
 * Builds a community form (icon, name, description) and runs its two asynchronous jobs, submitting
 * and changing the icon. submit checks the name, passes the trimmed values to send, then shows the
 * failure or closes the page with true. pickAvatar stores an uploaded icon in m_avatarMedia and
 * m_avatarAddress, from which shownIconAddress gives the tile its picture. Each job has its own
 * busy flag, and after each wait checks that the page still exists before touching it.
 */
#include "screens/community/community_form_screen.h"

#include "l10n/app_localizations.h"
#include "models/upload_config.h"
#include "session/avatar_upload_result.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "widgets/growing_text_edit.h"
#include "widgets/page_header.h"
#include "widgets/painted_picture_loads.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

namespace {

const QString kCommunityFormTag = QStringLiteral("[CommunityForm]");

constexpr int kTileSize = 96;
constexpr int kTileRadius = 20;
constexpr int kCameraSize = 32;
constexpr int kFormSpace = 20;
constexpr int kNotePadding = 16;
constexpr int kNoteGap = 12;

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The 96 px icon square: the picture cut to fill, else a camera (over a hint while there is no icon); a
// ring while uploading.
class CommunityIconTile : public QPushButton {
public:
    // The callback given to m_loads repaints the tile, so a picture that was not ready when
    // paintEvent asked for it can be drawn later.
    explicit CommunityIconTile(QWidget* parent)
        : QPushButton(parent)
        , m_loads(this, kCommunityFormTag, [this](const QString&) { update(); })
        , m_ring(new ProgressRing(28, 2.5, this)) {
        setObjectName(QStringLiteral("communityIconTile"));
        setFixedSize(kTileSize, kTileSize);
        setCursor(Qt::PointingHandCursor);
        m_ring->setColor(AppTheme::current().scheme.primary);
        // Placed by hand because the tile has no layout; with a fixed tile size once is enough. A
        // ring 28 px wide lands at 34.
        m_ring->move((kTileSize - m_ring->width()) / 2, (kTileSize - m_ring->height()) / 2);
        m_ring->hide();
    }

    // Takes everything the tile shows in one call, so address, hint and ring change together.
    // Disabling the button during an upload keeps a click from asking for another picture.
    void setState(const QString& address, const QString& hint, bool uploading) {
        m_address = address;
        m_hint = hint;
        m_uploading = uploading;
        m_ring->setVisible(uploading);
        setEnabled(!uploading);
        update();
    }
    QString address() const { return m_address; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& colors = AppTheme::current().scheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kTileRadius, kTileRadius);
        painter.fillPath(shape, colors.surfaceContainerHighest);
        // Only the background is painted during an upload; the ring is a child widget and draws
        // itself on top.
        if (m_uploading) {
            return;
        }
        const QImage picture = m_address.isEmpty() ? QImage() : m_loads.pictureFor(m_address);
        if (!picture.isNull()) {
            painter.setClipPath(shape);
            // Scales the picture to cover the square and centres it. A 200 x 100 picture becomes
            // 192 x 96 and starts at x = -48, so the clip path cuts 48 px from each side.
            const QSize fill = picture.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            const QRect target(QPoint((width() - fill.width()) / 2, (height() - fill.height()) / 2), fill);
            painter.drawImage(target, picture);
            return;
        }
        // No picture yet, or it cannot be loaded: the camera in its place.
        const QPixmap camera = svgIconPixmap(QStringLiteral(":/icons/composer_camera.svg"), kCameraSize,
                                             colors.onSurfaceVariant, devicePixelRatioF());
        // The hint belongs to a form without an icon. With an address whose picture is not there,
        // the camera stands alone and centred at y = 32; with the hint it moves up to 18, and the
        // text starts at 54.
        const bool withHint = m_address.isEmpty();
        const int cameraTop = withHint ? 18 : (height() - kCameraSize) / 2;
        painter.drawPixmap((width() - kCameraSize) / 2, cameraTop, camera);
        if (withHint) {
            QFont small = font();
            small.setPixelSize(11);
            painter.setFont(small);
            painter.setPen(colors.onSurfaceVariant);
            painter.drawText(QRect(4, cameraTop + kCameraSize + 4, width() - 8, 30),
                             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_hint);
        }
    }

private:
    PaintedPictureLoads m_loads;
    ProgressRing* m_ring;
    QString m_address;
    QString m_hint;
    bool m_uploading = false;
};

// The two fields, the error label and the tile start without a parent and are handed to the
// scrolled body once it exists. From here on the code reads m_texts and m_hooks, as the parameters
// have been moved from.
CommunityFormScreen::CommunityFormScreen(Texts texts, CommunityPageHooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_hooks(std::move(hooks))
    , m_texts(std::move(texts))
    , m_name(new QLineEdit)
    , m_nameError(new QLabel(QStringLiteral("请输入社群名称")))
    , m_description(new QPlainTextEdit)
    , m_action(new QPushButton(this))
    , m_tile(new CommunityIconTile(nullptr)) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QHBoxLayout* header = PageHeader::rowWithBack(this, m_texts.title, [this] {
        if (m_hooks.pop) {
            // An empty value, where a successful submit pops true, so whoever opened the page can
            // tell leaving from saving.
            m_hooks.pop(QVariant());
        }
    });
    m_action->setObjectName(QStringLiteral("communityFormAction"));
    m_action->setFlat(true);
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 10px; }"
                                           "QPushButton:disabled { color: %2; }")
                                .arg(colors.primary.name(), colors.onSurfaceVariant.name()));
    connect(m_action, &QPushButton::clicked, this,
            [this] { spawnDetached(this, submit(), kCommunityFormTag); });
    header->addWidget(m_action);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* form = new QVBoxLayout(body);
    form->setContentsMargins(kFormSpace, kFormSpace, kFormSpace, kFormSpace);
    form->setSpacing(0);

    m_tile->setParent(body);
    connect(m_tile, &QPushButton::clicked, this,
            [this] { spawnDetached(this, pickAvatar(), kCommunityFormTag); });
    form->addWidget(m_tile, 0, Qt::AlignHCenter);
    form->addSpacing(24);

    form->addWidget(fieldLabel(QStringLiteral("社群名称 *"), body));
    form->addSpacing(tokens.spacingSmall);
    m_name->setParent(body);
    m_name->setObjectName(QStringLiteral("communityNameField"));
    m_name->setPlaceholderText(m_texts.nameHint);
    // QLineEdit stops at 32767 characters by default; with the limit lifted, the field does not
    // silently cut a long paste.
    m_name->setMaxLength(std::numeric_limits<int>::max());
    form->addWidget(m_name);
    m_nameError->setParent(body);
    m_nameError->setObjectName(QStringLiteral("communityNameError"));
    m_nameError->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(colors.error.name()));
    m_nameError->hide();
    form->addWidget(m_nameError);
    // Typing can only take the error away, once the name has a character that is not blank.
    // Showing it is left to submit, so an untouched form does not complain.
    connect(m_name, &QLineEdit::textEdited, this, [this] {
        if (!m_name->text().trimmed().isEmpty()) {
            m_nameError->hide();
        }
    });
    form->addSpacing(16);

    form->addWidget(fieldLabel(QStringLiteral("社群简介"), body));
    form->addSpacing(tokens.spacingSmall);
    m_description->setParent(body);
    m_description->setObjectName(QStringLiteral("communityDescriptField"));
    m_description->setPlaceholderText(QStringLiteral("简要说明社群的宗旨与规则..."));
    // Otherwise Tab would insert a tab character and keep the keyboard focus in this field.
    m_description->setTabChangesFocus(true);
    keepLinesBetween(m_description, 3, 5);
    form->addWidget(m_description);
    // Return in the name field moves on to the description and does not submit the form.
    connect(m_name, &QLineEdit::returnPressed, m_description, [this] { m_description->setFocus(); });

    if (m_texts.withAutoCreateNote) {
        form->addSpacing(24);
        auto* note = new QFrame(body);
        note->setObjectName(QStringLiteral("communityAutoCreateNote"));
        // The rule is bound to the object name because QLabel derives from QFrame: a plain QFrame
        // rule would draw the border around the labels inside as well.
        note->setStyleSheet(QStringLiteral("QFrame#communityAutoCreateNote { border: 1px solid %1;"
                                           " border-radius: 12px; }")
                                .arg(colors.outlineVariant.name()));
        auto* noteColumn = new QVBoxLayout(note);
        noteColumn->setContentsMargins(kNotePadding, kNotePadding, kNotePadding, kNotePadding);
        noteColumn->setSpacing(kNoteGap);
        const qreal dpr = devicePixelRatioF();
        auto* headingLine = new QHBoxLayout;
        headingLine->setSpacing(tokens.spacingSmall);
        auto* bolt = new QLabel(note);
        bolt->setPixmap(svgIconPixmap(QStringLiteral(":/icons/flash_on.svg"), 20, colors.primary, dpr));
        headingLine->addWidget(bolt);
        auto* headingText = new QLabel(QStringLiteral("系统将自动为您创建："), note);
        QFont bold = headingText->font();
        bold.setWeight(QFont::DemiBold);
        headingText->setFont(bold);
        headingLine->addWidget(headingText, 1);
        noteColumn->addLayout(headingLine);
        // What the service creates along with the community.
        auto* autoCreateRow = new QHBoxLayout;
        autoCreateRow->setSpacing(tokens.spacingSmall);
        auto* megaphone = new QLabel(note);
        megaphone->setPixmap(
            svgIconPixmap(QStringLiteral(":/icons/announcement.svg"), 18, colors.onSurfaceVariant, dpr));
        autoCreateRow->addWidget(megaphone, 0, Qt::AlignTop);
        auto* rowText = new QLabel(QStringLiteral("广播群（社群名称+广播群，仅管理员发布重要通知）"), note);
        rowText->setObjectName(QStringLiteral("communityAutoCreateRow"));
        rowText->setWordWrap(true);
        rowText->setStyleSheet(QStringLiteral("font-size: 13px;"));
        autoCreateRow->addWidget(rowText, 1);
        noteColumn->addLayout(autoCreateRow);
        form->addWidget(note);
    }
    form->addStretch(1);
    // The scroll area takes ownership of the body here. The layout has to be installed on it by
    // now, since one added afterwards would leave the body invisible.
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    // Gives the action button its first text and, through refreshTile, the tile its first state;
    // nothing above sets either.
    setSubmitting(false);
}

CommunityFormScreen::~CommunityFormScreen() = default;

// A stored address wins, and only a blank one makes the media value be resolved. An empty result
// means there is no icon, which is what makes the tile show its hint.
QString CommunityFormScreen::shownIconAddress() const {
    if (!m_avatarAddress.trimmed().isEmpty()) {
        return m_avatarAddress.trimmed();
    }
    return UploadConfig::resolveAvatarUrl(m_avatarMedia).value_or(QString());
}

void CommunityFormScreen::refreshTile() {
    m_tile->setState(shownIconAddress(), m_texts.tileHint, m_uploading);
}

// Changes the flag, the button's text and its enabled state together, so the button cannot
// disagree with what submit tests.
void CommunityFormScreen::setSubmitting(bool submitting) {
    m_submitting = submitting;
    m_action->setText(submitting ? m_texts.actionBusy : m_texts.action);
    m_action->setEnabled(!submitting);
    refreshTile();
}

QCoro::Task<> CommunityFormScreen::submit() {
    // The action button is disabled during a run, but submit can also be called without it; a
    // second call then ends here instead of sending twice.
    if (m_submitting) {
        co_return;
    }
    const QString name = m_name->text().trimmed();
    // Works both ways: it shows the error for a blank name and hides one left from an earlier try.
    m_nameError->setVisible(name.isEmpty());
    if (name.isEmpty()) {
        co_return;
    }
    QPointer self(this);
    // Copies live in the coroutine's frame. The pop hook may destroy the page and m_hooks with it,
    // and the function being called must survive that.
    const CommunityPageHooks hooks = m_hooks;
    const QString saved = m_texts.saved;
    setSubmitting(true);
    PageWait<std::optional<QString>> sending =
        whilePageLives(this, send(name, m_description->toPlainText().trimmed()));
    const std::optional<QString> failure = co_await std::move(sending);
    // The page can be closed while the send is under way; its outcome is then not reported, and no
    // member may be read.
    if (!self) {
        co_return;
    }
    // An empty optional means success; a string is the message to show, and the page stays open
    // with the typed text in place.
    if (failure) {
        hooks.toast(*failure);
    } else {
        hooks.toast(saved);
        hooks.pop(QVariant(true));
    }
    // Tested again because the pop hook may have deleted the page. If it is still there, the
    // button becomes usable again.
    if (self) {
        setSubmitting(false);
    }
}

QCoro::Task<> CommunityFormScreen::pickAvatar() {
    if (m_uploading || !m_hooks.pickAvatar) {
        co_return;
    }
    QPointer self(this);
    PageWait<std::optional<SquaredAvatarPick>> picking =
        whilePageLives(this, m_hooks.pickAvatar(this, AppLocalizations::communityIconCropTitle.toString()));
    std::optional<SquaredAvatarPick> pick = co_await std::move(picking);
    // Leaving the picker without a picture gives an empty pick. Nothing has been changed at this
    // point, so the present icon stays.
    if (!self || !pick) {
        co_return;
    }
    m_uploading = true;
    refreshTile();
    // The exception is kept and handled after the catch block, so success, refusal and exception
    // all reach the same code that ends the uploading state.
    std::exception_ptr failure;
    try {
        PageWait<AvatarUploadResult> uploading =
            whilePageLives(this, uploadSquaredAvatar(QStringLiteral("communityAvatar"), std::move(*pick)));
        const AvatarUploadResult result = co_await std::move(uploading);
        if (!self) {
            co_return;
        }
        if (result.success()) {
            // The media value is stored first because the address is resolved from it. If that
            // gives nothing, the address stays empty and shownIconAddress tries the media value
            // again on the next refresh.
            m_avatarMedia = *result.avatarMedia;
            m_avatarAddress = UploadConfig::resolveAvatarUrl(m_avatarMedia).value_or(QString());
        } else {
            // A refusal that names no reason is described as a failed upload. Media and address
            // are left as they were, so the tile goes back to the earlier icon.
            m_hooks.toast(
                describeAvatarUploadFail(result.failReason.value_or(AvatarUploadFailReason::uploadFailed),
                                         result.maxSizeMb, &AppLocalizations::current()));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Any other failure only ends the upload; the previous icon stays.
    if (failure) {
        logDebug(kCommunityFormTag, QStringLiteral("icon upload failed: ") + errorText(failure));
    }
    if (self) {
        // Cleared before the refresh, which passes the flag on to the tile: that hides the ring
        // and makes the tile clickable again.
        m_uploading = false;
        refreshTile();
    }
}
