/*
 * Writes the context of a profile visit into a router location and reads it back from the query.
 * buildLocation encodes each value on its own and then joins the pairs; fromUri splits the pairs
 * first and then decodes, so separators inside a nickname survive the round trip. Reading is
 * lenient: unknown names are skipped, an unknown scene becomes general and a bad group id is left
 * unset.
 */
#include "models/profile_friend_context.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

namespace {

// Form encoding of one query component: UTF-8, everything but letters, digits and "-._~" percent-encoded,
// a space as "+".
QString formEncode(const QString& text) {
    // Spaces are left out of the percent encoding so the next line can turn them into "+". A real
    // plus is already "%2B" by then: "a b+c" becomes "a+b%2Bc".
    QByteArray encoded = text.toUtf8().toPercentEncoding(QByteArray(" "));
    encoded.replace(' ', '+');
    return QString::fromLatin1(encoded);
}

// The "+" signs must become spaces before the percent decoding; the other way round, a plus
// decoded from "%2B" would turn into a space too.
QString formDecode(const QString& text) {
    QByteArray raw = text.toUtf8();
    raw.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
}

} // namespace

QString ProfileFriendScene::queryValue() const {
    switch (m_value) {
    case general:
        return QStringLiteral("general");
    case groupMember:
        return QStringLiteral("group");
    case directChat:
        return QStringLiteral("direct");
    case contacts:
        return QStringLiteral("contacts");
    }
    return QStringLiteral("general");
}

ProfileFriendScene ProfileFriendScene::fromQuery(const QString& text) {
    const QString value = text.trimmed().toLower();
    if (value == u"group" || value == u"groupmember") {
        return groupMember;
    }
    if (value == u"direct" || value == u"directchat") {
        return directChat;
    }
    if (value == u"contacts") {
        return contacts;
    }
    return general;
}

// User 7 opened under chat from group 12 with the nickname "a b" gives
// "/chat/user/7?scene=group&groupId=12&groupNick=a+b".
QString ProfileFriendContext::buildLocation(const QString& userId, bool underChat) const {
    const QString path = (underChat ? QStringLiteral("/chat/user/") : QStringLiteral("/user/")) + userId;
    QStringList query;
    query << QStringLiteral("scene=") + formEncode(scene.queryValue());
    if (scene == ProfileFriendScene::groupMember) {
        const qint64 group = groupId.value_or(0);
        if (group > 0) {
            query << QStringLiteral("groupId=") + QString::number(group);
        }
        const QString nick = groupNick.value_or(QString()).trimmed();
        if (!nick.isEmpty()) {
            query << QStringLiteral("groupNick=") + formEncode(nick);
        }
    }
    return path + u'?' + query.join(u'&');
}

ProfileFriendContext ProfileFriendContext::fromUri(const QString& address) {
    // Taken fully encoded, so a "%26" in a nickname isn't yet an "&" when the query is split.
    const QString query = QUrl(address).query(QUrl::FullyEncoded);
    std::optional<QString> scene;
    std::optional<QString> groupId;
    std::optional<QString> groupNick;
    for (const QString& pair : query.split(u'&', Qt::SkipEmptyParts)) {
        // Only the first "=" divides name from value. A pair without one has an empty value, and a
        // repeated name keeps its last value.
        const qsizetype eq = pair.indexOf(u'=');
        const QString name = formDecode(eq < 0 ? pair : pair.left(eq));
        const QString value = eq < 0 ? QString() : formDecode(pair.mid(eq + 1));
        if (name == u"scene") {
            scene = value;
        } else if (name == u"groupId") {
            groupId = value;
        } else if (name == u"groupNick") {
            groupNick = value;
        }
    }
    ProfileFriendContext context;
    context.scene = ProfileFriendScene::fromQuery(scene.value_or(QString()));
    if (groupId) {
        bool ok = false;
        const qint64 id = groupId->trimmed().toLongLong(&ok);
        // A text that isn't a whole 64-bit number leaves groupId unset, while the scene and
        // nickname are still used.
        if (ok) {
            context.groupId = id;
        }
    }
    context.groupNick = groupNick;
    return context;
}
