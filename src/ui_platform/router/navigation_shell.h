#pragma once

#include <QList>
#include <QPointer>
#include <QStackedWidget>

class Navigator;
class Router;
struct RouteNode;

// The tab shell's branches: one navigator per branch, made on the branch's first visit and kept, with its
// stack, while other branches are shown. The shell's page places this widget where the branch shows.
class NavigationShell : public QStackedWidget {
    Q_OBJECT
public:
    NavigationShell(Router* router, const RouteNode* node, QWidget* parent = nullptr);

    int branchCount() const;
    QString initialLocation(int index) const;
    int currentBranchIndex() const { return m_current; }
    // Null until the branch was first visited.
    Navigator* branchNavigator(int index) const;
    Navigator* currentNavigator() const { return branchNavigator(m_current); }

    // Shows the branch with the stack it had; an unvisited branch starts at its initial address.
    void goBranch(int index);

    // Router use only.
    Navigator* ensureBranch(int index);
    void showBranch(int index);

Q_SIGNALS:
    void currentBranchChanged(int index);

private:
    QPointer<Router> m_router;
    const RouteNode* m_node;
    QList<QPointer<Navigator>> m_navigators;
    int m_current = -1;
};
