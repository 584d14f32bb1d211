#pragma once

// Ann signed in against the local service with her own documents folder, her message store open, a chat store
// started and the hub connected: the world of the tests that open conversations. close() takes it down in
// reverse and is safe after a failed or partial open.

#include "chat_rig.h"

#include "app/app_composition.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"

#include <QTemporaryDir>

namespace chattest {

struct ChatWorld {
    // False when a step failed.
    bool open() {
        documents = std::make_unique<QTemporaryDir>();
        if (!documents->isValid()) {
            return false;
        }
        setDocumentsDirectoryOverride(documents->path());
        AppComposition::installSessionServices();
        SignalRProvider::resetInstance();
        rig = std::make_unique<Rig>();
        if (!rig->signIn(QStringLiteral("ann")) || !runTask(MessageLocalStore::openForUser(kAnn))) {
            return false;
        }
        store = std::make_unique<ChatStore>(AppComposition::chatStoreServices());
        runTask(store->ensureInitialized());
        return SignalRProvider::instance().isConnected();
    }

    void close() {
        if (store) {
            store->dispose();
            store.reset();
        }
        if (rig) {
            runTask(SignalRProvider::instance().disconnectSignalR());
            pumpFor(50);
            SignalRProvider::resetInstance();
            runTask(MessageLocalStore::close());
            rig.reset();
        }
        setDocumentsDirectoryOverride(QString());
        documents.reset();
    }

    std::unique_ptr<QTemporaryDir> documents;
    std::unique_ptr<Rig> rig;
    std::unique_ptr<ChatStore> store;
};

} // namespace chattest
