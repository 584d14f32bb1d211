// Registration without the page, against the in-process local service: the captcha in its forms, a captcha
// is never sent twice, and the hand-over to the sign-in page keeps the password out of the stored draft.

#include "../auth/auth_cases.h"
#include "flow_rig.h"
#include "flows/registration_flow.h"
#include "l10n/app_localizations.h"
#include "local_service/service_reply.h"
#include "main/test_registry.h"

#include <QImage>

using namespace flowtest;

namespace {

struct SignUp {
    QList<Trip> trips;
    QStringList failures;
    std::unique_ptr<RegistrationFlow> flow;

    SignUp() {
        RegistrationFlow::Hooks hooks;
        hooks.go = [this](const QString& location, const QVariantMap& extra) {
            trips.append({location, extra});
        };
        flow = std::make_unique<RegistrationFlow>(hooks);
        QObject::connect(flow.get(), &RegistrationFlow::failed,
                         [this](const QString& text) { failures.append(text); });
    }
    void fetchCaptcha() { runTask(flow->fetchCaptcha()); }
    void submit(RegistrationFlow::Form form) { runTask(flow->submit(std::move(form))); }
};

QString answerFor(Rig& rig, const SignUp& f) {
    return rig.service.captchas().answer(f.flow->captchaId().value_or(0)).value_or(QStringLiteral("0000"));
}

} // namespace

class RegistrationFlowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void registersAndHandsOverInMemory();
    void refusalBringsNewCaptcha_data();
    void refusalBringsNewCaptcha();
    void captchaForms_data();
    void captchaForms();
};

void RegistrationFlowTest::init() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh-CN")});
}

void RegistrationFlowTest::registersAndHandsOverInMemory() {
    Rig rig;
    // An earlier remembered password must not survive a registration either.
    runTask(StorageProvider::saveLoginDraft(QStringLiteral("ann"), QStringLiteral("ann-pw"), true));
    SignUp f;
    f.fetchCaptcha();
    QVERIFY(f.flow->captchaId().has_value());
    QVERIFY(!f.flow->captchaImage().isNull());
    f.submit({QStringLiteral("  newbie_1 "), QStringLiteral(" pass word "), QStringLiteral("  "), 2,
              QStringLiteral(" ") + answerFor(rig, f) + QStringLiteral(" ")});
    QVERIFY2(f.failures.isEmpty(), qPrintable(f.failures.join(u'|')));
    QVERIFY(!f.flow->isRegistering());

    QCOMPARE(f.trips.size(), 1);
    QCOMPARE(f.trips[0].location, QStringLiteral("/login"));
    QCOMPARE(f.trips[0].extra.value(QStringLiteral("username")).toString(), QStringLiteral("newbie_1"));
    QCOMPARE(f.trips[0].extra.value(QStringLiteral("password")).toString(), QStringLiteral(" pass word "));
    // The stored draft holds the name only.
    QCOMPARE(rig.prefs->getString(QString::fromLatin1(StorageProvider::loginDraftAccountKey)),
             std::optional<QString>(QStringLiteral("newbie_1")));
    QCOMPARE(storedSecret(rig, StorageProvider::loginDraftPasswordKey), QString());
    QCOMPARE(rig.prefs->getBool(QString::fromLatin1(StorageProvider::loginDraftRememberKey)),
             std::optional<bool>(false));
    for (const QString& key : rig.prefs->keys()) {
        QVERIFY2(rig.prefs->getString(key).value_or(QString()) != u" pass word ", qPrintable(key));
    }

    // The service made the account as sent: trimmed name, password as typed, a blank nickname as none.
    const std::optional<qint64> id =
        rig.service.state().authenticate(QStringLiteral("newbie_1"), QStringLiteral(" pass word "));
    QVERIFY(id.has_value());
    const Json& profile = rig.service.state().user(*id)->profile;
    QCOMPARE(profile["gender"].get<int>(), 2);
    QCOMPARE(QString::fromStdString(profile["nickName"].get<std::string>()), QStringLiteral("newbie_1"));
    QCOMPARE(rig.count(kRegister), 1);
    QCOMPARE(rig.count(kCaptcha), 1);
}

void RegistrationFlowTest::refusalBringsNewCaptcha_data() {
    authcases::registrationRefusals();
}

void RegistrationFlowTest::refusalBringsNewCaptcha() {
    QFETCH(QString, account);
    QFETCH(bool, rightCode);
    QFETCH(QString, shown);
    Rig rig;
    SignUp f;
    f.fetchCaptcha();
    const qint64 firstId = *f.flow->captchaId();
    const QImage firstPicture = f.flow->captchaImage();
    const QString code = rightCode ? answerFor(rig, f) : QStringLiteral("99999");
    f.submit({account, QStringLiteral("secret-1"), QString(), 1, code});
    QCOMPARE(f.failures, QStringList{shown});
    QCOMPARE(rig.count(kCaptcha), 2);
    QVERIFY(f.flow->captchaId().has_value());
    QVERIFY(*f.flow->captchaId() != firstId);
    QVERIFY(f.flow->captchaImage() != firstPicture);
    QVERIFY(f.trips.isEmpty());
    // The used captcha is gone on the service too: the old answer no longer works.
    QVERIFY(!rig.service.captchas().answer(firstId));

    // With the new captcha and a free name it goes through.
    f.submit({QStringLiteral("second_try"), QStringLiteral("secret-1"), QString(), 1, answerFor(rig, f)});
    QCOMPARE(f.trips.size(), 1);
    QCOMPARE(rig.count(kCaptcha), 2);
}

void RegistrationFlowTest::captchaForms_data() {
    authcases::captchaAnswers();
}

void RegistrationFlowTest::captchaForms() {
    QFETCH(Json, answer);
    QFETCH(bool, hasId);
    QFETCH(bool, hasPicture);
    QFETCH(QString, shown);
    Rig rig;
    int served = 0;
    rig.service.addSealedEndpoint(localsvc::HttpMethod::Get, kCaptcha,
                                  [&served, answer](const localsvc::SealedRequest&) {
                                      ++served;
                                      return localsvc::ServiceReply::ok(answer);
                                  });
    SignUp f;
    f.fetchCaptcha();
    QCOMPARE(f.flow->captchaId().has_value(), hasId);
    QCOMPARE(!f.flow->captchaImage().isNull(), hasPicture);
    QCOMPARE(f.failures, shown.isEmpty() ? QStringList{} : QStringList{shown});
    f.failures.clear();

    // Registering without an id fetches a captcha first; when that still gives none, nothing is sent.
    f.submit({QStringLiteral("newbie"), QStringLiteral("secret-1"), QString(), 1, QStringLiteral("1234")});
    QCOMPARE(served, 2);
    if (hasId) {
        QCOMPARE(rig.count(kRegister), 1); // sent, and refused: the service issued no such captcha
    } else {
        QCOMPARE(rig.count(kRegister), 0);
        QCOMPARE(f.failures.last(), QStringLiteral("验证码未加载，请重试"));
    }
    QVERIFY(!f.flow->isRegistering());
    QVERIFY(!f.flow->isCaptchaLoading());
}

PELORA_TEST_GUILESS_MAIN(RegistrationFlowTest)
#include "registration_flow_test.moc"
