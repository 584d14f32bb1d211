#include "services/recent_emojis.h"

#include "platform/preferences.h"

#include <optional>

namespace {

std::optional<QStringList> g_recent;

// The preferences are read and written synchronously, so each pick applies on top of the one before.
QStringList& loaded() {
    if (!g_recent) {
        g_recent = Preferences::instance()
                       .getStringList(QString::fromLatin1(RecentEmojis::preferenceKey))
                       .value_or(QStringList{});
    }
    return *g_recent;
}

} // namespace

QCoro::Task<QStringList> RecentEmojis::load() {
    // A copy: co_return of an lvalue would move the shared list out.
    QStringList recent = loaded();
    co_return recent;
}

QCoro::Task<> RecentEmojis::add(QString emoji) {
    QStringList& recent = loaded();
    recent.removeAll(emoji);
    recent.prepend(emoji);
    while (recent.size() > maxCount) {
        recent.removeLast();
    }
    Preferences::instance().setStringList(QString::fromLatin1(preferenceKey), recent);
    co_return;
}

void RecentEmojis::resetForTests() {
    g_recent.reset();
}
