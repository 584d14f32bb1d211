// The registration page against the in-process local service: the user-name rules, the form reaching the
// service, the captcha box in its forms, what a refused attempt shows, and the fields a hand-over fills.
// The captcha's and the hand-over's rules are tests/flows/registration_flow_test.cpp's.

#include "auth_cases.h"
#include "auth_rig.h"
#include "fake_navigator.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "screens/register_screen.h"
#include "utils/shown_text.h"

#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

using namespace authtest;

namespace {

// The validator has one text for every malformed name, so this also answers names that are too
// long or hold a character it refuses, not just those under three characters.
const QString kTooShort = QStringLiteral("用户名至少需要3个字符");
const QString kEnterName = QStringLiteral("请输入用户名");

// Owns one registration page and the navigator it reports to. The navigator is declared before the
// screen, so it is built first and destroyed last and the pointer the screen receives stays valid.
// The constructor returns without waiting for the captcha, so a test calls waitCaptcha() before it
// reads the id or the picture.
struct SignUpPage {
    FakeNavigator navigator;
    std::unique_ptr<RegisterScreen> screen;

    explicit SignUpPage(std::optional<QString> username = std::nullopt,
                        std::optional<QString> password = std::nullopt) {
        screen = std::make_unique<RegisterScreen>(&navigator, username, password);
        screen->resize(480, 1000);
        screen->show();
    }
    QWidget* w() const { return screen.get(); }
    // Waits for the load to end, not to succeed: afterwards captchaId() may still be empty and the
    // picture null, as some captchaForms() rows expect.
    bool waitCaptcha() {
        return pumpUntil([this] { return !screen->isCaptchaLoading(); });
    }
    // A refused attempt also loads a new captcha, so both flags must be clear before a test reads
    // the id or counts requests; with the first alone it could still see the old captcha.
    bool waitRegistered() {
        return pumpUntil([this] { return !screen->isRegistering() && !screen->isCaptchaLoading(); });
    }
    // Gives an empty string while no toast is visible, so a row that expects no message can
    // compare against empty text.
    QString toast() const {
        return screen->scaffold()->isToastVisible() ? screen->scaffold()->toastText() : QString();
    }
    void fill(const QString& name, const QString& password, const QString& confirm, const QString& code) {
        typeInto(w(), "usernameField", name);
        typeInto(w(), "passwordField", password);
        typeInto(w(), "confirmField", confirm);
        typeInto(w(), "codeField", code);
    }
    // The error labels stay in the widget tree when their field is fine and are merely hidden, so
    // the hidden ones are skipped to get the messages on show.
    QStringList errors() const {
        QStringList shown;
        for (QLabel* label : w()->findChildren<QLabel*>(QStringLiteral("fieldError"))) {
            if (!label->isHidden()) {
                shown << label->text();
            }
        }
        return shown;
    }
};

// Asks the service for the answer to the captcha the page holds at this moment, so it must be
// called again after a refresh. With no id it looks up 0, and with no known answer it returns
// "0000", so the case fails on its own checks and not on an empty optional.
QString answerFor(Rig& rig, const SignUpPage& page) {
    return rig.service.captchas()
        .answer(page.screen->captchaId().value_or(0))
        .value_or(QStringLiteral("0000"));
}

} // namespace

// Qt Test runs the private slots as cases and pairs each one with the "_data" slot of the same
// name. Q_OBJECT in a .cpp file needs the .moc include at the end.
class TestRegisterScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each case and each data row.
    void init();
    void usernameRules_data();
    void usernameRules();
    void confirmationComparedExactly();
    void registersAndHandsOverInMemory();
    void refusalBringsNewCaptcha_data();
    void refusalBringsNewCaptcha();
    void captchaForms_data();
    void captchaForms();
    void handOverFillsFields();
    void hugeRefusalIsCutAndTheLoopTurns();
};

// The cases compare shown messages with Chinese text, so the language is fixed here instead of
// following the machine.
void TestRegisterScreen::init() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh-CN")});
}

