/*
 * Shows the signed-in user's page and rebuilds its whole widget tree when the data behind it
 * changes. The constructor draws a progress ring and starts two independent tasks: loadUser()
 * fills m_user, and checkLiveHost() may set m_hostEarnings; both lead to rebuild(), which reads
 * these members. A tap goes through open() to openEntry(), which waits for the pushed page's
 * answer and may reload the user. Pointers to built widgets hold only until the next rebuild(),
 * and after an await a task checks that the page still lives before it touches members.
 */
#include "screens/me/account_screen.h"

#include "flows/session_logout_service.h"
#include "l10n/account_texts.h"
#include "live/live_api.h"
#include "paths/app_routes.h"
#include "session/storage_provider.h"
#include "state/app_context.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "widgets/account/account_list_row.h"
#include "widgets/account/profile_picture.h"
#include "widgets/confirm_dialog.h"
#include "widgets/progress_ring.h"
#include "widgets/signalr_connection_indicator.h"
#include "widgets/svg_icon.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

constexpr int kAvatarOverhang = 24; // how far the avatar hangs below the banner
constexpr int kTextBelowBanner = 32;

const QString kAccountScreenTag = QStringLiteral("AccountScreen");
// Chinese in both languages.
const QString kHostEarnings = QStringLiteral("主播收益");
const QString kWealthLevel = QStringLiteral("财富等级");

// A horizontal rule of `thickness` centred in `height`.
QWidget* divider(int height, double thickness) {
    auto* box = new QWidget;
    box->setFixedHeight(height);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* line = new QFrame;
    // A widget's height is whole pixels: 0.8 rounds to 1, and anything thinner than half a pixel
    // is still drawn as 1.
    line->setFixedHeight(qMax(1, qRound(thickness)));
    line->setStyleSheet(QStringLiteral("background: palette(mid);"));
    layout->addWidget(line, 0, Qt::AlignVCenter);
    return box;
}

// The 16:7 banner with the primary-to-secondary container gradient and rounded top corners. On a wide
// window 16:7 of the page's width is a wall of colour pushing everything below the fold, so past a
// phone-sized card the banner keeps its height and only widens.
class Banner : public QWidget {
public:
    using QWidget::QWidget;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override {
        // The divisor is 16 / 7, so a width of 320 asks for 140 unless the maximum is lower. The
        // layout asks again at each new width because hasHeightForWidth() is true.
        return qMin(qRound(w / 2.2857142857142856), AccountScreen::maxBannerHeight);
    }
    QSize sizeHint() const override { return {320, heightForWidth(320)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = AppTheme::current().scheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, width(), 0);
        // A theme may leave the container colours unset; the plain primary and secondary then
        // stand in.
        g.setColorAt(0, c.primaryContainer.isValid() ? c.primaryContainer : c.primary);
        g.setColorAt(1, c.secondaryContainer.isValid() ? c.secondaryContainer : c.secondary);
        QPainterPath path;
        // The shape reaches 8 below the widget, which puts its lower rounded corners outside the
        // clip, so only the top two show as rounded.
        path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 8), 8, 8);
        p.setClipRect(rect());
        p.fillPath(path, g);
    }
};

