// The sign-in page driven like a user would, against the in-process local service: what the page shows
// while and after it signs in, presses while the legal notice is open, the button through the cooldown,
// the form's rules, and how the form follows and fills the stored draft. The sequence's own rules (no
// half-signed-in state, the remember rule, the limits) are tests/flows/login_flow_test.cpp's.

#include "auth_cases.h"
#include "auth_rig.h"
#include "fake_navigator.h"
#include "flows/login_flow.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "screens/login_screen.h"
#include "support/test_screenshot.h"
#include "utils/async/completer.h"

#include <QCheckBox>
#include <QLabel>
#include <QToolButton>

using namespace authtest;

namespace {

const QString kAuth = QStringLiteral("/login/auth");

// The page with its hooks recorded; the legal notice counts as agreed unless a test holds it.
struct Page {
    FakeNavigator navigator;
    QList<qint64> openedUsers;
    int hubStarts = 0;
    std::optional<Completer<bool>> notice; // held while set
    int noticeChecks = 0;
    std::unique_ptr<LoginScreen> screen;

    explicit Page(std::optional<QString> username = std::nullopt,
                  std::optional<QString> password = std::nullopt) {
        LoginScreen::Hooks hooks;
        hooks.flow.onUserLogin = [this](qint64 id) { openedUsers.append(id); };
        hooks.flow.bootstrapHub = [this]() -> QCoro::Task<> {
            ++hubStarts;
            co_return;
        };
        hooks.ensureAgreed = [this](QWidget*) -> QCoro::Task<bool> {
            ++noticeChecks;
            if (notice) {
                QCoro::Task<bool> wait = notice->future();
                co_return co_await std::move(wait);
            }
            co_return true;
        };
        screen = std::make_unique<LoginScreen>(&navigator, username, password, hooks);
        screen->resize(480, 820);
        screen->show();
        QVERIFY(pumpUntil([this] { return screen->isStarted() && noticeChecks >= 1; }));
    }

    QWidget* w() const { return screen.get(); }
    QString toast() const {
        return screen->scaffold()->isToastVisible() ? screen->scaffold()->toastText() : QString();
    }
    bool wentToChat() const {
        const auto gone = navigator.entriesOf(QStringLiteral("go"));
        return !gone.isEmpty() && gone.last().location == u"/chat";
    }
    void fill(const QString& name, const QString& password) {
        typeInto(w(), "usernameField", name);
        typeInto(w(), "passwordField", password);
    }
    bool waitIdle() {
        return pumpUntil([this] { return !screen->isLoading(); });
    }
};

} // namespace

class TestLoginScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void signsInTrimmedNameAndExactPassword();
    void doublePressSignsInOnce_data();
    void doublePressSignsInOnce();
    void refusalShowsMessageAndKeepsForm_data();
    void refusalShowsMessageAndKeepsForm();
    void slowSignInShowsServerError();
    void cooldownLastsThreeSeconds();
    void termsOffBlocksSubmission();
    void emptyFieldsShowValidators();
    void rememberRule_data();
    void rememberRule();
    void handOverStaysInMemory();
    void draftRestoredAtStart();
    void buttonsNavigate();
};

void TestLoginScreen::init() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh-CN")});
}

