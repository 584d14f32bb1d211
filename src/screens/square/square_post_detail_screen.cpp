/*
 * Shows one post with its comment threads and handles liking, replying, editing and deleting. The
 * post and the comments are the shared state: asynchronous steps replace them, then rebuildPost(),
 * rebuildThreads() and showState() turn them into widgets. Threads start as empty boxes and get
 * their real block when a queued check finds them near the viewport. A single text input moves
 * between the bottom bar and an inline composer, as placeInput() decides. Coroutines check a
 * QPointer to the screen before they touch it again after a wait.
 */
#include "screens/square/square_post_detail_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/square_texts.h"
#include "paths/app_routes.h"
#include "paths/direct_chat_navigation.h"
#include "screens/square/square_comment_views.h"
#include "session/user_location_helper.h"
#include "state/square_actions.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"
#include "widgets/app_feedback.h"
#include "widgets/confirm_dialog.h"
#include "widgets/progress_ring.h"
#include "widgets/square/square_content_meta_row.h"
#include "widgets/square/square_html_content.h"
#include "widgets/square/square_icons.h"
#include "widgets/square/square_page_parts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr int kSectionGap = 10;
constexpr int kAuthorGap = 10; // between the picture and the name

const QString kSquarePostDetailScreenTag = QStringLiteral("[SquarePostDetail]");

// Blank text counts as none: a missing value, an empty string and a string of spaces all give
// false.
bool hasText(const std::optional<QString>& text) {
    return text && !text->trimmed().isEmpty();
}

using SquarePageParts::barButton;
using SquarePageParts::mutedColor;
using SquarePageParts::plainLabel;

} // namespace

// One thread's place in the list: a box of the thread's estimated height until it first comes into view,
// then the thread block itself.
class SquarePostDetailScreen::ThreadSlot : public QWidget {
public:
    explicit ThreadSlot(SquareCommentThread thread)
        : m_thread(std::move(thread)) {
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(0, 0, 0, 0);
        // Estimates 72 pixels for the root comment and 56 for each reply, so a thread with 3
        // replies reserves 240. Without a height the boxes would collapse into the visible area
        // and all threads would be built at once.
        setMinimumHeight(72 + 56 * int(m_thread.replies.size()));
    }

    const SquareCommentThread& thread() const { return m_thread; }
    CommentThreadBlock* block() const { return m_block; }
    bool withComposer() const { return m_withComposer; }

    // Swaps in a new block, which the layout places under this slot. Callers pass a freshly made
    // block and say whether it holds the inline composer, which placeInput() later relies on.
    void setBlock(CommentThreadBlock* block, bool withComposer) {
        if (m_block) {
            m_block->hide();
            m_column->removeWidget(m_block);
            // Deleted later rather than at once, because the swap can be set off by a callback of
            // the very block being replaced, as when its reply action leads to startReply().
            m_block->deleteLater();
        }
        // The estimate has served its purpose; from here on the block's own size decides the
        // height.
        setMinimumHeight(0);
        m_block = block;
        m_withComposer = withComposer;
        m_column->addWidget(block);
    }

private:
    SquareCommentThread m_thread;
    QVBoxLayout* m_column = nullptr;
    QPointer<CommentThreadBlock> m_block;
    bool m_withComposer = false;
};

