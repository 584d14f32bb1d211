// The legal notice against the in-process local service: the version check, agreeing and refusing, one
// shared check for overlapping callers, the built-in text, and a hostile notice that must stay inert.

#include "auth_rig.h"
#include "fake_navigator.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "support/recording_url_opener.h"
#include "widgets/html_sanitizer.h"
#include "widgets/warm_notice_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextBrowser>

using namespace authtest;

namespace {

// These paths do double duty: route() turns them into the targets for delays and dropped requests,
// and rig.count() takes them to count arrivals.
const QString kVersion = QStringLiteral("/home/ver-latest");
const QString kNotice = QStringLiteral("/home/warm-notice");
// Taken from the dialog itself, so the tests read and write the same preference entry as the code
// they check.
const QString kKey = QString::fromLatin1(WarmNoticeDialog::agreedVersionKey);
// The tests recognise the fallback text by this opening alone. If the opening of the built-in
// notice changes, this has to change with it.
const QString kBuiltInStart = QStringLiteral("感谢您信任并使用 Pelora！");

// The page the notice is shown over, with a navigator that records the pages pushed to it. Dialogs
// and the scrim are looked up among the widget's children, so each test sees only those that
// belong to its own window.
struct Window {
    QWidget widget;
    FakeNavigator navigator;
    Window() {
        widget.resize(600, 500);
        // The window has to be on screen: Qt reports a child widget such as the scrim as visible
        // only when its parent is, and disagreeClosesTheWindow can only see the window close if it
        // was open before.
        widget.show();
    }
    // Returns the first visible dialog, or null. Hidden ones are skipped because an answered
    // dialog can remain a child of the window until it is deleted.
    WarmNoticeDialog* dialog() const {
        const auto all = widget.findChildren<WarmNoticeDialog*>();
        for (WarmNoticeDialog* dialog : all) {
            if (dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }
    // Unlike dialog(), this counts hidden dialogs as well, so it also notices a second one that
    // was created but not shown.
    int dialogCount() const { return int(widget.findChildren<WarmNoticeDialog*>().size()); }
    WarmNoticeDialog* waitDialog() {
        // Waits for the text and not just for the dialog, since on a first run the dialog is up
        // before its notice has arrived. The outcome of the wait is not passed on: when it runs
        // out, the caller gets whatever dialog() finds then, possibly null.
        pumpUntil([this] { return dialog() && dialog()->isNoticeLoaded(); });
        return dialog();
    }
};

// Looks at the parsed document and not at its HTML. An anchor is a property of a text fragment's
// character format, so every fragment of every block is visited until one is found; a document
// without text gives false.
bool hasAnchor(const QTextDocument* document) {
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor()) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Each test that needs the service builds its own Rig and Window, starts ensureAgreed() in a
// TaskProbe and then plays the user on the dialog it finds. The probe lets the test act while the
// check is still open. The sanitizer pair works on plain strings and needs neither.
class TestWarmNotice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void versionCheck_data();
    void versionCheck();
    void slowServiceFallsBackWithinThreeSeconds();
    void overlappingCallsShareOneDialog();
    void firstRunShowsTheNoticeAtOnceOverAScrim();
    void coveredPageTakesNoInputWhileChecking();
    void disagreeClosesTheWindow();
    void hostileNoticeStaysInert();
    void longNoticeIsCutOnArrival();
    void legalLinksOpenOverTheDialog();
    void sanitizer_data();
    void sanitizer();
};

// disagreeClosesTheWindow closes the only window. With Qt's default that would ask the application
// to quit in the middle of the run.
void TestWarmNotice::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
}

// Qt Test runs this before every test and every data row. The tests store their notices under "zh"
// and compare Chinese text, so the language must not depend on the machine.
void TestWarmNotice::init() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh-CN")});
}