void TestLoginScreen::signsInTrimmedNameAndExactPassword() {
    Rig rig;
    rig.service.knobs().resetCounters();
    // A password with spaces around it must reach the service as typed.
    rig.service.state().addUser({11, QStringLiteral("cat"), QStringLiteral(" cat pw "),
                                 Json{{"id", 11},
                                      {"account", "cat"},
                                      {"gender", 2},
                                      {"status", 1},
                                      {"regTimer", "2025-01-02T03:04:05Z"},
                                      {"permission", "1"}}});
    Page page;
    page.fill(QStringLiteral("  cat "), QStringLiteral(" cat pw "));
    saveShot(page.w(), QStringLiteral("login_filled"));
    click(page.w(), "loginButton");
    QVERIFY(page.screen->isLoading());
    QVERIFY(child<QLineEdit>(page.w(), "usernameField")->isReadOnly());
    QVERIFY(!child<QPushButton>(page.w(), "registerButton")->isEnabled());
    QVERIFY(page.waitIdle());

    // The form's text reaches the flow: the name trimmed, the password as typed.
    QVERIFY2(page.wentToChat(), qPrintable(page.toast()));
    QCOMPARE(rig.count(kAuth), 1);
    QCOMPARE(StorageProvider::getPlayerInfo()->id, 11);
    // The page's hooks are the flow's.
    QCOMPARE(page.openedUsers, QList<qint64>{11});
    QCOMPARE(page.hubStarts, 1);
    QVERIFY(!child<QLineEdit>(page.w(), "usernameField")->isReadOnly());
    QVERIFY(child<QPushButton>(page.w(), "registerButton")->isEnabled());
}

void TestLoginScreen::doublePressSignsInOnce_data() {
    QTest::addColumn<bool>("holdNotice");
    QTest::addColumn<QString>("password");
    QTest::newRow("notice answers at once") << false << QStringLiteral("ann-pw");
    QTest::newRow("both presses wait on the notice") << true << QStringLiteral("ann-pw");
    QTest::newRow("first attempt fails at once") << false << QStringLiteral("wrong");
    QTest::newRow("wait on the notice, then fail") << true << QStringLiteral("wrong");
}

void TestLoginScreen::doublePressSignsInOnce() {
    QFETCH(bool, holdNotice);
    QFETCH(QString, password);
    Rig rig;
    Page page;
    if (holdNotice) {
        page.notice.emplace();
    }
    page.fill(QStringLiteral("ann"), password);
    click(page.w(), "loginButton");
    QTest::keyClick(child<QLineEdit>(page.w(), "passwordField"), Qt::Key_Return);
    click(page.w(), "loginButton");
    if (holdNotice) {
        QCOMPARE(page.noticeChecks, 4); // the first frame's, then all three presses before any went on
        page.notice->complete(true);
    }
    QVERIFY(pumpUntil([&] { return rig.count(kAuth) >= 1 && !page.screen->isLoading(); }));
    // The service's refusal comes back at once; the page still accepts nothing for 3 s.
    click(page.w(), "loginButton");
    drainEvents();
    // A press that went on would be loading before it asked anything.
    QVERIFY(!page.screen->isLoading());
    QCOMPARE(rig.count(kAuth), 1);
}

void TestLoginScreen::refusalShowsMessageAndKeepsForm_data() {
    authcases::signInRefusals();
}

void TestLoginScreen::refusalShowsMessageAndKeepsForm() {
    QFETCH(QString, password);
    QFETCH(int, failure);
    QFETCH(QString, shown);
    Rig rig;
    // An earlier session of someone else stays as it was.
    QVERIFY(rig.signIn(QStringLiteral("ben"), QStringLiteral("ben-pw")));
    const QString earlierToken = storedSecret(rig, StorageProvider::userTokenKey);
    if (failure == 1) {
        rig.service.knobs().dropRequests(route(kAuth));
    } else if (failure == 2) {
        rig.service.knobs().forceStatus(
            route(kAuth), 200, -1, localsvc::ServiceReply::failure(500, QStringLiteral("server_error")).body);
    }
    Page page;
    page.fill(QStringLiteral("ann"), password);
    click(page.w(), "loginButton");
    QVERIFY(page.waitIdle());
    QCOMPARE(page.toast(), shown);
    QVERIFY(!page.wentToChat());
    QCOMPARE(child<QLineEdit>(page.w(), "usernameField")->text(), QStringLiteral("ann"));
    QCOMPARE(child<QLineEdit>(page.w(), "passwordField")->text(), password);
    QVERIFY(!child<QLineEdit>(page.w(), "passwordField")->isReadOnly());
    QCOMPARE(storedSecret(rig, StorageProvider::userTokenKey), earlierToken);
}

