#pragma once

#include "local_service/local_service.h"
#include "platform/preferences.h"
#include "support/fake_connectivity.h"
#include "support/in_memory_preferences.h"
#include "utils/async/manual_clock.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <utility>

class InMemorySecretStore;

namespace testkit {

using Json = nlohmann::ordered_json;

// The seed users tests share: ann 7, ben 9, cid 11, dee 13.
constexpr qint64 kAnn = 7;
constexpr qint64 kBen = 9;
constexpr qint64 kCid = 11;
constexpr qint64 kDee = 13;

// Every seed user's password: "<account>-pw".
QString seedPassword(const QString& account);
// One user of a seed as the local service reads it: nickname "Nick <account>", an address
// "<account>@example.invalid", status 1.
Json seedUser(qint64 id, const QString& account, const QString& permission = QStringLiteral("1,2"));
// A seed of users only, ann and ben unless told.
Json usersSeed(const QList<std::pair<qint64, QString>>& users = {{kAnn, QStringLiteral("ann")},
                                                                 {kBen, QStringLiteral("ben")}});
// Ann (who may create groups) befriended with ben and `extraFriends` more users, "f<id>" from id `firstExtra`
// on: the seed's "users" and "friends", for a test to add its rooms to.
Json annWithFriendsSeed(int extraFriends, qint64 firstExtra);

// Client code against the local service in one process: in-memory preferences and secure store, the
// settings loaded, a connectivity the test sets (connected), and the service over real loopback with real
// crypto as the only API host. Everything is put back when the fixture goes.
class LocalServiceFixture {
public:
    struct Options {
        // Installs a manual clock standing at this time; the service's sign-in expiries and its own time
        // limits (route delays, hub time-outs) then follow it too.
        std::optional<qint64> manualClockAtMs;
        // Points the client's API host at the service.
        bool asApiHost = true;
        // A service running elsewhere (another process): start() listens on nothing and points the client's
        // API host at this origin instead.
        QString externalOrigin;
    };

    struct SignInOptions {
        // Forgets the REST client's state first, as a fresh start of the client does.
        bool resetClient = true;
        // Fetches the upload configuration beside the user, as the sign-in page does.
        bool withUploadConfig = false;
        int timeoutSeconds = 10;
    };

    explicit LocalServiceFixture(Json seed = usersSeed());
    LocalServiceFixture(Json seed, Options options);
    ~LocalServiceFixture();

    LocalServiceFixture(const LocalServiceFixture&) = delete;
    LocalServiceFixture& operator=(const LocalServiceFixture&) = delete;

    // Listens and installs the client side; false when the service could not listen.
    bool start();

    localsvc::LocalService& service() { return *m_service; }
    localsvc::StateStore& state() { return m_service->state(); }
    InMemoryPreferences& prefs() { return *m_prefs; }
    InMemorySecretStore& secrets() { return *m_secrets; }
    FakeConnectivity& connectivity() { return m_connectivity; }
    // Only with Options::manualClockAtMs.
    ManualClock& clock() { return m_clock->clock(); }
    bool hasManualClock() const { return m_clock != nullptr; }

    // The REST route of a path below "/chatapi", as the service's knobs name it.
    static QString route(const QString& path) { return QStringLiteral("/chatapi") + path; }
    // Requests the service saw on "/chatapi<path>".
    int count(const QString& path) { return m_service->knobs().requestCount(route(path)); }

    // Signs in as the sign-in page does: "/login/auth" without a login, the tokens stored, the session state
    // cleared, then the user fetched and stored.
    bool signIn(const QString& account, const QString& password, const SignInOptions& options);
    bool signIn(const QString& account, const QString& password) { return signIn(account, password, {}); }
    bool signIn(const QString& account) { return signIn(account, seedPassword(account), {}); }
    // Stores a token the service issued for `userId` outside any sign-in, for tests that need a valid
    // bearer but no sign-in of their own.
    // `expiresIn` as TokenModel counts it.
    void storeIssuedToken(qint64 userId, int expiresIn = 3600);

private:
    Options m_options;
    std::shared_ptr<InMemoryPreferences> m_prefs;
    std::shared_ptr<InMemorySecretStore> m_secrets;
    std::unique_ptr<ScopedManualClock> m_clock;
    FakeConnectivity m_connectivity{Connectivity::State::connected};
    std::unique_ptr<localsvc::LocalService> m_service;
    bool m_started = false;
};

} // namespace testkit
