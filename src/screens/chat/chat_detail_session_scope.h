#pragma once

#include <QWidget>

class ChatDetailSession;
class ChatDetailUserContext;
class ChatGroupMetaModule;
class ChatMessageActionsModule;
class ChatMessageModerationModule;
class ChatReplyModule;
class ChatRoomContextModule;

// Hands the open conversation's session and modules to the views below it: a view finds the nearest scope
// among its parent widgets. The scope lays out its one child to fill it.
class ChatDetailSessionScope : public QWidget {
    Q_OBJECT
public:
    struct Refs {
        ChatDetailSession* session = nullptr;
        ChatRoomContextModule* roomContext = nullptr;
        ChatGroupMetaModule* groupMeta = nullptr;
        ChatDetailUserContext* userContext = nullptr;
        ChatMessageActionsModule* actions = nullptr;
        ChatReplyModule* reply = nullptr;
        ChatMessageModerationModule* moderation = nullptr;

        bool operator==(const Refs&) const = default;
    };

    ChatDetailSessionScope(Refs refs, QWidget* child, QWidget* parent = nullptr);

    const Refs& refs() const { return m_refs; }
    QWidget* child() const { return m_child; }

    // The nearest scope above `view` (or `view` itself); a view outside any scope is a wiring fault and
    // throws.
    static ChatDetailSessionScope& of(const QWidget* view);
    // The same, or null outside any scope.
    static ChatDetailSessionScope* maybeOf(const QWidget* view);
    // Whether views must be told: any carried reference differs from the old scope's.
    bool updateShouldNotify(const ChatDetailSessionScope& old) const { return !(m_refs == old.m_refs); }

private:
    Refs m_refs;
    QWidget* m_child;
};
