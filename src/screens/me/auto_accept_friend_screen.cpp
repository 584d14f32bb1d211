/*
 * Shows the stored user's auto-accept setting as a single switch and sends each change to the
 * service. The constructor builds a spinner page and a switch page, then starts loadUser, which
 * fills m_user and hands over to showUser. A toggle runs updateAutoAcceptFriend, which displays
 * the new value at once but leaves m_user and the stored record alone until the service confirms
 * it. m_updating locks the switch between request and answer, and showUser is the one place that
 * turns this state into widgets.
 */
#include "screens/me/auto_accept_friend_screen.h"

#include "l10n/profile_texts.h"
#include "screens/profile/profile_widgets.h"
#include "session/storage_provider.h"
#include "state/profile_actions.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "widgets/account/account_page_bar.h"
#include "widgets/svg_icon.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString kAutoAcceptFriendScreenTag = QStringLiteral("AutoAcceptFriend");

// The setting is written as 1 for on and 2 for off, so false does not become 0.
int settingFor(bool enabled) {
    return enabled ? 1 : 2;
}

} // namespace

AutoAcceptFriendScreen::AutoAcceptFriendScreen(AccountPageHooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_hooks(std::move(hooks)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("AutoAcceptFriendScreen"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new AccountPageBar(ProfileTexts::autoAcceptTitle(), [this] {
        if (m_hooks.close) {
            m_hooks.close(QVariant());
        }
    }));
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(ProfileWidgets::centredProgress());
    auto* list = new QWidget;
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, tokens.spacingMedium, 0, 0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge,
                            tokens.spacingMedium);
    row->setSpacing(tokens.spacingLarge);
    auto* icon = new QLabel;
    icon->setPixmap(svgIconPixmap(QStringLiteral(":/icons/person_add.svg"), 24,
                                  AppTheme::current().scheme.onSurfaceVariant, devicePixelRatioF()));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTitleSubtitleGap);
    texts->addWidget(new QLabel(ProfileTexts::autoAcceptTitle()));
    auto* subtitle = new QLabel(ProfileTexts::autoAcceptSubtitle());
    subtitle->setWordWrap(true);
    QPalette muted = subtitle->palette();
    muted.setColor(QPalette::WindowText, AppTheme::current().scheme.onSurfaceVariant);
    subtitle->setPalette(muted);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    m_switch = new QCheckBox;
    m_switch->setObjectName(QStringLiteral("autoAcceptSwitch"));
    // Connected to toggled, which also fires on programmatic changes; showUser therefore has to
    // block signals whenever it sets the switch.
    connect(m_switch, &QCheckBox::toggled, this,
            [this](bool on) { spawnDetached(this, updateAutoAcceptFriend(on), kAutoAcceptFriendScreenTag); });
    row->addWidget(m_switch);
    listColumn->addLayout(row);
    listColumn->addStretch(1);
    m_stack->addWidget(list);
    root->addWidget(m_stack, 1);
    // Comes last because loadUser ends in showUser, which needs both m_stack and m_switch to
    // exist.
    spawnDetached(this, loadUser(), kAutoAcceptFriendScreenTag);
}

AutoAcceptFriendScreen::~AutoAcceptFriendScreen() = default;

bool AutoAcceptFriendScreen::showsSpinner() const {
    return m_stack->currentIndex() == 0;
}

void AutoAcceptFriendScreen::showUser(const std::optional<PlayerinfoModel>& user) {
    // Page 0 is the spinner and page 1 the switch row. With no user the spinner stays, even once
    // loading has ended.
    m_stack->setCurrentIndex(m_loading || !user ? 0 : 1);
    // Without the blocker, setChecked would emit toggled and send another update, for instance
    // when a refused change is reverted.
    const QSignalBlocker block(m_switch);
    // Only 1 counts as on; 2 and other values show as off.
    m_switch->setChecked(user && user->autoAcceptFriendRequest == 1);
    m_switch->setEnabled(!m_updating);
}

QCoro::Task<> AutoAcceptFriendScreen::loadUser() {
    try {
        m_user = StorageProvider::getPlayerInfo();
    } catch (const std::exception& e) {
        logDebug(kAutoAcceptFriendScreenTag, QStringLiteral("stored user unreadable: %1").arg(QString::fromUtf8(e.what())));
    }
    m_loading = false;
    showUser(m_user);
    co_return;
}

QCoro::Task<> AutoAcceptFriendScreen::updateAutoAcceptFriend(bool enabled) {
    // The copy of *m_user below needs a user, and a second request must not overlap the first.
    if (!m_user || m_updating) {
        showUser(m_user);
        co_return;
    }
    QPointer self(this);
    const PlayerinfoModel previous = *m_user;
    PlayerinfoModel::Changes changes;
    changes.autoAcceptFriendRequest = settingFor(enabled);
    // Set before showUser so that the same call that moves the switch also disables it.
    m_updating = true;
    showUser(previous.copyWith(changes));
    PageWait<ApiResponse<bool>> updating =
        whilePageLives(this, ProfileActions::updateAutoAcceptFriend(enabled));
    const ApiResponse<bool> response = co_await std::move(updating);
    // The page can be destroyed during the wait, so this check has to precede any use of members.
    if (!self) {
        co_return;
    }
    // Both parts must hold: a successful response with a false or absent result is treated as a
    // refusal.
    if (response.success && response.result.value_or(false)) {
        const PlayerinfoModel saved = previous.copyWith(changes);
        StorageProvider::savePlayerInfo(saved);
        m_user = saved;
        m_updating = false;
        showUser(m_user);
    } else {
        m_updating = false;
        // m_user was never changed, so showing the earlier copy is the whole rollback.
        showUser(previous);
        // A success whose result is not true carries no reason of its own ("success").
        const bool reason = !response.success && !response.message.isEmpty();
        m_hooks.feedback(this, reason ? response.message : ProfileTexts::autoAcceptFailed());
    }
    Q_EMIT updateSettled();
}
