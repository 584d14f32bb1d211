/*
 * Runs the settings page of one group: its members, texts, picture, switches, and leaving or
 * disbanding it. The constructor builds the rows and starts the loads; from then on handlers
 * change the page's fields and call rebuild(), which writes that state into the widgets. Requests
 * are coroutines that may outlive the page, so those that touch it after a wait depend on its
 * still being there and open. Saved changes go on to the local cache, the chat list or the hub, as
 * each needs. The page ends through close(), which works once and sends an answer with the
 * finished signal.
 */
#include "screens/group/group_setting_screen.h"

#include "configs/player_role_enum.h"
#include "flows/group_departure.h"
#include "flows/group_member_removal.h"
#include "l10n/app_localizations.h"
#include "l10n/group_texts.h"
#include "l10n/message_actions_texts.h"
#include "local/cached_group_settings.h"
#include "local/message_local_store.h"
#include "models/chat_json_rules.h"
#include "models/chat_signalr_handlers.h"
#include "models/upload_config.h"
#include "paths/app_routes.h"
#include "repositories/chat_local_repository.h"
#include "repositories/community_repository.h"
#include "repositories/group_repository.h"
#include "screens/chat/chat_dialogs.h"
#include "screens/group/group_join_qr_card.h"
#include "screens/group/group_member_grid.h"
#include "session/common_util.h"
#include "session/storage_provider.h"
#include "settings/setting_keys.h"
#include "settings/settings_service.h"
#include "signal/signalr_hub_client.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/json/json_reader.h"
#include "utils/log.h"
#include "utils/shown_text.h"
#include "utils/paged_controller.h"
#include "utils/shown_text.h"
#include "widgets/account/account_list_row.h"
#include "widgets/account/profile_picture.h"
#include "widgets/app_toast.h"
#include "widgets/button_styles.h"
#include "widgets/confirm_dialog.h"
#include "widgets/expanding_edit_row.h"
#include "widgets/expanding_panel_row.h"
#include "widgets/local_search_bar.h"
#include "widgets/page_header.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"
#include <QCheckBox>
#include <QSignalBlocker>

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QString kGroupSettingTag = QStringLiteral("[GroupSetting]");

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const GroupRepository kSettingGroups;

constexpr int kSettingIcon = 22;
constexpr int kSettingAvatarRadius = 64;
constexpr int kSettingAvatarVeilAlpha = 115; // 45 %
constexpr int kSettingAnnouncementMax = 200;
constexpr int kSettingNameMax = 30;

// A hub event's group id: an integer, or (when texts count) a text holding one; 0 otherwise.
qint64 settingEventGroupId(const std::optional<ChatSignalRHandlers::Json>& map, bool textCounts) {
    // Without a map, or with an id of another type, the result is 0, which matchesGroup() refuses,
    // so such an event concerns no group.
    if (!map) {
        return 0;
    }
    const ChatSignalRHandlers::Json value = ChatSignalRHandlers::field(*map, "groupId");
    // The condition is the whole expression before the question mark: an integer counts in either
    // case, a string only with textCounts.
    return value.is_number_integer() || (textCounts && value.is_string()) ? JsonReader::toInt64(value) : 0;
}

QWidget* settingDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(AppTheme::current().dividerColor.name()));
    return line;
}

} // namespace

// Connects the page to the application's dialogs and router. It leaves openAdmins, openProfile,
// invite and mediaCache alone; the methods that use those test them first and do without when they
// are empty.
GroupSettingScreen::Hooks GroupSettingScreen::defaultHooks() {
    Hooks hooks;
    hooks.confirm = [](QWidget* context, ConfirmDialogTexts texts) {
        return ConfirmDialog::ask(context, std::move(texts));
    };
    hooks.snack = [](QWidget* context, const QString& text) { ChatDialogs::showTextSnack(context, text); };
    hooks.canPop = [] {
        Router* router = AppRoutes::router();
        return router && router->canPop();
    };
    hooks.pop = [] {
        if (Router* router = AppRoutes::router()) {
            router->pop();
        }
    };
    hooks.go = [](const QString& location) {
        if (Router* router = AppRoutes::router()) {
            router->go(location);
        }
    };
    hooks.pickAvatar = [](QWidget* context, QString title) {
        return pickAndCropSquareAvatar(context, title);
    };
    hooks.toast = [](const QString& text) { AppToast::instance().show(text); };
    return hooks;
}

