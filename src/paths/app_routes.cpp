/*
 * Formats numeric ids into the application's paths and hands out the current router. The builders
 * only produce text: they do not check the id, so 0 gives "/live/room/0".
 */
#include "paths/app_routes.h"

#include "ui_platform/router/router.h"

Router* AppRoutes::router() {
    return lastRouter();
}

// QPointer becomes null by itself when the router is destroyed, so router() then gives null
// instead of a dangling pointer. The holder is returned by reference so that other members can
// replace what it points to.
QPointer<Router>& AppRoutes::lastRouter() {
    static QPointer<Router> router;
    return router;
}

QString AppRoutes::liveRoom(qint64 roomId) {
    return QStringLiteral("/live/room/%1").arg(roomId);
}

QString AppRoutes::squarePostDetail(qint64 postId) {
    return QStringLiteral("/square/post/%1").arg(postId);
}

QString AppRoutes::squareComposeEdit(qint64 postId) {
    return QStringLiteral("/square/compose/%1").arg(postId);
}

QString AppRoutes::callPeerDetail(qint64 peerUserId) {
    return QStringLiteral("/calls/peer/%1").arg(peerUserId);
}

QString AppRoutes::groupChat(qint64 roomId) {
    return QStringLiteral("/group-chat/%1").arg(roomId);
}

QString AppRoutes::communityHome(qint64 communityId) {
    return QStringLiteral("/community/%1").arg(communityId);
}

QString AppRoutes::editCommunity(qint64 communityId) {
    return QStringLiteral("/community/%1/edit").arg(communityId);
}

QString AppRoutes::createCommunitySubGroup(qint64 communityId) {
    return QStringLiteral("/community/%1/create-sub-group").arg(communityId);
}

QString AppRoutes::linkCommunitySubGroup(qint64 communityId) {
    return QStringLiteral("/community/%1/link-sub-group").arg(communityId);
}

QString AppRoutes::groupAdminSetting(qint64 groupId) {
    return QStringLiteral("/group/%1/admins").arg(groupId);
}

// The prefix keeps a group and a direct chat with the same id apart: "42" stays "42" for a direct
// chat and becomes "group-42" for a group.
QString AppRoutes::conversationKey(const QString& roomId, bool group) {
    return group ? QStringLiteral("group-") + roomId : roomId;
}
