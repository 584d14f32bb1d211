#pragma once

// An offscreen stand-in for the conversation screen: it composes one room's graph as the screen does, holds
// the session scope with the message list view inside, and plays the screen's state (mounted, disposed) and
// its first frame, which the test runs by hand.

#include "conversation/modules/chat_message_multi_select_controller.h"
#include "conversation/modules/chat_scroll_controller.h"
#include "models/chat_room.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class ChatDetailComposition;
class ChatDetailMessageList;
class ChatDetailSession;
class ChatDetailSessionScope;
class ChatStore;
class MediaCacheService;

namespace sessiontest {

struct SessionHost {
    SessionHost(ChatStore* store, const QString& roomId, std::optional<ChatType> type,
                MediaCacheService* mediaCache = nullptr, QSize size = QSize(720, 640));
    ~SessionHost();

    ChatDetailSession& session() const;
    // Runs the callbacks waiting for the next frame (and those they queue for the frame after), as a paint
    // does.
    void runFrames();
    // The screen goes: unmounted, disposed, the session torn down.
    void close();
    QStringList ids() const;

    ChatStore* store;
    bool mounted = true;
    bool disposed = false;
    int userContextChanges = 0;
    int rebuilds = 0;
    QStringList snacks;
    QStringList selectFeedback;
    std::vector<std::function<void()>> frameCallbacks;

    QWidget window;
    ChatScrollController scroll;
    ChatMessageMultiSelectController multiSelect;
    std::unique_ptr<ChatDetailComposition> composition;
    ChatDetailSessionScope* scope = nullptr;
    ChatDetailMessageList* list = nullptr;

private:
    struct Ports;
    std::unique_ptr<Ports> m_ports;
};

} // namespace sessiontest