// Creates the spinner, "not found" and full pages once; later changes refill them or switch
// between them. The screen is filled from what is already known before the first request starts.
SquarePostDetailScreen::SquarePostDetailScreen(qint64 postId, std::optional<SquarePost> initialPost,
                                               QWidget* parent)
    : QWidget(parent)
    , m_postId(postId) {
    setObjectName(QStringLiteral("SquarePostDetailScreen"));
    // The screen needs keyboard focus itself for keyPressEvent() to receive the back keys.
    setFocusPolicy(Qt::StrongFocus);
    const ThemeTokens& tokens = AppTheme::current();
    const qreal ratio = devicePixelRatioF();
    const QColor icon = tokens.appBarIconColor.isValid() ? tokens.appBarIconColor : tokens.scheme.onSurface;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget;
    bar->setFixedHeight(tokens.appBarToolbarHeight + 8);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(tokens.spacingSmall, 0, tokens.spacingMedium, 0);
    barRow->setSpacing(tokens.spacingSmall);
    m_back = barButton(SquareIcons::back(22, icon, ratio), SquareTexts::back(), QStringLiteral("detailBack"));
    connect(m_back, &QToolButton::clicked, this, &SquarePostDetailScreen::goBack);
    barRow->addWidget(m_back);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    m_title = plainLabel(QString(), 17);
    m_title->setObjectName(QStringLiteral("detailTitle"));
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    titles->addWidget(m_title);
    m_subtitle = plainLabel(QString(), 11, mutedColor(tokens));
    m_subtitle->setObjectName(QStringLiteral("detailTag"));
    titles->addWidget(m_subtitle);
    barRow->addLayout(titles, 1);
    m_edit = barButton(SquareIcons::pencil(22, icon, ratio), SquareTexts::edit(), QStringLiteral("editPost"));
    connect(m_edit, &QToolButton::clicked, this, [this] { spawnDetached(this, editPost(), kSquarePostDetailScreenTag); });
    barRow->addWidget(m_edit);
    m_delete =
        barButton(SquareIcons::bin(22, icon, ratio), SquareTexts::remove(), QStringLiteral("deletePost"));
    connect(m_delete, &QToolButton::clicked, this, [this] { spawnDetached(this, deletePost(), kSquarePostDetailScreenTag); });
    barRow->addWidget(m_delete);
    m_refresh = barButton(SquareIcons::refresh(22, icon, ratio), SquareTexts::refresh(),
                          QStringLiteral("refreshPost"));
    connect(m_refresh, &QToolButton::clicked, this, [this] { spawnDetached(this, load(true), kSquarePostDetailScreenTag); });
    barRow->addWidget(m_refresh);
    m_refreshSpinner = new ProgressRing(18, 2);
    m_refreshSpinner->setColor(tokens.scheme.primary);
    m_refreshSpinner->hide();
    barRow->addWidget(m_refreshSpinner);
    column->addWidget(bar);

    m_pages = new QStackedWidget;
    m_spinnerPage = SquarePageParts::centredPage(new ProgressRing(32, 3));
    m_spinnerPage->setObjectName(QStringLiteral("detailSpinner"));
    m_pages->addWidget(m_spinnerPage);
    auto* notFound = plainLabel(SquareTexts::postNotFound(), 15, mutedColor(tokens));
    notFound->setObjectName(QStringLiteral("notFoundText"));
    m_notFoundPage = SquarePageParts::centredPage(notFound);
    m_pages->addWidget(m_notFoundPage);

    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_fullPage = m_scroll;
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("detailContent"));
    auto* body = new QVBoxLayout(m_content);
    body->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge, 0);
    body->setSpacing(kSectionGap);
    m_postSection = new QWidget;
    auto* postColumn = new QVBoxLayout(m_postSection);
    postColumn->setContentsMargins(0, 0, 0, 0);
    postColumn->setSpacing(tokens.spacingMediumLarge);
    body->addWidget(m_postSection);
    m_viewLine = plainLabel(QString(), 12, mutedColor(tokens));
    m_viewLine->setObjectName(QStringLiteral("viewLine"));
    body->addWidget(m_viewLine);
    m_commentHeader = plainLabel(QString(), 15);
    m_commentHeader->setObjectName(QStringLiteral("commentHeader"));
    QFont headerFont = m_commentHeader->font();
    headerFont.setWeight(QFont::DemiBold);
    m_commentHeader->setFont(headerFont);
    body->addWidget(m_commentHeader);
    m_noComments = plainLabel(SquareTexts::noComments(), 13, mutedColor(tokens));
    m_noComments->setObjectName(QStringLiteral("noComments"));
    m_noComments->setAlignment(Qt::AlignCenter);
    m_noComments->setMinimumHeight(60);
    body->addWidget(m_noComments);
    m_threadsHost = new QWidget;
    m_threadsColumn = new QVBoxLayout(m_threadsHost);
    m_threadsColumn->setContentsMargins(0, 0, 0, 0);
    m_threadsColumn->setSpacing(kSectionGap);
    body->addWidget(m_threadsHost);

    // Both composers share this one input widget, so moving it between them needs no copying of
    // text.
    m_input = new CommentInput;
    // Having the screen as its parent marks this composer as parked, meaning that no thread block
    // holds it. placeInput() reads that state from the parent.
    m_inlineComposer = new ReplyComposer(this);
    m_inlineComposer->setObjectName(QStringLiteral("inlineReplyComposer"));
    m_inlineComposer->hide();
    connect(m_inlineComposer, &ReplyComposer::cancelRequested, this, &SquarePostDetailScreen::cancelReply);
    connect(m_inlineComposer, &ReplyComposer::submitRequested, this,
            [this] { spawnDetached(this, submitComment(), kSquarePostDetailScreenTag); });
    m_bar = new CommentComposerBar(m_input, [this] { scrollToComposer(); });
    connect(m_bar, &CommentComposerBar::cancelRequested, this, &SquarePostDetailScreen::cancelReply);
    connect(m_bar, &CommentComposerBar::submitRequested, this,
            [this] { spawnDetached(this, submitComment(), kSquarePostDetailScreenTag); });
    body->addWidget(m_bar);
    // Room below the composer so that it can scroll clear of the bottom edge.
    body->addSpacing(bottomSpacer);
    body->addStretch(1);
    m_scroll->setWidget(m_content);
    m_pages->addWidget(m_fullPage);
    column->addWidget(m_pages, 1);

    // Scrolling, resizing and layout changes all end in the same queued check, since each can
    // bring unbuilt threads into view. The scroll area and the content must exist before the
    // filters go in, because eventFilter() compares against both.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &SquarePostDetailScreen::scheduleThreadCheck);
    m_scroll->viewport()->installEventFilter(this);
    m_content->installEventFilter(this);

    // The order matters: the viewer must be known before rebuildPost(), which leaves out the like
    // action and the chat button on the viewer's own post. With a post already in place, load()
    // then works without showing the spinner page.
    hydrateFromCacheOrInitialPost(initialPost);
    loadViewerContext();
    rebuildPost();
    rebuildThreads();
    showState();
    spawnDetached(this, load(), kSquarePostDetailScreenTag);
}

