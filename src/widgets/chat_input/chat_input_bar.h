#pragma once

#include "models/mention_user.h"
#include "models/message_model.h"
#include "platform/picked_file.h"
#include "utils/observable_value.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class EmojiPanel;
class LinkCardDraft;
class LinkCardDraftPreview;
class FeatureGrid;
class MentionTextField;
class PanelReveal;
class QKeyEvent;
class QLabel;
class QMouseEvent;
class QToolButton;
class TextEditingController;

// The three attachment tiles of the feature grid.
enum class AttachmentSource { camera, album, file };

// What the conversation hands the composer. Optional callbacks are empty when not given.
struct ChatInputBarArgs {
    // The message text; the conversation owns it, reads it when sending and clears it afterwards.
    std::shared_ptr<TextEditingController> controller;
    std::function<void()> onSend;
    std::function<void(const PickedFile&, MessageType)> onSendMedia;
    QList<MentionUser> mentionUsers;
    bool isConnected = false;
    bool isUploading = false;
    std::optional<ChatMessage> replyingTo;
    std::function<void()> onCancelReply;
    // The link-card draft the conversation's send reads.
    ObservableValuePtr<std::optional<LinkCardPayload>> linkDraftNotifier;
    // Direct rooms only.
    std::function<void()> onVideoCall;
    // A call in direct rooms, the group's voice room in groups.
    std::function<void()> onVoiceCall;
    std::function<void()> onRedPacket;
};

// The composer at the foot of a conversation: the reply line, the text field with its send keys, the feature
// grid, the emoji panel and media-first paste. It never sends by itself: every send goes through the
// conversation's callbacks.
class ChatInputBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int emojiPanelHeight = 220;

    explicit ChatInputBar(ChatInputBarArgs args, QWidget* parent = nullptr);
    ~ChatInputBar() override;

    // New parameters from the conversation (a reconnect, an upload, another reply target...).
    void setArgs(ChatInputBarArgs args);
    const ChatInputBarArgs& args() const { return m_args; }

    // "回复 " + sender + ":" + the content (line breaks as spaces) or the placeholder of its type.
    static QString replyLabelText(const ChatMessage& message);

    MentionTextField* field() const { return m_field; }
    QToolButton* sendButton() const { return m_send; }
    QToolButton* gridToggle() const { return m_gridToggle; }
    QToolButton* emojiToggle() const { return m_emojiToggle; }
    QWidget* replyLine() const { return m_replyLine; }
    QString replyLabel() const;
    QToolButton* replyCloseButton() const { return m_replyClose; }
    FeatureGrid* featureGrid() const { return m_grid; }
    QWidget* featureGridPanel() const { return m_gridPanel; }
    QWidget* emojiPanelHost() const { return m_emojiHost; }
    // The emoji panel while it is open and connected; null otherwise.
    EmojiPanel* emojiPanel() const { return m_emojiPanel; }
    bool isFeatureGridOpen() const { return m_showFeatureGrid; }
    bool isEmojiPanelOpen() const { return m_showEmojiPanel; }

    // The link-card draft of the text and its view (null while no draft is shown).
    LinkCardDraft* linkDraft() const { return m_linkDraft; }
    LinkCardDraftPreview* linkDraftPreview() const { return m_linkDraftView; }

    // The paste flow of Ctrl+V, Shift+Insert and the field's paste item: clipboard media goes through the
    // preview sheet; otherwise the clipboard's text is inserted at the cursor. A middle click runs it on
    // the X11 selection and a dropped picture or file on what was dropped.
    QCoro::Task<> handlePaste();

Q_SIGNALS:
    // A paste flow ended (whatever it did).
    void pasteFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool handleKeyEvent(QKeyEvent* event);
    void buildPcGrid();
    void handleVipFeature(const std::function<void()>& action);
    QCoro::Task<> handleAttachment(AttachmentSource source);
    void toggleEmoji();
    void toggleGrid();
    void setFeatureGridShown(bool shown);
    void setEmojiPanelShown(bool shown);
    void syncEmojiPanel();
    // Where one paste reads its media and text.
    struct PasteSource;
    bool pasteAvailable() const;
    void startPaste();
    void startPaste(PasteSource source);
    QCoro::Task<> pasteFrom(PasteSource source);
    bool handleMiddleClick(QMouseEvent* event);
    bool handleDrag(QEvent* event);
    QString pastePlainTextOnly(const PasteSource& source) const;
    void insertTextAtCursor(const QString& text);
    void applyArgs();
    void updateReplyLine();
    void sendPressed();
    // Follows the text, the controller and the reply target for the link-card draft.
    void syncLinkDraft(const std::shared_ptr<TextEditingController>& oldController,
                       const std::optional<ChatMessage>& oldReply);
    void showLinkDraft();

    ChatInputBarArgs m_args;
    bool m_showFeatureGrid = false;
    bool m_showEmojiPanel = false;
    bool m_pasting = false;

    QWidget* m_card;
    QWidget* m_replyLine;
    QLabel* m_replyText;
    QToolButton* m_replyClose;
    QWidget* m_linkDraftSlot;
    QToolButton* m_gridToggle;
    MentionTextField* m_field;
    QToolButton* m_emojiToggle;
    QToolButton* m_send;
    QWidget* m_gridPanel;
    FeatureGrid* m_grid;
    PanelReveal* m_gridReveal;
    QWidget* m_emojiHost;
    PanelReveal* m_emojiReveal;
    EmojiPanel* m_emojiPanel = nullptr;
    LinkCardDraft* m_linkDraft = nullptr;
    LinkCardDraftPreview* m_linkDraftView = nullptr;
    QMetaObject::Connection m_linkDraftWatch;
};
