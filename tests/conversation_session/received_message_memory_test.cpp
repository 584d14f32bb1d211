// A 10 MB text message from another user costs the receiver its text about once: the hub's envelope, its
// plaintext and JSON, the read message, the chat list's preview and the local store's write are let go
// once the message has arrived and is shown. The message is cut where it is read: the open conversation and
// the local store keep its first megabyte, and a 10 MB field that is never shown keeps nothing of its size. What is measured is the process's own resident
// data after malloc_trim(0), since the heap may otherwise keep freed pages: the pages of libraries that the
// first large message's code paths touch are no data held, and their number varies from run to run.

#include "main/test_registry.h"
#include "session_host.h"

#include "chat_repositories/chat_world.h"
#include "conversation/session/chat_detail_session.h"
#include "l10n/app_localizations.h"
#include "local/message_local_store.h"
#include "settings/setting_keys.h"
#include "settings/settings_service.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/resident_memory.h"
#include "utils/paged_controller.h"

#include <QTest>

#include <malloc.h>

#include <memory>

using namespace chattest;
using sessiontest::SessionHost;

class ReceivedMessageMemoryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void tenMegabytesAreHeldOnce_data();
    void tenMegabytesAreHeldOnce();

private:
    // Ben's message with `id` pushed to ann as the hub delivers it.
    void benSends(qint64 id, const QString& text, const QString& type = QStringLiteral("text"));
    std::optional<ChatMessage> stored(qint64 id);

    ChatWorld m_world;
};

namespace {

constexpr qsizetype kTextBytes = 10 * 1024 * 1024;

// One heap for every thread, set before any thread starts: malloc_trim hands the free pages of the main heap
// back, while the heaps of other threads' arenas keep theirs, which would count memory freed long ago as
// held.
const int kOneArena = mallopt(M_ARENA_MAX, 1);

qint64 residentBytes() {
    malloc_trim(0);
    return ResidentMemory::anonymousBytes();
}

// The growth since `before` that stays: the least figure seen until it is under `bound`, since the service's
// send buffers (it runs in this process) are let go when the socket has written them, on its own time.
qint64 heldSince(qint64 before, qint64 bound) {
    qint64 least = residentBytes() - before;
    pumpUntil([&] {
        least = std::min(least, residentBytes() - before);
        return least < bound;
    }, 5000);
    return least;
}

void setSetting(const SettingDefinition& setting, bool value) {
    runTask(SettingsService::instance().setValue(setting.name(), value));
}

} // namespace

void ReceivedMessageMemoryTest::initTestCase() {
    QCOMPARE(kOneArena, 1);
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
    // The message sound's player starts threads that allocate on the one heap at moments of their own.
    setSetting(SettingKeys::privateChat, false);
    setSetting(SettingKeys::systemNotifications, false);
}

void ReceivedMessageMemoryTest::cleanupTestCase() {
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
    runTask(SettingsService::instance().remove(SettingKeys::privateChat.name()));
    runTask(SettingsService::instance().remove(SettingKeys::systemNotifications.name()));
}

void ReceivedMessageMemoryTest::init() {
    QVERIFY(m_world.open());
}

void ReceivedMessageMemoryTest::cleanup() {
    m_world.close();
}

void ReceivedMessageMemoryTest::benSends(qint64 id, const QString& text, const QString& type) {
    const Json message{{"id", id},
                       {"text", text.toStdString()},
                       {"timestamp", QDateTime::currentMSecsSinceEpoch()},
                       {"senderId", kBen},
                       {"toId", kAnn},
                       {"type", type.toStdString()}};
    QCOMPARE(
        m_world.rig->service.hub().pushEvent(kAnn, QStringLiteral("ReceivePrivateMessage"), Json::array({message})),
        1);
}

std::optional<ChatMessage> ReceivedMessageMemoryTest::stored(qint64 id) {
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    runTask(store->flushWrites());
    const auto page = runTask(store->fetchPage(kAnn, 1, 20, QStringLiteral("direct:%1").arg(kBen)));
    for (const ChatMessage& message : page ? page->items : std::vector<ChatMessage>{}) {
        if (message.id == QString::number(id)) {
            return message;
        }
    }
    return std::nullopt;
}

