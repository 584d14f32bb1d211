/*
 * Builds and paints three strips of a conversation screen: the bar on top, the box with a group's
 * announcement, and the foot shown during selection. Each widget makes its children and
 * connections once, in the constructor, then fills them through the same path a later update
 * takes. Button icons are rendered once with the theme of that moment, while the painted
 * backgrounds read the current theme on each paint. Clicks look up the stored handler when they
 * happen, so new inputs need no new connections.
 */
#include "screens/chat/detail/chat_detail_bars.h"

#include "l10n/conversation_screen_texts.h"
#include "theme/app_theme.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"
#include "widgets/elided_label.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Runs a copy: what a handler does may hand the bar new inputs, which would free the running one.
void runHandler(std::function<void()> handler) {
    if (handler) {
        handler();
    }
}

constexpr int kBarPaddingV = 10;

// In logical pixels. Button and disc are both twice this, 36, which leaves 6 above and below in
// the top bar of 48.
constexpr int kAvatarRadius = 18;

// A scheme may leave the container colour unset, which QColor reports as invalid; the plain
// surface colour stands in then. All three strips paint with the result, so they keep one tone.
QColor barColor(const ColorScheme& scheme) {
    return scheme.surfaceContainerHighest.isValid() ? scheme.surfaceContainerHighest : scheme.surface;
}

// The icon is a pixmap rendered here, in the scheme's colour and the parent's pixel ratio of this
// moment, and keeps both until another is set. The parent must not be null, as its pixel ratio is
// read.
QToolButton* iconButton(const QString& icon, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(40, 40);
    button->setIconSize(QSize(22, 22));
    const ThemeTokens& theme = AppTheme::current();
    button->setIcon(QIcon(svgIconPixmap(icon, 22, theme.scheme.onSurface, parent->devicePixelRatioF())));
    return button;
}

QFont pixelFont(const QFont& base, int px, int weight = QFont::Normal) {
    QFont font = base;
    font.setPixelSize(px);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// The disc of a room without a picture: the kind's icon on the primary container colour.
class KindDisc : public QWidget {
public:
    KindDisc(bool group, QWidget* parent)
        : QWidget(parent)
        , m_group(group) {
        setFixedSize(kAvatarRadius * 2, kAvatarRadius * 2);
        // The disc covers the whole avatar button, so it has to let clicks fall through to it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& scheme = AppTheme::current().scheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(scheme.primaryContainer);
        painter.drawEllipse(rect());
        const QString icon = m_group ? ProfilePictureWidget::groupIcon.toString()
                                     : ProfilePictureWidget::personIcon.toString();
        const QPixmap glyph = svgIconPixmap(icon, 20, scheme.onPrimaryContainer, devicePixelRatioF());
        // Centres the glyph: in a disc of 36 the offset is (36 - 20) / 2 = 8. The target stays 20
        // logical pixels even when the pixmap was rendered larger for a dense screen.
        painter.drawPixmap(QRect((width() - 20) / 2, (height() - 20) / 2, 20, 20), glyph);
    }

private:
    bool m_group;
};

} // namespace

