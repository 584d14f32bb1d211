/*
 * Drives a bottom sheet through which a host finds an opponent, waits for the answer and ends a
 * PK. Two independent sources feed it: the controller's PK picks the page through rebuild(), which
 * runs on the controller's changed signal, while the candidate list is fetched by loadFlow() and
 * drawn by showCandidates(). Button presses reach the controller through act(), which reports a
 * failure in the snack bar and can close the sheet on success. The widget may be destroyed or its
 * sheet finished during a wait, so the flows hold a QPointer to it and check it before they touch
 * it again.
 */
#include "screens/live/live_pk_sheet.h"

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
#include "widgets/live/live_pk_views.h"
#include "widgets/live/live_style.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"
#include "widgets/svg_icon.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kPkSheetTag = QStringLiteral("[Live]");
// The fourth number is alpha: 0xE6 is 230 of 255, about 90% white, 0x80 about 50%, 0x1A about 10%
// and 0x66 40%. The sheet's background therefore shows through the quieter texts, the field and
// the outline.
const QColor kPkSheetText{0xFF, 0xFF, 0xFF, 0xE6};
const QColor kPkSheetQuiet{0xFF, 0xFF, 0xFF, 0x80};
const QColor kPkSheetField{0xFF, 0xFF, 0xFF, 0x1A};
const QColor kPkSheetOutline{0xFF, 0xFF, 0xFF, 0x66};
const QColor kPkSheetEndRed{0xE5, 0x39, 0x35};
const QColor kPkSheetOnColour{0xFF, 0xFF, 0xFF};
constexpr double kPkSheetHeightShare = 0.6;
constexpr int kPkSheetSide = 16;
constexpr int kPkSheetTop = 14;
constexpr int kPkSheetBottom = 16;
constexpr int kPkSheetHeadingPx = 16;
constexpr int kPkSheetTextPx = 14;
constexpr int kPkSheetSmallPx = 12;
constexpr int kPkSheetFieldHeight = 36;
constexpr int kPkSheetFieldPad = 10;
constexpr int kPkSheetIcon = 18;
constexpr int kPkSheetAvatar = 40;
constexpr int kPkSheetRowHeight = 60;
constexpr int kPkSheetRowGap = 12;
constexpr int kPkSheetPillHeight = 30;
constexpr int kPkSheetPillMinWidth = 60;
constexpr int kPkSheetPillPad = 14;
constexpr int kPkSheetSpinner = 28;
constexpr int kPkSheetButtonHeight = 44;
// Half of kPkSheetButtonHeight, which makes the ends of the wide buttons round. The invite pill
// and the search field work out their radius from the height, but this one has to be changed by
// hand along with it.
constexpr int kPkSheetButtonRadius = 22;
constexpr int kPkSheetBarHeight = 22;
constexpr int kPkSheetFooterHeight = 32;

ElidedLabel* pkSheetElided(const QString& text, int px, const QColor& color, QWidget* parent) {
    auto* label = new ElidedLabel(parent);
    label->setFont(LiveStyle::font(parent->font(), px));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    label->setFullText(text);
    // With the Ignored policy a long text does not count as the label's wanted width. The layout
    // can then squeeze the label so that it elides, where otherwise a long name or title would
    // push the button out of the row.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// A full-width button at the foot of a page: outlined, or filled with `fill`.
QPushButton* pkSheetWideButton(const QString& text, std::optional<QColor> fill, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(kPkSheetButtonHeight);
    button->setFont(LiveStyle::font(parent->font(), kPkSheetTextPx + 1, QFont::DemiBold));
    const QString background = fill ? cssColor(*fill) : QStringLiteral("transparent");
    const QString border =
        fill ? QStringLiteral("none") : QStringLiteral("1px solid ") + cssColor(kPkSheetOutline);
    // The three-string arg() fills %1 to %3 in one pass, and each later arg() takes the lowest
    // placeholder left, so the radius lands in %4 and the disabled colour in %5. Keep the calls in
    // this order when adding a placeholder.
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: %3; border-radius: %4px; }"
                       " QPushButton:disabled { color: %5; }")
            .arg(cssColor(kPkSheetOnColour), background, border)
            .arg(kPkSheetButtonRadius)
            .arg(cssColor(kPkSheetQuiet)));
    return button;
}

} // namespace

