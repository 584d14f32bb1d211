/*
 * Shows one user's profile and the friend actions that apply to him. The constructor builds four
 * stacked pages, reads the viewer from storage and then loads the profile; once that has arrived,
 * the friend policy and the contact remark are loaded side by side. State lives in members, and
 * showForm, updateDisplayLine and rebuildActions redraw from them, so a change of a flag has to be
 * followed by the matching call. Changes in the ChatStore redraw the name and the buttons as well.
 * Coroutines hold a QPointer to the screen, since it can be closed while they wait.
 */
#include "screens/profile/user_profile_screen.h"

#include "l10n/profile_texts.h"
#include "paths/app_routes.h"
#include "screens/profile/profile_widgets.h"
#include "session/storage_provider.h"
#include "state/app_context.h"
#include "state/chat_store.h"
#include "state/profile_actions.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/paged_controller.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"
#include "widgets/app_feedback.h"
#include "widgets/app_toast.h"
#include "widgets/confirm_dialog.h"
#include "widgets/svg_icon.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

namespace {

// The veil that keeps the bar's icons readable on any cover: a shadow fading out downwards.
constexpr int kCoverVeilAlpha = 60;
// Role badges keep their own colours: red for a super administrator, orange for the next role.
constexpr QColor kSuperAdminBadge(0xE5, 0x39, 0x35);
constexpr QColor kGroupJoinerBadge(0xFB, 0x8C, 0x00);

// The inset sits above the name line only; the bottom inset below the buttons is checked by
// actionSectionHasGap.
constexpr int kDisplayLineTopInset = 2;
constexpr int kActionsBottomInset = 32;

const QString kUserProfileScreenTag = QStringLiteral("UserProfile");
// The header is 180 high at rest and shrinks to the pinned 56, which just fits the 40 high close
// button with 8 above and below.
constexpr int kHeaderHeight = 180;
constexpr int kPinnedHeight = 56;

// The user id as a decimal integer above 0; 0 for anything else, which then loads nothing.
qint64 parseUserId(const QString& text) {
    // At most 18 digits are accepted, so the largest value, 999999999999999999, still fits a
    // qint64 and the conversion cannot overflow. "007" gives 7, while "-5", "12a" and an empty
    // text give 0.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (!digits.match(text).hasMatch()) {
        return 0;
    }
    return text.toLongLong();
}

// Looks a flag up under both spellings and is true when either holds the JSON value true. The
// number 1, the string "true" and a missing key all count as false.
bool isTrue(const nlohmann::ordered_json& map, const char* camel, const char* pascal) {
    for (const char* key : {camel, pascal}) {
        auto it = map.find(key);
        if (it != map.end() && it->is_boolean() && it->get<bool>()) {
            return true;
        }
    }
    return false;
}

// The picture behind the header, under a dark veil that fades downwards; the theme's gradient when the
// picture is missing.
class ProfileHeader : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Paints a full-height picture into a widget that may be lower. At the pinned height of 56 the
    // picture's rectangle starts at 56 - 180 = -124, so its bottom strip stays in view. The image
    // is static and is decoded once, on the first paint.
    void paintEvent(QPaintEvent*) override {
        static const QImage picture(QStringLiteral(":/assets/images/profile_bg.png"));
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Anchored at the bottom so the picture slides away as the header collapses.
        const QRect full(0, height() - kHeaderHeight, width(), kHeaderHeight);
        if (!picture.isNull()) {
            // Expanding keeps the proportions and covers the whole area, cutting what sticks out.
            // A square picture in a header 360 wide is scaled to 360 by 360 and centred, so part
            // of its top and bottom is lost.
            const QSize scaled = picture.size().scaled(full.size(), Qt::KeepAspectRatioByExpanding);
            const QRect target(full.center().x() - scaled.width() / 2, full.center().y() - scaled.height() / 2,
                               scaled.width(), scaled.height());
            p.setClipRect(rect());
            p.drawImage(target, picture);
        } else {
            const ColorScheme& c = AppTheme::current().scheme;
            QLinearGradient g(full.topLeft(), full.bottomRight());
            g.setColorAt(0, c.primaryContainer.isValid() ? c.primaryContainer : c.primary);
            g.setColorAt(1, c.secondaryContainer.isValid() ? c.secondaryContainer : c.secondary);
            p.fillRect(rect(), g);
        }
        // Spans the present height rather than the full one, so the collapsed bar also goes from
        // the darkest value at its top to clear at its bottom.
        QLinearGradient veil(0, 0, 0, height());
        veil.setColorAt(0, AppTheme::current().shadowAt(kCoverVeilAlpha));
        veil.setColorAt(1, AppTheme::current().shadowAt(0));
        p.fillRect(rect(), veil);
    }
};