SquarePostDetailScreen::~SquarePostDetailScreen() = default;

// Requires a viewer id of at least 1, so an id of 0 does not match a post whose author id is also
// 0.
bool SquarePostDetailScreen::isOwnPost() const {
    return m_post && m_viewerId && *m_viewerId >= 1 && *m_viewerId == m_post->authorId;
}

bool SquarePostDetailScreen::isZh() const {
    return AppLocalizations::current().localeName().startsWith(QLatin1String("zh"));
}

QWidget* SquarePostDetailScreen::currentPage() const {
    return m_pages->currentWidget();
}

// Threads not yet scrolled near the viewport have no block, so the result can be shorter than the
// list of threads.
QList<CommentThreadBlock*> SquarePostDetailScreen::builtThreads() const {
    QList<CommentThreadBlock*> out;
    for (ThreadSlot* slot : m_slots) {
        if (slot->block()) {
            out.append(slot->block());
        }
    }
    return out;
}

// A post handed over by the opener wins over the cached one, but comments can come only from the
// cache. With neither at hand, load() turns on the spinner.
void SquarePostDetailScreen::hydrateFromCacheOrInitialPost(const std::optional<SquarePost>& initialPost) {
    const std::optional<SquareDetailCacheEntry> entry = SquareActions::peekDetailCache(m_postId);
    if (initialPost) {
        m_post = initialPost;
        m_loading = false;
        if (entry) {
            m_comments = entry->comments;
        }
    } else if (entry) {
        m_post = entry->post;
        m_comments = entry->comments;
        m_loading = false;
    }
}

void SquarePostDetailScreen::loadViewerContext(bool syncDeviceLocation) {
    if (syncDeviceLocation) {
        // The sync runs in the background and is not awaited, so the lines below read whatever
        // location is stored at this moment.
        spawnDetached(
            this, UserLocationHelper::syncCurrentLocation(QStringLiteral("square_post_detail"), this), kSquarePostDetailScreenTag);
    }
    const UserLocation location = UserLocationHelper::loadCurrentUserLocation();
    m_viewerId = location.userId;
    m_latitude = location.latitude;
    m_longitude = location.longitude;
}

