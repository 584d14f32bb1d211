#pragma once

#include "ui_platform/router/route.h"
#include "utils/async/completer.h"

#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QVariant>

#include <memory>

// One page on a navigator's stack.
struct NavigatorPage {
    QString key;
    QString location; // empty for a shell page, whose location is that of its own navigator's top
    PageKind kind = PageKind::standard;
    QPointer<QWidget> widget;
    // For a shell page: the key of the navigator it holds (Router::statefulShellKey for the tab shell).
    QString shellNavigatorKey;
    // For a pushed page: what its pusher awaits.
    std::shared_ptr<Completer<QVariant>> result;
};

// A stack of pages of which only the top one is shown. The router decides what goes on it.
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(const QString& key, QWidget* parent = nullptr);

    // Its debugging label: "rootNav", "shellNav", "chatBranchNav", ...
    const QString& key() const { return m_key; }
    const QList<NavigatorPage>& pages() const { return m_pages; }
    int depth() const { return int(m_pages.size()); }
    bool canPop() const { return m_pages.size() > 1; }
    const NavigatorPage* top() const { return m_pages.isEmpty() ? nullptr : &m_pages.last(); }
    QWidget* topWidget() const { return m_pages.isEmpty() ? nullptr : m_pages.last().widget.data(); }

    // Router use only.
    void append(NavigatorPage page);
    // Removes every page above the first `count` and hands them back; their widgets go away later.
    QList<NavigatorPage> truncate(int count);
    void setLocation(int index, const QString& location);

private:
    QString m_key;
    QList<NavigatorPage> m_pages;
};
