/*
 * Lets the user tick groups from a fetched list and link them to one community in a single
 * request. loadGroups() fills the rows, toggleSelection() records ticks in m_ticked, and submit()
 * sends them. All three change only the state members and then call rebuild(), which derives the
 * visible page, the confirm button and the row states from them. Leaving goes through the pop
 * hook: an empty value from the back arrow, true after a successful link.
 */
#include "screens/community/link_community_sub_group_screen.h"

#include "configs/player_role_enum.h"
#include "flows/community_sub_groups.h"
#include "paths/app_routes.h"
#include "repositories/group_repository.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/app_toast.h"
#include "widgets/page_header.h"
#include "widgets/progress_ring.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kLinkGroupsTag = QStringLiteral("[LinkSubGroups]");

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const GroupRepository kLinkGroupRepository;

// The values are indexes into m_body, so their order must match the order of the addWidget calls
// in the constructor.
enum LinkPage { kLinkLoading, kLinkError, kLinkEmpty, kLinkList };

} // namespace

LinkCommunitySubGroupScreen::Hooks LinkCommunitySubGroupScreen::defaultHooks() {
    Hooks hooks;
    hooks.toast = [](const QString& text) { AppToast::instance().show(text); };
    hooks.pop = [](const QVariant& value) {
        // The router may be absent, and a page at the bottom of the stack cannot be popped; in
        // both cases the request to close does nothing.
        if (Router* router = AppRoutes::router(); router && router->canPop()) {
            router->pop(value);
        }
    };
    return hooks;
}

// Builds all four body pages once; later changes only switch between them. Loading starts at the
// end, when every widget that rebuild() touches exists.
LinkCommunitySubGroupScreen::LinkCommunitySubGroupScreen(qint64 communityId, SignalRProvider* hub,
                                                         Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_communityId(communityId)
    , m_hub(hub)
    , m_hooks(std::move(hooks))
    , m_confirm(new QPushButton(QStringLiteral("确定关联"), this))
    , m_body(new QStackedWidget(this))
    , m_errorLabel(new QLabel)
    , m_retry(new QPushButton(QStringLiteral("重试")))
    , m_empty(new QLabel(QStringLiteral("暂无可关联的普通群。\n仅显示您创建、且尚未归属其它社群的群。")))
    , m_list(new QVBoxLayout) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    setObjectName(QStringLiteral("LinkCommunitySubGroupScreen"));
    setProperty("communityId", QString::number(communityId));
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QHBoxLayout* header = PageHeader::rowWithBack(this, QStringLiteral("关联已有群"), [this] {
        if (m_hooks.pop) {
            m_hooks.pop(QVariant());
        }
    });
    m_confirm->setObjectName(QStringLiteral("linkConfirm"));
    m_confirm->setFlat(true);
    m_confirm->setCursor(Qt::PointingHandCursor);
    // The ring is a plain child of the button, outside any layout, so rebuild() has to centre it
    // by hand. It finds the ring by the object name given here.
    auto* confirmRing = new ProgressRing(16, 2, m_confirm);
    confirmRing->setColor(colors.primary);
    confirmRing->setObjectName(QStringLiteral("linkConfirmRing"));
    connect(m_confirm, &QPushButton::clicked, this,
            [this] { spawnDetached(this, submit(), kLinkGroupsTag); });
    header->addWidget(m_confirm);
    column->addLayout(header);

    auto* loading = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loading);
    auto* ring = new ProgressRing(28, 2.5, loading);
    ring->setColor(colors.primary);
    loadingColumn->addWidget(ring, 0, Qt::AlignCenter);

    auto* failure = new QWidget;
    auto* failureColumn = new QVBoxLayout(failure);
    failureColumn->addStretch(1);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    // Plain text, because the message can come from the service and must not be read as markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(colors.error.name()));
    failureColumn->addWidget(m_errorLabel);
    m_retry->setObjectName(QStringLiteral("linkRetry"));
    connect(m_retry, &QPushButton::clicked, this,
            [this] { spawnDetached(this, loadGroups(), kLinkGroupsTag); });
    failureColumn->addWidget(m_retry, 0, Qt::AlignHCenter);
    failureColumn->addStretch(1);

    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setTextFormat(Qt::PlainText);

    auto* listPage = new QWidget;
    auto* listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    auto* hint = new QLabel(QStringLiteral("选择要关联为本社群子群的普通群（可多选）"), listPage);
    hint->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge,
                             tokens.spacingMedium);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
    listColumn->addWidget(hint);
    auto* scroll = new QScrollArea(listPage);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* rows = new QWidget;
    m_list->setParent(nullptr);
    rows->setLayout(m_list);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    // This stretch stays the last item of the list: it keeps a few rows at the top, and
    // loadGroups() inserts each row just before it.
    m_list->addStretch(1);
    scroll->setWidget(rows);
    listColumn->addWidget(scroll, 1);

    // Added in the order of LinkPage, since setCurrentIndex() relies on it.
    m_body->addWidget(loading);
    m_body->addWidget(failure);
    m_body->addWidget(m_empty);
    m_body->addWidget(listPage);
    column->addWidget(m_body, 1);

    // Puts the widgets in their loading state before the fetch is started.
    rebuild();
    spawnDetached(this, loadGroups(), kLinkGroupsTag);
}

