#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

// The emoji the user picked last, newest first, shared by every emoji panel of the process and kept in the
// preference "recent_emojis" for every user of the installation.
class RecentEmojis {
public:
    static constexpr const char* preferenceKey = "recent_emojis";
    static constexpr int maxCount = 16;

    // The list in memory, read once from the preferences (empty when absent).
    static QCoro::Task<QStringList> load();
    // Puts `emoji` first without duplicates, keeps the first 16 and stores the result.
    static QCoro::Task<> add(QString emoji);

    // Forgets the list in memory so the next load reads the preferences again.
    static void resetForTests();
};