// Builds the rows whatever the user's role is, because role and group kind can change while the
// page is open; rebuild() then shows or hides them. The row pointers start as null and are filled
// in the body, so rebuild() may run only after the last row exists.
GroupSettingScreen::GroupSettingScreen(ChatRoom room, ChatStore* store, SignalRProvider* hub, Hooks hooks,
                                       QWidget* parent)
    : QWidget(parent)
    , m_room(std::move(room))
    , m_store(store)
    , m_hub(hub)
    , m_hooks(std::move(hooks))
    , m_back(PageHeader::backButton(this))
    , m_title(PageHeader::title(GroupTexts::settingsTitle(AppLocalizations::current()), this))
    , m_subtitle(new QLabel(this))
    , m_scroll(new QScrollArea(this))
    , m_grid(nullptr)
    , m_countLine(new QLabel)
    , m_loadingRing(new ProgressRing(24, 2.5))
    , m_announcementRow(nullptr)
    , m_nicknameRow(nullptr)
    , m_nameRow(nullptr)
    , m_leaveRow(nullptr)
    , m_qrRow(nullptr)
    , m_avatarRow(nullptr)
    , m_adminsRow(nullptr)
    , m_clearRow(nullptr)
    , m_clearRing(nullptr)
    , m_soundRow(nullptr)
    , m_pinRow(nullptr)
    , m_muteRow(nullptr)
    , m_forbidRow(nullptr)
    , m_soundSwitch(nullptr)
    , m_pinSwitch(nullptr)
    , m_muteSwitch(nullptr)
    , m_forbidSwitch(nullptr) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    const AppLocalizations& l10n = AppLocalizations::current();
    setObjectName(QStringLiteral("GroupSettingScreen"));
    setAutoFillBackground(true);

    // Used for the service and the cache, while m_room.id identifies the room in the chat list.
    // Several methods below do nothing when this is less than 1.
    m_groupId = m_room.labelTargetId();
    // The last name the service accepted; cancelling an edit goes back to it.
    m_nameSaved = m_room.name;
    m_isPinned = m_room.isPinned;
    m_groupSoundEnabled = SettingsService::instance().getValue<bool>(SettingKeys::groupMessageSoundEnabled);
    m_avatarMedia = m_room.avatarMedia;
    // The room's own address comes first, then one resolved from its media, and an empty text when
    // neither exists.
    m_avatarUrl = m_room.hasAvatar() ? *m_room.avatar
                                     : UploadConfig::resolveAvatarUrl(m_avatarMedia).value_or(QString());
    // Community and kind are taken from the room for now; the settings answer may replace both.
    m_communityId = m_room.communityId;
    m_groupKind = m_room.groupKind > 0 ? m_room.groupKind : 1;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = PageHeader::row();
    header->addWidget(m_back);
    header->addSpacing(4);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(m_title);
    m_subtitle->setObjectName(QStringLiteral("groupSettingSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px;").arg(colors.onSurfaceVariant.name()));
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* content = new QWidget;
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, tokens.spacingLarge);
    body->setSpacing(0);

    GroupMemberGrid::Lookup lookup;
    lookup.remarkOf = [this](qint64 playerId) {
        return m_store ? m_store->contactRemarkOf(playerId) : QString();
    };
    lookup.displayName = [this](const InvitePlayer& member) { return memberDisplayName(member); };
    m_grid = new GroupMemberGrid(std::move(lookup), content);
    // The count line depends on the query. rebuild() gives the grid its state again, but
    // setState() does not emit queryChanged, so this does not go round in circles.
    connect(m_grid, &GroupMemberGrid::queryChanged, this, [this] { rebuild(); });
    // The expanded flag is kept here and handed back to the grid. Nothing below resets it, so the
    // members stay expanded while the page lives.
    connect(m_grid, &GroupMemberGrid::expandRequested, this, [this] {
        m_membersExpanded = true;
        updateGrid();
    });
    connect(m_grid, &GroupMemberGrid::memberTapped, this, [this](const InvitePlayer& member) {
        spawnDetached(this, openMemberProfile(member), kGroupSettingTag);
    });
    connect(m_grid, &GroupMemberGrid::removeTapped, this, [this](const InvitePlayer& member) {
        spawnDetached(this, deleteMember(member), kGroupSettingTag);
    });
    connect(m_grid, &GroupMemberGrid::addTapped, this,
            [this] { spawnDetached(this, openInvite(), kGroupSettingTag); });
    body->addWidget(m_grid);

    m_countLine->setObjectName(QStringLiteral("groupMemberCount"));
    m_countLine->setAlignment(Qt::AlignCenter);
    m_countLine->setTextFormat(Qt::PlainText);
    m_countLine->setContentsMargins(0, tokens.spacingSmall, 0, tokens.spacingSmall);
    m_countLine->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px;").arg(colors.onSurfaceVariant.name()));
    body->addWidget(m_countLine);
    m_loadingRing->setColor(colors.primary);
    body->addWidget(m_loadingRing, 0, Qt::AlignHCenter);
    body->addSpacing(tokens.spacingSmall);
    body->addWidget(settingDivider(content));

    // Creates an edit row and appends it to the page at once, so the order of the calls is the
    // order on screen.
    const auto editRow = [&](const QString& icon, const QString& title, const QString& hint, int minLines,
                             int maxLines, int maxLength) {
        ExpandingEditRow::Spec spec;
        spec.iconPath = icon;
        spec.title = title;
        spec.hint = hint;
        spec.minLines = minLines;
        spec.maxLines = maxLines;
        spec.maxLength = maxLength;
        spec.cancelText = GroupTexts::cancel(l10n);
        spec.saveText = GroupTexts::save(l10n);
        auto* row = new ExpandingEditRow(std::move(spec), content);
        body->addWidget(row);
        return row;
    };
    // The rows in their order; rebuild() shows those the user's role and the group's kind allow.
    auto* qrHolder = new QWidget;
    auto* qrColumn = new QVBoxLayout(qrHolder);
    qrColumn->setContentsMargins(0, 0, 0, 0);
    m_qrRow = new ExpandingPanelRow(QStringLiteral(":/icons/qr_scanner.svg"), GroupTexts::qrRowTitle(l10n),
                                    qrHolder, content);
    m_qrRow->setObjectName(QStringLiteral("groupQrRow"));
    connect(m_qrRow, &ExpandingPanelRow::headerTapped, this, [this, qrColumn] {
        // The card fetches its code when it is made: only for someone who looks.
        if (!m_qrCard) {
            // Made at the first tap and then kept; later taps only open and close the row around
            // it.
            m_qrCard = new GroupJoinQrCard(m_room.id);
            qrColumn->addWidget(m_qrCard);
        }
        m_qrRow->setOpen(!m_qrRow->isOpen());
    });
    body->addWidget(m_qrRow);

    m_announcementRow =
        editRow(QStringLiteral(":/icons/announcement.svg"), GroupTexts::announcementTitle(l10n),
                GroupTexts::announcementHint(l10n), 3, 6, kSettingAnnouncementMax);
    m_announcementRow->setObjectName(QStringLiteral("groupAnnouncementRow"));

    m_avatarRow = new ExpandingPanelRow(QStringLiteral(":/icons/image.svg"), GroupTexts::uploadAvatar(l10n),
                                        buildAvatarPanel(), content);
    m_avatarRow->setObjectName(QStringLiteral("groupAvatarRow"));
    connect(m_avatarRow, &ExpandingPanelRow::headerTapped, this, [this] {
        // Opening the row again clears the "uploaded" mark, which otherwise keeps the picture
        // button disabled after a successful upload.
        if (!m_avatarRow->isOpen()) {
            m_avatarUploaded = false;
        }
        m_avatarRow->setOpen(!m_avatarRow->isOpen());
        rebuild();
    });
    body->addWidget(m_avatarRow);

    m_nicknameRow = editRow(QStringLiteral(":/icons/badge.svg"), GroupTexts::groupNicknameTitle(l10n),
                            GroupTexts::groupNicknameHint(l10n), 1, 2, kSettingNameMax);
    m_nicknameRow->setObjectName(QStringLiteral("groupNicknameRow"));
    m_nameRow = editRow(QStringLiteral(":/icons/edit.svg"), GroupTexts::groupNameTitle(l10n),
                        GroupTexts::groupNameHint(l10n), 1, 2, kSettingNameMax);
    m_nameRow->setObjectName(QStringLiteral("groupNameRow"));
    m_nameRow->setText(m_room.name);

    m_adminsRow = new AccountListRow(QStringLiteral(":/icons/badge.svg"), GroupTexts::adminsRowTitle(l10n),
                                     QString(), content);
    m_adminsRow->setObjectName(QStringLiteral("groupAdminsRow"));
    connect(m_adminsRow, &QAbstractButton::clicked, this,
            [this] { spawnDetached(this, openAdmins(), kGroupSettingTag); });
    body->addWidget(m_adminsRow);

    m_clearRow = new AccountListRow(QStringLiteral(":/icons/delete.svg"), GroupTexts::clearMessages(l10n),
                                    QString(), content);
    m_clearRow->setObjectName(QStringLiteral("groupClearRow"));
    m_clearRow->setAccentColor(colors.error);
    // A child of the row but not part of a layout; rebuild() moves it into place.
    m_clearRing = new ProgressRing(16, 2, m_clearRow);
    m_clearRing->setColor(colors.error);
    m_clearRing->hide();
    connect(m_clearRow, &QAbstractButton::clicked, this,
            [this] { spawnDetached(this, clearGroupMessages(), kGroupSettingTag); });
    body->addWidget(m_clearRow);

    // Builds a row with icon, title and check box. `box` is a reference to the caller's pointer,
    // so the call also fills members such as m_pinSwitch; the check box's object name is the row's
    // with "Switch" added.
    const auto switchRow = [&](const QString& icon, const QString& title, const QString& name,
                               QCheckBox*& box) {
        auto* row = new QWidget(content);
        row->setObjectName(name);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingLarge,
                                 tokens.spacingMediumLarge);
        line->setSpacing(tokens.spacingLarge);
        auto* iconLabel = new QLabel(row);
        iconLabel->setPixmap(svgIconPixmap(icon, kSettingIcon, colors.onSurface, devicePixelRatioF()));
        line->addWidget(iconLabel);
        auto* titleLabel = new QLabel(title, row);
        titleLabel->setTextFormat(Qt::PlainText);
        line->addWidget(titleLabel, 1);
        box = new QCheckBox(row);
        box->setObjectName(name + QStringLiteral("Switch"));
        line->addWidget(box);
        body->addWidget(row);
        return row;
    };
    m_soundRow = switchRow(QStringLiteral(":/icons/msg_volume_off.svg"), GroupTexts::doNotDisturb(l10n),
                           QStringLiteral("groupSound"), m_soundSwitch);
    m_pinRow = switchRow(QStringLiteral(":/icons/pin_outline.svg"), GroupTexts::stickyChat(l10n),
                         QStringLiteral("groupPin"), m_pinSwitch);
    m_muteRow = switchRow(QStringLiteral(":/icons/lock.svg"), GroupTexts::groupMute(l10n),
                          QStringLiteral("groupMute"), m_muteSwitch);
    m_forbidRow = switchRow(QStringLiteral(":/icons/person_add.svg"), GroupTexts::forbidAddingFriends(l10n),
                            QStringLiteral("groupForbid"), m_forbidSwitch);
    // "Do Not Disturb" is on while group sounds are off; the setting keeps its meaning.
    connect(m_soundSwitch, &QCheckBox::clicked, this, [this](bool quiet) { setGroupSoundEnabled(!quiet); });
    // Connected to clicked, which setChecked() does not emit: a value written by rebuild() sends
    // no request.
    connect(m_pinSwitch, &QCheckBox::clicked, this,
            [this](bool on) { spawnDetached(this, updatePinned(on), kGroupSettingTag); });
    connect(m_muteSwitch, &QCheckBox::clicked, this,
            [this](bool on) { spawnDetached(this, updateGroupMute(on), kGroupSettingTag); });
    connect(m_forbidSwitch, &QCheckBox::clicked, this,
            [this](bool on) { spawnDetached(this, updateForbidMemberAddFriend(on), kGroupSettingTag); });

    m_leaveRow = new AccountListRow(QStringLiteral(":/icons/delete.svg"), QString(), QString(), content);
    m_leaveRow->setObjectName(QStringLiteral("groupLeaveRow"));
    m_leaveRow->setAccentColor(colors.error);
    // The role is looked up at the moment of the tap, so the action fits the user's role then, not
    // the one he had when the page opened.
    connect(m_leaveRow, &QAbstractButton::clicked, this,
            [this] { spawnDetached(this, isOwner() ? disbandGroup() : leaveGroup(), kGroupSettingTag); });
    body->addWidget(m_leaveRow);
    body->addStretch(1);

    m_scroll->setObjectName(QStringLiteral("groupSettingScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(content);
    column->addWidget(m_scroll, 1);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });

    // The announcement: the result follows what was saved, so the field's edits change nothing here.
    connect(m_announcementRow, &ExpandingEditRow::headerTapped, this,
            [this] { m_announcementRow->setOpen(!m_announcementRow->isOpen()); });
    connect(m_announcementRow, &ExpandingEditRow::cancelTapped, this, [this] { cancelAnnouncementEdit(); });
    connect(m_announcementRow, &ExpandingEditRow::saveTapped, this,
            [this] { spawnDetached(this, saveAnnouncement(), kGroupSettingTag); });
    connect(m_nameRow, &ExpandingEditRow::headerTapped, this,
            [this] { m_nameRow->setOpen(!m_nameRow->isOpen()); });
    connect(m_nameRow, &ExpandingEditRow::cancelTapped, this, [this] { cancelGroupNameEdit(); });
    connect(m_nameRow, &ExpandingEditRow::saveTapped, this,
            [this] { spawnDetached(this, saveGroupName(), kGroupSettingTag); });
    // Unlike the two rows above, this one goes through a coroutine: the nickname is fetched first
    // and the row opens afterwards.
    connect(m_nicknameRow, &ExpandingEditRow::headerTapped, this,
            [this] { spawnDetached(this, toggleGroupNicknamePanel(), kGroupSettingTag); });
    connect(m_nicknameRow, &ExpandingEditRow::cancelTapped, this, [this] { cancelGroupNicknameEdit(); });
    connect(m_nicknameRow, &ExpandingEditRow::saveTapped, this,
            [this] { spawnDetached(this, saveGroupNickname(), kGroupSettingTag); });

    // The controller calls this for each page of members it wants; its changed signal below then
    // redraws the page, count line and loading ring included.
    m_members = std::make_unique<PagedController<InvitePlayer>>(
        memberPageSize,
        [this](int page, int size, std::function<void()>) { return fetchGroupMembers(page, size); });
    connect(m_members.get(), &PagedControllerBase::changed, this, [this] { rebuild(); });
    if (m_store) {
        // Roles reach the page through the chat list.
        connect(m_store, &ChatStore::changed, this, [this] { rebuild(); });
    }
    // Called once before the loads start, so the page shows what the room already tells.
    rebuild();

    // These loads run side by side and may end in any order. m_settingsLoaded and m_nicknameLoaded
    // keep a late cache read from replacing what the service answered.
    spawnDetached(this, m_members->loadInitial(), kGroupSettingTag);
    loadCurrentUser();
    spawnDetached(this, hydrateGroupSettingsFromCache(), kGroupSettingTag);
    spawnDetached(this, loadGroupSettingsIfNeeded(), kGroupSettingTag);
    spawnDetached(this, subscribeHubEventsIfNeeded(), kGroupSettingTag);
}