void TestWarmNotice::versionCheck_data() {
    QTest::addColumn<QString>("stored"); // "<none>": nothing stored
    QTest::addColumn<QString>("latest"); // "<down>": the service cannot be reached
    QTest::addColumn<QString>("notice"); // the service's notice text
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QString>("storedAfter");
    QTest::addColumn<bool>("builtIn");
    const QString none = QStringLiteral("<none>");
    const QString down = QStringLiteral("<down>");
    const QString text = QStringLiteral("<p>新的条款</p>");
    // Equal versions: the stored agreement still holds, no dialog is made and the entry stays at
    // "3".
    QTest::newRow("agreed to the current version") << "3"
                                                   << "3" << text << false << "3" << false;
    // Stored "3" against "4" from the service: the notice is shown again, and agreeing replaces
    // the entry with "4".
    QTest::newRow("newer version") << "3"
                                   << "4" << text << true << "4" << false;
    // The version is trimmed before it is stored, so " 5 " ends up as "5". Kept with its blanks,
    // it would not equal a trimmed "5" at the next check.
    QTest::newRow("version with spaces") << "3"
                                         << " 5 " << text << true << "5" << false;
    // With nothing stored and no answer, the user still has to agree: the built-in text is shown
    // and "1" is stored for it.
    QTest::newRow("first run, offline") << none << down << text << true << "1" << true;
    // An older agreement is enough when the service cannot be asked. The entry stays at "2", so a
    // version learnt later can still bring the notice up.
    QTest::newRow("earlier agreement, offline") << "2" << down << text << false << "2" << false;
    // Text and version fall back separately: blanks in place of a notice bring up the built-in
    // text, but the version stored is still the service's "7".
    QTest::newRow("blank notice") << none << "7"
                                  << "   " << true << "7" << true;
    // A version of blanks is treated like no answer. It neither shows the dialog nor overwrites
    // the stored "6".
    QTest::newRow("blank version counts as none") << "6"
                                                  << "  " << text << false << "6" << false;
}

// Each row runs the check twice in the same window. The first run must match the row's columns;
// the second must answer true without a new dialog, since the first has either stored an agreement
// or found one that holds.
void TestWarmNotice::versionCheck() {
    QFETCH(QString, stored);
    QFETCH(QString, latest);
    QFETCH(QString, notice);
    QFETCH(bool, dialog);
    QFETCH(QString, storedAfter);
    QFETCH(bool, builtIn);
    Rig rig;
    if (stored != u"<none>") {
        rig.prefs->setString(kKey, stored);
    }
    if (latest == u"<down>") {
        // Both routes are dropped, because the offline first run expects the built-in text as well
        // as the built-in version.
        rig.service.knobs().dropRequests(route(kVersion));
        rig.service.knobs().dropRequests(route(kNotice));
    } else {
        rig.service.homeContent().latestVersion = latest;
    }
    // Also set in the offline rows, where it cannot arrive. Seeing the built-in text there shows
    // that the fallback was used and not this notice.
    rig.service.homeContent().warmNotice.insert(QStringLiteral("zh"), notice);
    Window window;
    TaskProbe<bool> check(WarmNoticeDialog::ensureAgreed(&window.widget, &window.navigator));
    bool sawDialog = false;
    if (dialog) {
        WarmNoticeDialog* shown = window.waitDialog();
        QVERIFY(shown);
        sawDialog = true;
        // The caller is kept waiting while the dialog is open; the answer comes only with the
        // click below.
        QVERIFY(!check.isDone());
        QCOMPARE(shown->noticeHtml().contains(kBuiltInStart), builtIn);
        saveShot(shown, QStringLiteral("notice"));
        QTest::mouseClick(child<QPushButton>(shown, "warmNoticeAgree"), Qt::LeftButton);
    }
    QVERIFY(check.waitDone());
    QVERIFY(check.value());
    // A dialog that waited for the version is gone by now; one that did not show never existed.
    QCOMPARE(sawDialog || window.dialogCount() > 0, dialog);
    // value_or() turns an absent entry back into the marker used in the table, so both cases fit
    // one comparison.
    QCOMPARE(rig.prefs->getString(kKey).value_or(QStringLiteral("<none>")), storedAfter);

    // Asked again in the same state, nobody sees the notice a second time. The first dialog may be deleted
    // meanwhile (later on a busy machine); no other may appear.
    QList<QPointer<WarmNoticeDialog>> before;
    for (WarmNoticeDialog* shown : window.widget.findChildren<WarmNoticeDialog*>()) {
        // A QPointer becomes null when its dialog is deleted. A new dialog that happens to get the
        // same address is therefore not mistaken for an old one, as it could be with plain
        // pointers.
        before << shown;
    }
    TaskProbe<bool> again(WarmNoticeDialog::ensureAgreed(&window.widget, &window.navigator));
    QVERIFY(again.waitDone());
    QVERIFY(again.value());
    for (WarmNoticeDialog* now : window.widget.findChildren<WarmNoticeDialog*>()) {
        QVERIFY2(before.contains(now), "a second notice dialog was made");
    }
    // The loop above allows a leftover of the first dialog, but none may be on screen.
    QVERIFY(!window.dialog());
}

