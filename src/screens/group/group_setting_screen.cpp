#include "screens/group/group_setting_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/group_texts.h"
#include "l10n/message_actions_texts.h"
#include "models/upload_config.h"
#include "paths/app_routes.h"
#include "screens/chat/chat_dialogs.h"
#include "screens/group/group_join_qr_card.h"
#include "screens/group/group_member_grid.h"
#include "session/common_util.h"
#include "settings/setting_keys.h"
#include "settings/settings_service.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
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
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QString kGroupSettingTag = QStringLiteral("[GroupSetting]");

constexpr int kSettingIcon = 22;
constexpr int kSettingAvatarRadius = 64;
constexpr int kSettingAvatarVeilAlpha = 115; // 45 %
constexpr int kSettingAnnouncementMax = 200;
constexpr int kSettingNameMax = 30;

QWidget* settingDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(AppTheme::current().dividerColor.name()));
    return line;
}

} // namespace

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

GroupSettingScreen::GroupSettingScreen(std::shared_ptr<GroupRoom> room, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_room(std::move(room))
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

    const ChatRoom& chat = m_room->room();
    m_groupSoundEnabled = SettingsService::instance().getValue<bool>(SettingKeys::groupMessageSoundEnabled);
    m_avatarMedia = chat.avatarMedia;
    m_avatarUrl =
        chat.hasAvatar() ? *chat.avatar : UploadConfig::resolveAvatarUrl(m_avatarMedia).value_or(QString());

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
    lookup.remarkOf = [this](qint64 playerId) { return m_room->remarkOf(playerId); };
    lookup.displayName = [this](const InvitePlayer& member) { return memberDisplayName(member); };
    m_grid = new GroupMemberGrid(std::move(lookup), content);
    connect(m_grid, &GroupMemberGrid::queryChanged, this, [this] { rebuild(); });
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
            m_qrCard = new GroupJoinQrCard(m_room->room().id);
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
    m_nameRow->setText(m_room->texts().name);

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
    m_clearRing = new ProgressRing(16, 2, m_clearRow);
    m_clearRing->setColor(colors.error);
    m_clearRing->hide();
    connect(m_clearRow, &QAbstractButton::clicked, this,
            [this] { spawnDetached(this, clearGroupMessages(), kGroupSettingTag); });
    body->addWidget(m_clearRow);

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
    connect(m_pinSwitch, &QCheckBox::clicked, this,
            [this](bool on) { spawnDetached(this, updatePinned(on), kGroupSettingTag); });
    connect(m_muteSwitch, &QCheckBox::clicked, this,
            [this](bool on) { spawnDetached(this, updateGroupMute(on), kGroupSettingTag); });
    connect(m_forbidSwitch, &QCheckBox::clicked, this,
            [this](bool on) { spawnDetached(this, updateForbidMemberAddFriend(on), kGroupSettingTag); });

    m_leaveRow = new AccountListRow(QStringLiteral(":/icons/delete.svg"), QString(), QString(), content);
    m_leaveRow->setObjectName(QStringLiteral("groupLeaveRow"));
    m_leaveRow->setAccentColor(colors.error);
    connect(m_leaveRow, &QAbstractButton::clicked, this, [this] {
        spawnDetached(this, m_room->isOwner() ? disbandGroup() : leaveGroup(), kGroupSettingTag);
    });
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
    connect(m_nicknameRow, &ExpandingEditRow::headerTapped, this,
            [this] { spawnDetached(this, toggleGroupNicknamePanel(), kGroupSettingTag); });
    connect(m_nicknameRow, &ExpandingEditRow::cancelTapped, this, [this] { cancelGroupNicknameEdit(); });
    connect(m_nicknameRow, &ExpandingEditRow::saveTapped, this,
            [this] { spawnDetached(this, saveGroupNickname(), kGroupSettingTag); });

    GroupRoom* shown = m_room.get();
    connect(shown, &GroupRoom::membersChanged, this, [this] { rebuild(); });
    connect(shown, &GroupRoom::memberNamesChanged, this, [this] { rebuild(); });
    connect(shown, &GroupRoom::roleChanged, this, [this] { rebuild(); });
    connect(shown, &GroupRoom::settingsChanged, this,
            [this](GroupRoom::Setting which) { onSettingChanged(which); });
    connect(shown, &GroupRoom::textsChanged, this, [this](GroupRoom::Text which) {
        if (which == GroupRoom::Text::announcement) {
            const GroupRoom::Texts& texts = m_room->texts();
            // What was saved stays the result; a new load from the service is the new start.
            m_announcementChanged =
                texts.announcement.trimmed() != texts.announcementAtLoad.trimmed() && m_announcementChanged;
            m_announcementRow->setText(texts.announcement);
        } else if (which == GroupRoom::Text::nickname) {
            m_nicknameRow->setText(m_room->texts().nickname);
        }
        rebuild();
    });
    connect(shown, &GroupRoom::disbanded, this, [this] { onDisbanded(); });
    m_announcementRow->setText(m_room->texts().announcement);
    m_nicknameRow->setText(m_room->texts().nickname);
    m_room->signedInUserId();
    m_room->start();
    rebuild();
}