// Marked closed before the subscriptions go, so a handler or rebuild() that still runs meanwhile
// returns at once.
GroupSettingScreen::~GroupSettingScreen() {
    m_closed = true;
    m_subscriptions.disposeAll();
}

// Tells whether a room id means the group with this number. For 42 it accepts "42", "g:42" and
// "group-42" but not "42x"; "a-b-42" fails too, since only one prefix is taken off. An empty room
// id and a number of 0 or less match nothing.
bool GroupSettingScreen::matchesGroup(const QString& roomId, qint64 groupId) {
    if (groupId <= 0) {
        return false;
    }
    const QString id = roomId.trimmed();
    if (id.isEmpty()) {
        return false;
    }
    if (id == QString::number(groupId)) {
        return true;
    }
    static const QRegularExpression prefix(QStringLiteral("^[a-zA-Z]+[_:\\-]"));
    // Compares as numbers, so leading zeros do not matter: "g_042" means 42 as well. A text that
    // is not wholly a number fails.
    const auto asId = [groupId](const QString& text) {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        return ok && value >= 1 && value == groupId;
    };
    QString rest = id;
    rest.remove(prefix);
    return asId(rest) || asId(id);
}

// A group outside a community has no subtitle, and rebuild() then hides the line.
std::optional<QString> GroupSettingScreen::groupTypeSubtitle(qint64 communityId, int groupKind) {
    if (communityId < 1) {
        return std::nullopt;
    }
    return GroupTexts::communityGroupSubtitle(groupKind);
}

// --- role and kind ---

int GroupSettingScreen::resolveMyGroupRole() const {
    // The role in the room handed to the page is only the starting value. The chat list's entry
    // replaces it when there is one, which is how a role changed later gets here.
    int code = m_room.myGroupRole;
    if (m_store) {
        for (const ChatRoom& listed : m_store->chatRooms()) {
            // The type is compared along with the id, so a room of another type with the same id
            // does not lend its role.
            if (listed.type == ChatType::group && listed.id == m_room.id) {
                code = listed.myGroupRole;
                break;
            }
        }
    }
    const std::optional<GroupRoleEnum> role = GroupRoleEnum::fromValue(code);
    // A code the enum does not know becomes the plain player role, so an unknown value opens none
    // of the manager rows.
    return role ? int(GroupRoleEnum::Value(*role)) : int(GroupRoleEnum::player);
}

// The group's builder counts as a manager too, so an owner gets the manager rows plus those shown
// to isOwner() alone.
bool GroupSettingScreen::isGroupManager() const {
    const int role = resolveMyGroupRole();
    return role == GroupRoleEnum::groupBuilder || role == GroupRoleEnum::groupAdmin ||
           role == GroupRoleEnum::superAdmin;
}

bool GroupSettingScreen::isOwner() const {
    return resolveMyGroupRole() == GroupRoleEnum::groupBuilder;
}

bool GroupSettingScreen::isCommunityAnnouncementChannel() const {
    // The second test uses the kind and community from the settings answer, so the result may
    // change once that has arrived.
    return m_room.isCommunityAnnouncementChannel() ||
           (m_groupKind == GroupingKindEnum::announcement && m_communityId > 0);
}

// --- drawing ---

QStringList GroupSettingScreen::shownRows() const {
    // In the order of the page. The test is isHidden(), so rows that are scrolled out of view
    // still count as shown.
    const std::pair<QWidget*, const char*> rows[] = {
        {m_qrRow, "qr"},          {m_announcementRow, "announcement"},
        {m_avatarRow, "avatar"},  {m_nicknameRow, "nickname"},
        {m_nameRow, "groupName"}, {m_adminsRow, "admins"},
        {m_clearRow, "clear"},    {m_soundRow, "sound"},
        {m_pinRow, "pin"},        {m_muteRow, "mute"},
        {m_forbidRow, "forbid"}};
    QStringList shown;
    for (const auto& [widget, name] : rows) {
        if (!widget->isHidden()) {
            shown << QString::fromLatin1(name);
        }
    }
    if (!m_leaveRow->isHidden()) {
        // One widget serves both actions; its name here follows the role, as its text does in
        // rebuild().
        shown << (isOwner() ? QStringLiteral("disband") : QStringLiteral("leave"));
    }
    return shown;
}

// Writes the page's whole state into its widgets. It starts no request, so it can be called after
// any change of a field, and it does nothing once the page is closed.
void GroupSettingScreen::rebuild() {
    if (m_closed) {
        return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    const bool manager = isGroupManager();
    const std::optional<QString> subtitle = groupTypeSubtitle(m_communityId, m_groupKind);
    m_subtitle->setText(subtitle.value_or(QString()));
    m_subtitle->setVisible(subtitle.has_value());

    // Comes before the count line, which asks the grid for the number of matches among the present
    // members.
    updateGrid();
    const auto items = m_members->items();
    // Waits for the last page of members: the search covers only loaded ones, so an earlier count
    // of matches could be too low.
    const bool countShown = !m_members->hasMore() && !items->empty();
    if (countShown) {
        const QString query = m_grid->query();
        // Without a query the line gives the total; with one it gives the matches and the total.
        m_countLine->setText(query.isEmpty()
                                 ? GroupTexts::memberCount(l10n, m_members->total())
                                 : GroupTexts::memberCount(l10n, m_grid->matchedCount(), m_members->total()));
    }
    m_countLine->setVisible(countShown);
    m_loadingRing->setVisible(m_members->isLoading() || m_members->isLoadingMore());

    const bool owner = isOwner();
    // The manager rows follow. The nickname and sound rows are missing here because they are shown
    // to everyone.
    m_qrRow->setVisible(manager && !isCommunityAnnouncementChannel());
    m_announcementRow->setVisible(manager);
    m_avatarRow->setVisible(manager);
    m_nameRow->setVisible(manager);
    m_adminsRow->setVisible(owner);
    m_clearRow->setVisible(manager);
    m_pinRow->setVisible(manager);
    m_muteRow->setVisible(manager);
    m_forbidRow->setVisible(manager);
    m_clearRow->setEnabled(!m_clearing);
    m_clearRing->setVisible(m_clearing);
    // Set by hand, a spacing away from the right end and centred in height: a 16 px ring in a 48
    // px row starts at (48 - 16) / 2 = 16. It is worked out on each rebuild because the row's size
    // changes with the window.
    m_clearRing->move(m_clearRow->width() - m_clearRing->width() - AppTheme::current().spacingLarge,
                      (m_clearRow->height() - m_clearRing->height()) / 2);
    // The box's signals are blocked while its value is written, so a redraw is not taken for a
    // user's choice. A switch whose request is still running is disabled.
    const auto show = [](QCheckBox* box, bool value, bool running) {
        const QSignalBlocker quiet(box);
        box->setChecked(value);
        box->setEnabled(!running);
    };
    // Turned round, because the switch says "quiet" and the field says "sound on".
    show(m_soundSwitch, !m_groupSoundEnabled, false);
    show(m_pinSwitch, m_isPinned, m_pinUpdating);
    show(m_muteSwitch, m_mute, m_muteUpdating);
    show(m_forbidSwitch, m_forbidMemberAddFriend, m_forbidUpdating);
    updateAvatarPanel();
    m_announcementRow->setSaving(m_announcementSaving);
    m_nameRow->setSaving(m_nameSaving);
    m_nicknameRow->setSaving(m_nicknameSaving);
    m_nicknameRow->setLoading(m_nicknameLoading);

    m_leaveRow->setText(isOwner() ? GroupTexts::disbandGroup(l10n) : GroupTexts::leaveGroup(l10n));
    // Waits for m_settingsLoaded, because kind and community decide whether the row is offered and
    // which way leaveGroup() takes.
    m_leaveRow->setVisible(m_settingsLoaded && !isCommunityAnnouncementChannel());
}

// The part of rebuild() that concerns the members alone; resizing and expanding need no more than
// this.
void GroupSettingScreen::updateGrid() {
    GroupMemberGrid::State state;
    state.members = m_members->items();
    // The page covers the window: its columns follow the window's width.
    state.columns = GroupMemberGrid::columnsForWidth(window() ? window()->width() : width());
    state.manager = isGroupManager();
    state.myRole = resolveMyGroupRole();
    // Left empty while the user is unknown, which makes the grid offer no removal badges.
    if (m_user) {
        state.selfId = m_user->id;
    }
    state.expanded = m_membersExpanded;
    m_grid->setState(std::move(state));
}

void GroupSettingScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The number of columns depends on the window's width, so the tiles are laid out again.
    updateGrid();
}

