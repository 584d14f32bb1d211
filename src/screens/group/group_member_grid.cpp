/*
 * Shows a group's members as a searchable grid of painted tiles. A new state or an edit in the
 * search field goes through relayout(), which filters the members into a list of indexes, decides
 * on the add tile, the no-match label and the "more" button, and hands the result to one tile
 * widget as its content. That widget works out its geometry from the content and its own width, so
 * painting, hit testing and the rectangles reported to callers agree. Taps come back through
 * callbacks that the grid turns into signals. The grid does not expand by itself: the owner
 * answers the signal with a new setState().
 */
#include "screens/group/group_member_grid.h"

#include "flows/group_member_removal.h"
#include "l10n/app_localizations.h"
#include "l10n/group_texts.h"
#include "theme/app_theme.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"
#include "widgets/local_search_bar.h"
#include "widgets/painted_picture_loads.h"
#include "widgets/theme_follower.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace {

// A row of tiles: room above the avatar for the badge, the avatar, the name line and a gap to the next row.
constexpr int kTileTop = 4;
constexpr int kAvatarSize = 50;
constexpr int kNameGap = 4;
constexpr int kNameHeight = 16;
constexpr int kNamePixelSize = 12;
// Left free on both sides of a name, so two elided names in neighbouring cells stay 2 + 2 = 4 px
// apart.
constexpr int kNameInset = 2;
// The parts take 4 + 50 + 4 + 16 = 74 px, which leaves 6 px below the name before the next row.
constexpr int kTileRowHeight = 80;

// The removal badge sits on the avatar's top-right corner and stays inside the narrowest cell.
constexpr int kBadgeSize = 18;
// The badge starts 15 px left of the avatar's right edge and so reaches 18 - 15 = 3 px past it. In
// a 56 px cell the avatar covers x 3 to 52 and the badge 38 to 55, the cell's last pixel.
constexpr int kBadgeInsetRight = 15;
// Equal to kTileTop, so the badge's top falls on the cell's top. A larger value would push it into
// the row above, where targetAt() finds another tile.
constexpr int kBadgeAbove = 4;
constexpr double kBadgeMinusHalf = 4.5;
constexpr double kBadgeMinusWidth = 2;

constexpr double kAddBoxRadius = 6;
constexpr double kAddPlusHalf = 10;
constexpr double kAddPlusWidth = 2;

constexpr int kNoMatchPadding = 16;

// Lowers the text but not the needle: a needle that still has capitals would find nothing.
bool containsLowered(const QString& text, const QString& loweredNeedle) {
    return text.toLower().contains(loweredNeedle);
}

// The remark is asked for last: it is the one lookup that leaves the member.
template <typename Remark>
bool matchesLowered(const InvitePlayer& member, const QString& loweredQuery, Remark&& remark) {
    // The chain stops at the first hit, so remark() runs only for a member whose account and two
    // names all miss.
    return containsLowered(member.account, loweredQuery) || containsLowered(member.nickName, loweredQuery) ||
           containsLowered(member.hisNickName, loweredQuery) || containsLowered(remark(), loweredQuery);
}

} // namespace

// The tiles, painted: only the rows in the exposed part are drawn, so thousands of members cost a filter
// pass and one height.
class GroupMemberTiles : public QWidget {
public:
    // What the tiles are drawn and hit-tested from. It is replaced as a whole by setContent().
    // `columns` has to be at least 1, because rowCount() and cellRect() divide by it.
    struct Content {
        // Shared ownership keeps the list alive for the indexes in `shown`. It may be null only
        // while `shown` is empty, since memberAt() dereferences it without a test.
        std::shared_ptr<const std::vector<InvitePlayer>> members;
        // Indexes into `members`, in the order shown.
        std::vector<int> shown;
        // Adds one more tile after the members; its index is shown.size(), which is how the
        // methods below recognise it.
        bool addTile = false;
        int columns = 1;
        bool badges = false;
        qint64 selfId = 0;
        int myRole = -1;
    };

    // The four callbacks may be left empty: they are tested before each call, and without
    // `displayName` a tile shows the member's nickname.
    std::function<QString(const InvitePlayer&)> displayName;
    std::function<void(const InvitePlayer&)> onMember;
    std::function<void(const InvitePlayer&)> onRemove;
    std::function<void()> onAdd;