LinkCommunitySubGroupScreen::~LinkCommunitySubGroupScreen() = default;

QString LinkCommunitySubGroupScreen::titleOf(const LinkableGroup& group) {
    return group.name.isEmpty() ? QStringLiteral("未命名群") : group.name;
}

QString LinkCommunitySubGroupScreen::subtitleOf(const LinkableGroup& group) {
    // An unknown kind value gives no enum and falls back to the label for a plain group, so the
    // row still has a subtitle.
    const std::optional<GroupingKindEnum> kind = GroupingKindEnum::fromValue(group.groupKind);
    const QString label = kind ? kind->description() : QStringLiteral("普通群");
    return label + QStringLiteral(" · ") + QString::number(group.memberCount) + QStringLiteral(" 人");
}

QList<qint64> LinkCommunitySubGroupScreen::listedIds() const {
    QList<qint64> ids;
    for (const LinkableGroup& group : m_groups) {
        ids << group.groupId;
    }
    return ids;
}

// The one place where state becomes visible; call it after any change to the loading, error, tick
// or submitting members. It may run often, as it only sets properties on existing widgets and
// creates none.
void LinkCommunitySubGroupScreen::rebuild() {
    // The first match wins: loading hides an old error, and an error hides the empty notice, which
    // would otherwise claim that there are no groups after a failed fetch.
    m_body->setCurrentIndex(m_loading            ? kLinkLoading
                            : !m_error.isEmpty() ? kLinkError
                            : m_groups.empty()   ? kLinkEmpty
                                                 : kLinkList);
    m_errorLabel->setText(m_error);
    m_confirm->setEnabled(!m_ticked.isEmpty() && !m_submitting);
    // The text goes away while submitting to make room for the ring in the middle of the button.
    m_confirm->setText(m_submitting ? QString() : QStringLiteral("确定关联"));
    if (auto* ring = m_confirm->findChild<ProgressRing*>(QStringLiteral("linkConfirmRing"))) {
        ring->setVisible(m_submitting);
        // Centres the ring by hand: in a button 80 wide, a ring 16 wide starts at x = (80 - 16) /
        // 2 = 32.
        ring->move((m_confirm->width() - ring->width()) / 2, (m_confirm->height() - ring->height()) / 2);
    }
    for (QCheckBox* row : m_rows) {
        const qint64 id = row->property("groupId").toLongLong();
        // m_ticked is the truth and the box only mirrors it, so setting the box must not send
        // signals as if the user had changed it.
        const QSignalBlocker quiet(row);
        row->setChecked(m_ticked.contains(id));
        row->setEnabled(!m_submitting);
    }
}