QString GroupSettingScreen::memberDisplayName(const InvitePlayer& member) const {
    // Without a store the name is chosen from the account and the two nicknames; the store is
    // given the member's id as well.
    if (!m_store) {
        return CommonUtil::resolveDisplayName(member.account, QString(), member.nickName, member.hisNickName);
    }
    return m_store->resolvePeerDisplayName(member.account, member.nickName, member.id, QString(),
                                           member.hisNickName);
}

void GroupSettingScreen::showSnack(const QString& text) {
    // A message from a request that ends after closing is dropped here, so callers need not test
    // for it.
    if (!m_closed && m_hooks.snack) {
        m_hooks.snack(this, text);
    }
}

// --- loading ---

QCoro::Task<PagedListResponse<InvitePlayer>> GroupSettingScreen::fetchGroupMembers(int page, int pageSize) {
    // Taken before the wait: it turns null when the page is deleted. After a wait it has to be
    // tested before a member is read, since `this` may no longer exist.
    QPointer self(this);
    PageWait<ApiResponse<Json>> fetching =
        whilePageLives(this, kSettingGroups.fetchGroupMemberList(page, pageSize, m_groupId));
    const ApiResponse<Json> response = co_await std::move(fetching);
    if (!self) {
        // Leaves as an exception, like a refused request below, so that the controller does not
        // take a failed load for an empty page.
        throw std::runtime_error("the group settings page is gone");
    }
    if (!response.success || !response.result) {
        throw std::runtime_error(response.message.toStdString());
    }
    co_return PagedListResponse<InvitePlayer>::fromJson(
        *response.result, [](const Json& item) { return InvitePlayer::fromJson(item); });
}

// Asks for the next page of members shortly before the end is reached. The scroll bar reports many
// positions on the way, so nothing is started while a load is running or when no more pages exist.
void GroupSettingScreen::onScroll() {
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    if (bar->value() >= bar->maximum() - loadMoreDistance && !m_members->isLoading() &&
        !m_members->isLoadingMore() && m_members->hasMore()) {
        spawnDetached(this, m_members->loadNext(), kGroupSettingTag);
    }
}

void GroupSettingScreen::loadCurrentUser() {
    m_user = StorageProvider::getPlayerInfo();
    // Redrawn because the user's id decides about the removal badges.
    rebuild();
}

// Looks the user up again when he was not known before. The callers give up when the result is
// empty.
std::optional<qint64> GroupSettingScreen::signedInUserId() {
    if (!m_user) {
        loadCurrentUser();
    }
    return m_user ? std::optional<qint64>(m_user->id) : std::nullopt;
}

// Fills the page with the settings stored on this device while the service is still being asked.
// Without a store or a stored entry the page stays as it is.
QCoro::Task<> GroupSettingScreen::hydrateGroupSettingsFromCache() {
    QPointer self(this);
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (m_groupId < 1 || !store) {
        co_return;
    }
    PageWait<std::optional<CachedGroupSettings>> reading =
        whilePageLives(this, store->getGroupSettings(m_groupId));
    const std::optional<CachedGroupSettings> cached = co_await std::move(reading);
    if (!self || m_closed || !cached) {
        co_return;
    }
    // The service wins: its answer may have come first.
    if (!m_settingsLoaded) {
        m_mute = cached->isMute;
        // The starting value moves along with the shown one, so a cached value does not count as a
        // change made on this page.
        m_muteAtLoad = cached->isMute;
        m_announcementLoaded = cached->announcement;
        m_announcementSaved = cached->announcement;
        m_announcementRow->setText(cached->announcement);
    }
    // m_nicknameLoaded is left unset, so opening the nickname row still asks the service.
    if (!m_nicknameLoaded) {
        m_nickname = cached->myGroupNickname.value_or(QString());
        m_nicknameRow->setText(m_nickname);
    }
    rebuild();
}

QCoro::Task<> GroupSettingScreen::loadGroupSettingsIfNeeded() {
    if (m_settingsLoaded || m_groupId < 1) {
        co_return;
    }
    QPointer self(this);
    PageWait<ApiResponse<Json>> fetching = whilePageLives(this, kSettingGroups.fetchGroupSetting(m_groupId));
    const ApiResponse<Json> response = co_await std::move(fetching);
    // A failure is passed over without a message: cached values stay, and as m_settingsLoaded is
    // not set here, a cache read that ends later may still fill them in.
    if (!self || m_closed || !response.success || !response.result || !response.result->is_object()) {
        co_return;
    }
    const Json& map = *response.result;
    const bool isMute = JsonReader::readBool(map, "isMute", BoolPolicy::General);
    // Only a JSON true counts; a missing key, a number or a text is false.
    const auto flag = [&map](const char* key) {
        const auto it = map.find(key);
        return it != map.end() && it->is_boolean() && it->get<bool>();
    };
    // The key is accepted in two spellings, and one true is enough.
    const bool forbid = flag("forbidMemberAddFriend") || flag("ForbidMemberAddFriend");
    const QString announcement =
        ChatJsonRules::readCutText(map, "announcement", ShownText::noticeChars).value_or(QString());

    // Three copies with different uses: the loaded text is what result() compares against, the
    // saved text is what cancelling restores, and the row holds what the user edits.
    m_announcementLoaded = announcement;
    m_announcementSaved = announcement;
    m_announcementChanged = false;
    m_announcementRow->setText(announcement);
    m_mute = isMute;
    m_muteAtLoad = isMute;
    m_muteChanged = false;
    m_forbidMemberAddFriend = forbid;
    // Set before rebuild(), which shows the leave row by it; from here on a cache read no longer
    // overwrites these values.
    m_settingsLoaded = true;
    // Kind and community keep the values from the room when the answer has no number for them.
    if (const Json* value = JsonReader::find(map, "groupKind"); value && value->is_number()) {
        m_groupKind = JsonReader::toInt(*value);
    }
    if (const Json* value = JsonReader::find(map, "communityId"); value && value->is_number()) {
        m_communityId = JsonReader::toInt64(*value);
    }
    rebuild();
    // No nickname is passed, because this answer does not contain one.
    persistCache(announcement, isMute, std::nullopt);
}

// Each caller passes the values it has just learned and leaves the others empty. Without a group
// id or a local store nothing is written.
void GroupSettingScreen::persistCache(std::optional<QString> announcement, std::optional<bool> isMute,
                                      std::optional<QString> nickname) {
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (m_groupId < 1 || !store) {
        return;
    }
    // Outlives the page: the store is held until the write ends.
    spawnDetached(
        QCoreApplication::instance(),
        [](std::shared_ptr<MessageLocalStore> held, qint64 groupId, std::optional<QString> text,
           std::optional<bool> mute, std::optional<QString> nick) -> QCoro::Task<> {
            // The lambda captures nothing and takes its values as parameters: a coroutine keeps
            // its parameters, while captures would vanish with the temporary lambda.
            PageWait<> writing =
                whilePageLives(
                    QCoreApplication::instance(), held->upsertGroupSettings(groupId, std::move(text), mute, std::move(nick)));
            co_await std::move(writing);
        }(store, m_groupId, std::move(announcement), isMute, std::move(nickname)),
        kGroupSettingTag);
}