GroupSettingScreen::~GroupSettingScreen() {
    m_closed = true;
}

PagedController<InvitePlayer>& GroupSettingScreen::members() const {
    return m_room->members();
}

bool GroupSettingScreen::settingsLoaded() const {
    return m_room->settings().loaded;
}

bool GroupSettingScreen::isMute() const {
    return m_room->settings().mute;
}

QString GroupSettingScreen::myGroupNickname() const {
    return m_room->texts().nickname;
}

QString GroupSettingScreen::savedGroupName() const {
    return m_room->texts().name;
}

int GroupSettingScreen::groupKind() const {
    return m_room->settings().groupKind;
}

qint64 GroupSettingScreen::communityId() const {
    return m_room->settings().communityId;
}

bool GroupSettingScreen::hubEventsFollowed() const {
    return !m_closed && m_room->hubEventsFollowed();
}

std::optional<QString> GroupSettingScreen::groupTypeSubtitle(qint64 communityId, int groupKind) {
    if (communityId < 1) {
        return std::nullopt;
    }
    return GroupTexts::communityGroupSubtitle(groupKind);
}

// --- drawing ---

QStringList GroupSettingScreen::shownRows() const {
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
        shown << (m_room->isOwner() ? QStringLiteral("disband") : QStringLiteral("leave"));
    }
    return shown;
}

void GroupSettingScreen::rebuild() {
    if (m_closed) {
        return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    const bool manager = m_room->isManager();
    const GroupRoom::Settings& settings = m_room->settings();
    const std::optional<QString> subtitle = groupTypeSubtitle(settings.communityId, settings.groupKind);
    m_subtitle->setText(subtitle.value_or(QString()));
    m_subtitle->setVisible(subtitle.has_value());

    updateGrid();
    const PagedController<InvitePlayer>& members = m_room->members();
    const auto items = members.items();
    const bool countShown = !members.hasMore() && !items->empty();
    if (countShown) {
        const QString query = m_grid->query();
        m_countLine->setText(query.isEmpty()
                                 ? GroupTexts::memberCount(l10n, members.total())
                                 : GroupTexts::memberCount(l10n, m_grid->matchedCount(), members.total()));
    }
    m_countLine->setVisible(countShown);
    m_loadingRing->setVisible(members.isLoading() || members.isLoadingMore());

    const bool owner = m_room->isOwner();
    m_qrRow->setVisible(manager && !m_room->isAnnouncementChannel());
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
    m_clearRing->move(m_clearRow->width() - m_clearRing->width() - AppTheme::current().spacingLarge,
                      (m_clearRow->height() - m_clearRing->height()) / 2);
    const auto show = [](QCheckBox* box, bool value, bool running) {
        const QSignalBlocker quiet(box);
        box->setChecked(value);
        box->setEnabled(!running);
    };
    show(m_soundSwitch, !m_groupSoundEnabled, false);
    show(m_pinSwitch, settings.pinned, m_room->isBusy(GroupRoom::Setting::pin));
    show(m_muteSwitch, settings.mute, m_room->isBusy(GroupRoom::Setting::mute));
    show(m_forbidSwitch, settings.forbidMemberAddFriend, m_room->isBusy(GroupRoom::Setting::forbid));
    updateAvatarPanel();
    m_announcementRow->setSaving(m_announcementSaving);
    m_nameRow->setSaving(m_nameSaving);
    m_nicknameRow->setSaving(m_nicknameSaving);
    m_nicknameRow->setLoading(m_nicknameLoading);

    m_leaveRow->setText(owner ? GroupTexts::disbandGroup(l10n) : GroupTexts::leaveGroup(l10n));
    m_leaveRow->setVisible(settings.loaded && !m_room->isAnnouncementChannel());
}

void GroupSettingScreen::updateGrid() {
    GroupMemberGrid::State state;
    state.members = m_room->members().items();
    // The page covers the window: its columns follow the window's width.
    state.columns = GroupMemberGrid::columnsForWidth(window() ? window()->width() : width());
    state.manager = m_room->isManager();
    state.myRole = m_room->myRole();
    if (const std::optional<qint64> self = m_room->signedInUserId()) {
        state.selfId = *self;
    }
    state.expanded = m_membersExpanded;
    m_grid->setState(std::move(state));
}

void GroupSettingScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateGrid();
}