// Shows the text literally, so markup in a user's name or signature is not interpreted. The given
// size is multiplied by 0.75 before it is set in points: 22 becomes 16.5.
QLabel* plainLabel(const QString& text, double points, bool bold = false) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPointSizeF(points * 0.75);
    if (bold) {
        f.setWeight(QFont::DemiBold);
    }
    label->setFont(f);
    return label;
}

QPushButton* iconButton(const QString& text, const QString& icon, const QColor& color) {
    auto* button = new QPushButton(text);
    button->setIcon(QIcon(svgIconPixmap(icon, 18, color, 2.0)));
    return button;
}

} // namespace

// Connects the screen to the router, the dialogs and the message popups. Each router call checks
// for a missing router first, and close does nothing when there is no page to go back to.
UserProfileScreen::Hooks UserProfileScreen::defaultHooks() {
    Hooks hooks;
    hooks.push = [](const QString& location) {
        if (Router* router = AppRoutes::router()) {
            router->pushAndForget(location);
        }
    };
    hooks.go = [](const QString& location) {
        if (Router* router = AppRoutes::router()) {
            router->go(location);
        }
    };
    hooks.currentPath = [] {
        Router* router = AppRoutes::router();
        // Only the path is returned, without the query, because openSendMessage compares its
        // beginning.
        return router ? QUrl(router->currentLocation()).path() : QString();
    };
    hooks.close = [] {
        if (Router* router = AppRoutes::router(); router && router->canPop()) {
            router->pop();
        }
    };
    hooks.confirmDelete = [](QWidget* context) {
        return ConfirmDialog::ask(context, {ProfileTexts::deleteFriend(), ProfileTexts::deleteFriendQuestion(),
                                            ProfileTexts::cancel(), ProfileTexts::confirm(), true});
    };
    hooks.feedback = [](const QString& text) { showAppFeedback(nullptr, text); };
    hooks.toast = [](const QString& text) { AppToast::instance().show(text); };
    return hooks;
}

// Builds the pages, hooks up the store and starts the loads. The pages go into the stack in the
// order empty, loading, error, profile, and showForm selects them by these positions, so a page
// added in between would shift the others. A null context is allowed and leaves the screen without
// a store.
UserProfileScreen::UserProfileScreen(const AppContext* context, QString userId,
                                     ProfileFriendContext profileContext, QString query, Hooks hooks,
                                     QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_store(context ? context->chatStore : nullptr)
    , m_userIdText(std::move(userId))
    , m_userId(parseUserId(m_userIdText))
    , m_profileContext(std::move(profileContext))
    , m_query(std::move(query))
    , m_hooks(std::move(hooks)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("UserProfileScreen"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    root->addWidget(m_stack);
    m_stack->addWidget(new QWidget);
    m_stack->addWidget(ProfileWidgets::centredProgress(ProfileTexts::loadingProfile()));

    auto* errorPage = new QWidget;
    auto* errorColumn = new QVBoxLayout(errorPage);
    errorColumn->setContentsMargins(tokens.spacingExtraLarge, 0, tokens.spacingExtraLarge, 0);
    errorColumn->addStretch(1);
    m_errorLabel = new QLabel;
    m_errorLabel->setObjectName(QStringLiteral("profileError"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    errorColumn->addWidget(m_errorLabel);
    errorColumn->addSpacing(12);
    m_confirm = new QPushButton(ProfileTexts::confirm());
    ProfileWidgets::styleFilled(m_confirm);
    connect(m_confirm, &QPushButton::clicked, this, &UserProfileScreen::onConfirm);
    errorColumn->addWidget(m_confirm, 0, Qt::AlignHCenter);
    errorColumn->addStretch(1);
    m_stack->addWidget(errorPage);

    m_profilePage = new QWidget;
    auto* pageLayout = new QVBoxLayout(m_profilePage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(m_profilePage);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    // Leaves room at the top for the header, which is not part of the layout. Scrolling moves this
    // empty space away while placeHeader shrinks the header by the same amount.
    columnLayout->setContentsMargins(0, kHeaderHeight, 0, 0);
    columnLayout->setSpacing(0);
    auto* body = new QWidget;
    m_body = new QVBoxLayout(body);
    m_body->setContentsMargins(tokens.spacingLarge, tokens.spacingLarge, tokens.spacingLarge,
                               tokens.spacingLarge);
    m_body->setSpacing(tokens.spacingLarge);
    columnLayout->addWidget(body);
    columnLayout->addStretch(1);
    m_scroll->setWidget(column);
    pageLayout->addWidget(m_scroll);
    // The header lies over the list and shrinks to its pinned bar as the list scrolls.
    m_header = new ProfileHeader(m_profilePage);
    m_close = new QPushButton(m_header);
    m_close->setObjectName(QStringLiteral("profileClose"));
    m_close->setFlat(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/close.svg"), 24, Qt::white, 2.0)));
    m_close->setIconSize(QSize(24, 24));
    m_close->setFixedSize(40, 40);
    m_close->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_close->move(8, 8);
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_hooks.close) {
            m_hooks.close();
        }
    });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeHeader(); });
    m_stack->addWidget(m_profilePage);

    // A second close button for the forms without the header. It is a child of the screen itself
    // and lies over the stack, so showForm has to raise it.
    m_formClose = new QPushButton(this);
    m_formClose->setObjectName(QStringLiteral("pageBack"));
    m_formClose->setFlat(true);
    m_formClose->setCursor(Qt::PointingHandCursor);
    m_formClose->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/close.svg"), 24,
                                             AppTheme::current().scheme.onSurface, devicePixelRatioF())));
    m_formClose->setIconSize(QSize(24, 24));
    m_formClose->setFixedSize(40, 40);
    m_formClose->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_formClose->move(8, 8);
    m_formClose->hide();
    connect(m_formClose, &QPushButton::clicked, this, [this] {
        if (m_hooks.close) {
            m_hooks.close();
        }
    });

    if (m_store) {
        // A store change can alter the remark that names the user as well as the friend list, so
        // both the name line and the buttons are redrawn. Before the profile has arrived both
        // calls return at once.
        connect(m_store, &ChatStore::changed, this, [this] {
            updateDisplayLine();
            rebuildActions();
        });
        // isFriend reads the friend list, so a newly loaded page of it can switch between the two
        // sets of buttons.
        connect(&m_store->friendsPagedController(), &PagedControllerBase::changed, this,
                &UserProfileScreen::rebuildActions);
    }
    showForm();
    // Started before loadProfile on purpose: it has no wait in it and finishes at once, so
    // m_viewer is set when the policy and the buttons need it.
    spawnDetached(this, loadViewer(), kUserProfileScreenTag);
    spawnDetached(this, loadProfile(), kUserProfileScreenTag);
}