// The service does have an answer, "9", but it comes too late. The limit is reached by moving the
// rig's clock by requestLimitMs, so the test does not sit through it.
void TestWarmNotice::slowServiceFallsBackWithinThreeSeconds() {
    Rig rig;
    rig.service.knobs().setDelay(route(kVersion), 1500);
    rig.service.knobs().setDelay(route(kNotice), 1500);
    rig.service.homeContent().latestVersion = QStringLiteral("9");
    Window window;
    TaskProbe<bool> check(WarmNoticeDialog::ensureAgreed(&window.widget, &window.navigator));
    // The clock may move only once both requests have arrived. That way the fallback is due to
    // answers that are late, and not to requests that were not sent yet.
    QVERIFY(pumpUntil([&] { return rig.count(kVersion) == 1 && rig.count(kNotice) == 1; }));
    // Nothing agreed yet: the dialog is up while both requests still wait.
    QVERIFY(window.dialog());
    QVERIFY(!window.dialog()->isNoticeLoaded());
    QVERIFY(window.dialog()->isVersionPending());
    rig.clock->advance(WarmNoticeDialog::requestLimitMs);
    WarmNoticeDialog* shown = window.waitDialog();
    QVERIFY(shown);
    QVERIFY(shown->noticeHtml().contains(kBuiltInStart));
    // "1" goes with the built-in text. The service's "9" must not be stored here, because the user
    // has not been shown the text that belongs to it.
    QCOMPARE(shown->versionToStore(), QStringLiteral("1"));
    QTest::mouseClick(child<QPushButton>(shown, "warmNoticeAgree"), Qt::LeftButton);
    QVERIFY(check.waitDone());
    QCOMPARE(rig.prefs->getString(kKey), std::optional<QString>(QStringLiteral("1")));
}

// Two calls start before a dialog is up and a third while it is shown. All three must join the
// same check, and one click must answer them all.
void TestWarmNotice::overlappingCallsShareOneDialog() {
    Rig rig;
    rig.service.homeContent().latestVersion = QStringLiteral("2");
    Window window;
    TaskProbe<bool> first(WarmNoticeDialog::ensureAgreed(&window.widget, &window.navigator));
    TaskProbe<bool> second(WarmNoticeDialog::ensureAgreed(&window.widget, &window.navigator));
    WarmNoticeDialog* shown = window.waitDialog();
    QVERIFY(shown);
    TaskProbe<bool> third(WarmNoticeDialog::ensureAgreed(&window.widget, &window.navigator));
    // Gives a second dialog the chance to appear before the count is taken.
    drainEvents();
    QCOMPARE(window.dialogCount(), 1);
    // One shared check asks once; the transport may resend that one request when a loaded machine drops the
    // connection before the answer, so two arrivals still mean one check (three checks would ask three
    // times). The dialog of a first run does not wait for that request to arrive.
    QVERIFY(pumpUntil([&] { return rig.count(kVersion) >= 1; }));
    const int asked = rig.count(kVersion);
    QVERIFY2(asked >= 1 && asked <= 2, qPrintable(QString::number(asked)));
    // The back action does not close it.
    QTest::keyClick(shown, Qt::Key_Escape);
    // close() sends a close event, which is another way out than the Escape key, and the dialog
    // has to refuse both. Otherwise the three callers could lose their question without an answer.
    shown->close();
    QVERIFY(shown->isVisible());
    QTest::mouseClick(child<QPushButton>(shown, "warmNoticeAgree"), Qt::LeftButton);
    QVERIFY(first.waitDone() && second.waitDone() && third.waitDone());
    QVERIFY(first.value() && second.value() && third.value());
    // Agreeing asks nothing more.
    QCOMPARE(rig.count(kVersion), asked);
    QCOMPARE(window.dialogCount(), 1);
}