void TestRegisterScreen::usernameRules_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << QString() << kEnterName;
    QTest::newRow("spaces only") << QStringLiteral("   ") << kEnterName;
    QTest::newRow("two letters") << QStringLiteral("ab") << kTooShort;
    // Length counts after trimming: six characters typed, two left, so it is still too short.
    QTest::newRow("two letters in spaces") << QStringLiteral("  ab  ") << kTooShort;
    // The words "null", "undefined" and "nan" count as no name at all, in any of the letter cases
    // tried here. The whole name must match, which is why "nullable" passes below.
    QTest::newRow("null in capitals") << QStringLiteral("NULL") << kEnterName;
    QTest::newRow("undefined") << QStringLiteral("Undefined") << kEnterName;
    QTest::newRow("nan") << QStringLiteral("nan") << kEnterName;
    QTest::newRow("hyphen") << QStringLiteral("ann-lee") << kTooShort;
    QTest::newRow("31 letters") << QString(31, u'a') << kTooShort;
    QTest::newRow("non-ASCII letters") << QStringLiteral("安琪安琪") << kTooShort;
    QTest::newRow("inner space") << QStringLiteral("ann lee") << kTooShort;
    // An empty expected error means the name is accepted. 30 is the longest length allowed, as the
    // 31-letter row shows from the other side.
    QTest::newRow("30 letters") << QString(30, u'a') << QString();
    QTest::newRow("three with underscore") << QStringLiteral("a_1") << QString();
    QTest::newRow("valid in spaces") << QStringLiteral("  ann_lee  ") << QString();
    QTest::newRow("nullable is a name") << QStringLiteral("nullable") << QString();
}

void TestRegisterScreen::usernameRules() {
    QFETCH(QString, name);
    QFETCH(QString, error);
    QCOMPARE(RegisterScreen::validateUsername(name), error);
}

// The confirmation differs by one trailing space, so trimming either password before the
// comparison would let it through and break this case.
void TestRegisterScreen::confirmationComparedExactly() {
    Rig rig;
    SignUpPage page;
    QVERIFY(page.waitCaptcha());
    page.fill(QStringLiteral("newbie"), QStringLiteral("secret-1"), QStringLiteral("secret-1 "),
              QStringLiteral("1234"));
    click(page.w(), "registerButton");
    QVERIFY(pumpUntil([&] { return !page.errors().isEmpty(); }));
    QCOMPARE(page.errors(), QStringList{QStringLiteral("两次输入的密码不一致")});
    typeInto(page.w(), "confirmField", QString());
    click(page.w(), "registerButton");
    // The first error is still showing at this point, so waiting for any error would return at
    // once; the wait is for the text to change.
    QVERIFY(pumpUntil([&] { return page.errors() != QStringList{QStringLiteral("两次输入的密码不一致")}; }));
    QCOMPARE(page.errors(), QStringList{QStringLiteral("请再次输入密码")});
    QCOMPARE(rig.count(kRegister), 0);
}

void TestRegisterScreen::registersAndHandsOverInMemory() {
    Rig rig;
    SignUpPage page;
    QVERIFY(page.waitCaptcha());
    QVERIFY(page.screen->captchaId().has_value());
    QVERIFY(!page.screen->captchaImage().isNull());
    // The code gets a space on each side and the service must still accept it, while the spaces in
    // the password have to survive.
    page.fill(QStringLiteral("  newbie_1 "), QStringLiteral(" pass word "), QStringLiteral(" pass word "),
              QStringLiteral(" ") + answerFor(rig, page) + QStringLiteral(" "));
    QTest::mouseClick(child<QRadioButton>(page.w(), "genderFemale"), Qt::LeftButton);
    saveShot(page.w(), QStringLiteral("register_filled"));
    click(page.w(), "registerButton");
    // The flag is up as soon as the click returns, so waitRegistered() cannot end before the
    // attempt has begun.
    QVERIFY(page.screen->isRegistering());
    QVERIFY(page.waitRegistered());

    const auto gone = page.navigator.entriesOf(QStringLiteral("go"));
    QCOMPARE(gone.size(), 1);
    QCOMPARE(gone[0].location, QStringLiteral("/login"));
    QCOMPARE(gone[0].extra.value(QStringLiteral("username")).toString(), QStringLiteral("newbie_1"));
    QCOMPARE(gone[0].extra.value(QStringLiteral("password")).toString(), QStringLiteral(" pass word "));

    // The service made the account as sent: trimmed name, password as typed, empty nickname as "".
    const std::optional<qint64> id =
        rig.service.state().authenticate(QStringLiteral("newbie_1"), QStringLiteral(" pass word "));
    QVERIFY(id.has_value());
    const Json& profile = rig.service.state().user(*id)->profile;
    // The page starts with gender 1, as handOverFillsFields() checks, so 2 proves that the radio
    // button's choice was sent.
    QCOMPARE(profile["gender"].get<int>(), 2);
    QCOMPARE(QString::fromStdString(profile["nickName"].get<std::string>()), QStringLiteral("newbie_1"));
    QCOMPARE(rig.count(kRegister), 1);
    // Just the load at start: a successful registration fetches no second captcha.
    QCOMPARE(rig.count(kCaptcha), 1);
}