// "/login/auth" that has not answered after 10 s: the page shows the server-error text in its snack bar, keeps
// the form and becomes usable again; no session is left stored.
void TestLoginScreen::slowSignInShowsServerError() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ben"), QStringLiteral("ben-pw")));
    // The service holds the request in real time; the 10 s limit runs on the manual clock, so it passes first.
    rig.service.knobs().setDelay(route(kAuth), 1500);
    Page page;
    page.fill(QStringLiteral("ann"), QStringLiteral("ann-pw"));
    click(page.w(), "loginButton");
    // ben's sign-in was the first.
    QVERIFY(pumpUntil([&] { return rig.count(kAuth) == 2; }));
    QVERIFY(page.screen->isLoading());
    // Busy, the button keeps its fill behind the ring: it does not read as refused.
    auto* busyButton = child<QPushButton>(page.w(), "loginButton");
    QVERIFY(!busyButton->isEnabled());
    const QImage busyLook = busyButton->grab().toImage();
    QCOMPARE(busyLook.pixelColor(24, busyLook.height() / 2).name(),
             busyButton->palette().color(QPalette::Active, QPalette::Highlight).name());
    rig.clock->advance(LoginFlow::authLimitMs);
    QVERIFY(page.waitIdle());
    QCOMPARE(page.toast(), kServerError);
    saveTestScreenshot(page.screen->grab().toImage(), QStringLiteral("login_slow_sign_in"));
    QVERIFY(!page.wentToChat());
    QCOMPARE(child<QLineEdit>(page.w(), "usernameField")->text(), QStringLiteral("ann"));
    QCOMPARE(child<QLineEdit>(page.w(), "passwordField")->text(), QStringLiteral("ann-pw"));
    QVERIFY(!child<QLineEdit>(page.w(), "passwordField")->isReadOnly());
    QVERIFY(child<QPushButton>(page.w(), "loginButton")->isEnabled());
    QCOMPARE(storedSecret(rig, StorageProvider::userTokenKey), QStringLiteral("<none>"));
    QVERIFY(!StorageProvider::getPlayerInfo());
    // The held request ends within this case, so its late answer reaches no later one.
    QVERIFY(pumpUntil([&] { return rig.service.logins().activeSession(7).has_value(); }));
}

void TestLoginScreen::cooldownLastsThreeSeconds() {
    Rig rig;
    Page page;
    auto* button = child<QPushButton>(page.w(), "loginButton");
    page.fill(QStringLiteral("ann"), QStringLiteral("wrong"));
    click(page.w(), "loginButton");
    QVERIFY(page.waitIdle());
    QVERIFY(page.screen->isCoolingDown());
    QVERIFY(!button->isEnabled());
    rig.clock->advance(LoginScreen::cooldownMs - 1);
    QVERIFY(!button->isEnabled());
    QTest::keyClick(child<QLineEdit>(page.w(), "passwordField"), Qt::Key_Return);
    drainEvents();
    QVERIFY(!page.screen->isLoading());
    QCOMPARE(rig.count(kAuth), 1);

    rig.clock->advance(1);
    QVERIFY(button->isEnabled());
    typeInto(page.w(), "passwordField", QStringLiteral("ann-pw"));
    QTest::keyClick(child<QLineEdit>(page.w(), "passwordField"), Qt::Key_Return);
    QVERIFY(page.waitIdle());
    QCOMPARE(rig.count(kAuth), 2);
    QVERIFY(page.wentToChat());

    // The cooldown runs from the submission, not from the end of the sign-in.
    rig.service.knobs().setDelay(route(kAuth), 600);
    rig.clock->advance(LoginScreen::cooldownMs);
    click(page.w(), "loginButton");
    QVERIFY(pumpUntil([&] { return rig.count(kAuth) == 3; }));
    rig.clock->advance(LoginScreen::cooldownMs);
    QVERIFY(page.screen->isLoading());
    QVERIFY(!page.screen->isCoolingDown());
    QVERIFY(!button->isEnabled()); // still loading
    QVERIFY(page.waitIdle());
    QVERIFY(button->isEnabled());
}

