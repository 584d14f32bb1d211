/*
 * Holds one navigator per branch in a stacked widget and switches between them. goBranch() only
 * passes the request to the router; showBranch() does the switch, with ensureBranch() making the
 * navigator when its slot is empty.
 */
#include "ui_platform/router/navigation_shell.h"

#include "ui_platform/router/navigator.h"
#include "ui_platform/router/router.h"

// `node` is kept as a bare pointer, so the route node must outlive the shell.
NavigationShell::NavigationShell(Router* router, const RouteNode* node, QWidget* parent)
    : QStackedWidget(parent)
    , m_router(router)
    , m_node(node) {
    setObjectName(QStringLiteral("navigationShell"));
    // One null slot per branch, so a slot and its branch share an index.
    m_navigators.resize(node->branches.size());
}

int NavigationShell::branchCount() const {
    return int(m_node->branches.size());
}

QString NavigationShell::initialLocation(int index) const {
    return index >= 0 && index < m_node->branches.size() ? m_node->branches[index].initialLocation
                                                         : QString();
}

Navigator* NavigationShell::branchNavigator(int index) const {
    return index >= 0 && index < m_navigators.size() ? m_navigators[index].data() : nullptr;
}

void NavigationShell::goBranch(int index) {
    if (m_router) {
        m_router->goBranch(index);
    }
}

Navigator* NavigationShell::ensureBranch(int index) {
    if (index < 0 || index >= m_navigators.size()) {
        return nullptr;
    }
    if (!m_navigators[index]) {
        auto* navigator = new Navigator(m_node->branches[index].navigatorKey, this);
        addWidget(navigator);
        m_navigators[index] = navigator;
    }
    return m_navigators[index];
}

void NavigationShell::showBranch(int index) {
    Navigator* navigator = ensureBranch(index);
    if (!navigator) {
        return;
    }
    setCurrentWidget(navigator);
    // `m_current` starts at -1, so the first branch shown is announced too; showing the same
    // branch again is not.
    if (m_current != index) {
        m_current = index;
        Q_EMIT currentBranchChanged(index);
    }
}
