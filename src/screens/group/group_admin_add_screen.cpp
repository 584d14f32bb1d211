/*
 * Lets the user tick members of a group and appoint them as its admins. Pages of members come in
 * through a paged controller, whose changed signal leads to rebuild(); that filters the loaded
 * members into m_shown and picks the spinner, the list or the empty view. Rows are built from
 * m_shown by index, and a tap on one changes the ticks and rebuilds again. submit() sends the
 * ticked ids, refreshes the chats and then emits appointed, which closes the page when
 * openOverWindow opened it. Members are touched after a wait only once a QPointer shows that the
 * page still exists.
 */
#include "screens/group/group_admin_add_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/group_texts.h"
#include "repositories/group_repository.h"
#include "screens/chat/chat_dialogs.h"
#include "screens/chat/detail/chat_detail_pages.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/paged_controller.h"
#include "widgets/account/profile_picture.h"
#include "widgets/elided_label.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/member_list_item/paged_row_rules.h"
#include "widgets/page_header.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kAdminAddTag = QStringLiteral("[GroupAdminAdd]");

constexpr int kAdminAddEmptyIconSize = 56;
// Out of 255, so the icon is drawn at about half opacity.
constexpr int kAdminAddEmptyIconAlpha = 128;
constexpr int kAdminAddFooterGap = 24;
constexpr int kAdminAddRingSize = 16;
constexpr double kAdminAddFocusedBorder = 1.4;
// Where a row's texts start (margin, tick, avatar and the gaps between): the divider starts there too.
constexpr int kAdminAddDividerInset = 96;

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const GroupRepository kAdminAddGroups;

// The store is held weakly, since it may be destroyed before this task gets to run; without a
// store the task finishes at once and refreshes nothing.
QCoro::Task<> refreshAdminAddRooms(QPointer<ChatStore> store) {
    if (!store) {
        co_return;
    }
    PageWait<> refreshing = whilePageLives(store, store->refreshChatRooms());
    co_await std::move(refreshing);
}

// Stands in for a page that could not be fetched. With hasNextPage false it also tells the
// controller that nothing follows; hasPrevPage still fits the number, false for page 1 and true
// for page 3.
PagedListResponse<InvitePlayer> emptyMemberPage(int page, int size) {
    PagedListResponse<InvitePlayer> list;
    list.page = page;
    list.pageSize = size;
    list.hasNextPage = false;
    list.hasPrevPage = page > 1;
    return list;
}

// One member with a tick: the whole row toggles it.
class CandidateRow : public QWidget {
public:
    CandidateRow(const InvitePlayer& member, bool ticked, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap)) {
        const ThemeTokens& tokens = AppTheme::current();
        setObjectName(QStringLiteral("adminCandidateRow"));
        setProperty("memberId", member.id);
        setCursor(Qt::PointingHandCursor);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(tokens.spacingLarge, 0, tokens.spacingLarge, 0);
        line->setSpacing(tokens.spacingMediumLarge);
        auto* tick = new QCheckBox(this);
        tick->setObjectName(QStringLiteral("adminCandidateTick"));
        tick->setChecked(ticked);
        tick->setFocusPolicy(Qt::NoFocus);
        // The tick is display only. Mouse events pass through it to the row and it takes no focus,
        // so it cannot change by itself and drift from the page's set of ticked ids.
        tick->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(tick);
        const QString title = GroupAdminAddScreen::rowTitleOf(member);
        // A blank avatar address is passed on as no avatar at all, not as an empty string.
        const QString avatar = member.avatar.trimmed();
        auto* picture = new ProfilePictureWidget(
            avatar.isEmpty() ? std::nullopt : std::optional<QString>(avatar),
            GroupAdminAddScreen::avatarRadius, title, ProfilePictureWidget::personIcon.toString(), this);
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(picture);
        auto* texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(0);
        auto* name = new ElidedLabel(this);
        name->setObjectName(QStringLiteral("adminCandidateTitle"));
        name->setFullText(title);
        auto* account = new ElidedLabel(this);
        account->setObjectName(QStringLiteral("adminCandidateSubtitle"));
        account->setFullText(member.account);
        account->setStyleSheet(QStringLiteral("color: %1;").arg(tokens.scheme.onSurfaceVariant.name()));
        // Equal stretches above and below keep the two lines together in the middle of the row's
        // height.
        texts->addStretch(1);
        texts->addWidget(name);
        texts->addWidget(account);
        texts->addStretch(1);
        line->addLayout(texts, 1);
    }

