/*
 * Builds and takes down a signed-in chat session for tests, around a service fixture that the test
 * owns. A temporary documents folder comes first, then the sign-in and the user's message store,
 * then the chat store and the hub connection. Much of this state is process-wide, so only one
 * session can stand at a time, and prepare() has to come before open(). The m_opened flag tells
 * close() whether the process-wide part is due for teardown.
 */
#include "support/signed_in_chat.h"

#include "app/app_composition.h"
#include "call/call_controller.h"
#include "call/group_voice_controller.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "signal/signalr_provider.h"
#include "support/clock_drive.h"
#include "support/event_pump.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"

#include <QTemporaryDir>

namespace testkit {

SignedInChat::SignedInChat() = default;

SignedInChat::~SignedInChat() {
    // Taking the session down comes before the folder goes, since release() deletes it with its
    // files; both calls do nothing a second time.
    close();
    release();
}

bool SignedInChat::prepare() {
    documents = std::make_unique<QTemporaryDir>();
    if (!documents->isValid()) {
        return false;
    }
    setDocumentsDirectoryOverride(documents->path());
    AppComposition::installSessionServices();
    SignalRProvider::resetInstance();
    return true;
}

bool SignedInChat::open(LocalServiceFixture& fixture, const Options& options) {
    // Set before the first step that can fail, so that close() also takes down a half-finished
    // open.
    m_opened = true;
    LocalServiceFixture::SignInOptions signIn;
    signIn.withUploadConfig = options.withUploadConfig;
    if (!fixture.signIn(options.account, seedPassword(options.account), signIn) ||
        !runTask(MessageLocalStore::openForUser(options.userId))) {
        return false;
    }
    store = std::make_unique<ChatStore>(options.services ? *options.services
                                                         : AppComposition::chatStoreServices());
    runTask(store->ensureInitialized());
    const auto connected = [] { return SignalRProvider::instance().isConnected(); };
    if (fixture.hasManualClock()) {
        return driveClockUntil(fixture.clock(), connected,
                               {.stepMs = 500, .maxAdvanceMs = 100'000, .pumpMs = 40});
    }
    return pumpUntil(connected);
}

void SignedInChat::close() {
    if (store) {
        store->dispose();
        store.reset();
    }
    if (!m_opened) {
        return;
    }
    m_opened = false;
    runTask(SignalRProvider::instance().disconnectSignalR());
    pumpFor(50);
    SignalRProvider::resetInstance();
    // Process-wide: the next case starts unbound.
    runTask(CallController::instance().resetForLogout());
    runTask(GroupVoiceController::instance().resetForLogout());
    runTask(MessageLocalStore::close());
}

void SignedInChat::release() {
    if (documents) {
        setDocumentsDirectoryOverride(QString());
        documents.reset();
    }
}

} // namespace testkit