// Fetches the post and its comments together and applies both in one step. While a refresh is
// running, further calls return at once. A plain call is also skipped when the cache entry is
// fresh and the view has been counted; until then even a fresh entry does not prevent the request.
QCoro::Task<> SquarePostDetailScreen::load(bool refresh) {
    if (m_refreshing) {
        co_return;
    }
    if (refresh) {
        m_refreshing = true;
        showState();
        loadViewerContext(true);
    } else {
        const std::optional<SquareDetailCacheEntry> entry = SquareActions::peekDetailCache(m_postId);
        if (!m_post) {
            m_loading = true;
            showState();
        } else if (entry && entry->isFresh() && m_viewCounted) {
            co_return;
        }
    }
    // Marks this run as the latest. If run 3 is still waiting when a refresh becomes run 4, the
    // answer of run 3 fails the comparison below and is dropped, so it cannot overwrite newer
    // data.
    const quint64 serial = ++m_loadSerial;
    // Decided before the wait and confirmed only once a post has come back, so a failed attempt
    // leaves the view to be counted by the next one.
    const bool countView = !m_viewCounted;
    QPointer<SquarePostDetailScreen> self(this);
    try {
        // Both requests are under way before either is awaited.
        PageWait<ApiResponse<std::optional<SquarePost>>> fetchingPost =
            whilePageLives(this, SquareActions::fetchPostDetail(m_postId, countView));
        PageWait<ApiResponse<QList<SquareComment>>> fetchingComments =
            whilePageLives(this, SquareActions::fetchComments(m_postId));
        const ApiResponse<std::optional<SquarePost>> detail = co_await std::move(fetchingPost);
        const ApiResponse<QList<SquareComment>> comments = co_await std::move(fetchingComments);
        if (!self || serial != m_loadSerial) {
            co_return;
        }
        // Starts from what is on screen, so if one of the two requests fails, its half keeps the
        // old content while the other half is still updated.
        std::optional<SquarePost> nextPost = m_post;
        QList<SquareComment> nextComments = m_comments;
        // A successful answer can still carry an empty inner optional; that counts as no post, and
        // the one held so far stays.
        if (detail.success && detail.result && *detail.result) {
            nextPost = **detail.result;
            if (countView) {
                m_viewCounted = true;
            }
        }
        if (comments.success && comments.result) {
            // Uses the newest post available. With 5 comments shown and a count of 5, an empty
            // page is ignored; with a count of 0 it is accepted and clears the list. Without any
            // post the count is taken as 0.
            const qint64 commentCount = nextPost ? nextPost->commentCount : 0;
            // An empty page while comments are shown and the post says it has some is taken as a glitch.
            if (!comments.result->isEmpty() || m_comments.isEmpty() || commentCount < 1) {
                nextComments = *comments.result;
            }
        }
        if (nextPost) {
            SquareActions::putDetailCache(m_postId, *nextPost, nextComments);
        }
        m_loading = false;
        m_refreshing = false;
        if (nextPost) {
            m_post = nextPost;
        }
        // Set before rebuildPost(), which writes the number of comments into the author line and
        // the header.
        m_comments = nextComments;
        rebuildPost();
        rebuildThreads();
        showState();
    } catch (const std::exception& error) {
        qCDebug(logCategory()).noquote() << kSquarePostDetailScreenTag << "load failed:" << error.what();
        // A failure of an overtaken run must not end the loading state of the newer one. The post
        // and comments stay as they were, so without a post the "not found" page appears.
        if (self && serial == m_loadSerial) {
            m_loading = false;
            m_refreshing = false;
            showState();
        }
    }
}

// Sends the opposite of the current like state and changes the screen only after the server has
// accepted it, so there is nothing to undo on failure.
QCoro::Task<> SquarePostDetailScreen::togglePostLike() {
    if (!m_post) {
        co_return;
    }
    const SquarePost kept = *m_post;
    QPointer<SquarePostDetailScreen> self(this);
    PageWait<ApiResponse<bool>> sending = whilePageLives(this, SquareActions::setPostLiked(kept.id, !kept.likedByMe));
    const ApiResponse<bool> response = co_await std::move(sending);
    if (!self || !response.success) {
        co_return;
    }
    SquarePost next = kept;
    // Count and flag come from the same copy and so stay in step: 7 likes without the viewer's
    // become 8, and 7 including the viewer's become 6.
    next.likeCount = kept.likeCount + (kept.likedByMe ? -1 : 1);
    next.likedByMe = !kept.likedByMe;
    m_post = next;
    // goBack() returns this flag to the opener, which can then tell that the post is no longer as
    // it was.
    m_changed = true;
    rebuildPost();
    showState();
}

// Takes the comment by value so that the coroutine owns it: the block it came from may be replaced
// during the wait. Unlike a like on the post, this does not set m_changed.
QCoro::Task<> SquarePostDetailScreen::toggleCommentLike(SquareComment comment) {
    QPointer<SquarePostDetailScreen> self(this);
    PageWait<ApiResponse<bool>> sending =
        whilePageLives(this, SquareActions::setCommentLiked(comment.id, !comment.likedByMe));
    const ApiResponse<bool> response = co_await std::move(sending);
    if (!self || !response.success) {
        co_return;
    }
    const qint64 delta = comment.likedByMe ? -1 : 1;
    QList<SquareComment> next;
    next.reserve(m_comments.size());
    // Matches by id in the current list and applies the change to the count found there. If a
    // reload has removed the comment meanwhile, the list comes out unchanged.
    for (const SquareComment& c : std::as_const(m_comments)) {
        next.append(c.id == comment.id ? c.copyWith(c.likeCount + delta, !c.likedByMe) : c);
    }
    m_comments = next;
    rebuildPost();
    rebuildThreads();
    showState();
}