protected:
    // A tap counts on release, and only for the left button with the pointer still inside the row,
    // so dragging off the row cancels it. The callback leads to a rebuild of the list this row
    // belongs to, which is why nothing of the row is used after it.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
            m_onTap();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onTap;
};

// The row after the members: a ring while a page loads, else an empty gap.
QWidget* adminFooterRow(bool loading) {
    const ThemeTokens& tokens = AppTheme::current();
    auto* footer = new QWidget;
    footer->setObjectName(loading ? QStringLiteral("adminFooterLoading") : QStringLiteral("adminFooterGap"));
    // The height is the same with and without the ring, so the list does not jump when loading
    // starts or ends. The ring's layout takes spacingMedium above and below, which leaves exactly
    // the 24 px the ring needs.
    footer->setFixedHeight(kAdminAddFooterGap + 2 * tokens.spacingMedium);
    if (loading) {
        auto* column = new QVBoxLayout(footer);
        column->setContentsMargins(0, tokens.spacingMedium, 0, tokens.spacingMedium);
        auto* ring = new ProgressRing(kAdminAddFooterGap, 2, footer);
        ring->setColor(tokens.scheme.primary);
        column->addWidget(ring, 0, Qt::AlignCenter);
    }
    return footer;
}

} // namespace

GroupAdminAddScreen::Hooks GroupAdminAddScreen::defaultHooks(ChatStore* store) {
    Hooks hooks;
    hooks.snack = [](QWidget* context, const QString& text) { ChatDialogs::showTextSnack(context, text); };
    // The hook may outlive the store, so it captures a QPointer and not the raw pointer.
    QPointer<ChatStore> chats(store);
    hooks.refreshChats = [chats] { return refreshAdminAddRooms(chats); };
    return hooks;
}

// The page is created without a parent and handed to ChatDetailPages::open, which supplies the
// close callback that the appointed signal triggers. The page is also the connection's context, so
// the connection ends with it. After the wait only the local result is used, because the page or
// the context may be gone by then.
QCoro::Task<bool> GroupAdminAddScreen::openOverWindow(QWidget* context, qint64 groupId,
                                                      QList<qint64> adminIds, Hooks hooks) {
    auto* page = new GroupAdminAddScreen(groupId, std::move(adminIds), std::move(hooks));
    PageWait<bool> opening =
        whilePageLives(context, ChatDetailPages::open(context, page, [page](std::function<void()> close) {
        QObject::connect(page, &GroupAdminAddScreen::appointed, page, [close] { close(); });
    }));
    const bool appointed = co_await std::move(opening);
    co_return appointed;
}

// Leaves out members with the excluded role and those who are admins already, then applies the
// search as a substring match that ignores case and outer spaces. The search " AN " becomes "an"
// and finds a member with the nickName "Hannah", whatever the account is. An empty search keeps
// everyone who passed the first test, and the order of the input is kept.
std::vector<InvitePlayer> GroupAdminAddScreen::filteredMembers(const std::vector<InvitePlayer>& members,
                                                               const QSet<qint64>& adminIds,
                                                               const QString& search) {
    const QString needle = search.trimmed().toLower();
    std::vector<InvitePlayer> shown;
    for (const InvitePlayer& member : members) {
        if (member.role == excludedRole || adminIds.contains(member.id)) {
            continue;
        }
        if (!needle.isEmpty()) {
            // Without a nickName both comparisons look at the account.
            const QString name = member.nickName.isEmpty() ? member.account : member.nickName;
            if (!name.toLower().contains(needle) && !member.account.toLower().contains(needle)) {
                continue;
            }
        }
        shown.push_back(member);
    }
    return shown;
}

// The first name that is not empty wins: hisNickName, then nickName, then the account.
QString GroupAdminAddScreen::rowTitleOf(const InvitePlayer& member) {
    if (!member.hisNickName.isEmpty()) {
        return member.hisNickName;
    }
    return member.nickName.isEmpty() ? member.account : member.nickName;
}