UserProfileScreen::~UserProfileScreen() = default;

std::optional<QString> UserProfileScreen::resolveAvatarUrl(const QString& avatar) {
    const QString trimmed = avatar.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// The order of the tests decides for a user with several roles: a super administrator who also
// holds the addGroup role gets the red badge. Anyone else gets the theme's primary colour.
QColor UserProfileScreen::permissionBadgeColor(const QString& permission) {
    const QList<PlayerRoleEnum> roles = PlayerRoleEnum::parsePermissions(permission);
    if (roles.contains(PlayerRoleEnum::superAdmin)) {
        return kSuperAdminBadge;
    }
    if (roles.contains(PlayerRoleEnum::addGroup)) {
        return kGroupJoinerBadge;
    }
    return AppTheme::current().scheme.primary;
}

// A permission text that yields no role at all gets the unknown label instead of an empty badge.
QString UserProfileScreen::permissionBadgeText(const QString& permission) {
    if (PlayerRoleEnum::parsePermissions(permission).isEmpty()) {
        return ProfileTexts::unknownPermission();
    }
    return PlayerRoleEnum::formatDescriptions(permission);
}

// Derives the visible page from the members. A loaded profile comes first, so the profile stays on
// screen while the policy and remark are still loading, and also when that later step fails and
// sets m_error.
UserProfileScreen::Form UserProfileScreen::form() const {
    if (m_profile) {
        return Form::profile;
    }
    if (m_loading) {
        return Form::loading;
    }
    return m_error ? Form::error : Form::none;
}

// Gives the id of the logged-in user, or 0 when there is none or the stored record cannot be read.
// It falls back to storage while m_viewer is empty; callers treat 0 or less as not logged in.
qint64 UserProfileScreen::viewerId() const {
    if (m_viewer) {
        return m_viewer->id;
    }
    try {
        const std::optional<PlayerinfoModel> stored = StorageProvider::getPlayerInfo();
        return stored ? stored->id : 0;
    } catch (const std::exception& e) {
        logDebug(kUserProfileScreenTag, QStringLiteral("stored user unreadable: %1").arg(QString::fromUtf8(e.what())));
        return 0;
    }
}

// The group id goes to the server only when the profile was opened from a group's member list. In
// other scenes it is 0, even if the context carries a group id.
qint64 UserProfileScreen::requestGroupId() const {
    return m_profileContext.scene == ProfileFriendScene::groupMember ? m_profileContext.groupId.value_or(0) : 0;
}

// Searches the friends the store holds at the moment. Without a store, a profile or a list the
// answer is false, and the buttons for a non-friend are used.
bool UserProfileScreen::isFriend() const {
    if (!m_store || !m_profile) {
        return false;
    }
    const auto friends = m_store->friends();
    return friends && std::any_of(friends->begin(), friends->end(),
                                  [this](const PlayerinfoModel& p) { return p.id == m_profile->id; });
}

// ---- loading

QCoro::Task<> UserProfileScreen::loadViewer() {
    try {
        std::optional<PlayerinfoModel> viewer = StorageProvider::getPlayerInfo();
        m_viewer = std::move(viewer);
    } catch (const std::exception& e) {
        logDebug(kUserProfileScreenTag, QStringLiteral("stored user unreadable: %1").arg(QString::fromUtf8(e.what())));
    }
    rebuildActions();
    co_return;
}

// Loads the profile first and shows it at once, then waits for the policy and the remark before it
// reports the profile as settled. It also serves as the retry from the error page, which is why
// the old error is cleared at the start.
QCoro::Task<> UserProfileScreen::loadProfile() {
    QPointer self(this);
    m_loading = true;
    m_error.reset();
    showForm();
    if (m_userId <= 0) {
        // Nothing is asked for an address that names no user.
        m_error = ProfileTexts::pick(u"用户不存在", u"User does not exist");
    } else {
        try {
            PageWait<ApiResponse<PlayerinfoModel>> fetching =
                whilePageLives(this, ProfileActions::fetchPlayerInfo(m_userId));
            const ApiResponse<PlayerinfoModel> response = co_await std::move(fetching);
            if (!self) {
                co_return;
            }
            // An answer marked as successful but without a player counts as an error too. The
            // error is set even when the message is empty, so the error page still appears.
            if (!response.success || !response.result) {
                m_error = response.message;
            } else {
                m_profile = *response.result;
                rebuildProfile();
                showForm();
                // Both tasks start when they are called, so the two requests run side by side; the
                // waits below only collect them. An exception from either ends up in the handler
                // below.
                PageWait<> policy = whilePageLives(this, loadFriendActionPolicy());
                PageWait<> remark = whilePageLives(this, ensureContactRemark());
                co_await std::move(policy);
                co_await std::move(remark);
                if (!self) {
                    co_return;
                }
            }
        } catch (...) {
            if (!self) {
                co_return;
            }
            // The leading colons pick the free function; the class has a member of the same name
            // that would hide it.
            m_error = ::errorText(std::current_exception());
        }
    }
    m_loading = false;
    showForm();
    Q_EMIT profileSettled();
}

// Decides which buttons a non-friend gets. The server's policy is used when it arrives as an
// object; any other outcome, including an exception, falls back to showing both buttons. The
// signal is sent on each path that finishes while the screen is alive and a profile is loaded.
QCoro::Task<> UserProfileScreen::loadFriendActionPolicy() {
    if (!m_profile) {
        co_return;
    }
    QPointer self(this);
    const qint64 me = viewerId();
    const qint64 target = m_profile->id;
    // Nobody can befriend or write to himself, and without a login neither action can work, so all
    // three flags are cleared and no request is made.
    if (me <= 0 || me == target) {
        m_showAddFriend = m_canAddFriend = m_showSendMessage = false;
        rebuildActions();
        Q_EMIT policySettled();
        co_return;
    }
    std::optional<nlohmann::ordered_json> policy;
    try {
        PageWait<ApiResponse<nlohmann::ordered_json>> fetching =
            whilePageLives(this, ProfileActions::fetchFriendActionPolicy(target, requestGroupId()));
        const ApiResponse<nlohmann::ordered_json> response = co_await std::move(fetching);
        if (response.success && response.result && response.result->is_object()) {
            policy = *response.result;
        }
    } catch (...) {
        logDebug(kUserProfileScreenTag, QStringLiteral("friend policy failed: ") + ::errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    if (!policy) {
        m_showAddFriend = true;
        // In the fallback the button is visible but can be pressed only if the stored viewer has
        // the right to add friends.
        m_canAddFriend = m_viewer && m_viewer->hasPermission(PlayerRoleEnum::addFriend);
        m_showSendMessage = true;
    } else {
        m_showAddFriend = isTrue(*policy, "canShowAddFriend", "CanShowAddFriend");
        m_canAddFriend = isTrue(*policy, "canAddFriend", "CanAddFriend");
        // A missing message flag means yes, while missing add flags mean no. An empty object
        // therefore hides the add button and shows the message button; the message button goes
        // away only when the key is present and not true.
        m_showSendMessage = (!policy->contains("canShowSendMessage") && !policy->contains("CanShowSendMessage")) ||
                            isTrue(*policy, "canShowSendMessage", "CanShowSendMessage");
    }
    rebuildActions();
    Q_EMIT policySettled();
}

// Fetches the viewer's own name for this contact, but only when the store has none yet, and puts
// it into the store rather than into this screen. The name line follows through the store's
// changed signal.
QCoro::Task<> UserProfileScreen::ensureContactRemark() {
    if (!m_profile || m_profile->id <= 0 || !m_store) {
        co_return;
    }
    const qint64 target = m_profile->id;
    if (!m_store->contactRemarkOf(target).isEmpty()) {
        co_return;
    }
    const qint64 me = viewerId();
    if (me <= 0 || me == target) {
        co_return;
    }
    QPointer self(this);
    PageWait<ApiResponse<nlohmann::ordered_json>> fetching =
        whilePageLives(this, ProfileActions::fetchDirectContactNickName(target, me));
    const ApiResponse<nlohmann::ordered_json> response = co_await std::move(fetching);
    // The store is tested again because it may have gone during the wait as well as the screen.
    if (!self || !m_store || !response.success) {
        co_return;
    }
    QString remark;
    if (response.result && response.result->is_object()) {
        // The first spelling that holds a string wins, even if that string is empty. The answer
        // may also be a bare string, which the branch below handles. A successful answer of
        // another shape stores an empty remark.
        for (const char* key : {"contactNickName", "ContactNickName"}) {
            auto it = response.result->find(key);
            if (it != response.result->end() && it->is_string()) {
                remark = QString::fromStdString(it->get<std::string>()).trimmed();
                break;
            }
        }
    } else if (response.result && response.result->is_string()) {
        remark = QString::fromStdString(response.result->get<std::string>()).trimmed();
    }
    m_store->setContactRemark(target, remark);
}

// ---- actions

QCoro::Task<> UserProfileScreen::addFriend() {
    if (m_adding || !m_profile) {
        co_return;
    }
    QPointer self(this);
    // Set before the redraw, because the button reads the flag when it is built.
    m_adding = true;
    rebuildActions();
    const qint64 target = m_profile->id;
    // The lambda uses the screen, so after a wait it may be called only once self has been
    // checked.
    const auto message = [this](const QString& text) {
        if (m_hooks.feedback) {
            m_hooks.feedback(text);
        }
    };
    try {
        // Read from storage again rather than from m_viewer, so a login or right that changed
        // since the screen opened is respected.
        const std::optional<PlayerinfoModel> me = StorageProvider::getPlayerInfo();
        if (!me || me->id == 0) {
            message(ProfileTexts::notLoggedIn());
        } else if (!me->hasPermission(PlayerRoleEnum::addFriend)) {
            message(ProfileTexts::noAddFriendRight());
        } else {
            PageWait<ApiResponse<nlohmann::ordered_json>> adding =
                whilePageLives(this, ProfileActions::addFriend(target, requestGroupId()));
            const ApiResponse<nlohmann::ordered_json> response = co_await std::move(adding);
            if (!self) {
                co_return;
            }
            if (!response.success) {
                message(response.message.isEmpty() ? ProfileTexts::addFailed() : response.message);
            } else {
                // The server may accept the request on the spot. Then the text says so, the friend
                // list is refreshed and the policy is loaded again; otherwise the user is only
                // told that the request was sent.
                const bool instant = response.result && response.result->is_object() &&
                                     isTrue(*response.result, "instantAccepted", "InstantAccepted");
                message(instant ? ProfileTexts::addedAsFriend() : ProfileTexts::requestSent());
                if (m_store) {
                    // Tied to the store and not to this screen, so that closing the profile is no
                    // reason to end the update.
                    spawnDetached(m_store, m_store->notifyFriendRequestSent(target, instant), kUserProfileScreenTag);
                    if (instant) {
                        spawnDetached(m_store, m_store->friendsPagedController().refresh(), kUserProfileScreenTag);
                    }
                }
                if (instant) {
                    PageWait<> policy = whilePageLives(this, loadFriendActionPolicy());
                    co_await std::move(policy);
                    if (!self) {
                        co_return;
                    }
                }
            }
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        message(::errorText(std::current_exception()));
    }
    m_adding = false;
    rebuildActions();
    Q_EMIT actionSettled();
}

// Asks for confirmation, deletes on the server, then updates the store and closes the screen. A
// failure keeps the screen open with a toast and makes the button usable again.
QCoro::Task<> UserProfileScreen::deleteFriend() {
    if (m_deleting || !m_profile || m_profile->id <= 0) {
        co_return;
    }
    QPointer self(this);
    const qint64 target = m_profile->id;
    const auto toast = [this](const QString& text) {
        if (m_hooks.toast) {
            m_hooks.toast(text);
        }
    };
    PageWait<std::optional<bool>> asking = whilePageLives(this, m_hooks.confirmDelete(this));
    const std::optional<bool> answer = co_await std::move(asking);
    // An empty answer also differs from true, so a dismissed dialog is treated like a cancelled
    // one. Nothing has changed by then, and no signal is sent.
    if (!self || answer != true) {
        co_return;
    }
    const qint64 me = viewerId();
    if (me <= 0) {
        toast(ProfileTexts::notLoggedIn());
        Q_EMIT actionSettled();
        co_return;
    }
    m_deleting = true;
    rebuildActions();
    try {
        PageWait<ApiResponse<qint64>> deleting =
            whilePageLives(this, ProfileActions::deleteFriend(target, me));
        const ApiResponse<qint64> response = co_await std::move(deleting);
        if (!self) {
            co_return;
        }
        // The new revision is part of a successful deletion, since the store is updated with it. A
        // missing result becomes 0 and is reported as a failure, even if the answer is marked as
        // successful.
        const qint64 revision = response.result.value_or(0);
        if (response.success && revision > 0) {
            if (m_store) {
                QPointer<ChatStore> store = m_store;
                PageWait<> applying = whilePageLives(this, store->applyFriendDeleted(me, revision, target));
                co_await std::move(applying);
            }
            if (m_context) {
                ProfileActions::announceFriendDeleted(m_context->signalR, target, revision, kUserProfileScreenTag);
            }
            if (!self) {
                co_return;
            }
            // Cleared and announced before closing, because the close hook may take the screen
            // away; nothing of it is used afterwards.
            m_deleting = false;
            Q_EMIT actionSettled();
            if (m_hooks.close) {
                m_hooks.close();
            }
            co_return;
        }
        toast(ProfileTexts::deleteFailedPrefix() + response.message);
    } catch (...) {
        if (!self) {
            co_return;
        }
        toast(ProfileTexts::deleteFailedPrefix() + ::errorText(std::current_exception()));
    }
    m_deleting = false;
    rebuildActions();
    Q_EMIT actionSettled();
}

// For user 42 the target is /chat/42. From a path such as /chat/user/42 it is pushed, from any
// other path it is opened with go. A missing currentPath hook gives an empty path and therefore
// go.
void UserProfileScreen::openSendMessage() {
    if (m_userId <= 0) {
        return;
    }
    const QString location = QStringLiteral("/chat/") + QString::number(m_userId);
    const QString path = m_hooks.currentPath ? m_hooks.currentPath() : QString();
    if (path.startsWith(QStringLiteral("/chat/user/"))) {
        if (m_hooks.push) {
            m_hooks.push(location);
        }
    } else if (m_hooks.go) {
        m_hooks.go(location);
    }
}

// The same button has two meanings: it closes the screen when the error says that the user does
// not exist, since a retry would not help, and loads the profile again for any other error.
void UserProfileScreen::onConfirm() {
    if (ProfileTexts::isNotFoundError(errorText())) {
        if (m_hooks.close) {
            m_hooks.close();
        }
        return;
    }
    spawnDetached(this, loadProfile(), kUserProfileScreenTag);
}

// ---- views

void UserProfileScreen::showForm() {
    m_formClose->setVisible(form() != Form::profile);
    m_formClose->raise();
    switch (form()) {
    case Form::none:
        m_stack->setCurrentIndex(0);
        break;
    case Form::loading:
        m_stack->setCurrentIndex(1);
        break;
    case Form::error:
        m_errorLabel->setText(errorText());
        m_stack->setCurrentIndex(2);
        break;
    case Form::profile:
        m_stack->setCurrentIndex(3);
        // Placed again on arrival, because the scroll area may have received its size since the
        // last call.
        placeHeader();
        break;
    }
}

void UserProfileScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeHeader();
}

// Lets the header shrink one to one with scrolling down to the pinned height: an offset of 100
// gives 80, and from 124 on it stays at 56. The viewport's width is used so that the header does
// not cover the scroll bar; before the first layout the page's width stands in.
void UserProfileScreen::placeHeader() {
    if (!m_header) {
        return;
    }
    const int offset = m_scroll->verticalScrollBar()->value();
    const int viewportWidth = m_scroll->viewport()->width();
    m_header->setGeometry(0, 0, viewportWidth > 0 ? viewportWidth : m_profilePage->width(),
                          qMax(kPinnedHeight, kHeaderHeight - offset));
    m_header->raise();
}

// Replaces both cards and then the buttons. m_profile must be set, since the builders below read
// it without a test. The old cards are hidden at once because deleteLater keeps them until control
// returns to the event loop.
void UserProfileScreen::rebuildProfile() {
    const ThemeTokens& tokens = AppTheme::current();
    if (m_cards) {
        m_cards->hide();
        m_cards->deleteLater();
    }
    m_cards = new QWidget;
    auto* cards = new QVBoxLayout(m_cards);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(tokens.spacingLarge);
    cards->addWidget(buildBasicInfoCard());
    cards->addWidget(buildDetailsCard());
    // Inserted before rebuildActions runs, which finds the place for the buttons from the position
    // of the cards.
    m_body->insertWidget(0, m_cards);
    rebuildActions();
}

QWidget* UserProfileScreen::buildBasicInfoCard() {
    const ThemeTokens& tokens = AppTheme::current();
    const PlayerinfoModel& p = *m_profile;
    QFrame* card = ProfileWidgets::card(20);
    auto* row = new QHBoxLayout;
    row->setSpacing(tokens.spacingLarge);
    const QString fallback = p.nickName.isEmpty() ? p.account : p.nickName;
    auto* avatar = new ProfilePictureWidget(resolveAvatarUrl(p.avatar), 40, fallback);
    avatar->setObjectName(QStringLiteral("profileAvatar"));
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* accountRow = new QHBoxLayout;
    auto* account = plainLabel(ShownText::cut(p.account, ShownText::nameChars), 22, true);
    account->setObjectName(QStringLiteral("profileAccount"));
    // The label's wish for width is ignored, so a long account name cannot widen the page; the
    // stretch gives it the space the copy button leaves.
    account->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    accountRow->addWidget(account, 1);
    m_copy = new QPushButton;
    m_copy->setObjectName(QStringLiteral("profileCopyAccount"));
    m_copy->setFlat(true);
    m_copy->setCursor(Qt::PointingHandCursor);
    m_copy->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/msg_copy.svg"), 18,
                                        AppTheme::current().scheme.onSurfaceVariant, 2.0)));
    m_copy->setIconSize(QSize(18, 18));
    m_copy->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (!m_profile) {
            return;
        }
        // Copies the whole account, not the shortened text in the label.
        QGuiApplication::clipboard()->setText(m_profile->account);
        if (m_hooks.toast) {
            m_hooks.toast(ProfileTexts::accountCopied());
        }
    });
    accountRow->addWidget(m_copy);
    texts->addLayout(accountRow);
    m_displayLine = plainLabel(QString(), 13);
    m_displayLine->setObjectName(QStringLiteral("profileDisplayName"));
    m_displayLine->setContentsMargins(0, kDisplayLineTopInset, 0, 0);
    texts->addWidget(m_displayLine);
    texts->addSpacing(4);
    texts->addWidget(buildPermissionBadge(), 0, Qt::AlignLeft);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    // The cast relies on ProfileWidgets::card giving its frame a QVBoxLayout.
    static_cast<QVBoxLayout*>(card->layout())->addLayout(row);
    // The label was created empty; this fills it or hides it.
    updateDisplayLine();
    return card;
}

