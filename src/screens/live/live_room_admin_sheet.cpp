/*
 * Shows the admins of a live room in a bottom sheet and lets the host remove them. The first show
 * or the refresh button starts load, which fills m_admins or m_error; a row's button starts
 * removeFlow, which asks, calls the controller and drops the entry. m_loading, m_error, m_admins
 * and m_running are the shared state, and rebuild recreates the rows from them, so a change to
 * them needs a rebuild to be seen. Both coroutines check after an await that the sheet still
 * exists and is open before they touch it.
 */
#include "screens/live/live_room_admin_sheet.h"

#include "live/live_room_controller.h"
#include "screens/live/live_sheet_parts.h"
#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "widgets/bottom_sheet.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_style.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kAdminsTag = QStringLiteral("[Live]");
const QColor kAdminsText{0xFF, 0xFF, 0xFF, 0xE6};
const QColor kAdminsHint{0xFF, 0xFF, 0xFF, 0x80};
const QColor kAdminsPill{0xFF, 0xFF, 0xFF, 0x26};
constexpr double kAdminsHeightShare = 0.6;
constexpr int kAdminsSide = 16;
constexpr int kAdminsTop = 14;
constexpr int kAdminsBottom = 16;
constexpr int kAdminsHeaderPx = 16;
constexpr int kAdminsHintPx = 12;
constexpr int kAdminsNamePx = 14;
constexpr int kAdminsAvatar = 36;
constexpr int kAdminsRowHeight = 56;
constexpr int kAdminsRowGap = 12;
constexpr int kAdminsPillHeight = 30;
constexpr int kAdminsPillMinWidth = 56;
constexpr int kAdminsPillPad = 12;
constexpr int kAdminsIcon = 18;
constexpr int kAdminsSpinner = 28;
constexpr int kAdminsPillSpinner = 14;

} // namespace

namespace liveadmins {

// A missing or blank nickname falls back to the id, so id 42 reads 用户42.
QString nameOf(const LiveHostBrief& admin) {
    const QString trimmed = admin.nickName.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? QStringLiteral("用户%1").arg(admin.id) : trimmed;
}

// ---- AdminRow

AdminRow::AdminRow(const LiveHostBrief& admin, bool removable, bool removing, QWidget* parent)
    : QWidget(parent)
    , m_id(admin.id) {
    setFixedHeight(kAdminsRowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kAdminsRowGap);
    row->addWidget(new LiveAvatar(admin.avatar, kAdminsAvatar, std::nullopt, this));

    auto* name = new ElidedLabel(this);
    name->setFont(LiveStyle::font(font(), kAdminsNamePx));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kAdminsText)));
    name->setFullText(nameOf(admin));
    // Ignored with stretch 1 gives the name the space left by avatar and button, and a long name
    // is elided rather than widening the row.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_name = name;
    row->addWidget(m_name, 1);

    // Without the right to remove, the row ends here with no button or spinner.
    if (!removable) {
        return;
    }
    m_remove = new QPushButton(this);
    m_remove->setFlat(true);
    m_remove->setCursor(Qt::PointingHandCursor);
    m_remove->setFixedHeight(kAdminsPillHeight);
    m_remove->setMinimumWidth(kAdminsPillMinWidth);
    m_remove->setFont(LiveStyle::font(font(), kAdminsHintPx + 1));
    m_remove->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none;"
                                           " border-radius: %3px; padding: 0 %4px; }")
                                .arg(cssColor(kAdminsText), cssColor(kAdminsPill))
                                .arg(kAdminsPillHeight / 2)
                                .arg(kAdminsPillPad));
    // While the removal runs the pill shows a spinner in place of its label and takes no presses.
    m_remove->setText(removing ? QString() : QStringLiteral("移除"));
    m_remove->setEnabled(!removing);
    if (removing) {
        m_spinner = liveButtonSpinner(m_remove, kAdminsPillSpinner, kAdminsText);
    }
    connect(m_remove, &QPushButton::clicked, this, &AdminRow::removeClicked);
    row->addWidget(m_remove);
}

// ---- RoomAdminSheet

RoomAdminSheet::RoomAdminSheet(LiveRoomController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller) {
    setObjectName(QStringLiteral("liveRoomAdminSheet"));
    build();
    // Puts the widgets from build into their first state; loading waits for showEvent.
    rebuild();
}

