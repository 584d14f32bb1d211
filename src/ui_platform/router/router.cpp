/*
 * Turns addresses into stacks of pages on a set of nested navigators. A matched route becomes a
 * list of Requests, which apply compares by key with the pages a navigator already has, building
 * widgets just for those that differ. Building a shell page has a side effect the rest relies on:
 * it registers the shell's navigator in m_navigators or sets m_shell, so outer navigators are
 * filled before inner ones. release undoes that registration and settles the results of pushed
 * pages, and notify follows once the stacks are in order.
 */
#include "ui_platform/router/router.h"

#include "ui_platform/router/navigation_shell.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/not_found_page.h"
#include "ui_platform/router/route_matcher.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"

#include <QCoreApplication>

#include <optional>

namespace {

const QString kRouterTag = QStringLiteral("[Router]");

struct SplitLocation {
    QString path;
    QString query;
};

SplitLocation splitLocation(const QString& location) {
    QString rest = location;
    // The fragment is cut before the query is looked for, so a "?" behind the "#" does not count:
    // "/a?x=1#f" gives path "/a" and query "x=1".
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        rest.truncate(hash);
    }
    const qsizetype mark = rest.indexOf(QLatin1Char('?'));
    if (mark < 0) {
        return {rest, {}};
    }
    return {rest.left(mark), rest.mid(mark + 1)};
}

} // namespace

// A page described but not yet built. `key` decides whether an existing page can stand in for it;
// `build` makes the widget, and `update` is handed the existing widget when the page is kept.
struct Router::Request {
    QString key;
    QString location;
    PageKind kind = PageKind::standard;
    QString shellNavigatorKey;
    std::function<QWidget*()> build;
    std::function<void(QWidget*)> update;
};

// The full stack one navigator should end up with. A `branchIndex` of 0 or more marks a tab
// branch, whose navigator is obtained from m_shell rather than looked up by key.
struct Router::Target {
    QString navigatorKey;
    int branchIndex = -1;
    QList<Request> pages;
};

Router::Router(QList<RouteNode> routes, const QString& rootNavigatorKey, const QString& initialLocation,
               QObject* parent, QWidget* viewParent)
    : QObject(parent)
    , m_routes(std::move(routes))
    , m_root(new Navigator(rootNavigatorKey, viewParent)) {
    // Registered before go, because go finds navigators by key, the root included.
    m_navigators.insert(rootNavigatorKey, m_root);
    go(initialLocation);
}

Router::~Router() {
    // Once placed in a window the root navigator has a parent that deletes it; deleting it here is
    // for the case where it was never placed.
    if (m_root && !m_root->parent()) {
        delete m_root.data();
    }
}

void Router::go(const QString& location, std::any extra) {
    const SplitLocation split = splitLocation(location);
    const std::optional<RouteMatch> match = RouteMatcher::match(m_routes, split.path);
    if (!match || !m_root) {
        showNotFound(location);
        return;
    }

    RouteState state;
    state.uri = location;
    state.path = split.path;
    state.pathParameters = match->pathParameters;
    state.query = QUrlQuery(split.query);
    state.extra = std::move(extra);
    state.windowWidth = windowWidth();

    // Which pages each navigator on the way gets, in the order the navigators are met.
    QList<Target> targets;
    // Returns the entry for a navigator, adding it on first use. The reference is good only until
    // the next append to `targets`, so callers use it at once.
    const auto targetFor = [&targets](const QString& key, int branchIndex = -1) -> Target& {
        for (Target& target : targets) {
            if (target.navigatorKey == key) {
                return target;
            }
        }
        targets.append({key, branchIndex, {}});
        return targets.last();
    };
    QString current = m_root->key();
    // Registered even if no page follows, so the navigator still goes through apply and loses
    // pages the address does not describe.
    targetFor(current);
    for (qsizetype i = 0; i < match->steps.size(); ++i) {
        const RouteMatchStep& step = match->steps[i];
        const RouteNode* node = step.node;
        switch (node->type) {
        case RouteNode::Type::shell:
            // The shell's page goes on the navigator around it; the pages after it go on the
            // shell's own navigator, unless they name another one.
            targetFor(current).pages.append(shellRequest(node));
            current = node->navigatorKey;
            targetFor(current);
            break;
        case RouteNode::Type::statefulShell:
            targetFor(current).pages.append(shellRequest(node));
            current = node->branches[step.branchIndex].navigatorKey;
            targetFor(current, step.branchIndex);
            break;
        case RouteNode::Type::page: {
            const bool leaf = i == match->steps.size() - 1;
            // The one field that changes from page to page. The path parameters are those of the
            // whole match, so an outer page also sees the ones bound further down.
            state.matchedLocation = step.matchedLocation;
            const RoutePage page = node->pageBuilder(state);
            Request request;
            // A route ":roomId" matched at "/live/room/7" gets the key ":roomId@/live/room/7".
            // Room 8 gives another key and so a new page, while a change in the query alone keeps
            // the page, unless the builder puts it into `identity`.
            request.key = node->path + QLatin1Char('@') + step.matchedLocation;
            if (!page.identity.isEmpty()) {
                request.key += QLatin1Char('#') + page.identity;
            }
            // Outer pages record their matched path without the query, which is what
            // currentLocation reports after the leaf is popped.
            request.location = leaf ? location : step.matchedLocation;
            request.kind = page.kind;
            request.build = page.build;
            request.update = page.update;
            targetFor(node->parentNavigatorKey.isEmpty() ? current : node->parentNavigatorKey)
                .pages.append(request);
            break;
        }
        }
    }

    // The order matters: applying the outer target builds the shell page, and that build creates
    // the navigator or m_shell the next target needs.
    for (const Target& target : targets) {
        Navigator* navigator = nullptr;
        if (target.branchIndex >= 0) {
            if (m_shell) {
                navigator = m_shell->ensureBranch(target.branchIndex);
                m_navigators.insert(target.navigatorKey, navigator);
                m_shell->showBranch(target.branchIndex);
            }
        } else {
            navigator = m_navigators.value(target.navigatorKey);
        }
        if (!navigator) {
            logDebug(kRouterTag, QStringLiteral("no navigator %1 for %2").arg(target.navigatorKey, split.path));
            continue;
        }
        apply(navigator, target.pages);
    }
    notify();
}