// Nothing agreed on this machine: the notice does not wait for the service's version to show, and it
// dims the page behind it. Agreeing before the version is known stores the version once it arrives.
void TestWarmNotice::firstRunShowsTheNoticeAtOnceOverAScrim() {
    Rig rig;
    rig.service.homeContent().latestVersion = QStringLiteral("9");
    // Only the version is slow; the notice arrives normally, so waitDialog() can succeed while the
    // version is still pending. Unlike slowServiceFallsBackWithinThreeSeconds, this test does not
    // advance the rig's clock, and the version stored at the end is the late "9" and not the
    // fallback "1".
    rig.service.knobs().setDelay(route(kVersion), 4000);
    Window window;
    TaskProbe<bool> check(WarmNoticeDialog::ensureAgreed(&window.widget, &window.navigator));
    WarmNoticeDialog* shown = window.waitDialog();
    QVERIFY(shown);
    QVERIFY(shown->isVersionPending());
    auto* scrim = window.widget.findChild<QWidget*>(QStringLiteral("warmNoticeScrim"));
    QVERIFY(scrim && scrim->isVisible());
    // The scrim's geometry is in the window's coordinates, so being equal to rect() means that it
    // starts at 0,0 and covers all of the 600 x 500 page.
    QCOMPARE(scrim->geometry(), window.widget.rect());
    QTest::mouseClick(child<QPushButton>(shown, "warmNoticeAgree"), Qt::LeftButton);
    drainEvents();
    // The click alone does not finish the check. Until the version is known there is nothing to
    // store, so the caller waits and the entry stays absent.
    QVERIFY(!check.isDone());
    QVERIFY(!rig.prefs->getString(kKey));
    QVERIFY(pumpUntil([&] { return check.isDone(); }, 10000));
    QVERIFY(check.value());
    QCOMPARE(rig.prefs->getString(kKey), std::optional<QString>(QStringLiteral("9")));
    // The scrim may go a little after the answer is given, so its removal is waited for and not
    // checked at once.
    QVERIFY(pumpUntil([&] { return !window.widget.findChild<QWidget*>(QStringLiteral("warmNoticeScrim")); }));
}