void TestRegisterScreen::refusalBringsNewCaptcha_data() {
    authcases::registrationRefusals();
}

void TestRegisterScreen::refusalBringsNewCaptcha() {
    QFETCH(QString, account);
    QFETCH(bool, rightCode);
    QFETCH(QString, shown);
    Rig rig;
    SignUpPage page;
    QVERIFY(page.waitCaptcha());
    const qint64 firstId = *page.screen->captchaId();
    const QImage firstPicture = page.screen->captchaImage();
    const QString code = rightCode ? answerFor(rig, page) : QStringLiteral("99999");
    page.fill(account, QStringLiteral("secret-1"), QStringLiteral("secret-1"), code);
    // Return in the code field submits the form just as the button does.
    QTest::keyClick(child<QLineEdit>(page.w(), "codeField"), Qt::Key_Return);
    QVERIFY(page.waitRegistered());
    QCOMPARE(page.toast(), shown);
    // One fetch when the page opened and one after the refusal.
    QCOMPARE(rig.count(kCaptcha), 2);
    QVERIFY(*page.screen->captchaId() != firstId);
    QVERIFY(page.screen->captchaImage() != firstPicture);
    // The form stays as typed, the code included.
    QCOMPARE(child<QLineEdit>(page.w(), "codeField")->text(), code);
    QVERIFY(page.navigator.entriesOf(QStringLiteral("go")).isEmpty());

    // With the new captcha and a free name it goes through.
    typeInto(page.w(), "usernameField", QStringLiteral("second_try"));
    typeInto(page.w(), "codeField", answerFor(rig, page));
    click(page.w(), "registerButton");
    QVERIFY(page.waitRegistered());
    QCOMPARE(page.navigator.entriesOf(QStringLiteral("go")).size(), 1);
}

void TestRegisterScreen::captchaForms_data() {
    authcases::captchaAnswers();
}

void TestRegisterScreen::captchaForms() {
    QFETCH(Json, answer);
    QFETCH(bool, hasId);
    QFETCH(bool, hasPicture);
    QFETCH(QString, shown);
    Rig rig;
    int served = 0;
    // Set up before the page is built, because the page asks for its captcha on opening. The
    // handler counts its own calls in served.
    rig.service.addSealedEndpoint(localsvc::HttpMethod::Get, kCaptcha,
                                  [&served, answer](const localsvc::SealedRequest&) {
                                      ++served;
                                      return localsvc::ServiceReply::ok(answer);
                                  });
    SignUpPage page;
    QVERIFY(page.waitCaptcha());
    // Id and picture are checked apart, since an answer may bring one without the other;
    // registering depends on the id alone.
    QCOMPARE(page.screen->captchaId().has_value(), hasId);
    QCOMPARE(!page.screen->captchaImage().isNull(), hasPicture);
    QCOMPARE(page.toast(), shown);
    auto* box = child<QPushButton>(page.w(), "captchaBox");
    // The box shows either the picture as its icon or the refresh text, never both.
    QCOMPARE(box->text(), hasPicture ? QString() : QStringLiteral("点击刷新"));
    QCOMPARE(box->icon().isNull(), !hasPicture);

    // Registering without an id fetches a captcha first; when that still gives none, nothing is sent.
    page.fill(QStringLiteral("newbie"), QStringLiteral("secret-1"), QStringLiteral("secret-1"),
              QStringLiteral("1234"));
    click(page.w(), "registerButton");
    QVERIFY(page.waitRegistered());
    // Both branches end at two captcha fetches for different reasons: with an id, the second
    // follows the service's refusal; without one, it is the retry made before sending.
    if (hasId) {
        QCOMPARE(rig.count(kRegister), 1); // sent, and refused: the service issued no such captcha
        QCOMPARE(served, 2);
    } else {
        QCOMPARE(served, 2);
        QCOMPARE(rig.count(kRegister), 0);
        QCOMPARE(page.toast(), QStringLiteral("验证码未加载，请重试"));
    }
}

