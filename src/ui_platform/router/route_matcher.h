#pragma once

#include "ui_platform/router/route.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One node on the way from the top of the route tree to the page an address names.
struct RouteMatchStep {
    const RouteNode* node = nullptr;
    int branchIndex = -1;    // statefulShell: the branch the address lies in
    QString matchedLocation; // page: the path matched up to and including this node
};

struct RouteMatch {
    QList<RouteMatchStep> steps;
    QHash<QString, QString> pathParameters;
};

// Finds the first route, in tree order, whose patterns consume the whole path. A parameter matches one
// non-empty segment; an integer parameter only a positive decimal number, so "/live/room/abc" and
// "/community/0" match nothing rather than opening id 0.
class RouteMatcher {
public:
    static std::optional<RouteMatch> match(const QList<RouteNode>& routes, const QString& path);

    // "/a/b%20c/" -> {"a", "b c"}; a trailing slash is ignored, the root is the empty list.
    static QStringList splitPath(const QString& path);

    static bool isPositiveInteger(const QString& text);
};
