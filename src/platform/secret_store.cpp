/*
 * Keeps secrets by key in the desktop keyring, or in an owner-only JSON file when no keyring can
 * be reached. The first operation on a KeychainSecretStore probes for a keyring and settles its
 * mode; operations that arrive meanwhile wait for that answer. With a keyring in use the file is
 * still consulted, so secrets from a start without one are found and moved over. A job can also
 * discover that the keyring is gone, which turns the store to the file, and nothing here turns it
 * back. An in-memory store with staged failures offers the same operations, and a process-wide
 * slot holds the store in use.
 */
#include "platform/secret_store.h"

#include "utils/async/completer.h"
#include "utils/json/json_parse.h"
#include "utils/log.h"
#include "utils/net/network_backend.h"
#include "utils/net/network_module.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QString kSecretStoreTag = QStringLiteral("[SecretStore]");

// Guards g_store, which is built on first use and can be swapped by setInstance().
QMutex g_storeMutex;
std::shared_ptr<SecretStore> g_store;

// Bus names of keyrings QtKeychain can talk to.
const QStringList& keyringBusNames() {
    // One of these names, running or startable, is enough for the probe, so their order does not
    // matter.
    static const QStringList names{QStringLiteral("org.freedesktop.secrets"),
                                   QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};
    return names;
}

// Completes when `object` emits `signal`. The waiter resumes inside the signal, where deleting the
// sender is not allowed: release it with deleteLater.
template <typename Obj, typename Signal> QCoro::Task<> signalled(Obj* object, Signal signal) {
    Completer<void> done;
    QObject::connect(object, signal, object, [done]() mutable { done.complete(); });
    QCoro::Task<> waiting = done.future();
    co_await std::move(waiting);
}

// One method of the bus daemon that answers a list of names; empty when the call fails.
QCoro::Task<QStringList> busNames(QDBusConnection bus, const QString& method) {
    const QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), method);
    // The call gives up after 5000 ms, so a silent bus daemon ends as an error reply, hence an
    // empty list, and does not hold up the probe for good.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000));
    if (!watcher->isFinished()) {
        QCoro::Task<> finishing = signalled(watcher, &QDBusPendingCallWatcher::finished);
        co_await std::move(finishing);
    }
    const QDBusPendingReply<QStringList> reply = *watcher;
    watcher->deleteLater();
    co_return reply.isError() ? QStringList() : reply.value();
}

// ---- The user-only file ----

using Json = nlohmann::ordered_json;

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kAnyoneElse = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteOther | QFileDevice::ExeOther;

// Why the file at `path` may not hold secrets; empty when only this user can read or write it.
QString notOwnerOnly(const QString& path) {
    const QFileInfo info(path);
    if (info.permissions() & kAnyoneElse) {
        // Qt keeps permissions as one hex digit per class, so printing the low three digits in
        // base 16 looks like the usual octal mode: rw-r--r-- is 0x644 after the mask and prints as
        // 644.
        return QStringLiteral("%1 is open to other users (mode %2)")
            .arg(path, QString::number(int(info.permissions() & 0x0fff), 16));
    }
#ifdef Q_OS_UNIX
    // Mode bits alone do not settle it: a file with mode 600 that belongs to someone else is
    // readable by them.
    if (info.ownerId() != ::getuid()) {
        return QStringLiteral("%1 belongs to another user").arg(path);
    }
#endif
    return QString();
}

// A missing file counts as an empty store, while a failed one makes reads and removals fail and
// makes a write replace the file.
enum class FileState { ok, missing, failed };

// The file's entries as {"<service>": {"<key>": "<value>"}}.
FileState loadSecretFile(const QString& path, Json& entries, QString& error) {
    QFile file(path);
    if (!file.exists()) {
        entries = Json::object();
        return FileState::missing;
    }
    // Checked before opening, so no content is taken from a file that others could have changed.
    // This path leaves `entries` as the caller passed it, so callers go by the returned state.
    error = notOwnerOnly(path);
    if (!error.isEmpty()) {
        return FileState::failed;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return FileState::failed;
    }
    const QByteArray text = file.readAll();
    entries = JsonParse::parseOrDiscarded(std::string_view(text.constData(), size_t(text.size())));
    // Valid JSON of another shape, such as [], is refused like broken text because it has no
    // service level to look in.
    if (entries.is_discarded() || !entries.is_object()) {
        entries = Json::object();
        error = QStringLiteral("%1 is not a secret file").arg(path);
        return FileState::failed;
    }
    return FileState::ok;
}