namespace livepksheet {

// ---- CandidateRow

CandidateRow::CandidateRow(const LivePkCandidate& candidate, QWidget* parent)
    : QWidget(parent)
    , m_candidate(candidate) {
    setFixedHeight(kPkSheetRowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kPkSheetRowGap);
    row->addWidget(new LiveAvatar(candidate.avatar, kPkSheetAvatar, std::nullopt, this));

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(AppTheme::current().spacingSmall);
    // This stretch and the one after the detail line share the spare height equally, which centres
    // the two lines in the fixed row height.
    texts->addStretch(1);
    m_name = pkSheetElided(candidate.displayName(), kPkSheetTextPx, kPkSheetText, this);
    texts->addWidget(m_name);
    // A title "Chat" with 12 viewers gives "Chat  12 人在看". Without a title only the separator and
    // the audience remain.
    m_detail = pkSheetElided(candidate.title.value_or(QString()) + QStringLiteral("  ") +
                                 QString::number(candidate.onlineCount) + QStringLiteral(" 人在看"),
                             kPkSheetSmallPx, kPkSheetQuiet, this);
    texts->addWidget(m_detail);
    texts->addStretch(1);
    // The texts take the width left over by the avatar and the button, which keeps the button at
    // the right edge whatever the length of the name.
    row->addLayout(texts, 1);

    if (candidate.busy) {
        m_busy = liveSheetLabel(QStringLiteral("忙碌中"), kPkSheetSmallPx + 1, kPkSheetQuiet, this);
        row->addWidget(m_busy);
        // Leaving here keeps m_invite null, so a busy row can never emit inviteClicked. Code that
        // walks the rows has to test inviteButton() first, as rebuild() and showCandidates() do.
        return;
    }
    m_invite = new QPushButton(QStringLiteral("邀请"), this);
    m_invite->setFlat(true);
    m_invite->setCursor(Qt::PointingHandCursor);
    m_invite->setFixedHeight(kPkSheetPillHeight);
    m_invite->setMinimumWidth(kPkSheetPillMinWidth);
    m_invite->setFont(LiveStyle::font(font(), kPkSheetSmallPx + 1, QFont::DemiBold));
    m_invite->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none;"
                                           " border-radius: %3px; padding: 0 %4px; }"
                                           " QPushButton:disabled { color: %5; }")
                                .arg(cssColor(kPkSheetOnColour), cssColor(LiveStyle::accent))
                                .arg(kPkSheetPillHeight / 2)
                                .arg(kPkSheetPillPad)
                                .arg(cssColor(kPkSheetQuiet)));
    // The row only passes the click on as its own signal. The sheet knows which candidate the row
    // stands for and decides whether an invite may go out.
    connect(m_invite, &QPushButton::clicked, this, &CandidateRow::inviteClicked);
    row->addWidget(m_invite);
}

// ---- PkSheet

PkSheet::PkSheet(LiveRoomController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller) {
    setObjectName(QStringLiteral("livePkSheet"));
    // The widgets must exist before the next two calls, which use them without null checks.
    // m_loading starts out true, so the candidates page shows its spinner even before the first
    // load begins.
    build();
    showCandidates();
    rebuild();
    if (m_controller) {
        // Connected after the first rebuild(), which has already taken in the controller's present
        // PK. Without a controller the sheet stays on the candidates page.
        connect(m_controller, &LiveRoomController::changed, this, &PkSheet::rebuild);
    }
}

void PkSheet::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPkSheetSide, kPkSheetTop, kPkSheetSide, kPkSheetBottom);
    column->setSpacing(AppTheme::current().spacingMedium);

    m_heading = liveSheetLabel(QStringLiteral("主播 PK"), kPkSheetHeadingPx, kPkSheetText, this);
    m_heading->setFont(LiveStyle::font(font(), kPkSheetHeadingPx, QFont::DemiBold));
    column->addWidget(m_heading);

    m_pages = new QStackedWidget(this);
    // The order must match the Page enum, because rebuild() casts the enum value to the stack's
    // index: candidates 0, inviting 1, battle 2.
    m_pages->addWidget(buildCandidatesPage());
    m_pages->addWidget(buildInvitingPage());
    m_pages->addWidget(buildBattlePage());
    column->addWidget(m_pages, 1);

    // Kept out of the column, so that a message takes no room from the pages.
    m_snackBar = new SnackBarHost(this);
}