// --- hub events ---

QCoro::Task<> GroupSettingScreen::subscribeHubEventsIfNeeded() {
    // Subscribes once; a second call while subscriptions exist does nothing.
    if (m_subscriptions.isNotEmpty() || m_closed) {
        co_return;
    }
    QPointer self(this);
    QPointer<SignalRProvider> hub = m_hub;
    try {
        if (!hub) {
            throw std::runtime_error("no hub");
        }
        PageWait<> connecting = whilePageLives(this, hub->ensureConnected());
        co_await std::move(connecting);
        // Tested again because connecting takes time: meanwhile the page may have closed, the hub
        // may have gone or another call may have subscribed.
        if (!self || m_closed || !hub || m_subscriptions.isNotEmpty()) {
            co_return;
        }
        // Kept together so that close() or the destructor can end them all. The handlers hold the
        // guarded pointer instead of `this`, so an event that comes after the page is gone does
        // nothing.
        m_subscriptions.addAll(
            {hub->subscribeSignalREvent(QStringLiteral("GroupDisbanded"),
                                        SignalREventHandler([self](const std::optional<Json>& argument) {
                                            if (self) {
                                                self->onGroupDisbanded(argument);
                                            }
                                        })),
             hub->subscribeSignalREvent(QStringLiteral("GroupMuteChanged"),
                                        SignalREventHandler([self](const std::optional<Json>& argument) {
                                            if (self) {
                                                self->onGroupMuteChanged(argument);
                                            }
                                        }))});
    } catch (...) {
        // The page then follows no events; it does not try again.
        logDebug(kGroupSettingTag,
                 QStringLiteral("hub events not followed: ") + errorText(std::current_exception()));
    }
}

void GroupSettingScreen::onGroupMuteChanged(const std::optional<Json>& argument) {
    if (m_closed || !argument) {
        return;
    }
    const std::optional<Json> map = ChatSignalRHandlers::normalizeIncomingData(*argument);
    // Also covers an event without a map: its id is 0, which is refused, so `map` is set from here
    // on.
    if (!matchesGroup(m_room.id, settingEventGroupId(map, true))) {
        return;
    }
    const Json mute = ChatSignalRHandlers::field(*map, "mute");
    // Anything but a JSON true counts as not muted.
    const bool muted = mute.is_boolean() && mute.get<bool>();
    m_mute = muted;
    // The value now comes from the service, so it becomes the new starting point and result() does
    // not report it as this page's change.
    m_muteAtLoad = muted;
    // Keeps a cache read that ends later from putting the old value back.
    m_settingsLoaded = true;
    m_muteChanged = false;
    rebuild();
    persistCache(std::nullopt, muted, std::nullopt);
}

void GroupSettingScreen::onGroupDisbanded(const std::optional<Json>& argument) {
    // m_leaving is set while this page disbands the group itself or already reacts to an earlier
    // event.
    if (m_closed || m_leaving || !argument) {
        return;
    }
    const std::optional<Json> map = ChatSignalRHandlers::normalizeIncomingData(*argument);
    if (!map) {
        return;
    }
    const Json value = ChatSignalRHandlers::field(*map, "groupId");
    // Stricter than the mute event: an id sent as text is not accepted here, because the
    // consequence is leaving the page.
    if (!value.is_number_integer()) {
        logDebug(kGroupSettingTag, QStringLiteral("GroupDisbanded without an integer group id, ignored"));
        return;
    }
    if (!matchesGroup(m_room.id, settingEventGroupId(map, false))) {
        return;
    }
    // The chat list removes the room itself; the page only leaves.
    m_leaving = true;
    // Copied before close(), since whoever receives the finished signal may delete the page and
    // its hooks with it.
    const auto go = m_hooks.go;
    close(std::nullopt);
    if (go) {
        go(QStringLiteral("/chat"));
    }
}

// --- closing ---

std::optional<GroupSettingScreen::Json> GroupSettingScreen::result() const {
    // Empty when nothing differs, so the receiver can tell "no change" from a change without
    // looking inside.
    if (!m_announcementChanged && !m_muteChanged && !m_nicknameChanged) {
        return std::nullopt;
    }
    // The three keys are present in any case, with null for what did not change. If only the mute
    // was switched on, the answer has mute true and null for announcement and groupNickname.
    Json map = Json::object();
    map["announcement"] = m_announcementChanged ? Json(m_announcementSaved.trimmed().toStdString()) : Json();
    map["mute"] = m_muteChanged ? Json(m_mute) : Json();
    map["groupNickname"] = m_nicknameChanged ? Json(m_nickname.toStdString()) : Json();
    return map;
}

void GroupSettingScreen::handleBack() {
    close(result());
}

// The one way out of the page. The first call decides the answer; later ones do nothing.
void GroupSettingScreen::close(const std::optional<Json>& answer) {
    if (m_closed) {
        return;
    }
    // Set before the signal, so whatever the receiver triggers finds the page closed and redraws
    // or reports nothing.
    m_closed = true;
    m_subscriptions.disposeAll();
    Q_EMIT finished(answer);
}

// Closes first and then navigates: back to the page before when there is one, otherwise to the
// chat list.
void GroupSettingScreen::navigateAfterLeaving() {
    // Copied first: closing the page may delete it.
    const Hooks hooks = m_hooks;
    close(std::nullopt);
    if (hooks.canPop && hooks.canPop()) {
        if (hooks.pop) {
            hooks.pop();
        }
    } else if (hooks.go) {
        hooks.go(QStringLiteral("/chat"));
    }
}

// --- the texts ---

void GroupSettingScreen::cancelAnnouncementEdit() {
    m_announcementRow->dropFieldFocus();
    // Goes back to the last saved text, not to the one first loaded.
    m_announcementRow->setText(m_announcementSaved);
    m_announcementRow->setOpen(false);
    // With "A" loaded, "B" saved and "C" typed and cancelled, the row shows "B" again and the
    // change still counts, because "B" differs from "A".
    m_announcementChanged = m_announcementSaved.trimmed() != m_announcementLoaded.trimmed();
}

QCoro::Task<> GroupSettingScreen::saveAnnouncement() {
    if (m_announcementSaving || m_groupId < 1) {
        co_return;
    }
    QPointer self(this);
    // Set before the wait, so a second tap on save returns at once, and rebuild() puts the row
    // into its saving state.
    m_announcementSaving = true;
    rebuild();
    // Read once before the request. What is stored afterwards is this text, even if the field
    // changes while the answer is on its way.
    const QString text = m_announcementRow->text().trimmed();
    PageWait<ApiResponse<bool>> saving =
        whilePageLives(this, kSettingGroups.updateAnnouncement(text, m_groupId));
    const ApiResponse<bool> response = co_await std::move(saving);
    if (!self || m_closed) {
        co_return;
    }
    m_announcementSaving = false;
    // The service has to report success and also return true; a success without a result counts as
    // a failure.
    if (response.success && response.result == std::optional<bool>(true)) {
        m_announcementRow->dropFieldFocus();
        m_announcementSaved = text;
        // Compared with the loaded text, so saving the original text again takes the change back.
        m_announcementChanged = text != m_announcementLoaded.trimmed();
        m_announcementRow->setOpen(false);
        rebuild();
        persistCache(text, std::nullopt, std::nullopt);
        co_return;
    }
    // The row stays open with the user's text after a failure, so he can try again.
    rebuild();
    showSnack(GroupTexts::announcementSaveFailed(AppLocalizations::current(), response.message));
}

void GroupSettingScreen::cancelGroupNameEdit() {
    m_nameRow->dropFieldFocus();
    m_nameRow->setText(m_nameSaved);
    m_nameRow->setOpen(false);
}

QCoro::Task<> GroupSettingScreen::saveGroupName() {
    if (m_nameSaving || m_groupId < 1) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    const QString name = m_nameRow->text().trimmed();
    // An empty name is refused before a request is made, with the row's hint as the message.
    if (name.isEmpty()) {
        showSnack(GroupTexts::groupNameHint(l10n));
        co_return;
    }
    QPointer self(this);
    m_nameSaving = true;
    rebuild();
    PageWait<ApiResponse<bool>> saving =
        whilePageLives(this, kSettingGroups.updateGroupName(m_groupId, name));
    const ApiResponse<bool> response = co_await std::move(saving);
    if (!self || m_closed) {
        co_return;
    }
    m_nameSaving = false;
    if (response.success && response.result == std::optional<bool>(true)) {
        m_nameRow->dropFieldFocus();
        // From here on cancelling an edit returns to this name.
        m_nameSaved = name;
        m_nameRow->setOpen(false);
        rebuild();
        ChatRoom::Changes changes;
        changes.name = name;
        // The page's own room is updated too: saveAvatar() later builds on it and would otherwise
        // put the old name back into the chat list.
        m_room = m_room.copyWith(changes);
        if (m_store) {
            m_store->upsertRoom(m_room);
        }
        // A group outside a community has no community page to inform.
        if (m_communityId > 0) {
            CommunityRepository::notifyDetailChanged(m_communityId);
        }
        co_return;
    }
    rebuild();
    showSnack(GroupTexts::updateFailed(l10n, response.message));
}