void TestRegisterScreen::handOverFillsFields() {
    Rig rig;
    SignUpPage page(QStringLiteral("from_login"), QStringLiteral("typed"));
    QVERIFY(page.waitCaptcha());
    QCOMPARE(child<QLineEdit>(page.w(), "usernameField")->text(), QStringLiteral("from_login"));
    QCOMPARE(child<QLineEdit>(page.w(), "passwordField")->text(), QStringLiteral("typed"));
    QCOMPARE(page.screen->gender(), 1);
    // The fake navigator just records a pop and leaves the page open, so the second button can be
    // pressed on the same page.
    click(page.w(), "backToLoginButton");
    click(page.w(), "backButton");
    QCOMPARE(page.navigator.entriesOf(QStringLiteral("pop")).size(), 2);
    saveShot(page.w(), QStringLiteral("register"));
}

void TestRegisterScreen::hugeRefusalIsCutAndTheLoopTurns() {
    Rig rig;
    SignUpPage page;
    QVERIFY(page.waitCaptcha());
    // A refusal whose message is 20 MB: laid out whole, it would hold the window for many seconds.
    const std::string huge(20 * 1024 * 1024, 'x');
    // The HTTP status is 200 and the refusal sits in the body, so the page takes the message from
    // a reply that was delivered normally.
    rig.service.knobs().forceStatus(route(kRegister), 200, 1,
                                    Json{{"code", 400}, {"success", false}, {"message", huge}});
    int ticks = 0;
    // -1 until the toast is first seen; after that it keeps the number of that tick.
    int ticksWhenShown = -1;
    // Declared after the counters and the page its handler refers to, so it is destroyed before
    // them and cannot fire into dead objects.
    QTimer ticker;
    ticker.setInterval(1);
    connect(&ticker, &QTimer::timeout, this, [&] {
        ++ticks;
        if (ticksWhenShown < 0 && !page.toast().isEmpty()) {
            ticksWhenShown = ticks;
        }
    });
    page.fill(QStringLiteral("newbie"), QStringLiteral("secret-1"), QStringLiteral("secret-1"),
              answerFor(rig, page));
    ticker.start();
    click(page.w(), "registerButton");
    QVERIFY(pumpUntil([&] { return !page.toast().isEmpty(); }, 120000));
    const QString shown = page.toast();
    // The extra character is the ellipsis (U+2026) that marks the cut.
    QCOMPARE(shown.size(), ShownText::messageChars + 1);
    QVERIFY(shown.endsWith(QChar(0x2026)));
    QVERIFY(shown.startsWith(QStringLiteral("xxxx")));
    // The timer kept firing while the reply was read, opened and shown, and fires on after it.
    QVERIFY(pumpUntil([&] { return ticksWhenShown > 0 && ticks >= ticksWhenShown + 3; }));
    // Had the loop stood still until the toast was up, the very first tick would have found it and
    // left 1 here. A larger number means at least one tick ran before the message appeared.
    QVERIFY(ticksWhenShown > 1);
}

PELORA_TEST_MAIN(TestRegisterScreen)
#include "register_screen_test.moc"
