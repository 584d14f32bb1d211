#pragma once

#include "models/invite_player.h"
#include "models/playerinfo_model.h"
#include "utils/dialog_anchor.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <optional>

struct UserLocation {
    double latitude = 0.0;
    double longitude = 0.0;
    std::optional<qint64> userId;
};

struct UserCoordinates {
    double latitude = 0.0;
    double longitude = 0.0;
};

// The signed-in user's coordinates as stored with his record, and distance labels between users. No
// position is taken from the machine.
class UserLocationHelper {
public:
    // Completes at once and does nothing: this client takes and sends no position.
    static QCoro::Task<> syncCurrentLocation(const QString& reason, DialogAnchor context);

    // From the kept user record unless `forceReload` or none is kept; otherwise the stored signed-in user
    // is read and kept. Without one: 0, 0 and no user id.
    static UserLocation loadCurrentUserLocation(bool forceReload = false);
    static UserCoordinates loadStoredCoordinates(bool forceReload = false);
    // The coordinates attached to a published post.
    static UserCoordinates coordinatesForPublish();

    // None unless the player is online; otherwise the label between his coordinates and the point.
    [[nodiscard]] static std::optional<QString>
    distanceLabelForInvitePlayer(const InvitePlayer& player, double latitude, double longitude);
    // None when the first point is incomplete, a point is unknown, or they are at most 1 m apart.
    [[nodiscard]] static std::optional<QString> distanceLabelBetween(std::optional<double> latitude1,
                                                                     std::optional<double> longitude1,
                                                                     double latitude2, double longitude2);
    // "-" for no distance; "250km" from 100 km up; "1.2km" from 1 km up; "13m" below.
    static QString formatDistanceMeters(double meters);
    // The great-circle distance in metres; NaN when a point is unknown (0, 0) or out of range.
    static double haversineDistanceMeters(double latitude1, double longitude1, double latitude2,
                                          double longitude2);

    // Empties the kept user record (tests).
    static void resetForTests();
};
