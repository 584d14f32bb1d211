/*
 * Keeps one process-wide copy of the stored user record, answers position queries from it and
 * turns pairs of coordinates into short distance labels. The record is read on first need and then
 * kept, so a later change in storage shows only after a forced reload or a reset. A label passes
 * through the online check, the haversine distance and the formatter; an unknown point travels as
 * NaN and ends as no label. The kept record has no lock, so its callers must share one thread.
 */
#include "session/user_location_helper.h"

#include "session/storage_provider.h"
#include "utils/log.h"

#include <cmath>
#include <exception>
#include <numbers>

namespace {

std::optional<PlayerinfoModel>& slot() {
    static std::optional<PlayerinfoModel> user;
    return user;
}

bool validPoint(double latitude, double longitude) {
    if (std::isnan(latitude) || std::isnan(longitude)) {
        return false;
    }
    if (latitude == 0.0 && longitude == 0.0) {
        return false; // the service's "no position"
    }
    return latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0;
}

} // namespace

// The co_return is what makes this a coroutine; without it the body would have to return a task of
// its own.
QCoro::Task<> UserLocationHelper::syncCurrentLocation(const QString&, QWidget*) {
    co_return;
}

UserLocation UserLocationHelper::loadCurrentUserLocation(bool forceReload) {
    std::optional<PlayerinfoModel>& user = slot();
    // An empty slot does not count as a remembered "no user": storage is asked again on each call
    // until it yields one.
    if (forceReload || !user) {
        try {
            user = StorageProvider::getPlayerInfo();
        } catch (const std::exception& e) {
            // An unreadable stored user has no position; the location must not take the caller down.
            logDebug(QStringLiteral("[UserLocationHelper]"),
                     QStringLiteral("stored user unreadable: %1").arg(QString::fromUtf8(e.what())));
            // When the read throws, the assignment has not happened, so a forced reload would
            // otherwise go on serving the record kept before.
            user.reset();
        }
    }
    if (!user) {
        return {};
    }
    return {user->latitude, user->longitude, user->id};
}

UserCoordinates UserLocationHelper::loadStoredCoordinates(bool forceReload) {
    const UserLocation location = loadCurrentUserLocation(forceReload);
    return {location.latitude, location.longitude};
}

UserCoordinates UserLocationHelper::coordinatesForPublish() {
    return loadStoredCoordinates(false);
}

std::optional<QString> UserLocationHelper::distanceLabelForInvitePlayer(const InvitePlayer& player,
                                                                        double latitude, double longitude) {
    if (!player.isOnline) {
        return std::nullopt;
    }
    return distanceLabelBetween(player.latitude, player.longitude, latitude, longitude);
}

std::optional<QString> UserLocationHelper::distanceLabelBetween(std::optional<double> latitude1,
                                                                std::optional<double> longitude1,
                                                                double latitude2, double longitude2) {
    if (!latitude1 || !longitude1) {
        return std::nullopt;
    }
    const double d = haversineDistanceMeters(*latitude1, *longitude1, latitude2, longitude2);
    // NaN compares false with everything, so the distance test alone would let an unknown point
    // through to the formatter.
    if (!std::isfinite(d) || d <= 1.0) {
        return std::nullopt;
    }
    const QString label = formatDistanceMeters(d);
    if (label.isEmpty() || label == QLatin1String("-")) {
        return std::nullopt;
    }
    return label;
}

QString UserLocationHelper::formatDistanceMeters(double meters) {
    if (!std::isfinite(meters) || meters < 0) {
        return QStringLiteral("-");
    }
    const double km = meters / 1000.0;
    // Largest unit first, on the unrounded value: 250400 m gives "250km", 1234 m gives "1.2km",
    // 13.4 m gives "13m".
    if (km >= 100.0) {
        return QString::number(std::round(km), 'f', 0) + QStringLiteral("km");
    }
    if (km >= 1.0) {
        return QString::number(km, 'f', 1) + QStringLiteral("km");
    }
    return QString::number(std::round(meters), 'f', 0) + QStringLiteral("m");
}

double UserLocationHelper::haversineDistanceMeters(double latitude1, double longitude1, double latitude2,
                                                   double longitude2) {
    if (!validPoint(latitude1, longitude1) || !validPoint(latitude2, longitude2)) {
        return std::nan("");
    }
    constexpr double radius = 6.371e6;
    const auto rad = [](double degrees) { return degrees * std::numbers::pi / 180.0; };
    const double dLat = rad(latitude2 - latitude1);
    const double dLon = rad(longitude2 - longitude1);
    // Runs from 0 for the same point to 1 for opposite ones. One degree of latitude on a meridian
    // gives about 0.0000762, hence some 111195 m. Crossing the 180 degree meridian needs no
    // special case: 179 and -179 differ by 358 degrees, whose squared half-sine equals that of 2
    // degrees.
    const double h = std::pow(std::sin(dLat / 2), 2) +
                     std::cos(rad(latitude1)) * std::cos(rad(latitude2)) * std::pow(std::sin(dLon / 2), 2);
    return 2 * radius * std::atan2(std::sqrt(h), std::sqrt(1 - h));
}

void UserLocationHelper::resetForTests() {
    slot().reset();
}