void Router::pushAndForget(const QString& location) {
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // while captures would live in the lambda object, which is gone when this function returns.
    const auto pushing = [](QPointer<Router> router, QString where) -> QCoro::Task<> {
        QCoro::Task<QVariant> pushed = router->push(where);
        co_await std::move(pushed);
    };
    spawnDetached(this, pushing(this, location), kRouterTag);
}

QCoro::Task<QVariant> Router::push(const QString& location, std::any extra) {
    // Shared between the returned task and the page on the stack; pop or release completes it when
    // the page leaves.
    auto result = std::make_shared<Completer<QVariant>>();
    const SplitLocation split = splitLocation(location);
    const std::optional<RouteMatch> match = RouteMatcher::match(m_routes, split.path);
    if (!match || !m_root || match->steps.isEmpty() ||
        match->steps.last().node->type != RouteNode::Type::page) {
        if (m_root) {
            // The not-found page carries the result too, so the caller still gets an answer when
            // that page is popped.
            NavigatorPage page = makePage(notFoundRequest(location));
            page.result = result;
            m_root->append(std::move(page));
            notify();
        } else {
            result->complete(QVariant());
        }
        return result->future();
    }

    const RouteMatchStep& leafStep = match->steps.last();
    const RouteNode* leaf = leafStep.node;

    // Only the leaf is stacked. The shells between the root and its navigator are brought on screen
    // first: a shell already on top of its navigator stays, a missing one is stacked.
    QString current = m_root->key();
    const QString wanted = leaf->parentNavigatorKey;
    // The last step is the leaf and is left out. When the leaf names the root as its parent
    // navigator, the loop does not run at all and the page covers the shells; an empty `wanted`
    // walks through every shell on the way.
    for (qsizetype i = 0; i + 1 < match->steps.size() && current != wanted; ++i) {
        const RouteMatchStep& step = match->steps[i];
        const RouteNode* node = step.node;
        if (node->type == RouteNode::Type::page) {
            continue;
        }
        Navigator* holder = m_navigators.value(current);
        if (!holder) {
            break;
        }
        const Request shell = shellRequest(node);
        const NavigatorPage* top = holder->top();
        if (!top || top->key != shell.key) {
            // makePage runs the shell's build, which registers its navigator, so the next round
            // can find it as `holder`.
            holder->append(makePage(shell));
        }
        if (node->type == RouteNode::Type::statefulShell) {
            current = node->branches[step.branchIndex].navigatorKey;
            if (m_shell) {
                m_navigators.insert(current, m_shell->ensureBranch(step.branchIndex));
                m_shell->showBranch(step.branchIndex);
            }
        } else {
            current = node->navigatorKey;
        }
    }
    // An explicit parent navigator wins over the innermost shell reached. If neither is
    // registered, the push ends with a null value instead of leaving the caller waiting.
    Navigator* target = m_navigators.value(wanted.isEmpty() ? current : wanted);
    if (!target) {
        logDebug(kRouterTag, QStringLiteral("no navigator for pushed %1").arg(split.path));
        result->complete(QVariant());
        return result->future();
    }

    RouteState state;
    state.uri = location;
    state.path = split.path;
    state.matchedLocation = leafStep.matchedLocation;
    state.pathParameters = match->pathParameters;
    state.query = QUrlQuery(split.query);
    state.extra = std::move(extra);
    state.windowWidth = windowWidth();
    const RoutePage routePage = leaf->pageBuilder(state);
    Request request;
    // Every pushed page is a page of its own, even for an address already on the stack.
    request.key = leaf->path + QLatin1Char('@') + leafStep.matchedLocation +
                  QStringLiteral("#push%1").arg(++m_pushCount);
    request.location = location;
    request.kind = routePage.kind;
    // `update` is not copied: it serves pages that apply keeps, and this request is built right
    // away.
    request.build = routePage.build;
    NavigatorPage page = makePage(request);
    page.result = result;
    target->append(std::move(page));
    notify();
    return result->future();
}

