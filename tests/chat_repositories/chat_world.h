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
#include "support/signed_in_chat.h"

#include <QTemporaryDir>

namespace chattest {

struct ChatWorld {
    // False when a step failed.
    bool open() {
        if (!chat.prepare()) {
            return false;
        }
        rig = std::make_unique<Rig>();
        return chat.open(*rig);
    }

    void close() {
        chat.close();
        rig.reset();
        chat.release();
    }

    testkit::SignedInChat chat;
    std::unique_ptr<Rig> rig;
    std::unique_ptr<ChatStore>& store = chat.store;
};

} // namespace chattest
