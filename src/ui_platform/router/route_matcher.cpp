/*
 * Matches a path against the route tree by depth-first search with backtracking. The path is split
 * once and kept in two forms: decoded segments are compared with the patterns, while raw ones
 * build the matched locations, so locations stay encoded and parameters come out decoded. The
 * steps of a match point into the caller's route list, which therefore has to outlive the
 * RouteMatch.
 */
#include "ui_platform/router/route_matcher.h"

#include <QUrl>

namespace {

QStringList patternSegments(const QString& pattern) {
    QStringList parts = pattern.split(QLatin1Char('/'));
    // Empty parts are dropped, so "/" is a pattern of no segments: such a page consumes nothing
    // and its children start at the same position.
    parts.removeAll(QString());
    return parts;
}

QString joinLocation(const QString& base, const QStringList& segments) {
    // A base of "/" is emptied first, or "/" plus "live" would come out as "//live".
    QString location = base == u"/" ? QString() : base;
    for (const QString& segment : segments) {
        location += QLatin1Char('/') + segment;
    }
    return location.isEmpty() ? QStringLiteral("/") : location;
}

// `out` is a trail shared by the whole recursion: a node appends its step before descending and
// takes it off again when nothing below it fits. True originates at a page that ends the path, so
// the last step of a match is a page.
bool matchNodes(const QList<RouteNode>& nodes, const QStringList& segments, const QStringList& raw,
                qsizetype pos, const QString& matchedSoFar, RouteMatch& out) {
    for (const RouteNode& node : nodes) {
        switch (node.type) {
        case RouteNode::Type::page: {
            const QStringList pattern = patternSegments(node.path);
            if (pos + pattern.size() > segments.size()) {
                break;
            }
            QHash<QString, QString> params;
            bool ok = true;
            for (qsizetype i = 0; i < pattern.size() && ok; ++i) {
                const QString& want = pattern[i];
                const QString& have = segments[pos + i];
                if (want.startsWith(QLatin1Char(':'))) {
                    const QString name = want.mid(1);
                    ok = !have.isEmpty() &&
                         (!node.integerParameters.contains(name) || RouteMatcher::isPositiveInteger(have));
                    params.insert(name, have);
                } else {
                    ok = want == have;
                }
            }
            if (!ok) {
                break;
            }
            const qsizetype next = pos + pattern.size();
            const QString matched = joinLocation(matchedSoFar, raw.mid(pos, pattern.size()));
            out.steps.append({&node, -1, matched});
            // Kept for the way back, since the insert may overwrite a value an outer page bound to
            // the same name.
            const QHash<QString, QString> before = out.pathParameters;
            out.pathParameters.insert(params);
            if (next == segments.size() || matchNodes(node.routes, segments, raw, next, matched, out)) {
                return true;
            }
            out.steps.removeLast();
            out.pathParameters = before;
            break;
        }
        // A shell has no pattern of its own, so its children start at the same `pos`.
        case RouteNode::Type::shell:
            out.steps.append({&node, -1, matchedSoFar});
            if (matchNodes(node.routes, segments, raw, pos, matchedSoFar, out)) {
                return true;
            }
            out.steps.removeLast();
            break;
        case RouteNode::Type::statefulShell:
            for (int i = 0; i < node.branches.size(); ++i) {
                out.steps.append({&node, i, matchedSoFar});
                if (matchNodes(node.branches[i].routes, segments, raw, pos, matchedSoFar, out)) {
                    return true;
                }
                out.steps.removeLast();
            }
            break;
        }
    }
    return false;
}

QStringList rawSegments(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    // "/a/b" splits into "", "a", "b" and loses the first; "/" ends up as one empty part and is
    // cleared below. Empty parts in the middle, as in "/a//b", stay and match no pattern segment.
    QStringList parts = trimmed.split(QLatin1Char('/'));
    if (!parts.isEmpty() && parts.first().isEmpty()) {
        parts.removeFirst();
    }
    if (parts.size() == 1 && parts.first().isEmpty()) {
        parts.clear();
    }
    return parts;
}

} // namespace

std::optional<RouteMatch> RouteMatcher::match(const QList<RouteNode>& routes, const QString& path) {
    if (!path.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    const QStringList raw = rawSegments(path);
    const QStringList segments = splitPath(path);
    RouteMatch result;
    if (!matchNodes(routes, segments, raw, 0, QStringLiteral("/"), result)) {
        return std::nullopt;
    }
    return result;
}

QStringList RouteMatcher::splitPath(const QString& path) {
    QStringList segments = rawSegments(path);
    for (QString& segment : segments) {
        // Decoding after the split keeps "a%2Fb" one segment, "a/b".
        segment = QUrl::fromPercentEncoding(segment.toUtf8());
    }
    return segments;
}

bool RouteMatcher::isPositiveInteger(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    // toLongLong would take a sign or surrounding spaces, so plain digits are required first; it
    // then rejects values beyond 64 bits.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok && value > 0;
}
