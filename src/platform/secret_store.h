#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The outcome of one secure-store operation. A missing entry is an answer, not a failure: callers tell
// "nothing stored" apart from "the store could not be asked".
struct SecretResult {
    enum class Status { ok, missing, backendFailed };

    Status status = Status::ok;
    QString value; // the secret, for a successful read
    QString error; // what the backend said, for backendFailed; never holds the secret

    bool isOk() const { return status == Status::ok; }
    bool isMissing() const { return status == Status::missing; }
    bool isFailed() const { return status == Status::backendFailed; }

    static SecretResult ok(QString value = QString()) { return {Status::ok, std::move(value), {}}; }
    static SecretResult missing() { return {Status::missing, {}, {}}; }
    static SecretResult failed(QString error) { return {Status::backendFailed, {}, std::move(error)}; }
};

// The secure credential store: tokens and the remembered password. Entries are texts under a key.
// Operations are asynchronous; they never throw.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // ok with the value, missing, or backendFailed.
    virtual QCoro::Task<SecretResult> read(QString key) = 0;
    // ok or backendFailed.
    virtual QCoro::Task<SecretResult> write(QString key, QString value) = 0;
    // ok, missing (the store knows there was nothing to remove) or backendFailed.
    virtual QCoro::Task<SecretResult> remove(QString key) = 0;

    // The process-wide store: the system keyring, created on first use.
    static SecretStore& instance();
    static std::shared_ptr<SecretStore> sharedInstance();
    // Replaces the process-wide store (tests); nullptr goes back to the keyring on next use.
    static void setInstance(std::shared_ptr<SecretStore> store);

    // Called once, on the UI thread, the first time a store of this process finds no keyring and keeps its
    // secrets in the user-only file instead; at once when that has happened already. The user is told that
    // local data is protected by file permissions alone.
    static void setKeyringMissingListener(std::function<void()> listener);
    static bool isKeyringMissing();

protected:
    static void reportKeyringMissing();
};

// Secrets in memory for the life of the object: the test store. Failures can be staged for tests.
class InMemorySecretStore final : public SecretStore {
public:
    QCoro::Task<SecretResult> read(QString key) override;
    QCoro::Task<SecretResult> write(QString key, QString value) override;
    QCoro::Task<SecretResult> remove(QString key) override;

    // Synchronous forms, for test checks.
    SecretResult readNow(const QString& key);
    SecretResult writeNow(const QString& key, const QString& value);
    SecretResult removeNow(const QString& key);

    bool contains(const QString& key) const { return m_values.contains(key); }
    QStringList keys() const { return m_values.keys(); }

    enum class Op { read, write, remove };

    // Every operation fails with `error` while set.
    void setFailure(std::optional<QString> error) { m_failure = std::move(error); }
    // The next `count` operations `op` on `key` fail with `error`.
    void failNext(Op op, const QString& key, int count, const QString& error);
    // How many reads of `key` were made.
    int readCount(const QString& key) const { return m_readCounts.value(key); }

private:
    std::optional<QString> stagedFailure(Op op, const QString& key);

    struct Staged {
        int count = 0;
        QString error;
    };

    QHash<QString, QString> m_values;
    std::optional<QString> m_failure;
    QHash<QString, Staged> m_staged; // by operation and key
    QHash<QString, int> m_readCounts;
};

// The system keyring through QtKeychain (the secret service on Linux). Before the first operation it
// checks that a keyring can be reached on the session bus. When none can (many minimal desktops have
// none), secrets go to one file that only the user can read, "secrets.json" in `fileFolder` (the
// application's data folder when empty), so a restart keeps the session and the message database keys;
// one warning is logged and the keyring-missing listener is told. With a keyring, a secret is looked for
// in the keyring and then in the file; whatever the file holds moves into the keyring, so a keyring that
// appears between two starts finds what the start without it kept. A file whose permissions are not
// owner-only is neither read nor left behind. Keep the store alive until its operations have completed
// (the process-wide one lives for the whole run).
class KeychainSecretStore final : public SecretStore {
public:
    static constexpr const char* fileName = "secrets.json";

    explicit KeychainSecretStore(QString service = QStringLiteral("Pelora"), QString fileFolder = QString());
    // Tests: `keyring` stands for the system keyring (nullptr: none can be reached); the bus is not asked.
    KeychainSecretStore(QString service, QString fileFolder, std::shared_ptr<SecretStore> keyring);
    ~KeychainSecretStore() override;

    QCoro::Task<SecretResult> read(QString key) override;
    QCoro::Task<SecretResult> write(QString key, QString value) override;
    QCoro::Task<SecretResult> remove(QString key) override;

    // True once the store keeps its secrets in the user-only file because no keyring is reachable.
    bool isUsingFile() const { return m_mode == Mode::file; }
    // The file used without a keyring.
    QString filePath() const;

private:
    enum class Mode { unprobed, probing, keyring, file };
    enum class Op { read, write, remove };

    QCoro::Task<SecretResult> run(Op op, QString key, QString value);
    QCoro::Task<> ensureProbed();
    QCoro::Task<SecretResult> runJob(Op op, const QString& key, const QString& value);
    SecretResult runInFile(Op op, const QString& key, const QString& value);
    // The file's answer, missing without touching anything when there is no file.
    SecretResult readFileQuietly(const QString& key);
    // True when the file held `key` and no longer does.
    bool removeFromFileQuietly(const QString& key);
    QCoro::Task<> moveFileIntoKeyring();
    void useFile(const QString& reason);

    struct ProbeState;

    QString m_service;
    QString m_fileFolder;
    bool m_keyringGiven = false;
    std::shared_ptr<SecretStore> m_keyring;
    Mode m_mode = Mode::unprobed;
    std::shared_ptr<ProbeState> m_probe;
};