// Fetches the nickname once. After a failure m_nicknameLoaded stays unset, so the next opening of
// the row asks again.
QCoro::Task<> GroupSettingScreen::loadGroupNicknameIfNeeded() {
    if (m_nicknameLoaded) {
        co_return;
    }
    const std::optional<qint64> user = signedInUserId();
    if (!user || *user < 1 || m_groupId < 1) {
        co_return;
    }
    QPointer self(this);
    m_nicknameLoading = true;
    rebuild();
    PageWait<ApiResponse<MeGroupNickname>> fetching =
        whilePageLives(this, kSettingGroups.fetchMeGroupNickname(m_groupId, *user));
    const ApiResponse<MeGroupNickname> response = co_await std::move(fetching);
    if (!self || m_closed) {
        co_return;
    }
    m_nicknameLoading = false;
    if (response.success) {
        // A success without a result means that no nickname is set, and the field becomes empty.
        m_nickname = response.result ? response.result->groupNickName.value_or(QString()) : QString();
        m_nicknameRow->setText(m_nickname);
        m_nicknameLoaded = true;
        rebuild();
        persistCache(std::nullopt, std::nullopt, m_nickname);
        co_return;
    }
    rebuild();
    showSnack(GroupTexts::loadFailed(AppLocalizations::current(), response.message));
}

QCoro::Task<> GroupSettingScreen::toggleGroupNicknamePanel() {
    // Closing needs nothing from the service and happens at once.
    if (m_nicknameRow->isOpen()) {
        m_nicknameRow->setOpen(false);
        co_return;
    }
    QPointer self(this);
    // The row opens after the load, whether it succeeded or not; after a failure it shows the
    // nickname known so far.
    PageWait<> loading = whilePageLives(this, loadGroupNicknameIfNeeded());
    co_await std::move(loading);
    if (self && !m_closed) {
        m_nicknameRow->setOpen(true);
    }
}

void GroupSettingScreen::cancelGroupNicknameEdit() {
    m_nicknameRow->dropFieldFocus();
    m_nicknameRow->setText(m_nickname);
    m_nicknameRow->setOpen(false);
}

QCoro::Task<> GroupSettingScreen::saveGroupNickname() {
    if (m_nicknameSaving || m_groupId < 1) {
        co_return;
    }
    const std::optional<qint64> user = signedInUserId();
    // The request names the user, so without a signed-in one there is nothing to save.
    if (!user || *user < 1) {
        co_return;
    }
    QPointer self(this);
    const qint64 userId = *user;
    m_nicknameSaving = true;
    rebuild();
    const QString before = m_nickname;
    // An empty text is let through, unlike a group name.
    const QString nickname = m_nicknameRow->text().trimmed();
    PageWait<ApiResponse<bool>> saving =
        whilePageLives(this, kSettingGroups.updateGroupNickname(m_groupId, nickname, userId));
    const ApiResponse<bool> response = co_await std::move(saving);
    if (!self || m_closed) {
        co_return;
    }
    m_nicknameSaving = false;
    if (!response.success || response.result != std::optional<bool>(true)) {
        rebuild();
        showSnack(GroupTexts::updateFailed(AppLocalizations::current(), response.message));
        co_return;
    }
    m_nicknameRow->dropFieldFocus();
    m_nickname = nickname;
    // Stays set once a save has changed the nickname, even if a later save brings the first one
    // back; the announcement is compared with its loaded text instead.
    m_nicknameChanged = m_nicknameChanged || before != nickname;
    m_nicknameRow->setOpen(false);
    rebuild();
    // Puts the new name on the user's own tile without fetching the members again. If his page of
    // the list is not loaded yet, there is nothing to replace.
    const auto items = m_members->items();
    for (std::size_t i = 0; i < items->size(); ++i) {
        if ((*items)[i].id == userId) {
            InvitePlayer::Changes changes;
            changes.hisNickName = nickname;
            m_members->replaceAt(int(i), (*items)[i].copyWith(changes));
            break;
        }
    }
    persistCache(std::nullopt, std::nullopt, nickname);
}

// --- mute ---

QCoro::Task<> GroupSettingScreen::updateGroupMute(bool mute) {
    return runSwitch(Switch::mute, mute);
}

QCoro::Task<> GroupSettingScreen::updatePinned(bool pinned) {
    return runSwitch(Switch::pin, pinned);
}

QCoro::Task<> GroupSettingScreen::updateForbidMemberAddFriend(bool forbid) {
    return runSwitch(Switch::forbid, forbid);
}

// The shared path of the three switches: show the new value at once, ask the service, and go back
// if it refuses. What a success means beyond that differs and is settled in the switch statement
// below.
QCoro::Task<> GroupSettingScreen::runSwitch(Switch which, bool value) {
    // References into the page picked by `which`. After the wait they may be used only once `self`
    // has been tested, because they point to nothing when the page is gone.
    bool& running = which == Switch::pin    ? m_pinUpdating
                    : which == Switch::mute ? m_muteUpdating
                                            : m_forbidUpdating;
    bool& shown = which == Switch::pin    ? m_isPinned
                  : which == Switch::mute ? m_mute
                                          : m_forbidMemberAddFriend;
    // A second tap is ignored until the first request is answered, so two answers cannot cross.
    if (running || m_groupId < 1) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    running = true;
    shown = value;
    rebuild();
    PageWait<ApiResponse<bool>> updating =
        whilePageLives(this, which == Switch::pin    ? kSettingGroups.updatePin(m_groupId, value)
        : which == Switch::mute ? kSettingGroups.updateMute(m_groupId, value)
                                : kSettingGroups.updateForbidMemberAddFriend(value, m_groupId));
    const ApiResponse<bool> response = co_await std::move(updating);
    if (!self || m_closed) {
        co_return;
    }
    running = false;
    if (!response.success || response.result != std::optional<bool>(true)) {
        // The switch had been moved from the opposite value, so a refused "on" goes back to off.
        shown = !value;
        rebuild();
        showSnack(which == Switch::pin ? GroupTexts::pinFailed(l10n, response.message)
                                       : GroupTexts::updateFailed(l10n, response.message));
        co_return;
    }
    switch (which) {
    case Switch::pin:
        if (m_store) {
            // The chat list is told directly, so it need not be loaded again to learn of the pin.
            m_store->setRoomPinned(m_room.id, value, ChatType::group);
        }
        break;
    case Switch::mute:
        // Compared with the value at load, so switching on and then off again leaves nothing to
        // report.
        m_muteChanged = m_mute != m_muteAtLoad;
        if (QPointer<SignalRProvider> hub = m_hub) {
            // Best effort: the service already holds the change.
            spawnDetached(
                hub,
                [](QPointer<SignalRProvider> provider, qint64 id, bool muted) -> QCoro::Task<> {
                    // This runs under the hub, not under the page, so it goes on after the page
                    // closes. It therefore uses its parameters alone and touches no member of the
                    // page.
                    try {
                        if (provider && !provider->isConnected()) {
                            PageWait<> connecting = whilePageLives(provider, provider->ensureConnected());
                            co_await std::move(connecting);
                        }
                        // Asked again, because the wait may have ended without a connection or the
                        // provider may have gone.
                        if (provider && provider->isConnected()) {
                            PageWait<> telling =
                                whilePageLives(provider, provider->hub().updateGroupMute(id, muted));
                            co_await std::move(telling);
                        }
                    } catch (...) {
                        logDebug(kGroupSettingTag, QStringLiteral("mute notice not sent: ") +
                                                       errorText(std::current_exception()));
                    }
                }(hub, m_groupId, value),
                kGroupSettingTag);
        }
        persistCache(std::nullopt, value, std::nullopt);
        break;
    // Nothing more to do: neither persistCache() nor result() has a place for this value.
    case Switch::forbid:
        break;
    }
    rebuild();
}

// Shows the new value without waiting for it to be stored. The write runs under the application
// object, so leaving the page right away does not end it.
void GroupSettingScreen::setGroupSoundEnabled(bool enabled) {
    m_groupSoundEnabled = enabled;
    rebuild();
    spawnDetached(QCoreApplication::instance(),
                  SettingsService::instance().setValue(SettingKeys::groupMessageSoundEnabled.name(), enabled),
                  kGroupSettingTag);
}