// A card button of the two under the profile card: icon and bold label, 48 high.
class ActionCard : public QPushButton {
public:
    ActionCard(const QString& icon, const QString& label)
        : QPushButton(label)
        , m_icon(icon) {
        setFixedHeight(48);
        setCursor(Qt::PointingHandCursor);
    }
    QString icon() const { return m_icon; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = AppTheme::current().scheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Half a pixel in on each side puts the middle of the 1 wide pen on pixel centres, so the
        // outline is sharp and none of it falls outside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.fillPath(path, c.surfaceContainerLow.isValid() ? c.surfaceContainerLow : c.surface);
        p.setPen(QPen(c.outlineVariant, 1));
        p.drawPath(path);
        QFont f = font();
        f.setPointSizeF(13 * 0.75);
        f.setBold(true);
        const QFontMetrics fm(f);
        // What is left for the label after 8 of margin on either side, the 20 wide icon and the
        // gap of 8. A card 160 wide leaves 116, and longer text is cut with an ellipsis.
        const int avail = width() - 16 - 20 - 8;
        const QString label = fm.elidedText(text(), Qt::ElideRight, avail);
        const int total = 20 + 8 + fm.horizontalAdvance(label);
        // Icon and label are centred as one block. In a card of 160, a label of 60 makes a block
        // of 88, so the icon starts at 36 and the text at 36 + 28 = 64.
        const int x = qMax(8, (width() - total) / 2);
        p.drawPixmap(x, (height() - 20) / 2, svgIconPixmap(m_icon, 20, c.onSurface, devicePixelRatioF()));
        p.setFont(f);
        p.setPen(c.onSurface);
        p.drawText(QRect(x + 28, 0, width() - x - 28, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    }

private:
    QString m_icon;
};

} // namespace

// The two buttons: one shared row when the width minus the 24 of padding exceeds 336, else 160 wide each
// in a row that scrolls sideways.
class ActionButtonsRow : public QScrollArea {
public:
    // The scroll area owns the inner widget from setWidget() on, and the buttons belong to that
    // widget through its row. apply() must come after it, since it resizes the inner widget.
    ActionButtonsRow(QPushButton* first, QPushButton* second)
        : m_first(first)
        , m_second(second) {
        const ThemeTokens& tokens = AppTheme::current();
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* inner = new QWidget;
        auto* row = new QHBoxLayout(inner);
        row->setContentsMargins(tokens.spacingMediumLarge, 0, tokens.spacingMediumLarge, 0);
        row->setSpacing(tokens.spacingMedium);
        row->addWidget(first);
        row->addWidget(second);
        setWidget(inner);
        // The 14 beyond the buttons' own 48 is height that the sideways scroll bar can take
        // without covering them.
        setFixedHeight(48 + 14);
        apply();
    }
    bool shared() const { return m_shared; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        apply();
    }

private:
    void apply() {
        // A width of 361 leaves 337 and shares the row; 360 leaves exactly 336 and does not.
        m_shared = width() - 24 > 336;
        for (QPushButton* b : {m_first, m_second}) {
            if (m_shared) {
                // setFixedWidth() in the other branch sets both the minimum and the maximum, so
                // both have to be released before the buttons can stretch again.
                b->setMinimumWidth(0);
                b->setMaximumWidth(QWIDGETSIZE_MAX);
            } else {
                b->setFixedWidth(160);
            }
        }
        // When resizable, the inner widget follows the viewport and the buttons divide its width.
        // Otherwise it keeps the size it is given, which is why it is set by hand below.
        setWidgetResizable(m_shared);
        setHorizontalScrollBarPolicy(m_shared ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        if (!m_shared) {
            // 352 in all: margin, button, gap, button, margin. It is written out in numbers, so a
            // change to the row's margins or spacing has to be made here too.
            widget()->resize(12 + 160 + 8 + 160 + 12, 48);
        }
    }

    QPushButton* m_first;
    QPushButton* m_second;
    bool m_shared = false;
};

AccountScreen::AccountScreen(const AppContext* context, Push push, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_push(std::move(push)) {
    if (!m_push) {
        // The router is looked up at each tap. Without one the answer is an invalid QVariant,
        // which openEntry() takes as nothing changed. The lambda captures nothing, so the
        // coroutine does not depend on the function object staying alive.
        m_push = [](QString location) -> QCoro::Task<QVariant> {
            Router* router = AppRoutes::router();
            if (!router) {
                co_return QVariant();
            }
            PageWait<QVariant> pushed = whilePageLives(router, router->push(location));
            const QVariant answer = co_await std::move(pushed);
            co_return answer;
        };
    }
    setObjectName(QStringLiteral("AccountScreen"));
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    // Needs m_root, and with no user loaded yet it draws the ring. It comes before the two tasks
    // because they replace what it built.
    rebuild();
    spawnDetached(this, loadUser(), kAccountScreenTag);
    spawnDetached(this, checkLiveHost(), kAccountScreenTag);
}

AccountScreen::~AccountScreen() = default;

// Gives the avatar's address a version, so that it differs after an upload and a picture cached
// under the old address is not used again. With version 5, "/a.png?s=2&v=1" becomes
// "/a.png?s=2&v=5". Below 1 the trimmed address is returned as it is, and a blank one gives no
// address, which makes buildProfileCard() choose its layout without a banner.
std::optional<QString> AccountScreen::resolveAvatarUrl(const QString& avatar, qint64 version) {
    const QString trimmed = avatar.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    if (version < 1) {
        return trimmed;
    }
    const QString v = QString::number(version);
    QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid()) {
        return trimmed + QStringLiteral("?v=") + v;
    }
    QUrlQuery query(url);
    // An earlier `v` is removed first, so that the address carries one version and not a growing
    // list.
    query.removeAllQueryItems(QStringLiteral("v"));
    query.addQueryItem(QStringLiteral("v"), v);
    url.setQuery(query);
    return url.toString();
}

// The result stays in a local until the page is known to live. If reading throws or nothing is
// stored, m_loading still ends, but rebuild() goes on showing the ring because it needs a user as
// well.
QCoro::Task<> AccountScreen::loadUser() {
    QPointer self(this);
    std::optional<PlayerinfoModel> user;
    try {
        user = StorageProvider::getPlayerInfo();
    } catch (const std::exception& e) {
        logDebug(kAccountScreenTag, QStringLiteral("stored user unreadable: %1").arg(QString::fromUtf8(e.what())));
    }
    // Reading is synchronous here; the yield keeps the contract that the page shows loading first.
    PageWait<> tick = whilePageLives(this, Clock::instance().sleep(0));
    co_await std::move(tick);
    if (!self) {
        co_return;
    }
    m_user = std::move(user);
    m_loading = false;
    rebuild();
}

QCoro::Task<> AccountScreen::checkLiveHost() {
    QPointer self(this);
    // A refusal means the user is no host: the page offers no earnings entry.
    PageWait<bool> probing =
        whilePageLives(
            this, bestEffort(LiveApi::earningsSummary(), kAccountScreenTag, QStringLiteral("earnings probe")));
    const bool isHost = co_await std::move(probing);
    if (!self) {
        co_return;
    }
    // The order in which this and loadUser() finish does not matter: if the user is still loading,
    // rebuild() draws the ring again, and the flag takes effect in the rebuild that follows the
    // load.
    if (isHost) {
        m_hostEarnings = true;
        rebuild();
    }
    // Sent for either outcome, and after the rebuild, so a listener that looks at the options sees
    // the settled list. A page that has gone sends nothing.
    Q_EMIT hostProbeSettled();
}

// Waits for the opened page and reloads the user if that page may have changed the account and
// says that it did. `location` is a copy, because it is still compared after the wait.
QCoro::Task<> AccountScreen::openEntry(QString location) {
    QPointer self(this);
    const bool reloads = location == u"/account/profile-edit" || location == u"/account/avatar-upload" ||
                         location == u"/account/password-change";
    PageWait<QVariant> pushed = whilePageLives(this, m_push(location));
    const QVariant answer = co_await std::move(pushed);
    // The answer must be a real boolean true. An empty answer, as from a page that was simply
    // closed, or the number 1 leaves this page as it is.
    if (!self || !reloads || answer.typeId() != QMetaType::Bool || !answer.toBool()) {
        co_return;
    }
    m_loading = true;
    if (location != u"/account/profile-edit") {
        // The current time in milliseconds is well above 0 and differs from one change to the
        // next, so resolveAvatarUrl() yields a new address. After a profile edit the version
        // stays, and with it the avatar's address.
        m_avatarVersion = Clock::instance().nowMs();
    }
    // With m_loading set this swaps the content for the ring, which stays until loadUser() has
    // read the user and rebuilds.
    rebuild();
    PageWait<> loading = whilePageLives(this, loadUser());
    co_await std::move(loading);
}

QCoro::Task<> AccountScreen::logout() {
    QPointer self(this);
    PageWait<std::optional<bool>> asking =
        whilePageLives(this, ConfirmDialog::ask(this, {AccountTexts::logout(), AccountTexts::logoutQuestion(),
                                  AccountTexts::cancel(), AccountTexts::logout(), true}));
    const std::optional<bool> answer = co_await std::move(asking);
    // A dialog closed without a choice answers nothing and a refusal answers false; both differ
    // from true and end here.
    if (!self || answer != true) {
        co_return;
    }
    // An empty toast text shows no notice.
    PageWait<> signingOut =
        whilePageLives(
            this, SessionLogoutService::instance().performForcedLogout(true, std::nullopt, QString()));
    co_await std::move(signingOut);
}

// Lets a click handler start the coroutine and return at once, while the wait for the opened page
// goes on detached.
void AccountScreen::open(const QString& location) {
    spawnDetached(this, openEntry(location), kAccountScreenTag);
}

void AccountScreen::rebuild() {
    const ThemeTokens& tokens = AppTheme::current();
    // The old tree is hidden at once but deleted from the event loop, so that a button whose click
    // led here is not destroyed inside its own handler.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    // These point into the tree that is going away. Clearing them first means that the accessors
    // find nothing, rather than deleted widgets, while the ring shows.
    m_avatar = nullptr;
    m_buttons = nullptr;
    m_options.clear();
    m_logoutRow = nullptr;
    if (m_loading || !m_user) {
        m_content = new QWidget(this);
        auto* centre = new QVBoxLayout(m_content);
        centre->addWidget(new ProgressRing(32, 3), 0, Qt::AlignCenter);
        m_root->addWidget(m_content);
        return;
    }
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, tokens.spacingMediumLarge, 0, tokens.spacingLarge);
    layout->setSpacing(tokens.spacingSmall);
    layout->addWidget(buildProfileCard());
    layout->addWidget(divider(20, 1));
    layout->addWidget(buildActionButtons());
    layout->addWidget(divider(10, 0.8));
    layout->addWidget(buildAdditionalOptions());
    layout->addWidget(buildLogoutButton());
    layout->addStretch(1);
    scroll->setWidget(column);
    m_content = scroll;
    m_root->addWidget(m_content);
}

// Needs m_user, which rebuild() has checked. With an avatar the card has a banner and a 64 wide
// picture hanging over its lower edge; without one, a 48 wide placeholder stands beside the texts.
QWidget* AccountScreen::buildProfileCard() {
    const ThemeTokens& tokens = AppTheme::current();
    const PlayerinfoModel& user = *m_user;
    const std::optional<QString> avatarUrl = resolveAvatarUrl(user.avatar, m_avatarVersion);

    auto* outer = new QWidget;
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(tokens.spacingMedium, 0, tokens.spacingMedium, 0);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("accountProfileCard"));
    card->setStyleSheet(
        QStringLiteral("#accountProfileCard { background: palette(base); border-radius: 8px; }"));
    outerLayout->addWidget(card);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);

    // Copied out, because the click comes after this method has returned and `user` is a reference
    // into m_user, which a reload replaces.
    const qint64 userId = user.id;
    const auto openProfile = [this, userId] {
        open(QStringLiteral("/chat/user/") + QString::number(userId));
    };

    auto* texts = new QWidget;
    auto* textsLayout = new QVBoxLayout(texts);
    textsLayout->setContentsMargins(0, 0, 0, tokens.spacingMediumLarge);
    textsLayout->setSpacing(tokens.spacingSmall);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(tokens.spacingSmall);
    auto* account = new QLabel(user.account);
    account->setObjectName(QStringLiteral("accountName"));
    QFont accountFont = account->font();
    accountFont.setPointSizeF(16 * 0.75);
    accountFont.setBold(true);
    account->setFont(accountFont);
    // A label left to itself guesses whether its text is markup. Account, nickname and signature
    // are the user's own words and are shown as typed.
    account->setTextFormat(Qt::PlainText);
    account->setMinimumWidth(0);
    // The account name gets no more room than its text needs, so the nickname follows right after
    // it and the stretch takes the rest.
    account->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* nick = new QLabel(user.nickName);
    nick->setTextFormat(Qt::PlainText);
    QFont nickFont = nick->font();
    nickFont.setPointSizeF(11 * 0.75);
    nick->setFont(nickFont);
    nameRow->addWidget(account, 0, Qt::AlignBottom);
    nameRow->addWidget(nick, 0, Qt::AlignBottom);
    nameRow->addStretch(1);
    textsLayout->addLayout(nameRow);
    auto* signature = new QLabel(user.signature.isEmpty() ? AccountTexts::noSignature() : user.signature);
    signature->setObjectName(QStringLiteral("accountSignature"));
    signature->setTextFormat(Qt::PlainText);
    // The signature's own length is left out of the layout, so a long one is cut at the card's
    // edge instead of widening the page.
    signature->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    textsLayout->addWidget(signature);

    auto* indicator = new SignalRConnectionIndicator(m_context ? m_context->signalR : nullptr);
    indicator->setFixedSize(18, 18);

    auto* avatarButton = new QPushButton;
    avatarButton->setFlat(true);
    avatarButton->setCursor(Qt::PointingHandCursor);
    avatarButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    auto* avatarLayout = new QVBoxLayout(avatarButton);
    avatarLayout->setContentsMargins(0, 0, 0, 0);
    connect(avatarButton, &QPushButton::clicked, this, openProfile);
    m_avatar = avatarButton;

    if (avatarUrl) {
        auto* picture = new ProfilePictureWidget(avatarUrl, 32);
        // The picture covers the whole button, so the mouse has to pass through it for the click
        // to arrive.
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        avatarLayout->addWidget(picture);
        avatarButton->setFixedSize(64, 64);
        avatarButton->setObjectName(QStringLiteral("accountAvatarLarge"));
        auto* head = new QWidget;
        auto* grid = new QGridLayout(head);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        auto* banner = new Banner;
        banner->setObjectName(QStringLiteral("accountBanner"));
        auto* bannerHolder = new QVBoxLayout;
        // Banner and avatar share one grid cell. This margin makes the cell 24 deeper than the
        // banner, and the avatar sits at the cell's bottom, so of its 64 there are 40 over the
        // banner and 24 below it.
        bannerHolder->setContentsMargins(0, 0, 0, kAvatarOverhang);
        bannerHolder->addWidget(banner);
        grid->addLayout(bannerHolder, 0, 0);
        grid->addWidget(avatarButton, 0, 0, Qt::AlignLeft | Qt::AlignBottom);
        avatarButton->setContentsMargins(0, 0, 0, 0);
        grid->setContentsMargins(0, 0, 0, 0);
        head->setContentsMargins(0, 0, 0, 0);
        // 16 from the card's left edge.
        auto* shift = new QHBoxLayout;
        shift->setContentsMargins(tokens.spacingLarge, 0, 0, 0);
        // A widget belongs to one layout at a time, so the avatar leaves the grid before it joins
        // the row that insets it. The row goes into the same cell, which keeps the overlap with
        // the banner.
        grid->removeWidget(avatarButton);
        shift->addWidget(avatarButton);
        shift->addStretch(1);
        grid->addLayout(shift, 0, 0, Qt::AlignBottom);
        cardLayout->addWidget(head);
        auto* textHolder = new QHBoxLayout;
        // The cell above already reaches 24 below the banner, so 32 - 24 = 8 more puts the texts
        // 32 below it.
        textHolder->setContentsMargins(tokens.spacingLarge, kTextBelowBanner - kAvatarOverhang,
                                       tokens.spacingLarge, 0);
        textHolder->addWidget(texts, 1);
        cardLayout->addLayout(textHolder);
    } else {
        auto* picture = new ProfilePictureWidget(std::nullopt, 24);
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        avatarLayout->addWidget(picture);
        avatarButton->setFixedSize(48, 48);
        avatarButton->setObjectName(QStringLiteral("accountAvatarSmall"));
        auto* row = new QHBoxLayout;
        row->setContentsMargins(tokens.spacingLarge, tokens.spacingLarge, tokens.spacingLarge, 0);
        row->setSpacing(tokens.spacingLarge);
        row->addWidget(avatarButton, 0, Qt::AlignTop);
        row->addWidget(texts, 1);
        cardLayout->addLayout(row);
    }
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, tokens.spacingMedium, tokens.spacingMedium);
    bottom->addStretch(1);
    bottom->addWidget(indicator);
    cardLayout->addLayout(bottom);
    return outer;
}