void SquarePostDetailScreen::startReply(const SquareComment& comment, qint64 rootCommentId) {
    ReplyTarget target;
    // Keeps threads two levels deep. Replying to comment 12 whose parent is 5 sends 5 as the
    // parent, and replying to comment 5 itself also sends 5; the user id below tells whom the
    // reply addresses.
    target.parentCommentId = comment.parentCommentId >= 1 ? comment.parentCommentId : comment.id;
    target.replyToUserId = comment.authorId;
    target.replyToNickName = comment.author.nickName;
    // composerThread() compares this id with the root of each slot to find the block that gets the
    // inline composer.
    target.threadRootId = rootCommentId;
    m_replyTarget = target;
    placeInput();
    showState();
    // Queued so that the current event is finished and the input sits in its new place before it
    // takes the focus. With the screen as context, the call is dropped if the screen is destroyed
    // first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_input->setFocus(Qt::OtherFocusReason);
            scrollToComposer();
        },
        Qt::QueuedConnection);
}

void SquarePostDetailScreen::cancelReply() {
    // Must come before placeInput(), which looks at the target to decide where the input goes.
    m_replyTarget.reset();
    placeInput();
    showState();
}

// Sends the trimmed input as a comment or, with a reply target set, as a reply. Blank text and a
// second submit during a running one are ignored.
QCoro::Task<> SquarePostDetailScreen::submitComment() {
    const QString text = m_input->toPlainText().trimmed();
    if (text.isEmpty() || m_submitting) {
        co_return;
    }
    // Set before the wait, so a second click already finds the flag on.
    setSubmitting(true);
    // Copied before the request, with a default target standing for a comment on the post itself.
    const ReplyTarget target = m_replyTarget.value_or(ReplyTarget{});
    QPointer<SquarePostDetailScreen> self(this);
    PageWait<ApiResponse<qint64>> sending = whilePageLives(this, SquareActions::publishComment(
        m_postId, text, target.parentCommentId, target.replyToUserId, m_latitude, m_longitude));
    const ApiResponse<qint64> response = co_await std::move(sending);
    if (!self) {
        co_return;
    }
    setSubmitting(false);
    if (!response.success) {
        // On failure the text and the reply target are left in place, so the user can send again
        // without retyping. The server's message is preferred when it has one.
        showAppFeedback(this, response.message.isEmpty() ? SquareTexts::commentFailed() : response.message);
        co_return;
    }
    m_input->clear();
    // Drops the reply target and with it moves the input out of the thread, back to the bottom
    // bar.
    cancelReply();
    m_input->clearFocus();
    m_changed = true;
    PageWait<> reloading = whilePageLives(this, load());
    co_await std::move(reloading);
    // The reload was another wait, so the screen has to be checked a second time before the
    // message is shown.
    if (self) {
        showAppFeedback(this, SquareTexts::commentPosted());
    }
}

// Glides to the bottom of the page, where the composer bar sits. The target is the maximum at the
// moment of the call; content that grows during the animation does not move it.
void SquarePostDetailScreen::scrollToComposer() {
    if (!m_scroll || m_pages->currentWidget() != m_fullPage) {
        return;
    }
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // Owned by the scroll bar and deleted when it stops, so nothing has to keep track of it.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(scrollToComposerMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(bar->maximum());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QCoro::Task<> SquarePostDetailScreen::editPost() {
    Router* router = AppRoutes::router();
    if (!m_post || !m_post->canEdit || !router) {
        co_return;
    }
    QPointer<SquarePostDetailScreen> self(this);
    // Passes a shared copy of the post along with the route, so the edit page can start from it.
    // The copy is independent of m_post, which a load may replace while that page is open.
    PageWait<QVariant> pushed = whilePageLives(this, router->push(AppRoutes::squareComposeEdit(m_post->id),
                                                std::any(std::make_shared<const SquarePost>(*m_post))));
    const QVariant answer = co_await std::move(pushed);
    // Leaving the edit page without a result reads as false, which skips both the change flag and
    // the reload.
    if (!self || !answer.toBool()) {
        co_return;
    }
    m_changed = true;
    PageWait<> reloading = whilePageLives(this, load());
    co_await std::move(reloading);
}