QString Router::pagePattern(const QString& location) const {
    const std::optional<RouteMatch> match = RouteMatcher::match(m_routes, splitLocation(location).path);
    if (!match || match->steps.isEmpty() || match->steps.last().node->type != RouteNode::Type::page) {
        return {};
    }
    QString pattern;
    // Shells add nothing to the pattern. "/live" followed by "room/:roomId" gives
    // "/live/room/:roomId"; a parent "/" already ends in a slash and gets no second one.
    for (const RouteMatchStep& step : match->steps) {
        if (step.node->type != RouteNode::Type::page) {
            continue;
        }
        const QString& part = step.node->path;
        if (!pattern.isEmpty() && !pattern.endsWith(QLatin1Char('/')) && !part.startsWith(QLatin1Char('/'))) {
            pattern += QLatin1Char('/');
        }
        pattern += part;
    }
    return pattern;
}

// Follows the top page of each navigator inwards: a shell page leads to the navigator inside it,
// an ordinary page ends the chain. A page pushed on the root over a shell therefore hides the
// shell's navigators from pop and currentLocation. Empty navigators are left out, and the contains
// check stops a chain that leads back to itself.
QList<Navigator*> Router::visibleNavigators() const {
    QList<Navigator*> chain;
    Navigator* navigator = m_root;
    while (navigator && navigator->depth() > 0 && !chain.contains(navigator)) {
        chain.append(navigator);
        const NavigatorPage* top = navigator->top();
        if (top->shellNavigatorKey.isEmpty()) {
            break;
        }
        if (top->shellNavigatorKey == statefulShellKey) {
            navigator = m_shell ? m_shell->currentNavigator() : nullptr;
        } else {
            navigator = m_navigators.value(top->shellNavigatorKey);
        }
    }
    return chain;
}

bool Router::canPop() const {
    for (Navigator* navigator : visibleNavigators()) {
        if (navigator->canPop()) {
            return true;
        }
    }
    return false;
}

void Router::pop(const QVariant& value) {
    const QList<Navigator*> chain = visibleNavigators();
    // Innermost first; a navigator that cannot pop passes the request on to the one around it.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Navigator* navigator = *it;
        if (!navigator->canPop()) {
            continue;
        }
        QList<NavigatorPage> removed = navigator->truncate(navigator->depth() - 1);
        if (!removed.isEmpty() && removed.first().result) {
            // Settled after the stack is in order, so a pusher that navigates again sees the new state.
            auto completer = removed.first().result;
            // Cleared so that release does not complete the same result again with a null value.
            removed.first().result.reset();
            QMetaObject::invokeMethod(
                qApp, [completer, value] { completer->complete(value); }, Qt::QueuedConnection);
        }
        release(std::move(removed));
        notify();
        return;
    }
    logDebug(kRouterTag, QStringLiteral("nothing to pop"));
}

QString Router::currentLocation() const {
    const QList<Navigator*> chain = visibleNavigators();
    // Shell pages have no location, so an inner page is reported before the shell around it, and a
    // shell whose navigator is empty falls through to the next one out.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const NavigatorPage* top = (*it)->top();
        if (top && !top->location.isEmpty()) {
            return top->location;
        }
    }
    return {};
}

Navigator* Router::view() const {
    return m_root;
}

NavigationShell* Router::navigationShell() const {
    return m_shell;
}

Navigator* Router::navigator(const QString& key) const {
    return m_navigators.value(key);
}

void Router::goBranch(int index) {
    if (!m_shell || index < 0 || index >= m_shell->branchCount()) {
        return;
    }
    Navigator* kept = m_shell->branchNavigator(index);
    // A branch that still has pages is just brought forward: nothing is matched or built. An index
    // out of range, or a call with no tab shell, is ignored.
    if (kept && kept->depth() > 0) {
        m_shell->showBranch(index);
        notify();
        return;
    }
    go(m_shell->initialLocation(index));
}

double Router::windowWidth() const {
    if (!m_root) {
        return 0;
    }
    const QWidget* window = m_root->window();
    return window ? window->width() : m_root->width();
}