void TestLoginScreen::termsOffBlocksSubmission() {
    Rig rig;
    Page page;
    // A first start without a draft.
    QVERIFY(child<QLineEdit>(page.w(), "usernameField")->text().isEmpty());
    QVERIFY(child<QLineEdit>(page.w(), "passwordField")->text().isEmpty());
    QVERIFY(!child<QCheckBox>(page.w(), "rememberBox")->isChecked());
    QVERIFY(child<QCheckBox>(page.w(), "termsBox")->isChecked());
    QVERIFY(child<QPushButton>(page.w(), "loginButton")->isEnabled());
    page.fill(QStringLiteral("ann"), QStringLiteral("ann-pw"));
    QVERIFY(child<QPushButton>(page.w(), "loginButton")->isEnabled());
    QTest::mouseClick(child<QCheckBox>(page.w(), "termsBox"), Qt::LeftButton);
    QVERIFY(!child<QPushButton>(page.w(), "loginButton")->isEnabled());
    QTest::keyClick(child<QLineEdit>(page.w(), "passwordField"), Qt::Key_Return);
    drainEvents();
    QVERIFY(!page.screen->isLoading());
    QCOMPARE(rig.count(kAuth), 0);
    QCOMPARE(page.noticeChecks, 1); // the first-frame check only
    // A click on the row's text outside the links ticks it again.
    auto* terms = child<QLabel>(page.w(), "termsText");
    QTest::mouseClick(terms, Qt::LeftButton, {}, QPoint(4, terms->height() / 2));
    QVERIFY(child<QCheckBox>(page.w(), "termsBox")->isChecked());
    QVERIFY(child<QPushButton>(page.w(), "loginButton")->isEnabled());
}

void TestLoginScreen::emptyFieldsShowValidators() {
    Rig rig;
    Page page;
    page.fill(QStringLiteral("   "), QString());
    click(page.w(), "loginButton");
    drainEvents();
    QVERIFY(!page.screen->isLoading());
    QCOMPARE(rig.count(kAuth), 0);
    QVERIFY(!page.screen->isCoolingDown());
    const auto errors = page.w()->findChildren<QLabel*>(QStringLiteral("fieldError"));
    QStringList shown;
    for (QLabel* label : errors) {
        if (!label->isHidden()) {
            shown << label->text();
        }
    }
    QCOMPARE(shown, (QStringList{QStringLiteral("请输入用户名"), QStringLiteral("请输入密码")}));
    // After a submission the fields check themselves as they are edited.
    QTest::keyClicks(child<QLineEdit>(page.w(), "usernameField"), QStringLiteral("ann"));
    shown.clear();
    for (QLabel* label : errors) {
        if (!label->isHidden()) {
            shown << label->text();
        }
    }
    QCOMPARE(shown, QStringList{QStringLiteral("请输入密码")});
}

void TestLoginScreen::rememberRule_data() {
    authcases::rememberChoices();
}