QCoro::Task<> SquarePostDetailScreen::deletePost() {
    if (!m_post || !m_post->canDelete) {
        co_return;
    }
    // Kept aside because m_post can be replaced while the dialog is open; the deletion applies to
    // the post the user was asked about.
    const qint64 id = m_post->id;
    QPointer<SquarePostDetailScreen> self(this);
    ConfirmDialogTexts texts;
    texts.title = SquareTexts::deleteTitle();
    texts.body = SquareTexts::deleteQuestion();
    texts.cancelLabel = SquareTexts::cancel();
    texts.confirmLabel = SquareTexts::confirm();
    texts.destructive = true;
    PageWait<std::optional<bool>> asking = whilePageLives(this, ConfirmDialog::ask(this, texts));
    const std::optional<bool> answer = co_await std::move(asking);
    // An empty optional also differs from true, so a dialog that gives no answer counts as a
    // refusal.
    if (!self || answer != true) {
        co_return;
    }
    PageWait<ApiResponse<bool>> deleting = whilePageLives(this, SquareActions::deletePost(id));
    const ApiResponse<bool> response = co_await std::move(deleting);
    if (!self) {
        co_return;
    }
    if (response.success) {
        // Closes the page with true, the same answer that goBack() gives after a change.
        leave(true);
    } else {
        showAppFeedback(this, response.message.isEmpty() ? SquareTexts::deleteFailed() : response.message);
    }
}

void SquarePostDetailScreen::openChat() {
    if (m_post) {
        openDirectChat(this, m_post->authorId);
    }
}

void SquarePostDetailScreen::goBack() {
    // Only the full page answers; the spinner and "not found" pages close without a result.
    leave(m_post ? QVariant(m_changed) : QVariant());
}

void SquarePostDetailScreen::leave(const QVariant& result) {
    // When there is no page to return to, the request is ignored and the screen stays open.
    if (Router* router = AppRoutes::router(); router && router->canPop()) {
        router->pop(result);
    }
}

void SquarePostDetailScreen::keyPressEvent(QKeyEvent* event) {
    // Escape and the system back key act like the back button. Returning without the base call
    // keeps the event from going on to the parent.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        goBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SquarePostDetailScreen::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton) {
        goBack();
        return;
    }
    QWidget::mousePressEvent(event);
}

// buildVisibleThreads() gives up while the screen is hidden, so a check that ran before showing
// has built nothing and another is needed now.
void SquarePostDetailScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleThreadCheck();
}

bool SquarePostDetailScreen::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_content || watched == m_scroll->viewport()) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        scheduleThreadCheck();
    }
    // The filter just observes: the event goes on to its widget, so normal resizing and layout
    // still happen.
    return QWidget::eventFilter(watched, event);
}

// Updates both composers, because the input may be sitting in either of them.
void SquarePostDetailScreen::setSubmitting(bool submitting) {
    m_submitting = submitting;
    m_bar->setSubmitting(submitting);
    m_inlineComposer->setSubmitting(submitting);
    Q_EMIT stateChanged();
}

// Brings the page choice, titles, buttons and reply labels in line with the members. It rebuilds
// no content, so callers that changed the post or comments run the rebuild methods first.
void SquarePostDetailScreen::showState() {
    const bool own = isOwnPost();
    if (m_post) {
        m_pages->setCurrentWidget(m_fullPage);
    } else {
        // Without a post the loading flag decides: the spinner while a request is running, "not
        // found" once it has ended.
        m_pages->setCurrentWidget(m_loading ? m_spinnerPage : m_notFoundPage);
    }
    m_title->setText(
        m_post ? (m_post->author.nickName.isEmpty() ? SquareTexts::postTitle() : ShownText::cut(m_post->author.nickName, ShownText::nameChars))
               : QString());
    m_title->setVisible(m_post.has_value());
    m_subtitle->setText(m_post && hasText(m_post->tagName) ? *m_post->tagName : QString());
    m_subtitle->setVisible(!m_subtitle->text().isEmpty());
    m_edit->setVisible(m_post && m_post->canEdit);
    m_delete->setVisible(m_post && m_post->canDelete);
    // The refresh button and its spinner trade places in the bar, and both are hidden while there
    // is no post.
    m_refresh->setVisible(m_post && !m_refreshing);
    m_refreshSpinner->setVisible(m_post && m_refreshing);
    m_refresh->setEnabled(!m_refreshing);
    // On the viewer's own post the bottom bar is hidden, so writing there happens in the inline
    // composer of a thread.
    m_bar->setVisible(m_post && !own);
    // An empty name tells both composers that no reply is in progress.
    const QString nick = m_replyTarget ? m_replyTarget->replyToNickName : QString();
    m_bar->setReplyToNickName(nick);
    m_inlineComposer->setReplyToNickName(nick);
    Q_EMIT stateChanged();
}

