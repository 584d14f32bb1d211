/*
 * Lists a live room's online members in a bottom sheet, with swipe actions for those who may
 * manage them. The source object brings in the page's data and callbacks; the constructor builds
 * the frame and starts load(), whose result passes through rebuild() into rows made on demand by
 * buildRow(). An action marks its member as running, awaits the page's answer, unmarks it and
 * rebuilds on success, so rows follow the source's sets plus two local ones, kicked and running. A
 * tap emits an id, which the closing function stores before it finishes the sheet and returns to
 * its caller.
 */
#include "screens/live/live_viewer_list_sheet.h"

#include "live/live_format.h"
#include "live/live_room_controller.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_room_buttons.h"
#include "widgets/live/live_style.h"
#include "widgets/live/live_swipe_action_tile.h"
#include "repositories/live_repository.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "widgets/bottom_sheet.h"
#include "widgets/elided_label.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kViewerListTag = QStringLiteral("[Live]");
constexpr int kViewerListMargin = 12;
constexpr int kViewerListRowSide = 16;
constexpr int kViewerListRowSpacing = 12;
constexpr int kViewerListSpacing = 8;
constexpr int kViewerListHeaderHeight = 48;
constexpr int kViewerListTitlePx = 16;
constexpr int kViewerListNamePx = 15;
constexpr int kViewerListBadgePx = 11;
constexpr int kViewerListBadgePadding = 5;
constexpr int kViewerListBadgeHeight = 18;
constexpr int kViewerListAvatarSize = 40;
constexpr int kViewerListIconSize = 16;
constexpr int kViewerListSpinnerSize = 28;
constexpr double kViewerListHeightShare = 0.5;
const QColor kViewerListText = Qt::white;
const QColor kViewerListGrey(255, 255, 255, 128);
const QColor kViewerListDivider(255, 255, 255, 31);
const QColor kViewerListBlue(0x4F, 0x8D, 0xFF);
const QColor kViewerListOrange(0xFF, 0x98, 0x00);
const QColor kViewerListRed(0xFF, 0x4D, 0x4F);
// Also the key by which ViewerListRow picks a badge's colour, so badgesFor() has to append this
// same constant.
const QString kViewerListAdminBadge = QStringLiteral("房管");
const QString kViewerListMutedBadge = QStringLiteral("已禁言");

// The list row's content: avatar, name and badges; answers a tap only for a member with a well-formed id.
class ViewerListRow : public LiveTapWidget {
public:
    // Builds the row once from values; nothing here is updated later, so a changed badge needs a
    // new row from rebuild().
    ViewerListRow(const RoomMember& member, const QString& name, const QStringList& badges, bool tappable,
                  QWidget* parent)
        : LiveTapWidget(parent) {
        setObjectName(QStringLiteral("liveViewerRow"));
        // Opaque in the sheet's own colour, so the row covers its buttons until it slides.
        m_ground = BottomSheet::livePanelColor();
        m_ground.setAlpha(255);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kViewerListRowSide, 0, kViewerListRowSide, 0);
        row->setSpacing(kViewerListRowSpacing);
        auto* avatar = new LiveAvatar(member.userAvatarUrl.isEmpty() ? std::nullopt
                                                                     : std::optional(member.userAvatarUrl),
                                      kViewerListAvatarSize, std::nullopt, this);
        row->addWidget(avatar);
        m_name = new ElidedLabel(this);
        m_name->setObjectName(QStringLiteral("liveViewerName"));
        m_name->setFont(LiveStyle::font(m_name->font(), kViewerListNamePx));
        m_name->setStyleSheet(QStringLiteral("color: %1;").arg(kViewerListText.name()));
        m_name->setFullText(name);
        row->addWidget(m_name, 1);
        for (const QString& badge : badges) {
            auto* mark = new QLabel(badge, this);
            mark->setObjectName(QStringLiteral("liveViewerBadge"));
            mark->setTextFormat(Qt::PlainText);
            mark->setFont(LiveStyle::font(mark->font(), kViewerListBadgePx));
            mark->setFixedHeight(kViewerListBadgeHeight);
            // The colour follows from the badge's text: the admin text gives blue, and whatever
            // else is passed gives orange.
            const QColor colour = badge == kViewerListAdminBadge ? kViewerListBlue : kViewerListOrange;
            mark->setStyleSheet(QStringLiteral("color: %1; border: 1px solid %1; border-radius: 3px;"
                                               " padding: 0 %2px;")
                                    .arg(colour.name(), QString::number(kViewerListBadgePadding)));
            row->addWidget(mark, 0, Qt::AlignVCenter);
        }
        // Presses on the avatar, name or badges must reach the row itself, which reports the tap.
        // The loop sees just the children that exist by now, so widgets added after it would
        // swallow their own clicks.
        for (QWidget* child : findChildren<QWidget*>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_ground); }

