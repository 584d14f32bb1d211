/*
 * Builds the application's router for a test, shows it with the square as base page, and lets the
 * test push pages over it. push() starts a detached coroutine that waits until the page is left
 * and then writes its result into a shared Pushed, which the test polls while pumping events. Host
 * owns both the router and the context that the router points to.
 */
#pragma once

// The application's router around the square's pages, as the window has it: "/square" shown, pages pushed
// over it, and what each push hands back.

#include "paths/app_routes.h"
#include "state/app_context.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/router.h"
#include "utils/async/spawn_detached.h"
#include "widgets/app_toast.h"
#include "widgets/snack_bar_host.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariant>

#include <any>
#include <memory>

namespace squaretest {

struct Pushed {
    bool done = false;
    QVariant value;
};

inline QCoro::Task<> awaitPush(QPointer<Router> router, QString location, std::any extra,
                               std::shared_ptr<Pushed> out) {
    QCoro::Task<QVariant> pushing = router->push(location, std::move(extra));
    const QVariant value = co_await std::move(pushing);
    // Set before `done`, so a test that sees `done` can read the value.
    out->value = value;
    out->done = true;
}

struct Host {
    AppContext context;
    Router* router = nullptr;

    explicit Host(int width = 480, int height = 860) {
        router = AppRoutes::createRouter(&context);
        router->view()->resize(width, height);
        router->go(QStringLiteral("/square"));
        router->view()->show();
    }
    ~Host() {
        delete router;
        // Runs queued deleteLater() deletions now, while `context` still exists; it is destroyed
        // after this body.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    QWidget* top() const { return router->visibleNavigators().last()->topWidget(); }
    template <typename T> T* topAs() const {
        QWidget* page = top();
        if (auto* screen = qobject_cast<T*>(page)) {
            return screen;
        }
        // The wanted screen may sit inside another widget, so descendants count too.
        return page ? page->findChild<T*>() : nullptr;
    }

    std::shared_ptr<Pushed> push(const QString& location, std::any extra = {}) {
        auto out = std::make_shared<Pushed>();
        spawnDetached(router, awaitPush(router, location, std::move(extra), out), QStringLiteral("[test]"));
        return out;
    }
};

// The text of the last short message shown over `context`'s window.
inline QString lastFeedback(const QWidget* context) {
    if (SnackBarHost* host = SnackBarHost::of(context)) {
        return host->currentText();
    }
    return AppToast::instance().currentText();
}

} // namespace squaretest