// Writes the whole file, owner-only before any secret is in it, and checks the result: a file the system
// left open to others is removed and the write fails.
bool saveSecretFile(const QString& path, const Json& entries, QString& error) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = QStringLiteral("cannot create the folder of %1").arg(path);
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a write that fails
    // halfway leaves the previous secrets intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    const std::string text = entries.dump();
    // The result needs no check here: QSaveFile remembers a write error and commit() then fails.
    file.write(text.data(), qint64(text.size()));
    if (!file.commit()) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    error = notOwnerOnly(path);
    if (!error.isEmpty()) {
        // commit() has already replaced the earlier file, so after this removal the next load
        // reports the file as missing.
        QFile::remove(path);
        return false;
    }
    return true;
}

// Shared by all stores of the process and not reset here: the first store that turns to its file
// sets it.
bool g_keyringMissing = false;
std::function<void()> g_keyringMissingListener;

} // namespace

// ---- Process-wide store ----

std::shared_ptr<SecretStore> SecretStore::sharedInstance() {
    QMutexLocker lock(&g_storeMutex);
    // After setInstance(nullptr) the next call lands here as well and builds a default keychain
    // store.
    if (!g_store) {
        g_store = std::make_shared<KeychainSecretStore>();
    }
    return g_store;
}

// The returned reference does not keep the store alive. Code that may still use it after a
// setInstance(), for instance across a co_await, should hold the pointer from sharedInstance().
SecretStore& SecretStore::instance() {
    return *sharedInstance();
}

void SecretStore::setInstance(std::shared_ptr<SecretStore> store) {
    QMutexLocker lock(&g_storeMutex);
    g_store = std::move(store);
}

void SecretStore::setKeyringMissingListener(std::function<void()> listener) {
    g_keyringMissingListener = std::move(listener);
    // A listener that arrives after the keyring was found missing is told at once, so it does not
    // matter whether it is set before or after the first secret is used.
    if (g_keyringMissing && g_keyringMissingListener) {
        g_keyringMissingListener();
    }
}

bool SecretStore::isKeyringMissing() {
    return g_keyringMissing;
}

void SecretStore::reportKeyringMissing() {
    if (g_keyringMissing) {
        return;
    }
    // Set before the listener runs, so a listener that asks isKeyringMissing() gets true and a
    // nested report returns early.
    g_keyringMissing = true;
    if (g_keyringMissingListener) {
        g_keyringMissingListener();
    }
}

// ---- In memory ----

QCoro::Task<SecretResult> InMemorySecretStore::read(QString key) {
    co_return readNow(key);
}

QCoro::Task<SecretResult> InMemorySecretStore::write(QString key, QString value) {
    co_return writeNow(key, value);
}

QCoro::Task<SecretResult> InMemorySecretStore::remove(QString key) {
    co_return removeNow(key);
}

std::optional<QString> InMemorySecretStore::stagedFailure(Op op, const QString& key) {
    // The standing failure hits any operation and key, and comes first, so it does not use up
    // staged counts.
    if (m_failure) {
        return m_failure;
    }
    // The operation's number and the key form one lookup key. The first bar ends the number, so a
    // key that itself contains a bar cannot be mixed up with another operation.
    const auto it = m_staged.find(QString::number(int(op)) + u'|' + key);
    if (it == m_staged.end() || it->count <= 0) {
        return std::nullopt;
    }
    // With a count of 2, two matching calls fail and the third finds 0 and goes through; the spent
    // entry stays in the map.
    --it->count;
    return it->error;
}

void InMemorySecretStore::failNext(Op op, const QString& key, int count, const QString& error) {
    // Staging the same operation and key again replaces the earlier count and error; the counts do
    // not add up.
    m_staged.insert(QString::number(int(op)) + u'|' + key, {count, error});
}

