/*
 * Declares a widget that holds one post, its comments as a flat list and a set of progress flags,
 * and shows them through a stack of pages. Loading, liking, commenting, editing and deleting are
 * coroutines, so other input can arrive while one of them waits. They work on the same post,
 * comment list and flags held here. Comment threads sit in slots, and a slot can exist before its
 * block is built.
 */
#pragma once

#include "models/square_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class CommentComposerBar;
class CommentInput;
class CommentThreadBlock;
class ProgressRing;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class ReplyComposer;
class QPushButton;
class SquareContentMetaRow;

// One square post in full with its comment threads: likes, comments and replies, a chat with the author,
// and edit and delete where the service allows. Shows the route's post or the cached detail at once, then
// loads; leaves with whether anything changed (true after a delete), or with nothing from the spinner and
// "not found" pages.
class SquarePostDetailScreen : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qint64 postId READ postId CONSTANT)
public:
    // Whether a reply is under way is told by the optional around this struct, not by a zero id.
    // The thread root is kept apart from the parent comment, because a reply to a nested comment
    // has a parent that is not the root.
    struct ReplyTarget {
        qint64 parentCommentId = 0;
        qint64 replyToUserId = 0;
        QString replyToNickName;
        qint64 threadRootId = 0;
    };

    static constexpr int scrollToComposerMs = 280;
    static constexpr int bottomSpacer = 88;

    SquarePostDetailScreen(qint64 postId, std::optional<SquarePost> initialPost, QWidget* parent = nullptr);
    ~SquarePostDetailScreen() override;

    qint64 postId() const { return m_postId; }
    // Refers to the live member, which can change later and dies with the screen, so copy the post
    // before keeping it. Empty means no post is held.
    const std::optional<SquarePost>& post() const { return m_post; }
    const QList<SquareComment>& comments() const { return m_comments; }
    bool isLoading() const { return m_loading; }
    bool isRefreshing() const { return m_refreshing; }
    bool isSubmitting() const { return m_submitting; }
    bool changed() const { return m_changed; }
    bool viewCounted() const { return m_viewCounted; }
    const std::optional<ReplyTarget>& replyTarget() const { return m_replyTarget; }
    // The viewer's id is known, at least 1 and the post's author.
    bool isOwnPost() const;

    // What is on screen, for tests and screenshots.
    QWidget* spinnerPage() const { return m_spinnerPage; }
    QWidget* notFoundPage() const { return m_notFoundPage; }
    QWidget* fullPage() const { return m_fullPage; }
    QWidget* currentPage() const;
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    QToolButton* backButton() const { return m_back; }
    QToolButton* editButton() const { return m_edit; }
    QToolButton* deleteButton() const { return m_delete; }
    QToolButton* refreshButton() const { return m_refresh; }
    QPushButton* chatButton() const { return m_chat; }
    SquareContentMetaRow* postMetaRow() const { return m_postMeta; }
    QLabel* viewLine() const { return m_viewLine; }
    QLabel* commentHeader() const { return m_commentHeader; }
    QLabel* noCommentsLabel() const { return m_noComments; }
    CommentInput* input() const { return m_input; }
    CommentComposerBar* composerBar() const { return m_bar; }
    ReplyComposer* inlineComposer() const { return m_inlineComposer; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // Counts slots, built or not, so it can exceed builtThreads().size(): 40 threads with 6 built
    // still give 40.
    int threadCount() const { return int(m_slots.size()); }
    // The thread blocks built so far (those that came into view).
    QList<CommentThreadBlock*> builtThreads() const;

Q_SIGNALS:
    // Any change of what the screen holds or shows.
    void stateChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Its tests run the steps below directly.
    friend class SquareDetailTest;

    class ThreadSlot;

    void hydrateFromCacheOrInitialPost(const std::optional<SquarePost>& initialPost);
    void loadViewerContext(bool syncDeviceLocation = false);
    // Dropping the returned task does not cancel it: a QCoro coroutine runs on. Code after a
    // co_await must allow for this widget being gone or its state having changed.
    QCoro::Task<> load(bool refresh = false);
    QCoro::Task<> togglePostLike();
    // Takes the comment by value because the coroutine can outlive the caller's argument, for
    // example when m_comments is replaced while it is suspended. startReply() is a plain function,
    // so a reference is enough there.
    QCoro::Task<> toggleCommentLike(SquareComment comment);
    void startReply(const SquareComment& comment, qint64 rootCommentId);
    void cancelReply();
    QCoro::Task<> submitComment();
    void scrollToComposer();
    QCoro::Task<> editPost();
    QCoro::Task<> deletePost();
    void openChat();

    void goBack();
    // An invalid QVariant can stand for no result, which a plain bool could not tell from false.
    void leave(const QVariant& result);
    bool isZh() const;
    void showState();
    void rebuildPost();
    void rebuildThreads();
    void buildVisibleThreads();
    void scheduleThreadCheck();
    void placeInput();
    std::optional<qint64> composerThread() const;
    CommentThreadBlock* makeBlock(const SquareCommentThread& thread, bool withComposer);
    void setSubmitting(bool submitting);

    // Const, so a screen serves one post for its whole life, which lets the postId property be
    // CONSTANT with no notify signal.
    const qint64 m_postId;
    std::optional<SquarePost> m_post;
    QList<SquareComment> m_comments;
    // Starts true, so an empty m_post right after construction does not yet mean a missing post.
    bool m_loading = true;
    bool m_refreshing = false;
    bool m_submitting = false;
    bool m_changed = false;
    bool m_viewCounted = false;
    std::optional<qint64> m_viewerId;
    // Latitude 0 with longitude 0 is also a real place, so these values alone cannot tell an unset
    // location from a set one.
    double m_latitude = 0;
    double m_longitude = 0;
    std::optional<ReplyTarget> m_replyTarget;
    quint64 m_loadSerial = 0;
    bool m_threadCheckQueued = false;

    QToolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QToolButton* m_edit = nullptr;
    QToolButton* m_delete = nullptr;
    QToolButton* m_refresh = nullptr;
    ProgressRing* m_refreshSpinner = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_spinnerPage = nullptr;
    QWidget* m_notFoundPage = nullptr;
    QWidget* m_fullPage = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_postSection = nullptr;
    SquareContentMetaRow* m_postMeta = nullptr;
    QPushButton* m_chat = nullptr;
    QLabel* m_viewLine = nullptr;
    QLabel* m_commentHeader = nullptr;
    QLabel* m_noComments = nullptr;
    QWidget* m_threadsHost = nullptr;
    QVBoxLayout* m_threadsColumn = nullptr;
    QList<ThreadSlot*> m_slots;
    CommentInput* m_input = nullptr;
    CommentComposerBar* m_bar = nullptr;
    // Null at first and returned unchecked by inlineComposer(), so test it before use.
    ReplyComposer* m_inlineComposer = nullptr;
};
