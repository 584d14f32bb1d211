#pragma once

#include "widgets/message_bubble/chat_message_item.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppLocalizations;
class MarkdownRenderer;
struct MessagePictureRow;
struct MessageMediaRow;
class QPainter;
class QTextLayout;
struct ThemeTokens;

// A content painted in place of the text bubble by a module of its own (red packets, link cards).
class MessageRowContent {
public:
    virtual ~MessageRowContent() = default;
    // The content's size for a bubble at most `limit` wide.
    virtual QSize size(int limit) const = 0;
    virtual void paint(QPainter& painter, const QRect& box, const ThemeTokens& theme) const = 0;
    // The texts drawn, top to bottom, for a content `width` wide (tests read them).
    virtual QStringList shownTexts(int width) const = 0;
    // Whether what is painted changes with the clock at `nowMs` (a spinner turns, a fade runs); the list
    // repaints such a row on its frame timer while the row is on screen.
    virtual bool animating(qint64 nowMs) const {
        Q_UNUSED(nowMs);
        return false;
    }
};

// What a row's layout needs besides its item: texts, theme, the window width (the upload panel's block
// follows it), whether Markdown is on, the time now, the resolved name line and the sender's picture.
struct MessageRowEnv {
    const AppLocalizations* l10n = nullptr;
    const ThemeTokens* theme = nullptr;
    int windowWidth = 1280;
    bool markdown = true;
    qint64 nowMs = 0;
    QString senderName;
    QImage avatar; // null: the person icon
    // Names that become mention chips in Markdown (the sample profiles and the friends' accounts).
    std::function<bool(const QString&)> knownName;
    // Set for a picture message: the row draws the picture in place of the text bubble.
    std::shared_ptr<const MessagePictureRow> picture;
    // Set for a video, audio or file message: the row draws that content in place of the text bubble.
    std::shared_ptr<const MessageMediaRow> media;
    // Set for a red-packet or link-card message: the row draws that content in place of the text bubble.
    std::shared_ptr<const MessageRowContent> content;
};

// The body text of a bubble, laid out once for a width and drawn many times: plain text, or the rendered
// Markdown when "enableMarkdownRendering" is on.
class MessageTextBlock {
public:
    virtual ~MessageTextBlock() = default;
    virtual QSizeF size() const = 0;
    virtual void draw(QPainter& painter, QPointF origin, const QColor& color) const = 0;
    virtual QString plainText() const = 0;
    // The rendered Markdown, when this block is one.
    virtual MarkdownRenderer* markdown() const { return nullptr; }

    static std::unique_ptr<MessageTextBlock> build(const QString& text, bool markdown, qreal maxWidth,
                                                   const MessageRowEnv& env);
};

// One row laid out for one width: every rectangle it paints and every region it answers taps in, in row
// coordinates (0,0 at the row's top left). Made once per (message state, width) and cached by the list.
class MessageRowLayout {
public:
    // `content`: a link, copy button or picture inside the rendered text (see markdown()).
    // `picture`: a picture bubble; `pictureRetry`: its retry veil after a failed thumbnail download.
    // `media`: a video, audio or file content; `mediaRetry`: a video's retry veil after a failed download.
    // `card`: a red-packet or link-card content.
    // `showAll`: "Show all" under a body too long for its bubble, or rendered only in part.
    enum class Hit {
        none,
        strip,
        avatar,
        bubble,
        resend,
        cancel,
        content,
        picture,
        pictureRetry,
        media,
        mediaRetry,
        card,
        showAll
    };
    // Hits that open the message menu on a long press or right click.
    static bool isBubbleHit(Hit hit) {
        return hit == Hit::bubble || hit == Hit::picture || hit == Hit::pictureRetry || hit == Hit::media ||
               hit == Hit::mediaRetry || hit == Hit::card;
    }

    MessageRowLayout(const ChatMessageItem& item, int width, const MessageRowEnv& env);
    ~MessageRowLayout();