SecretResult InMemorySecretStore::readNow(const QString& key) {
    // Counted before the failure check, so reads that fail are included.
    ++m_readCounts[key];
    if (const std::optional<QString> failure = stagedFailure(Op::read, key)) {
        return SecretResult::failed(*failure);
    }
    const auto it = m_values.constFind(key);
    return it == m_values.constEnd() ? SecretResult::missing() : SecretResult::ok(*it);
}

SecretResult InMemorySecretStore::writeNow(const QString& key, const QString& value) {
    if (const std::optional<QString> failure = stagedFailure(Op::write, key)) {
        return SecretResult::failed(*failure);
    }
    m_values.insert(key, value);
    return SecretResult::ok();
}

SecretResult InMemorySecretStore::removeNow(const QString& key) {
    if (const std::optional<QString> failure = stagedFailure(Op::remove, key)) {
        return SecretResult::failed(*failure);
    }
    // Removing an absent key reports missing, as the file store does; callers that only want the
    // key gone must accept both results.
    return m_values.remove(key) > 0 ? SecretResult::ok() : SecretResult::missing();
}

// ---- Keyring ----

struct KeychainSecretStore::ProbeState {
    // Completed once the mode is settled. The probing caller and the ones that join it hold the
    // state by shared pointer while they use it.
    Completer<void> done;
};

KeychainSecretStore::KeychainSecretStore(QString service, QString fileFolder)
    : m_service(std::move(service))
    , m_fileFolder(std::move(fileFolder)) {}

// With this constructor neither the session bus nor the network backend is asked. A null `keyring`
// is a valid argument and means there is none, which is why m_keyringGiven is kept apart from the
// pointer.
KeychainSecretStore::KeychainSecretStore(QString service, QString fileFolder,
                                         std::shared_ptr<SecretStore> keyring)
    : m_service(std::move(service))
    , m_fileFolder(std::move(fileFolder))
    , m_keyringGiven(true)
    , m_keyring(std::move(keyring)) {}

KeychainSecretStore::~KeychainSecretStore() = default;

QCoro::Task<SecretResult> KeychainSecretStore::read(QString key) {
    return run(Op::read, std::move(key), {});
}

QCoro::Task<SecretResult> KeychainSecretStore::write(QString key, QString value) {
    return run(Op::write, std::move(key), std::move(value));
}

QCoro::Task<SecretResult> KeychainSecretStore::remove(QString key) {
    return run(Op::remove, std::move(key), {});
}

// Runs one operation where the settled mode says and reconciles keyring and file. `key` and
// `value` are taken by value so that they live in this coroutine's frame: runJob() holds
// references to them while it is suspended.
QCoro::Task<SecretResult> KeychainSecretStore::run(Op op, QString key, QString value) {
    QCoro::Task<> probing = ensureProbed();
    co_await std::move(probing);
    if (m_mode == Mode::file) {
        co_return runInFile(op, key, value);
    }
    QCoro::Task<SecretResult> running = runJob(op, key, value);
    SecretResult result = co_await std::move(running);
    // runJob() may have called useFile() while it was awaited, so the mode is looked at again and
    // the failed result is dropped.
    if (m_mode == Mode::file) {
        // The keyring went away under this job (the backend said so): the secret lives in the file now.
        co_return runInFile(op, key, value);
    }
    // A start without a keyring kept its secrets in the file: they are read there too, or the message
    // database key of that start would be lost, and they move into the keyring as they are found.
    switch (op) {
    case Op::read: {
        if (result.isOk()) {
            co_return result;
        }
        // Asked after a missing and after a failed keyring read alike. If the file has nothing
        // either, the keyring's own result goes back, so a failure is not passed off as a missing
        // secret.
        const SecretResult kept = readFileQuietly(key);
        if (!kept.isOk()) {
            co_return result;
        }
        // Moved only when the keyring clearly has no such key. After a failed read it may still
        // hold a value, which a write would replace.
        if (result.isMissing()) {
            QCoro::Task<SecretResult> moving = runJob(Op::write, key, kept.value);
            const SecretResult moved = co_await std::move(moving);
            // The file's copy goes only after the keyring took the value. The mode is checked too,
            // because another operation may have turned the store to the file during the await,
            // and then the file's copy is the one in use.
            if (moved.isOk() && m_mode == Mode::keyring) {
                runInFile(Op::remove, key, {});
            }
        }
        // The caller gets the value even if the move failed; the copy then stays in the file and a
        // later read tries again.
        co_return kept;
    }
    case Op::write:
        // After a failed write the file's copy is left alone, as it may be the one place that
        // holds the secret.
        if (result.isOk()) {
            // No older copy stays behind in the file.
            removeFromFileQuietly(key);
        }
        co_return result;
    case Op::remove: {
        // Done whatever the keyring answered, since a copy left in the file would be found by the
        // next read and moved back into the keyring.
        const bool fromFile = removeFromFileQuietly(key);
        // The keyring had no such key but the file did, so something was removed and the answer is
        // ok. A keyring failure is still returned as a failure.
        if (result.isMissing() && fromFile) {
            co_return SecretResult::ok();
        }
        co_return result;
    }
    }
    co_return result;
}

