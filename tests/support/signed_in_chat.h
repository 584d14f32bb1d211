#pragma once

#include "state/chat_store.h"

#include <QString>

#include <memory>
#include <optional>

class QTemporaryDir;

namespace testkit {

class LocalServiceFixture;

// The signed-in chat state the conversation, hub and action tests start from, in the order it must be built
// and taken down around the test's local-service fixture:
//   prepare()  a documents folder of its own, the session services installed, a fresh hub provider;
//   (the test makes and starts its fixture)
//   open()     a user signed in on the fixture, her message store open, a chat store started, the hub up;
//   close()    the store, the hub, the calls and the message store taken down; safe after a partial open;
//   (the test lets its fixture go)
//   release()  the documents folder.
struct SignedInChat {
    struct Options {
        QString account = QStringLiteral("ann");
        // The signed-in user, whose message store opens.
        qint64 userId = 7;
        // Fetches the upload configuration beside the user, as the sign-in page does.
        bool withUploadConfig = false;
        // The chat store's collaborators; the application's unless given.
        std::optional<ChatStore::Services> services;
    };

    SignedInChat();
    ~SignedInChat();
    SignedInChat(const SignedInChat&) = delete;
    SignedInChat& operator=(const SignedInChat&) = delete;

    bool prepare();
    // False when a step failed. With a manual clock on the fixture, the clock is driven until the hub is up.
    bool open(LocalServiceFixture& fixture, const Options& options);
    bool open(LocalServiceFixture& fixture) { return open(fixture, Options{}); }
    void close();
    void release();

    std::unique_ptr<QTemporaryDir> documents;
    std::unique_ptr<ChatStore> store;

private:
    bool m_opened = false;
};

} // namespace testkit
