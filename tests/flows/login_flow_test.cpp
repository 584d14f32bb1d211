// The sign-in sequence without the page, against the in-process local service on the manual clock: one
// sign-in per submission window, the service's refusals, no half-signed-in state, the cooldown, the
// remember rule, and where the user's local data is opened.

#include "../auth/auth_cases.h"
#include "flow_rig.h"
#include "flows/login_flow.h"
#include "l10n/app_localizations.h"
#include "local/message_local_store.h"
#include "local_service/service_reply.h"
#include "main/test_registry.h"
#include "support/log_capture.h"

#include <QSignalSpy>

using namespace flowtest;

namespace {

// The service path of the sign-in request, used both to count requests with rig.count and to pick
// the route that is delayed, dropped or answered with a forced reply.
const QString kAuth = QStringLiteral("/login/auth");

// A flow with its hooks recorded.
struct Flow {
    // Together with the members below, this is written by hooks that hold a pointer to this
    // struct. They are declared before flow, so they are destroyed after it and a hook called
    // during its destruction still finds them.
    QList<Trip> trips;
    QList<qint64> openedUsers;
    QStringList failures;
    int hubStarts = 0;
    // Read when the hub starts, not when the hook is set, so a case may switch it on after
    // building the Flow.
    bool hubFails = false;
    std::unique_ptr<LoginFlow> flow;

    // The hooks capture this, so a Flow must stay at one address for its whole life. With
    // recordOpening false, onUserLogin stays unset; the local-data case relies on that to see the
    // message store itself open.
    explicit Flow(bool recordOpening = true, MediaCacheService* cache = nullptr) {
        LoginFlow::Hooks hooks;
        hooks.mediaCache = cache;
        if (recordOpening) {
            hooks.onUserLogin = [this](qint64 id) { openedUsers.append(id); };
        }
        hooks.bootstrapHub = [this]() -> QCoro::Task<> {
            // Counted before the throw, so a failed start counts as well: the hub-failure case
            // still expects 1.
            ++hubStarts;
            if (hubFails) {
                throw std::runtime_error("hub unreachable");
            }
            // This makes the lambda a coroutine, so the exception above is kept in the task and
            // reaches whoever awaits it instead of escaping from the call itself.
            co_return;
        };
        hooks.go = [this](const QString& location, const QVariantMap& extra) {
            trips.append({location, extra});
        };
        flow = std::make_unique<LoginFlow>(hooks);
        QObject::connect(flow.get(), &LoginFlow::failed,
                         [this](const QString& text) { failures.append(text); });
    }
    // Starts a submission and lets it run on; true when it ended at once (the window was closed).
    bool submit(const QString& name, const QString& password) {
        // The probe is kept in running because the submission goes on after this method returns.
        // isDone is read before any event is pumped, so a submission waiting for the service's
        // answer gives false.
        running.append(std::make_shared<TaskProbe<void>>(flow->submit(name, password)));
        return running.last()->isDone();
    }
    // True only says that loading has ended, not that the user is signed in: a wrong password
    // gives true as well. Check wentToChat or failures for the outcome.
    bool signIn(const QString& name, const QString& password) {
        submit(name, password);
        return waitIdle();
    }
    // Needs a living flow, so it must not be called once flow has been reset. When nothing is
    // loading, the condition already holds.
    bool waitIdle() {
        return pumpUntil([this] { return !flow->isLoading(); });
    }
    bool wentToChat() const { return !trips.isEmpty() && trips.last().location == u"/chat"; }

    QList<std::shared_ptr<TaskProbe<void>>> running;
};

} // namespace

