/*
 * Shows who is on the microphone and who has asked to join, and lets the user hang up, reject or
 * accept. The lists belong to the controller: its changed signal leads to rebuild(), which
 * compares a text key of everything visible and recreates the tiles when it differs. A tile's
 * click goes through act(), which marks the entry as running, and run(), which awaits the
 * controller and clears the mark. Both coroutines check that the sheet still exists and is still
 * open before they touch it.
 */
#include "screens/live/live_cohost_sheet.h"

#include "live/live_room_controller.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_style.h"
#include "screens/live/live_sheet_parts.h"
#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "widgets/bottom_sheet.h"
#include "widgets/elided_label.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kCoSheetTag = QStringLiteral("[Live]");
const QColor kCoSheetText{0xFF, 0xFF, 0xFF, 0xE6};
const QColor kCoSheetHint{0xFF, 0xFF, 0xFF, 0x80};
const QColor kCoSheetGrey{0xFF, 0xFF, 0xFF, 0x26};
const QColor kCoSheetRed{0xE5, 0x39, 0x35};
constexpr double kCoSheetHeightShare = 0.6;
constexpr int kCoSheetSide = 16;
constexpr int kCoSheetTop = 14;
constexpr int kCoSheetBottom = 16;
constexpr int kCoSheetTitlePx = 16;
constexpr int kCoSheetSectionPx = 13;
constexpr int kCoSheetNamePx = 14;
constexpr int kCoSheetPillPx = 13;
constexpr int kCoSheetAvatar = 36;
constexpr int kCoSheetRowHeight = 56;
constexpr int kCoSheetGap = 10;
constexpr int kCoSheetPillHeight = 30;
constexpr int kCoSheetPillMinWidth = 56;
constexpr int kCoSheetPillPad = 12;
constexpr int kCoSheetIcon = 18;
constexpr int kCoSheetSpinner = 28;
constexpr int kCoSheetPillSpinner = 14;
constexpr int kCoSheetSectionTop = 12;

// Puts the count in full-width brackets after the name, as in "连麦申请（3）".
QString coSheetSection(const QString& name, qsizetype count) {
    return name + QStringLiteral("（") + QString::number(count) + QStringLiteral("）");
}

} // namespace

namespace livecohost {

// ---- CoHostTile

CoHostTile::CoHostTile(const LiveCoHost& coHost, bool guest, bool busy, QWidget* parent)
    : QWidget(parent)
    , m_coHost(coHost)
    , m_guest(guest) {
    setFixedHeight(kCoSheetRowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kCoSheetGap);
    row->addWidget(new LiveAvatar(coHost.avatar, kCoSheetAvatar, std::nullopt, this));

    auto* name = new ElidedLabel(this);
    name->setFont(LiveStyle::font(font(), kCoSheetNamePx));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kCoSheetText)));
    name->setFullText(coHost.displayName());
    // With its width hint ignored, a long name is shortened to the space left by the pills instead
    // of pushing them out of the row.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_name = name;
    row->addWidget(m_name, 1);

    // Someone already on the microphone can only be hung up on; the other two pills exist only for
    // applications.
    if (guest) {
        m_hangUp = pill(QStringLiteral("挂断"), kCoSheetRed, true, busy);
        connect(m_hangUp, &QPushButton::clicked, this, &CoHostTile::hangUpClicked);
        row->addWidget(m_hangUp);
        return;
    }
    // "拒绝" never spins: the running accept shows on "同意", and both wait for it.
    m_reject = pill(QStringLiteral("拒绝"), kCoSheetGrey, false, busy);
    connect(m_reject, &QPushButton::clicked, this, &CoHostTile::rejectClicked);
    row->addWidget(m_reject);
    m_accept = pill(QStringLiteral("同意"), LiveStyle::accent, true, busy);
    connect(m_accept, &QPushButton::clicked, this, &CoHostTile::acceptClicked);
    row->addWidget(m_accept);
}

// Every pill is disabled while the entry is busy, but only one created with `showsBusy` swaps its
// label for the ring. The minimum width keeps that pill from collapsing once its text is empty.
QPushButton* CoHostTile::pill(const QString& label, const QColor& fill, bool showsBusy, bool busy) {
    auto* button = new QPushButton(this);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(kCoSheetPillHeight);
    button->setMinimumWidth(kCoSheetPillMinWidth);
    button->setFont(LiveStyle::font(font(), kCoSheetPillPx));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none;"
                                         " border-radius: %3px; padding: 0 %4px; }")
                              .arg(cssColor(kCoSheetText), cssColor(fill))
                              .arg(kCoSheetPillHeight / 2)
                              .arg(kCoSheetPillPad));
    const bool spinning = showsBusy && busy;
    button->setText(spinning ? QString() : label);
    button->setEnabled(!busy);
    if (spinning) {
        m_spinner = liveButtonSpinner(button, kCoSheetPillSpinner, kCoSheetText);
    }
    return button;
}

