#pragma once

#include "models/square_model.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ProgressRing;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;
class SquareContentMetaRow;

// The one comment field of the post detail, moved into whichever composer is on screen. One to three lines;
// Enter sends, Shift+Enter starts a new line.
class CommentInput : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CommentInput(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void submitRequested();
    void focusChanged(bool focused);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int heightForLines(int lines) const;
};

// The reply line ("回复" and the nickname, with a close button), the comment field and the send button.
class ReplyComposer : public QWidget {
    Q_OBJECT
public:
    explicit ReplyComposer(QWidget* parent = nullptr);

    // Puts the shared field into this composer.
    void adoptInput(CommentInput* input);
    bool holdsInput() const;
    void setReplyToNickName(const QString& nickName);
    void setSubmitting(bool submitting);

    QWidget* replyLine() const { return m_replyLine; }
    QLabel* replyLabel() const { return m_replyLabel; }
    QToolButton* closeButton() const { return m_close; }
    QToolButton* sendButton() const { return m_send; }

Q_SIGNALS:
    void cancelRequested();
    void submitRequested();

private:
    QWidget* m_replyLine = nullptr;
    QLabel* m_replyLabel = nullptr;
    QToolButton* m_close = nullptr;
    QHBoxLayout* m_fieldRow = nullptr;
    QToolButton* m_send = nullptr;
    ProgressRing* m_spinner = nullptr;
    CommentInput* m_input = nullptr;
};

// The comment bar under someone else's post: a collapsed "添加留言" box until activated, then a composer.
// Expanded while activated, while the field has focus, while a reply is under way or the field holds text.
class CommentComposerBar : public QWidget {
    Q_OBJECT
public:
    CommentComposerBar(CommentInput* input, std::function<void()> scrollToComposer,
                       QWidget* parent = nullptr);

    ReplyComposer* composer() const { return m_composer; }
    QWidget* collapsedBox() const { return m_collapsed; }
    bool isActivated() const { return m_activated; }
    bool isExpanded() const;

    // A new non-empty nickname activates the bar and focuses the field; losing it may collapse the bar.
    void setReplyToNickName(const QString& nickName);
    void setSubmitting(bool submitting);
    // The tap on the collapsed box.
    void activate();

Q_SIGNALS:
    void cancelRequested();
    void submitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void maybeCollapse();
    void refresh();
    void focusInputNextFrame();

    CommentInput* m_input;
    std::function<void()> m_scrollToComposer;
    ReplyComposer* m_composer = nullptr;
    QWidget* m_collapsed = nullptr;
    QString m_replyToNickName;
    bool m_activated = false;
};

// One comment: avatar, nickname, the "回复 <nickname>" line, the text, and the meta line with "回复".
class CommentRow : public QWidget {
    Q_OBJECT
public:
    struct Params {
        SquareComment comment;
        bool isZh = false;
        double latitude = 0;
        double longitude = 0;
        bool isReply = false;
        std::function<void()> onReply;
        std::function<void()> onLike;
    };

    explicit CommentRow(Params params, QWidget* parent = nullptr);

    const SquareComment& comment() const { return m_params.comment; }
    SquareContentMetaRow* metaRow() const { return m_meta; }
    QPushButton* replyButton() const { return m_reply; }

private:
    Params m_params;
    SquareContentMetaRow* m_meta = nullptr;
    QPushButton* m_reply = nullptr;
};

// One thread as a card: the root comment, its replies behind a thin rule, and the inline composer when the
// reply under way belongs to this thread of the viewer's own post.
class CommentThreadBlock : public QFrame {
    Q_OBJECT
public:
    struct Params {
        SquareCommentThread thread;
        bool isZh = false;
        double latitude = 0;
        double longitude = 0;
        ReplyComposer* inlineComposer = nullptr; // shown at the end when given
        std::function<void(const SquareComment& comment, qint64 rootId)> onReply;
        std::function<void(const SquareComment& comment)> onLike;
    };

    explicit CommentThreadBlock(Params params, QWidget* parent = nullptr);

    qint64 rootId() const { return m_rootId; }
    QList<CommentRow*> rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 m_rootId = 0;
    QList<CommentRow*> m_rows;
    QWidget* m_replies = nullptr;
};