// Runs once from the constructor and again from the retry button. A failure leaves the old rows in
// place but shows the error page over them.
QCoro::Task<> LinkCommunitySubGroupScreen::loadGroups() {
    QPointer self(this);
    m_loading = true;
    m_error.clear();
    rebuild();
    PageWait<ApiResponse<QList<LinkableGroup>>> fetching =
        whilePageLives(this, kLinkGroupRepository.fetchLinkableGroups());
    const ApiResponse<QList<LinkableGroup>> response = co_await std::move(fetching);
    // The page may have been destroyed during the wait; no member may be touched before this
    // check.
    if (!self) {
        co_return;
    }
    m_loading = false;
    if (response.success) {
        const QList<LinkableGroup> groups = response.result.value_or(QList<LinkableGroup>());
        m_groups.assign(groups.begin(), groups.end());
        // Deleting a row also takes it out of the layout, so only the stretch is left when the new
        // rows go in.
        qDeleteAll(m_rows);
        m_rows.clear();
        for (const LinkableGroup& group : m_groups) {
            auto* row = new QCheckBox(titleOf(group) + u'\n' + subtitleOf(group));
            row->setObjectName(QStringLiteral("linkGroup%1").arg(group.groupId));
            row->setProperty("groupId", group.groupId);
            row->setContentsMargins(AppTheme::current().spacingLarge, AppTheme::current().spacingMedium,
                                    AppTheme::current().spacingLarge, AppTheme::current().spacingMedium);
            // Copied so that the handler doesn't hold a reference into m_groups, which the next
            // load replaces.
            const qint64 id = group.groupId;
            connect(row, &QCheckBox::clicked, this, [this, id] { toggleSelection(id); });
            // Goes in before the closing stretch: with the stretch alone the count is 1 and the
            // first row lands at 0, the second at 1, which keeps the service's order.
            m_list->insertWidget(m_list->count() - 1, row);
            m_rows << row;
        }
    } else {
        m_error = response.message.isEmpty() ? QStringLiteral("加载失败") : response.message;
    }
    rebuild();
}

// Flips membership in m_ticked, then lets rebuild() set the box from it. Ticking 5, 9 and then 5
// again leaves just 9.
void LinkCommunitySubGroupScreen::toggleSelection(qint64 groupId) {
    if (m_ticked.contains(groupId)) {
        m_ticked.removeAll(groupId);
    } else {
        m_ticked << groupId;
    }
    rebuild();
}

QCoro::Task<> LinkCommunitySubGroupScreen::submit() {
    // Keeps a second call from sending the same request while the first is still out; the disabled
    // button covers clicks only.
    if (m_submitting) {
        co_return;
    }
    if (m_ticked.isEmpty()) {
        m_hooks.toast(QStringLiteral("请至少选择一个群"));
        co_return;
    }
    m_submitting = true;
    rebuild();
    // A copy of what is sent, so the count in the closing toast is compared with this request and
    // not with later ticks.
    const QList<qint64> groupIds = m_ticked;
    PageWait<ApiResponse<qint64>> linking =
        whilePageLives(this, CommunitySubGroups::link(m_hub, m_communityId, groupIds));
    const ApiResponse<qint64> response = co_await std::move(linking);
    // Reset before the answer is judged, so a failed attempt leaves the ticks in place and the
    // button ready for another try.
    m_submitting = false;
    rebuild();
    const qint64 linked = response.result.value_or(0);
    // A success that linked nothing is treated as a failure, and the page stays open.
    if (!response.success || linked <= 0) {
        m_hooks.toast(response.failureText(QStringLiteral("关联失败")));
        co_return;
    }
    // Fewer links than asked for still count as success, but the toast says so: 2 of 3 ticked
    // groups gives "2/3", all 3 gives just the number.
    m_hooks.toast(linked == groupIds.size()
                      ? QStringLiteral("已成功关联 %1 个群").arg(linked)
                      : QStringLiteral("已关联 %1/%2 个群").arg(linked).arg(groupIds.size()));
    // True tells the opener that something changed; the back arrow passes an empty value instead.
    if (m_hooks.pop) {
        m_hooks.pop(QVariant(true));
    }
}