SecretResult KeychainSecretStore::readFileQuietly(const QString& key) {
    if (!QFile::exists(filePath())) {
        return SecretResult::missing();
    }
    // A refused or unreadable file gives a failure here rather than missing; run() treats both as
    // nothing kept.
    return runInFile(Op::read, key, {});
}

bool KeychainSecretStore::removeFromFileQuietly(const QString& key) {
    // False covers both an absent entry and a file that could not be read or rewritten.
    return QFile::exists(filePath()) && runInFile(Op::remove, key, {}).isOk();
}

// Every secret of this service in the file goes into the keyring, and out of the file once the keyring
// holds it. Keyring writes drop the file's copy, so what the file holds was written after the keyring's
// value: the file's value wins.
QCoro::Task<> KeychainSecretStore::moveFileIntoKeyring() {
    const QString path = filePath();
    if (!QFile::exists(path)) {
        co_return;
    }
    Json entries;
    QString error;
    if (loadSecretFile(path, entries, error) != FileState::ok) {
        logDebug(kSecretStoreTag, QStringLiteral("secret file not moved: ") + error, LogArea::db);
        co_return;
    }
    const auto mine = entries.find(m_service.toStdString());
    // Removing a service's last secret leaves it in the file as {}, so an empty object is a normal
    // find with nothing to move. Entries of other services are not touched.
    if (mine == entries.end() || !mine->is_object() || mine->empty()) {
        co_return;
    }
    // Values that are not strings are left out, so the get<std::string>() below cannot throw for a
    // listed key.
    QStringList keys;
    for (const auto& [name, value] : mine->items()) {
        if (value.is_string()) {
            keys << QString::fromStdString(name);
        }
    }
    int moved = 0;
    for (const QString& key : std::as_const(keys)) {
        // Taken from the snapshot loaded above. runInFile() rereads and rewrites the file through
        // its own copy, so `mine` stays valid across the awaits.
        const QString value = QString::fromStdString((*mine)[key.toStdString()].get<std::string>());
        QCoro::Task<SecretResult> writing = runJob(Op::write, key, value);
        const SecretResult written = co_await std::move(writing);
        // ensureProbed() leaves the mode at probing until this coroutine is done, so another value
        // means that runJob() called useFile().
        if (m_mode != Mode::probing) {
            // The keyring went away meanwhile: the file stays as it is.
            co_return;
        }
        // A secret the keyring refused stays in the file, where run() still finds it, and the loop
        // goes on with the next key.
        if (written.isOk()) {
            runInFile(Op::remove, key, {});
            ++moved;
        }
    }
    // Logs the numbers alone, neither key names nor values.
    logDebug(
        kSecretStoreTag,
        QStringLiteral("moved %1 of %2 secrets from the file into the keyring").arg(moved).arg(keys.size()),
        LogArea::db);
}