// Throws away the author line and the body and builds them anew from m_post. The view line and
// comment header are permanent labels, so only their text changes.
void SquarePostDetailScreen::rebuildPost() {
    const ThemeTokens& tokens = AppTheme::current();
    auto* column = static_cast<QVBoxLayout*>(m_postSection->layout());
    // Taking an item out of a layout passes its ownership to the caller, and deleting it does not
    // delete its widget. The widget is hidden first because its own deletion waits for the event
    // loop.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    // Cleared before the early return, so that they do not keep pointing at widgets about to be
    // deleted.
    m_postMeta = nullptr;
    m_chat = nullptr;
    if (!m_post) {
        return;
    }
    const SquarePost& post = *m_post;
    const bool own = isOwnPost();

    auto* authorLine = new QWidget;
    authorLine->setObjectName(QStringLiteral("authorLine"));
    auto* row = new QHBoxLayout(authorLine);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kAuthorGap);
    row->addWidget(new ProfilePictureWidget(
        post.author.avatar.isEmpty() ? std::nullopt : std::optional<QString>(post.author.avatar), 22,
        std::nullopt, ProfilePictureWidget::personIcon.toString()));
    SquareContentMetaRow::Params meta;
    meta.time = post.createTime;
    meta.isZh = isZh();
    meta.distanceLabel = UserLocationHelper::distanceLabelBetween(post.publishLatitude, post.publishLongitude,
                                                                  m_latitude, m_longitude);
    meta.likeCount = post.likeCount;
    // Counts the comments actually held, as the header below does, so the two numbers agree even
    // when the post's own count differs.
    meta.commentCount = m_comments.size();
    meta.likedByMe = post.likedByMe;
    meta.likeEnabled = !own;
    if (!own) {
        meta.onLike = [this] { spawnDetached(this, togglePostLike(), kSquarePostDetailScreenTag); };
    }
    m_postMeta = new SquareContentMetaRow(std::move(meta));
    m_postMeta->setObjectName(QStringLiteral("postMeta"));
    row->addWidget(m_postMeta, 1);
    if (!own) {
        m_chat = new QPushButton(QIcon(SquareIcons::message(16, tokens.scheme.primary, devicePixelRatioF())),
                                 SquareTexts::chat());
        m_chat->setObjectName(QStringLiteral("chatWithAuthor"));
        m_chat->setFlat(true);
        m_chat->setCursor(Qt::PointingHandCursor);
        m_chat->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; }")
                                  .arg(tokens.scheme.primary.name()));
        connect(m_chat, &QPushButton::clicked, this, &SquarePostDetailScreen::openChat);
        row->addWidget(m_chat);
    }
    column->addWidget(authorLine);

    // A post with no text and no media gets no body widget, which avoids an empty gap under the
    // author line.
    if (hasText(post.contentHtml) || hasText(post.content) || !post.media.isEmpty()) {
        auto* body = new SquareHtmlContent(post.contentHtml, post.content, post.media);
        body->setObjectName(QStringLiteral("postBody"));
        column->addWidget(body);
    }
    m_viewLine->setText(SquareTexts::views(post.viewCount));
    m_commentHeader->setText(SquareTexts::commentHeader(m_comments.size()));
}

// Replaces all slots with new ones that hold no block yet. Blocks follow in the queued check for
// those near the viewport.
void SquarePostDetailScreen::rebuildThreads() {
    // The inline composer outlives the blocks it visits.
    m_inlineComposer->hide();
    // Qt deletes child widgets with their parent, so the composer, and the input it may hold, must
    // be back under the screen before the old slots go.
    m_inlineComposer->setParent(this);
    for (ThreadSlot* slot : std::as_const(m_slots)) {
        slot->hide();
        m_threadsColumn->removeWidget(slot);
        slot->deleteLater();
    }
    m_slots.clear();
    const QList<SquareCommentThread> threads = groupSquareComments(m_comments);
    for (const SquareCommentThread& thread : threads) {
        auto* slot = new ThreadSlot(thread);
        m_slots.append(slot);
        m_threadsColumn->addWidget(slot);
    }
    m_noComments->setVisible(threads.isEmpty());
    // No slot has a block at this point, so the input goes to the bottom bar for now.
    // buildVisibleThreads() moves it inline again once the replied-to thread is built.
    placeInput();
    scheduleThreadCheck();
}

// Names the thread that should hold the inline composer. A reply in thread 5 gives 5 on the
// viewer's own post; on someone else's post it gives nothing, because the bottom bar is used
// there.
std::optional<qint64> SquarePostDetailScreen::composerThread() const {
    return isOwnPost() && m_replyTarget ? std::optional<qint64>(m_replyTarget->threadRootId) : std::nullopt;
}

