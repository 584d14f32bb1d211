/*
 * Shows a group's admins in a list and lets the user remove one or open the page that appoints
 * more. The constructor starts loadAdmins, which replaces m_admins from the service; rebuild then
 * turns m_loading, m_admins and m_removing into what is on screen. The state is therefore changed
 * first and rebuild called after it. The three actions are coroutines that may resume after the
 * page is gone, so each holds a QPointer to the page and tests it after a wait before touching
 * members. Dialogs, navigation and the chat refresh go through m_hooks, while the repository calls
 * are made directly.
 */
#include "screens/group/group_admin_list_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/group_texts.h"
#include "paths/app_routes.h"
#include "repositories/group_repository.h"
#include "screens/chat/chat_dialogs.h"
#include "screens/group/group_admin_add_screen.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "widgets/account/profile_picture.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/page_header.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kAdminListTag = QStringLiteral("[GroupAdminList]");

constexpr int kAdminRowHeight = 64;
constexpr int kAdminListIconSize = 22;
// Out of 255, so the icon of the empty view is drawn at about half strength.
constexpr int kAdminListEmptyIconSize = 64;
constexpr int kAdminListEmptyIconAlpha = 128;
// Where a row's title starts (margin, avatar, gap): the divider starts there too.
constexpr int kAdminDividerInset = 68;

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const GroupRepository kAdminListGroups;

// Blank names count as missing because both are trimmed first. The result is empty when neither
// name is set, and callers then fall back to the account.
QString adminName(const InvitePlayer& admin) {
    const QString inGroup = admin.hisNickName.trimmed();
    return inGroup.isEmpty() ? admin.nickName.trimmed() : inGroup;
}

// Whether `page` is (inside) the page the router shows on top.
bool isRouterTop(Router* router, QWidget* page) {
    const QList<Navigator*> navigators = router->visibleNavigators();
    // The last of the visible navigators decides what is on top. Without any navigator there is no
    // top page, and the answer is false.
    QWidget* top = navigators.isEmpty() ? nullptr : navigators.last()->topWidget();
    return top && page && (top == page || top->isAncestorOf(page));
}

} // namespace

GroupAdminListScreen::Hooks GroupAdminListScreen::defaultHooks(ChatStore* store) {
    Hooks hooks;
    hooks.snack = [](QWidget* context, const QString& text) { ChatDialogs::showTextSnack(context, text); };
    hooks.confirm = [](QWidget* context, ConfirmDialogTexts texts) {
        return ConfirmDialog::ask(context, std::move(texts));
    };
    // The hook may be called long after this function returns, so it holds a guarded pointer. If
    // the store has been destroyed by then, data() gives null and the add page gets hooks without
    // a chat store.
    QPointer<ChatStore> chats(store);
    hooks.addAdmins = [chats](QWidget* context, qint64 groupId, QList<qint64> adminIds) {
        return GroupAdminAddScreen::openOverWindow(context, groupId, std::move(adminIds),
                                                   GroupAdminAddScreen::defaultHooks(chats.data()));
    };
    // The same refresh as the add page's.
    hooks.refreshChats = GroupAdminAddScreen::defaultHooks(store).refreshChats;
    // Popping removes whatever page is on top, so the hook first makes sure that this is the given
    // page. Without a router, with nothing to pop, or with another page on top, it does nothing.
    hooks.close = [](QWidget* page) {
        Router* router = AppRoutes::router();
        if (router && router->canPop() && isRouterTop(router, page)) {
            router->pop();
        }
    };
    return hooks;
}

// Example: account "a17", a blank group nickname and nickname "Bo" give "a17(Bo)"; with both names
// blank the title is just "a17".
QString GroupAdminListScreen::titleOf(const InvitePlayer& admin) {
    const QString account = admin.account.trimmed();
    const QString name = adminName(admin);
    return name.isEmpty() ? account : account + u'(' + name + u')';
}

// Unlike titleOf, this ignores the group nickname. For account "a17", group nickname "Chief" and
// nickname "Bo", the row reads "a17(Chief)" but the question names "a17(Bo)".
QString GroupAdminListScreen::removalLabelOf(const InvitePlayer& admin) {
    const QString account = admin.account.trimmed();
    const QString nick = admin.nickName.trimmed();
    return nick.isEmpty() ? account : account + u'(' + nick + u')';
}

