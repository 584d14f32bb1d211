#pragma once

// A user's local data in a temporary documents folder: an in-memory credential store and preferences, the
// settings loaded, and the manual clock standing at kNow.

#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "models/message_model.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "support/sample_messages.h"
#include "utils/async/manual_clock.h"

#include "support/run_task.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <memory>

namespace localdata {

constexpr qint64 kNow = 1'750'000'000'000;
constexpr qint64 kDay = 86'400'000;

// A text message from ben (9) to ann (7).
inline ChatMessage messageAt(qint64 id, qint64 timestampMs) {
    return testkit::textMessageAt(id, timestampMs);
}

struct Fixture {
    std::unique_ptr<QTemporaryDir> documents;
    std::unique_ptr<ScopedManualClock> clock;
    std::shared_ptr<InMemorySecretStore> secrets;
    std::shared_ptr<InMemoryPreferences> prefs;

    // False when the temporary folder could not be made.
    bool setUp() {
        documents = std::make_unique<QTemporaryDir>();
        if (!documents->isValid()) {
            return false;
        }
        setDocumentsDirectoryOverride(documents->path());
        secrets = std::make_shared<InMemorySecretStore>();
        SecretStore::setInstance(secrets);
        prefs = std::make_shared<InMemoryPreferences>();
        Preferences::setInstance(prefs);
        SettingsService::instance().resetForTests();
        runTask(SettingsService::instance().init());
        clock = std::make_unique<ScopedManualClock>(kNow);
        return true;
    }

    void tearDown() {
        runTask(MessageLocalStore::close());
        clock.reset();
        SettingsService::instance().resetForTests();
        Preferences::setInstance(nullptr);
        SecretStore::setInstance(nullptr);
        setDocumentsDirectoryOverride(QString());
        documents.reset();
    }
};

} // namespace localdata