QString GroupSettingScreen::memberDisplayName(const InvitePlayer& member) const {
    return m_room->memberDisplayName(member);
}

void GroupSettingScreen::showSnack(const QString& text) {
    if (!m_closed && m_hooks.snack) {
        m_hooks.snack(this, text);
    }
}

// --- loading ---

void GroupSettingScreen::onScroll() {
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    PagedController<InvitePlayer>& members = m_room->members();
    if (bar->value() >= bar->maximum() - loadMoreDistance && !members.isLoading() &&
        !members.isLoadingMore() && members.hasMore()) {
        spawnDetached(this, members.loadNext(), kGroupSettingTag);
    }
}

void GroupSettingScreen::onSettingChanged(GroupRoom::Setting which) {
    const GroupRoom::Settings& settings = m_room->settings();
    // A mute the service (or its hub) told is the new start; the user's own change stays the result.
    if (which == GroupRoom::Setting::mute && !m_room->isBusy(GroupRoom::Setting::mute) &&
        settings.mute == settings.muteAtLoad) {
        m_muteChanged = false;
    }
    rebuild();
}

void GroupSettingScreen::onDisbanded() {
    if (m_closed || m_leaving) {
        return;
    }
    // The chat list removes the room itself; the page only leaves.
    m_leaving = true;
    const auto go = m_hooks.go;
    close(std::nullopt);
    if (go) {
        go(QStringLiteral("/chat"));
    }
}

// --- closing ---

std::optional<GroupSettingScreen::Json> GroupSettingScreen::result() const {
    if (!m_announcementChanged && !m_muteChanged && !m_nicknameChanged) {
        return std::nullopt;
    }
    Json map = Json::object();
    const GroupRoom::Texts& texts = m_room->texts();
    map["announcement"] = m_announcementChanged ? Json(texts.announcement.trimmed().toStdString()) : Json();
    map["mute"] = m_muteChanged ? Json(m_room->settings().mute) : Json();
    map["groupNickname"] = m_nicknameChanged ? Json(texts.nickname.toStdString()) : Json();
    return map;
}

void GroupSettingScreen::handleBack() {
    close(result());
}

void GroupSettingScreen::close(const std::optional<Json>& answer) {
    if (m_closed) {
        return;
    }
    m_closed = true;
    Q_EMIT finished(answer);
}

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
    const GroupRoom::Texts& texts = m_room->texts();
    m_announcementRow->setText(texts.announcement);
    m_announcementRow->setOpen(false);
    m_announcementChanged = texts.announcement.trimmed() != texts.announcementAtLoad.trimmed();
}