QWidget* UserProfileScreen::buildPermissionBadge() {
    const QColor color = permissionBadgeColor(m_profile->permission);
    auto* badge = plainLabel(permissionBadgeText(m_profile->permission), 12, true);
    badge->setObjectName(QStringLiteral("profileBadge"));
    QColor fill = color;
    // The fill has about a tenth and the border about a third of the badge colour's strength, 26
    // and 77 out of 255. Both need HexArgb below: the red badge's fill becomes #1ae53935, while
    // the plain name would lose the alpha.
    fill.setAlpha(26);
    QColor border = color;
    border.setAlpha(77);
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3;"
                                        " border-radius: 4px; padding: 4px 8px; }")
                             .arg(color.name(), fill.name(QColor::HexArgb), border.name(QColor::HexArgb)));
    return badge;
}

QWidget* UserProfileScreen::buildDetailsCard() {
    const ThemeTokens& tokens = AppTheme::current();
    const PlayerinfoModel& p = *m_profile;
    QFrame* card = ProfileWidgets::card(20);
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    // Replaces the zero spacing that the card starts with, so the two rows stand apart.
    layout->setSpacing(tokens.spacingMediumLarge);
    layout->addWidget(buildDetailRow(QStringLiteral(":/icons/edit.svg"), ProfileTexts::personalSign(),
                                     p.signature.isEmpty() ? ProfileTexts::noPersonalSign() : p.signature));
    layout->addWidget(buildDetailRow(QStringLiteral(":/icons/info.svg"), ProfileTexts::introduction(),
                                     p.introduction.isEmpty() ? ProfileTexts::noIntroduction() : p.introduction));
    return card;
}