// Builds the header and a stack of two pages, spinner and list, between which rebuild switches.
// The hooks are stored before any signal is connected, since the click handlers read them.
GroupAdminListScreen::GroupAdminListScreen(qint64 groupId, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_groupId(groupId)
    , m_hooks(std::move(hooks))
    , m_back(PageHeader::backButton(this))
    , m_add(new QToolButton(this))
    , m_body(new QStackedWidget(this))
    , m_spinnerPage(new QWidget(m_body))
    , m_list(new MemberRowList(kAdminRowHeight, kAdminDividerInset, m_body)) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    const AppLocalizations& l10n = AppLocalizations::current();
    setObjectName(QStringLiteral("GroupAdminListScreen"));
    setProperty("groupId", QString::number(m_groupId));
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = PageHeader::row();
    header->setSpacing(tokens.spacingSmall);
    header->addWidget(m_back);
    header->addWidget(PageHeader::title(GroupTexts::adminListTitle(l10n), this));
    header->addStretch(1);
    m_add->setObjectName(QStringLiteral("adminAdd"));
    m_add->setAutoRaise(true);
    m_add->setCursor(Qt::PointingHandCursor);
    m_add->setIconSize(QSize(kAdminListIconSize, kAdminListIconSize));
    m_add->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/add.svg"), kAdminListIconSize,
                                       colors.onSurface, devicePixelRatioF())));
    header->addWidget(m_add);
    column->addLayout(header);
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_hooks.close) {
            m_hooks.close(this);
        }
    });
    connect(m_add, &QToolButton::clicked, this, [this] { spawnDetached(this, addAdmins(), kAdminListTag); });

    auto* spinnerColumn = new QVBoxLayout(m_spinnerPage);
    auto* ring = new ProgressRing(28, 2.5, m_spinnerPage);
    ring->setColor(colors.primary);
    spinnerColumn->addWidget(ring, 0, Qt::AlignCenter);
    m_list->setObjectName(QStringLiteral("adminList"));
    // A pull during a running load has no effect, because loadAdmins returns at once while
    // m_loading is set.
    m_list->onPullRefresh = [this] { spawnDetached(this, loadAdmins(), kAdminListTag); };
    m_body->addWidget(m_spinnerPage);
    m_body->addWidget(m_list);
    column->addWidget(m_body, 1);

    rebuild();
    // A QCoro task runs straight away up to its first suspension, so loadAdmins has already set
    // m_loading and switched to the spinner when the constructor returns.
    spawnDetached(this, loadAdmins(), kAdminListTag);
}

GroupAdminListScreen::~GroupAdminListScreen() = default;

// An empty m_admins is not enough, because it is also empty during the first load, when the
// spinner page is current. The list must be the current page and carry its footer.
bool GroupAdminListScreen::showsEmptyView() const {
    return m_body->currentWidget() == m_list && m_admins.empty() && m_list->footer();
}

// Called through the builder that rebuild gives to the list. An index outside m_admins yields null
// instead of a row.
QWidget* GroupAdminListScreen::makeRow(int index, QWidget* parent) {
    if (index < 0 || index >= int(m_admins.size())) {
        return nullptr;
    }
    const ThemeTokens& tokens = AppTheme::current();
    // This reference points into the vector, which a reload or a removal changes. It must not
    // outlive this call.
    const InvitePlayer& admin = m_admins[std::size_t(index)];
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("adminRow"));
    row->setProperty("adminId", admin.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(tokens.spacingLarge, 0, tokens.spacingMedium, 0);
    line->setSpacing(tokens.spacingMediumLarge);
    const QString avatar = admin.avatar.trimmed();
    const QString name = adminName(admin);
    auto* picture = new ProfilePictureWidget(avatar.isEmpty() ? std::nullopt : std::optional<QString>(avatar),
                                             avatarRadius, name.isEmpty() ? admin.account.trimmed() : name,
                                             ProfilePictureWidget::personIcon.toString(), row);
    line->addWidget(picture);
    auto* title = new ElidedLabel(row);
    title->setObjectName(QStringLiteral("adminTitle"));
    title->setFullText(titleOf(admin));
    line->addWidget(title, 1);
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("adminRemove"));
    remove->setAutoRaise(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setIconSize(QSize(kAdminListIconSize, kAdminListIconSize));
    remove->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/delete.svg"), kAdminListIconSize,
                                        tokens.scheme.error, row->devicePixelRatioF())));
    // Rows are made anew from the state, so a running removal is remembered in m_removing and not
    // in the button. A row built meanwhile comes up with its button disabled.
    remove->setEnabled(!m_removing.contains(admin.id));
    // The click handler keeps its own copy, because m_admins may have been replaced by the time
    // the button is pressed.
    const InvitePlayer target = admin;
    connect(remove, &QToolButton::clicked, this,
            [this, target] { spawnDetached(this, removeAdmin(target), kAdminListTag); });
    line->addWidget(remove);
    return row;
}