QWidget* PkSheet::buildCandidatesPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(AppTheme::current().spacingMedium);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(0, 0, 0, 0);
    searchRow->setSpacing(AppTheme::current().spacingMedium);
    m_search = new QLineEdit(page);
    m_search->setPlaceholderText(QStringLiteral("搜索主播昵称 / 账号 / 标题"));
    m_search->setFixedHeight(kPkSheetFieldHeight);
    m_search->setFont(LiveStyle::font(font(), kPkSheetTextPx));
    m_search->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; border: none;"
                                           " border-radius: %3px; padding: 0 %4px; }")
                                .arg(cssColor(kPkSheetText), cssColor(kPkSheetField))
                                .arg(kPkSheetFieldHeight / 2)
                                .arg(kPkSheetFieldPad));
    m_search->addAction(QIcon(svgIconPixmap(QStringLiteral(":/icons/search.svg"), kPkSheetIcon, kPkSheetQuiet,
                                            devicePixelRatioF())),
                        QLineEdit::LeadingPosition);
    // Enter and the refresh button both run load(), which reads the field at that moment. A
    // refresh therefore also picks up text typed since the last search.
    connect(m_search, &QLineEdit::returnPressed, this, &PkSheet::load);
    searchRow->addWidget(m_search, 1);
    m_refresh = liveSheetRefreshButton(kPkSheetIcon, kPkSheetText, page);
    connect(m_refresh, &QToolButton::clicked, this, &PkSheet::load);
    searchRow->addWidget(m_refresh);
    column->addLayout(searchRow);

    // The spinner, the message and the scroll area have the same stretch and take turns in the
    // same space: showCandidates() leaves exactly one of them visible.
    m_listSpinner = new ProgressRing(kPkSheetSpinner, 2, page);
    m_listSpinner->setColor(kPkSheetText);
    column->addWidget(m_listSpinner, 1, Qt::AlignCenter);

    m_message = liveSheetLabel(QString(), kPkSheetTextPx, kPkSheetQuiet, page);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    column->addWidget(m_message, 1);

    const LiveSheetScrollList list = liveSheetScrollList(page);
    m_list = list.list;
    m_rows = list.rows;
    // The stretch at the end holds a short list at the top. showCandidates() inserts its rows in
    // front of it.
    m_rows->addStretch(1);
    m_scroll = list.scroll;
    column->addWidget(list.scroll, 1);
    return page;
}

QWidget* PkSheet::buildInvitingPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(AppTheme::current().spacingMedium);
    column->addStretch(1);
    auto* spinner = new ProgressRing(kPkSheetSpinner, 2, page);
    spinner->setColor(LiveStyle::accent);
    column->addWidget(spinner, 0, Qt::AlignCenter);
    // The invitee's name is outside text: one line, ended in "…" before " 响应…".
    m_waiting = liveSheetElidedLabel(kPkSheetTextPx + 1, kPkSheetText, page);
    m_waiting->setAlignment(Qt::AlignCenter);
    column->addWidget(m_waiting);
    m_countdown = liveSheetLabel(QString(), kPkSheetSmallPx, kPkSheetQuiet, page);
    m_countdown->setAlignment(Qt::AlignCenter);
    column->addWidget(m_countdown);
    column->addStretch(1);
    m_cancel = pkSheetWideButton(QStringLiteral("撤回邀请"), std::nullopt, page);
    connect(m_cancel, &QPushButton::clicked, this, &PkSheet::cancelInvite);
    column->addWidget(m_cancel);

    m_inviteClock = new LivePkCountdown(this);
    // A tick only rewrites the text. Even when the time has run out, the sheet leaves this page
    // only once the controller reports a changed PK.
    connect(m_inviteClock, &LivePkCountdown::ticked, this, &PkSheet::showCountdown);
    return page;
}

QWidget* PkSheet::buildBattlePage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(AppTheme::current().spacingMedium);
    m_battleHeading = liveSheetElidedLabel(kPkSheetTextPx + 1, kPkSheetText, page);
    m_battleHeading->setAlignment(Qt::AlignCenter);
    column->addWidget(m_battleHeading);
    m_scoreBar = new LivePkScoreBar(page);
    m_scoreBar->setFixedHeight(kPkSheetBarHeight);
    column->addWidget(m_scoreBar);
    m_footer = new LivePkFooter(page);
    m_footer->setFixedHeight(kPkSheetFooterHeight);
    column->addWidget(m_footer, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The text stays empty until rebuild() knows whether a battle or a punishment is running.
    m_end = pkSheetWideButton(QString(), kPkSheetEndRed, page);
    connect(m_end, &QPushButton::clicked, this, &PkSheet::confirmEnd);
    column->addWidget(m_end);
    return page;
}

