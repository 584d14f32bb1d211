/*
 * Builds one row for a player: an avatar, a title over a subtitle, and a trailing group of chips
 * and buttons. The constructor settles all of this once from the player and options it stores,
 * taking its texts from the static functions, which touch no widget. After that the row only
 * reacts to input: taps go to the callbacks in the options, and entering or leaving with the
 * pointer switches a painted highlight. The text getters read back from the labels, with title and
 * subtitle uncut.
 */
#include "widgets/member_list_item/member_list_item.h"

#include "l10n/contacts_texts.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"

#include <QDateTime>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// "Online" is green in every theme.
constexpr QColor kOnlineText(0x16, 0xA3, 0x4A);
constexpr QColor kOnlineFill(0x22, 0xC5, 0x5E);

// Stamps above this are taken as milliseconds, the rest as seconds. Read as milliseconds the limit
// falls in September 2001, so an earlier millisecond stamp would be mistaken for seconds.
constexpr qint64 kLargestSecondsStamp = 999'999'999'999;

// The colour's own alpha is ignored; callers pass the one they want, from 0 to 255.
QString rgba(const QColor& c, int alpha) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// One line of text cut with an ellipsis to the width it gets; the whole text stays readable.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr)
        : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        // Otherwise the text's width would be the label's minimum in the layout, and a long name
        // would keep the row from shrinking.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // Set the font first: the cut is measured with the current font, and only a new text or a
    // resize measures again.
    void setFullText(const QString& text) {
        m_full = text;
        elide();
    }
    QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // One line shows: only the start of a long name is elided, never the whole.
    void elide() {
        setText(fontMetrics().elidedText(ShownText::cut(m_full, ShownText::lineChars), Qt::ElideRight,
                                         qMax(0, width())));
    }
    // Every cut starts from this text rather than from the shown one, so a widened label gets its
    // characters back.
    QString m_full;
};

// Makes a pill whose height is fixed from the font, which is why the style sheet has no vertical
// padding. With a font height of 13, a compact chip adds int(3.5) = 3 and gets height 16 and
// radius 8; a normal one adds int(5.5) = 5 and gets 18 and 9.
QLabel* chip(const QString& text, const QColor& foreground, const QColor& background, bool compact,
             QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(compact ? 10 : 11);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    const int h = compact ? 6 : 7;
    const double v = compact ? 1.5 : 2.5;
    const int height = QFontMetrics(font).height() + int(2 * v + 0.5);
    label->setFixedHeight(height);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px;"
                                        " padding: 0px %4px; }")
                             .arg(rgba(foreground, foreground.alpha()), rgba(background, background.alpha()))
                             .arg(height / 2)
                             .arg(h));
    return label;
}

QString buttonStyle(MemberListItemActionStyle style) {
    const ColorScheme& c = AppTheme::current().scheme;
    const QString common = QStringLiteral("padding: 0px 12px; min-height: 32px; border-radius: 16px;");
    // Text at 97 of 255 is about 38% opaque and the fill at 31 about 12%. Only the two filled
    // styles share this rule; outlined and text buttons have their own, so that they stay
    // transparent when disabled.
    const QString disabled = QStringLiteral(" QPushButton:disabled { color: %1; background: %2; border-color: %2; }")
                                 .arg(rgba(c.onSurface, 97), rgba(c.onSurface, 31));
    switch (style) {
    case MemberListItemActionStyle::filled:
        return QStringLiteral("QPushButton { %1 color: %2; background: %3; border: none; }")
                   .arg(common, rgba(c.onPrimary, 255), rgba(c.primary, 255)) +
               disabled;
    case MemberListItemActionStyle::tonal:
        return QStringLiteral("QPushButton { %1 color: %2; background: %3; border: none; }")
                   .arg(common, rgba(c.onSecondaryContainer, 255), rgba(c.secondaryContainer, 255)) +
               disabled;
    case MemberListItemActionStyle::outlined:
        return QStringLiteral("QPushButton { %1 color: %2; background: transparent; border: 1px solid %3; }"
                              " QPushButton:disabled { color: %4; border-color: %5; }")
            .arg(common, rgba(c.primary, 255), rgba(c.outline, 255), rgba(c.onSurface, 97),
                 rgba(c.onSurface, 31));
    case MemberListItemActionStyle::text:
        return QStringLiteral("QPushButton { %1 color: %2; background: transparent; border: none; }"
                              " QPushButton:disabled { color: %3; }")
            .arg(common, rgba(c.primary, 255), rgba(c.onSurface, 97));
    }
    return {};
}

} // namespace

