// The message database under load: batches of sealed message rows against the same rows stored as plain
// JSON (the ratio is what sealing costs), and the first page of a large room.

#include "local/app_database.h"
#include "local/daos/message_dao.h"
#include "local/database_connect_native.h"
#include "local/message_payload_codec.h"
#include "local/message_payload_vault.h"
#include "models/message_model.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// One fixed key for the whole program: rows sealed by the vault in largeRoomDatabase() are opened
// by another vault in BM_FirstPageOpened, which works only with the same key.
const QByteArray kKey(32, 'k');

// Awaits a task on behalf of code that is not a coroutine and leaves the outcome behind the three
// pointers, which must stay valid until it ends. An exception is stored instead of thrown, so that
// done is set on both paths, and last; otherwise pump() would wait forever.
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>* out, std::exception_ptr* error, bool* done) {
    try {
        out->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// The counterpart for tasks without a result, as there is no std::optional<void> to put one in.
QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr* error, bool* done) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// Runs the event loop so that suspended coroutines can resume. The flag is taken by reference
// because a coroutine sets it during processEvents(). There is no time limit: a task that never
// ends keeps the program here.
void pump(const bool& done) {
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

// Blocks until the task has ended, then returns its value or rethrows its exception in the caller.
// Pointers given to the task may therefore refer to the caller's locals.
template <typename T> T runSync(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    // A QCoro task starts running as soon as it is called, so done may be set before pump() is
    // reached. The locals it points to are declared first and so outlive the watcher.
    QCoro::Task<> watcher = capture(std::move(task), &value, &error, &done);
    pump(done);
    if (error) {
        std::rethrow_exception(error);
    }
    // With no error stored, capture() has filled the value, so it can be read without a test.
    return std::move(*value);
}

// A plain function wins over the template for an equal match, so tasks without a result come here.
void runSync(QCoro::Task<> task) {
    std::exception_ptr error;
    bool done = false;
    QCoro::Task<> watcher = captureVoid(std::move(task), &error, &done);
    pump(done);
    if (error) {
        std::rethrow_exception(error);
    }
}

// The same id and room give the same message each time, so the sealed and the plain run store
// equal content.
ChatMessage message(qint64 id, const QString& room) {
    ChatMessage m;
    m.id = QString::number(id);
    // The id is padded with zeros to 12 digits: 7 ends in 000000000007. Different ids thus give
    // different client ids.
    m.clientMessageId = QStringLiteral("5f0c2a9e-1b7d-4c3e-9a61-%1").arg(id, 12, 10, QChar('0'));
    m.text = QStringLiteral("Message %1 in %2: see you at the station at half past six, bring the tickets")
                 .arg(id)
                 .arg(room);
    // One second per id, so a higher id is also a later message.
    m.timestamp = QDateTime::fromMSecsSinceEpoch(1700000000000 + id * 1000);
    // Seven senders take turns: id 10 has the remainder 3 and comes from 1003, "Sender 3".
    m.senderId = 1000 + id % 7;
    m.toId = 42;
    m.senderName = QStringLiteral("Sender %1").arg(id % 7);
    // One message in ten carries a picture, so its payload has media fields to encode as well.
    if (id % 10 == 0) {
        m.type = MessageType::image;
        MessageMedia media;
        media.path = QStringLiteral("/image/2024/%1.jpg").arg(id);
        media.providerKey = QStringLiteral("oss");
        media.fileSize = 120000 + id;
        media.aspectRatio = 0.75;
        m.media = media;
    }
    return m;
}

// The ids run on from firstId without gaps: 10,000 from 10,001 end at 20,000. The room given here
// only shows up in the text; the room a row is filed under is set when it is stored.
std::vector<ChatMessage> messages(int count, const QString& room, qint64 firstId = 1) {
    std::vector<ChatMessage> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        out.push_back(message(firstId + i, room));
    }
    return out;
}

// Sealed and plain rows are both made here and differ only in the payload string, so the other
// columns weigh the same on both sides of the comparison.
LocalMessagesCompanion companion(const ChatMessage& m, const QString& room, QString payload, qint64 nowMs) {
    LocalMessagesCompanion row;
    row.roomKey = room;
    row.messageId = m.id.toLongLong();
    row.clientMessageId = m.clientMessageId;
    row.senderId = m.senderId;
    row.timestampMs = m.timestamp.toMSecsSinceEpoch();
    row.isDeleted = false;
    row.isRecalled = m.isRecalled.value_or(false);
    row.payloadJson = std::move(payload);
    row.updatedAtMs = nowMs;
    return row;
}

// Seals every message (as the store does, one vault call each) and writes them in one batch.
QCoro::Task<> storeSealed(AppDatabase* db, const MessagePayloadVault* vault,
                          const std::vector<ChatMessage>* batch, QString room) {
    // The database, the vault and the batch are borrowed through pointers and must outlive the
    // coroutine, which holds as long as it is run through runSync(). The room is a copy of its
    // own.
    std::vector<LocalMessagesCompanion> rows;
    rows.reserve(batch->size());
    for (const ChatMessage& m : *batch) {
        // Each seal is awaited before the next begins, so the rows keep the order of the batch.
        QCoro::Task<QString> sealing = vault->sealMessage(m);
        QString sealed = co_await sealing;
        rows.push_back(companion(m, room, std::move(sealed), 1700000000000));
    }
    QCoro::Task<> writing = db->messageDao().upsertMessages(std::move(rows));
    co_await writing;
}

// The same path without the vault: encoding, building the rows and one write.
QCoro::Task<> storePlain(AppDatabase* db, const std::vector<ChatMessage>* batch, QString room) {
    std::vector<LocalMessagesCompanion> rows;
    rows.reserve(batch->size());
    for (const ChatMessage& m : *batch) {
        rows.push_back(companion(m, room, MessagePayloadCodec::encode(m), 1700000000000));
    }
    QCoro::Task<> writing = db->messageDao().upsertMessages(std::move(rows));
    co_await writing;
}

struct Workspace {
    QTemporaryDir documents;
    qint64 nextUser = 1;

    // Has to happen before a database is opened. The directory is a member and so already exists
    // here; it is removed with its contents when the workspace is destroyed.
    Workspace() { setDocumentsDirectoryOverride(documents.path()); }

    std::shared_ptr<AppDatabase> freshDatabase() {
        // Each call takes the next user number, so no database is opened twice and each one starts
        // empty.
        auto db = runSync(AppDatabase::openForUser(nextUser++));
        runSync(db->messageDao().countAllMessages()); // creates the file outside the measurement
        return db;
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

// One iteration fills an empty database, so the upserts insert and do not replace rows. Opening,
// the row count and closing are kept out of the time by pausing the clock around them.
void batchBenchmark(benchmark::State& state, bool sealed) {
    const int count = int(state.range(0));
    const QString room = QStringLiteral("group:1");
    const std::vector<ChatMessage> batch = messages(count, room);
    const MessagePayloadVault vault(kKey);
    for (auto _ : state) {
        state.PauseTiming();
        auto db = workspace().freshDatabase();
        state.ResumeTiming();
        if (sealed) {
            runSync(storeSealed(db.get(), &vault, &batch, room));
        } else {
            runSync(storePlain(db.get(), &batch, room));
        }
        state.PauseTiming();
        // Checks that the batch was really written. SummaryReporter ignores a run marked with an
        // error, so a failed write cannot show up as a fast one.
        if (runSync(db->messageDao().countAllMessages()) != count) {
            state.SkipWithError("rows missing");
        }
        runSync(db->close());
        state.ResumeTiming();
    }
    // Gives the items_per_second counter that SummaryReporter looks for: three iterations of
    // 10,000 count as 30,000 messages.
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_SealedBatchUpsert(benchmark::State& state) {
    batchBenchmark(state, true);
}

void BM_PlainBatchUpsert(benchmark::State& state) {
    batchBenchmark(state, false);
}

// One room of 100,000 sealed messages beside 20,000 of other rooms, written once.
AppDatabase& largeRoomDatabase() {
    static std::shared_ptr<AppDatabase> db = [] {
        auto fresh = workspace().freshDatabase();
        const MessagePayloadVault vault(kKey);
        // Ten chunks of 10,000 give the ids 1 to 100,000 without holding all the messages in
        // memory at once.
        for (int chunk = 0; chunk < 10; ++chunk) {
            const std::vector<ChatMessage> batch = messages(10000, "group:1", 1 + chunk * 10000);
            runSync(storeSealed(fresh.get(), &vault, &batch, QStringLiteral("group:1")));
        }
        // Twenty rooms, 2 to 21, of 1,000 messages each. Room 2 has the ids 202,000 to 202,999 and
        // room 21 ends at 221,999, so no ids collide, and all of them are higher and later than
        // those of the large room.
        for (int room = 2; room < 22; ++room) {
            const std::vector<ChatMessage> batch = messages(1000, "direct", 200000 + room * 1000);
            runSync(storeSealed(fresh.get(), &vault, &batch, QStringLiteral("direct:%1").arg(room)));
        }
        return fresh;
    }();
    return *db;
}

void BM_FirstPageRows(benchmark::State& state) {
    // Fetched before the loop, so filling the database on first use is not timed.
    AppDatabase& db = largeRoomDatabase();
    for (auto _ : state) {
        auto rows = runSync(db.messageDao().fetchMessagePage(1, 50, QStringLiteral("group:1")));
        // The page has to begin with the newest message of the room. A query that ignored the room
        // would find the higher ids of the others and fail here.
        if (rows.size() != 50 || rows.front().messageId != 100000) {
            state.SkipWithError("wrong page");
        }
    }
}

void BM_CountLargeRoom(benchmark::State& state) {
    AppDatabase& db = largeRoomDatabase();
    for (auto _ : state) {
        if (runSync(db.messageDao().countActiveMessagesFast(QStringLiteral("group:1"))) != 100000) {
            state.SkipWithError("wrong count");
        }
    }
}

// Reads a page and opens its payloads one after another, so the result keeps the order of the
// rows.
QCoro::Task<std::vector<ChatMessage>> openPage(AppDatabase* db, const MessagePayloadVault* vault) {
    QCoro::Task<std::vector<LocalMessage>> reading =
        db->messageDao().fetchMessagePage(1, 50, QStringLiteral("group:1"));
    const std::vector<LocalMessage> rows = co_await reading;
    std::vector<ChatMessage> out;
    out.reserve(rows.size());
    for (const LocalMessage& row : rows) {
        QCoro::Task<ChatMessage> opening = vault->openMessage(row.payloadJson, 1001);
        out.push_back(co_await opening);
    }
    co_return out;
}

void BM_FirstPageOpened(benchmark::State& state) {
    AppDatabase& db = largeRoomDatabase();
    const MessagePayloadVault vault(kKey);
    for (auto _ : state) {
        auto page = runSync(openPage(&db, &vault));
        if (page.size() != 50) {
            state.SkipWithError("wrong page");
        }
    }
}

// The three steps of a sealed batch on their own, to show where its time goes.
void BM_StepEncode(benchmark::State& state) {
    const std::vector<ChatMessage> batch = messages(10000, "group:1");
    for (auto _ : state) {
        for (const ChatMessage& m : batch) {
            benchmark::DoNotOptimize(MessagePayloadCodec::encode(m));
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_StepSeal(benchmark::State& state) {
    // Encoding is done beforehand, so the loop below times the sealing call alone, without a vault
    // object or a coroutine.
    std::vector<QByteArray> texts;
    for (const ChatMessage& m : messages(10000, "group:1")) {
        texts.push_back(MessagePayloadCodec::encode(m).toUtf8());
    }
    for (auto _ : state) {
        for (const QByteArray& text : texts) {
            benchmark::DoNotOptimize(MessagePayloadVault::sealWith(kKey, text));
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_StepWriteRows(benchmark::State& state) {
    std::vector<LocalMessagesCompanion> rows;
    for (const ChatMessage& m : messages(10000, "group:1")) {
        rows.push_back(companion(m, "group:1", MessagePayloadCodec::encode(m), 1));
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto db = workspace().freshDatabase();
        state.ResumeTiming();
        // The rows are not moved, because the next iteration writes them again into another empty
        // database.
        runSync(db->messageDao().upsertMessages(rows));
        state.PauseTiming();
        runSync(db->close());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

// The argument is the batch size. Real time also counts waiting for work on other threads, which
// the CPU time of this thread would leave out.
BENCHMARK(BM_PlainBatchUpsert)->Arg(10000)->MinTime(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SealedBatchUpsert)->Arg(10000)->MinTime(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstPageRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstPageOpened)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountLargeRoom)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepSeal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepWriteRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then sealed throughput and its ratio to plain rows, and the page times.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Means and medians over repetitions arrive as runs too; only measured ones without an
            // error are kept.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const auto items = run.counters.find("items_per_second");
            // Keyed by the benchmark's function name, without its arguments and options.
            const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find('/'));
            if (items != run.counters.end()) {
                m_rates[name] = items->second.value;
            }
            // The time is in the unit the benchmark was registered with, so it is in milliseconds
            // only because all of them ask for that.
            m_ms[name] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        // Looking up a missing name yields 0, so if either benchmark was filtered out the
        // comparison is not printed.
        const double sealed = m_rates["BM_SealedBatchUpsert"];
        const double plain = m_rates["BM_PlainBatchUpsert"];
        if (sealed > 0 && plain > 0) {
            std::printf(
                "\nsealed batch of 10,000: %.0f messages/s (budget >= 20000); plain: %.0f messages/s; "
                "sealed / plain = %.3f\n",
                sealed, plain, sealed / plain);
        }
        // Printed in any case; a benchmark that did not run shows as 0.000.
        std::printf(
            "first page of 50 from 100,000: rows %.3f ms, opened %.3f ms (budget 20 ms); count of the "
            "room %.3f ms\n",
            m_ms["BM_FirstPageRows"], m_ms["BM_FirstPageOpened"], m_ms["BM_CountLargeRoom"]);
    }

private:
    std::map<std::string, double> m_rates;
    std::map<std::string, double> m_ms;
};

} // namespace

int main(int argc, char** argv) {
    // pump() needs the application object, so it is created before a benchmark can run.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