void ReceivedMessageMemoryTest::tenMegabytesAreHeldOnce_data() {
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("messages");
    QTest::addColumn<QString>("field"); // the 10 MB field: "text", or "type" (never shown)
    QTest::newRow("conversation closed") << false << 1 << "text";
    QTest::newRow("conversation open") << true << 1 << "text";
    QTest::newRow("two texts, conversation open") << true << 2 << "text";
    QTest::newRow("type field, conversation open") << true << 1 << "type";
}

void ReceivedMessageMemoryTest::tenMegabytesAreHeldOnce() {
    QFETCH(bool, open);
    QFETCH(int, messages);
    QFETCH(QString, field);
    m_world.rig->addMessage(false, kBen, kAnn, QStringLiteral("hello"));
    std::unique_ptr<SessionHost> host;
    const auto shows = [&](qint64 id) {
        if (!host) {
            const ChatRoom* room = nullptr;
            for (const ChatRoom& r : m_world.store->chatRooms()) {
                room = r.type == ChatType::direct && r.id == QString::number(kBen) ? &r : room;
            }
            return room && room->lastMessage && stored(id).has_value();
        }
        host->runFrames();
        const auto items = host->session().pagedMessages->items();
        return !items->empty() && items->front().id == QString::number(id);
    };
    if (open) {
        host = std::make_unique<SessionHost>(m_world.store.get(), QString::number(kBen), std::nullopt);
        QVERIFY(pumpUntil([&] {
            host->runFrames();
            return !host->session().pagedMessages->items()->empty() &&
                   !host->session().pagedMessages->isLoading();
        }));
    }
    // A small message first, so every path, pool and cache is warm before the measure.
    benSends(900001, QStringLiteral("warming up"));
    QVERIFY(pumpUntil([&] { return shows(900001); }));
    QVERIFY(stored(900001).has_value());
    const qint64 before = residentBytes();

    const bool bigText = field == QStringLiteral("text");
    for (int i = 0; i < messages; ++i) {
        const qint64 id = 900002 + i;
        // A temporary: the sender's copy is no memory of the receiver's.
        if (bigText) {
            benSends(id, QString(kTextBytes, u'x'));
        } else {
            benSends(id, QStringLiteral("small"), QString(kTextBytes, u'x'));
        }
        QVERIFY(pumpUntil([&] { return shows(id); }, 120000));
    }
    const qint64 bound = messages * 3 * kTextBytes / 4;
    const qint64 grown = heldSince(before, bound);
    qDebug("[MemoryTest] %s, %d message(s) with a 10 MB %s: resident grew by %.1f MB", open ? "open" : "closed",
           messages, qPrintable(field), double(grown) / (1024 * 1024));
    const qint64 last = 900002 + messages - 1;
    const std::optional<ChatMessage> kept = stored(last);
    QVERIFY(kept.has_value());

    // The local store and the open conversation keep the head and the mark; a long type reads as text.
    const auto isHead = [](const ChatMessage& m) {
        return m.text.endsWith(ChatMessage::cutMark) && m.text.size() <= ChatMessage::maxTextBytes + 1 &&
               m.text.size() > ChatMessage::maxTextBytes - 4;
    };
    if (bigText) {
        QVERIFY(isHead(*kept));
    } else {
        QCOMPARE(kept->text, QStringLiteral("small"));
        QCOMPARE(kept->type, MessageType::text);
    }
    if (host) {
        const ChatMessage& shown = host->session().pagedMessages->items()->front();
        QCOMPARE(shown.id, QString::number(last));
        QVERIFY(bigText ? isHead(shown) : shown.text == QStringLiteral("small"));
    }
    const ChatRoom* room = nullptr;
    for (const ChatRoom& r : m_world.store->chatRooms()) {
        room = r.type == ChatType::direct && r.id == QString::number(kBen) ? &r : room;
    }
    QVERIFY(room && room->lastMessage && room->lastMessage->size() < 1000);
    // What is held is the kept megabyte (twice in UTF-16), its stored copy and what the heap keeps around
    // them, well under the 10 MB each.
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("grew by %1 bytes").arg(grown)));
}

PELORA_TEST_MAIN(ReceivedMessageMemoryTest)
#include "received_message_memory_test.moc"