// The avatar is built from m_player because the parameter has already been moved from; this relies
// on m_player being declared before m_avatar.
MemberListItem::MemberListItem(PlayerinfoModel player, Options options, QWidget* parent)
    : QWidget(parent)
    , m_player(std::move(player))
    , m_options(std::move(options))
    , m_avatar(new ProfilePictureWidget(m_player.avatarUrl(), avatarRadius, avatarNameFor(m_player),
                                        ProfilePictureWidget::personIcon.toString(), this))
    , m_title(new ElidedLabel(this))
    , m_subtitle(new ElidedLabel(this))
    , m_trailing(new QWidget(this)) {
    setObjectName(QStringLiteral("MemberListItem"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    const ColorScheme& colors = AppTheme::current().scheme;
    const bool compact = m_options.compact;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(m_options.padding);
    row->setSpacing(0);
    // Releases over the avatar are seen in eventFilter() before the avatar gets them, which keeps
    // its tap apart from the row's.
    m_avatar->installEventFilter(this);
    row->addWidget(m_avatar, 0, Qt::AlignVCenter);
    row->addSpacing(compact ? 8 : 10);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kTitleSubtitleGap);
    QFont titleFont = font();
    titleFont.setPixelSize(compact ? 14 : 15);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setObjectName(QStringLiteral("memberTitle"));
    // The cast holds because the initializer list creates both text labels as ElidedLabel; the
    // getters rely on the same.
    static_cast<ElidedLabel*>(m_title)->setFullText(m_player.account.trimmed());
    QFont subFont = font();
    subFont.setPixelSize(compact ? 12 : 13);
    m_subtitle->setFont(subFont);
    m_subtitle->setObjectName(QStringLiteral("memberSubtitle"));
    QPalette palette = m_subtitle->palette();
    palette.setColor(QPalette::WindowText, colors.onSurfaceVariant);
    m_subtitle->setPalette(palette);
    const QString subtitle = subtitleFor(m_player, m_options.showRequestTime);
    static_cast<ElidedLabel*>(m_subtitle)->setFullText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    // Equal stretches above and below keep the title vertically centred when the subtitle is
    // hidden.
    column->addStretch(1);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    column->addStretch(1);
    row->addLayout(column, 1);

    // The trailing part: badge, status, buttons; nothing at all when none of them shows.
    m_trailing->setObjectName(QStringLiteral("memberTrailing"));
    auto* trailing = new QHBoxLayout(m_trailing);
    trailing->setContentsMargins(0, 0, 0, 0);
    trailing->setSpacing(0);
    QList<QWidget*> chips;
    if (m_options.badgeText && !m_options.badgeText->trimmed().isEmpty()) {
        QColor back = colors.primary;
        back.setAlpha(14);
        m_badge = chip(*m_options.badgeText, colors.primary, back, compact, m_trailing);
        m_badge->setObjectName(QStringLiteral("memberBadge"));
        chips.append(m_badge);
    }
    if (const std::optional<QString> status =
            statusTextFor(m_player, m_options.showOnlineStatus, m_options.offlineText)) {
        QColor fore = m_player.isOnline ? kOnlineText : colors.onSurfaceVariant;
        QColor back = m_player.isOnline ? kOnlineFill : colors.onSurfaceVariant;
        back.setAlpha(m_player.isOnline ? 22 : 18);
        m_status = chip(*status, fore, back, compact, m_trailing);
        m_status->setObjectName(QStringLiteral("memberStatus"));
        chips.append(m_status);
    }
    for (int i = 0; i < chips.size(); ++i) {
        if (i > 0) {
            trailing->addSpacing(8);
        }
        trailing->addWidget(chips[i]);
    }
    // Two chips and two buttons are laid out as chip, 8, chip, 8, button, 6, button; without chips
    // the first button has no gap before it.
    for (int i = 0; i < m_options.actions.size(); ++i) {
        const MemberListItemAction& action = m_options.actions[i];
        auto* button = new QPushButton(action.label, m_trailing);
        button->setObjectName(QStringLiteral("memberAction"));
        button->setStyleSheet(buttonStyle(action.style));
        // An action without a handler still shows, but disabled.
        button->setEnabled(bool(action.onPressed));
        button->setCursor(Qt::PointingHandCursor);
        if (action.onPressed) {
            connect(button, &QPushButton::clicked, this, action.onPressed);
        }
        // The last chip's 8 px gap stays only when a button follows it.
        if (i == 0 && !chips.isEmpty()) {
            trailing->addSpacing(8);
        } else if (i > 0) {
            trailing->addSpacing(6);
        }
        trailing->addWidget(button);
        m_buttons.append(button);
    }
    const bool empty = chips.isEmpty() && m_buttons.isEmpty();
    m_trailing->setVisible(!empty);
    if (!empty) {
        // Added only when something trails, so that a bare row gives the text its full width.
        row->addSpacing(8);
    }
    row->addWidget(m_trailing, 0, Qt::AlignVCenter);
}

// Prefers the nickname, unlike the title, which shows the account.
QString MemberListItem::avatarNameFor(const PlayerinfoModel& player) {
    const QString nick = player.nickName.trimmed();
    return nick.isEmpty() ? player.account.trimmed() : nick;
}

// For example 1,700,000,000 is multiplied up to 1,700,000,000,000, and that larger number given
// directly is kept, so both yield the same local time. The year is not shown.
QString MemberListItem::requestTimeText(qint64 stamp) {
    const qint64 ms = stamp > kLargestSecondsStamp ? stamp : stamp * 1000;
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(), QStringLiteral("MM-dd HH:mm"));
}