// --- picture ---

QWidget* GroupSettingScreen::buildAvatarPanel() {
    const ThemeTokens& tokens = AppTheme::current();
    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(tokens.spacingMediumLarge);
    auto* pictureHolder = new QWidget(panel);
    pictureHolder->setFixedSize(2 * kSettingAvatarRadius, 2 * kSettingAvatarRadius);
    // The holder's layout is for the picture alone. The veil and the upload ring are placed over
    // it by hand, since a layout would put them below one another.
    new QVBoxLayout(pictureHolder);
    pictureHolder->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(pictureHolder, 0, Qt::AlignHCenter);
    m_avatarVeil = new QWidget(pictureHolder);
    m_avatarVeil->setObjectName(QStringLiteral("groupAvatarVeil"));
    m_avatarVeil->setAttribute(Qt::WA_StyledBackground);
    m_avatarVeil->setGeometry(0, 0, 2 * kSettingAvatarRadius, 2 * kSettingAvatarRadius);
    // Bound to the object name, so the ring inside the veil does not take on the background. The
    // radius of 64 is half the 128 px side, which makes the veil a circle.
    m_avatarVeil->setStyleSheet(QStringLiteral("#groupAvatarVeil { background: %1; border-radius: %2px; }")
                                    .arg(tokens.scrimAt(kSettingAvatarVeilAlpha).name(QColor::HexArgb))
                                    .arg(kSettingAvatarRadius));
    auto* veilColumn = new QVBoxLayout(m_avatarVeil);
    auto* veilRing = new ProgressRing(28, 2.5, m_avatarVeil);
    veilRing->setColor(Qt::white);
    veilColumn->addWidget(veilRing, 0, Qt::AlignCenter);
    m_avatarUploadRing = new ProgressRing(16, 2, pictureHolder);
    m_avatarUploadRing->setColor(Qt::white);
    // In the holder's upper right corner.
    m_avatarUploadRing->move(2 * kSettingAvatarRadius - m_avatarUploadRing->width(), 0);
    m_avatarButton = new QPushButton(panel);
    m_avatarButton->setObjectName(QStringLiteral("groupAvatarButton"));
    m_avatarButton->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/composer_camera.svg"), 18,
                                                tokens.scheme.primary, devicePixelRatioF())));
    makeOutlined(m_avatarButton);
    connect(m_avatarButton, &QPushButton::clicked, this,
            [this] { spawnDetached(this, pickAndUploadAvatar(), kGroupSettingTag); });
    column->addWidget(m_avatarButton, 0, Qt::AlignHCenter);
    return panel;
}

