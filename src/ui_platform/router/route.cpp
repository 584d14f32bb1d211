/*
 * Builds the three kinds of route node. Each factory starts from a default node and sets `type`
 * and the fields of that kind, leaving the others at their defaults.
 */
#include "ui_platform/router/route.h"

RouteNode RouteNode::page(const QString& path, PageBuilder builder, QList<RouteNode> children,
                          QStringList integerParameters, const QString& parentNavigatorKey) {
    RouteNode node;
    node.type = Type::page;
    node.path = path;
    node.pageBuilder = std::move(builder);
    node.routes = std::move(children);
    node.integerParameters = std::move(integerParameters);
    // Empty by default, which leaves the page in the enclosing navigator.
    node.parentNavigatorKey = parentNavigatorKey;
    return node;
}

RouteNode RouteNode::shell(const QString& navigatorKey, ShellBuilder builder, QList<RouteNode> routes) {
    RouteNode node;
    node.type = Type::shell;
    node.navigatorKey = navigatorKey;
    node.shellBuilder = std::move(builder);
    node.routes = std::move(routes);
    return node;
}

RouteNode RouteNode::statefulShell(StatefulShellBuilder builder, QList<RouteBranch> branches) {
    RouteNode node;
    node.type = Type::statefulShell;
    node.statefulShellBuilder = std::move(builder);
    // The routes sit inside the branches, so this node's own `routes` stays empty.
    node.branches = std::move(branches);
    return node;
}