QCoro::Task<> GroupSettingScreen::saveAnnouncement() {
    if (m_announcementSaving || m_room->groupId() < 1) {
        co_return;
    }
    QPointer self(this);
    m_announcementSaving = true;
    rebuild();
    const QString text = m_announcementRow->text().trimmed();
    PageWait<GroupRoom::Outcome> saving = whilePageLives(this, m_room->saveAnnouncement(text));
    const GroupRoom::Outcome outcome = co_await std::move(saving);
    if (!self || m_closed) {
        co_return;
    }
    m_announcementSaving = false;
    if (outcome.done) {
        m_announcementRow->dropFieldFocus();
        m_announcementChanged = text != m_room->texts().announcementAtLoad.trimmed();
        m_announcementRow->setOpen(false);
        rebuild();
        co_return;
    }
    rebuild();
    showSnack(GroupTexts::announcementSaveFailed(AppLocalizations::current(), outcome.failure));
}

void GroupSettingScreen::cancelGroupNameEdit() {
    m_nameRow->dropFieldFocus();
    m_nameRow->setText(m_room->texts().name);
    m_nameRow->setOpen(false);
}

QCoro::Task<> GroupSettingScreen::saveGroupName() {
    if (m_nameSaving || m_room->groupId() < 1) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    const QString name = m_nameRow->text().trimmed();
    if (name.isEmpty()) {
        showSnack(GroupTexts::groupNameHint(l10n));
        co_return;
    }
    QPointer self(this);
    m_nameSaving = true;
    rebuild();
    PageWait<GroupRoom::Outcome> saving = whilePageLives(this, m_room->saveName(name));
    const GroupRoom::Outcome outcome = co_await std::move(saving);
    if (!self || m_closed) {
        co_return;
    }
    m_nameSaving = false;
    if (outcome.done) {
        m_nameRow->dropFieldFocus();
        m_nameRow->setOpen(false);
        rebuild();
        co_return;
    }
    rebuild();
    showSnack(GroupTexts::updateFailed(l10n, outcome.failure));
}

QCoro::Task<> GroupSettingScreen::loadGroupNicknameIfNeeded() {
    if (m_room->texts().nicknameLoaded) {
        co_return;
    }
    if (!m_room->signedInUserId()) {
        co_return;
    }
    QPointer self(this);
    m_nicknameLoading = true;
    rebuild();
    PageWait<GroupRoom::Outcome> fetching = whilePageLives(this, m_room->loadNickname());
    const GroupRoom::Outcome outcome = co_await std::move(fetching);
    if (!self || m_closed) {
        co_return;
    }
    m_nicknameLoading = false;
    if (outcome.done) {
        m_nicknameRow->setText(m_room->texts().nickname);
        rebuild();
        co_return;
    }
    rebuild();
    showSnack(GroupTexts::loadFailed(AppLocalizations::current(), outcome.failure));
}

QCoro::Task<> GroupSettingScreen::toggleGroupNicknamePanel() {
    if (m_nicknameRow->isOpen()) {
        m_nicknameRow->setOpen(false);
        co_return;
    }
    QPointer self(this);
    PageWait<> loading = whilePageLives(this, loadGroupNicknameIfNeeded());
    co_await std::move(loading);
    if (self && !m_closed) {
        m_nicknameRow->setOpen(true);
    }
}

void GroupSettingScreen::cancelGroupNicknameEdit() {
    m_nicknameRow->dropFieldFocus();
    m_nicknameRow->setText(m_room->texts().nickname);
    m_nicknameRow->setOpen(false);
}