// The contact nickname wins over the player's own. With both blank the result is the time alone,
// or empty, which makes the constructor hide the line; the account is no fallback, being the title
// already.
QString MemberListItem::subtitleFor(const PlayerinfoModel& player, bool showRequestTime) {
    QString name = player.contactNickName.trimmed();
    if (name.isEmpty()) {
        name = player.nickName.trimmed();
    }
    // A stamp of zero or below counts as no time.
    if (!showRequestTime || player.createTimeStamp <= 0) {
        return name;
    }
    const QString time = requestTimeText(player.createTimeStamp);
    return name.isEmpty() ? time : name + QStringLiteral("  •  ") + time;
}

// No value means no chip at all, which differs from being offline. A missing or blank
// `offlineText` falls back to the standard wording, and an online player never uses it.
std::optional<QString> MemberListItem::statusTextFor(const PlayerinfoModel& player, bool showOnlineStatus,
                                                     const std::optional<QString>& offlineText) {
    if (!showOnlineStatus) {
        return std::nullopt;
    }
    if (player.isOnline) {
        return ContactsTexts::online();
    }
    const QString offline = offlineText.value_or(QString()).trimmed();
    return offline.isEmpty() ? ContactsTexts::offline() : offline;
}

QString MemberListItem::titleText() const {
    return static_cast<ElidedLabel*>(m_title)->fullText();
}

QString MemberListItem::subtitleText() const {
    // isHidden() reports only the label's own hiding, so the text can be read before the row is on
    // screen; isVisible() would be false until then.
    return m_subtitle->isHidden() ? QString() : static_cast<ElidedLabel*>(m_subtitle)->fullText();
}

QString MemberListItem::statusText() const {
    return m_status ? m_status->text() : QString();
}

QString MemberListItem::badgeText() const {
    return m_badge ? m_badge->text() : QString();
}

// A left release inside the avatar is consumed even without an avatar callback, so it does not
// reach the row and trigger onTap. Other buttons, and releases after dragging off the avatar,
// continue as usual.
bool MemberListItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_avatar && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_avatar->rect().contains(mouse->position().toPoint())) {
            if (m_options.onAvatarTap) {
                m_options.onAvatarTap();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Dragging off the row before releasing cancels the tap. Without onTap the base class ignores the
// event, which lets it travel on to the parent.
void MemberListItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_options.onTap) {
        m_options.onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MemberListItem::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void MemberListItem::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

// The highlight appears only on rows that react to a tap. It is a tint of about 4%, and the child
// widgets paint over it.
void MemberListItem::paintEvent(QPaintEvent*) {
    if (m_hovered && m_options.onTap) {
        QPainter painter(this);
        QColor ink = AppTheme::current().scheme.onSurface;
        ink.setAlpha(10);
        painter.fillRect(rect(), ink);
    }
}
