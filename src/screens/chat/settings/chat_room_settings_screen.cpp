/*
 * Builds and runs the settings page of one direct chat, where the user edits a remark for the
 * peer, adds them as a friend, pins the chat, opens search, sends a report or clears the history.
 * Row signals start coroutines that send the work through DirectRoom, then update the store and
 * the page's own fields and show a message. rebuild() carries those fields and the store's current
 * room and friend data into the widgets, so most coroutines set a busy flag, call it, and call it
 * again once the flag is down. The page can be closed during a wait, so after every DirectRoom
 * reply a QPointer is checked before members are touched.
 */
#include "screens/chat/settings/chat_room_settings_screen.h"

#include "configs/player_role_enum.h"
#include "groups/direct_room.h"
#include "l10n/app_localizations.h"
#include "l10n/chat_room_settings_texts.h"
#include "l10n/profile_texts.h"
#include "paths/app_routes.h"
#include "screens/chat/chat_dialogs.h"
#include "services/media_cache_service.h"
#include "session/storage_provider.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/paged_controller.h"
#include "widgets/account/account_list_row.h"
#include "widgets/account/profile_picture.h"
#include "widgets/app_feedback.h"
#include "widgets/confirm_dialog.h"
#include "widgets/expanding_edit_row.h"
#include "widgets/page_header.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kRoomSettingsTag = QStringLiteral("[ChatRoomSettings]");

constexpr int kRoomSettingsIcon = 22;
constexpr int kRoomSettingsRowHeight = 48;
constexpr int kRoomSettingsRing = 18;
constexpr qreal kRoomSettingsRingStroke = 2;
constexpr int kRoomSettingsAccountLines = 2;
constexpr int kRoomSettingsHeaderHeight = 180;

// The caller adds the returned line to a layout; the parent owns it.
QWidget* roomSettingsDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // name() yields #rrggbb without alpha, so a translucent theme colour is drawn opaque here. The
    // colour is read once, when the line is made.
    line->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(AppTheme::current().dividerColor.name()));
    return line;
}

} // namespace

// Supplies the hooks that tie the page to the real dialogs and router. openSearch is not set here,
// so a page built with these hooks alone does nothing when the search row is clicked.
ChatRoomSettingsScreen::Hooks ChatRoomSettingsScreen::defaultHooks() {
    Hooks hooks;
    hooks.snack = [](QWidget* context, const QString& text) { ChatDialogs::showTextSnack(context, text); };
    hooks.feedback = [](QWidget* context, const QString& text) { showAppFeedback(context, text); };
    hooks.confirm = [](QWidget* context, ConfirmDialogTexts texts) {
        return ConfirmDialog::ask(context, std::move(texts));
    };
    hooks.go = [](const QString& location) {
        // Without a router the navigation is silently skipped.
        if (Router* router = AppRoutes::router()) {
            router->go(location);
        }
    };
    return hooks;
}