// Spinner, message and list are stacked with the same stretch. rebuild leaves one of the three
// visible, and that one takes the free space.
void RoomAdminSheet::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kAdminsSide, kAdminsTop, kAdminsSide, kAdminsBottom);
    column->setSpacing(AppTheme::current().spacingMedium);

    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 0, 0);
    m_header = liveSheetLabel(QString(), kAdminsHeaderPx, kAdminsText, this);
    m_header->setFont(LiveStyle::font(font(), kAdminsHeaderPx, QFont::DemiBold));
    headerRow->addWidget(m_header, 1);
    m_refresh = liveSheetRefreshButton(kAdminsIcon, kAdminsText, this);
    connect(m_refresh, &QToolButton::clicked, this, &RoomAdminSheet::refresh);
    headerRow->addWidget(m_refresh);
    column->addLayout(headerRow);

    // The wording is chosen once, when the sheet is built, while the rows ask isHost again at each
    // rebuild.
    m_hint = liveSheetLabel(
        isHost() ? QStringLiteral(
                       "房管可在你的直播间禁言、踢人、挂断连麦。开播后在在线观众列表中左滑用户即可设为房管。")
                 : QStringLiteral("房管可在本直播间禁言、踢人、挂断连麦，由主播设置。"),
        kAdminsHintPx, kAdminsHint, this);
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);

    m_spinner = new ProgressRing(kAdminsSpinner, 2, this);
    m_spinner->setColor(kAdminsText);
    column->addWidget(m_spinner, 1, Qt::AlignCenter);

    m_message = liveSheetLabel(QString(), kAdminsNamePx, kAdminsHint, this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    column->addWidget(m_message, 1);

    const LiveSheetScrollList list = liveSheetScrollList(this);
    m_list = list.list;
    m_rows = list.rows;
    // The stretch stays last and holds the rows at the top; rebuild inserts them in front of it.
    m_rows->addStretch(1);
    m_scroll = list.scroll;
    column->addWidget(list.scroll, 1);

    m_snackBar = new SnackBarHost(this);
}

// Content outside a BottomSheet counts as shown.
bool RoomAdminSheet::shown() const {
    const BottomSheet* sheet = BottomSheet::of(this);
    return !sheet || !sheet->isFinished();
}

// Without a controller the viewer is treated as no host, so no remove buttons appear.
bool RoomAdminSheet::isHost() const {
    return m_controller && m_controller->isHost();
}

QList<AdminRow*> RoomAdminSheet::rows() const {
    // Finds rows by parentage, so a row leaves this list as soon as its parent is cleared, even
    // before it is deleted.
    return m_list->findChildren<AdminRow*>(Qt::FindDirectChildrenOnly);
}

// Gives null for an id not listed, and also during a load or after a failed one, when no rows
// exist.
AdminRow* RoomAdminSheet::rowOf(qint64 id) const {
    for (AdminRow* row : rows()) {
        if (row->adminId() == id) {
            return row;
        }
    }
    return nullptr;
}

void RoomAdminSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_loadedOnce) {
        // Set before the load starts, so hiding and showing the sheet again does not begin a
        // second one.
        m_loadedOnce = true;
        spawnDetached(this, load(), kAdminsTag);
    }
}

void RoomAdminSheet::rebuild() {
    m_header->setText(QStringLiteral("房管（%1/%2）").arg(m_admins.size()).arg(shownCap));
    m_refresh->setEnabled(!m_loading);
    m_spinner->setVisible(m_loading);
    // An error takes precedence over the empty text, since a failed load does not prove that there
    // are no admins.
    const bool empty = !m_loading && !m_error && m_admins.isEmpty();
    m_message->setText(m_error ? *m_error : QStringLiteral("还没有房管"));
    m_message->setVisible(!m_loading && (m_error || empty));
    const bool listed = !m_loading && !m_error && !m_admins.isEmpty();
    m_scroll->setVisible(listed);

    for (AdminRow* row : rows()) {
        row->hide();
        // deleteLater frees the row once control is back in the event loop. Clearing the parent
        // takes it out of rows() and the layout now, so the new rows can be inserted from index 0.
        row->deleteLater();
        row->setParent(nullptr);
    }
    if (!listed) {
        return;
    }
    const bool host = isHost();
    int at = 0;
    for (const LiveHostBrief& admin : m_admins) {
        // m_running is keyed by id, so a row rebuilt during its removal, for example after a
        // refresh, shows the spinner again.
        auto* row = new AdminRow(admin, host, m_running.contains(admin.id), m_list);
        // The entry is captured by value because m_admins may be replaced while the row is on
        // screen.
        connect(row, &AdminRow::removeClicked, this, [this, admin] { remove(admin); });
        m_rows->insertWidget(at++, row);
    }
}