// Content that sits in no bottom sheet counts as shown. A finished sheet counts as gone although
// its widgets may still exist, which a QPointer alone would not reveal.
bool PkSheet::shown() const {
    const BottomSheet* sheet = BottomSheet::of(this);
    return !sheet || !sheet->isFinished();
}

bool PkSheet::busy() const {
    return m_controller && m_controller->pkBusy();
}

qint64 PkSheet::roomId() const {
    // Without a controller or a room detail the id is 0. rebuild() compares it with both sides of
    // the PK to find out which of them is the opponent.
    return m_controller && m_controller->detail() ? m_controller->detail()->roomId : 0;
}

QList<CandidateRow*> PkSheet::rows() const {
    return m_list->findChildren<CandidateRow*>(Qt::FindDirectChildrenOnly);
}

CandidateRow* PkSheet::rowOf(qint64 roomId) const {
    // Looks among the rows now on display, so the result is null while the list is loading, failed
    // or empty, and for a room that is not in it.
    for (CandidateRow* row : rows()) {
        if (row->candidate().roomId == roomId) {
            return row;
        }
    }
    return nullptr;
}

void PkSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the widget is hidden and shown. load() sets the flag as
    // well, so a search started before the first show is not repeated here.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        load();
    }
}

// The page follows the controller's PK; called on every change it notifies.
void PkSheet::rebuild() {
    const std::optional<LivePk> pk = m_controller ? m_controller->pk() : std::nullopt;
    const qint64 status = pk ? pk->status : 0;
    // Status 1 waits for the invitee, 2 is the battle and 3 the punishment. No PK, or another
    // status such as 4, falls back to the candidates. The inviting and battle pages thus imply
    // that pk holds a value, and the code below relies on this when it dereferences it.
    m_page = status == 1 ? Page::inviting : status == 2 || status == 3 ? Page::battle : Page::candidates;
    m_pages->setCurrentIndex(static_cast<int>(m_page));
    const bool running = busy();

    // The rows are switched on or off in place. Building them anew on every notice would throw
    // away the list's scroll position.
    for (CandidateRow* row : rows()) {
        if (row->inviteButton()) {
            row->inviteButton()->setEnabled(!running);
        }
    }

    // Setting the deadline restarts the ticks, and notices come far more often than once a second.
    const std::optional<qint64> deadline = m_page == Page::inviting ? pk->deadlineMs : std::nullopt;
    // Two empty deadlines compare equal, so the clock is left alone while no invite is pending.
    // Leaving the inviting page hands it an empty deadline once.
    if (m_inviteClock->deadline() != deadline) {
        m_inviteClock->setDeadline(deadline);
    }
    if (m_page == Page::inviting) {
        const QString tail = QStringLiteral(" 响应…");
        // The second argument is the number of characters at the end that must survive eliding: 4
        // for " 响应…". A long name is cut before them.
        m_waiting->setFullText(QStringLiteral("等待 ") + pk->invitee.displayName() + tail, tail.size());
        // Called directly so that the seconds are right at once, without waiting for the next
        // tick.
        showCountdown();
    }
    m_cancel->setEnabled(!running);

    const qint64 room = roomId();
    if (m_page == Page::battle) {
        // The opponent is the side that is not this room: in room 7, with inviter 7 and invitee 9,
        // it is the invitee. If neither side matches, the pointer is null and the heading goes
        // without a name. It points into the local pk and must not outlive this call.
        const LivePkSide* other = pk->inviter.roomId == room   ? &pk->invitee
                                  : pk->invitee.roomId == room ? &pk->inviter
                                                               : nullptr;
        const QString tail = QStringLiteral(" PK");
        if (status == 2) {
            m_battleHeading->setFullText(
                QStringLiteral("正在与 ") + (other ? other->displayName() : QString()) + tail, tail.size());
        } else {
            m_battleHeading->setFullText(QStringLiteral("惩罚时间"));
        }
        m_end->setText(status == 2 ? QStringLiteral("提前结束 PK") : QStringLiteral("结束惩罚"));
    }
    // Off the battle page the bar and the footer are handed no PK, so that a finished one does not
    // linger in them.
    m_scoreBar->setPk(m_page == Page::battle ? pk : std::nullopt, room);
    m_footer->setPk(m_page == Page::battle ? pk : std::nullopt, room);
    m_end->setEnabled(!running);
}

