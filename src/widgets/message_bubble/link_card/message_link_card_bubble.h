#pragma once

#include "models/message_model.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

class ClockTimer;
class LinkCardPicture;
struct LinkCardPictureLook;
class MessageRowContent;

// The view state of one link-card message in the painted list: the 8 s wait for its preview on the app
// clock, the retry over the hub and the form it is drawn in. The list keeps one per shown link-card row,
// hands it each new version of the message and relays out the row when it changes.
class MessageLinkCardBubble : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 pendingWaitMs = 8000;
    static constexpr int maxWidth = 280;

    enum class Form { plainText, waiting, card, failed };

    // Asks the service again for the preview ("SubscribeRetryLinkCard"); a failure is thrown.
    using RetryCall = std::function<QCoro::Task<>(qint64 messageId, qint64 toId, qint64 senderId, bool isGroup,
                                                  QString text, QString linkUrl)>;
    // Opens the address (title, address).
    using OpenLink = std::function<void(const QString& title, const QString& url)>;

    // Empty callables: a retry that fails (no hub to ask) and nothing to open with.
    MessageLinkCardBubble(ChatMessage message, bool isGroup, RetryCall retry, OpenLink open,
                          QObject* parent = nullptr);
    ~MessageLinkCardBubble() override;

    // A new version of the message, even an identical one: ends a retry on a new final status and restarts
    // the wait.
    void setMessage(const ChatMessage& message);
    const ChatMessage& message() const { return m_message; }

    // The message's card when it has an address, else the pending card of its text.
    LinkCardPayload card() const;
    LinkCardStatus effectiveStatus() const;
    bool showAsPlainText() const;
    Form form() const;
    // The card's address, else the message text; trimmed.
    QString address() const;
    // The card's host, else the address's host, else the card's address.
    QString hostLabel() const;

    bool isRetrying() const { return m_retrying; }
    bool isTimedOut() const { return m_timedOut; }
    bool isWaiting() const;
    // The preview picture as it looks now.
    const LinkCardPictureLook& picture() const;

    // The tap on any form.
    void tap();

    // What the row paints now.
    std::shared_ptr<const MessageRowContent> content(bool isMe) const;

Q_SIGNALS:
    void changed();

private:
    void syncPendingTimer();
    void open();
    QCoro::Task<> retry();
    void loadPicture();

    ChatMessage m_message;
    bool m_isGroup;
    RetryCall m_retryCall;
    OpenLink m_open;
    bool m_retrying = false;
    bool m_timedOut = false;
    ClockTimer* m_pendingTimer;
    LinkCardPicture* m_picture;
};