private:
    QColor m_ground;
    ElidedLabel* m_name = nullptr;
};

// Takes the guarded pointer by value, as the coroutine's frame has to keep its own copy. With the
// controller gone it answers an empty list, which the sheet shows as having no other viewers and
// not as an error.
QCoro::Task<std::vector<RoomMember>> viewerListLoad(QPointer<LiveRoomController> controller) {
    if (!controller) {
        co_return std::vector<RoomMember>{};
    }
    PageWait<std::vector<RoomMember>> loading =
        whilePageLives(controller, controller->onlineMembers(LiveViewerListSheet::loadCount));
    std::vector<RoomMember> members = co_await std::move(loading);
    co_return members;
}

} // namespace

// The controller must not be null here, since it is read directly. The closures hold a guarded
// pointer instead, so they may outlive it: the two set lookups then answer false and the load
// answers an empty list.
LiveViewerListSource LiveViewerListSource::of(LiveRoomController* controller, bool hostMode) {
    LiveViewerListSource source;
    QPointer<LiveRoomController> room(controller);
    source.load = [room] { return viewerListLoad(room); };
    source.onlineCount = controller->viewerCount();
    // While the room's detail is absent, just the host counts as a manager. The result is a
    // snapshot: a role that changes while the sheet is open does not alter it.
    const bool manager =
        controller->isHost() || (controller->detail() && controller->detail()->myRole != LiveRole::viewer);
    source.canManage = manager;
    // Comes from the page's mode and not from controller->isHost(), so a manager can have
    // canManage true and isHost false; actionsFor() depends on that difference.
    source.isHost = hostMode;
    source.myId = controller->myId();
    source.isMuted = [room](const QString& id) { return room && room->isUserMuted(id); };
    source.isRoomAdmin = [room](const QString& id) { return room && room->isRoomAdmin(id); };
    return source;
}

// Zero doubles as the mark of an unusable id, so callers test for id > 0 before they connect a tap
// or send a request.
qint64 LiveViewerListSheet::idOf(const RoomMember& member) {
    return liveUserId(member.userId).value_or(0);
}

QString LiveViewerListSheet::nameOf(const RoomMember& member) {
    return member.userName.isEmpty() ? QStringLiteral("用户") + member.userId : member.userName;
}