// ---- CoHostSheet

CoHostSheet::CoHostSheet(LiveRoomController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller) {
    setObjectName(QStringLiteral("liveCoHostSheet"));
    // The widgets must exist before the first rebuild, which reads and changes them without
    // checking.
    build();
    if (m_controller) {
        connect(m_controller, &LiveRoomController::changed, this, &CoHostSheet::rebuild);
    }
    rebuild();
}

void CoHostSheet::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kCoSheetSide, kCoSheetTop, kCoSheetSide, kCoSheetBottom);
    column->setSpacing(AppTheme::current().spacingMedium);

    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 0, 0);
    m_title = liveSheetLabel(QStringLiteral("连麦管理"), kCoSheetTitlePx, kCoSheetText, this);
    m_title->setFont(LiveStyle::font(font(), kCoSheetTitlePx, QFont::DemiBold));
    headerRow->addWidget(m_title, 1);
    m_refresh = liveSheetRefreshButton(kCoSheetIcon, kCoSheetText, this);
    connect(m_refresh, &QToolButton::clicked, this, &CoHostSheet::refresh);
    headerRow->addWidget(m_refresh);
    column->addLayout(headerRow);

    // The ring and the list below have the same stretch; rebuild() shows one and hides the other,
    // so they take turns filling the sheet.
    m_spinner = new ProgressRing(kCoSheetSpinner, 2, this);
    m_spinner->setColor(kCoSheetText);
    column->addWidget(m_spinner, 1, Qt::AlignCenter);

    const LiveSheetScrollList list = liveSheetScrollList(this);
    m_list = list.list;
    m_rows = list.rows;
    m_guestsHeader = liveSheetLabel(QString(), kCoSheetSectionPx, kCoSheetHint, m_list);
    m_noGuests = liveSheetLabel(QStringLiteral("暂无嘉宾在麦上"), kCoSheetNamePx, kCoSheetHint, m_list);
    m_applicationsHeader = liveSheetLabel(QString(), kCoSheetSectionPx, kCoSheetHint, m_list);
    m_applicationsHeader->setContentsMargins(0, kCoSheetSectionTop, 0, 0);
    m_noApplications = liveSheetLabel(QStringLiteral("暂无连麦申请"), kCoSheetNamePx, kCoSheetHint, m_list);
    for (QLabel* line : {m_noGuests, m_noApplications}) {
        line->setAlignment(Qt::AlignCenter);
        line->setFixedHeight(kCoSheetRowHeight);
    }
    // rebuild() relies on this order: it finds the two placeholder lines by index and inserts each
    // group's tiles right after its own. The closing stretch keeps short lists at the top.
    m_rows->addWidget(m_guestsHeader);
    m_rows->addWidget(m_noGuests);
    m_rows->addWidget(m_applicationsHeader);
    m_rows->addWidget(m_noApplications);
    m_rows->addStretch(1);
    m_scroll = list.scroll;
    column->addWidget(list.scroll, 1);

    m_snackBar = new SnackBarHost(this);
}

// Content that sits in no bottom sheet counts as shown, so it also works when placed directly in
// another widget.
bool CoHostSheet::shown() const {
    const BottomSheet* sheet = BottomSheet::of(this);
    return !sheet || !sheet->isFinished();
}

// Searches direct children only. Tiles from an earlier build do not turn up, because rebuild()
// takes away their parent at once.
QList<CoHostTile*> CoHostSheet::tiles(bool guests) const {
    QList<CoHostTile*> found;
    for (CoHostTile* tile : m_list->findChildren<CoHostTile*>(Qt::FindDirectChildrenOnly)) {
        if (tile->isGuest() == guests) {
            found.append(tile);
        }
    }
    // Children come in creation order, which is the order they were laid out in.
    return found;
}

QList<CoHostTile*> CoHostSheet::guestTiles() const {
    return tiles(true);
}

QList<CoHostTile*> CoHostSheet::applicationTiles() const {
    return tiles(false);
}