void GroupSettingScreen::updateAvatarPanel() {
    if (!m_avatarButton) {
        return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    QWidget* holder = m_avatarVeil->parentWidget();
    // The picture widget carries the address it was made with as a property, which tells whether
    // it still fits.
    const QString shownUrl = m_avatarPicture ? m_avatarPicture->property("avatarUrl").toString() : QString();
    if (!m_avatarPicture || shownUrl != m_avatarUrl) {
        // The picture widget takes its address once: a new address is a new widget.
        delete m_avatarPicture;
        // An empty address is passed as none, which leaves the group icon to be shown.
        const QString url = m_avatarUrl.trimmed();
        m_avatarPicture = new ProfilePictureWidget(url.isEmpty() ? std::nullopt : std::optional<QString>(url),
                                                   kSettingAvatarRadius, std::nullopt,
                                                   ProfilePictureWidget::groupIcon.toString(), holder);
        m_avatarPicture->setProperty("avatarUrl", m_avatarUrl);
        holder->layout()->addWidget(m_avatarPicture);
        // A new child lies above its older siblings, so the veil and the ring are brought to the
        // front again.
        m_avatarVeil->raise();
        m_avatarUploadRing->raise();
    }
    // The veil shows while the group is being given its new picture, the small ring while the file
    // is being uploaded.
    m_avatarVeil->setVisible(m_avatarSaving && !m_avatarUrl.trimmed().isEmpty());
    m_avatarUploadRing->setVisible(m_avatarUploading);
    // The finished state is asked first: it wins over an upload flag that is still set.
    m_avatarButton->setText(m_avatarUploaded                      ? GroupTexts::avatarUploaded(l10n)
                            : m_avatarUploading || m_avatarSaving ? GroupTexts::uploading(l10n)
                                                                  : GroupTexts::uploadAvatar(l10n));
    // After a success the button stays disabled until the row is opened anew, which clears
    // m_avatarUploaded.
    m_avatarButton->setEnabled(!m_avatarUploading && !m_avatarSaving && !m_avatarUploaded);
}

// Works in two steps: the picked image is uploaded, which yields its media, and saveAvatar() then
// assigns that media to the group.
QCoro::Task<> GroupSettingScreen::pickAndUploadAvatar() {
    if (m_avatarUploading || m_closed || !m_hooks.pickAvatar) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    PageWait<std::optional<SquaredAvatarPick>> picking =
        whilePageLives(this, m_hooks.pickAvatar(this, GroupTexts::cropAvatarTitle(l10n)));
    std::optional<SquaredAvatarPick> pick = co_await std::move(picking);
    // No pick means that nothing was chosen; the page stays as it was.
    if (!self || m_closed || !pick) {
        co_return;
    }
    m_avatarUploading = true;
    rebuild();
    try {
        PageWait<AvatarUploadResult> uploading =
            whilePageLives(this, uploadSquaredAvatar(QStringLiteral("groupAvatar"), std::move(*pick)));
        const AvatarUploadResult result = co_await std::move(uploading);
        if (!self || m_closed) {
            co_return;
        }
        if (result.success()) {
            // Taken over before the group is updated, so the page already shows the uploaded
            // picture while saveAvatar() runs.
            m_avatarMedia = result.avatarMedia;
            m_avatarUrl = UploadConfig::resolveAvatarUrl(m_avatarMedia).value_or(QString());
            rebuild();
            toast(GroupTexts::avatarUploaded(l10n));
            spawnDetached(this, saveAvatar(), kGroupSettingTag);
        } else {
            toast(describeAvatarUploadFail(result.failReason.value_or(AvatarUploadFailReason::uploadFailed),
                                           result.maxSizeMb, &l10n));
        }
    } catch (...) {
        // The exception may have come after the page was deleted, and toast() is a member.
        if (self) {
            toast(::errorText(std::current_exception()));
        }
    }
    // Reached after a success, a refused upload and an exception alike, so the button does not
    // stay blocked.
    if (self && !m_closed) {
        m_avatarUploading = false;
        rebuild();
    }
}

QCoro::Task<> GroupSettingScreen::saveAvatar() {
    if (m_avatarSaving || m_groupId < 1) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    m_avatarSaving = true;
    rebuild();
    try {
        PageWait<ApiResponse<bool>> saving =
            whilePageLives(this, kSettingGroups.updateGroupAvatar(m_avatarMedia, m_groupId));
        const ApiResponse<bool> response = co_await std::move(saving);
        if (!self || m_closed) {
            co_return;
        }
        if (response.success && response.result == std::optional<bool>(true)) {
            ChatRoom::Changes changes;
            // The chat list needs an address it can show; when the page has none, it is resolved
            // from the media once more.
            changes.avatar =
                m_avatarUrl.isEmpty() ? UploadConfig::resolveAvatarUrl(m_avatarMedia) : m_avatarUrl;
            changes.avatarMedia = m_avatarMedia;
            m_room = m_room.copyWith(changes);
            if (m_store) {
                m_store->upsertRoom(m_room);
            }
            if (m_communityId > 0) {
                CommunityRepository::notifyDetailChanged(m_communityId);
            }
            // Marks the button as done; updateAvatarPanel() reads it at the rebuild below.
            m_avatarUploaded = true;
            toast(GroupTexts::avatarUploaded(l10n));
        } else {
            showSnack(GroupTexts::updateFailed(l10n, response.message));
        }
    } catch (...) {
        // An exception is only logged, while a refusal by the service is shown to the user.
        logDebug(kGroupSettingTag,
                 QStringLiteral("picture not saved: ") + ::errorText(std::current_exception()));
    }
    if (self && !m_closed) {
        m_avatarSaving = false;
        rebuild();
    }
}

void GroupSettingScreen::toast(const QString& text) {
    if (!m_closed && m_hooks.toast) {
        m_hooks.toast(text);
    }
}

// --- admins and clearing ---

QCoro::Task<> GroupSettingScreen::openAdmins() {
    // Does nothing without the hook. The wait below lasts until the opened page is done, and only
    // then is the chat list refreshed.
    if (m_groupId < 1 || m_closed || !m_hooks.openAdmins) {
        co_return;
    }
    QPointer self(this);
    PageWait<> opening = whilePageLives(this, m_hooks.openAdmins(this, m_groupId));
    co_await std::move(opening);
    // Changed roles reach the chat list and, through it, this page.
    if (self && !m_closed && m_store) {
        PageWait<> refreshing = whilePageLives(this, m_store->refreshChatRooms());
        co_await std::move(refreshing);
    }
}

QCoro::Task<> GroupSettingScreen::clearGroupMessages() {
    if (m_clearing || m_groupId < 1) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    // Without a way to ask, nothing is cleared.
    if (!m_hooks.confirm) {
        co_return;
    }
    PageWait<std::optional<bool>> asking =
        whilePageLives(
            this, m_hooks.confirm(this, {GroupTexts::clearMessages(l10n), GroupTexts::clearMessagesQuestion(l10n),
                               GroupTexts::cancel(l10n), GroupTexts::confirm(l10n), true}));
    const std::optional<bool> answer = co_await std::move(asking);
    // Only an outright yes goes on: a dialog closed without an answer gives an empty value and
    // stops here just like a no.
    if (!self || m_closed || answer != std::optional<bool>(true)) {
        co_return;
    }
    m_clearing = true;
    rebuild();
    try {
        // Optional; a null cache is passed on when there is no hook for it.
        MediaCacheService* cache = m_hooks.mediaCache ? m_hooks.mediaCache() : nullptr;
        PageWait<ApiResponse<qint64>> clearing =
            whilePageLives(this, ChatLocalRepository::instance().clearGroupChatRemote(m_groupId, cache));
        const ApiResponse<qint64> response = co_await std::move(clearing);
        if (!self || m_closed) {
            co_return;
        }
        if (response.success && response.result.value_or(0) > 0) {
            if (m_store) {
                // Drops the preview from the chat list, which would otherwise still show a cleared
                // message.
                m_store->clearRoomMessagePreview(m_room.id, ChatType::group);
            }
            // Shown before close(), because showSnack() is silent on a closed page.
            showSnack(GroupTexts::messagesCleared(l10n));
            m_clearing = false;
            // This answer takes the place of result(), so the receiver learns of the clearing and
            // not of other edits.
            close(Json{{"messagesCleared", true}});
            co_return;
        }
        showSnack(GroupTexts::clearMessagesFailed(l10n, response.message));
    } catch (...) {
        if (self && !m_closed) {
            showSnack(GroupTexts::clearMessagesFailed(l10n, ::errorText(std::current_exception())));
        }
    }
    if (self && !m_closed) {
        m_clearing = false;
        rebuild();
    }
}

// --- members ---

QCoro::Task<> GroupSettingScreen::openMemberProfile(InvitePlayer member) {
    if (member.id <= 0 || !m_hooks.openProfile) {
        co_return;
    }
    ProfileFriendContext profile;
    profile.scene = ProfileFriendScene::groupMember;
    // The group is named only when its id is valid; the profile then opens without one.
    if (m_groupId >= 1) {
        profile.groupId = m_groupId;
    }
    profile.groupNick = member.hisNickName;
    PageWait<> opening = whilePageLives(this, m_hooks.openProfile(this, member.id, std::move(profile)));
    // Nothing of the page is used after this wait, so no guarded pointer is needed.
    co_await std::move(opening);
}

QCoro::Task<> GroupSettingScreen::openInvite() {
    if (m_closed || !m_hooks.invite) {
        co_return;
    }
    GroupInviteScreen::Args args;
    args.groupId = m_room.id;
    if (m_communityId > 0) {
        args.communityId = m_communityId;
    }
    // Members who are already listed are not offered again. This covers the pages loaded so far.
    for (const InvitePlayer& member : *m_members->items()) {
        args.excludedIds.append(member.id);
    }
    QPointer self(this);
    PageWait<std::optional<std::vector<InvitePlayer>>> inviting =
        whilePageLives(this, m_hooks.invite(this, std::move(args)));
    const std::optional<std::vector<InvitePlayer>> invited = co_await std::move(inviting);
    if (!self || m_closed || !invited || invited->empty()) {
        co_return;
    }
    // Total and list are both adjusted here, so the new members appear without loading the pages
    // again.
    m_members->addToTotal(int(invited->size()));
    m_members->appendAll(*invited);
}

QCoro::Task<bool> GroupSettingScreen::confirmed(QString question) {
    // Without a dialog the answer is no, so a removal or departure cannot happen unasked.
    if (!m_hooks.confirm) {
        co_return false;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    QPointer self(this);
    PageWait<std::optional<bool>> asking =
        whilePageLives(
            this, m_hooks.confirm(this, {GroupTexts::confirmTitle(l10n), question, GroupTexts::cancel(l10n),
                               GroupTexts::confirm(l10n), true}));
    const std::optional<bool> answer = co_await std::move(asking);
    // True also tells that the page was still there and open when the answer came, which the
    // callers depend on when they read its fields next.
    co_return self && !m_closed && answer == std::optional<bool>(true);
}

// Takes the member by value: the tile hands over a reference into its list, which may be replaced
// while the question is open.
QCoro::Task<> GroupSettingScreen::deleteMember(InvitePlayer member) {
    const AppLocalizations& l10n = AppLocalizations::current();
    QPointer self(this);
    PageWait<bool> asking = whilePageLives(this, confirmed(GroupTexts::removeMemberQuestion(
        l10n, ShownText::oneLine(memberDisplayName(member), ShownText::nameChars))));
    if (!co_await std::move(asking)) {
        co_return;
    }
    // Filled before the request, so the removal works on its own copy of the ids.
    GroupMemberRemoval::Target target;
    target.groupId = m_groupId;
    target.communityId = m_communityId;
    target.announcementChannel = isCommunityAnnouncementChannel();
    target.memberId = member.id;
    // The removal runs to its end even when the page closes; only what the page shows is skipped.
    PageWait<GroupMemberRemoval::Outcome> removing =
        whilePageLives(this, GroupMemberRemoval::run(m_hub, target, {}));
    const GroupMemberRemoval::Outcome outcome = co_await std::move(removing);
    if (!self || m_closed) {
        co_return;
    }
    if (!outcome.removed) {
        showSnack(GroupTexts::removeMemberFailed(l10n, outcome.failure));
        co_return;
    }
    const qint64 removedId = member.id;
    // The total and the list are changed together; otherwise the count line would still include
    // the removed member.
    m_members->addToTotal(-1);
    m_members->removeWhere([removedId](const InvitePlayer& listed) { return listed.id == removedId; });
    showSnack(MessageActionsTexts::memberRemoved(l10n));
}

// --- leaving ---

QCoro::Task<> GroupSettingScreen::leaveGroup() {
    // The departure needs the user's id, so without one nothing is asked.
    const std::optional<qint64> user = signedInUserId();
    if (!user) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    PageWait<bool> asking = whilePageLives(this, confirmed(GroupTexts::leaveGroupQuestion(l10n)));
    if (!co_await std::move(asking)) {
        co_return;
    }
    GroupDeparture::Leaving leaving;
    leaving.groupId = m_groupId;
    leaving.roomId = m_room.id;
    leaving.userId = *user;
    // A negative community id is passed as 0, the value for a group outside a community.
    leaving.communityId = std::max<qint64>(m_communityId, 0);
    // The hub is used only for a community's ordinary groups; an announcement channel and a group
    // without a community do not go through it.
    leaving.throughHub = m_communityId >= 1 && !isCommunityAnnouncementChannel();
    PageWait<GroupDeparture::Outcome> departing =
        whilePageLives(this, GroupDeparture::leave(m_store, m_hub, std::move(leaving)));
    const GroupDeparture::Outcome outcome = co_await std::move(departing);
    if (m_closed) {
        co_return;
    }
    if (!outcome.done) {
        showSnack(GroupTexts::leaveFailed(l10n, outcome.failure));
        co_return;
    }
    // Reached only after a success; a failure above leaves the page open for another try.
    navigateAfterLeaving();
}

QCoro::Task<> GroupSettingScreen::disbandGroup() {
    const std::optional<qint64> user = signedInUserId();
    if (!user) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    PageWait<bool> asking = whilePageLives(this, confirmed(GroupTexts::disbandGroupQuestion(l10n)));
    if (!co_await std::move(asking) || m_groupId < 1) {
        co_return;
    }
    // Set before the request, so the hub's echo of the disband cannot navigate a second time.
    m_leaving = true;
    PageWait<GroupDeparture::Outcome> disbanding =
        whilePageLives(this, GroupDeparture::disband(m_store, m_hub, m_groupId, *user));
    const GroupDeparture::Outcome outcome = co_await std::move(disbanding);
    if (m_closed) {
        co_return;
    }
    if (!outcome.done) {
        // The group still exists, so the page must react again when a disband event arrives later.
        m_leaving = false;
        showSnack(GroupTexts::disbandFailed(l10n, outcome.failure));
        co_return;
    }
    navigateAfterLeaving();
}