// A page that opens with the check is covered from its start: a click or a key on the form does nothing
// until the answer, and an agreement that still holds takes the cover away without a dialog.
void TestWarmNotice::coveredPageTakesNoInputWhileChecking() {
    Rig rig;
    rig.prefs->setString(kKey, QStringLiteral("3"));
    rig.service.homeContent().latestVersion = QStringLiteral("3");
    rig.service.knobs().setDelay(route(kVersion), 1500);
    Window window;
    // Created before the check starts, so that the scrim, added later, lies above it: Qt stacks
    // later siblings on top.
    auto* field = new QLineEdit(&window.widget);
    field->setGeometry(20, 20, 200, 30);
    field->show();
    TaskProbe<bool> check(WarmNoticeDialog::ensureAgreed(&window.widget, &window.navigator, true));
    // Looked up without pumping events first: the cover has to be there as soon as the call
    // returns, or an early click could reach the form.
    auto* scrim = window.widget.findChild<QWidget*>(QStringLiteral("warmNoticeScrim"));
    QVERIFY(scrim && scrim->isVisible());
    QCOMPARE(scrim->geometry(), window.widget.rect());
    // childAt() finds the topmost widget at the field's centre, which is (119, 34) in the window,
    // and so the one a real click would hit. A click sent to the field directly would bypass the
    // cover and prove nothing.
    QTest::mouseClick(window.widget.childAt(field->geometry().center()), Qt::LeftButton);
    QVERIFY(!field->hasFocus());
    QWidget* focused = QApplication::focusWidget();
    // Keys go to the focused widget in real use, so they are sent there; the scrim takes them when
    // nothing has the focus.
    QTest::keyClicks(focused ? focused : scrim, QStringLiteral("ann"));
    QCOMPARE(field->text(), QString());
    // Shows that the click and the keys were tried while the check was still running, and not
    // after the cover had become unnecessary.
    QVERIFY(!check.isDone());
    QVERIFY(pumpUntil([&] { return check.isDone(); }, 10000));
    QVERIFY(check.value());
    QVERIFY(!window.dialog());
    QVERIFY(pumpUntil([&] { return !window.widget.findChild<QWidget*>(QStringLiteral("warmNoticeScrim")); }));
}

// Disagreeing answers false, closes the page's window and stores nothing, so the next check starts
// again as a first run.
void TestWarmNotice::disagreeClosesTheWindow() {
    Rig rig;
    Window window;
    TaskProbe<bool> check(WarmNoticeDialog::ensureAgreed(&window.widget, &window.navigator));
    WarmNoticeDialog* shown = window.waitDialog();
    QVERIFY(shown);
    QTest::mouseClick(child<QPushButton>(shown, "warmNoticeDisagree"), Qt::LeftButton);
    QVERIFY(check.waitDone());
    QVERIFY(!check.value());
    QVERIFY(!window.widget.isVisible());
    QVERIFY(!rig.prefs->getString(kKey));

    // A page that is gone before the dialog could show gets false, and nothing is shown.
    auto* page = new QWidget;
    TaskProbe<bool> late(WarmNoticeDialog::ensureAgreed(page, nullptr));
    // The test pumps no events between the call and this delete, so the page goes while the check
    // is still under way. The task has to notice that its parent is gone and must not touch it
    // again.
    delete page;
    QVERIFY(late.waitDone());
    QVERIFY(!late.value());
}