void PkSheet::showCountdown() {
    // Asks the clock for the time left instead of counting down a number of its own, so a late or
    // skipped tick cannot make the text drift.
    m_countdown->setText(QString::number(livePkWholeSeconds(m_inviteClock->msLeft())) +
                         QStringLiteral(" 秒后自动取消"));
}

void PkSheet::showCandidates() {
    m_listSpinner->setVisible(m_loading);
    // An error wins over an empty list. A failed search leaves the earlier m_candidates in place,
    // so m_error has to be tested here and in `listed` as well.
    const bool empty = !m_loading && !m_error && m_candidates.isEmpty();
    m_message->setText(m_error ? *m_error : QStringLiteral("暂无其他主播在直播"));
    m_message->setVisible(!m_loading && (m_error || empty));
    const bool listed = !m_loading && !m_error && !m_candidates.isEmpty();
    m_scroll->setVisible(listed);

    // deleteLater() keeps the old rows alive until the event loop runs. Taking away the parent
    // removes them from rows() and from the layout at once; otherwise rebuild() and rowOf() would
    // still find them. The row is hidden first because a widget without a parent is a window.
    for (CandidateRow* row : rows()) {
        row->hide();
        row->deleteLater();
        row->setParent(nullptr);
    }
    if (!listed) {
        return;
    }
    const bool running = busy();
    int at = 0;
    for (const LivePkCandidate& candidate : m_candidates) {
        auto* row = new CandidateRow(candidate, m_list);
        // A new button starts enabled, so an operation already running has to be applied to it
        // here.
        if (row->inviteButton()) {
            row->inviteButton()->setEnabled(!running);
        }
        // The lambda copies the candidate. A reference into m_candidates would dangle once a later
        // search replaces that list.
        connect(row, &CandidateRow::inviteClicked, this, [this, candidate] { invite(candidate); });
        // Only the stretch is left in the layout by now. Three candidates go to positions 0, 1 and
        // 2 and push it to 3.
        m_rows->insertWidget(at++, row);
    }
}

void PkSheet::load() {
    m_loadedOnce = true;
    // The number and the field's text are taken together, so an answer can be matched to the
    // search that asked for it.
    const quint64 sequence = ++m_loadSequence;
    spawnDetached(this, loadFlow(sequence, m_search->text()), kPkSheetTag);
}

// The keyword is passed by value because it must live in the coroutine's frame across the wait.
QCoro::Task<> PkSheet::loadFlow(quint64 sequence, QString keyword) {
    if (!m_controller) {
        // m_loading starts out true, so without this the spinner would turn forever when there is
        // no controller.
        m_loading = false;
        m_error = QStringLiteral("加载失败");
        showCandidates();
        co_return;
    }
    m_loading = true;
    m_error.reset();
    // Clears the old rows and shows the spinner before the wait begins.
    showCandidates();
    QPointer self(this);
    std::optional<QList<LivePkCandidate>> loaded;
    std::optional<QString> failure;
    try {
        // The controller trims the text and sends no keyword for blanks.
        PageWait<QList<LivePkCandidate>> loading =
            whilePageLives(this, m_controller->loadPkCandidates(keyword));
        loaded = co_await std::move(loading);
    } catch (...) {
        failure = shownFailureText(std::current_exception());
        logDebug(kPkSheetTag, QStringLiteral("load pk candidates: ") + *failure);
    }
    // A closed sheet, or a newer search, owns what is shown now.
    if (!self || !self->shown() || sequence != self->m_loadSequence) {
        // Say search 2 starts while search 1 is still out: the answer to 1 finds 1 != 2 and is
        // dropped. It must leave m_loading alone too, since that now belongs to search 2.
        co_return;
    }
    if (loaded) {
        self->m_candidates = std::move(*loaded);
    }
    // Empty after a success, which clears the error. After a failure its text hides the list kept
    // from before.
    self->m_error = failure;
    self->m_loading = false;
    self->showCandidates();
}

