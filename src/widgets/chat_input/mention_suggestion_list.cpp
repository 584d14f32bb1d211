/*
 * Shows mention candidates as clickable rows in a rounded card that scrolls once the rows no
 * longer fit. setUsers rebuilds the rows from scratch, then sizes the card and the widget itself
 * from the row count and the widest row. A click runs from a tile through its stored callback to
 * m_onSelect, which gets the tile's own copy of the user. The widget is larger than the card by
 * shadowMargin on all sides, and paintEvent draws the shadow in that ring.
 */
#include "widgets/chat_input/mention_suggestion_list.h"

#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "widgets/account/profile_picture.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kShadowAlpha = 70; // spread over the shadow's steps

constexpr int kAvatarGap = 10;

// setUsers multiplies this by the row count instead of measuring the rows, so a tile must keep
// exactly this height.
constexpr int rowHeight = 44;

class MentionUserTile : public QWidget {
public:
    MentionUserTile(const MentionUser& user, std::function<void()> onClick, QWidget* parent)
        : QWidget(parent)
        , m_onClick(std::move(onClick)) {
        const ThemeTokens& tokens = AppTheme::current();
        setObjectName(QStringLiteral("mentionUserTile"));
        setAttribute(Qt::WA_StyledBackground);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(rowHeight);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(tokens.spacingMediumLarge, 0, tokens.spacingMediumLarge, 0);
        layout->setSpacing(kAvatarGap);
        auto* avatar = new ProfilePictureWidget(user.avatarUrl, 14, std::nullopt,
                                                ProfilePictureWidget::personIcon.toString(), this);
        auto* name = new QLabel(QStringLiteral("@") + user.name, this);
        // A name that contains markup is shown literally instead of being read as rich text.
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(AppTheme::current().scheme.onSurface)));
        layout->addWidget(avatar);
        layout->addWidget(name, 1);
    }

protected:
    // Acts on release, and only while the pointer is still over the tile, so a press can be called
    // off by dragging away.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_onClick();
        }
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

MentionSuggestionList::MentionSuggestionList(std::function<void(const MentionUser&)> onSelect,
                                             QWidget* parent)
    : QWidget(parent)
    , m_onSelect(std::move(onSelect))
    , m_card(new QWidget(this))
    , m_scroll(new QScrollArea(m_card))
    , m_rows(new QWidget)
    , m_rowsLayout(new QVBoxLayout(m_rows)) {
    setObjectName(QStringLiteral("mentionSuggestionList"));
    setFocusPolicy(Qt::NoFocus);
    const ThemeTokens& theme = AppTheme::current();
    m_card->setObjectName(QStringLiteral("mentionSuggestionCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(
        QStringLiteral("QWidget#mentionSuggestionCard { background: %1; border-radius: 12px; }"
                       "QWidget#mentionUserTile:hover { background: %2; border-radius: 8px; }")
            .arg(cssColor(theme.scheme.surfaceContainerHigh), cssColor(theme.scheme.surfaceContainerHighest)));
    m_rows->setMinimumWidth(0);

    m_rows->setObjectName(QStringLiteral("mentionRows"));
    m_rows->setStyleSheet(QStringLiteral("QWidget#mentionRows { background: transparent; }"));
    m_rowsLayout->setContentsMargins(theme.spacingSmall, theme.spacingSmall, theme.spacingSmall,
                                     theme.spacingSmall);
    m_rowsLayout->setSpacing(0);
    // m_rows was created without a parent; from here the scroll area owns it. Its layout must
    // already be set at this point, which the initializer list takes care of.
    m_scroll->setWidget(m_rows);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->addWidget(m_scroll);
}

// An index outside the list gives nullptr, because itemAt returns null there.
QWidget* MentionSuggestionList::row(int index) const {
    QLayoutItem* item = m_rowsLayout->itemAt(index);
    return item ? item->widget() : nullptr;
}

void MentionSuggestionList::setUsers(const QList<MentionUser>& users) {
    m_users = users;
    // Later: the row being clicked may be the one asking for new rows.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        // A row taken from the layout stays a child of m_rows until the event loop deletes it, so
        // it is hidden now to keep it from showing among the new rows. The layout item belongs to
        // the caller after takeAt and can go at once.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    for (const MentionUser& user : users) {
        // The lambda copies the user, because the tile outlives this call and the caller's list
        // may have changed by the time of a click.
        auto* tile = new MentionUserTile(
            user, [this, user] { m_onSelect(user); }, m_rows);
        m_rowsLayout->addWidget(tile);
        // Shown now: a layout shows a widget added to a visible parent only on the next turn of the event
        // loop, so the first frame of a new list would show an empty card.
        tile->show();
    }
    if (users.isEmpty()) {
        m_card->hide();
        resize(0, 0);
        return;
    }
    m_card->show();
    // Five rows give 5 * 44 + 8 = 228 and fit; six give 272, so the card stops at 240 and scrolls.
    const int contentHeight = int(users.size()) * rowHeight + 8;
    const int cardHeight = qMin(contentHeight, maxHeight);
    // A list that fits shows no scroll bar, also while its rows are still being laid out.
    m_scroll->setVerticalScrollBarPolicy(contentHeight > maxHeight ? Qt::ScrollBarAsNeeded
                                                                   : Qt::ScrollBarAlwaysOff);
    int width = 0;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        width = qMax(width, m_rowsLayout->itemAt(i)->widget()->sizeHint().width());
    }
    // A widest row of 200 gives 208, or 220 when the list scrolls; the result is kept between 160
    // and 300.
    const int cardWidth = qBound(160, width + 8 + (contentHeight > maxHeight ? 12 : 0), maxWidth);
    // Room around the card for its shadow.
    m_card->setGeometry(shadowMargin, shadowMargin, cardWidth, cardHeight);
    // Passes the new card size on to the scroll area now instead of in a later layout pass.
    m_card->layout()->activate();
    m_rows->adjustSize();
    // The text field reads this height to place the list, so it must be final when setUsers
    // returns: a card of 228 makes a widget of 244.
    resize(cardWidth + 2 * shadowMargin, cardHeight + 2 * shadowMargin);
}

void MentionSuggestionList::paintEvent(QPaintEvent*) {
    if (!m_card->isVisible()) {
        return;
    }
    // A soft shadow drawn here, which costs less than a graphics effect rendering the card off screen.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF card = QRectF(m_card->geometry()).translated(0, 3);
    // Eight rounded rectangles, largest first, each drawn with 70 / 8 = 8 in integer division.
    // They overlap, so the shadow is strongest next to the card and fades outward. The radius
    // grows with the step to keep the corners concentric.
    for (int step = shadowMargin; step >= 1; --step) {
        QPainterPath path;
        path.addRoundedRect(card.adjusted(-step, -step, step, step), 12 + step, 12 + step);
        painter.fillPath(path, AppTheme::current().shadowAt(kShadowAlpha / shadowMargin));
    }
}