void TestWarmNotice::hostileNoticeStaysInert() {
    Rig rig;
    auto opener = std::make_shared<RecordingUrlOpener>();
    // Links opened outside the application are recorded here, so an address that slips through
    // shows up in the test and does not reach a real browser.
    UrlOpener::setInstance(opener);
    const QString origin = rig.service.origin();
    // arg() fills in the service's own address at all three places of %1, so each attempt to load
    // one of them would be counted as a request. The local file cannot be counted that way; for
    // it, the search for "<img" below has to do.
    rig.service.homeContent().warmNotice.insert(
        QStringLiteral("zh"),
        QStringLiteral("<p>请阅读</p><img src=\"%1/evil.png\"><script>alert('x')</script>"
                       "<p style=\"background-image:url(%1/bg.png)\">背景</p>"
                       "<p><a href=\"https://attacker.example/\">第三个链接</a></p>"
                       "<img src=\"file:///etc/hostname\"><iframe src=\"%1/frame\"></iframe>")
            .arg(origin));
    Window window;
    TaskProbe<bool> check(WarmNoticeDialog::ensureAgreed(&window.widget, &window.navigator));
    WarmNoticeDialog* shown = window.waitDialog();
    QVERIFY(shown);
    QTextBrowser* view = shown->noticeView();
    const QString html = shown->noticeHtml();
    // Searches the cleaned HTML for the tags and also for what they carry: "alert" would show that
    // a script lost its tags but kept its content, and "url(" that an address survived in a style.
    for (const char* banned : {"<img", "<script", "alert", "href", "url(", "iframe", "attacker"}) {
        QVERIFY2(!html.contains(QLatin1String(banned)), banned);
    }
    // Only the link is taken away. Its words are part of the notice and have to stay readable.
    QVERIFY(view->toPlainText().contains(QStringLiteral("第三个链接")));
    QVERIFY(!view->toPlainText().contains(QStringLiteral("alert")));
    QVERIFY(!hasAnchor(view->document()));
    // Clicking over the text opens nothing and asks the service for nothing.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(20, 40));
    drainEvents();
    QVERIFY(opener->opened().isEmpty());
    QVERIFY(window.navigator.entries().isEmpty());
    for (const QString& path :
         {QStringLiteral("/evil.png"), QStringLiteral("/bg.png"), QStringLiteral("/frame")}) {
        // Checked after the events have been drained, so that a load started by showing the text
        // or by the click has had time to arrive.
        QCOMPARE(rig.service.knobs().requestCount(path), 0);
    }
    // Even a link the label would be made to report acts only when it is one of the two legal pages.
    auto* links = child<QLabel>(shown, "warmNoticeLinks");
    Q_EMIT links->linkActivated(QStringLiteral("https://attacker.example/"));
    drainEvents();
    QVERIFY(window.navigator.entries().isEmpty());
    QTest::mouseClick(child<QPushButton>(shown, "warmNoticeAgree"), Qt::LeftButton);
    QVERIFY(check.waitDone());
    // Takes the recorder out again before the tests that follow.
    UrlOpener::setInstance(nullptr);
}

void TestWarmNotice::longNoticeIsCutOnArrival() {
    Rig rig;
    // Half a megabyte of numbered clauses: only the first 5,000 characters of the text arrive at the view.
    QString notice;
    // A clause takes 9 characters plus its digits. Clauses 0 to 9999 fill 100 + 990 + 10,800 +
    // 117,000 = 128,890 characters, so clause 9999 lies well inside the notice and its absence
    // below really comes from the cut.
    for (int i = 0; notice.size() < 500'000; ++i) {
        notice += QStringLiteral("<p>第%1条</p>").arg(i);
    }
    rig.service.homeContent().warmNotice.insert(QStringLiteral("zh"), notice);
    Window window;
    TaskProbe<bool> check(WarmNoticeDialog::ensureAgreed(&window.widget, &window.navigator));
    WarmNoticeDialog* shown = window.waitDialog();
    QVERIFY(shown);
    const QString text = shown->noticeView()->toPlainText();
    // The cut takes the end away and leaves the beginning in place.
    QVERIFY(text.startsWith(QStringLiteral("第0条")));
    QVERIFY2(text.size() < 5000, qPrintable(QString::number(text.size())));
    QVERIFY(!text.contains(QStringLiteral("第9999条")));
    QTest::mouseClick(child<QPushButton>(shown, "warmNoticeAgree"), Qt::LeftButton);
    QVERIFY(check.waitDone());
}

