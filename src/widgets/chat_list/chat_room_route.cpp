/*
 * Writes and reads the addresses of chat rooms and sends the application's router to them. What
 * location() builds is taken apart again by the two parsers, one reading the path and the other
 * the query, so the format has to change in all of them together. open() does nothing while there
 * is no router.
 */
#include "widgets/chat_list/chat_room_route.h"

#include "paths/app_routes.h"
#include "ui_platform/router/router.h"
#include "utils/async/spawn_detached.h"

#include <QUrl>
#include <QUrlQuery>
#include <QWidget>

namespace ChatRoomRoute {

QString location(const ChatRoom& room) {
    return QStringLiteral("/chat/") + room.id + QStringLiteral("?type=") + chatTypeWireName(room.type);
}

std::optional<QString> selectedChatRoomIdFromPath(const QString& path) {
    const QString prefix = QStringLiteral("/chat/");
    const QString bare = path.section(u'?', 0, 0);
    if (!bare.startsWith(prefix)) {
        return std::nullopt;
    }
    const QString rest = bare.mid(prefix.size());
    // "/chat/12?type=group" was cut to "/chat/12" above and gives "12"; "/chat/user/5" leaves
    // "user/5", which the slash turns down.
    if (rest.isEmpty() || rest.contains(u'/')) {
        return std::nullopt;
    }
    return rest;
}

std::optional<ChatType> typeFromLocation(const QString& location) {
    const qsizetype mark = location.indexOf(u'?');
    if (mark < 0) {
        return std::nullopt;
    }
    const QString type = QUrlQuery(location.mid(mark + 1)).queryItemValue(QStringLiteral("type"));
    if (type == u"direct") {
        return ChatType::direct;
    }
    if (type == u"group") {
        return ChatType::group;
    }
    return std::nullopt;
}

bool isWideWindow(const QWidget* context) {
    const QWidget* window = context ? context->window() : nullptr;
    return window && window->width() >= AppRoutes::wideLayoutMinWidth;
}

void open(QWidget* context, const QString& location, bool replace) {
    Router* router = AppRoutes::router();
    if (!router) {
        return;
    }
    if (replace) {
        router->go(location);
        return;
    }
    QCoro::Task<QVariant> pushing = router->push(location);
    // The lambda captures nothing and takes page and task as parameters: a coroutine keeps its
    // parameters in its frame, while captures would die with the temporary lambda at the first
    // suspension.
    spawnDetached(
        context,
        [](QObject* page, QCoro::Task<QVariant> task) -> QCoro::Task<> {
            PageWait<QVariant> popping = whilePageLives(page, std::move(task));
            const QVariant popped = co_await std::move(popping);
            Q_UNUSED(popped);
        }(context, std::move(pushing)),
        QStringLiteral("[ChatList]"));
}

} // namespace ChatRoomRoute
