#pragma once

#include "ui_platform/router/route.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <any>
#include <memory>

class Navigator;
class NavigationShell;
struct NavigatorPage;
struct RouteMatch;

// Navigation by address over a tree of routes. `go` replaces the location (every navigator on the way
// gets the stack the address describes; pages already there with the same key stay as they are, and the
// branches not named keep theirs), `push` stacks one page and hands back what it is popped with, `pop`
// removes the topmost page. An address no route takes shows the not-found page.
class Router : public QObject {
    Q_OBJECT
public:
    // The shell navigator key recorded on the tab shell's page.
    static constexpr QStringView statefulShellKey = u"#tabs";

    // With `viewParent`, the root navigator is made inside the widget it will show in, so the first page is
    // styled once there rather than again when placed.
    Router(QList<RouteNode> routes, const QString& rootNavigatorKey, const QString& initialLocation,
           QObject* parent = nullptr, QWidget* viewParent = nullptr);
    ~Router() override;

    // The root navigator, to be placed in the window. Owned by the router until placed.
    Navigator* view() const;

    void go(const QString& location, std::any extra = {});
    // Completes with the value the page is popped with; with a null value when it leaves any other way.
    QCoro::Task<QVariant> push(const QString& location, std::any extra = {});
    // Stacks the page at `location` when what it is popped with does not matter.
    void pushAndForget(const QString& location);
    bool canPop() const;
    void pop(const QVariant& value = {});

    // The address of the topmost page on screen.
    QString currentLocation() const;
    // The whole pattern of the page route `push` would stack for `location` ("/live/room/:roomId"); empty
    // when no page route takes its path (push would show the not-found page).
    QString pagePattern(const QString& location) const;
    // The navigator with that key while it exists.
    Navigator* navigator(const QString& key) const;
    NavigationShell* navigationShell() const;
    // The navigators from the root to the one showing the topmost page.
    QList<Navigator*> visibleNavigators() const;

    // Shows a tab branch with the stack it kept; a branch not yet visited goes to its initial address.
    void goBranch(int index);

    // Logical width of the window the router is shown in.
    double windowWidth() const;

Q_SIGNALS:
    void locationChanged(const QString& location);

private:
    struct Request;
    struct Target;

    Request shellRequest(const RouteNode* node);
    Request notFoundRequest(const QString& location);
    void apply(Navigator* navigator, const QList<Request>& requests);
    NavigatorPage makePage(const Request& request);
    void release(QList<NavigatorPage> pages);
    void showNotFound(const QString& location);
    void notify();

    QList<RouteNode> m_routes;
    QPointer<Navigator> m_root;
    QHash<QString, QPointer<Navigator>> m_navigators;
    QPointer<NavigationShell> m_shell;
    quint64 m_pushCount = 0;
};