QWidget* AccountScreen::buildActionButtons() {
    auto* settings = new ActionCard(QStringLiteral(":/icons/settings.svg"), AccountTexts::appSettings());
    settings->setObjectName(QStringLiteral("accountAppSettings"));
    auto* edit = new ActionCard(QStringLiteral(":/icons/edit.svg"), AccountTexts::updateProfile());
    edit->setObjectName(QStringLiteral("accountEditProfile"));
    // Coming back from the settings does not reload the user, whereas the profile editor is among
    // the addresses for which openEntry() does so on a true answer.
    connect(settings, &QPushButton::clicked, this, [this] { open(QStringLiteral("/account/settings")); });
    connect(edit, &QPushButton::clicked, this, [this] { open(QStringLiteral("/account/profile-edit")); });
    m_buttons = new ActionButtonsRow(settings, edit);
    return m_buttons;
}

QWidget* AccountScreen::buildAdditionalOptions() {
    const ThemeTokens& tokens = AppTheme::current();
    struct Entry {
        const char* icon;
        QString label;
        const char* location;
    };
    QList<Entry> entries{
        {"person", AccountTexts::changeAvatar(), "/account/avatar-upload"},
        {"lock", AccountTexts::changePassword(), "/account/password-change"},
    };
    // The earnings entry goes in third place, after the password, and makes eight rows out of
    // seven. It appears with the rebuild that follows a successful host probe.
    if (m_hostEarnings) {
        entries.append({"monetization", kHostEarnings, "/live/earnings"});
    }
    entries += QList<Entry>{
        {"badge", kWealthLevel, "/live/wealth"},
        {"person_add", AccountTexts::friendRequests(), "/account/auto-accept-friend"},
        {"system_update", AccountTexts::versionUpgrade(), "/account/version-update"},
        {"storage", AccountTexts::cacheManagement(), "/account/cache-management"},
        {"info", AccountTexts::about(), "/account/about"},
    };
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, tokens.spacingMedium, 0, 0);
    layout->setSpacing(0);
    for (const Entry& e : entries) {
        auto* row = new AccountListRow(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(e.icon)), e.label);
        row->setHorizontalPadding(24);
        // Copied for the lambda, since the entry is a local that is gone by the time of a click.
        const QString location = QString::fromLatin1(e.location);
        connect(row, &QAbstractButton::clicked, this, [this, location] { open(location); });
        layout->addWidget(row);
        // Kept in the order shown, which is the order optionLabels() reports.
        m_options.append(row);
    }
    return list;
}