QWidget* UserProfileScreen::buildDetailRow(const QString& icon, const QString& caption, const QString& value) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& c = AppTheme::current().scheme;
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(tokens.spacingMediumLarge);
    auto* picture = new QLabel;
    picture->setPixmap(svgIconPixmap(icon, 20, c.primary, devicePixelRatioF()));
    layout->addWidget(picture, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTitleSubtitleGap);
    auto* captionLabel = plainLabel(caption, 12);
    QPalette subdued = captionLabel->palette();
    subdued.setColor(QPalette::WindowText, c.onSurfaceVariant);
    captionLabel->setPalette(subdued);
    texts->addWidget(captionLabel);
    // Long texts are cut to the notice limit before they reach the label, and what remains is
    // wrapped over several lines.
    auto* valueLabel = plainLabel(ShownText::cut(value, ShownText::noticeChars), 14, true);
    valueLabel->setWordWrap(true);
    texts->addWidget(valueLabel);
    layout->addLayout(texts, 1);
    return row;
}

// Chooses the name under the account. With a store the store resolves it, with the group nickname
// as one of its inputs; without one a group nickname that is not blank comes before the user's
// own. The line is hidden when it would only repeat the account: account " user7 " and name
// "user7" show nothing.
void UserProfileScreen::updateDisplayLine() {
    if (!m_displayLine || !m_profile) {
        return;
    }
    const QString groupNick = m_profileContext.groupNick.value_or(QString());
    const QString name =
        m_store ? m_store->resolvePeerDisplayName(m_profile->account, m_profile->nickName, m_profile->id, QString(),
                                                  groupNick)
                : (groupNick.trimmed().isEmpty() ? m_profile->nickName : groupNick);
    const bool shown = !name.isEmpty() && name != m_profile->account.trimmed();
    m_displayLine->setText(shown ? ShownText::cut(name, ShownText::nameChars) : QString());
    m_displayLine->setVisible(shown);
}