void PkSheet::invite(const LivePkCandidate& candidate) {
    // The buttons are disabled while an operation runs, but this is public and can be called
    // without them.
    if (!m_controller || busy()) {
        return;
    }
    QPointer<LiveRoomController> controller = m_controller;
    // The std::function holds the copied candidate and lives in act()'s frame, so the candidate
    // lasts as long as the operation does. Success leaves the sheet open, and the move to the
    // inviting page comes from rebuild().
    spawnDetached(this, act([controller, candidate] { return controller->invitePk(candidate); }, false),
                  kPkSheetTag);
}

void PkSheet::cancelInvite() {
    if (!m_controller || busy()) {
        return;
    }
    QPointer<LiveRoomController> controller = m_controller;
    spawnDetached(this, act([controller] { return controller->cancelPkInvite(); }, false), kPkSheetTag);
}

void PkSheet::confirmEnd() {
    // The PK is looked up again at the press, and its presence has to be tested before isBattle()
    // is called on it.
    if (!m_controller || busy() || !m_controller->pk() || !m_controller->pk()->isBattle()) {
        return;
    }
    spawnDetached(this, confirmEndFlow(m_controller->pk()->status), kPkSheetTag);
}

QCoro::Task<> PkSheet::confirmEndFlow(qint64 status) {
    QPointer self(this);
    // The text follows the stage the button showed when it was pressed.
    ConfirmDialogTexts texts{QStringLiteral("结束 PK"),
                             status == 2 ? QStringLiteral("提前结束将按当前比分判定胜负，且不进入惩罚时间。")
                                         : QStringLiteral("确定结束惩罚时间吗？"),
                             QStringLiteral("取消"), QStringLiteral("结束"), true};
    PageWait<std::optional<bool>> asking = whilePageLives(this, ConfirmDialog::ask(this, std::move(texts)));
    const std::optional<bool> answer = co_await std::move(asking);
    // A dialog closed without a choice gives an empty answer, which also differs from true, so
    // only an explicit yes goes on. The controller is tested again because it may have gone while
    // the question was open.
    if (!self || !self->shown() || answer != true || !self->m_controller) {
        co_return;
    }
    QPointer<LiveRoomController> controller = self->m_controller;
    // Passing true closes the sheet once the PK has ended. A failure leaves it open with the
    // message.
    PageWait<> ending = whilePageLives(this, self->act([controller] { return controller->endPk(); }, true));
    co_await std::move(ending);
}

// Runs one controller operation for invite(), cancelInvite() and confirmEndFlow(). Exceptions stop
// here: they become a text for the snack bar and do not reach the caller.
QCoro::Task<> PkSheet::act(std::function<QCoro::Task<>()> operation, bool closeOnSuccess) {
    QPointer self(this);
    std::optional<QString> failure;
    try {
        PageWait<> running = whilePageLives(this, operation());
        co_await std::move(running);
    } catch (...) {
        failure = shownFailureText(std::current_exception());
        logDebug(kPkSheetTag, QStringLiteral("pk operation: ") + *failure);
    }
    if (!self || !self->shown()) {
        // With the sheet gone there is nowhere to show a failure, so it is left in the log alone.
        co_return;
    }
    if (failure) {
        self->m_snackBar->showSnackBar(*failure, snackMs);
        co_return;
    }
    if (closeOnSuccess) {
        // There is nothing to close when the content sits in no bottom sheet. The result can be
        // empty because showLivePkSheet() ignores it.
        if (BottomSheet* sheet = BottomSheet::of(self)) {
            sheet->finish(std::nullopt);
        }
    }
}

} // namespace livepksheet

QCoro::Task<> showLivePkSheet(QWidget* context, LiveRoomController* controller) {
    if (!context || !controller) {
        co_return;
    }
    auto* content = new livepksheet::PkSheet(controller);
    LiveSheetStyle style;
    style.heightShare = kPkSheetHeightShare;
    // The wait is tied to the page that opened the sheet, not to the content, which goes away with
    // the sheet.
    PageWait<std::optional<int>> showing =
        whilePageLives(context, BottomSheet::showLive(context, content, style));
    // Every operation went out as it was made: the way the sheet closed tells nothing.
    const std::optional<int> closed = co_await std::move(showing);
    (void)closed;
}