// Some initialisers use members set up by others: the ring needs m_confirm, the three body pages
// need m_body, and m_emptyText needs m_emptyPage. C++ initialises in the order of declaration in
// the class, not in the order written here, so the declarations must keep the parents first.
GroupAdminAddScreen::GroupAdminAddScreen(qint64 groupId, QList<qint64> adminIds, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_groupId(groupId)
    , m_adminIds(adminIds.begin(), adminIds.end())
    , m_hooks(std::move(hooks))
    , m_back(PageHeader::backButton(this))
    , m_confirm(new QPushButton(this))
    , m_confirmRing(new ProgressRing(kAdminAddRingSize, 2, m_confirm))
    , m_field(new QLineEdit(this))
    , m_searchButton(new QPushButton(this))
    , m_body(new QStackedWidget(this))
    , m_spinnerPage(new QWidget(m_body))
    , m_emptyPage(new QWidget(m_body))
    , m_emptyText(new QLabel(m_emptyPage))
    , m_list(new MemberRowList(rowHeight, kAdminAddDividerInset, m_body)) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    const AppLocalizations& l10n = AppLocalizations::current();
    setObjectName(QStringLiteral("GroupAdminAddScreen"));
    setProperty("groupId", QString::number(m_groupId));
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = PageHeader::row();
    header->setSpacing(tokens.spacingSmall);
    header->addWidget(m_back);
    header->addWidget(PageHeader::title(GroupTexts::addAdminTitle(l10n), this));
    header->addStretch(1);
    // While submitting, the button shows a small ring in place of its text.
    auto* ringBox = new QHBoxLayout(m_confirm);
    ringBox->setContentsMargins(0, 0, 0, 0);
    ringBox->addWidget(m_confirmRing, 0, Qt::AlignCenter);
    m_confirmRing->setColor(colors.primary);
    m_confirmRing->hide();
    m_confirm->setObjectName(QStringLiteral("adminAddConfirm"));
    m_confirm->setFlat(true);
    m_confirm->setCursor(Qt::PointingHandCursor);
    connect(m_confirm, &QPushButton::clicked, this, [this] { spawnDetached(this, submit(), kAdminAddTag); });
    header->addWidget(m_confirm);
    column->addLayout(header);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(tokens.spacingLarge, tokens.spacingSmall, tokens.spacingLarge,
                                  tokens.spacingMedium);
    searchRow->setSpacing(tokens.spacingMedium);
    m_field->setObjectName(QStringLiteral("adminSearchField"));
    m_field->setPlaceholderText(GroupTexts::adminSearchHint(l10n));
    // The unfocused border is transparent and not absent, so the field keeps room for it and its
    // text hardly moves on focus.
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid transparent;"
                                          " border-radius: %2px; padding: 6px 10px; }"
                                          " QLineEdit:focus { border: %3px solid %4; }")
                               .arg(colors.surfaceContainerHighest.name())
                               .arg(tokens.inputRadius)
                               .arg(kAdminAddFocusedBorder)
                               .arg(colors.primary.name()));
    connect(m_field, &QLineEdit::returnPressed, this, [this] { search(); });
    searchRow->addWidget(m_field, 1);
    m_searchButton->setObjectName(QStringLiteral("adminSearch"));
    m_searchButton->setCursor(Qt::PointingHandCursor);
    m_searchButton->setText(GroupTexts::search(l10n));
    connect(m_searchButton, &QPushButton::clicked, this, [this] { search(); });
    searchRow->addWidget(m_searchButton);
    column->addLayout(searchRow);

    auto* spinnerColumn = new QVBoxLayout(m_spinnerPage);
    auto* ring = new ProgressRing(28, 2.5, m_spinnerPage);
    ring->setColor(colors.primary);
    spinnerColumn->addWidget(ring, 0, Qt::AlignCenter);

    auto* emptyColumn = new QVBoxLayout(m_emptyPage);
    emptyColumn->setSpacing(tokens.spacingMediumLarge);
    emptyColumn->addStretch(1);
    auto* icon = new QLabel(m_emptyPage);
    QColor iconColor = colors.onSurfaceVariant;
    iconColor.setAlpha(kAdminAddEmptyIconAlpha);
    icon->setPixmap(svgIconPixmap(ProfilePictureWidget::groupIcon.toString(), kAdminAddEmptyIconSize,
                                  iconColor, devicePixelRatioF()));
    emptyColumn->addWidget(icon, 0, Qt::AlignHCenter);
    m_emptyText->setObjectName(QStringLiteral("adminAddEmptyText"));
    // The text can be a message from the server. Without the plain format QLabel would guess, and
    // could render such a message as rich text.
    m_emptyText->setTextFormat(Qt::PlainText);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setWordWrap(true);
    m_emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
    emptyColumn->addWidget(m_emptyText);
    emptyColumn->addStretch(1);

    m_list->setObjectName(QStringLiteral("adminCandidateList"));
    m_list->onScrolled = [this] { onScroll(); };
    m_body->addWidget(m_spinnerPage);
    m_body->addWidget(m_list);
    m_body->addWidget(m_emptyPage);
    column->addWidget(m_body, 1);

    // The controller comes after the widgets because rebuild(), which its changed signal calls,
    // uses them. The signal is connected before loadInitial() starts, so that no change of the
    // first load is missed, and the direct rebuild() gives the body a defined state until then.
    m_members = std::make_unique<PagedController<InvitePlayer>>(
        pageSize,
        [this](int page, int size, std::function<void()>) { return fetchGroupMembers(page, size); });
    connect(m_members.get(), &PagedControllerBase::changed, this, [this] { rebuild(); });
    refreshConfirm();
    rebuild();
    spawnDetached(this, m_members->loadInitial(), kAdminAddTag);
}

