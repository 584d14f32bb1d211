#pragma once

#include <QMap>
#include <QPointer>
#include <QString>

#include <optional>

class QWidget;

struct AppContext;
class Router;

// The application's addresses: the one router of the process with every page and the navigator it lands
// in, and the builders of parameterised addresses.
class AppRoutes {
public:
    // The extra data of "/login" and "/register".
    using TextMap = QMap<QString, std::optional<QString>>;
    // The extra data of the community editor is a std::shared_ptr<const CommunityDetail>, and of the
    // square's post and compose addresses a std::shared_ptr<const SquarePost>; anything else is absent.

    // Navigator keys.
    static constexpr QStringView rootNav = u"rootNav";
    static constexpr QStringView shellNav = u"shellNav";
    static constexpr QStringView callsBranchNav = u"callsBranchNav";
    static constexpr QStringView chatBranchNav = u"chatBranchNav";
    static constexpr QStringView liveBranchNav = u"liveBranchNav";
    static constexpr QStringView communityBranchNav = u"communityBranchNav";
    static constexpr QStringView squareBranchNav = u"squareBranchNav";
    static constexpr QStringView accountBranchNav = u"accountBranchNav";

    static constexpr QStringView initialLocation = u"/welcome";
    // Windows at least this wide (logical pixels) show the chat list beside the open page.
    static constexpr double wideLayoutMinWidth = 600;

    // A new router with the whole route tree, at "/welcome"; also kept as `router()`. Screens are built
    // with `context`, which must outlive the router; its view is made inside `viewParent` when given.
    static Router* createRouter(const AppContext* context, QWidget* viewParent = nullptr);
    // The last router built; null before the first and after it is gone.
    static Router* router();

    static QString liveRoom(qint64 roomId);
    static QString squarePostDetail(qint64 postId);
    static QString squareComposeEdit(qint64 postId);
    static QString callPeerDetail(qint64 peerUserId);
    static QString groupChat(qint64 roomId);
    static QString communityHome(qint64 communityId);
    static QString editCommunity(qint64 communityId);
    static QString createCommunitySubGroup(qint64 communityId);
    static QString linkCommunitySubGroup(qint64 communityId);
    static QString groupAdminSetting(qint64 groupId);

    // The identity of a conversation page: the room id as the address has it, or "group-" and it.
    static QString conversationKey(const QString& roomId, bool group);

private:
    static QPointer<Router>& lastRouter();
};