// Members are set up in the order the class declares them, so the avatar button must stay declared
// before the slot layout, which is installed on it here.
ChatDetailAppBar::ChatDetailAppBar(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_back(iconButton(QStringLiteral(":/icons/arrow_back.svg"), QStringLiteral("chatDetailBack"), this))
    , m_close(iconButton(QStringLiteral(":/icons/close.svg"), QStringLiteral("chatDetailExitSelection"), this))
    , m_avatar(new QToolButton(this))
    , m_title(new ElidedLabel(this))
    , m_subtitle(new QLabel(this))
    , m_more(iconButton(QStringLiteral(":/icons/more_vert.svg"), QStringLiteral("chatDetailMore"), this))
    , m_avatarSlot(new QHBoxLayout(m_avatar)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("chatDetailAppBar"));
    setFixedHeight(height);
    m_avatar->setObjectName(QStringLiteral("chatDetailAvatar"));
    m_avatar->setAutoRaise(true);
    m_avatar->setFixedSize(kAvatarRadius * 2, kAvatarRadius * 2);
    m_avatarSlot->setContentsMargins(0, 0, 0, 0);
    m_title->setObjectName(QStringLiteral("chatDetailTitle"));
    m_title->setFont(pixelFont(font(), 16));
    m_subtitle->setObjectName(QStringLiteral("chatDetailSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setFont(pixelFont(font(), 12));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(tokens.spacingSmall, 0, tokens.spacingSmall, 0);
    row->setSpacing(tokens.spacingSmall);
    row->addWidget(m_back);
    row->addWidget(m_close);
    auto* title = new QWidget(this);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(tokens.spacingMedium, 0, 0, 0);
    titleRow->setSpacing(tokens.spacingMediumLarge);
    titleRow->addWidget(m_avatar);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Equal stretches above and below keep the texts in the middle; with the subtitle hidden, the
    // name alone is centred.
    column->addStretch(1);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    column->addStretch(1);
    titleRow->addLayout(column, 1);
    row->addWidget(title, 1);
    row->addWidget(m_more);

    connect(m_back, &QToolButton::clicked, this, [this] { runHandler(m_inputs.onBack); });
    connect(m_close, &QToolButton::clicked, this, [this] { runHandler(m_inputs.onExitSelection); });
    connect(m_more, &QToolButton::clicked, this, [this] { runHandler(m_inputs.onMore); });
    connect(m_avatar, &QToolButton::clicked, this, [this] { runHandler(m_inputs.onAvatarTap); });
    rebuild();
}

void ChatDetailAppBar::setInputs(Inputs inputs) {
    m_inputs = std::move(inputs);
    rebuild();
}

QLabel* ChatDetailAppBar::titleLabel() const {
    return m_title;
}

QSize ChatDetailAppBar::sizeHint() const {
    return {QWidget::sizeHint().width(), height};
}

// Sets the visibility of the buttons first, for both modes, then the texts and the avatar. The
// buttons have to stay ahead of the early return for selection, or they would keep the state of
// the former mode.
void ChatDetailAppBar::rebuild() {
    const ChatRoom& room = m_inputs.room;
    const bool selecting = m_inputs.selectionMode;
    const ColorScheme& scheme = AppTheme::current().scheme;
    m_close->setVisible(selecting);
    m_back->setVisible(!selecting && m_inputs.showBack);
    m_more->setVisible(!selecting);
    m_avatar->setVisible(!selecting);
    m_avatar->setEnabled(bool(m_inputs.onAvatarTap));
    m_avatar->setCursor(m_inputs.onAvatarTap ? Qt::PointingHandCursor : Qt::ArrowCursor);

    if (selecting) {
        m_title->setFullText(ConversationScreenTexts::selectedCount(m_inputs.selectedCount));
        m_subtitle->clear();
        m_subtitle->hide();
        // The old picture and m_showsPicture stay as they were behind the hidden avatar; the next
        // inputs outside selection renew them.
        return;
    }
    m_title->setFullText(ShownText::oneLine(room.name, ShownText::nameChars));

    QString subtitle;
    QColor subtitleColor;
    // The group test comes first, so a group never gets the temporary label. An ordinary direct
    // chat matches neither and keeps the subtitle empty, which hides it below.
    if (room.type == ChatType::group) {
        subtitle = ConversationScreenTexts::groupChat();
        subtitleColor = scheme.onSurfaceVariant;
    } else if (room.isTemporaryDirect()) {
        subtitle = ConversationScreenTexts::temporaryChat();
        subtitleColor = scheme.tertiary.isValid() ? scheme.tertiary : scheme.secondary;
    }
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    QPalette palette = m_subtitle->palette();
    palette.setColor(QPalette::WindowText, subtitleColor);
    m_subtitle->setPalette(palette);

    // The resolver is asked only when the room has an avatar and a resolver was given. It may also
    // answer with nothing; in each of these cases the kind's icon is drawn.
    const std::optional<QString> address =
        room.avatar && m_inputs.resolveAvatarUrl ? m_inputs.resolveAvatarUrl(room.avatar) : std::nullopt;
    // A new picture is made on each pass outside selection. Deleting the old widget also takes it
    // out of the slot's layout, so the slot never holds two; on the first pass the pointer is
    // null, which delete allows.
    delete m_picture;
    m_showsPicture = address.has_value();
    if (m_showsPicture) {
        auto* picture = new ProfilePictureWidget(address, kAvatarRadius, std::nullopt,
                                                 ProfilePictureWidget::personIcon.toString(), m_avatar);
        m_picture = picture;
    } else {
        m_picture = new KindDisc(room.type == ChatType::group, m_avatar);
    }
    m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatarSlot->addWidget(m_picture);
}

void ChatDetailAppBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), barColor(AppTheme::current().scheme));
}