GroupAdminAddScreen::~GroupAdminAddScreen() = default;

QCoro::Task<PagedListResponse<InvitePlayer>> GroupAdminAddScreen::fetchGroupMembers(int page, int size) {
    // Ids below 1 cannot name a group, so no request is sent; the reason goes into m_error for the
    // empty view.
    if (m_groupId < 1) {
        m_error = GroupTexts::invalidGroupId(AppLocalizations::current());
        co_return emptyMemberPage(page, size);
    }
    QPointer self(this);
    PageWait<ApiResponse<Json>> fetching =
        whilePageLives(this, kAdminAddGroups.fetchGroupMemberList(page, size, m_groupId));
    const ApiResponse<Json> response = co_await std::move(fetching);
    if (!self) {
        // The task must end with a page or an exception. Throwing avoids writing m_error in an
        // object that no longer exists.
        throw std::runtime_error("the admin page is gone");
    }
    if (response.success && response.result) {
        // Clears the reason of an earlier failure, so that a later empty list is not explained by
        // it.
        m_error.reset();
        co_return PagedListResponse<InvitePlayer>::fromJson(
            *response.result, [](const Json& item) { return InvitePlayer::fromJson(item); });
    }
    // A failed page ends the paging; the empty view says why.
    m_error = response.message.isEmpty() ? GroupTexts::membersLoadFailed(AppLocalizations::current())
                                         : response.message;
    co_return emptyMemberPage(page, size);
}

// Scrolling can report the same position near the end many times, so a further page is requested
// only when no load is running and the controller still has more.
void GroupAdminAddScreen::onScroll() {
    if (PagedRowRules::nearEnd(*m_list, loadMoreDistance) && !m_members->isLoading() &&
        !m_members->isLoadingMore() && m_members->hasMore()) {
        spawnDetached(this, m_members->loadNext(), kAdminAddTag);
    }
}

QList<qint64> GroupAdminAddScreen::listedIds() const {
    QList<qint64> ids;
    for (const InvitePlayer& member : m_shown) {
        ids.append(member.id);
    }
    return ids;
}

bool GroupAdminAddScreen::showsEmptyView() const {
    return m_body->currentWidget() == m_emptyPage;
}

QString GroupAdminAddScreen::emptyText() const {
    return m_emptyText->text();
}

// Keeps two views of the ticks in step: the set for quick lookup while rows are built, the list
// for the order of ticking. Ticking 7, then 3, then 7 again leaves just 3 in both. A search does
// not clear ticks, so a member hidden by the filter stays ticked and is still submitted.
void GroupAdminAddScreen::toggle(qint64 memberId) {
    if (m_tickedSet.remove(memberId)) {
        m_ticked.removeAll(memberId);
    } else {
        m_tickedSet.insert(memberId);
        m_ticked.append(memberId);
    }
    rebuild();
}

// m_appliedSearch changes only here, on Enter or the button. A rebuild caused by a tap or a loaded
// page therefore keeps filtering by the last applied text, not by what is being typed.
void GroupAdminAddScreen::search() {
    m_appliedSearch = m_field->text().trimmed();
    // An empty text starts over from the first page; any other only filters what is loaded.
    if (m_appliedSearch.isEmpty()) {
        // No direct rebuild here: it follows from the controller's changed signal.
        spawnDetached(this, m_members->loadInitial(), kAdminAddTag);
        return;
    }
    rebuild();
}

QWidget* GroupAdminAddScreen::makeRow(int index, QWidget* parent) {
    if (index < 0 || index >= int(m_shown.size())) {
        return nullptr;
    }
    const InvitePlayer& member = m_shown[std::size_t(index)];
    // The id is copied for the callback, because the next rebuild replaces m_shown and the
    // reference into it would dangle.
    const qint64 id = member.id;
    return new CandidateRow(
        member, m_tickedSet.contains(id), [this, id] { toggle(id); }, parent);
}