// Creates the widgets once, connects them, draws the state already known and then starts a
// refresh. The store may be null: the page then works from the room it was given and finds no
// friend. The slot layout and the labels start without a parent and get one when they are added to
// the layouts below.
ChatRoomSettingsScreen::ChatRoomSettingsScreen(ChatRoom room, ChatStore* store, MediaCacheService* mediaCache,
                                               Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_room(std::move(room))
    , m_store(store)
    , m_mediaCache(mediaCache)
    , m_hooks(std::move(hooks))
    , m_back(PageHeader::backButton(this))
    , m_avatarSlot(new QVBoxLayout)
    , m_accountLine(new QLabel)
    , m_remarkRow(nullptr)
    , m_addFriendRow(nullptr)
    , m_addFriendDivider(nullptr)
    , m_addFriendRing(nullptr)
    , m_pinSwitch(new QCheckBox)
    , m_searchRow(nullptr)
    , m_reportRow(nullptr)
    , m_clearRow(nullptr) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    const AppLocalizations& l10n = AppLocalizations::current();
    setObjectName(QStringLiteral("ChatRoomSettingsScreen"));
    setAutoFillBackground(true);

    // Negative targets are folded into 0, which stands for "no usable peer" in the whole class: a
    // target of -7 becomes 0, and every later check is m_peerId <= 0. It reads m_room because the
    // room argument has already been moved from.
    m_peerId = std::max<qint64>(0, m_room.labelTargetId());
    m_direct = std::make_shared<DirectRoom>(m_room.id, m_peerId, store);
    // Pin state and name are copied once. Later store changes do not overwrite them; togglePin()
    // and saveFriendNickname() do.
    m_isPinned = m_room.isPinned;
    m_chatName = m_room.name;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = PageHeader::row();
    bar->addWidget(m_back);
    bar->addStretch(1);
    column->addLayout(bar);

    auto* content = new QWidget;
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, tokens.spacingLarge);
    body->setSpacing(0);

    // The peer: avatar and account line, centred.
    auto* header = new QWidget(content);
    header->setMinimumHeight(kRoomSettingsHeaderHeight);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge,
                                     tokens.spacingLarge);
    headerColumn->setSpacing(tokens.spacingMedium);
    headerColumn->addStretch(1);
    // Takes ownership of the slot layout. It stays empty until rebuild() puts the first avatar in
    // it.
    headerColumn->addLayout(m_avatarSlot);
    m_accountLine->setObjectName(QStringLiteral("roomSettingsAccount"));
    // Names come from other users, so they are shown as plain text and never read as markup.
    m_accountLine->setTextFormat(Qt::PlainText);
    m_accountLine->setAlignment(Qt::AlignCenter);
    m_accountLine->setWordWrap(true);
    QFont titleFont = m_accountLine->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    m_accountLine->setFont(titleFont);
    // Caps the wrapped label at two lines. The metrics must come from titleFont, after its size
    // and weight are set: with a line spacing of 21 px the limit is 42 px.
    m_accountLine->setMaximumHeight(QFontMetrics(titleFont).lineSpacing() * kRoomSettingsAccountLines);
    headerColumn->addWidget(m_accountLine);
    headerColumn->addStretch(1);
    body->addWidget(header);

    // Captures locals by reference, so it must not outlive the constructor. It is called here
    // directly and is not stored.
    const auto editRow = [&](const QString& icon, const QString& title, const QString& hint, int minLines,
                             int maxLines, int maxLength, const QString& saveText) {
        ExpandingEditRow::Spec spec;
        spec.iconPath = icon;
        spec.title = title;
        spec.hint = hint;
        spec.minLines = minLines;
        spec.maxLines = maxLines;
        spec.maxLength = maxLength;
        spec.cancelText = ChatRoomSettingsTexts::cancel(l10n);
        spec.saveText = saveText;
        return new ExpandingEditRow(std::move(spec), content);
    };
    const auto listRow = [&](const QString& icon, const QString& title, const QString& subtitle = {}) {
        auto* row = new AccountListRow(icon, title, subtitle, content);
        row->setMinimumHeight(kRoomSettingsRowHeight);
        return row;
    };

    // The remark has no limit of its own, so no counter.
    m_remarkRow = editRow(QStringLiteral(":/icons/badge.svg"), ChatRoomSettingsTexts::remark(l10n),
                          ChatRoomSettingsTexts::remark(l10n), 1, 2, 0, ChatRoomSettingsTexts::save(l10n));
    m_remarkRow->setObjectName(QStringLiteral("roomSettingsRemark"));
    body->addWidget(m_remarkRow);
    body->addWidget(roomSettingsDivider(content));

    m_addFriendRow =
        listRow(QStringLiteral(":/icons/person_add.svg"), ChatRoomSettingsTexts::addFriend(l10n));
    m_addFriendRow->setObjectName(QStringLiteral("roomSettingsAddFriend"));
    m_addFriendRow->setAccentColor(colors.primary);
    m_addFriendRing = new ProgressRing(kRoomSettingsRing, kRoomSettingsRingStroke, m_addFriendRow);
    m_addFriendRing->setColor(colors.primary);
    // The layout sits on the row itself: the stretch pushes the ring to the right edge, where
    // rebuild() shows it in place of the chevron.
    auto* ringLine = new QHBoxLayout(m_addFriendRow);
    ringLine->setContentsMargins(0, 0, tokens.spacingLarge, 0);
    ringLine->addStretch(1);
    ringLine->addWidget(m_addFriendRing, 0, Qt::AlignVCenter);
    m_addFriendRing->hide();
    body->addWidget(m_addFriendRow);
    // Kept as a member because the divider has to disappear together with the row above it, or two
    // lines would be left touching.
    m_addFriendDivider = roomSettingsDivider(content);
    body->addWidget(m_addFriendDivider);

    auto* pinRow = new QWidget(content);
    pinRow->setObjectName(QStringLiteral("roomSettingsPin"));
    pinRow->setMinimumHeight(kRoomSettingsRowHeight);
    auto* pinLine = new QHBoxLayout(pinRow);
    pinLine->setContentsMargins(tokens.spacingLarge, 0, tokens.spacingLarge, 0);
    pinLine->setSpacing(tokens.spacingLarge);
    auto* pinIcon = new QLabel(pinRow);
    // Rendered once at the device pixel ratio the page has during construction.
    pinIcon->setPixmap(svgIconPixmap(QStringLiteral(":/icons/pin_outline.svg"), kRoomSettingsIcon,
                                     colors.onSurface, devicePixelRatioF()));
    pinLine->addWidget(pinIcon);
    auto* pinTitle = new QLabel(ChatRoomSettingsTexts::pinChat(l10n), pinRow);
    pinTitle->setTextFormat(Qt::PlainText);
    pinLine->addWidget(pinTitle, 1);
    m_pinSwitch->setObjectName(QStringLiteral("roomSettingsPinSwitch"));
    pinLine->addWidget(m_pinSwitch);
    body->addWidget(pinRow);
    body->addWidget(roomSettingsDivider(content));

    m_searchRow = listRow(QStringLiteral(":/icons/search.svg"), ChatRoomSettingsTexts::searchMessages(l10n),
                          ChatRoomSettingsTexts::searchMessagesSubtitle(l10n));
    m_searchRow->setObjectName(QStringLiteral("roomSettingsSearch"));
    body->addWidget(m_searchRow);
    body->addWidget(roomSettingsDivider(content));

    m_reportRow = editRow(QStringLiteral(":/icons/flag.svg"), ChatRoomSettingsTexts::report(l10n),
                          ChatRoomSettingsTexts::reportHint(l10n), 3, 5, complaintMaxLength,
                          ChatRoomSettingsTexts::submit(l10n));
    m_reportRow->setObjectName(QStringLiteral("roomSettingsReport"));
    body->addWidget(m_reportRow);
    body->addWidget(roomSettingsDivider(content));

    m_clearRow = listRow(QStringLiteral(":/icons/logout.svg"), ChatRoomSettingsTexts::clearChat(l10n));
    m_clearRow->setObjectName(QStringLiteral("roomSettingsClear"));
    m_clearRow->setAccentColor(colors.error);
    // This row asks for confirmation and opens no further page or panel, so it has no chevron.
    m_clearRow->setChevronVisible(false);
    body->addWidget(m_clearRow);
    body->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("roomSettingsScroll"));
    // Lets the content follow the viewport's width and grow in height when an edit row unfolds.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An always visible bar keeps the viewport's width constant, so the text does not rewrap when
    // a panel opens and makes the page taller.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Hands ownership of content, created without a parent, to the scroll area.
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // Panel handlers run synchronously, while handlers that return a task go through spawnDetached
    // because a slot cannot await them. Using this as the context object removes the connections
    // when the page is destroyed.
    connect(m_remarkRow, &ExpandingEditRow::headerTapped, this, [this] { toggleFriendNicknamePanel(); });
    connect(m_remarkRow, &ExpandingEditRow::cancelTapped, this, [this] { cancelFriendNicknameEdit(); });
    connect(m_remarkRow, &ExpandingEditRow::saveTapped, this,
            [this] { spawnDetached(this, saveFriendNickname(), kRoomSettingsTag); });
    connect(m_addFriendRow, &QAbstractButton::clicked, this,
            [this] { spawnDetached(this, addFriend(), kRoomSettingsTag); });
    // toggled also fires for changes made in code, so rebuild() has to block the signal when it
    // sets the switch itself.
    connect(m_pinSwitch, &QCheckBox::toggled, this,
            [this](bool on) { spawnDetached(this, togglePin(on), kRoomSettingsTag); });
    connect(m_searchRow, &QAbstractButton::clicked, this,
            [this] { spawnDetached(this, openSearch(), kRoomSettingsTag); });
    connect(m_reportRow, &ExpandingEditRow::headerTapped, this, [this] { toggleComplaintPanel(); });
    connect(m_reportRow, &ExpandingEditRow::cancelTapped, this, [this] { cancelComplaintEdit(); });
    connect(m_reportRow, &ExpandingEditRow::saveTapped, this,
            [this] { spawnDetached(this, submitComplaint(), kRoomSettingsTag); });
    connect(m_clearRow, &QAbstractButton::clicked, this,
            [this] { spawnDetached(this, showLeaveConfirmDialog(), kRoomSettingsTag); });

    if (m_store) {
        // The room's relation and the friend's names reach the page through the chat list.
        connect(m_store, &ChatStore::changed, this, [this] { rebuild(); });
        // The friends list reports its changes through its own controller, so listening to the
        // store is not relied on for them.
        connect(&m_store->friendsPagedController(), &PagedControllerBase::changed, this,
                [this] { rebuild(); });
    }
    // Draw first from what the store already holds, so the page is filled in before the refresh
    // answers.
    rebuild();
    spawnDetached(this, refreshRoomsAndFriends(), kRoomSettingsTag);
}