void TestLoginScreen::rememberRule() {
    QFETCH(bool, remember);
    Rig rig;
    // A password remembered by an earlier run.
    runTask(StorageProvider::saveLoginDraft(QStringLiteral("ann"), QStringLiteral("old-pw"), true));
    Page page;
    QCOMPARE(child<QLineEdit>(page.w(), "passwordField")->text(), QStringLiteral("old-pw"));
    auto* box = child<QCheckBox>(page.w(), "rememberBox");
    QVERIFY(box->isChecked());
    if (!remember) {
        box->click();
        drainEvents();
        // Turning "remember" off erases the remembered password at once.
        QCOMPARE(storedSecret(rig, StorageProvider::loginDraftPasswordKey), QString());
    }
    typeInto(page.w(), "passwordField", QStringLiteral("ann-pw"));
    drainEvents();
    QCOMPARE(storedSecret(rig, StorageProvider::loginDraftPasswordKey),
             remember ? QStringLiteral("ann-pw") : QString());
    click(page.w(), "loginButton");
    QVERIFY(page.waitIdle());
    QVERIFY(page.wentToChat());
    drainEvents();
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

void TestLoginScreen::handOverStaysInMemory() {
    Rig rig;
    runTask(StorageProvider::saveLoginDraft(QStringLiteral("ben"), QString(), false));
    Page page(QStringLiteral("newbie"), QStringLiteral("fresh-pw"));
    QCOMPARE(child<QLineEdit>(page.w(), "usernameField")->text(), QStringLiteral("newbie"));
    QCOMPARE(child<QLineEdit>(page.w(), "passwordField")->text(), QStringLiteral("fresh-pw"));
    QVERIFY(!child<QCheckBox>(page.w(), "rememberBox")->isChecked());
    drainEvents();
    QCOMPARE(storedSecret(rig, StorageProvider::loginDraftPasswordKey), QString());

    // A later hand-over while shown fills the form and decides the draft, still without the password.
    page.screen->setHandOver(QStringLiteral("other"), std::nullopt);
    drainEvents();
    QCOMPARE(child<QLineEdit>(page.w(), "usernameField")->text(), QStringLiteral("other"));
    QCOMPARE(child<QLineEdit>(page.w(), "passwordField")->text(), QStringLiteral("fresh-pw"));
    QCOMPARE(rig.prefs->getString(QString::fromLatin1(StorageProvider::loginDraftAccountKey)),
             std::optional<QString>(QStringLiteral("other")));
    QCOMPARE(storedSecret(rig, StorageProvider::loginDraftPasswordKey), QString());
}

void TestLoginScreen::draftRestoredAtStart() {
    Rig rig;
    // A draft without the flag counts as remembered when it holds a password.
    runTask(StorageProvider::saveLoginDraft(QStringLiteral("ann"), QStringLiteral("ann-pw"), true));
    rig.prefs->remove(QString::fromLatin1(StorageProvider::loginDraftRememberKey));
    Page page;
    QCOMPARE(child<QLineEdit>(page.w(), "usernameField")->text(), QStringLiteral("ann"));
    QCOMPARE(child<QLineEdit>(page.w(), "passwordField")->text(), QStringLiteral("ann-pw"));
    QVERIFY(child<QCheckBox>(page.w(), "rememberBox")->isChecked());
    QVERIFY(child<QCheckBox>(page.w(), "termsBox")->isChecked());
    QVERIFY(child<QPushButton>(page.w(), "loginButton")->isEnabled());
    QCOMPARE(page.noticeChecks, 1); // after the first frame
}

void TestLoginScreen::buttonsNavigate() {
    Rig rig;
    Page page;
    page.fill(QStringLiteral("  "), QStringLiteral("typed pw"));
    click(page.w(), "registerButton");
    QTest::mouseClick(child<QToolButton>(page.w(), "settingsButton"), Qt::LeftButton);
    const auto pushes = page.navigator.entriesOf(QStringLiteral("push"));
    QCOMPARE(pushes.size(), 2);
    QCOMPARE(pushes[0].location, QStringLiteral("/register"));
    QVERIFY(pushes[0].extra.value(QStringLiteral("username")).isNull());
    QCOMPARE(pushes[0].extra.value(QStringLiteral("password")).toString(), QStringLiteral("typed pw"));
    QCOMPARE(pushes[1].location, QStringLiteral("/settings"));
    saveShot(page.w(), QStringLiteral("login"));
}

PELORA_TEST_MAIN(TestLoginScreen)
#include "login_screen_test.moc"
