/*
 * Draws the room list on one scrolling viewport and turns pointer input into actions on rooms,
 * without a child widget per room. New parameters are laid out as a sorted list of rows in content
 * coordinates, and painting, hit testing and the scroll range all work from those rows. A tap
 * folds the pinned section or opens a room; a hold or a context menu starts a coroutine that shows
 * the action sheet and calls the injected services. Results go to the chat store, not into the
 * rows, which change only when new parameters arrive or the section is folded. The widget can be
 * destroyed during a wait, so the coroutines check a guarded pointer before touching members
 * again.
 */
#include "widgets/chat_list/chat_list_widget.h"

#include "l10n/chat_list_texts.h"
#include "models/message_forward_display.h"
#include "services/media_cache_service.h"
#include "session/common_util.h"
#include "session/storage_provider.h"
#include "state/chat_actions.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"
#include "widgets/app_feedback.h"
#include "widgets/bottom_sheet.h"
#include "widgets/chat_list/chat_label_sheets.h"
#include "widgets/chat_list/chat_list_preview.h"
#include "widgets/chat_list/chat_room_route.h"
#include "widgets/confirm_dialog.h"
#include "widgets/press_and_hold.h"
#include "widgets/snack_bar_host.h"
#include "widgets/svg_icon.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

constexpr int kSidePadding = 16;
constexpr int kAvatarRadius = 24;
constexpr qint64 kWheelPauseMs = 120;
const QString kChatListWidgetTag = QStringLiteral("[ChatList]");

QFont pixelFont(const QFont& base, int px, int weight = QFont::Normal) {
    QFont font = base;
    font.setPixelSize(px);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// A positive id from the room's id text; none otherwise.
std::optional<qint64> positiveId(const QString& text) {
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    // Text that is empty, not a number or too large for 64 bits clears ok, so it gives none just
    // as "0" and "-5" do.
    return ok && id > 0 ? std::optional<qint64>(id) : std::nullopt;
}

} // namespace

ChatListWidget::Services ChatListWidget::defaultServices(MediaCacheService* mediaCache) {
    Services services;
    services.updateGroupPin = [](qint64 groupId, bool pin) {
        return ChatActions::updateGroupPin(groupId, pin);
    };
    services.updateDirectPin = [](qint64 friendId, bool pin, qint64 playerId) {
        return ChatActions::updateDirectPin(friendId, pin, playerId);
    };
    // The lambda can outlive the cache, so it holds a guarded pointer, which reads as null once
    // the cache is destroyed.
    QPointer<MediaCacheService> cache(mediaCache);
    services.clearDirectChat = [cache](qint64 friendId, qint64 playerId) {
        return ChatActions::clearDirectChat(friendId, cache.data(), playerId);
    };
    // Gives 0 when no player is stored; the pin and clear actions take an id below 1 as not logged
    // in.
    services.currentUserId = [] {
        const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
        return user ? user->id : qint64(0);
    };
    services.navigate = &ChatRoomRoute::open;
    return services;
}