    int width() const { return m_width; }
    int height() const { return m_height; }

    // Where a press lands; in multi-select mode everything is the strip.
    Hit hitTest(QPoint point) const;
    void paint(QPainter& painter, QPoint origin) const;

    // For tests and the menu anchor.
    bool showsRecallNotice() const { return m_recall; }
    bool hasAvatar() const { return !m_avatarRect.isNull(); }
    QRect bubbleRect() const { return m_bubbleRect; }
    QRect avatarRect() const { return m_avatarRect; }
    QRect recallRect() const { return m_recallRect; }
    QRect cancelRect() const { return m_cancelRect; }
    QRect resendRect() const { return m_resendRect; }
    QRect progressRect() const { return m_progressRect; }
    QRect selectionMarkRect() const { return m_markRect; }
    QRect ticksRect() const { return m_ticksRect; }
    QRect timeRect() const { return m_timeRect; }
    QRect nameRect() const { return m_nameRect; }
    QString nameText() const { return m_name; }
    QString timeText() const { return m_time; }
    QString recallText() const { return m_recallText; }
    QString bodyText() const;
    // Whether the bubble shows only part of the body, with showAllRect() the "Show all" under it: a body too
    // long for the bubble (then bodyText() is its plain start) or Markdown rendered in part.
    bool offersShowAll() const { return !m_showAllRect.isNull(); }
    QRect showAllRect() const { return m_showAllRect; }
    QString showAllText() const { return m_showAllText; }
    // The rendered Markdown of the bubble, if any, and where its top left sits in the row.
    MarkdownRenderer* markdown() const;
    QPoint textOrigin() const;
    const std::optional<ChatMessageItem::UploadPanel>& uploadPanel() const { return m_panel; }
    // The colour the status line of the upload panel is drawn in.
    QColor statusColor() const;
    QColor markColor() const;
    QString percentText() const { return m_percentText; }
    QStringList statusLines() const { return m_statusLines; }
    // The picture of a picture message (null for other rows); its box is bubbleRect().
    const MessagePictureRow* picture() const { return m_picture.get(); }
    // The video, audio or file content (null for other rows); its box is bubbleRect().
    const MessageMediaRow* media() const { return m_media.get(); }
    // The red-packet or link-card content (null for other rows); its box is bubbleRect().
    const MessageRowContent* cardContent() const { return m_card.get(); }
    // The thumbnail's progress bar inside the picture box; null when not shown.
    QRect pictureProgressRect() const;

private:
    void layoutBubble(const ChatMessageItem& item, const AppLocalizations& l10n, const MessageRowEnv& env,
                      int left, int right, int& y);
    void layoutPanel(int columnLeft, int columnRight, int& y);
    void paintPicture(QPainter& painter) const;

    const ThemeTokens* m_theme;
    int m_width;
    int m_height = 0;
    bool m_isMe;
    bool m_recall = false;
    bool m_selectionMode;
    bool m_selected;
    bool m_canSelect;
    std::optional<MessageAckStatus> m_ack;
    QString m_name;
    QString m_time;
    QString m_recallText;
    QImage m_avatar;
    std::unique_ptr<MessageTextBlock> m_text;
    std::shared_ptr<const MessagePictureRow> m_picture;
    std::shared_ptr<const MessageMediaRow> m_media;
    std::shared_ptr<const MessageRowContent> m_card;
    std::optional<ChatMessageItem::UploadPanel> m_panel;
    QString m_resendLabel;
    QStringList m_statusLines;
    QString m_percentText;
    QString m_showAllText;

    QRect m_markRect, m_avatarRect, m_nameRect, m_bubbleRect, m_timeRect, m_ticksRect, m_recallRect;
    QRect m_columnRect, m_statusRect, m_resendRect, m_progressRect, m_percentRect, m_cancelRect;
    QRect m_showAllRect;
};
