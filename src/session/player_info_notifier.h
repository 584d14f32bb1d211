#pragma once

#include "models/playerinfo_model.h"

#include <QObject>

#include <optional>

// The signed-in user as the rest of the client observes it: empty at start, filled when the user is
// saved, emptied when the stored session is cleared.
class PlayerInfoNotifier : public QObject {
    Q_OBJECT

public:
    const std::optional<PlayerinfoModel>& value() const { return m_value; }
    // Listeners are told on every set, except when it stays empty.
    void setValue(std::optional<PlayerinfoModel> value);

Q_SIGNALS:
    void changed();

private:
    std::optional<PlayerinfoModel> m_value;
};