ChatListWidget::ChatListWidget(ChatStore* store, Services services, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_store(store)
    , m_services(std::move(services))
    , m_hold(new PressAndHoldRecognizer(this))
    , m_scrollEnd(Clock::instance().createTimer(this)) {
    setObjectName(QStringLiteral("chatListWidget"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(24);
    // Without tracking, move events arrive only while a button is down, which is all the press
    // handling needs.
    viewport()->setMouseTracking(false);
    m_scrollEnd->setSingleShot(true);
    connect(m_scrollEnd, &ClockTimer::timeout, this, &ChatListWidget::scrollEnded);
    // Dragging the scroll bar has a clear end, the release of its slider; wheel scrolling has none
    // and relies on the timer above.
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, &ChatListWidget::scrollEnded);
    // The held position is relative to the viewport, so the scroll value is added to reach content
    // coordinates. Forgetting the pressed row keeps the release that follows from also counting as
    // a tap.
    connect(m_hold, &PressAndHoldRecognizer::held, this, [this](QPoint position) {
        const ChatRoom* room = roomOfRow(rowAt(position.y() + verticalScrollBar()->value()));
        m_pressedRow = -1;
        if (room) {
            spawnDetached(this, showLongPressSheet(*room), kChatListWidgetTag);
        }
    });
}

ChatListWidget::~ChatListWidget() = default;

// The rows hold indices into the room list, so replacing the list without a new layout would leave
// them pointing at the wrong rooms or past the end.
void ChatListWidget::setParams(Params params) {
    m_params = std::move(params);
    relayout();
    viewport()->update();
}

void ChatListWidget::setPinnedSectionExpanded(bool expanded) {
    if (m_pinnedExpanded != expanded) {
        m_pinnedExpanded = expanded;
        relayout();
        viewport()->update();
    }
}

// Splits the rooms into pinned and other while keeping their given order, then stacks the rows
// from the top. Two pinned and three other rooms give a header, two tiles, a divider and three
// tiles, seven rows in all; with the section folded, five remain. The tops must keep rising,
// because rowAt searches them by halving.
void ChatListWidget::relayout() {
    QList<int> pinned;
    QList<int> others;
    for (int i = 0; i < m_params.chatRooms.size(); ++i) {
        (m_params.chatRooms[i].isPinned ? pinned : others).append(i);
    }
    m_rows.clear();
    m_rows.reserve(m_params.chatRooms.size() + 3);
    int y = topGap;
    if (pinned.isEmpty()) {
        // The section's open state belongs to the section: it starts open when it comes back.
        m_pinnedExpanded = true;
    } else {
        m_rows.append({RowKind::pinnedHeader, -1, y, sectionHeaderHeight});
        y += sectionHeaderHeight;
        // Folded rooms get no row at all, so they can be neither painted, hit nor found by
        // tileRect.
        if (m_pinnedExpanded) {
            for (int index : std::as_const(pinned)) {
                m_rows.append({RowKind::pinnedRoom, index, y, tileHeight});
                y += tileHeight;
            }
        }
        // The divider separates two groups, so it is left out when each room is pinned. It stays
        // under the header while the section is folded.
        if (!others.isEmpty()) {
            m_rows.append({RowKind::divider, -1, y, dividerHeight});
            y += dividerHeight;
        }
    }
    for (int index : std::as_const(others)) {
        m_rows.append({RowKind::room, index, y, tileHeight});
        y += tileHeight;
    }
    // Without rows the height is 0 rather than the gap plus the end space, so the empty view never
    // scrolls.
    m_contentHeight = m_rows.isEmpty() ? 0 : y + endSpace;
    updateScrollRange();
}

// Content of 1500 px in a view of 600 px scrolls from 0 to 900; content of 400 px gives a maximum
// of 0, the case wheelEvent handles itself. When the range shrinks below the current value, the
// bar moves the value back, and that arrives in scrollContentsBy like any other scroll.
void ChatListWidget::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, qMax(0, m_contentHeight - viewport()->height()));
}

// Takes a content coordinate. The search finds the first row that starts below y, so the row
// before it is the only one that can contain y. With tops 8 and 48 and a second height of 72, y =
// 50 gives row 1, while y = 5 lies in the top gap and y = 120 is past the end, both -1.
int ChatListWidget::rowAt(int y) const {
    auto it = std::upper_bound(m_rows.begin(), m_rows.end(), y,
                               [](int value, const Row& row) { return value < row.top; });
    if (it == m_rows.begin()) {
        return -1;
    }
    --it;
    return y < it->top + it->height ? int(it - m_rows.begin()) : -1;
}

// Gives null for the header and the divider, whose room index is -1, and for a row out of range.
// The pointer leads into the current parameters and is good only until setParams replaces them.
const ChatRoom* ChatListWidget::roomOfRow(int row) const {
    if (row < 0 || row >= m_rows.size() || m_rows[row].roomIndex < 0) {
        return nullptr;
    }
    return &m_params.chatRooms[m_rows[row].roomIndex];
}

// The result is in viewport coordinates and can lie outside the visible area when the room is
// scrolled away. A room that is not listed, or is hidden in the folded section, gives an empty
// rectangle.
QRect ChatListWidget::tileRect(const ChatStoreRoomKey& key) const {
    for (const Row& row : m_rows) {
        if (row.roomIndex >= 0 && ChatStoreRoomKey(m_params.chatRooms[row.roomIndex]) == key) {
            return QRect(0, row.top - verticalScrollBar()->value(), viewport()->width(), row.height);
        }
    }
    return {};
}