QCoro::Task<> GroupSettingScreen::saveGroupNickname() {
    if (m_nicknameSaving || m_room->groupId() < 1) {
        co_return;
    }
    const std::optional<qint64> user = m_room->signedInUserId();
    if (!user || *user < 1) {
        co_return;
    }
    QPointer self(this);
    m_nicknameSaving = true;
    rebuild();
    const QString before = m_room->texts().nickname;
    const QString nickname = m_nicknameRow->text().trimmed();
    PageWait<GroupRoom::Outcome> saving = whilePageLives(this, m_room->saveNickname(nickname));
    const GroupRoom::Outcome outcome = co_await std::move(saving);
    if (!self || m_closed) {
        co_return;
    }
    m_nicknameSaving = false;
    if (!outcome.done) {
        rebuild();
        showSnack(GroupTexts::updateFailed(AppLocalizations::current(), outcome.failure));
        co_return;
    }
    m_nicknameRow->dropFieldFocus();
    m_nicknameChanged = m_nicknameChanged || before != nickname;
    m_nicknameRow->setOpen(false);
    rebuild();
}

// --- the switches ---

QCoro::Task<> GroupSettingScreen::updateGroupMute(bool mute) {
    return runSwitch(GroupRoom::Setting::mute, mute);
}

QCoro::Task<> GroupSettingScreen::updatePinned(bool pinned) {
    return runSwitch(GroupRoom::Setting::pin, pinned);
}

QCoro::Task<> GroupSettingScreen::updateForbidMemberAddFriend(bool forbid) {
    return runSwitch(GroupRoom::Setting::forbid, forbid);
}

QCoro::Task<> GroupSettingScreen::runSwitch(GroupRoom::Setting which, bool value) {
    if (m_room->isBusy(which) || m_room->groupId() < 1) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    PageWait<GroupRoom::Outcome> updating = whilePageLives(this, m_room->setSwitch(which, value));
    const GroupRoom::Outcome outcome = co_await std::move(updating);
    if (!self || m_closed) {
        co_return;
    }
    if (!outcome.done) {
        showSnack(which == GroupRoom::Setting::pin ? GroupTexts::pinFailed(l10n, outcome.failure)
                                                   : GroupTexts::updateFailed(l10n, outcome.failure));
        co_return;
    }
    if (which == GroupRoom::Setting::mute) {
        const GroupRoom::Settings& settings = m_room->settings();
        m_muteChanged = settings.mute != settings.muteAtLoad;
    }
    rebuild();
}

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
    new QVBoxLayout(pictureHolder);
    pictureHolder->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(pictureHolder, 0, Qt::AlignHCenter);
    m_avatarVeil = new QWidget(pictureHolder);
    m_avatarVeil->setObjectName(QStringLiteral("groupAvatarVeil"));
    m_avatarVeil->setAttribute(Qt::WA_StyledBackground);
    m_avatarVeil->setGeometry(0, 0, 2 * kSettingAvatarRadius, 2 * kSettingAvatarRadius);
    m_avatarVeil->setStyleSheet(QStringLiteral("#groupAvatarVeil { background: %1; border-radius: %2px; }")
                                    .arg(tokens.scrimAt(kSettingAvatarVeilAlpha).name(QColor::HexArgb))
                                    .arg(kSettingAvatarRadius));
    auto* veilColumn = new QVBoxLayout(m_avatarVeil);
    auto* veilRing = new ProgressRing(28, 2.5, m_avatarVeil);
    veilRing->setColor(Qt::white);
    veilColumn->addWidget(veilRing, 0, Qt::AlignCenter);
    m_avatarUploadRing = new ProgressRing(16, 2, pictureHolder);
    m_avatarUploadRing->setColor(Qt::white);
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
    const QString shownUrl = m_avatarPicture ? m_avatarPicture->property("avatarUrl").toString() : QString();
    if (!m_avatarPicture || shownUrl != m_avatarUrl) {
        // The picture widget takes its address once: a new address is a new widget.
        delete m_avatarPicture;
        const QString url = m_avatarUrl.trimmed();
        m_avatarPicture = new ProfilePictureWidget(url.isEmpty() ? std::nullopt : std::optional<QString>(url),
                                                   kSettingAvatarRadius, std::nullopt,
                                                   ProfilePictureWidget::groupIcon.toString(), holder);
        m_avatarPicture->setProperty("avatarUrl", m_avatarUrl);
        holder->layout()->addWidget(m_avatarPicture);
        m_avatarVeil->raise();
        m_avatarUploadRing->raise();
    }
    m_avatarVeil->setVisible(m_avatarSaving && !m_avatarUrl.trimmed().isEmpty());
    m_avatarUploadRing->setVisible(m_avatarUploading);
    m_avatarButton->setText(m_avatarUploaded                      ? GroupTexts::avatarUploaded(l10n)
                            : m_avatarUploading || m_avatarSaving ? GroupTexts::uploading(l10n)
                                                                  : GroupTexts::uploadAvatar(l10n));
    m_avatarButton->setEnabled(!m_avatarUploading && !m_avatarSaving && !m_avatarUploaded);
}

