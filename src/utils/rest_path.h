#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

// Builds REST paths that carry an id. Ids go in only as validated integers, never as raw text, so a value
// from a hub event, a link or a form cannot add path segments, a query or "..".
class RestPath {
public:
    enum class IdRule {
        positive,      // above 0
        selfOrPositive // 0 (the signed-in user, as "/players/info/0") or above
    };

    // `prefix` followed by the id in decimal; none when the id breaks the rule or the prefix is not a fixed
    // path ("/" first and last, only letters, digits, "-", "_" and "/" between, no empty segment).
    static std::optional<QString> withId(QStringView prefix, qint64 id, IdRule rule = IdRule::positive);
    // The same for an id given as text: only ASCII digits, no sign, blank or leading zero, within qint64.
    static std::optional<QString> withId(QStringView prefix, QStringView idText,
                                         IdRule rule = IdRule::positive);

    // "/players/info/" and the id; 0 names the signed-in user.
    static std::optional<QString> playerInfo(qint64 id) {
        return withId(u"/players/info/", id, IdRule::selfOrPositive);
    }

    // The id of a decimal text as withId reads it; none when it is not one.
    static std::optional<qint64> parseId(QStringView idText, IdRule rule = IdRule::positive);

private:
    static bool isFixedPrefix(QStringView prefix);
};