ChatRoomSettingsScreen::~ChatRoomSettingsScreen() = default;

// Prefers the friend's own names over the chat name. Account "anna" with nickname "Ann" gives
// "anna(Ann)"; if one of them is blank after trimming the other stands alone, and if both are
// blank, or there is no friend, the chat name is returned.
QString ChatRoomSettingsScreen::formatAccountNick(const std::optional<PlayerinfoModel>& friendInfo,
                                                  const QString& chatName) {
    if (!friendInfo) {
        return chatName;
    }
    const QString account = friendInfo->account.trimmed();
    const QString nickName = friendInfo->nickName.trimmed();
    if (!account.isEmpty() && !nickName.isEmpty()) {
        return account + u'(' + nickName + u')';
    }
    if (!nickName.isEmpty()) {
        return nickName;
    }
    if (!account.isEmpty()) {
        return account;
    }
    return chatName;
}

// Looks the room up in the store on every call, since m_room is a snapshot from when the page
// opened and its relation to the peer may have changed. Type and id must both match; if the room
// is no longer listed, the snapshot is used.
ChatRoom ChatRoomSettingsScreen::resolveLiveRoom() const {
    if (m_store) {
        for (const ChatRoom& listed : m_store->chatRooms()) {
            if (listed.type == ChatType::direct && listed.id == m_room.id) {
                return listed;
            }
        }
    }
    return m_room;
}