// Guests are looked up by player and applications by co-host id, the same ids under which act()
// records running operations.
CoHostTile* CoHostSheet::guestTile(qint64 playerId) const {
    for (CoHostTile* tile : guestTiles()) {
        if (tile->coHost().playerId == playerId) {
            return tile;
        }
    }
    return nullptr;
}

CoHostTile* CoHostSheet::applicationTile(qint64 coHostId) const {
    for (CoHostTile* tile : applicationTiles()) {
        if (tile->coHost().coHostId == coHostId) {
            return tile;
        }
    }
    return nullptr;
}

// A widget can be shown several times; the automatic load belongs to the first time, later ones
// are left to the refresh button.
void CoHostSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_started) {
        m_started = true;
        spawnDetached(this, load(), kCoSheetTag);
    }
}

// Runs on every controller change and after each local change of state. Without a controller both
// lists are empty.
void CoHostSheet::rebuild() {
    const QList<LiveCoHost> guests = m_controller ? m_controller->coHostsOnMic() : QList<LiveCoHost>();
    const QList<LiveCoHost> applications = m_controller ? m_controller->coRequests() : QList<LiveCoHost>();

    // The key gathers everything the tiles display. A single idle guest with co-host id 7, player
    // 42, the name Ann and no avatar, with no applications, gives "|7,42,Ann,,0/".
    QString key = m_loading ? QStringLiteral("loading") : QString();
    const auto describe = [&key](const LiveCoHost& coHost, bool busy) {
        key += QStringLiteral("|%1,%2,%3,%4,%5")
                   .arg(coHost.coHostId)
                   .arg(coHost.playerId)
                   .arg(coHost.displayName(), coHost.avatar.value_or(QString()))
                   .arg(busy ? 1 : 0);
    };
    for (const LiveCoHost& guest : guests) {
        describe(guest, m_runningGuests.contains(guest.playerId));
    }
    // Separates the groups, so a person who moves from the applications to the guests changes the
    // key even when all the details stay the same.
    key += u'/';
    for (const LiveCoHost& application : applications) {
        describe(application, m_runningApplications.contains(application.coHostId));
    }
    // Nothing visible changed. Keeping the tiles means that an unrelated notice does not replace a
    // button while it is being pressed.
    if (key == m_shownKey && !m_shownKey.isEmpty()) {
        return;
    }
    m_shownKey = key;

    m_spinner->setVisible(m_loading);
    m_scroll->setVisible(!m_loading);
    // A rebuild can start inside the click of one of these tiles, through act(), so a tile must
    // not be deleted on the spot. It is hidden and detached now, which removes it from later
    // searches, and deleted once control is back in the event loop.
    for (CoHostTile* tile : m_list->findChildren<CoHostTile*>(Qt::FindDirectChildrenOnly)) {
        tile->hide();
        tile->deleteLater();
        tile->setParent(nullptr);
    }
    // No tiles are made behind the ring. The key changes when loading ends, so the next rebuild
    // gets past the comparison and fills the list.
    if (m_loading) {
        return;
    }
    m_guestsHeader->setText(coSheetSection(QStringLiteral("麦上嘉宾"), guests.size()));
    m_noGuests->setVisible(guests.isEmpty());
    m_applicationsHeader->setText(coSheetSection(QStringLiteral("连麦申请"), applications.size()));
    m_noApplications->setVisible(applications.isEmpty());

    // The placeholder keeps its place in the layout even when hidden, so it always marks where the
    // group starts.
    int at = m_rows->indexOf(m_noGuests) + 1;
    for (const LiveCoHost& guest : guests) {
        auto* tile = new CoHostTile(guest, true, m_runningGuests.contains(guest.playerId), m_list);
        // The entry is captured by value, since the list it comes from ends with this function.
        connect(tile, &CoHostTile::hangUpClicked, this, [this, guest] { hangUp(guest); });
        m_rows->insertWidget(at++, tile);
    }
    // Looked up only after the guests are in, because they push this group down: with two guests
    // the placeholder moves from index 3 to 5 and the first application goes to 6.
    at = m_rows->indexOf(m_noApplications) + 1;
    for (const LiveCoHost& application : applications) {
        auto* tile =
            new CoHostTile(application, false, m_runningApplications.contains(application.coHostId), m_list);
        connect(tile, &CoHostTile::rejectClicked, this, [this, application] { reject(application); });
        connect(tile, &CoHostTile::acceptClicked, this, [this, application] { accept(application); });
        m_rows->insertWidget(at++, tile);
    }
}