void RoomAdminSheet::refresh() {
    // m_loading counts as a running load only once m_loadedOnce is set.
    if (m_loading && m_loadedOnce) {
        return;
    }
    // A refresh made before the first show takes the place of the load in showEvent.
    m_loadedOnce = true;
    spawnDetached(this, load(), kAdminsTag);
}

// Swaps the content for the spinner, waits, then shows list or error. Old entries stay in m_admins
// when a reload fails: with 3 admins the header still counts 3 while the error stands in place of
// the list.
QCoro::Task<> RoomAdminSheet::load() {
    // Fails on the spot, as there would be nothing to end the spinner.
    if (!m_controller) {
        m_loading = false;
        m_error = QStringLiteral("加载失败");
        rebuild();
        co_return;
    }
    m_loading = true;
    m_error.reset();
    rebuild();
    QPointer self(this);
    std::optional<QList<LiveHostBrief>> loaded;
    std::optional<QString> failure;
    try {
        PageWait<QList<LiveHostBrief>> loading = whilePageLives(this, m_controller->loadRoomAdmins());
        loaded = co_await std::move(loading);
    } catch (...) {
        failure = shownFailureText(std::current_exception());
        logDebug(kAdminsTag, QStringLiteral("load room admins: ") + *failure);
    }
    // A list that arrives after the sheet closed has nowhere to go.
    if (!self || !self->shown()) {
        co_return;
    }
    if (loaded) {
        self->m_admins = std::move(*loaded);
    }
    // Written in both cases: after a success failure is empty, which leaves no error.
    self->m_error = failure;
    self->m_loading = false;
    self->rebuild();
}

void RoomAdminSheet::remove(const LiveHostBrief& admin) {
    if (!isHost() || m_running.contains(admin.id)) {
        return;
    }
    spawnDetached(this, removeFlow(admin), kAdminsTag);
}

// Takes the entry by value, since the row whose click handler holds the original can be rebuilt
// away while the question is open.
QCoro::Task<> RoomAdminSheet::removeFlow(LiveHostBrief admin) {
    QPointer self(this);
    ConfirmDialogTexts texts{QStringLiteral("移除房管"),
                             QStringLiteral("确定取消「%1」的房管身份吗？").arg(nameOf(admin)),
                             QStringLiteral("取消"), QStringLiteral("移除")};
    PageWait<std::optional<bool>> asking = whilePageLives(this, ConfirmDialog::ask(this, std::move(texts)));
    const std::optional<bool> answer = co_await std::move(asking);
    // Both a refusal and a dialog closed without an answer differ from true and stop here.
    if (!self || !self->shown() || answer != true || !self->m_controller) {
        co_return;
    }
    // A second question for the same row may have been answered first.
    if (self->m_running.contains(admin.id)) {
        co_return;
    }
    // Marked after the question, not before, so a cancelled question leaves nothing to undo. The
    // rebuild then shows the spinner in the row.
    self->m_running.insert(admin.id);
    self->rebuild();
    std::optional<QString> failure;
    try {
        PageWait<> removing = whilePageLives(this, self->m_controller->setRoomAdmin(admin.id, false));
        co_await std::move(removing);
    } catch (...) {
        failure = shownFailureText(std::current_exception());
        logDebug(kAdminsTag, QStringLiteral("remove room admin: ") + *failure);
    }
    if (!self || !self->shown()) {
        co_return;
    }
    // On failure the entry stays in the list and the message appears over it, so the host can try
    // again.
    if (failure) {
        self->m_snackBar->showSnackBar(*failure, snackMs);
    } else {
        // Matches by id, because a refresh during the call may have replaced or reordered the
        // list.
        self->m_admins.removeIf([&](const LiveHostBrief& listed) { return listed.id == admin.id; });
    }
    // Has to happen on both paths and before rebuild, or a row that failed would keep its spinner
    // and refuse further removals.
    self->m_running.remove(admin.id);
    self->rebuild();
}

} // namespace liveadmins

// Returns without showing a sheet when the context or controller is null; otherwise it completes
// after the sheet has closed.
QCoro::Task<> showLiveRoomAdminSheet(QWidget* context, LiveRoomController* controller) {
    if (!context || !controller) {
        co_return;
    }
    auto* content = new liveadmins::RoomAdminSheet(controller);
    LiveSheetStyle style;
    style.heightShare = kAdminsHeightShare;
    PageWait<std::optional<int>> showing =
        whilePageLives(context, BottomSheet::showLive(context, content, style));
    // Every removal went out as it was made: the way the sheet closed tells nothing.
    const std::optional<int> closed = co_await std::move(showing);
    (void)closed;
}