// The view for a group without admins, under the list so that a pull still reloads.
QWidget* GroupAdminListScreen::makeEmptyView() {
    const ThemeTokens& tokens = AppTheme::current();
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("adminEmptyView"));
    auto* column = new QVBoxLayout(view);
    // Pushes the icon down by a quarter of the window's height as it is when the view is made: a
    // height of 800 gives 200.
    const int gap = window()->height() / 4;
    column->setContentsMargins(0, gap, 0, tokens.spacingLarge);
    column->setSpacing(tokens.spacingMediumLarge);
    auto* icon = new QLabel(view);
    QColor iconColor = tokens.scheme.onSurfaceVariant;
    iconColor.setAlpha(kAdminListEmptyIconAlpha);
    icon->setPixmap(svgIconPixmap(QStringLiteral(":/icons/admin.svg"), kAdminListEmptyIconSize, iconColor,
                                  devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = new QLabel(view);
    text->setObjectName(QStringLiteral("adminEmptyText"));
    text->setTextFormat(Qt::PlainText);
    text->setText(GroupTexts::noAdmins(AppLocalizations::current()));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(tokens.scheme.onSurfaceVariant.name()));
    column->addWidget(text, 0, Qt::AlignHCenter);
    return view;
}

// Brings the screen in line with the state and can be called at any time. While loading it shows
// the spinner and leaves the rows as they are; they are renewed by the call made after m_loading
// is cleared.
void GroupAdminListScreen::rebuild() {
    if (m_loading) {
        m_body->setCurrentWidget(m_spinnerPage);
        return;
    }
    m_list->setRows(int(m_admins.size()),
                    [this](int index, QWidget* parent) { return makeRow(index, parent); });
    if (m_admins.empty()) {
        // An existing footer is kept, so repeated rebuilds of an empty list do not create a new
        // view each time.
        if (!m_list->footer()) {
            m_list->setFooter(makeEmptyView());
        }
    } else {
        m_list->setFooter(nullptr);
    }
    m_body->setCurrentWidget(m_list);
}

void GroupAdminListScreen::showSnack(const QString& text) {
    if (m_hooks.snack) {
        m_hooks.snack(this, text);
    }
}

// Runs one load at a time, guarded by m_loading. If the page survives, the flag is cleared at the
// end whether the service accepted, refused or threw; otherwise the spinner would stay and later
// loads would return at once.
QCoro::Task<> GroupAdminListScreen::loadAdmins() {
    if (m_loading) {
        co_return;
    }
    QPointer self(this);
    m_loading = true;
    // Must follow the setting of m_loading, which is what makes rebuild choose the spinner.
    rebuild();
    std::exception_ptr failure;
    try {
        PageWait<ApiResponse<QList<InvitePlayer>>> fetching =
            whilePageLives(this, kAdminListGroups.fetchGroupAdmins(m_groupId));
        const ApiResponse<QList<InvitePlayer>> response = co_await std::move(fetching);
        if (!self) {
            co_return;
        }
        if (response.success) {
            // A successful answer without a result counts as an empty list, which leads to the
            // empty view.
            const QList<InvitePlayer> admins = response.result.value_or(QList<InvitePlayer>());
            m_admins.assign(admins.begin(), admins.end());
        } else {
            // The old list stays.
            showSnack(GroupTexts::loadFailed(AppLocalizations::current(), response.message));
        }
    } catch (...) {
        // An exception is only logged and m_admins stays as it was; a refusal from the service is
        // shown to the user as a snack.
        failure = std::current_exception();
    }
    if (failure) {
        // Uses no member of the page, so it may run even when the page is already gone.
        logDebug(kAdminListTag, QStringLiteral("load admins failed: ") + errorText(failure));
    }
    if (self) {
        m_loading = false;
        rebuild();
    }
}