// The source is moved into the member first, and the body reads m_source from then on, because the
// parameter has been emptied.
LiveViewerListSheet::LiveViewerListSheet(LiveViewerListSource source, QWidget* parent)
    : QWidget(parent)
    , m_source(std::move(source))
    , m_holder(new LiveOpenRowHolder(this)) {
    setObjectName(QStringLiteral("liveViewerListSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(kViewerListHeaderHeight);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(kViewerListMargin, 0, kViewerListMargin, 0);
    // The number is the page's count at opening, not the number of rows. With 2300 viewers online
    // the title is made from 2300 while the load asks for 100 members.
    m_title = new QLabel(QStringLiteral("在线观众 ") + formatLiveCount(m_source.onlineCount), header);
    m_title->setObjectName(QStringLiteral("liveViewerTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(LiveStyle::font(m_title->font(), kViewerListTitlePx, QFont::DemiBold));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(kViewerListText.name()));
    if (m_source.canManage) {
        m_adminButton = new QPushButton(QStringLiteral("房管"), header);
        m_adminButton->setObjectName(QStringLiteral("liveViewerAdmins"));
        m_adminButton->setFlat(true);
        m_adminButton->setCursor(Qt::PointingHandCursor);
        m_adminButton->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/admin.svg"), kViewerListIconSize,
                                                   kViewerListText, devicePixelRatioF())));
        m_adminButton->setIconSize(QSize(kViewerListIconSize, kViewerListIconSize));
        m_adminButton->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border: none; }").arg(kViewerListText.name()));
        connect(m_adminButton, &QPushButton::clicked, this, [this] {
            // The callback is looked up at the click and may be unset, in which case the button
            // does nothing.
            if (m_source.openRoomAdmins) {
                m_source.openRoomAdmins();
            }
        });
    }
    // The title stays centred whether or not the button is there: equal room on both sides.
    const int side = m_adminButton ? m_adminButton->sizeHint().width() : 0;
    headerRow->addSpacing(side);
    headerRow->addWidget(m_title, 1);
    if (m_adminButton) {
        headerRow->addWidget(m_adminButton);
    }
    column->addWidget(header);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    // The ARGB form keeps the alpha of 31 out of 255; the plain name() would drop it and give a
    // solid white line.
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(kViewerListDivider.name(QColor::HexArgb)));
    column->addWidget(divider);

    auto* body = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    // Spinner, message and list share this column and take turns: the spinner shows first, then
    // either the message or the list. Hidden widgets take no room in the layout, so the visible
    // one gets the space.
    m_spinner = new ProgressRing(kViewerListSpinnerSize, 2, body);
    m_spinner->setColor(kViewerListText);
    bodyColumn->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_message = new QLabel(body);
    m_message->setObjectName(QStringLiteral("liveViewerMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->hide();
    bodyColumn->addWidget(m_message, 1);
    m_list = new MemberRowList(rowHeight, kViewerListMargin, body);
    m_list->setFrameShape(QFrame::NoFrame);
    // The list's dividers are drawn in the light theme's line colour, too bright on the dark sheet.
    m_list->setDividersShown(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->hide();
    bodyColumn->addWidget(m_list, 1);
    column->addWidget(body, 1);

    // Has to stay last. The coroutine runs at once up to its first wait, and a load that is ready
    // immediately would go on to use the spinner, message and list built above.
    spawnDetached(this, load(), kViewerListTag);
}

LiveViewerListSheet::~LiveViewerListSheet() = default;

// Fetches the members and moves the sheet out of its spinner state. A failure becomes text for the
// message label, while success fills m_members and leaves the display to rebuild().
QCoro::Task<> LiveViewerListSheet::load() {
    QPointer self(this);
    std::optional<QString> failure;
    std::vector<RoomMember> members;
    try {
        // Calling the source inside the try means that an exception thrown while starting the load
        // ends in the same message as one thrown while waiting.
        PageWait<std::vector<RoomMember>> loading = whilePageLives(this, m_source.load());
        members = co_await std::move(loading);
    } catch (...) {
        failure = shownFailureText(std::current_exception());
    }
    // The sheet may have been closed during the wait. From here on members are touched, so this
    // test has to come first; a closed sheet emits nothing.
    if (!self) {
        co_return;
    }
    m_spinner->hide();
    // On failure m_members stays unset, which makes a later rebuild() return early and keeps the
    // error text in place.
    if (failure) {
        m_message->setStyleSheet(QStringLiteral("color: %1;").arg(kViewerListText.name()));
        m_message->setText(*failure);
        m_message->show();
    } else {
        m_members = std::move(members);
        rebuild();
    }
    Q_EMIT loaded();
}

// Derives the visible rows from the loaded members minus the kicked ones. m_members itself is left
// whole, so the order of arrival is kept and no new load is needed.
void LiveViewerListSheet::rebuild() {
    if (!m_members) {
        return;
    }
    m_shown.clear();
    for (const RoomMember& member : *m_members) {
        if (!m_removed.contains(member.userId)) {
            m_shown.append(member);
        }
    }
    if (m_shown.isEmpty()) {
        m_list->hide();
        m_list->setRows(0, {});
        // The label also serves load failures in solid white, so the colour is set again with each
        // text. The ARGB form is needed to keep this grey's half transparency.
        m_message->setStyleSheet(QStringLiteral("color: %1;").arg(kViewerListGrey.name(QColor::HexArgb)));
        m_message->setText(QStringLiteral("暂时没有其他观众"));
        m_message->show();
        return;
    }
    m_message->hide();
    m_list->show();
    // Badges and actions are read again from the room's sets on every rebuild.
    m_list->setRows(int(m_shown.size()),
                    [this](int index, QWidget* parent) { return buildRow(index, parent); });
}

// Called by the list for a row it needs, possibly long after rebuild(). Badges and actions are
// therefore computed here and include a request that started while the row had no widget.
QWidget* LiveViewerListSheet::buildRow(int index, QWidget* parent) {
    // value() gives a default member for an index outside the list, where operator[] would be
    // invalid. The copy also keeps the row independent of later changes to m_shown.
    const RoomMember member = m_shown.value(index);
    const qint64 id = idOf(member);
    const QString name = nameOf(member);
    auto* content = new ViewerListRow(member, name, badgesFor(member.userId), id > 0, nullptr);
    if (id > 0) {
        connect(content, &LiveTapWidget::clicked, this, [this, id] { choose(id); });
    }
    auto* tile = new LiveSwipeActionTile(member.userId, m_holder, actionsFor(member, id, name), content,
                                         parent, actionWidth);
    tile->setObjectName(QStringLiteral("liveViewerTile"));
    // This property is the key by which tileOf() finds the row again.
    tile->setProperty("userId", member.userId);
    return tile;
}

// Searches the widgets the list holds at the moment. Null is a normal answer for a member scrolled
// out of view, so callers have to test for it.
LiveSwipeActionTile* LiveViewerListSheet::tileOf(const QString& userId) const {
    for (QWidget* row : m_list->rowWidgets()) {
        if (row->property("userId").toString() == userId) {
            return qobject_cast<LiveSwipeActionTile*>(row);
        }
    }
    return nullptr;
}

// An unset lookup counts as a plain no, so a source without these callbacks gives rows without
// badges.
QStringList LiveViewerListSheet::badgesFor(const QString& userId) const {
    QStringList badges;
    if (m_source.isRoomAdmin && m_source.isRoomAdmin(userId)) {
        badges.append(kViewerListAdminBadge);
    }
    if (m_source.isMuted && m_source.isMuted(userId)) {
        badges.append(kViewerListMutedBadge);
    }
    return badges;
}

// Decides what the current user may do to this member. For a member who is already an admin, a
// manager who is not the host gets no actions, while the host gets three: remove admin, mute or
// unmute, and kick. For an ordinary member that same manager gets the last two.
QList<LiveSwipeAction> LiveViewerListSheet::actionsFor(const RoomMember& member, qint64 id,
                                                       const QString& name) {
    Q_UNUSED(name);
    const bool admin = m_source.isRoomAdmin && m_source.isRoomAdmin(member.userId);
    // A member's id text is the member's own: only a well-formed id is acted on, and an admin cannot act on
    // another admin.
    if (!m_source.canManage || id <= 0 || member.userId == m_source.myId || (admin && !m_source.isHost)) {
        return {};
    }
    const bool muted = m_source.isMuted && m_source.isMuted(member.userId);
    // While the row's request runs its buttons take no taps.
    const bool busy = m_running.contains(member.userId);
    // The closures live in the row's tile, so they check a guarded pointer and own a copy of the
    // member; a reference could dangle once m_shown is refilled.
    QPointer self(this);
    QList<LiveSwipeAction> actions;
    if (m_source.isHost) {
        // The admin state is captured with the label. A tap thus requests what the button said,
        // even if the room's set has changed since the row was built.
        actions.append({admin ? QStringLiteral("取消房管") : QStringLiteral("设房管"), kViewerListBlue,
                        [self, member, admin] {
                            if (self) {
                                spawnDetached(self, self->setRoomAdmin(member, !admin), kViewerListTag);
                            }
                        },
                        busy});
    }
    // Chosen together with the label below, so that text and request cannot disagree: a muted
    // member gets unmute, others get mute.
    const LiveModerationAction mute = muted ? LiveModerationAction::unmute : LiveModerationAction::mute;
    actions.append({muted ? QStringLiteral("解除禁言") : QStringLiteral("禁言"), kViewerListOrange,
                    [self, member, mute] {
                        if (self) {
                            spawnDetached(self, self->moderate(mute, member), kViewerListTag);
                        }
                    },
                    busy});
    actions.append({QStringLiteral("踢出"), kViewerListRed,
                    [self, member] {
                        if (self) {
                            spawnDetached(self, self->moderate(LiveModerationAction::kick, member),
                                          kViewerListTag);
                        }
                    },
                    busy});
    return actions;
}

// The id goes into the set before the row is refreshed, because actionsFor() reads that set to
// mark the buttons busy.
bool LiveViewerListSheet::begin(const RoomMember& member) {
    if (m_running.contains(member.userId)) {
        return false;
    }
    m_running.insert(member.userId);
    refreshRow(member);
    return true;
}

void LiveViewerListSheet::end(const RoomMember& member) {
    m_running.remove(member.userId);
    refreshRow(member);
}

// Replaces just the actions of a visible row; its badges belong to the content and change through
// rebuild(). A row out of view needs nothing, as buildRow() computes its actions afresh.
void LiveViewerListSheet::refreshRow(const RoomMember& member) {
    if (LiveSwipeActionTile* tile = tileOf(member.userId)) {
        tile->setActions(actionsFor(member, idOf(member), nameOf(member)));
    }
}

// Runs one mute, unmute or kick. The member is taken by value because the coroutine goes on after
// the caller's object may be gone.
QCoro::Task<> LiveViewerListSheet::moderate(LiveModerationAction action, RoomMember member) {
    const qint64 id = idOf(member);
    // begin() stands last because it has a side effect: were it to run before a failed test, the
    // member would stay marked as running with nothing to clear it.
    if (!m_source.moderate || id <= 0 || !begin(member)) {
        co_return;
    }
    QPointer self(this);
    PageWait<bool> running = whilePageLives(this, m_source.moderate(action, id, nameOf(member)));
    const bool done = co_await std::move(running);
    if (!self) {
        co_return;
    }
    // Comes before the result is looked at, so that a refused request also gives the row its
    // buttons back.
    end(member);
    if (!done) {
        co_return;
    }
    // A kicked member is still in m_members, so the id is remembered here for rebuild() to filter
    // out. Muting needs no local record, because its badge is read from the source.
    if (action == LiveModerationAction::kick) {
        m_removed.insert(member.userId);
    }
    rebuild();
}

// Follows the same path as moderate(): mark, await, unmark, then rebuild on success so that the
// badge and the button's label switch together.
QCoro::Task<> LiveViewerListSheet::setRoomAdmin(RoomMember member, bool add) {
    const qint64 id = idOf(member);
    if (!m_source.setRoomAdmin || id <= 0 || !begin(member)) {
        co_return;
    }
    QPointer self(this);
    PageWait<bool> running = whilePageLives(this, m_source.setRoomAdmin(id, add));
    const bool done = co_await std::move(running);
    if (!self) {
        co_return;
    }
    end(member);
    if (done) {
        rebuild();
    }
}

void LiveViewerListSheet::choose(qint64 id) {
    Q_EMIT chosen(id);
}

// Opens the sheet and waits for it to close. The optional awaited here tells whether an answer
// came; the shared one tells which member was tapped.
QCoro::Task<std::optional<qint64>> showLiveViewerListSheet(QWidget* context, LiveViewerListSource source) {
    auto* sheet = new LiveViewerListSheet(std::move(source));
    // The sheet is gone when the answer arrives: the chosen id travels beside it.
    auto chosen = std::make_shared<std::optional<qint64>>();
    // The sheet is also the connection's context, so the link ends with it, while the shared
    // pointer keeps the result alive for the waiting coroutine.
    QObject::connect(sheet, &LiveViewerListSheet::chosen, sheet, [sheet, chosen](qint64 id) {
        // The id is stored before finish(), so it is in place when the wait below resumes. A sheet
        // not inside a bottom sheet leaves the result empty.
        if (BottomSheet* shown = BottomSheet::of(sheet)) {
            *chosen = id;
            shown->finish(0);
        }
    });
    LiveSheetStyle style;
    style.heightShare = kViewerListHeightShare;
    PageWait<std::optional<int>> showing = whilePageLives(context, BottomSheet::showLive(context, sheet, style));
    const std::optional<int> answer = co_await std::move(showing);
    if (!answer) {
        co_return std::nullopt;
    }
    co_return *chosen;
}