// Builds the button section anew from the present flags and friend state. It is safe to call at
// any time, as it does nothing before the profile has arrived, and it leaves m_actions null when
// there is no section to show.
void UserProfileScreen::rebuildActions() {
    if (!m_profile) {
        return;
    }
    if (m_actions) {
        m_actions->hide();
        // Deleted later because this can run inside the click of a button in that very section, as
        // with addFriend. The pointer is cleared at once so that the inspection methods do not see
        // the old section.
        m_actions->deleteLater();
        m_actions = nullptr;
    }
    // Only for someone else; while the viewer is unknown the section shows.
    if (m_viewer && m_viewer->id == m_profile->id) {
        return;
    }
    QWidget* section = isFriend() ? buildFriendActionButtons() : buildNonFriendActionButtons();
    if (!section) {
        return;
    }
    m_actions = section;
    m_actions->setObjectName(QStringLiteral("profileActions"));
    // Directly after the cards, wherever these stand in the layout.
    m_body->insertWidget(m_body->indexOf(m_cards) + 1, m_actions);
}

// The enabled state is fixed when the button is built, so a change of m_deleting shows only after
// rebuildActions.
QWidget* UserProfileScreen::buildFriendActionButtons() {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& c = AppTheme::current().scheme;
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, kActionsBottomInset);
    auto* row = new QHBoxLayout;
    row->setSpacing(tokens.spacingMediumLarge);
    auto* remove = iconButton(ProfileTexts::deleteFriend(), QStringLiteral(":/icons/msg_person_remove.svg"), c.primary);
    ProfileWidgets::styleOutlined(remove);
    remove->setEnabled(!m_deleting);
    connect(remove, &QPushButton::clicked, this, [this] { spawnDetached(this, deleteFriend(), kUserProfileScreenTag); });
    auto* send = iconButton(ProfileTexts::sendMessage(), QStringLiteral(":/icons/send.svg"), c.onPrimary);
    ProfileWidgets::styleFilled(send);
    connect(send, &QPushButton::clicked, this, &UserProfileScreen::openSendMessage);
    row->addWidget(remove, 1);
    row->addWidget(send, 1);
    column->addLayout(row);
    return section;
}

