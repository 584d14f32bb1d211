/*
 * Shows a group's running voice room as a coloured band and joins that room on a click. The banner
 * keeps no room state of its own: redraw() and activate() each ask the Source for the current
 * snapshot, and the Source's change notice leads back to redraw(). refresh() only starts a request
 * and draws nothing itself. An empty function in the Source switches off the part that needs it.
 */
#include "screens/chat/detail/group_voice_banner.h"

#include "call/group_voice_controller.h"
#include "l10n/conversation_screen_texts.h"
#include "screens/chat/chat_dialogs.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "widgets/elided_label.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {

constexpr QColor kChevronOnBanner(255, 255, 255, 180); // the banner is a fixed colour; its text is white

constexpr int kBannerGap = 10; // vertical padding, and between the wave and the text

const QString kGroupVoiceBannerTag = QStringLiteral("[GroupVoiceBanner]");
const QColor kBand(0x2A, 0x5A, 0x3A);

} // namespace

GroupVoiceBanner::Source GroupVoiceBanner::Source::controller() {
    GroupVoiceController* voice = &GroupVoiceController::instance();
    Source source;
    source.snapshot = [voice](qint64 groupId) { return voice->bannerForGroup(groupId); };
    // The phase and the current room must both agree; in another phase, such as while still
    // joining, the user counts as outside and the band keeps its invitation text.
    source.inRoomGroupId = [voice]() -> std::optional<qint64> {
        if (voice->phase() == GroupVoicePhase::inRoom && voice->current()) {
            return voice->current()->groupId;
        }
        return std::nullopt;
    };
    source.refresh = [voice](int groupId) { return voice->refreshGroupBanner(groupId); };
    source.join = [voice](QString callId, qint64 groupId, QString groupName) {
        return voice->joinExisting(std::move(callId), groupId, std::move(groupName));
    };
    // The receiver is the connection's context object, so Qt drops the connection when the
    // receiver is destroyed and onChange cannot run on a banner that is gone.
    source.listen = [voice](QObject* receiver, std::function<void()> onChange) {
        QObject::connect(voice, &GroupVoiceController::changed, receiver, std::move(onChange));
    };
    return source;
}

GroupVoiceBanner::GroupVoiceBanner(qint64 groupId, const QString& groupName, QWidget* parent)
    : GroupVoiceBanner(groupId, groupName, Source::controller(), parent) {}