QCoro::Task<> GroupSettingScreen::pickAndUploadAvatar() {
    if (m_avatarUploading || m_closed || !m_hooks.pickAvatar) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    PageWait<std::optional<SquaredAvatarPick>> picking =
        whilePageLives(this, m_hooks.pickAvatar(this, GroupTexts::cropAvatarTitle(l10n)));
    std::optional<SquaredAvatarPick> pick = co_await std::move(picking);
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
        if (self) {
            toast(::errorText(std::current_exception()));
        }
    }
    if (self && !m_closed) {
        m_avatarUploading = false;
        rebuild();
    }
}

QCoro::Task<> GroupSettingScreen::saveAvatar() {
    if (m_avatarSaving || m_room->groupId() < 1) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    m_avatarSaving = true;
    rebuild();
    PageWait<GroupRoom::Outcome> saving =
        whilePageLives(this, m_room->saveAvatar(m_avatarMedia, m_avatarUrl));
    const GroupRoom::Outcome outcome = co_await std::move(saving);
    if (!self || m_closed) {
        co_return;
    }
    if (outcome.done) {
        m_avatarUploaded = true;
        toast(GroupTexts::avatarUploaded(l10n));
    } else {
        showSnack(GroupTexts::updateFailed(l10n, outcome.failure));
    }
    m_avatarSaving = false;
    rebuild();
}

void GroupSettingScreen::toast(const QString& text) {
    if (!m_closed && m_hooks.toast) {
        m_hooks.toast(text);
    }
}

// --- admins and clearing ---

QCoro::Task<> GroupSettingScreen::openAdmins() {
    if (m_room->groupId() < 1 || m_closed || !m_hooks.openAdmins) {
        co_return;
    }
    QPointer self(this);
    PageWait<> opening = whilePageLives(this, m_hooks.openAdmins(this, m_room->groupId()));
    co_await std::move(opening);
    // Changed roles reach the chat list and, through it, the room.
    if (self && !m_closed) {
        PageWait<> refreshing = whilePageLives(this, m_room->refreshRoles());
        co_await std::move(refreshing);
    }
}

QCoro::Task<> GroupSettingScreen::clearGroupMessages() {
    if (m_clearing || m_room->groupId() < 1) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    if (!m_hooks.confirm) {
        co_return;
    }
    PageWait<std::optional<bool>> asking =
        whilePageLives(
            this, m_hooks.confirm(this, {GroupTexts::clearMessages(l10n), GroupTexts::clearMessagesQuestion(l10n),
                               GroupTexts::cancel(l10n), GroupTexts::confirm(l10n), true}));
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self || m_closed || answer != std::optional<bool>(true)) {
        co_return;
    }
    m_clearing = true;
    rebuild();
    MediaCacheService* cache = m_hooks.mediaCache ? m_hooks.mediaCache() : nullptr;
    PageWait<GroupRoom::Outcome> clearing = whilePageLives(this, m_room->clearHistory(cache));
    const GroupRoom::Outcome outcome = co_await std::move(clearing);
    if (!self || m_closed) {
        co_return;
    }
    m_clearing = false;
    if (outcome.done) {
        showSnack(GroupTexts::messagesCleared(l10n));
        close(Json{{"messagesCleared", true}});
        co_return;
    }
    showSnack(GroupTexts::clearMessagesFailed(l10n, outcome.failure));
    rebuild();
}

// --- members ---

