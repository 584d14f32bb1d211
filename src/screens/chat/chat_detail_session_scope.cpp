/*
 * Wraps one child in a widget that carries a set of references, and lets a view reach them by
 * walking up its parents; of relies on maybeOf and throws where that returns null.
 */
#include "screens/chat/chat_detail_session_scope.h"

#include <QVBoxLayout>

#include <stdexcept>

ChatDetailSessionScope::ChatDetailSessionScope(Refs refs, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_refs(refs)
    , m_child(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_child) {
        layout->addWidget(m_child);
    }
}

ChatDetailSessionScope* ChatDetailSessionScope::maybeOf(const QWidget* view) {
    // A null view skips the loop and so counts as outside a scope.
    for (const QWidget* at = view; at; at = at->parentWidget()) {
        if (auto* scope = qobject_cast<ChatDetailSessionScope*>(const_cast<QWidget*>(at))) {
            return scope;
        }
    }
    return nullptr;
}

ChatDetailSessionScope& ChatDetailSessionScope::of(const QWidget* view) {
    ChatDetailSessionScope* scope = maybeOf(view);
    if (!scope) {
        throw std::logic_error("no ChatDetailSessionScope above this view");
    }
    return *scope;
}