// This row is held apart from m_options, so optionLabels() and optionRow() do not see it. Its
// click asks for confirmation through logout() instead of opening an address.
QWidget* AccountScreen::buildLogoutButton() {
    m_logoutRow = new AccountListRow(QStringLiteral(":/icons/logout.svg"), AccountTexts::logout());
    m_logoutRow->setObjectName(QStringLiteral("accountLogout"));
    m_logoutRow->setHorizontalPadding(24);
    connect(m_logoutRow, &QAbstractButton::clicked, this, [this] { spawnDetached(this, logout(), kAccountScreenTag); });
    return m_logoutRow;
}

// Empty while the ring shows, because rebuild() clears the rows before it decides what to draw.
QStringList AccountScreen::optionLabels() const {
    QStringList labels;
    for (const AccountListRow* row : m_options) {
        labels.append(row->title());
    }
    return labels;
}

// Finds a row by its title as shown, so the label has to be in the current language. Null means
// there is no such row, as with the earnings entry of a user who is no host.
AccountListRow* AccountScreen::optionRow(const QString& label) const {
    for (AccountListRow* row : m_options) {
        if (row->title() == label) {
            return row;
        }
    }
    return nullptr;
}

// Found by the object name given in buildActionButtons(), so the two strings must stay the same.
QWidget* AccountScreen::appSettingsButton() const {
    return findChild<QWidget*>(QStringLiteral("accountAppSettings"));
}

QWidget* AccountScreen::editProfileButton() const {
    return findChild<QWidget*>(QStringLiteral("accountEditProfile"));
}

// Also false while the ring shows, since there is no button row then.
bool AccountScreen::buttonsShareRow() const {
    return m_buttons && m_buttons->shared();
}