// Each case builds its own Rig and Flow. A slot ending in _data supplies the rows for the case of
// the same name, and the column names and types must match its QFETCH lines.
class LoginFlowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void signsInTrimmedNameAndExactPassword();
    void hubFailureStillReachesChat();
    void longProfileTextsAreCutBeforeTheyAreStored();
    void doubleSubmissionSignsInOnce_data();
    void doubleSubmissionSignsInOnce();
    void refusalLeavesEarlierSession_data();
    void refusalLeavesEarlierSession();
    void failedUserFetchLeavesNoToken_data();
    void failedUserFetchLeavesNoToken();
    void slowSignInShowsServerErrorAndClearsTheSession();
    void cooldownRunsThreeSecondsFromSubmission();
    void rememberRule_data();
    void rememberRule();
    void draftRememberedWhenItHoldsAPassword_data();
    void draftRememberedWhenItHoldsAPassword();
    void localDataBindsTheCacheOnlyWhileThePageExists_data();
    void localDataBindsTheCacheOnlyWhileThePageExists();
};

// Qt Test calls this before each case and again before each data row, so the displayed texts are
// compared under the same language whatever the machine is set to.
void LoginFlowTest::init() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh-CN")});
}

void LoginFlowTest::signsInTrimmedNameAndExactPassword() {
    // The Rig is declared before the Flow here and in the other cases, so it is destroyed after it
    // and the flow does not outlive its service and stores.
    Rig rig;
    // A password with spaces around it must reach the service as typed.
    rig.service.state().addUser({11, QStringLiteral("cat"), QStringLiteral(" cat pw "),
                                 Json{{"id", 11},
                                      {"account", "cat"},
                                      {"gender", 2},
                                      {"status", 1},
                                      {"regTimer", "2025-01-02T03:04:05Z"},
                                      {"permission", "1"}}});
    Flow f;
    // Both spies must be attached before the submission, because loading starts inside submit and
    // an earlier signal would be missed.
    QSignalSpy loading(f.flow.get(), &LoginFlow::loadingChanged);
    QSignalSpy finished(f.flow.get(), &LoginFlow::finished);
    f.submit(QStringLiteral("  cat "), QStringLiteral(" cat pw "));
    QVERIFY(f.flow->isLoading());
    QVERIFY(f.waitIdle());

    QVERIFY2(f.wentToChat(), qPrintable(f.failures.join(u'|')));
    QCOMPARE(f.trips.size(), 1);
    QCOMPARE(rig.count(kAuth), 1);
    QCOMPARE(StorageProvider::getPlayerInfo()->id, 11);
    QVERIFY(!storedSecret(rig, StorageProvider::userTokenKey).isEmpty());
    QCOMPARE(f.openedUsers, QList<qint64>{11});
    QCOMPARE(f.hubStarts, 1);
    QVERIFY(UploadConfig::loadCached().has_value());
    // The device the service recorded for the session must be the one kept locally. The empty
    // fallback makes a missing local device fail the comparison instead of being dereferenced.
    QCOMPARE(rig.service.logins().activeSession(11)->device,
             StorageProvider::getLoginSessionDevice().value_or(QString()));
    // One change when loading starts and one when it ends; a third would mean the state flickered
    // on the way.
    QCOMPARE(loading.size(), 2);
    QCOMPARE(finished.size(), 1);
    QVERIFY(f.failures.isEmpty());
}