// Returns a copy, so the result stays valid when the store replaces its list. No store, no valid
// peer, a friends list that is not available and a peer missing from it all give nullopt.
std::optional<PlayerinfoModel> ChatRoomSettingsScreen::findFriend() const {
    if (!m_store || m_peerId <= 0) {
        return std::nullopt;
    }
    const auto friends = m_store->friends();
    if (!friends) {
        return std::nullopt;
    }
    for (const PlayerinfoModel& candidate : *friends) {
        if (candidate.id == m_peerId) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Judged on the live room, so the row can vanish after a refresh without the page being reopened.
bool ChatRoomSettingsScreen::shouldShowAddFriend() const {
    return resolveLiveRoom().isTemporaryDirect();
}

// True while a remark, report, pin, friend or clearing operation runs. The coroutines do not use
// it as their guard: each tests its own flag, so a pin change and a remark save may overlap.
bool ChatRoomSettingsScreen::busy() const {
    return m_remarkLoading || m_remarkSaving || m_complaintSubmitting || m_pinToggling || m_addingFriend ||
           m_clearing;
}

// Gives the stored user's id, or nullopt when nobody is stored, the id is not positive, or reading
// the storage throws. Callers can therefore treat an unreadable login like a missing one.
std::optional<qint64> ChatRoomSettingsScreen::signedInUserId() const {
    std::optional<PlayerinfoModel> user;
    try {
        user = StorageProvider::getPlayerInfo();
    } catch (...) {
        logDebug(kRoomSettingsTag,
                 QStringLiteral("stored user unreadable: ") + errorText(std::current_exception()));
    }
    return user && user->id > 0 ? std::optional<qint64>(user->id) : std::nullopt;
}

// Passes empty strings for an unknown friend and leaves the choice of name to the store. The
// result is empty when there is no store.
QString ChatRoomSettingsScreen::peerDisplayName(const std::optional<PlayerinfoModel>& friendInfo) const {
    if (!m_store) {
        return {};
    }
    return m_store->resolvePeerDisplayName(friendInfo ? friendInfo->account : QString(),
                                           friendInfo ? friendInfo->nickName : QString(), m_peerId);
}

void ChatRoomSettingsScreen::showSnack(const QString& text) {
    if (m_hooks.snack) {
        m_hooks.snack(this, text);
    }
}

void ChatRoomSettingsScreen::showFeedback(const QString& text) {
    if (m_hooks.feedback) {
        m_hooks.feedback(this, text);
    }
}

// Refreshes the chat list and the friends list. Both tasks are created before the first await, so
// the second request need not wait for the first to finish.
QCoro::Task<> ChatRoomSettingsScreen::refreshRoomsAndFriends() {
    QPointer<ChatStore> store = m_store;
    if (!store) {
        co_return;
    }
    // Both at once.
    PageWait<> rooms = whilePageLives(this, store->refreshChatRooms());
    PageWait<> friends = whilePageLives(this, store->friendsPagedController().refresh());
    co_await std::move(rooms);
    // The store may have been destroyed during the first wait; the friends refresh belongs to it
    // and is then not awaited.
    if (store) {
        co_await std::move(friends);
    }
}

// --- remark ---

void ChatRoomSettingsScreen::toggleFriendNicknamePanel() {
    m_remarkRow->dropFieldFocus();
    m_reportRow->dropFieldFocus();
    // Read after the focus is dropped and before either panel changes. A tap while closed gives
    // open == true, which also folds the report panel, so the two are not open together.
    const bool open = !m_remarkRow->isOpen();
    m_remarkRow->setOpen(open);
    if (open) {
        m_reportRow->setOpen(false);
        // Set only by a successful fetch or save, so later openings skip the request, while a
        // failed fetch is tried again at the next opening.
        if (!m_remarkLoaded) {
            spawnDetached(this, loadFriendNickname(), kRoomSettingsTag);
        }
    }
}

// Fetches the peer's remark into the field and the store. Without a valid peer or signed-in user
// the field is emptied, no request is made and m_remarkLoaded stays false.
QCoro::Task<> ChatRoomSettingsScreen::loadFriendNickname() {
    if (m_remarkLoading) {
        co_return;
    }
    if (m_peerId <= 0) {
        m_savedRemark.clear();
        m_remarkRow->setText(QString());
        co_return;
    }
    const std::optional<qint64> user = signedInUserId();
    if (!user) {
        m_savedRemark.clear();
        m_remarkRow->setText(QString());
        co_return;
    }
    // Must be taken before the first wait, because afterwards this may already be gone and could
    // not be tested.
    QPointer self(this);
    m_remarkLoading = true;
    rebuild();
    try {
        PageWait<DirectRoom::Outcome> fetching = whilePageLives(this, m_direct->fetchRemark(*user));
        const DirectRoom::Outcome response = co_await std::move(fetching);
        if (!self) {
            co_return;
        }
        if (response.done) {
            m_savedRemark = response.remark;
            m_remarkRow->setText(m_savedRemark);
            m_remarkLoaded = true;
            if (m_store) {
                const std::optional<PlayerinfoModel> friendInfo = findFriend();
                // Account and nickname are passed along only when the peer is in the friends list;
                // otherwise nullopt marks them as unknown.
                m_store->setContactRemark(m_peerId, m_savedRemark,
                                          friendInfo ? std::optional(friendInfo->account) : std::nullopt,
                                          friendInfo ? std::optional(friendInfo->nickName) : std::nullopt);
            }
        } else {
            // Not knowing is no reason to forget: the stored remark stays and the next opening asks again.
            logDebug(kRoomSettingsTag, QStringLiteral("remark not fetched: ") + response.failure);
            m_savedRemark = m_store ? m_store->contactRemarkOf(m_peerId) : QString();
            m_remarkRow->setText(m_savedRemark);
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        logDebug(kRoomSettingsTag,
                 QStringLiteral("remark fetch failed: ") + errorText(std::current_exception()));
    }
    // Reached after success, refusal and exception alike, so the row cannot stay in its loading
    // state. The early returns above skip it only because the page no longer exists.
    m_remarkLoading = false;
    rebuild();
}

// Saves the typed remark and carries the resulting name to the store's room and to this page. An
// empty remark is valid and removes the old one. The panel closes whether or not the save
// succeeded.
QCoro::Task<> ChatRoomSettingsScreen::saveFriendNickname() {
    if (m_remarkSaving || m_peerId <= 0) {
        co_return;
    }
    const std::optional<qint64> user = signedInUserId();
    if (!user) {
        m_remarkRow->setOpen(false);
        co_return;
    }
    QPointer self(this);
    m_remarkSaving = true;
    rebuild();
    // Copied before the wait, so what is stored locally afterwards is exactly what was sent, even
    // if the field changes meanwhile.
    const QString remark = m_remarkRow->text().trimmed();
    const AppLocalizations& l10n = AppLocalizations::current();
    try {
        PageWait<DirectRoom::Outcome> saving = whilePageLives(this, m_direct->saveRemark(*user, remark));
        const DirectRoom::Outcome response = co_await std::move(saving);
        if (!self) {
            co_return;
        }
        if (response.done) {
            // Writes the remark and the room name to the store and returns that name: remark "Bob"
            // names the room "Bob", while an empty remark falls back to the peer's display name.
            // It runs twice when a remark is removed, so it looks the friend up afresh on each
            // call.
            const auto applyRemark = [this, &remark] {
                if (!m_store) {
                    return QString();
                }
                const std::optional<PlayerinfoModel> friendInfo = findFriend();
                m_store->setContactRemark(m_peerId, remark,
                                          friendInfo ? std::optional(friendInfo->account) : std::nullopt,
                                          friendInfo ? std::optional(friendInfo->nickName) : std::nullopt);
                const QString name = remark.isEmpty() ? peerDisplayName(friendInfo) : remark;
                m_store->setRoomName(m_room.id, name, ChatType::direct);
                return name;
            };
            QString name = applyRemark();
            if (remark.isEmpty()) {
                // The refreshed lists may still carry the old remark.
                PageWait<> refreshing = whilePageLives(this, refreshRoomsAndFriends());
                co_await std::move(refreshing);
                if (!self) {
                    co_return;
                }
                // Applied again to overwrite whatever the refresh brought back, now with the
                // refreshed friend's names.
                name = applyRemark();
            }
            const std::optional<PlayerinfoModel> friendInfo = findFriend();
            // Takes the first that applies: the name just applied, the friend's nickname, then the
            // name shown so far. The name is empty when there is no store.
            m_chatName = !name.isEmpty() ? name : friendInfo ? friendInfo->nickName : m_chatName;
            m_savedRemark = remark;
            m_remarkRow->setText(remark);
            m_remarkLoaded = true;
        } else {
            showSnack(ChatRoomSettingsTexts::updateFailed(l10n, response.failure));
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        logDebug(kRoomSettingsTag,
                 QStringLiteral("remark save failed: ") + errorText(std::current_exception()));
    }
    m_remarkSaving = false;
    m_remarkRow->setOpen(false);
    rebuild();
}

// Puts the last known remark back in the field, so the abandoned text is not there at the next
// opening.
void ChatRoomSettingsScreen::cancelFriendNicknameEdit() {
    m_remarkRow->dropFieldFocus();
    m_remarkRow->setText(m_savedRemark);
    m_remarkRow->setOpen(false);
}

// --- pin ---

QCoro::Task<> ChatRoomSettingsScreen::togglePin(bool value) {
    if (m_pinToggling) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    if (m_peerId <= 0) {
        showSnack(ChatRoomSettingsTexts::invalidFriendId(l10n));
        rebuild();
        co_return;
    }
    const std::optional<qint64> user = signedInUserId();
    if (!user) {
        showSnack(ChatRoomSettingsTexts::notLoggedIn(l10n));
        rebuild();
        co_return;
    }
    QPointer self(this);
    // Remembered for the rollback: turning the pin on from off keeps false here, shows true during
    // the request, and returns to false on a refusal or exception.
    const bool before = m_isPinned;
    m_isPinned = value;
    m_pinToggling = true;
    rebuild();
    try {
        PageWait<DirectRoom::Outcome> pinning = whilePageLives(this, m_direct->setPinned(*user, value));
        const DirectRoom::Outcome response = co_await std::move(pinning);
        if (!self) {
            co_return;
        }
        if (response.done) {
            showSnack(value ? ChatRoomSettingsTexts::chatPinned(l10n)
                            : ChatRoomSettingsTexts::chatUnpinned(l10n));
        } else {
            m_isPinned = before;
            showSnack(ChatRoomSettingsTexts::operationFailed(l10n, response.failure));
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        m_isPinned = before;
        showSnack(ChatRoomSettingsTexts::operationFailed(l10n, errorText(std::current_exception())));
    }
    m_pinToggling = false;
    rebuild();
}

// --- add friend ---

QCoro::Task<> ChatRoomSettingsScreen::addFriend() {
    if (m_addingFriend || m_peerId <= 0) {
        co_return;
    }
    QPointer self(this);
    m_addingFriend = true;
    rebuild();
    try {
        // Read directly inside the try, not through signedInUserId(), because the whole player
        // record is needed for the permission test. A storage error is shown to the user by the
        // catch below.
        const std::optional<PlayerinfoModel> me = StorageProvider::getPlayerInfo();
        if (!me || me->id == 0) {
            showFeedback(ProfileTexts::notLoggedIn());
        } else if (!me->hasPermission(PlayerRoleEnum::addFriend)) {
            showFeedback(ProfileTexts::noAddFriendRight());
        } else {
            PageWait<DirectRoom::Outcome> adding = whilePageLives(this, m_direct->addFriend());
            const DirectRoom::Outcome response = co_await std::move(adding);
            if (!self) {
                co_return;
            }
            if (response.done) {
                // instant separates a friendship made on the spot from a request that was merely
                // sent.
                showFeedback(response.instant ? ProfileTexts::addedAsFriend() : ProfileTexts::requestSent());
                if (m_store) {
                    // Brings in the new relation, from which rebuild() decides whether the add row
                    // is still needed.
                    PageWait<> refreshing = whilePageLives(this, refreshRoomsAndFriends());
                    co_await std::move(refreshing);
                    if (!self) {
                        co_return;
                    }
                }
            } else {
                showFeedback(response.failure.isEmpty() ? ProfileTexts::addFailed() : response.failure);
            }
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        showFeedback(errorText(std::current_exception()));
    }
    m_addingFriend = false;
    rebuild();
}

// --- report ---

void ChatRoomSettingsScreen::toggleComplaintPanel() {
    m_remarkRow->dropFieldFocus();
    m_reportRow->dropFieldFocus();
    const bool open = !m_reportRow->isOpen();
    m_reportRow->setOpen(open);
    if (open) {
        m_remarkRow->setOpen(false);
    } else {
        m_reportRow->setText(QString());
    }
}

void ChatRoomSettingsScreen::cancelComplaintEdit() {
    m_reportRow->dropFieldFocus();
    m_reportRow->setText(QString());
    m_reportRow->setOpen(false);
}

// Sends the trimmed report. Blank text is answered with a message, while a missing peer ends the
// call silently. After a failure the panel stays open with its text, so the user can send it
// again.
QCoro::Task<> ChatRoomSettingsScreen::submitComplaint() {
    if (m_complaintSubmitting) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    const QString content = m_reportRow->text().trimmed();
    if (content.isEmpty()) {
        showFeedback(ChatRoomSettingsTexts::emptyReport(l10n));
        co_return;
    }
    if (m_peerId <= 0) {
        co_return;
    }
    QPointer self(this);
    m_complaintSubmitting = true;
    rebuild();
    try {
        PageWait<DirectRoom::Outcome> sending = whilePageLives(this, m_direct->submitComplaint(content));
        const DirectRoom::Outcome response = co_await std::move(sending);
        if (!self) {
            co_return;
        }
        if (response.done) {
            m_reportRow->setText(QString());
            m_reportRow->setOpen(false);
            showFeedback(ChatRoomSettingsTexts::reportSubmitted(l10n));
        } else {
            showFeedback(ChatRoomSettingsTexts::reportFailed(l10n, response.failure));
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        showFeedback(ChatRoomSettingsTexts::reportFailed(l10n, errorText(std::current_exception())));
    }
    m_complaintSubmitting = false;
    rebuild();
}

// --- search ---

QCoro::Task<> ChatRoomSettingsScreen::openSearch() {
    if (!m_hooks.openSearch) {
        co_return;
    }
    // The hook gets the room as it was when the page opened, not the store's current entry.
    PageWait<> opening = whilePageLives(this, m_hooks.openSearch(this, m_room));
    co_await std::move(opening);
}

// --- clearing ---

QCoro::Task<> ChatRoomSettingsScreen::showLeaveConfirmDialog() {
    if (!m_hooks.confirm) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    ConfirmDialogTexts texts;
    texts.title = ChatRoomSettingsTexts::clearChat(l10n);
    texts.body = ChatRoomSettingsTexts::clearChatQuestion(l10n);
    texts.cancelLabel = ChatRoomSettingsTexts::cancel(l10n);
    texts.confirmLabel = ChatRoomSettingsTexts::confirm(l10n);
    texts.destructive = true;
    QPointer self(this);
    PageWait<std::optional<bool>> asking = whilePageLives(this, m_hooks.confirm(this, std::move(texts)));
    const std::optional<bool> answer = co_await std::move(asking);
    // The answer is an optional: false and an empty value, meaning no choice was made, both differ
    // from true and stop here.
    if (!self || answer != true) {
        co_return;
    }
    PageWait<> clearing = whilePageLives(this, cleanFriendMessage());
    co_await std::move(clearing);
}

// Clears the history and then leaves the page. It does not call rebuild(), because no widget shows
// m_clearing; the flag serves to stop a second run and to feed busy().
QCoro::Task<> ChatRoomSettingsScreen::cleanFriendMessage() {
    if (m_clearing || m_peerId <= 0) {
        co_return;
    }
    const std::optional<qint64> user = signedInUserId();
    if (!user) {
        co_return;
    }
    QPointer self(this);
    m_clearing = true;
    try {
        PageWait<DirectRoom::Outcome> clearing =
            whilePageLives(this, m_direct->clearHistory(*user, m_mediaCache.data()));
        const DirectRoom::Outcome response = co_await std::move(clearing);
        if (!self) {
            co_return;
        }
        if (response.done) {
            // Lowered before navigating, since go() may lead to this page being destroyed. Nothing
            // of the page is touched after that call.
            m_clearing = false;
            if (m_hooks.go) {
                m_hooks.go(QStringLiteral("/chat"));
            }
            co_return;
        }
        // A refusal from DirectRoom is shown to the user, whereas an exception is only logged.
        showSnack(ChatRoomSettingsTexts::deleteFailed(AppLocalizations::current(), response.failure));
    } catch (...) {
        if (!self) {
            co_return;
        }
        logDebug(kRoomSettingsTag, QStringLiteral("clear failed: ") + errorText(std::current_exception()));
    }
    m_clearing = false;
}

// --- view ---

void ChatRoomSettingsScreen::rebuild() {
    const ThemeTokens& tokens = AppTheme::current();
    const ChatRoom live = resolveLiveRoom();
    const std::optional<PlayerinfoModel> friendInfo = findFriend();

    // A known friend's avatar wins even when it is empty; the room's avatar is used only if the
    // peer is not in the friends list.
    const QString address = (friendInfo ? friendInfo->avatar : live.avatar.value_or(QString())).trimmed();
    // Text for a picture without an image: the friend's nickname, or the account if that is blank,
    // or the chat name when there is no friend.
    QString fallback = m_chatName;
    if (friendInfo) {
        fallback = friendInfo->nickName.trimmed().isEmpty() ? friendInfo->account.trimmed()
                                                            : friendInfo->nickName.trimmed();
    }
    // The line break keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise
    // give the same key.
    const QString avatarKey = address + u'\n' + fallback;
    // The picture is replaced only when its address or fallback text changed, so unrelated store
    // changes do not recreate it.
    if (!m_avatar || avatarKey != m_avatarKey) {
        m_avatarKey = avatarKey;
        // Deleting the widget also takes it out of the slot layout, leaving room for its
        // successor. On the first run the pointer is null and delete does nothing.
        delete m_avatar;
        m_avatar = new ProfilePictureWidget(address.isEmpty() ? std::nullopt : std::optional(address),
                                            avatarRadius, fallback);
        m_avatar->setObjectName(QStringLiteral("roomSettingsAvatar"));
        m_avatarSlot->addWidget(m_avatar, 0, Qt::AlignHCenter);
    }
    m_accountLine->setText(formatAccountNick(friendInfo, m_chatName));

    // Falls back to the secondary text colour when the scheme defines no tertiary one.
    const QColor tertiary = tokens.scheme.tertiary.isValid() ? tokens.scheme.tertiary : tokens.secondaryText;
    m_remarkRow->setSubtitle(live.isTemporaryDirect()
                                 ? ChatRoomSettingsTexts::temporaryChat(AppLocalizations::current())
                                 : QString(),
                             tertiary);
    m_remarkRow->setLoading(m_remarkLoading);
    m_remarkRow->setSaving(m_remarkSaving);

    const bool showAdd = shouldShowAddFriend();
    m_addFriendRow->setVisible(showAdd);
    m_addFriendDivider->setVisible(showAdd);
    // Disabling the row during the request keeps further clicks away; the ring then takes the
    // chevron's place.
    m_addFriendRow->setEnabled(!m_addingFriend);
    m_addFriendRow->setChevronVisible(!m_addingFriend);
    m_addFriendRing->setVisible(m_addingFriend);

    {
        // Without the blocker setChecked() would emit toggled and start togglePin() again, for
        // example when a failed pin is rolled back. Signals resume at the end of this block.
        const QSignalBlocker quiet(m_pinSwitch);
        m_pinSwitch->setChecked(m_isPinned);
    }
    // Locked until the reply arrives, because togglePin() ignores calls during a running request
    // and the switch would then show a value that was never sent.
    m_pinSwitch->setEnabled(!m_pinToggling);

    m_reportRow->setSaving(m_complaintSubmitting);
}