GroupVoiceBanner::GroupVoiceBanner(qint64 groupId, const QString& groupName, Source source, QWidget* parent)
    : QWidget(parent)
    , m_source(std::move(source))
    , m_groupId(groupId)
    , m_groupName(groupName)
    , m_text(new ElidedLabel(this)) {
    setObjectName(QStringLiteral("groupVoiceBanner"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    const ThemeTokens& tokens = AppTheme::current();
    row->setContentsMargins(tokens.spacingLarge, kBannerGap, tokens.spacingLarge, kBannerGap);
    row->setSpacing(kBannerGap);
    auto* wave = new QLabel(this);
    wave->setPixmap(svgIconPixmap(QStringLiteral(":/icons/sound_wave.svg"), 22, Qt::white, devicePixelRatioF()));
    wave->setFixedSize(22, 22);
    row->addWidget(wave);
    m_text->setObjectName(QStringLiteral("groupVoiceBannerText"));
    QFont font = m_text->font();
    font.setPixelSize(14);
    m_text->setFont(font);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_text->setPalette(palette);
    row->addWidget(m_text, 1);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(svgIconPixmap(QStringLiteral(":/icons/chevron_right.svg"), 18, kChevronOnBanner,
                                     devicePixelRatioF()));
    row->addWidget(chevron);
    if (m_source.listen) {
        m_source.listen(this, [this] { redraw(); });
    }
    // Draws at once from what the source already holds, so a known room appears without waiting
    // for the refresh queued below.
    redraw();
    // The first refresh waits until the conversation has drawn its first frame.
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

GroupVoiceBanner::~GroupVoiceBanner() = default;

// For group 7 with three participants, a user in room 7 gets voiceInRoom(3); a user in room 9, or
// in none, gets voiceInvite with the host's nickname and 3. A missing or ended snapshot gives no
// text, which hides the band.
std::optional<QString> GroupVoiceBanner::textFor(const std::optional<GroupVoiceSnapshot>& snapshot,
                                                 qint64 groupId, std::optional<qint64> inRoomGroupId) {
    if (!snapshot || snapshot->ended) {
        return std::nullopt;
    }
    const int count = int(snapshot->participants.size());
    if (inRoomGroupId && *inRoomGroupId == groupId) {
        return ConversationScreenTexts::voiceInRoom(count);
    }
    return ConversationScreenTexts::voiceInvite(snapshot->hostNickName, count);
}

// The members are set first because refresh() and redraw() read them. A new name for the same
// group starts no request, and the band's text does not use it: the name is only passed on when
// joining.
void GroupVoiceBanner::setGroup(qint64 groupId, const QString& groupName) {
    const bool changed = groupId != m_groupId;
    m_groupId = groupId;
    m_groupName = groupName;
    if (changed) {
        refresh();
    }
    redraw();
}

QString GroupVoiceBanner::text() const {
    return m_text->fullText();
}

void GroupVoiceBanner::refresh() {
    if (m_groupId <= 0 || !m_source.refresh) {
        return;
    }
    spawnDetached(this, m_source.refresh(int(m_groupId)), kGroupVoiceBannerTag);
}

// Sets the text and the visibility together, so text() is empty whenever the band is hidden.
void GroupVoiceBanner::redraw() {
    const std::optional<GroupVoiceSnapshot> snapshot =
        m_source.snapshot ? m_source.snapshot(m_groupId) : std::nullopt;
    const std::optional<qint64> inRoom = m_source.inRoomGroupId ? m_source.inRoomGroupId() : std::nullopt;
    const std::optional<QString> text = textFor(snapshot, m_groupId, inRoom);
    // A long host name gives way: the count and what a tap does stay readable.
    const bool invite = text && snapshot && !(inRoom && *inRoom == m_groupId);
    // The length of the ending that must survive shortening, in characters, measured for the same
    // participant count as the full text. The in-room text holds no host name to shorten, so it
    // passes 0.
    const qsizetype tail =
        invite ? ConversationScreenTexts::voiceInviteTail(int(snapshot->participants.size())).size() : 0;
    m_text->setFullText(text.value_or(QString()), tail);
    setVisible(text.has_value());
}

// Takes a fresh snapshot instead of relying on the drawn text, so a room that has ended since the
// last redraw is not joined. The same path serves a user who is already in the room.
QCoro::Task<> GroupVoiceBanner::activate() {
    const std::optional<GroupVoiceSnapshot> snapshot =
        m_source.snapshot ? m_source.snapshot(m_groupId) : std::nullopt;
    if (!snapshot || snapshot->ended || !m_source.join) {
        co_return;
    }
    // The banner can be destroyed while the join is running, so the failure branch checks this
    // pointer before using the widget.
    QPointer self(this);
    try {
        PageWait<> joining = whilePageLives(this, m_source.join(snapshot->callId, m_groupId, m_groupName));
        // Failures stop here and become a notice, so a caller that awaits activate() sees it
        // complete normally even when joining failed.
        co_await std::move(joining);
    } catch (...) {
        const QString text = shownFailureText(std::current_exception());
        // A notice of the open conversation: its 2-second snack bar, in place of the one shown.
        if (self) {
            ChatDialogs::showTextSnack(self, text);
        }
    }
}

void GroupVoiceBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBand);
}

// Acts on release and only inside the band, so a press can be cancelled by dragging off before
// letting go. Other buttons are ignored.
void GroupVoiceBanner::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        spawnDetached(this, activate(), kGroupVoiceBannerTag);
    }
}