    explicit GroupMemberTiles(QWidget* parent)
        : QWidget(parent) {
        // Without tracking, move events come only while a button is held, and the cursor would not
        // change on hover.
        setMouseTracking(true);
    }

    void setContent(Content content) {
        m_content = std::move(content);
        // A press remembers a tile index, and in the new content that index may belong to another
        // member.
        m_pressed = {};
        setFixedHeight(rowCount() * kTileRowHeight);
        update();
    }

    const Content& content() const { return m_content; }
    int tileCount() const { return int(m_content.shown.size()) + (m_content.addTile ? 1 : 0); }
    // Rounds up, so a partly filled last row counts: 11 tiles in 5 columns give (11 + 4) / 5 = 3
    // rows.
    int rowCount() const { return (tileCount() + m_content.columns - 1) / m_content.columns; }
    // `tile` must be below shown.size(); the add tile has no member. The reference points into the
    // present list, which setContent() may release.
    const InvitePlayer& memberAt(int tile) const {
        return (*m_content.members)[std::size_t(m_content.shown[std::size_t(tile)])];
    }
    // False for the add tile, for the user's own tile and where the two roles do not allow a
    // removal. Painting and hit testing both ask here, so a badge that is not drawn cannot be
    // tapped.
    bool hasBadge(int tile) const {
        if (!m_content.badges || tile >= int(m_content.shown.size())) {
            return false;
        }
        const InvitePlayer& member = memberAt(tile);
        return member.id != m_content.selfId && GroupMemberRemoval::mayRemove(m_content.myRole, member.role);
    }