// Derives all that the body shows from the controller, the ticks and the applied search, so
// whatever changes one of these ends up here. m_shown must be replaced before setRows, since
// makeRow reads it by index.
void GroupAdminAddScreen::rebuild() {
    const bool loading = m_members->isLoading() || m_members->isLoadingMore();
    m_shown = filteredMembers(*m_members->items(), m_adminIds, m_appliedSearch);
    if (m_shown.empty()) {
        m_list->setRows(0, {});
        if (loading) {
            m_body->setCurrentWidget(m_spinnerPage);
        } else {
            // The error is shown only when there is no row to show; if a later page fails, the
            // members already listed stay visible.
            m_emptyText->setText(m_error.value_or(GroupTexts::noMembersToAdd(AppLocalizations::current())));
            m_body->setCurrentWidget(m_emptyPage);
        }
        return;
    }
    m_list->setRows(int(m_shown.size()),
                    [this](int index, QWidget* parent) { return makeRow(index, parent); });
    // The footer is replaced only when it is missing or the loading state has changed, so a tick
    // during loading does not restart the ring.
    if (!m_list->footer() || m_footerLoading != loading) {
        m_footerLoading = loading;
        m_list->setFooter(adminFooterRow(loading));
    }
    m_body->setCurrentWidget(m_list);
}

void GroupAdminAddScreen::refreshConfirm() {
    const QString label = GroupTexts::confirm(AppLocalizations::current());
    // The width stays that of the label, so the ring does not make the header jump.
    m_confirm->setText(label);
    // The size hint depends on the current text, so the label has to be set before measuring and
    // may be cleared only afterwards.
    m_confirm->setMinimumWidth(m_confirm->sizeHint().width());
    if (m_submitting) {
        m_confirm->setText(QString());
    }
    m_confirm->setEnabled(!m_submitting);
    m_confirmRing->setVisible(m_submitting);
}

void GroupAdminAddScreen::showSnack(const QString& text) {
    // Calling an empty std::function throws, so a page without this hook simply shows no message.
    if (m_hooks.snack) {
        m_hooks.snack(this, text);
    }
}

// Sends one entry for each tick and handles the answer. Calls made while an earlier one is waiting
// return at once, and with no ticks only a hint is shown.
QCoro::Task<> GroupAdminAddScreen::submit() {
    if (m_submitting) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    if (m_ticked.isEmpty()) {
        showSnack(GroupTexts::selectMembers(l10n));
        co_return;
    }
    QList<GroupAdminEntry> entries;
    // Entries follow the order of ticking: group 5 with 9 and then 4 ticked gives {5, 9}, {5, 4}.
    // They are a copy, so ticks changed during the wait do not affect the request.
    for (const qint64 id : std::as_const(m_ticked)) {
        entries.append({m_groupId, id});
    }
    QPointer self(this);
    // Set before the first wait, so that a second call made meanwhile sees it.
    m_submitting = true;
    refreshConfirm();
    std::exception_ptr failure;
    try {
        PageWait<ApiResponse<bool>> appointing =
            whilePageLives(this, kAdminAddGroups.setGroupAdmins(std::move(entries)));
        const ApiResponse<bool> response = co_await std::move(appointing);
        if (!self) {
            co_return;
        }
        // Success needs both the flag and a result of true; a missing result counts as a refusal.
        if (response.success && response.result.value_or(false)) {
            // The chats are refreshed before appointed is emitted, because that signal may close
            // the page this wait is tied to.
            if (m_hooks.refreshChats) {
                PageWait<> refreshing = whilePageLives(this, m_hooks.refreshChats());
                co_await std::move(refreshing);
                if (!self) {
                    co_return;
                }
            }
            Q_EMIT appointed();
        } else {
            // The ticks stay, so the user may confirm again.
            showSnack(GroupTexts::submitAdminsFailed(l10n, response.message));
        }
    } catch (...) {
        // The exception is kept and dealt with below, so that a failure also reaches the code that
        // makes the button usable again.
        failure = std::current_exception();
    }
    if (failure) {
        logDebug(kAdminAddTag, QStringLiteral("set group admins failed: ") + errorText(failure));
    }
    // Checked once more because a listener of appointed may have destroyed the page. Otherwise
    // success, refusal and exception all end here, with the button enabled and its label back.
    if (self) {
        m_submitting = false;
        refreshConfirm();
    }
}