// Asks the session bus once whether a keyring is there or can be started. Later callers wait for the
// first one's answer.
QCoro::Task<> KeychainSecretStore::ensureProbed() {
    if (m_mode == Mode::keyring || m_mode == Mode::file) {
        co_return;
    }
    if (m_mode == Mode::probing) {
        // The mode is settled when this wait ends; run() then reads it afresh.
        const std::shared_ptr<ProbeState> probe = m_probe;
        QCoro::Task<> joining = probe->done.future();
        co_await std::move(joining);
        co_return;
    }
    // Set before the first co_await, so an operation that starts while this one is suspended joins
    // the wait and does not probe a second time.
    m_mode = Mode::probing;
    m_probe = std::make_shared<ProbeState>();
    const std::shared_ptr<ProbeState> probe = m_probe;

    QDBusConnection bus = QDBusConnection::sessionBus();
    bool reachable = false;
    QString reason;
    if (m_keyringGiven) {
        // A given keyring is taken as reachable without a trial call; the reason below is used
        // only when the pointer is null.
        reachable = m_keyring != nullptr;
        reason = QStringLiteral("no keyring given");
    } else if (!bus.isConnected()) {
        reason = QStringLiteral("no session bus");
    } else {
        // ListNames gives the services running now, ListActivatableNames those the bus can start
        // on demand. A keyring that is installed but not yet started shows up only in the second
        // list.
        const QString listRunning = QStringLiteral("ListNames");
        QCoro::Task<QStringList> askingRunning = busNames(bus, listRunning);
        const QStringList running = co_await std::move(askingRunning);
        const QString listActivatable = QStringLiteral("ListActivatableNames");
        QCoro::Task<QStringList> askingActivatable = busNames(bus, listActivatable);
        const QStringList activatable = co_await std::move(askingActivatable);
        for (const QString& name : keyringBusNames()) {
            if (running.contains(name) || activatable.contains(name)) {
                reachable = true;
                break;
            }
        }
        reason = QStringLiteral("no secret service on the session bus");
    }
    if (reachable) {
        // The move runs while the mode is still probing, which holds other operations of this
        // store back in ensureProbed(). If they could run now, a fresh write to the keyring might
        // be overwritten by the older value from the file.
        QCoro::Task<> moving = moveFileIntoKeyring();
        co_await std::move(moving);
        // The move itself may have found the keyring gone and chosen the file; that choice must
        // not be overwritten.
        if (m_mode == Mode::probing) {
            m_mode = Mode::keyring;
        }
    } else {
        useFile(reason);
    }
    // Comes after both branches have settled the mode, because the waiting operations act on it as
    // soon as they resume. A path that skipped this would leave them waiting for good.
    probe->done.complete();
}

QString KeychainSecretStore::filePath() const {
    // An empty folder means the application's data folder; saveSecretFile() creates it if needed.
    const QString folder = m_fileFolder.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                               : m_fileFolder;
    return QDir(folder).filePath(QString::fromLatin1(fileName));
}

void KeychainSecretStore::useFile(const QString& reason) {
    // Several jobs may find the keyring gone; the first reason is logged and reported, later ones
    // are dropped.
    if (m_mode == Mode::file) {
        return;
    }
    // Set before the report, so a listener that uses this store from its callback already gets the
    // file.
    m_mode = Mode::file;
    logDebug(kSecretStoreTag,
             QStringLiteral("⚠️ no keyring reachable (%1): secrets are kept in %2, readable by this user "
                            "only")
                 .arg(reason, filePath()),
             LogArea::db);
    reportKeyringMissing();
}