QCoro::Task<> GroupSettingScreen::openMemberProfile(InvitePlayer member) {
    if (member.id <= 0 || !m_hooks.openProfile) {
        co_return;
    }
    ProfileFriendContext profile;
    profile.scene = ProfileFriendScene::groupMember;
    if (m_room->groupId() >= 1) {
        profile.groupId = m_room->groupId();
    }
    profile.groupNick = member.hisNickName;
    PageWait<> opening = whilePageLives(this, m_hooks.openProfile(this, member.id, std::move(profile)));
    co_await std::move(opening);
}

QCoro::Task<> GroupSettingScreen::openInvite() {
    if (m_closed || !m_hooks.invite) {
        co_return;
    }
    GroupInviteScreen::Args args;
    args.groupId = m_room->room().id;
    if (m_room->settings().communityId > 0) {
        args.communityId = m_room->settings().communityId;
    }
    for (const InvitePlayer& member : *m_room->members().items()) {
        args.excludedIds.append(member.id);
    }
    QPointer self(this);
    PageWait<std::optional<std::vector<InvitePlayer>>> inviting =
        whilePageLives(this, m_hooks.invite(this, std::move(args)));
    const std::optional<std::vector<InvitePlayer>> invited = co_await std::move(inviting);
    if (!self || m_closed || !invited || invited->empty()) {
        co_return;
    }
    m_room->addInvited(*invited);
}

QCoro::Task<bool> GroupSettingScreen::confirmed(QString question) {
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
    co_return self && !m_closed && answer == std::optional<bool>(true);
}

QCoro::Task<> GroupSettingScreen::deleteMember(InvitePlayer member) {
    const AppLocalizations& l10n = AppLocalizations::current();
    QPointer self(this);
    PageWait<bool> asking = whilePageLives(this, confirmed(GroupTexts::removeMemberQuestion(
        l10n, ShownText::oneLine(memberDisplayName(member), ShownText::nameChars))));
    if (!co_await std::move(asking)) {
        co_return;
    }
    // The removal runs to its end even when the page closes; only what the page shows is skipped.
    PageWait<GroupRoom::Outcome> removing = whilePageLives(this, m_room->removeMember(member.id));
    const GroupRoom::Outcome outcome = co_await std::move(removing);
    if (!self || m_closed) {
        co_return;
    }
    if (!outcome.done) {
        showSnack(GroupTexts::removeMemberFailed(l10n, outcome.failure));
        co_return;
    }
    showSnack(MessageActionsTexts::memberRemoved(l10n));
}

// --- leaving ---

QCoro::Task<> GroupSettingScreen::leaveGroup() {
    if (!m_room->signedInUserId()) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    PageWait<bool> asking = whilePageLives(this, confirmed(GroupTexts::leaveGroupQuestion(l10n)));
    if (!co_await std::move(asking)) {
        co_return;
    }
    PageWait<GroupRoom::Outcome> departing = whilePageLives(this, m_room->leave());
    const GroupRoom::Outcome outcome = co_await std::move(departing);
    if (m_closed) {
        co_return;
    }
    if (!outcome.done) {
        showSnack(GroupTexts::leaveFailed(l10n, outcome.failure));
        co_return;
    }
    navigateAfterLeaving();
}

QCoro::Task<> GroupSettingScreen::disbandGroup() {
    if (!m_room->signedInUserId()) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    PageWait<bool> asking = whilePageLives(this, confirmed(GroupTexts::disbandGroupQuestion(l10n)));
    if (!co_await std::move(asking) || m_room->groupId() < 1) {
        co_return;
    }
    // Set before the request, so the room's word of the disband cannot navigate a second time.
    m_leaving = true;
    PageWait<GroupRoom::Outcome> disbanding = whilePageLives(this, m_room->disband());
    const GroupRoom::Outcome outcome = co_await std::move(disbanding);
    if (m_closed) {
        co_return;
    }
    if (!outcome.done) {
        m_leaving = false;
        showSnack(GroupTexts::disbandFailed(l10n, outcome.failure));
        co_return;
    }
    navigateAfterLeaving();
}