// Creates a block without a parent, ready for ThreadSlot::setBlock(). It gets the current language
// and position, and its callbacks lead back to this screen.
CommentThreadBlock* SquarePostDetailScreen::makeBlock(const SquareCommentThread& thread, bool withComposer) {
    CommentThreadBlock::Params p;
    p.thread = thread;
    p.isZh = isZh();
    p.latitude = m_latitude;
    p.longitude = m_longitude;
    p.inlineComposer = withComposer ? m_inlineComposer : nullptr;
    p.onReply = [this](const SquareComment& comment, qint64 rootId) { startReply(comment, rootId); };
    p.onLike = [this](const SquareComment& comment) {
        spawnDetached(this, toggleCommentLike(comment), kSquarePostDetailScreenTag);
    };
    return new CommentThreadBlock(std::move(p));
}

// Makes the blocks match composerThread() and then gives the input to the composer in use. It must
// run after a change of the reply target and after blocks have been built.
void SquarePostDetailScreen::placeInput() {
    const std::optional<qint64> wanted = composerThread();
    // First take the composer out of a block that should no longer hold it, then put it where it belongs.
    for (ThreadSlot* slot : std::as_const(m_slots)) {
        // An empty wanted value differs from any root id, so cancelling a reply also takes the
        // composer out. It is parked under the screen before the old block is deleted, or it would
        // be deleted along with it.
        if (slot->block() && slot->withComposer() && wanted != slot->thread().root.id) {
            m_inlineComposer->hide();
            m_inlineComposer->setParent(this);
            slot->setBlock(makeBlock(slot->thread(), false), false);
        }
    }
    // A separate pass is needed: with threads 9 and 5 in that order and the reply moving from 5 to
    // 9, a single pass would put the composer into 9 and then pull it out again while clearing 5.
    for (ThreadSlot* slot : std::as_const(m_slots)) {
        if (slot->block() && !slot->withComposer() && wanted == slot->thread().root.id) {
            slot->setBlock(makeBlock(slot->thread(), true), true);
        }
    }
    // A parent other than the screen means that a block has taken the composer. If the wanted
    // thread is not built yet, the input falls back to the bottom bar.
    if (m_inlineComposer->parentWidget() != this) {
        m_inlineComposer->adoptInput(m_input);
    } else {
        m_bar->composer()->adoptInput(m_input);
    }
}

void SquarePostDetailScreen::buildVisibleThreads() {
    // Cleared first, so that events during this run, and the call further down, can queue another
    // check.
    m_threadCheckQueued = false;
    if (!isVisible() || m_pages->currentWidget() != m_fullPage) {
        return;
    }
    // The scroll area gives the content its full height only once its own layout request is handled;
    // places measured before that would put every thread in view.
    const int needed = m_content->minimumSizeHint().height();
    if (m_content->height() < needed) {
        m_content->resize(m_scroll->viewport()->width(), needed);
    }
    // Applies pending layout work now, so the positions measured below are current.
    m_content->layout()->activate();
    const std::optional<qint64> wanted = composerThread();
    // Extends the visible area by 120 pixels above and below, so threads are ready shortly before
    // they scroll in. In a viewport 600 high, a slot starting at 700 is built and one starting at
    // 730 has to wait.
    const QRect area = m_scroll->viewport()->rect().adjusted(0, -120, 0, 120);
    bool built = false;
    for (ThreadSlot* slot : std::as_const(m_slots)) {
        // A built block stays when it scrolls away, so each slot is filled here at most once.
        if (slot->block() || !slot->isVisible()) {
            continue;
        }
        const QRect place(slot->mapTo(m_scroll->viewport(), QPoint(0, 0)), slot->size());
        if (area.intersects(place)) {
            const bool withComposer = wanted == slot->thread().root.id;
            slot->setBlock(makeBlock(slot->thread(), withComposer), withComposer);
            built = true;
        }
    }
    // Checks repeat only while they build something, so the chain ends when a pass finds no new
    // thread in range. placeInput() is needed because a new block may just have received the
    // inline composer.
    if (built) {
        placeInput();
        // New blocks change the heights below them: look again once the layout has settled.
        scheduleThreadCheck();
        Q_EMIT stateChanged();
    }
}

// Joins a burst of scroll and layout events into one check: after the first request, the others
// return until that check has started. Queuing also keeps blocks from being built in the middle of
// a layout or scroll handler.
void SquarePostDetailScreen::scheduleThreadCheck() {
    if (m_threadCheckQueued) {
        return;
    }
    m_threadCheckQueued = true;
    QMetaObject::invokeMethod(this, &SquarePostDetailScreen::buildVisibleThreads, Qt::QueuedConnection);
}