void LoginFlowTest::longProfileTextsAreCutBeforeTheyAreStored() {
    Rig rig;
    const std::string huge(400'000, 'x');
    rig.service.state().addUser({12, QStringLiteral("dog"), QStringLiteral("dog pw"),
                                 Json{{"id", 12},
                                      {"account", "dog"},
                                      {"nickName", huge},
                                      {"signature", huge},
                                      {"gender", 2},
                                      {"status", 1},
                                      {"regTimer", "2025-01-02T03:04:05Z"},
                                      {"permission", "1"}}});
    Flow f;
    QVERIFY(f.signIn(QStringLiteral("dog"), QStringLiteral("dog pw")));
    QVERIFY2(f.wentToChat(), qPrintable(f.failures.join(u'|')));
    // The stored user, read back from the preferences file: a name of 100 characters, a signature of 5,000.
    const std::optional<PlayerinfoModel> stored = StorageProvider::getPlayerInfo();
    QVERIFY(stored);
    // The cut text is the limit plus one ellipsis character: 400,000 x become 100 x and U+2026, so
    // 101 characters are stored, and 5,001 for the signature.
    QCOMPARE(stored->nickName, QString(100, u'x') + QChar(0x2026));
    QCOMPARE(stored->signature, QString(5000, u'x') + QChar(0x2026));
}

void LoginFlowTest::hubFailureStillReachesChat() {
    Rig rig;
    Flow f;
    f.hubFails = true;
    // Must exist before the sign-in, since the line it looks for is logged while the sign-in runs.
    LogCapture log;
    QVERIFY(f.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    QVERIFY(f.wentToChat());
    QCOMPARE(f.hubStarts, 1);
    QVERIFY(log.contains(QStringLiteral("[Login] SignalR bootstrap failed: hub unreachable")));
}

void LoginFlowTest::doubleSubmissionSignsInOnce_data() {
    QTest::addColumn<QString>("password");
    QTest::newRow("signs in") << QStringLiteral("ann-pw");
    QTest::newRow("refused at once") << QStringLiteral("wrong");
}

void LoginFlowTest::doubleSubmissionSignsInOnce() {
    QFETCH(QString, password);
    Rig rig;
    Flow f;
    QVERIFY(f.flow->canSubmit());
    // False means the first submission is still waiting for its answer. The second one below gives
    // true because it is turned away at once, without a request.
    QVERIFY(!f.submit(QStringLiteral("ann"), password));
    QVERIFY(!f.flow->canSubmit());
    QVERIFY(f.submit(QStringLiteral("ann"), password));
    QVERIFY(f.waitIdle());
    // However fast the answer came, the window stays closed for the rest of the 3 s.
    QVERIFY(f.submit(QStringLiteral("ann"), password));
    QVERIFY(!f.flow->isLoading());
    // Three submissions, one request: the second came while loading, the third during the
    // cooldown, as the manual clock has not moved since the first.
    QCOMPARE(rig.count(kAuth), 1);
    QCOMPARE(f.trips.size(), password == u"ann-pw" ? 1 : 0);
}

void LoginFlowTest::refusalLeavesEarlierSession_data() {
    authcases::signInRefusals();
}

void LoginFlowTest::refusalLeavesEarlierSession() {
    QFETCH(QString, password);
    QFETCH(int, failure);
    QFETCH(QString, shown);
    Rig rig;
    // An earlier session of someone else stays as it was.
    QVERIFY(rig.signIn(QStringLiteral("ben"), QStringLiteral("ben-pw")));
    // Read before ann's attempt, so the later comparison shows that ben's token was neither
    // removed nor replaced.
    const QString earlierToken = storedSecret(rig, StorageProvider::userTokenKey);
    // Failure 1 drops the request and 2 forces an error reply; with other values the service
    // answers by itself, and the password of the row decides.
    if (failure == 1) {
        rig.service.knobs().dropRequests(route(kAuth));
    } else if (failure == 2) {
        // The HTTP status is 200 and the 500 stands only in the reply body, so the flow has to
        // recognise the failure from the body.
        rig.service.knobs().forceStatus(
            route(kAuth), 200, -1, localsvc::ServiceReply::failure(500, QStringLiteral("server_error")).body);
    }
    Flow f;
    QVERIFY(f.signIn(QStringLiteral("ann"), password));
    QCOMPARE(f.failures, QStringList{shown});
    QVERIFY(f.trips.isEmpty());
    QCOMPARE(storedSecret(rig, StorageProvider::userTokenKey), earlierToken);
    QCOMPARE(StorageProvider::getPlayerInfo()->id, 9);
    QVERIFY(f.openedUsers.isEmpty());
    QCOMPARE(f.hubStarts, 0);
}

void LoginFlowTest::failedUserFetchLeavesNoToken_data() {
    QTest::addColumn<bool>("timesOut");
    QTest::addColumn<QString>("shown");
    // A refusal shows the service's own text, while a timeout has no such text and shows the fixed
    // one.
    QTest::newRow("refused") << false << QStringLiteral("用户不可用");
    QTest::newRow("no answer within 10 s") << true << kServerError;
}

void LoginFlowTest::failedUserFetchLeavesNoToken() {
    QFETCH(bool, timesOut);
    QFETCH(QString, shown);
    Rig rig;
    int served = 0;
    rig.service.setSealedRequestObserver([&served](const localsvc::SealedRequest& r) {
        served += r.path == kSelf ? 1 : 0;
    });
    if (timesOut) {
        // Held in real time, so the 10 s limit on the manual clock passes first and the request still ends
        // within this case (a request cut off by the service's end would reach the next case's session).
        rig.service.knobs().setDelay(route(kSelf), 1500);
    } else {
        rig.service.knobs().forceStatus(
            route(kSelf), 200, -1, localsvc::ServiceReply::failure(403, QStringLiteral("用户不可用")).body);
    }
    Flow f;
    f.submit(QStringLiteral("ann"), QStringLiteral("ann-pw"));
    if (timesOut) {
        // The clock may move only once the user request has arrived; advancing it earlier would
        // not count against this request's limit.
        QVERIFY(pumpUntil([&] { return rig.count(kSelf) == 1; }));
        // With the 10 s limit this stops at 9,999 ms, where the flow must still be loading; the
        // single millisecond added below ends it.
        rig.clock->advance(LoginFlow::userLimitMs - 1);
        drainEvents();
        QVERIFY(f.flow->isLoading());
        rig.clock->advance(1);
    }
    QVERIFY(f.waitIdle());
    QCOMPARE(f.failures, QStringList{shown});
    QVERIFY(f.trips.isEmpty());
    // The sign-in request itself was answered, so the missing tokens below are the result of the
    // failed user fetch, not of a refused sign-in.
    QCOMPARE(rig.count(kAuth), 1);
    QCOMPARE(storedSecret(rig, StorageProvider::userTokenKey), QStringLiteral("<none>"));
    QCOMPARE(storedSecret(rig, StorageProvider::refreshTokenKey), QStringLiteral("<none>"));
    QVERIFY(!StorageProvider::getPlayerInfo());
    QVERIFY(f.openedUsers.isEmpty());
    // The login device stays.
    QVERIFY(StorageProvider::getLoginSessionDevice().has_value());
    if (timesOut) {
        QVERIFY(pumpUntil([&served] { return served == 1; }));
    }
    // The observer holds a reference to the local served, which is destroyed before the rig, so it
    // has to be removed here.
    rig.service.setSealedRequestObserver(nullptr);
}

// "/login/auth" that has not answered after 10 s: the user gets the fixed server-error text, and no session is
// left stored, not even the one from before, and the encrypted session starts afresh.
void LoginFlowTest::slowSignInShowsServerErrorAndClearsTheSession() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ben"), QStringLiteral("ben-pw")));
    // Checked beforehand so that the missing session id at the end proves it was cleared, not that
    // it never existed.
    QVERIFY(CryptoSessionManager::instance().sessionId().has_value());
    // The service holds the request in real time; the 10 s limit runs on the manual clock, so it passes first.
    rig.service.knobs().setDelay(route(kAuth), 1500);
    Flow f;
    f.submit(QStringLiteral("ann"), QStringLiteral("ann-pw"));
    // ben's sign-in was the first.
    QVERIFY(pumpUntil([&] { return rig.count(kAuth) == 2; }));
    rig.clock->advance(LoginFlow::authLimitMs - 1);
    drainEvents();
    QVERIFY(f.flow->isLoading());
    QVERIFY(f.failures.isEmpty());
    rig.clock->advance(1);
    QVERIFY(f.waitIdle());

    QCOMPARE(f.failures, QStringList{kServerError});
    QVERIFY(f.trips.isEmpty());
    QCOMPARE(f.hubStarts, 0);
    QVERIFY(f.openedUsers.isEmpty());
    QCOMPARE(storedSecret(rig, StorageProvider::userTokenKey), QStringLiteral("<none>"));
    QCOMPARE(storedSecret(rig, StorageProvider::refreshTokenKey), QStringLiteral("<none>"));
    QVERIFY(!rig.prefs->getInt(QString::fromLatin1(StorageProvider::tokenExpiryKey)).has_value());
    QVERIFY(!StorageProvider::getPlayerInfo());
    QVERIFY(!CryptoSessionManager::instance().sessionId().has_value());
    // The login device and the sign-in window stay: the user may try again once the cooldown is over.
    QVERIFY(StorageProvider::getLoginSessionDevice().has_value());
    QVERIFY(f.flow->canSubmit());

    // The held request ends within this case, so its late answer reaches no later one.
    QVERIFY(pumpUntil([&] { return rig.service.logins().activeSession(7).has_value(); }));
}

void LoginFlowTest::cooldownRunsThreeSecondsFromSubmission() {
    Rig rig;
    Flow f;
    QSignalSpy cooling(f.flow.get(), &LoginFlow::coolingDownChanged);
    QVERIFY(f.signIn(QStringLiteral("ann"), QStringLiteral("wrong")));
    QVERIFY(f.flow->isCoolingDown());
    rig.clock->advance(LoginFlow::cooldownMs - 1);
    QVERIFY(f.flow->isCoolingDown());
    // At 2,999 ms even the right password is turned away at once, and the request count stays at
    // 1.
    QVERIFY(f.submit(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    QCOMPARE(rig.count(kAuth), 1);
    rig.clock->advance(1);
    // The attempt made at 2,999 ms did not restart the cooldown, or it would still be running at
    // 3,000 ms.
    QVERIFY(!f.flow->isCoolingDown());
    QCOMPARE(cooling.size(), 2);
    QVERIFY(f.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    QCOMPARE(rig.count(kAuth), 2);
    QVERIFY(f.wentToChat());

    // A slow sign-in outlasts the cooldown: the window still stays closed while it loads.
    rig.service.knobs().setDelay(route(kAuth), 600);
    // The successful sign-in at 3,000 ms opened a cooldown of its own, so the clock moves to 6,000
    // ms before the next submission can be accepted.
    rig.clock->advance(LoginFlow::cooldownMs);
    f.submit(QStringLiteral("ann"), QStringLiteral("ann-pw"));
    QVERIFY(pumpUntil([&] { return rig.count(kAuth) == 3; }));
    // Now 3 s after the third submission: the cooldown is over, but the 10 s limit is not reached,
    // so loading alone keeps the window closed.
    rig.clock->advance(LoginFlow::cooldownMs);
    QVERIFY(f.flow->isLoading());
    QVERIFY(!f.flow->isCoolingDown());
    QVERIFY(!f.flow->canSubmit());
    QVERIFY(f.waitIdle());
    QVERIFY(f.flow->canSubmit());
}

void LoginFlowTest::rememberRule_data() {
    authcases::rememberChoices();
}

void LoginFlowTest::rememberRule() {
    QFETCH(bool, remember);
    Rig rig;
    Flow f;
    // Set before saveDraft, because the flag decides whether the draft keeps the typed password.
    f.flow->setRememberPassword(remember);
    f.flow->saveDraft(QStringLiteral("ann"), QStringLiteral("typed-pw"));
    drainEvents();
    QCOMPARE(storedSecret(rig, StorageProvider::loginDraftPasswordKey),
             remember ? QStringLiteral("typed-pw") : QString());
    QVERIFY(f.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    QVERIFY(f.wentToChat());
    QCOMPARE(storedSecret(rig, StorageProvider::loginDraftPasswordKey),
             remember ? QStringLiteral("ann-pw") : QString());
    QCOMPARE(rig.prefs->getString(QString::fromLatin1(StorageProvider::loginDraftAccountKey)),
             std::optional<QString>(QStringLiteral("ann")));
    QCOMPARE(rig.prefs->getBool(QString::fromLatin1(StorageProvider::loginDraftRememberKey)),
             std::optional<bool>(remember));
    // The password never lands in the preferences, whatever the flag.
    for (const QString& key : rig.prefs->keys()) {
        QVERIFY2(rig.prefs->getString(key).value_or(QString()) != u"ann-pw", qPrintable(key));
    }
}

void LoginFlowTest::draftRememberedWhenItHoldsAPassword_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("flag"); // -1 not stored
    QTest::addColumn<bool>("remember");
    QTest::newRow("no flag, password") << QStringLiteral("ann-pw") << -1 << true;
    QTest::newRow("no flag, no password") << QString() << -1 << false;
    QTest::newRow("flag off") << QString() << 0 << false;
    QTest::newRow("flag on") << QStringLiteral("ann-pw") << 1 << true;
}

void LoginFlowTest::draftRememberedWhenItHoldsAPassword() {
    QFETCH(QString, password);
    QFETCH(int, flag);
    QFETCH(bool, remember);
    Rig rig;
    // A flag of -1 also counts as true here, so the draft is first saved as remembered; removing
    // the key afterwards leaves a password without a flag, and readDraft must decide from the
    // password alone.
    runTask(StorageProvider::saveLoginDraft(QStringLiteral("ann"), password, flag != 0));
    if (flag < 0) {
        rig.prefs->remove(QString::fromLatin1(StorageProvider::loginDraftRememberKey));
    }
    Flow f;
    const std::optional<LoginFlow::Draft> draft = runTask(f.flow->readDraft());
    QVERIFY(draft.has_value());
    QCOMPARE(draft->account, QStringLiteral("ann"));
    QCOMPARE(draft->password, password);
    QCOMPARE(draft->remember, remember);
}

void LoginFlowTest::localDataBindsTheCacheOnlyWhileThePageExists_data() {
    QTest::addColumn<bool>("pageStays");
    QTest::newRow("page stays") << true;
    QTest::newRow("page closed during the sign-in") << false;
}

void LoginFlowTest::localDataBindsTheCacheOnlyWhileThePageExists() {
    QFETCH(bool, pageStays);
    Rig rig;
    // Declared before the Flow that holds a pointer to it, so it is destroyed later.
    MediaCacheService cache;
    // Holding the user fetch leaves a gap after the sign-in request in which the page can be
    // closed.
    rig.service.knobs().setDelay(route(kSelf), 500);
    auto f = std::make_unique<Flow>(false, &cache);
    f->submit(QStringLiteral("ann"), QStringLiteral("ann-pw"));
    QVERIFY(pumpUntil([&] { return rig.count(kSelf) == 1; }));
    if (!pageStays) {
        // Only the LoginFlow goes. The surrounding Flow must stay, since the running submission
        // still calls its hooks and the hub start is counted there.
        f->flow.reset();
    }
    rig.clock->advance(500);
    // The sign-in goes on either way and stores the user; only a living page gets the chat tab.
    QVERIFY(pumpUntil([&] { return StorageProvider::getPlayerInfo().has_value(); }));
    // A closed page makes no trip to wait for, so the hub start shows that the sign-in went on.
    QVERIFY(pumpUntil([&] { return pageStays ? f->wentToChat() : f->hubStarts == 1; }));
    QVERIFY(pumpUntil([] { return MessageLocalStore::current() != nullptr; }));
    if (pageStays) {
        QVERIFY(pumpUntil([&] { return cache.boundUserId() == 7; }));
    } else {
        QVERIFY(f->trips.isEmpty());
        QCOMPARE(cache.boundUserId(), qint64(0));
    }
    // The current store is reached through a static call and not owned by the rig, so it is closed
    // here to keep it from staying open into the next row.
    runTask(MessageLocalStore::close());
}

PELORA_TEST_GUILESS_MAIN(LoginFlowTest)
#include "login_flow_test.moc"