    // Both edges come from the same formula, so neighbouring cells meet without a gap and the last
    // one ends at the widget's edge. A width of 300 with 7 columns gives the edges 0, 42, 85, 128,
    // 171, 214, 257 and 300: cells of 42 or 43 px.
    QRect cellRect(int tile) const {
        const int columns = m_content.columns;
        const int column = tile % columns;
        const int left = column * width() / columns;
        const int right = (column + 1) * width() / columns;
        return QRect(left, (tile / columns) * kTileRowHeight, right - left, kTileRowHeight);
    }
    // QRect::center() rounds down, hence the + 1: in a 56 px cell the centre is 27 and the avatar
    // starts at 27 - 25 + 1 = 3, with 3 px free on either side.
    QRect avatarRect(int tile) const {
        const QRect cell = cellRect(tile);
        return QRect(cell.center().x() - kAvatarSize / 2 + 1, cell.top() + kTileTop, kAvatarSize,
                     kAvatarSize);
    }
    QRect badgeRect(int tile) const {
        const QRect avatar = avatarRect(tile);
        return QRect(avatar.right() + 1 - kBadgeInsetRight, avatar.top() - kBadgeAbove, kBadgeSize,
                     kBadgeSize);
    }
    // QRect::bottom() is the last row inside the avatar, hence the + 1: the name starts 4 + 50 + 4
    // = 58 px below the cell's top.
    QRect nameRect(int tile) const {
        const QRect cell = cellRect(tile);
        return QRect(cell.left() + kNameInset, avatarRect(tile).bottom() + 1 + kNameGap,
                     cell.width() - 2 * kNameInset, kNameHeight);
    }
    // The add tile's box, the part that is tapped.
    std::optional<QRect> addBoxRect() const {
        if (!m_content.addTile) {
            return std::nullopt;
        }
        return avatarRect(int(m_content.shown.size()));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        const int count = tileCount();
        if (count == 0) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont nameFont = font();
        nameFont.setPixelSize(kNamePixelSize);
        const QFontMetrics metrics(nameFont);
        // An exposed strip from y 170 to 330 covers rows 170 / 80 = 2 to 330 / 80 = 4; with 5
        // columns that is tiles 10 to 24.
        const int firstRow = std::max(0, event->rect().top() / kTileRowHeight);
        const int lastRow = std::min(rowCount() - 1, event->rect().bottom() / kTileRowHeight);
        // Bounded by the tile count, because the last row may be only partly filled.
        const int end = std::min(count, (lastRow + 1) * m_content.columns);
        // The person icon is drawn once a paint: most members of a big group have no picture, and the
        // icon is an SVG rendered afresh on every call.
        QPixmap fallback;
        for (int tile = firstRow * m_content.columns; tile < end; ++tile) {
            if (tile < int(m_content.shown.size())) {
                paintMember(painter, tile, nameFont, metrics, fallback);
            } else {
                paintAdd(painter, tile, nameFont, metrics);
            }
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        m_pressed = event->button() == Qt::LeftButton ? targetAt(event->position().toPoint()) : Target{};
        // Accepted, so the press does not travel on to the parent and the matching release arrives
        // here.
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // Taken and cleared before a callback runs, so no press is left over whatever the callback
        // changes.
        const Target pressed = m_pressed;
        m_pressed = {};
        // A tap counts only when press and release hit the same part of the same tile. Pressing a
        // badge and letting go on that member's avatar does nothing.
        if (event->button() != Qt::LeftButton || pressed.kind == Target::none ||
            targetAt(event->position().toPoint()) != pressed) {
            return;
        }
        switch (pressed.kind) {
        case Target::member:
            if (onMember) {
                onMember(memberAt(pressed.tile));
            }
            break;
        case Target::badge:
            if (onRemove) {
                onRemove(memberAt(pressed.tile));
            }
            break;
        case Target::add:
            if (onAdd) {
                onAdd();
            }
            break;
        case Target::none:
            break;
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        const bool overTile = targetAt(event->position().toPoint()).kind != Target::none;
        // Touches the cursor only when the pointer crosses between a target and empty space, not
        // on each move.
        if (overTile != (cursor().shape() == Qt::PointingHandCursor)) {
            setCursor(overTile ? Qt::PointingHandCursor : Qt::ArrowCursor);
        }
        QWidget::mouseMoveEvent(event);
    }

private:
    // What lies under a point. Kind and index are compared together; the default value means
    // nothing was hit.
    struct Target {
        enum Kind { none, member, badge, add } kind = none;
        int tile = -1;
        bool operator==(const Target&) const = default;
    };

    // Finds the cell first and then the part inside it. A member's whole cell takes the tap, name
    // included, while the add tile answers only within its box.
    Target targetAt(QPoint point) const {
        const int count = tileCount();
        if (count == 0 || !rect().contains(point)) {
            return {};
        }
        const int columns = m_content.columns;
        // Integer cell edges: the estimate may be one cell off at a boundary.
        int column = std::clamp(point.x() * columns / std::max(1, width()), 0, columns - 1);
        const int row = point.y() / kTileRowHeight;
        while (column > 0 && point.x() < cellRect(row * columns + column).left()) {
            --column;
        }
        // With a width of 300 and 7 columns, x = 42 gives 42 * 7 / 300 = 0, but cell 0 ends at
        // pixel 41, so the column moves on to 1.
        while (column < columns - 1 && point.x() > cellRect(row * columns + column).right()) {
            ++column;
        }
        const int tile = row * columns + column;
        // The empty places after the last tile of the last row.
        if (tile >= count) {
            return {};
        }
        if (tile == int(m_content.shown.size())) {
            return avatarRect(tile).contains(point) ? Target{Target::add, tile} : Target{};
        }
        // Tested before the member, since the badge lies inside the member's cell and would
        // otherwise never be hit.
        if (hasBadge(tile) && badgeRect(tile).contains(point)) {
            return {Target::badge, tile};
        }
        return {Target::member, tile};
    }

    void paintAvatar(QPainter& painter, const QRectF& box, const QImage& picture) const {
        ProfilePictureWidget::paintAvatar(painter, box, picture, std::nullopt,
                                          ProfilePictureWidget::personIcon.toString(), font(),
                                          devicePixelRatioF());
    }

    void paintMember(QPainter& painter, int tile, const QFont& nameFont, const QFontMetrics& metrics,
                     QPixmap& fallback) {
        const InvitePlayer& member = memberAt(tile);
        const ColorScheme& colors = AppTheme::current().scheme;
        const QRect avatar = avatarRect(tile);
        // While this is null the person icon stands in; the callback given to m_avatars calls
        // update(), which brings the painting back here.
        const QImage picture = m_avatars.pictureFor(member.avatar.trimmed());
        if (!picture.isNull()) {
            paintAvatar(painter, QRectF(avatar), picture);
        } else {
            if (fallback.isNull()) {
                const qreal dpr = devicePixelRatioF();
                // Sized in device pixels: at a ratio of 2 the pixmap is 100 x 100 and is still
                // drawn as 50 x 50.
                fallback = QPixmap(QSize(kAvatarSize, kAvatarSize) * dpr);
                fallback.setDevicePixelRatio(dpr);
                // A new pixmap has undefined contents, which would show around the round icon.
                fallback.fill(Qt::transparent);
                QPainter icon(&fallback);
                paintAvatar(icon, QRectF(0, 0, kAvatarSize, kAvatarSize), QImage());
            }
            painter.drawPixmap(avatar.topLeft(), fallback);
        }
        const QRect name = nameRect(tile);
        const QString text = displayName ? displayName(member) : member.nickName;
        painter.setFont(nameFont);
        painter.setPen(colors.onSurface);
        painter.drawText(
            name, Qt::AlignCenter | Qt::TextSingleLine,
            metrics.elidedText(ShownText::cut(text, ShownText::nameChars), Qt::ElideRight, name.width()));
        if (hasBadge(tile)) {
            const QRectF badge(badgeRect(tile));
            painter.setPen(Qt::NoPen);
            painter.setBrush(colors.error);
            painter.drawEllipse(badge);
            painter.setPen(QPen(Qt::white, kBadgeMinusWidth, Qt::SolidLine, Qt::RoundCap));
            const QPointF centre = badge.center();
            painter.drawLine(QPointF(centre.x() - kBadgeMinusHalf, centre.y()),
                             QPointF(centre.x() + kBadgeMinusHalf, centre.y()));
            // One painter serves the whole paint event, so the badge's brush must not stay set for
            // the next tile.
            painter.setBrush(Qt::NoBrush);
        }
    }

    void paintAdd(QPainter& painter, int tile, const QFont& nameFont, const QFontMetrics& metrics) {
        const ColorScheme& colors = AppTheme::current().scheme;
        // Moved in by half a pixel so that the 1 px outline runs along pixel centres; on whole
        // coordinates antialiasing would spread it over two pixels.
        const QRectF box = QRectF(avatarRect(tile)).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(colors.outline, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, kAddBoxRadius, kAddBoxRadius);
        painter.setPen(QPen(colors.onSurfaceVariant, kAddPlusWidth, Qt::SolidLine, Qt::RoundCap));
        const QPointF centre = box.center();
        painter.drawLine(QPointF(centre.x() - kAddPlusHalf, centre.y()),
                         QPointF(centre.x() + kAddPlusHalf, centre.y()));
        painter.drawLine(QPointF(centre.x(), centre.y() - kAddPlusHalf),
                         QPointF(centre.x(), centre.y() + kAddPlusHalf));
        const QRect name = nameRect(tile);
        painter.setFont(nameFont);
        painter.setPen(colors.onSurfaceVariant);
        painter.drawText(name, Qt::AlignCenter | Qt::TextSingleLine,
                         metrics.elidedText(GroupTexts::addMember(AppLocalizations::current()),
                                            Qt::ElideRight, name.width()));
    }

    Content m_content;
    Target m_pressed;
    // The callback ignores which picture arrived and repaints the whole widget, since one address
    // may belong to several tiles.
    PaintedPictureLoads m_avatars{this, QStringLiteral("[GroupMemberGrid]"),
                                  [this](const QString&) { update(); }};
};

// A 400 px window leaves 400 - 28 = 372 px, which holds 372 / 56 = 6 columns.
int GroupMemberGrid::columnsForWidth(int width) {
    const int available = width - 2 * sidePadding;
    if (available <= 0) {
        return 1;
    }
    return std::max(1, available / cellWidth);
}

// An empty query matches everyone. Otherwise the test is the one relayout() uses, so both agree on
// who is found.
bool GroupMemberGrid::memberMatches(const InvitePlayer& member, const QString& query, const QString& remark) {
    const QString lowered = query.trimmed().toLower();
    return lowered.isEmpty() || matchesLowered(member, lowered, [&remark] { return remark; });
}

GroupMemberGrid::GroupMemberGrid(Lookup lookup, QWidget* parent)
    : QWidget(parent)
    , m_lookup(std::move(lookup))
    , m_noMatch(new QLabel(GroupTexts::noMatchingMember(), this))
    , m_tiles(new GroupMemberTiles(this))
    , m_more(new QPushButton(GroupTexts::moreMembers(AppLocalizations::current()), this)) {
    const AppLocalizations& l10n = AppLocalizations::current();
    setObjectName(QStringLiteral("GroupMemberGrid"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(sidePadding, sidePadding, sidePadding, sidePadding);
    column->setSpacing(AppTheme::current().spacingMedium);

    LocalSearchBar::Callbacks callbacks;
    callbacks.onChanged = [this](const QString& text) {
        const QString trimmed = text.trimmed();
        // Handing the text back shows or hides the clear button.
        m_search->setText(trimmed);
        relayout();
        // Sent after relayout(), so a listener that asks for matchedCount() gets the count for the
        // new text.
        Q_EMIT queryChanged(trimmed);
    };
    m_search = new LocalSearchBar(GroupTexts::memberSearchHint(l10n), QMargins(), callbacks, this);
    column->addWidget(m_search);

    m_noMatch->setObjectName(QStringLiteral("groupMemberNoMatch"));
    m_noMatch->setTextFormat(Qt::PlainText);
    m_noMatch->setAlignment(Qt::AlignCenter);
    m_noMatch->setContentsMargins(0, kNoMatchPadding, 0, kNoMatchPadding);
    const auto paintNoMatch = [label = m_noMatch] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, AppTheme::current().scheme.onSurfaceVariant);
        label->setPalette(palette);
    };
    paintNoMatch();
    ThemeFollower::follow(m_noMatch, QStringLiteral("groupMemberNoMatch"), paintNoMatch);
    m_noMatch->hide();
    column->addWidget(m_noMatch);

    m_tiles->setObjectName(QStringLiteral("groupMemberTiles"));
    m_tiles->displayName = [this](const InvitePlayer& member) {
        return m_lookup.displayName ? m_lookup.displayName(member) : member.nickName;
    };
    m_tiles->onMember = [this](const InvitePlayer& member) { Q_EMIT memberTapped(member); };
    m_tiles->onRemove = [this](const InvitePlayer& member) { Q_EMIT removeTapped(member); };
    m_tiles->onAdd = [this] { Q_EMIT addTapped(); };
    column->addWidget(m_tiles);

    m_more->setObjectName(QStringLiteral("groupMemberMore"));
    m_more->setFlat(true);
    m_more->setCursor(Qt::PointingHandCursor);
    // Only passes the press on: the rows open when the owner calls setState() with `expanded` set.
    connect(m_more, &QPushButton::clicked, this, &GroupMemberGrid::expandRequested);
    m_more->hide();
    column->addWidget(m_more, 0, Qt::AlignHCenter);
    // Given more height than it asks for, the grid keeps its rows at the top.
    column->addStretch(1);

    // Comes last, because relayout() reads the search field and activates the layout, which must
    // both exist.
    relayout();
}

GroupMemberGrid::~GroupMemberGrid() = default;

// The query is not part of the state, so a text being searched for survives new members or a new
// role.
void GroupMemberGrid::setState(State state) {
    m_state = std::move(state);
    relayout();
}

QString GroupMemberGrid::query() const {
    return m_search->text().trimmed();
}

void GroupMemberGrid::relayout() {
    // Stands in for a null member list, so the code below needs no second path.
    static const std::vector<InvitePlayer> kNoMembers;
    const std::vector<InvitePlayer>& members = m_state.members ? *m_state.members : kNoMembers;
    const QString lowered = query().toLower();

    GroupMemberTiles::Content content;
    content.members = m_state.members;
    content.columns = std::max(1, m_state.columns);
    // Without a known user, hasBadge() could not tell the user's own tile, so no badges are
    // offered at all.
    content.badges = m_state.manager && m_state.selfId.has_value();
    content.selfId = m_state.selfId.value_or(0);
    content.myRole = m_state.myRole;
    if (lowered.isEmpty()) {
        content.shown.resize(members.size());
        std::iota(content.shown.begin(), content.shown.end(), 0);
    } else {
        content.shown.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            const InvitePlayer& member = members[i];
            const auto remark = [this, &member] {
                return m_lookup.remarkOf ? m_lookup.remarkOf(member.id) : QString();
            };
            if (matchesLowered(member, lowered, remark)) {
                content.shown.push_back(int(i));
            }
        }
    }
    // Counted before the list is cut to the collapsed rows, so it covers the members that are not
    // shown too.
    m_matchedCount = int(content.shown.size());
    m_showsNoMatch = !lowered.isEmpty() && content.shown.empty();
    content.addTile = m_state.manager && lowered.isEmpty();

    // Collapsed, the add tile (always last) is among the hidden ones.
    const int limit = content.columns * collapsedRows;
    // With 5 columns the limit is 25. For a manager 25 members and the add tile make 26, so the
    // grid collapses to the 25 members; for others the same 25 fit and no "more" button appears.
    const bool collapsed = lowered.isEmpty() && !m_state.expanded &&
                           int(content.shown.size()) + (content.addTile ? 1 : 0) > limit;
    if (collapsed) {
        content.addTile = false;
        content.shown.resize(std::min(content.shown.size(), std::size_t(limit)));
    }
    if (m_showsNoMatch) {
        content.shown.clear();
    }

    // The content is moved away here, so the lines below ask m_tiles and the local flags.
    m_tiles->setContent(std::move(content));
    m_noMatch->setVisible(m_showsNoMatch);
    // The methods below read this hidden state to tell whether any tile is shown.
    m_tiles->setVisible(!m_showsNoMatch && m_tiles->tileCount() > 0);
    m_more->setVisible(collapsed);
    // Laid out now, so the page's scroll area and the tile rectangles follow at once.
    layout()->activate();
}

bool GroupMemberGrid::showsNoMatch() const {
    return m_showsNoMatch;
}

int GroupMemberGrid::matchedCount() const {
    return m_matchedCount;
}

QList<qint64> GroupMemberGrid::shownMemberIds() const {
    QList<qint64> ids;
    // isHidden() tells whether the tiles were hidden on purpose, so the answer also holds before
    // the window is on screen.
    if (m_tiles->isHidden()) {
        return ids;
    }
    const GroupMemberTiles::Content& content = m_tiles->content();
    ids.reserve(qsizetype(content.shown.size()));
    for (std::size_t i = 0; i < content.shown.size(); ++i) {
        ids << m_tiles->memberAt(int(i)).id;
    }
    return ids;
}

bool GroupMemberGrid::showsAddTile() const {
    return !m_tiles->isHidden() && m_tiles->content().addTile;
}

// Walks the shown tiles one by one, so a member filtered out or cut off by the collapsed rows is
// not found.
int GroupMemberGrid::shownTileOf(qint64 memberId) const {
    if (m_tiles->isHidden()) {
        return -1;
    }
    const int count = int(m_tiles->content().shown.size());
    for (int tile = 0; tile < count; ++tile) {
        if (m_tiles->memberAt(tile).id == memberId) {
            return tile;
        }
    }
    return -1;
}

bool GroupMemberGrid::hasRemoveBadge(qint64 memberId) const {
    const int tile = shownTileOf(memberId);
    return tile >= 0 && m_tiles->hasBadge(tile);
}

std::optional<QRect> GroupMemberGrid::tileRect(qint64 memberId) const {
    const int tile = shownTileOf(memberId);
    if (tile < 0) {
        return std::nullopt;
    }
    // The tile widget counts from its own corner; its position in the grid is added to get grid
    // coordinates.
    return m_tiles->cellRect(tile).translated(m_tiles->pos());
}

std::optional<QRect> GroupMemberGrid::badgeRect(qint64 memberId) const {
    const int tile = shownTileOf(memberId);
    if (tile < 0 || !m_tiles->hasBadge(tile)) {
        return std::nullopt;
    }
    return m_tiles->badgeRect(tile).translated(m_tiles->pos());
}

std::optional<QRect> GroupMemberGrid::addTileRect() const {
    if (m_tiles->isHidden()) {
        return std::nullopt;
    }
    const std::optional<QRect> box = m_tiles->addBoxRect();
    return box ? std::optional<QRect>(box->translated(m_tiles->pos())) : std::nullopt;
}
