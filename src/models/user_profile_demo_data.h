#pragma once

#include "models/user_profile.h"

#include <QList>
#include <QString>

#include <optional>

// The five fixed sample profiles (uids "1" to "5") that the mention syntax looks names up in.
class UserProfileDemoData {
public:
    // The sample profile with that uid; for any other uid a new "Unknown User" profile created now.
    static UserProfile getDemoProfile(const QString& uid);
    // The first sample profile whose user name equals `username`, ignoring case; none otherwise.
    static std::optional<UserProfile> findByUsername(const QString& username);

    // The five samples in uid order.
    static const QList<UserProfile>& profiles();
};
