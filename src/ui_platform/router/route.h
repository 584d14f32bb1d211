#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <any>
#include <functional>

class NavigationShell;
class QWidget;

// How a page comes on screen. Widgets have no page animation of their own, so both kinds switch at once;
// the kind is kept so screens and tests can tell them apart.
enum class PageKind { standard, noTransition };

// What a page builder knows about the navigation that asked for its page.
struct RouteState {
    QString uri;             // the whole location, query included
    QString path;            // the location without its query
    QString matchedLocation; // the part of the path this route (and its parents) matched
    QHash<QString, QString> pathParameters;
    QUrlQuery query;
    std::any extra;
    double windowWidth = 0; // logical pixels of the window when the page is built

    QString pathParameter(const QString& name) const { return pathParameters.value(name); }
    // An integer parameter; the matcher has already made sure it is a positive decimal number.
    qint64 intParameter(const QString& name) const { return pathParameters.value(name).toLongLong(); }
};

// One page as a builder describes it: how to make its widget (only called when no page with the same key
// is on screen already), its kind, and what besides the matched location tells two pages apart.
struct RoutePage {
    std::function<QWidget*()> build;
    PageKind kind = PageKind::standard;
    QString identity;
    // Called instead of `build` when a `go` keeps the page already on screen, so that it can take the new
    // navigation's arguments (a hand-over in the extra data).
    std::function<void(QWidget*)> update = nullptr;
};

using PageBuilder = std::function<RoutePage(const RouteState&)>;
using ShellBuilder = std::function<QWidget*(QWidget* navigator)>;
using StatefulShellBuilder = std::function<QWidget*(NavigationShell* shell)>;

struct RouteBranch;

// One node of the route tree: a page route with a path pattern ("/community", ":communityId", "edit"),
// a shell whose pages live in a navigator of its own, or a shell of branches that keep their own stacks.
struct RouteNode {
    enum class Type { page, shell, statefulShell };

    Type type = Type::page;
    // page: the pattern; a segment starting with ':' is a parameter. Top-level patterns start with '/'.
    QString path;
    // page: parameters of this pattern that must be positive decimal integers.
    QStringList integerParameters;
    // page: the navigator the page goes to when not the enclosing one ("rootNav").
    QString parentNavigatorKey;
    PageBuilder pageBuilder;
    // page: child routes, stacked over this page; shell: the routes inside the shell.
    QList<RouteNode> routes;

    // shell: the key of the navigator the shell holds, and how to wrap it.
    QString navigatorKey;
    ShellBuilder shellBuilder;

    // statefulShell
    QList<RouteBranch> branches;
    StatefulShellBuilder statefulShellBuilder;

    static RouteNode page(const QString& path, PageBuilder builder, QList<RouteNode> children = {},
                          QStringList integerParameters = {}, const QString& parentNavigatorKey = {});
    static RouteNode shell(const QString& navigatorKey, ShellBuilder builder, QList<RouteNode> routes);
    static RouteNode statefulShell(StatefulShellBuilder builder, QList<RouteBranch> branches);
};

// One branch of a stateful shell: its navigator's key, the address it starts at, and its routes.
struct RouteBranch {
    QString navigatorKey;
    QString initialLocation;
    QList<RouteNode> routes;
};