ChatDetailAnnouncementBanner::ChatDetailAnnouncementBanner(const QString& announcement, QWidget* parent)
    : QWidget(parent)
    , m_box(new QWidget(this))
    , m_text(new QLabel(m_box)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("chatDetailAnnouncement"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(tokens.spacingMediumLarge, tokens.spacingMedium, tokens.spacingMediumLarge, 0);
    outer->addWidget(m_box);
    auto* row = new QHBoxLayout(m_box);
    row->setContentsMargins(tokens.spacingMediumLarge, kBarPaddingV, tokens.spacingMediumLarge, kBarPaddingV);
    row->setSpacing(tokens.spacingMedium);
    auto* icon = new QLabel(m_box);
    icon->setPixmap(svgIconPixmap(QStringLiteral(":/icons/announcement.svg"), 18,
                                  AppTheme::current().scheme.onSurfaceVariant, devicePixelRatioF()));
    icon->setFixedSize(18, 18);
    // Held at the top so the icon stays beside the first line when the text wraps over several.
    row->addWidget(icon, 0, Qt::AlignTop);
    m_text->setObjectName(QStringLiteral("chatDetailAnnouncementText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(pixelFont(font(), 12));
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(m_text, 1);
    setAnnouncement(announcement);
}

void ChatDetailAnnouncementBanner::setAnnouncement(const QString& announcement) {
    // Visibility goes by the trimmed text: a string of spaces and line breaks counts as none. A
    // hidden widget takes no room in its parent's layout, so what follows moves up.
    const QString trimmed = announcement.trimmed();
    m_text->setText(ShownText::cut(trimmed, ShownText::noticeChars));
    setVisible(!trimmed.isEmpty());
}

void ChatDetailAnnouncementBanner::paintEvent(QPaintEvent*) {
    const ColorScheme& scheme = AppTheme::current().scheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = barColor(scheme);
    fill.setAlphaF(0.6);
    QPainterPath path;
    // The banner draws the box's background itself, in its own coordinates. The half pixel inset
    // keeps the outline inside: a box from 12 to 112 gets a path from 12.5 to 111.5, and a pen 1
    // wide covers exactly 12 to 112.
    path.addRoundedRect(QRectF(m_box->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, fill);
    painter.setPen(QPen(scheme.outlineVariant, 1));
    painter.drawPath(path);
}

ChatDetailMultiSelectBar::ChatDetailMultiSelectBar(int selectedCount, std::function<void()> onForward,
                                                   bool canForward, QWidget* parent)
    : QWidget(parent)
    , m_count(new QLabel(this))
    , m_forward(new QPushButton(this)) {
    setObjectName(QStringLiteral("chatDetailMultiSelectBar"));
    auto* row = new QHBoxLayout(this);
    const ThemeTokens& tokens = AppTheme::current();
    row->setContentsMargins(tokens.spacingLarge, kBarPaddingV, tokens.spacingLarge, kBarPaddingV);
    m_count->setObjectName(QStringLiteral("chatDetailSelectedCount"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(pixelFont(font(), 14, QFont::Medium));
    QPalette palette = m_count->palette();
    palette.setColor(QPalette::WindowText, AppTheme::current().scheme.onSurfaceVariant);
    m_count->setPalette(palette);
    row->addWidget(m_count, 1);
    m_forward->setObjectName(QStringLiteral("chatDetailForward"));
    m_forward->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/msg_forward.svg"), 18,
                                           AppTheme::current().scheme.onPrimary, devicePixelRatioF())));
    m_forward->setIconSize(QSize(18, 18));
    m_forward->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_forward);
    connect(m_forward, &QPushButton::clicked, this, [this] {
        if (m_onForward) {
            m_onForward();
        }
    });
    setInputs(selectedCount, std::move(onForward), canForward);
}

void ChatDetailMultiSelectBar::setInputs(int selectedCount, std::function<void()> onForward, bool canForward) {
    m_onForward = std::move(onForward);
    m_count->setText(ConversationScreenTexts::selectedCount(selectedCount));
    m_forward->setText(ConversationScreenTexts::forward());
    // Both conditions must hold: with permission but a count of 0 the button stays disabled, as
    // there is nothing to forward.
    m_forward->setEnabled(canForward && selectedCount > 0);
}

void ChatDetailMultiSelectBar::paintEvent(QPaintEvent*) {
    const ColorScheme& scheme = AppTheme::current().scheme;
    QPainter painter(this);
    // A thin shade along the top edge stands for the bar's raise.
    painter.fillRect(rect(), barColor(scheme));
    // Drawn after the background, which would otherwise cover it. A scheme without a shadow colour
    // gets black, at 12 percent opacity either way.
    QColor shade = scheme.shadow.isValid() ? scheme.shadow : QColor(Qt::black);
    shade.setAlphaF(0.12);
    painter.fillRect(QRect(0, 0, width(), 1), shade);
}