void TestWarmNotice::legalLinksOpenOverTheDialog() {
    Rig rig;
    Window window;
    // Held pushes stay open until releasePushes(). Without that the page could be closed again
    // before the test sees the dialog hidden.
    window.navigator.holdPushes(true);
    TaskProbe<bool> check(WarmNoticeDialog::ensureAgreed(&window.widget, &window.navigator));
    WarmNoticeDialog* shown = window.waitDialog();
    QVERIFY(shown);
    auto* links = child<QLabel>(shown, "warmNoticeLinks");
    // The signal is emitted directly, so the test does not depend on where the label draws its
    // links.
    Q_EMIT links->linkActivated(QString::fromLatin1(WarmNoticeDialog::privacyPolicyLocation));
    QVERIFY(pumpUntil([&] { return window.navigator.entries().size() == 1; }));
    // Compared with a literal and not with the constant used above, so that a changed constant is
    // noticed.
    QCOMPARE(window.navigator.entries()[0].location, QStringLiteral("/account/privacy-policy"));
    QVERIFY(!shown->isVisible()); // the page is on top
    window.navigator.releasePushes();
    QVERIFY(pumpUntil([&] { return shown->isVisible(); }));
    Q_EMIT links->linkActivated(QString::fromLatin1(WarmNoticeDialog::userAgreementLocation));
    window.navigator.releasePushes();
    QVERIFY(pumpUntil([&] { return shown->isVisible(); }));
    // The navigator keeps finished pushes in its list, so the second page is at index 1.
    QCOMPARE(window.navigator.entries()[1].location, QStringLiteral("/account/user-agreement"));
    // Reading the legal pages is no answer; the check stays open until a button is pressed.
    QVERIFY(!check.isDone());
    QTest::mouseClick(child<QPushButton>(shown, "warmNoticeAgree"), Qt::LeftButton);
    QVERIFY(check.waitDone());
    QVERIFY(check.value());
}

void TestWarmNotice::sanitizer_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    // A style without an address passes through unchanged, which is what sets this row apart from
    // "style with an address".
    QTest::newRow("formatting kept") << "<p style=\"line-height:1.6\">a<strong>b</strong><br>c</p>"
                                     << "<p style=\"line-height:1.6\">a<strong>b</strong><br>c</p>";
    // The element is replaced by a span and loses its attributes, while its words remain.
    QTest::newRow("link becomes text") << "<a href=\"https://x.example\" onclick=\"f()\">go</a>"
                                       << "<span>go</span>";
    // The content goes with the element. The "<p>" inside the script's string must not be read as
    // a tag, or parts of the script would show up as text.
    QTest::newRow("script with content") << "a<script type=\"x\">var s = '<p>';</script>b"
                                         << "ab";
    // Without an end tag there is no telling where the script stops, so everything after its start
    // is dropped, "b" included.
    QTest::newRow("unclosed script drops the rest") << "a<script>b"
                                                    << "a";
    QTest::newRow("picture dropped") << "<img src=\"http://h/x.png\" />t"
                                     << "t";
    // One address costs the whole style attribute, but not the element or its text.
    QTest::newRow("style with an address") << "<p style=\"background:url('http://h/x')\">t</p>"
                                           << "<p>t</p>";
    // Attributes that are harmless in themselves, such as class, go together with the event
    // handler.
    QTest::newRow("event attributes") << "<div onmouseover=\"f()\" class=\"c\">t</div>"
                                      << "<div>t</div>";
    QTest::newRow("comment") << "a<!-- <img src=x> -->b"
                             << "ab";
    // The ">" inside the quotes does not end the tag. A search for the next ">" would leave the
    // rest of the attribute in the text.
    QTest::newRow("quoted angle in attribute") << "<p title=\"a>b\">t</p>"
                                               << "<p>t</p>";
    // A "<" followed by a blank starts no tag. Both signs are escaped, so they show as characters
    // and cannot form markup later.
    QTest::newRow("loose angles") << "1 < 2 > 0"
                                  << "1 &lt; 2 &gt; 0";
    // Tag names are matched without regard to case and written back in lower case.
    QTest::newRow("upper-case tags") << "<P><SCRIPT>x</SCRIPT>t</P>"
                                     << "<p>t</p>";
    // Elements outside the kept set lose their tags, nested ones too, and their text moves up: "t"
    // and "c" become "tc".
    QTest::newRow("unknown element unwrapped") << "<custom>t</custom><table><tr><td>c</td></tr></table>"
                                               << "tc";
}

void TestWarmNotice::sanitizer() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(HtmlSanitizer::sanitize(input), output);
}

// The class with Q_OBJECT is defined in this .cpp file, so the code that moc generates for it has
// to be included after it, as the next line does.
PELORA_TEST_MAIN(TestWarmNotice)
#include "warm_notice_test.moc"