// Asks first, then removes the admin at the service, refreshes the chat list and drops the row.
// The admin is taken by value so that the coroutine owns it across the waits. Without a confirm
// hook nothing is removed.
QCoro::Task<> GroupAdminListScreen::removeAdmin(InvitePlayer admin) {
    const qint64 id = admin.id;
    if (m_removing.contains(id) || !m_hooks.confirm) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    QPointer self(this);
    ConfirmDialogTexts texts;
    texts.title = GroupTexts::removeAdminTitle(l10n);
    texts.body = GroupTexts::removeAdminQuestion(l10n, removalLabelOf(admin));
    texts.cancelLabel = GroupTexts::cancel(l10n);
    texts.confirmLabel = GroupTexts::confirm(l10n);
    texts.destructive = true;
    PageWait<std::optional<bool>> asking = whilePageLives(this, m_hooks.confirm(this, std::move(texts)));
    const std::optional<bool> answer = co_await std::move(asking);
    // A dismissed dialog (no value) and a plain "no" both end here. m_removing is tested again
    // because the id is entered only after the answer: a second question for the same admin could
    // have been confirmed during the wait.
    if (!self || answer != true || m_removing.contains(id)) {
        co_return;
    }
    m_removing.insert(id);
    // Disables the row's remove button for the length of the request.
    rebuild();
    std::exception_ptr failure;
    try {
        PageWait<ApiResponse<bool>> removing =
            whilePageLives(this, kAdminListGroups.removeGroupAdmin(m_groupId, id));
        const ApiResponse<bool> response = co_await std::move(removing);
        if (!self) {
            co_return;
        }
        // Both the success flag and a true result are needed. Success with a missing or false
        // result is reported as a failure.
        if (response.success && response.result.value_or(false)) {
            // The chat list is refreshed before the row goes, so the row stays with its button
            // disabled until the refresh is done.
            if (m_hooks.refreshChats) {
                PageWait<> refreshing = whilePageLives(this, m_hooks.refreshChats());
                co_await std::move(refreshing);
                if (!self) {
                    co_return;
                }
            }
            // Looks the admin up by id and not by position, since a reload during the waits may
            // have replaced or reordered the list.
            std::erase_if(m_admins, [id](const InvitePlayer& a) { return a.id == id; });
        } else {
            showSnack(GroupTexts::removeAdminFailed(AppLocalizations::current(), response.message));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logDebug(kAdminListTag, QStringLiteral("remove admin failed: ") + errorText(failure));
    }
    if (self) {
        // Reached after success, refusal and exception alike. After a failure the row is still
        // listed, and this gives it a working remove button again.
        m_removing.remove(id);
        rebuild();
    }
}

// Hands over the ids listed at the time of the click, so that the add page can leave those members
// out. If nobody was appointed, the list is not reloaded.
QCoro::Task<> GroupAdminListScreen::addAdmins() {
    if (!m_hooks.addAdmins) {
        co_return;
    }
    QList<qint64> ids;
    for (const InvitePlayer& admin : m_admins) {
        ids.append(admin.id);
    }
    QPointer self(this);
    PageWait<bool> adding = whilePageLives(this, m_hooks.addAdmins(this, m_groupId, ids));
    const bool added = co_await std::move(adding);
    if (!self || !added) {
        co_return;
    }
    // The hook reports only whether admins were appointed, not who, so the list is fetched again
    // instead of being extended here.
    PageWait<> loading = whilePageLives(this, loadAdmins());
    co_await std::move(loading);
}