// Reads the file afresh each time: other store objects of this process may have written it meanwhile.
SecretResult KeychainSecretStore::runInFile(Op op, const QString& key, const QString& value) {
    // Nothing in this method suspends, so no other coroutine on the same thread can run between
    // loading the file and saving it. An await in between could lose an entry that another store
    // wrote meanwhile.
    const QString path = filePath();
    Json entries;
    QString error;
    const FileState state = loadSecretFile(path, entries, error);
    // Reads and removals stop at a refused file and leave it in place; a write goes on with a new
    // one.
    if (state == FileState::failed && op != Op::write) {
        logDebug(kSecretStoreTag, QStringLiteral("secret file refused: ") + error, LogArea::db);
        return SecretResult::failed(error);
    }
    if (state == FileState::failed) {
        if (!notOwnerOnly(path).isEmpty()) {
            // Whatever it holds may have been read by others: it is not written to, but replaced.
            logDebug(kSecretStoreTag, QStringLiteral("secret file refused, replacing it: ") + error, LogArea::db);
        } else {
            logDebug(kSecretStoreTag, QStringLiteral("secret file unreadable, replacing it: ") + error, LogArea::db);
        }
        QFile::remove(path);
        // The failed load may have left `entries` null, so the new file is built from an empty
        // object. It will hold just the value being written.
        entries = Json::object();
    }
    const std::string service = m_service.toStdString();
    const std::string name = key.toStdString();
    // operator[] adds an absent service as null, which the check below turns into an object. For a
    // read this stays in memory, as nothing is saved.
    Json& mine = entries[service];
    if (!mine.is_object()) {
        mine = Json::object();
    }
    switch (op) {
    case Op::read: {
        const auto it = mine.find(name);
        if (it == mine.end() || !it->is_string()) {
            return SecretResult::missing();
        }
        return SecretResult::ok(QString::fromStdString(it->get<std::string>()));
    }
    case Op::write:
        mine[name] = value.toStdString();
        break;
    case Op::remove:
        // Nothing was erased, so the file is not rewritten.
        if (mine.erase(name) == 0) {
            return SecretResult::missing();
        }
        break;
    }
    // Writes and removals meet here and save the whole document, including the entries of other
    // services loaded above.
    if (!saveSecretFile(path, entries, error)) {
        logDebug(kSecretStoreTag, QStringLiteral("secret file not written: ") + error, LogArea::db);
        return SecretResult::failed(error);
    }
    return SecretResult::ok();
}

// Sends one operation to the given keyring or to the network backend and turns the answer into a
// SecretResult. It may also call useFile() on the way, so callers look at m_mode after awaiting
// it.
QCoro::Task<SecretResult> KeychainSecretStore::runJob(Op op, const QString& key, const QString& value) {
    if (m_keyringGiven) {
        if (!m_keyring) {
            useFile(QStringLiteral("no keyring given"));
            co_return SecretResult::failed(QStringLiteral("no keyring given"));
        }
        QCoro::Task<SecretResult> job = op == Op::read    ? m_keyring->read(key)
                                        : op == Op::write ? m_keyring->write(key, value)
                                                          : m_keyring->remove(key);
        // A failure of a given keyring is passed on as it is and does not turn the store to the
        // file.
        co_return co_await std::move(job);
    }
    QString unavailable;
    NetworkBackend* backend = NetworkModule::backend(&unavailable);
    // Keyring jobs run inside the network backend, so without one there is no keyring to use
    // either.
    if (!backend) {
        useFile(unavailable);
        co_return SecretResult::failed(unavailable);
    }
    const NetworkBackend::KeychainOp job = op == Op::read    ? NetworkBackend::KeychainOp::read
                                           : op == Op::write ? NetworkBackend::KeychainOp::write
                                                             : NetworkBackend::KeychainOp::remove;
    // Bridges the backend's callback to this coroutine: the callback completes it with the
    // outcome, and the wait below resumes with that value.
    Completer<KeychainOutcome> finished;
    backend->runKeychainJob(job, m_service, key, value,
                            [finished](const KeychainOutcome& outcome) mutable { finished.complete(outcome); });
    QCoro::Task<KeychainOutcome> waiting = finished.future();
    const KeychainOutcome outcome = co_await std::move(waiting);

    switch (outcome.status) {
    case KeychainOutcome::Status::ok:
        co_return SecretResult::ok(outcome.secret);
    // Kept apart from a failure because run() moves a secret over from the file only when the
    // keyring reports it missing.
    case KeychainOutcome::Status::notFound:
        co_return SecretResult::missing();
    case KeychainOutcome::Status::noBackend:
        // No keyring service answers at all, so the store turns to its file. run() then repeats
        // the operation there, and the failure returned here does not reach its caller.
        useFile(outcome.error.isEmpty() ? QStringLiteral("no backend") : outcome.error);
        co_return SecretResult::failed(outcome.error);
    // One failed job, such as a refused unlock, says nothing about the keyring being gone, so the
    // mode stays.
    case KeychainOutcome::Status::failed:
        break;
    }
    // The numeric code stands in when the backend gives no text: code 5 becomes "keyring error 5".
    co_return SecretResult::failed(outcome.error.isEmpty() ? QStringLiteral("keyring error %1").arg(outcome.code)
                                                           : outcome.error);
}
