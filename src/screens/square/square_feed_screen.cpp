/*
 * Builds the frame that list pages of posts share: a bar with actions, a row of topic tags, and
 * helpers that create lists and keep them current. A subclass calls start() from its constructor
 * and then makeList(), which copies the selected tag, the viewer's id and the position as they are
 * at that moment. Tags arrive later through loadTags(). A tap on one goes to selectTag(), which
 * stores the id and calls the subclass's updateLists(), and that passes the new values on through
 * updateList().
 */
#include "screens/square/square_feed_screen.h"

#include "l10n/app_localizations.h"
#include "paths/app_routes.h"
#include "session/user_location_helper.h"
#include "state/square_actions.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/square/square_feed_list.h"
#include "widgets/square/square_icons.h"
#include "widgets/square/square_tag_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kSquareFeedScreenTag = QStringLiteral("[SquareScreen]");
}

// Lays out the bar and the tag row and loads nothing: the subclass adds its lists to the same
// column and calls start() itself.
SquareFeedScreen::SquareFeedScreen(const QString& title, bool withMyPostsAction, QWidget* parent)
    : QWidget(parent) {
    const ThemeTokens& tokens = AppTheme::current();
    const AppLocalizations& texts = AppLocalizations::current();
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto* bar = new QWidget;
    bar->setFixedHeight(tokens.appBarToolbarHeight + 8);
    m_appBar = new QHBoxLayout(bar);
    m_appBar->setContentsMargins(tokens.spacingLarge, 0, tokens.spacingSmall, 0);
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("squareTitle"));
    heading->setTextFormat(Qt::PlainText);
    QFont titleFont = tokens.appBarTitleFont;
    titleFont.setPixelSize(20);
    heading->setFont(titleFont);
    m_appBar->addWidget(heading);
    m_appBar->addStretch(1);
    const qreal ratio = devicePixelRatioF();
    if (withMyPostsAction) {
        auto* mine = new QToolButton;
        mine->setObjectName(QStringLiteral("myPostsAction"));
        mine->setAutoRaise(true);
        mine->setIcon(QIcon(SquareIcons::article(22, tokens.scheme.onSurfaceVariant, ratio)));
        mine->setIconSize(QSize(22, 22));
        mine->setToolTip(texts.squareMyPosts());
        mine->setCursor(Qt::PointingHandCursor);
        connect(mine, &QToolButton::clicked, this, [] {
            if (Router* router = AppRoutes::router()) {
                // The router goes in as a parameter because a coroutine keeps its parameters in
                // its own frame, while captures would die with the temporary lambda. The wait is
                // tied to the router, and the result of the page is dropped.
                spawnDetached(
                    router,
                    [](QPointer<Router> r) -> QCoro::Task<> {
                        PageWait<QVariant> pushed =
                            whilePageLives(r, r->push(QStringLiteral("/square/mine")));
                        co_await std::move(pushed);
                    }(router),
                    kSquareFeedScreenTag);
            }
        });
        m_appBar->addWidget(mine);
    }
    auto* post = new QToolButton;
    post->setObjectName(QStringLiteral("postAction"));
    post->setAutoRaise(true);
    post->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    post->setIcon(QIcon(SquareIcons::addCircle(20, tokens.scheme.primary, ratio)));
    post->setText(texts.squarePost());
    post->setCursor(Qt::PointingHandCursor);
    connect(post, &QToolButton::clicked, this, [this] { spawnDetached(this, openCompose(), kSquareFeedScreenTag); });
    m_appBar->addWidget(post);
    m_appBar->addSpacing(4);
    m_column->addWidget(bar);

    m_tagRow = new SquareTagRow;
    // Stays hidden until loadTags() has at least one tag to show.
    m_tagRow->hide();
    connect(m_tagRow, &SquareTagRow::tagTapped, this, &SquareFeedScreen::selectTag);
    m_column->addWidget(m_tagRow);
}

bool SquareFeedScreen::isZh() const {
    return AppLocalizations::current().localeName().startsWith(QLatin1String("zh"));
}

void SquareFeedScreen::start() {
    // loadTags() waits for an answer, while loadCurrentUser() is a plain call, so the viewer's id
    // and position are set by the time start() returns.
    spawnDetached(this, loadTags(), kSquareFeedScreenTag);
    loadCurrentUser();
}

QCoro::Task<> SquareFeedScreen::loadTags() {
    QPointer<SquareFeedScreen> self(this);
    PageWait<ApiResponse<QList<SquareTag>>> fetching = whilePageLives(this, SquareActions::fetchTags());
    const ApiResponse<QList<SquareTag>> response = co_await std::move(fetching);
    // The screen may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self) {
        co_return;
    }
    m_loadingTags = false;
    // A failed answer keeps the tags held so far. Loading still ends and tagsLoaded() is still
    // emitted, so listeners are not left waiting.
    if (response.success && response.result) {
        m_tags = *response.result;
    }
    m_tagRow->setTags(m_tags, m_selectedTagId);
    m_tagRow->setVisible(!m_tags.isEmpty());
    Q_EMIT tagsLoaded();
}

void SquareFeedScreen::loadCurrentUser() {
    const UserLocation location = UserLocationHelper::loadCurrentUserLocation();
    m_currentUserId = location.userId;
    m_latitude = location.latitude;
    m_longitude = location.longitude;
}

void SquareFeedScreen::selectTag(qint64 tagId) {
    m_tagRow->setSelected(tagId);
    // Tapping tag 5 while 0 is selected updates the lists; tapping 5 again stops here and leaves
    // them alone.
    if (tagId == m_selectedTagId) {
        return;
    }
    m_selectedTagId = tagId;
    updateLists();
}

QCoro::Task<> SquareFeedScreen::openCompose() {
    Router* router = AppRoutes::router();
    if (!router) {
        co_return;
    }
    QPointer<SquareFeedScreen> self(this);
    PageWait<QVariant> pushed = whilePageLives(this, router->push(QStringLiteral("/square/compose")));
    const QVariant answer = co_await std::move(pushed);
    // A page closed without a result gives an invalid QVariant, which toBool() reads as false, so
    // the feeds are told of a change only after a true answer.
    if (self && answer.toBool()) {
        SquareActions::notifyFeedChanged();
    }
}

// The list is created without a parent, so the caller has to put it into a layout. Later changes
// of tag or viewer reach it through updateList() alone.
SquareFeedList* SquareFeedScreen::makeList(const QString& feedType, const std::optional<QString>& emptyText) {
    SquareFeedList::Params p;
    p.feedType = feedType;
    p.tagId = m_selectedTagId;
    p.isZh = isZh();
    p.currentUserId = m_currentUserId;
    p.latitude = m_latitude;
    p.longitude = m_longitude;
    p.onCompose = [this] { return openCompose(); };
    p.emptyText = emptyText;
    auto* list = new SquareFeedList(std::move(p));
    list->setObjectName(QStringLiteral("square-feed-") + feedType);
    return list;
}

void SquareFeedScreen::updateList(SquareFeedList* list) const {
    // Starting from the list's own parameters keeps its feed type, empty text and compose
    // callback; just the tag and the viewer's values are replaced.
    SquareFeedList::Params p = list->params();
    p.tagId = m_selectedTagId;
    p.currentUserId = m_currentUserId;
    p.latitude = m_latitude;
    p.longitude = m_longitude;
    list->setParams(std::move(p));
}