// Returns null when neither action is allowed, so that no empty section with its bottom inset is
// left on the page. A single remaining button takes the whole width.
QWidget* UserProfileScreen::buildNonFriendActionButtons() {
    const ThemeTokens& tokens = AppTheme::current();
    if (!m_showAddFriend && !m_showSendMessage) {
        return nullptr;
    }
    const ColorScheme& c = AppTheme::current().scheme;
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, kActionsBottomInset);
    auto* row = new QHBoxLayout;
    row->setSpacing(tokens.spacingMediumLarge);
    if (m_showAddFriend) {
        auto* add = iconButton(ProfileTexts::addFriend(), QStringLiteral(":/icons/person_add.svg"), c.primary);
        ProfileWidgets::styleOutlined(add);
        // Visible but disabled when the viewer may not add friends, and also while a request is
        // running.
        add->setEnabled(m_canAddFriend && !m_adding);
        connect(add, &QPushButton::clicked, this, [this] { spawnDetached(this, addFriend(), kUserProfileScreenTag); });
        row->addWidget(add, 1);
    }
    if (m_showSendMessage) {
        auto* send = iconButton(ProfileTexts::sendMessage(), QStringLiteral(":/icons/send.svg"), c.onPrimary);
        ProfileWidgets::styleFilled(send);
        connect(send, &QPushButton::clicked, this, &UserProfileScreen::openSendMessage);
        row->addWidget(send, 1);
    }
    column->addLayout(row);
    return section;
}

// ---- inspection

QList<QPushButton*> UserProfileScreen::actionButtons() const {
    return m_actions ? m_actions->findChildren<QPushButton*>() : QList<QPushButton*>();
}

bool UserProfileScreen::actionSectionHasGap() const {
    // The 32 has to stay equal to kActionsBottomInset, which both builders set as the bottom
    // margin.
    return m_actions && m_actions->layout()->contentsMargins().bottom() == 32;
}

// Compares the whole label text, so the caller must pass it in the language the button was built
// with. Gives null when there is no such button.
QPushButton* UserProfileScreen::actionButton(const QString& label) const {
    for (QPushButton* button : actionButtons()) {
        if (button->text() == label) {
            return button;
        }
    }
    return nullptr;
}

// Asks isHidden, so the result depends on what updateDisplayLine decided and not on whether the
// screen itself is on display.
QString UserProfileScreen::displayLine() const {
    return m_displayLine && !m_displayLine->isHidden() ? m_displayLine->text() : QString();
}
