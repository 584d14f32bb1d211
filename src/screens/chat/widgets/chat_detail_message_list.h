#pragma once

#include "widgets/message_bubble/chat_message_item.h"
#include "widgets/message_bubble/message_list_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ChatDetailController;
class ChatMessageModerationModule;
class ChatMessageMultiSelectController;
class ChatScrollController;
class QLabel;
class QPushButton;
class QStackedLayout;
class RoomTimeline;
struct RoomRowChange;

// The open room's messages, newest at the bottom, drawn by one painted MessageListView. Holds no state of
// its own: it follows the room's timeline row by row (a row inserted, changed or removed builds that row's
// inputs, its states and the actions it may offer, and hands only it to the view); a reset of the list or a
// change of the selection builds every row again, and a change of the list's flags alone builds nothing. A
// spinner stands in while the first page loads into an empty list, a hint while the room is empty, and the
// failure with a retry when the list is empty because its load failed (never the hint: the room is not).
class ChatDetailMessageList : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<RoomTimeline> timeline;
        // Its owner may go first when the page is torn down.
        QPointer<ChatScrollController> scrollController;
        bool isGroup = false;
        std::function<void(const QString& messageId, bool isAutoRetry)> onResend;
        std::function<void(const QString& messageId)> onCancelUpload;
        MessageAction onReply;
        MessageAction onDelete;
        MessageAction onRecall;
        ChatMessageModerationModule* moderation = nullptr;
        std::function<void(qint64 userId)> onOpenUserProfile;
        ChatMessageMultiSelectController* multiSelect = nullptr;
        MessageAction onEnterSelection;
        // "max", "unsupported".
        std::function<void(const QString& code)> onSelectFeedback;
        // Names and cached files the rows read.
        MessageViewContext view;
    };

    enum class Shown { spinner, emptyHint, failure, list };

    explicit ChatDetailMessageList(Inputs inputs, QWidget* parent = nullptr);
    ~ChatDetailMessageList() override;

    // The row of one message: its states from the room's outbox and the actions this conversation allows.
    static ChatMessageItem buildItem(const ChatMessage& message, const Inputs& inputs);

    Shown shown() const;
    MessageListView* listView() const { return m_view; }
    QLabel* emptyHint() const { return m_hint; }
    // The failure of the first page, with its retry; shown instead of the hint when that load failed.
    QLabel* failureText() const { return m_failureText; }
    QPushButton* retryButton() const { return m_retry; }
    // How many times every row was built again.
    int rebuilds() const { return m_rebuilds; }

private:
    void onFlagsChanged();
    void applyRowChange(const RoomRowChange& change);
    QList<ChatMessageItem> buildRows(int from, int count);
    void rebuild();
    void followController();
    void followView();

    Inputs m_inputs;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_spinnerPage = nullptr;
    QLabel* m_hint = nullptr;
    QWidget* m_failurePage = nullptr;
    QLabel* m_failureText = nullptr;
    QPushButton* m_retry = nullptr;
    MessageListView* m_view = nullptr;
    int m_rebuilds = 0;
    bool m_built = false;
    // Rows are being built: states their building makes are already in them.
    bool m_building = false;
    bool m_applyingOffset = false;
};

// The placeholder page of a conversation that cannot be built yet: an app bar saying "Loading..." over a
// centred spinner.
class ChatDetailLoadingScaffold : public QWidget {
    Q_OBJECT
public:
    explicit ChatDetailLoadingScaffold(QWidget* parent = nullptr);
};