// Leaves m_loading as it is, so a manual refresh keeps the current lists on screen instead of
// covering them with the ring.
void CoHostSheet::refresh() {
    spawnDetached(this, load(), kCoSheetTag);
}

QCoro::Task<> CoHostSheet::load() {
    // The sheet may be destroyed during the wait. After it, members are reached through this
    // pointer and only once it has been tested.
    QPointer self(this);
    std::optional<QString> failure;
    if (m_controller) {
        try {
            PageWait<> refreshing = whilePageLives(this, m_controller->refreshCoHosts());
            co_await std::move(refreshing);
        } catch (...) {
            failure = shownFailureText(std::current_exception());
            logDebug(kCoSheetTag, QStringLiteral("refresh co-hosts: ") + *failure);
        }
    }
    // A sheet that is closing may still exist as an object, so being alive is not enough: a
    // message or a rebuild would come too late.
    if (!self || !self->shown()) {
        co_return;
    }
    if (failure) {
        self->m_snackBar->showSnackBar(*failure, snackMs);
    }
    // Cleared after a failed first load too: the lists then show what the controller holds.
    self->m_loading = false;
    self->rebuild();
}

void CoHostSheet::hangUp(const LiveCoHost& guest) {
    act(Op::hangUp, guest);
}

void CoHostSheet::reject(const LiveCoHost& application) {
    act(Op::reject, application);
}

void CoHostSheet::accept(const LiveCoHost& application) {
    act(Op::accept, application);
}

// Starts one operation per entry at a time. Hang-ups are tracked by player id and the other two by
// co-host id in a shared set, so accepting and rejecting the same application exclude each other,
// while operations on different entries can run side by side.
void CoHostSheet::act(Op op, const LiveCoHost& coHost) {
    QSet<qint64>& running = op == Op::hangUp ? m_runningGuests : m_runningApplications;
    const qint64 id = op == Op::hangUp ? coHost.playerId : coHost.coHostId;
    if (!m_controller || running.contains(id)) {
        return;
    }
    // Marked and redrawn before the operation starts, so the pills are disabled at once and a
    // second click finds the id already taken.
    running.insert(id);
    rebuild();
    spawnDetached(this, run(op, coHost), kCoSheetTag);
}

// The entry is taken by value, as the tile and the click handler it came from may be gone before
// the operation ends.
QCoro::Task<> CoHostSheet::run(Op op, LiveCoHost coHost) {
    QPointer self(this);
    // Not tested for null here, since act() refuses to start without a controller.
    QPointer<LiveRoomController> room = m_controller;
    std::optional<QString> failure;
    try {
        // A hang-up needs only the player's id, while rejecting and accepting pass the whole
        // entry.
        PageWait<> running = whilePageLives(this, op == Op::hangUp   ? room->hangUpCoHost(coHost.playerId)
                                : op == Op::reject ? room->rejectCoHost(coHost)
                                                   : room->acceptCoHost(coHost));
        co_await std::move(running);
    } catch (...) {
        failure = shownFailureText(std::current_exception());
        logDebug(kCoSheetTag, QStringLiteral("co-host operation: ") + *failure);
    }
    // A closed sheet leaves the outcome to the controller.
    if (!self || !self->shown()) {
        co_return;
    }
    // The failure is shown first and the mark is cleared after it in either case, so a failed
    // entry gets its pills back and can be tried again.
    if (failure) {
        self->m_snackBar->showSnackBar(*failure, snackMs);
    }
    (op == Op::hangUp ? self->m_runningGuests : self->m_runningApplications)
        .remove(op == Op::hangUp ? coHost.playerId : coHost.coHostId);
    // Needed even if the controller reports no change, as the busy flag is part of the key.
    // Whether the entry is still listed is up to the controller's lists.
    self->rebuild();
}

} // namespace livecohost

// Returns at once without opening anything when the context or the controller is null. Otherwise
// it completes when the sheet closes.
QCoro::Task<> showLiveCoHostSheet(QWidget* context, LiveRoomController* controller) {
    if (!context || !controller) {
        co_return;
    }
    auto* content = new livecohost::CoHostSheet(controller);
    LiveSheetStyle style;
    // The sheet takes 0.6 of the height, and longer lists scroll inside it.
    style.heightShare = kCoSheetHeightShare;
    PageWait<std::optional<int>> showing =
        whilePageLives(context, BottomSheet::showLive(context, content, style));
    // Every operation went out as it was made: the way the sheet closed tells nothing.
    const std::optional<int> closed = co_await std::move(showing);
    (void)closed;
}