// Both builds capture `node`, a pointer into m_routes, so that list must not change after
// construction. The request gets no location, which is how currentLocation knows to skip it.
Router::Request Router::shellRequest(const RouteNode* node) {
    Request request;
    if (node->type == RouteNode::Type::statefulShell) {
        // The key is the same for any stateful shell, in line with m_shell, which tracks one at a
        // time.
        request.key = QStringLiteral("shell:") + statefulShellKey.toString();
        request.shellNavigatorKey = statefulShellKey.toString();
        request.build = [this, node]() -> QWidget* {
            auto* shell = new NavigationShell(this, node);
            // Set before the builder runs, so code called from it can already reach the shell
            // through the router.
            m_shell = shell;
            return node->statefulShellBuilder(shell);
        };
    } else {
        request.key = QStringLiteral("shell:") + node->navigatorKey;
        request.shellNavigatorKey = node->navigatorKey;
        request.build = [this, node]() -> QWidget* {
            auto* navigator = new Navigator(node->navigatorKey);
            m_navigators.insert(node->navigatorKey, navigator);
            return node->shellBuilder(navigator);
        };
    }
    return request;
}

Router::Request Router::notFoundRequest(const QString& location) {
    Request request;
    request.key = QStringLiteral("not-found@") + location;
    request.location = location;
    request.build = [this, location]() -> QWidget* { return new NotFoundPage(this, location); };
    return request;
}

// Keeps the longest run of pages from the bottom whose keys agree and replaces the rest. With A,
// B, C on the stack and A, B, D requested, A and B stay, C is released and D is built.
void Router::apply(Navigator* navigator, const QList<Request>& requests) {
    int kept = 0;
    const QList<NavigatorPage>& pages = navigator->pages();
    while (kept < requests.size() && kept < pages.size() && pages[kept].key == requests[kept].key) {
        // The key leaves out the query, so a kept page may have been reached by a different
        // address; its location is refreshed for currentLocation.
        navigator->setLocation(kept, requests[kept].location);
        if (requests[kept].update && pages[kept].widget) {
            requests[kept].update(pages[kept].widget);
        }
        ++kept;
    }
    // Released before anything new is built: releasing a shell page clears m_shell or its entry in
    // m_navigators, and would otherwise wipe what a new shell had just registered.
    release(navigator->truncate(kept));
    for (qsizetype i = kept; i < requests.size(); ++i) {
        navigator->append(makePage(requests[i]));
    }
}

NavigatorPage Router::makePage(const Request& request) {
    NavigatorPage page;
    page.key = request.key;
    page.location = request.location;
    page.kind = request.kind;
    page.shellNavigatorKey = request.shellNavigatorKey;
    page.widget = request.build ? request.build() : nullptr;
    // The page gets a widget in any case: a missing or empty build falls back to the not-found
    // page.
    if (!page.widget) {
        logDebug(kRouterTag,
                 QStringLiteral("a page of %1 built nothing").arg(splitLocation(request.location).path));
        page.widget = new NotFoundPage(this, request.location);
    }
    return page;
}

// Settles everything that hung on pages already taken off a stack. It recurses into the navigators
// of a removed shell, so a push waiting inside a closed tab is answered as well.
void Router::release(QList<NavigatorPage> pages) {
    for (NavigatorPage& page : pages) {
        if (page.result) {
            auto completer = page.result;
            // Queued, so a waiting caller resumes after the current change of stacks is finished.
            // The lambda holds the completer itself and does not need the router.
            QMetaObject::invokeMethod(
                qApp, [completer] { completer->complete(QVariant()); }, Qt::QueuedConnection);
        }
        if (page.shellNavigatorKey.isEmpty()) {
            continue;
        }
        // The shell's navigators go with its page, and so do the pages on them.
        if (page.shellNavigatorKey == statefulShellKey) {
            if (m_shell) {
                for (int i = 0; i < m_shell->branchCount(); ++i) {
                    if (Navigator* branch = m_shell->branchNavigator(i)) {
                        m_navigators.remove(branch->key());
                        release(branch->pages());
                    }
                }
                m_shell = nullptr;
            }
        } else if (QPointer<Navigator> inner = m_navigators.take(page.shellNavigatorKey)) {
            release(inner->pages());
        }
    }
}

void Router::showNotFound(const QString& location) {
    // The path only: a query may carry a nickname.
    logDebug(kRouterTag, QStringLiteral("no route for %1").arg(splitLocation(location).path));
    if (!m_root) {
        return;
    }
    const QList<Request> requests{notFoundRequest(location)};
    // Goes through apply, so the root stack is replaced, shells included, while repeating the same
    // unknown address keeps the page that is there.
    apply(m_root, requests);
    notify();
}

void Router::notify() {
    Q_EMIT locationChanged(currentLocation());
}