// A group and a direct room can share an id, so the type decides between them when one is given;
// without it the id alone is enough.
bool ChatListWidget::isSelected(const ChatRoom& room) const {
    return m_params.selectedRoomId && room.id == *m_params.selectedRoomId &&
           (!m_params.selectedType || *m_params.selectedType == room.type);
}

bool ChatListWidget::showsTemporaryBadge(const ChatRoom& room) {
    return room.type == ChatType::direct &&
           DirectRelationKind::fromValue(room.directRelationKind) == DirectRelationKind::temporary;
}

// A failure takes over the view only when there is nothing else to show: with rooms present,
// during another load or under a filter it stays hidden.
bool ChatListWidget::showsLoadFailure() const {
    return m_params.chatRooms.isEmpty() && !m_params.isLoading && m_params.hasLoaded &&
           !m_params.loadFailure.isEmpty() && !m_params.isFiltered;
}

// The order of the tests sets the priority: loading hides an earlier failure, and before the first
// load the view stays blank rather than claiming there are no chats.
QString ChatListWidget::emptyText() const {
    if (!m_params.chatRooms.isEmpty()) {
        return {};
    }
    if (m_params.isLoading) {
        return ChatListTexts::loading();
    }
    if (!m_params.hasLoaded) {
        return {};
    }
    if (showsLoadFailure()) {
        return ChatListTexts::loadFailed() + u'\n' + m_params.loadFailure + u'\n' + ChatListTexts::tapToRetry();
    }
    return m_params.isFiltered ? ChatListTexts::noMatchingChats() : ChatListTexts::noChats.toString();
}

// ---- painting

void ChatListWidget::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeTokens& tokens = AppTheme::current();
    painter.fillRect(viewport()->rect(), tokens.scheme.surface);
    if (m_rows.isEmpty()) {
        paintEmpty(painter);
        return;
    }
    const int offset = verticalScrollBar()->value();
    const int width = viewport()->width();
    // rowAt gives -1 when the view starts inside the top gap, and painting then begins with the
    // first row.
    const int first = qMax(0, rowAt(offset) < 0 ? 0 : rowAt(offset));
    for (int i = first; i < m_rows.size(); ++i) {
        const Row& row = m_rows[i];
        const QRect rect(0, row.top - offset, width, row.height);
        // Rows are sorted by top, so the first one below the view ends the loop.
        if (rect.top() > viewport()->height()) {
            break;
        }
        if (rect.bottom() < 0) {
            continue;
        }
        switch (row.kind) {
        case RowKind::pinnedHeader:
            paintHeader(painter, rect);
            break;
        case RowKind::divider:
            paintDivider(painter, rect);
            break;
        case RowKind::pinnedRoom:
            // The pinned section keeps its tint behind its tiles.
            painter.fillRect(rect, tokens.scheme.surfaceContainerLow);
            paintTile(painter, m_params.chatRooms[row.roomIndex], rect);
            break;
        case RowKind::room:
            paintTile(painter, m_params.chatRooms[row.roomIndex], rect);
            break;
        }
    }
}

