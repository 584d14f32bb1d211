#pragma once

#include "widgets/message_bubble/chat_message_item.h"
#include "widgets/message_bubble/message_list_view.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ChatDetailController;
class ChatMessageModerationModule;
class ChatMessageMultiSelectController;
class ChatScrollController;
class QLabel;
class QStackedLayout;
template <typename T> class PagedController;

// The open room's messages, newest at the bottom, drawn by one painted MessageListView. Holds no state of
// its own: on every change of the paged list's items, the sending indicators or the selection it builds each
// row's inputs again (its states and the actions it may offer) and hands them to the view; an older page adds
// only its own rows, and a change of the list's flags alone builds nothing. A spinner stands in
// while the first page loads into an empty list, a hint while the room is empty.
class ChatDetailMessageList : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        PagedController<ChatMessage>* pagedMessages = nullptr;
        ChatScrollController* scrollController = nullptr;
        std::shared_ptr<ChatDetailController> controller;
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

    enum class Shown { spinner, emptyHint, list };

    explicit ChatDetailMessageList(Inputs inputs, QWidget* parent = nullptr);
    ~ChatDetailMessageList() override;

    // The row of one message: its states from the controller and the actions this conversation allows.
    static ChatMessageItem buildItem(const ChatMessage& message, const Inputs& inputs);

    Shown shown() const;
    MessageListView* listView() const { return m_view; }
    QLabel* emptyHint() const { return m_hint; }
    // How many times the rows were built again.
    int rebuilds() const { return m_rebuilds; }

private:
    void onListChanged();
    void rebuild();
    void followController();
    void followView();

    Inputs m_inputs;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_spinnerPage = nullptr;
    QLabel* m_hint = nullptr;
    MessageListView* m_view = nullptr;
    int m_rebuilds = 0;
    // The paged list's items revision the rows were built from; none before the first build.
    std::optional<quint64> m_shownRevision;
    bool m_applyingOffset = false;
};

// The placeholder page of a conversation that cannot be built yet: an app bar saying "Loading..." over a
// centred spinner.
class ChatDetailLoadingScaffold : public QWidget {
    Q_OBJECT
public:
    explicit ChatDetailLoadingScaffold(QWidget* parent = nullptr);
};