void ChatListWidget::paintEmpty(QPainter& painter) const {
    const QString text = emptyText();
    if (text.isEmpty()) {
        return;
    }
    const ThemeTokens& tokens = AppTheme::current();
    QRect area = viewport()->rect();
    if (showsSpinner()) {
        // The ring and its text are placed around the centre: with the centre at y = 300 the ring
        // spans 270 to 294 and the text starts at 306. Arc angles count sixteenths of a degree, so
        // this one starts at twelve o'clock and runs clockwise through three quarters of a circle.
        const QRectF ring(area.center().x() - 12, area.center().y() - 30, 24, 24);
        painter.setPen(QPen(tokens.scheme.primary, 2.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(ring, 90 * 16, -270 * 16);
        area.setTop(int(ring.bottom()) + 12);
        area.setHeight(24);
        painter.setFont(pixelFont(font(), 14));
    } else {
        painter.setFont(pixelFont(font(), 16));
    }
    painter.setPen(tokens.scheme.onSurfaceVariant);
    painter.drawText(area, Qt::AlignCenter, text);
}

void ChatListWidget::paintHeader(QPainter& painter, const QRect& rect) const {
    const ThemeTokens& tokens = AppTheme::current();
    painter.fillRect(rect, tokens.scheme.surfaceContainerLow);
    const qreal dpr = devicePixelRatioF();
    const QPixmap pin = svgIconPixmap(QStringLiteral(":/icons/pin.svg"), 16, tokens.scheme.primary, dpr);
    painter.drawPixmap(rect.left() + kSidePadding, rect.center().y() - 8, pin);
    painter.setFont(pixelFont(font(), 13, QFont::DemiBold));
    painter.setPen(tokens.scheme.onSurfaceVariant);
    // The text starts 40 px in: 16 px of padding, the 16 px pin and an 8 px gap.
    painter.drawText(rect.adjusted(kSidePadding + 24, 0, -kSidePadding, 0),
                     Qt::AlignVCenter | Qt::AlignLeft, ChatListTexts::pinnedSection());
    // A chevron: down while open, right while closed.
    const QPointF c(rect.right() - kSidePadding - 6, rect.center().y());
    painter.setPen(QPen(tokens.scheme.onSurfaceVariant, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (m_pinnedExpanded) {
        painter.drawPolyline(QPolygonF({c + QPointF(-5, -2.5), c + QPointF(0, 2.5), c + QPointF(5, -2.5)}));
    } else {
        painter.drawPolyline(QPolygonF({c + QPointF(-2.5, -5), c + QPointF(2.5, 0), c + QPointF(-2.5, 5)}));
    }
}

void ChatListWidget::paintDivider(QPainter& painter, const QRect& rect) const {
    QPen pen(AppTheme::current().scheme.outlineVariant, 1);
    // Dash lengths are in pen widths, so a width of 1 gives 4 px drawn and 3 px left out.
    pen.setDashPattern({4, 3});
    painter.setPen(pen);
    // The half pixel centres the 1 px line on a pixel row; on a whole coordinate antialiasing
    // would spread it over two.
    const qreal y = rect.center().y() + 0.5;
    painter.drawLine(QPointF(rect.left() + kSidePadding, y), QPointF(rect.right() - kSidePadding, y));
}

// Lays out a tile from its edges inwards: the avatar on the left, then the time and unread pill on
// the right, and the name and preview in the width that remains. The right column must therefore
// be measured before the text.
void ChatListWidget::paintTile(QPainter& painter, const ChatRoom& room, const QRect& rect) const {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    // A pinned tile that is not selected fills nothing here, so the section tint laid down by
    // paintEvent shows through. Selection covers either background.
    if (isSelected(room)) {
        painter.fillRect(rect, colors.surfaceContainerHighest);
    } else if (!room.isPinned) {
        painter.fillRect(rect, colors.surface);
    }
    const bool unread = room.unreadCount > 0;
    const qreal dpr = devicePixelRatioF();

    // Avatar.
    const QRectF avatar(rect.left() + kSidePadding, rect.center().y() - kAvatarRadius + 1, 2 * kAvatarRadius,
                        2 * kAvatarRadius);
    const QImage picture = m_avatars.pictureFor(room.avatar.value_or(QString()).trimmed());
    // The circular clip must end with the avatar, or the time, name and preview would be cut off
    // by it.
    painter.save();
    QPainterPath circle;
    circle.addEllipse(avatar);
    if (!picture.isNull()) {
        painter.setClipPath(circle);
        painter.drawImage(avatar, picture);
    } else {
        painter.fillPath(circle, colors.primaryContainer);
        const QString initial = ProfilePictureWidget::initialOf(room.name);
        if (initial.isEmpty()) {
            // The icon is drawn 24 px wide, half the avatar's 48 px, and moved back by 12 px to
            // sit in the centre.
            const QPixmap icon = svgIconPixmap(ProfilePictureWidget::personIcon.toString(), kAvatarRadius,
                                               colors.onPrimaryContainer, dpr);
            painter.drawPixmap(avatar.center() - QPointF(kAvatarRadius / 2.0, kAvatarRadius / 2.0), icon);
        } else {
            painter.setFont(pixelFont(font(), 20, QFont::Medium));
            painter.setPen(colors.onPrimaryContainer);
            painter.drawText(avatar, Qt::AlignCenter, initial);
        }
    }
    painter.restore();

    // Right column: time and unread pill.
    const int right = rect.right() - kSidePadding;
    const QFont timeFont = pixelFont(font(), 12);
    const QString time =
        room.lastMessageTime ? CommonUtil::formatChatListTime(*room.lastMessageTime) : QString();
    const QFont pillFont = pixelFont(font(), 11, QFont::Bold);
    const QString count = unread ? ChatListTexts::badgeCount(room.unreadCount) : QString();
    const int timeWidth = time.isEmpty() ? 0 : QFontMetrics(timeFont).horizontalAdvance(time);
    // The minimum equals the pill's height, so a short count sits in a circle: text 7 px wide
    // would need 19 px and gets 20, while 14 px gives 26.
    const int pillWidth =
        count.isEmpty() ? 0 : qMax(20, QFontMetrics(pillFont).horizontalAdvance(count) + 12);
    const int columnWidth = qMax(timeWidth, pillWidth);
    const int pillHeight = 20;
    // Time and pill together take 16 + 4 + 20 = 40 px, and either one alone takes only its own
    // height, so what is there is centred in the tile.
    const int columnHeight =
        (time.isEmpty() ? 0 : 16) + (count.isEmpty() ? 0 : pillHeight + (time.isEmpty() ? 0 : 4));
    int columnTop = rect.center().y() - columnHeight / 2 + 1;
    if (!time.isEmpty()) {
        painter.setFont(timeFont);
        painter.setPen(colors.onSurfaceVariant);
        painter.drawText(QRect(right - timeWidth, columnTop, timeWidth, 16),
                         Qt::AlignRight | Qt::AlignVCenter, time);
        columnTop += 20;
    }
    if (!count.isEmpty()) {
        const QRectF pill(right - pillWidth, columnTop, pillWidth, pillHeight);
        QPainterPath path;
        path.addRoundedRect(pill, pillHeight / 2.0, pillHeight / 2.0);
        painter.fillPath(path, colors.primary);
        painter.setFont(pillFont);
        painter.setPen(colors.onPrimary);
        painter.drawText(pill, Qt::AlignCenter, count);
    }

    // Middle column: name (with the temporary badge) and preview.
    const int left = int(avatar.right()) + 12;
    // Both column entries share the wider width. A 40 px time over a 26 px pill ends the text 48
    // px before the right edge; with neither, the text runs up to the side padding.
    const int textRight = right - (columnWidth > 0 ? columnWidth + 8 : 0);
    // In a very narrow list the columns can meet, and the width stops at 0 instead of turning
    // negative.
    const int textWidth = qMax(0, textRight - left);
    const QFont nameFont = pixelFont(font(), 16, unread ? 700 : 400);
    const QFontMetrics nameMetrics(nameFont);
    const bool temporary = showsTemporaryBadge(room);
    const QString badge = temporary ? ChatListTexts::temporary() : QString();
    const QFont badgeFont = pixelFont(font(), 10, QFont::DemiBold);
    const int badgeWidth = badge.isEmpty() ? 0 : QFontMetrics(badgeFont).horizontalAdvance(badge) + 10;
    const QString preview = shownPreview(room);
    // Depends on a last message being present, not on its text: an empty one still reserves its
    // line and keeps the name at the same height.
    const bool hasPreview = room.lastMessage.has_value();
    const int nameHeight = nameMetrics.height();
    const int block = nameHeight + (hasPreview ? 4 + 18 : 0);
    const int top = rect.center().y() - block / 2 + 1;
    // The badge and its 6 px gap are taken off before the name is shortened, so a long name gives
    // way to the badge instead of pushing it under the time.
    const QString name = nameMetrics.elidedText(shownName(room), Qt::ElideRight,
                                                qMax(0, textWidth - (badgeWidth ? badgeWidth + 6 : 0)));
    painter.setFont(nameFont);
    painter.setPen(colors.onSurface);
    painter.drawText(QRect(left, top, textWidth, nameHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
    if (badgeWidth) {
        // Placed after the shortened name as drawn, so the badge follows the text rather than a
        // fixed column.
        const QRectF box(left + nameMetrics.horizontalAdvance(name) + 6, top + (nameHeight - 16) / 2.0,
                         badgeWidth, 16);
        QPainterPath path;
        path.addRoundedRect(box, 4, 4);
        painter.fillPath(path, colors.tertiaryContainer);
        painter.setFont(badgeFont);
        painter.setPen(colors.onTertiaryContainer);
        painter.drawText(box, Qt::AlignCenter, badge);
    }
    if (hasPreview) {
        const QFont previewFont = pixelFont(font(), 13);
        painter.setFont(previewFont);
        painter.setPen(unread ? colors.onSurface : colors.onSurfaceVariant);
        // Each line isolated: a direction override in another user's text reorders nothing past it.
        QString line = ShownText::isolatedLines(preview);
        line.replace(u'\n', u' ');
        painter.drawText(QRect(left, top + nameHeight + 4, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(previewFont).elidedText(line, Qt::ElideRight, textWidth));
    }
}

QString ChatListWidget::shownName(const ChatRoom& room) {
    return ShownText::cut(room.name, ShownText::nameChars);
}

QString ChatListWidget::shownPreview(const ChatRoom& room) {
    if (!room.lastMessage) {
        return QString();
    }
    // The head only: nothing on the way to the row reads the whole of a long message.
    const QString head = ShownText::cut(*room.lastMessage, 4 * ShownText::lineChars);
    // Stripping marks and link targets shortens the text, which the fourfold head leaves room for;
    // this second cut brings the rest down to the limit for a line.
    return ShownText::cut(ChatListPreview::of(head), ShownText::lineChars);
}

// ---- scrolling and pointer

void ChatListWidget::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Row heights and tops do not depend on the width, so a resize needs a new scroll range but no
    // new layout.
    updateScrollRange();
}

// Qt passes the movement of the content, the opposite of the bar's. Going from 100 to 140 arrives
// as dy = -40 and is reported as 40 at position 140, so a positive delta means moving down the
// list.
void ChatListWidget::scrollContentsBy(int, int dy) {
    viewport()->update();
    if (dy != 0) {
        Q_EMIT scrolled(double(-dy), double(verticalScrollBar()->value()));
    }
}

void ChatListWidget::wheelEvent(QWheelEvent* event) {
    // A list shorter than its view still reports the gesture, so the panel hears every scroll.
    if (verticalScrollBar()->maximum() == 0) {
        // A wheel notch of 120 counts as 72 px unless the device gives pixels itself. The sign is
        // turned below to match scrollContentsBy, and the position is 0 because nothing can move.
        const int step =
            event->pixelDelta().isNull() ? event->angleDelta().y() / 120 * 72 : event->pixelDelta().y();
        if (step != 0) {
            Q_EMIT scrolled(double(-step), 0);
        }
        event->accept();
    } else {
        QAbstractScrollArea::wheelEvent(event);
    }
    // Started anew by each wheel event, so the end of the scroll is reported after a pause of 120
    // ms rather than after each notch.
    m_scrollEnd->start(kWheelPauseMs);
}

void ChatListWidget::mousePressEvent(QMouseEvent* event) {
    // Sent for any button and before anything else is decided, so listeners also hear presses that
    // hit no row.
    Q_EMIT pressed();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // With a failed load the whole viewport serves as the retry button. It acts on the press and
    // returns before a row or a hold is recorded.
    if (m_rows.isEmpty() && showsLoadFailure() && m_params.onRetry) {
        m_params.onRetry();
        return;
    }
    m_pressedRow = rowAt(event->position().toPoint().y() + verticalScrollBar()->value());
    m_hold->press(event->position().toPoint());
}

void ChatListWidget::mouseMoveEvent(QMouseEvent* event) {
    m_hold->move(event->position().toPoint());
    // Once the recognizer no longer counts the pointer as pressed, the row is forgotten and the
    // release cannot open it.
    if (!m_hold->isPressed()) {
        m_pressedRow = -1;
    }
}

void ChatListWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const bool wasLongPress = m_hold->release();
    const int row = rowAt(event->position().toPoint().y() + verticalScrollBar()->value());
    // Taken and cleared in one step, so no later release can reuse this press whichever way the
    // method returns.
    const int pressed = std::exchange(m_pressedRow, -1);
    // A tap must start and end on the same row. Negative rows are tested separately because a
    // forgotten press is also -1 and would equal a release over empty space.
    if (wasLongPress || row < 0 || row != pressed) {
        return;
    }
    if (m_rows[row].kind == RowKind::pinnedHeader) {
        // Folding happens on release like opening a room; the divider has no room, so a tap on it
        // does nothing.
        setPinnedSectionExpanded(!m_pinnedExpanded);
    } else if (const ChatRoom* room = roomOfRow(row)) {
        openRoom(*room);
    }
}

void ChatListWidget::contextMenuEvent(QContextMenuEvent* event) {
    // Ends a hold in progress, which could otherwise open a second sheet over this one.
    m_hold->cancel();
    m_pressedRow = -1;
    if (const ChatRoom* room = roomOfRow(rowAt(event->pos().y() + verticalScrollBar()->value()))) {
        spawnDetached(this, showLongPressSheet(*room), kChatListWidgetTag);
    }
}

// ---- actions

void ChatListWidget::openRoom(const ChatRoom& room) {
    // The selected room is already open beside the list, so tapping it again does not navigate.
    if (isSelected(room) || !m_services.navigate) {
        return;
    }
    m_services.navigate(this, ChatRoomRoute::location(room), m_params.replaceRoute);
}

// The duration applies only when a snack bar host is found; the fallback shows the text without
// it.
void ChatListWidget::showFeedback(const QString& text, qint64 forMs) {
    if (SnackBarHost* host = SnackBarHost::of(this)) {
        host->showSnackBar(text, forMs);
    } else {
        showAppFeedback(this, text);
    }
}

// Takes the room by value, since new parameters can replace the list while the sheet is open. The
// answer is the position in the action list, so the order here must match the numbers tested
// below: 0 pins or unpins, 1 picks labels, 2 clears.
QCoro::Task<> ChatListWidget::showLongPressSheet(ChatRoom room) {
    QPointer self(this);
    const ColorScheme& colors = AppTheme::current().scheme;
    QList<BottomSheetAction> actions{
        room.isPinned
            ? BottomSheetAction{QStringLiteral(":/icons/pin_outline.svg"), ChatListTexts::unpinChat(), {}}
            : BottomSheetAction{QStringLiteral(":/icons/pin.svg"), ChatListTexts::pinChat(), {}},
        {QStringLiteral(":/icons/label_outline.svg"), ChatListTexts::addToLabel(), {}}};
    // Only direct chats get the third action, and the same flag guards choice 2 below.
    const bool canClear = room.type == ChatType::direct;
    if (canClear) {
        actions.append({QStringLiteral(":/icons/delete.svg"), ChatListTexts::clearChat(), colors.error});
    }
    PageWait<std::optional<int>> asking = whilePageLives(this, BottomSheet::showActions(this, actions));
    const std::optional<int> chosen = co_await std::move(asking);
    // An empty choice means the sheet closed without picking anything.
    if (!self || !chosen) {
        co_return;
    }
    if (*chosen == 0) {
        PageWait<> pinning = whilePageLives(this, togglePin(room, !room.isPinned));
        co_await std::move(pinning);
    } else if (*chosen == 1) {
        PageWait<> picking = whilePageLives(this, showChatLabelPickerSheet(this, m_store, room));
        co_await std::move(picking);
    } else if (*chosen == 2 && canClear) {
        PageWait<> clearing = whilePageLives(this, confirmAndClear(room));
        co_await std::move(clearing);
    }
}

// Lets one pin request run per room: a second call for the same key returns at once. The paths
// that end with the widget alive must remove the key, or the room could not be pinned or unpinned
// again; once the widget is gone, the set must not be touched.
QCoro::Task<> ChatListWidget::togglePin(ChatRoom room, bool pinned) {
    const ChatStoreRoomKey key(room);
    if (m_pinning.contains(key)) {
        co_return;
    }
    m_pinning.insert(key);
    QPointer self(this);
    ApiResponse<bool> reply;
    try {
        if (room.type == ChatType::group) {
            const std::optional<qint64> groupId = positiveId(room.id);
            if (!groupId) {
                m_pinning.remove(key);
                co_return;
            }
            PageWait<ApiResponse<bool>> asking =
                whilePageLives(this, m_services.updateGroupPin(*groupId, pinned));
            reply = co_await std::move(asking);
        } else {
            // A direct pin belongs to a pair, so it needs the player's own id besides the
            // friend's. Without a usable pair no request is sent.
            const std::optional<qint64> friendId = positiveId(room.id);
            const qint64 playerId = m_services.currentUserId ? m_services.currentUserId() : 0;
            if (!friendId || playerId < 1) {
                showFeedback(ChatListTexts::notLoggedIn(), SnackBarHost::durationMs);
                m_pinning.remove(key);
                co_return;
            }
            PageWait<ApiResponse<bool>> asking =
                whilePageLives(this, m_services.updateDirectPin(*friendId, pinned, playerId));
            reply = co_await std::move(asking);
        }
        if (!self) {
            co_return;
        }
        // Success needs both the flag and a true result; a reply with no result counts as failed.
        // The store changes only after this, so a refused request leaves the room where it was and
        // there is nothing to roll back.
        if (reply.success && reply.result.value_or(false)) {
            if (m_store) {
                m_store->setRoomPinned(room.id, pinned, room.type);
            }
            showFeedback(pinned ? ChatListTexts::chatPinned() : ChatListTexts::chatUnpinned(), pinFeedbackMs);
        } else {
            showFeedback(ChatListTexts::operationFailed() + reply.message, SnackBarHost::durationMs);
        }
    } catch (const std::exception& error) {
        // An exception can also arrive after the widget is destroyed, so the check is needed here
        // as well as after the normal reply.
        if (!self) {
            co_return;
        }
        showFeedback(ChatListTexts::operationFailed() + QString::fromUtf8(error.what()),
                     SnackBarHost::durationMs);
    }
    m_pinning.remove(key);
}

QCoro::Task<> ChatListWidget::confirmAndClear(ChatRoom room) {
    QPointer self(this);
    PageWait<std::optional<bool>> asking =
        whilePageLives(
            this, ConfirmDialog::ask(this, {ChatListTexts::clearChat(), ChatListTexts::clearChatQuestion(),
                                  ChatListTexts::cancel(), ChatListTexts::clearChat(), true}));
    const std::optional<bool> answer = co_await std::move(asking);
    // Comparing the optional with true treats a dismissed dialog like a refusal: only an explicit
    // yes goes on to the deletion.
    if (!self || answer != true) {
        co_return;
    }
    PageWait<> deleting = whilePageLives(this, handleDelete(room));
    co_await std::move(deleting);
}

// Clears a direct chat on the service first and removes its room from the store only afterwards.
// As with pinning, a key in a set turns away a second request for the same room while one is
// waiting.
QCoro::Task<> ChatListWidget::handleDelete(ChatRoom room) {
    const ChatStoreRoomKey key(room);
    if (m_clearing.contains(key)) {
        co_return;
    }
    m_clearing.insert(key);
    QPointer self(this);
    const std::optional<qint64> friendId = positiveId(room.id);
    const qint64 playerId = m_services.currentUserId ? m_services.currentUserId() : 0;
    // The type is tested again here, so a group never reaches the direct-chat service whoever
    // calls this. These cases end without a message.
    if (room.type != ChatType::direct || !friendId || playerId < 1) {
        m_clearing.remove(key);
        co_return;
    }
    PageWait<ApiResponse<qint64>> clearing =
        whilePageLives(this, m_services.clearDirectChat(*friendId, playerId));
    const ApiResponse<qint64> reply = co_await std::move(clearing);
    if (!self) {
        co_return;
    }
    // The result must be above 0: a successful reply with 0 or no result leaves the room in the
    // list.
    if (reply.success && reply.result.value_or(0) > 0 && m_store) {
        // Only the direct room: a group with the same id stays.
        m_store->removeRoom(room.id, ChatType::direct);
    }
    m_clearing.remove(key);
}
