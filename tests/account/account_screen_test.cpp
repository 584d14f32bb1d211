// The account tab against the local service: ann 7 is a host, ben 9 is not.

#include "l10n/app_localizations.h"
#include "local_service/home_endpoints.h"
#include "local_service/live_desk.h"
#include "local_service/local_service.h"
#include "main/test_registry.h"
#include "screens/me/account_screen.h"
#include "session/storage_provider.h"
#include "support/event_pump.h"
#include "support/local_service_fixture.h"
#include "support/test_screenshot.h"
#include "utils/async/completer.h"
#include "widgets/account/account_list_row.h"
#include "widgets/confirm_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using testkit::kAnn;
using testkit::kBen;

namespace {

// Plays the navigator: a push records the location and hands back a future that stays open, like a
// page still on top, until the test completes it. The callback holds `this`, so a log must not
// move and has to outlive its screen; the tests declare it first.
struct PushLog {
    QStringList locations;
    QList<Completer<QVariant>> pending;

    AccountScreen::Push push() {
        return [this](QString location) {
            locations.append(location);
            // The future comes from the stored completer, so completing that entry later settles
            // exactly what the screen waits for. Both lists grow together and share their indexes.
            pending.append(Completer<QVariant>());
            return pending.last().future();
        };
    }
};

// Changes the signed-in user in storage only, as another page would; a screen that is already open
// learns of it when it reloads. Needs a sign-in first. A failed QVERIFY here leaves just this
// helper, so the calling test runs on although it is marked as failed.
void storeUser(const QString& avatar, const QString& signature) {
    std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
    QVERIFY(user);
    user->avatar = avatar;
    user->signature = signature;
    StorageProvider::savePlayerInfo(*user);
}

} // namespace

class AccountScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void avatarAddress_data();
    void avatarAddress();
    void hostSeesEarningsBetweenPasswordAndWealth_data();
    void hostSeesEarningsBetweenPasswordAndWealth();
    void cardWithAndWithoutAvatar();
    void bannerKeepsItsHeightOnWideWindows_data();
    void bannerKeepsItsHeightOnWideWindows();
    void buttonsShareTheRowAbove360();
    void returningPagesReloadTheUser_data();
    void returningPagesReloadTheUser();
    void signOutAsksFirst();

private:
    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
};

void AccountScreenTest::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
}

void AccountScreenTest::init() {
    // Runs before every data row, so requests are counted from zero each time. The old fixture is
    // destroyed only once the new one is constructed, and is gone before `start`.
    m_fixture = std::make_unique<testkit::LocalServiceFixture>();
    QVERIFY(m_fixture->start());
    // Ann hosts a room, so the earnings summary answers her; ben hosts none and is refused.
    m_fixture->service().live().addRoom(kAnn, 7007, QStringLiteral("ann's room"));
}

void AccountScreenTest::avatarAddress_data() {
    QTest::addColumn<QString>("avatar");
    QTest::addColumn<qint64>("version");
    QTest::addColumn<QString>("expected");
    // Version 0 means no version: the address is trimmed and gets no `v`.
    QTest::newRow("no version, trimmed") << " https://a.test/p.png " << qint64(0) << "https://a.test/p.png";
    QTest::newRow("other parameter kept")
        << "https://a.test/p.png?size=2" << qint64(77) << "https://a.test/p.png?size=2&v=77";
    // The old `v` is dropped and the new one goes to the end, so the order of the parameters
    // changes.
    QTest::newRow("v replaced") << "https://a.test/p.png?v=1&k=x" << qint64(77)
                                << "https://a.test/p.png?k=x&v=77";
    // An address that cannot be parsed is kept as text and the version is appended to it.
    QTest::newRow("unparsable") << "http://[bad" << qint64(77) << "http://[bad?v=77";
    QTest::newRow("blank") << "   " << qint64(77) << QString();
}

void AccountScreenTest::avatarAddress() {
    QFETCH(QString, avatar);
    QFETCH(qint64, version);
    QFETCH(QString, expected);
    const std::optional<QString> url = AccountScreen::resolveAvatarUrl(avatar, version);
    QCOMPARE(url.value_or(QString()), expected);
    // `value_or` would make a present but empty address look like none, so presence is compared
    // separately. The blank row expects no address at all.
    QCOMPARE(url.has_value(), !expected.isEmpty());
}

void AccountScreenTest::hostSeesEarningsBetweenPasswordAndWealth_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("host");
    QTest::newRow("host") << "ann" << true;
    QTest::newRow("not a host") << "ben" << false;
}

void AccountScreenTest::hostSeesEarningsBetweenPasswordAndWealth() {
    QFETCH(QString, account);
    QFETCH(bool, host);
    QVERIFY(m_fixture->signIn(account));
    PushLog log;
    AccountScreen screen(nullptr, log.push());
    // Attached before the screen is shown, so a probe that settles early is counted too.
    QSignalSpy probed(&screen, &AccountScreen::hostProbeSettled);
    screen.resize(480, 800);
    screen.show();
    QTRY_VERIFY(!screen.isLoading());
    // Waiting for the probe gives the next checks a final state; without it, ben's missing
    // earnings row could just mean that no answer has come yet.
    QTRY_COMPARE(probed.size(), 1);
    QCOMPARE(m_fixture->count(QStringLiteral("/live/earnings/summary")), 1);
    QCOMPARE(screen.showsHostEarnings(), host);
    QStringList expected{QStringLiteral("更换头像"), QStringLiteral("修改密码"), QStringLiteral("财富等级"),
                         QStringLiteral("好友请求"), QStringLiteral("版本升级"), QStringLiteral("缓存管理"),
                         QStringLiteral("关于")};
    if (host) {
        // Index 2 lies right after the password entry. For ann the clicked row at 2 is therefore
        // the earnings, for ben it is the wealth level that stands there without the insertion.
        expected.insert(2, QStringLiteral("主播收益"));
    }
    QTRY_COMPARE(screen.optionLabels(), expected);
    QTest::mouseClick(screen.optionRow(expected.at(2)), Qt::LeftButton);
    // `value(0)` gives an empty string when nothing was pushed, so a missing push shows as a plain
    // mismatch.
    QCOMPARE(log.locations.value(0),
             host ? QStringLiteral("/live/earnings") : QStringLiteral("/live/wealth"));
}

void AccountScreenTest::cardWithAndWithoutAvatar() {
    QVERIFY(m_fixture->signIn(QStringLiteral("ann")));
    for (const bool withAvatar : {true, false}) {
        // Two spaces serve as the missing avatar, so a blank address has to count as none.
        storeUser(withAvatar ? QStringLiteral("https://a.test/ann.png") : QStringLiteral("  "),
                  withAvatar ? QStringLiteral("hello") : QString());
        PushLog log;
        AccountScreen screen(nullptr, log.push());
        screen.resize(480, 800);
        screen.show();
        QTRY_VERIFY(!screen.isLoading());
        // The earnings row appears only after the host probe; waiting for it puts the row into the
        // screenshot.
        QTRY_VERIFY(screen.showsHostEarnings());
        QCOMPARE(screen.findChild<QWidget*>(QStringLiteral("accountBanner")) != nullptr, withAvatar);
        QCOMPARE(screen.avatarWidget()->objectName(),
                 withAvatar ? QStringLiteral("accountAvatarLarge") : QStringLiteral("accountAvatarSmall"));
        if (withAvatar) {
            QWidget* banner = screen.findChild<QWidget*>(QStringLiteral("accountBanner"));
            // The banner takes its height from its width once the layout has settled, which may take a pass.
            QTRY_VERIFY(banner->height() > 0 && qAbs(banner->width() * 7.0 / 16.0 - banner->height()) <= 1);
        }
        auto* signature = screen.findChild<QLabel*>(QStringLiteral("accountSignature"));
        QCOMPARE(signature->text(), withAvatar ? QStringLiteral("hello") : QStringLiteral("暂无签名"));
        saveTestScreenshot(screen.grab(), withAvatar ? QStringLiteral("account-tab")
                                                     : QStringLiteral("account-tab-no-avatar"));
        QTest::mouseClick(screen.avatarWidget(), Qt::LeftButton);
        // The log is new in each pass, so this also checks that the click pushed exactly one page.
        // Both avatar sizes lead to ann's chat page.
        QCOMPARE(log.locations, QStringList{QStringLiteral("/chat/user/%1").arg(kAnn)});
    }
}

void AccountScreenTest::bannerKeepsItsHeightOnWideWindows_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("phone") << 400;
    QTest::newRow("720") << 720;
    QTest::newRow("1400") << 1400;
}

// A first avatar brings the banner: 16:7 of a phone-sized card, no taller on a wide window, where 16:7 of the
// whole width would push the list below the fold.
void AccountScreenTest::bannerKeepsItsHeightOnWideWindows() {
    QFETCH(int, width);
    QVERIFY(m_fixture->signIn(QStringLiteral("ben")));
    // Starts without an avatar, so the banner has to be created by the reload and not by the first
    // build.
    storeUser(QStringLiteral(" "), QString());
    PushLog log;
    AccountScreen screen(nullptr, log.push());
    screen.resize(width, 900);
    screen.show();
    QTRY_VERIFY(!screen.isLoading());
    QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("accountBanner")));
    QTest::mouseClick(screen.optionRow(QStringLiteral("更换头像")), Qt::LeftButton);
    // The new avatar must be stored before the future completes, because the completion makes the
    // screen read the user again.
    storeUser(QStringLiteral("https://a.test/ben.png"), QString());
    log.pending.last().complete(QVariant(true));
    // Loading starts inside `complete`, as `returningPagesReloadTheUser` checks, so this waits for
    // the reload and does not pass on the first load.
    QTRY_VERIFY(!screen.isLoading());
    QWidget* banner = screen.findChild<QWidget*>(QStringLiteral("accountBanner"));
    QVERIFY(banner);
    QTRY_VERIFY(banner->isVisible() && banner->height() > 0);
    // The height follows the width, so outstanding layout work has to run before anything is
    // measured.
    drainEvents();
    // The banner fills nearly the whole window. At 1400 it is over 1360 wide, 16:7 of which would
    // be more than 595 high, so there the upper bound is put to use.
    QVERIFY(banner->width() > width - 40);
    QVERIFY(banner->height() <= AccountScreen::maxBannerHeight);
    QVERIFY(qAbs(qMin(banner->width() * 7.0 / 16.0, double(AccountScreen::maxBannerHeight)) -
                 banner->height()) <= 1);
    // The first entry of the list is still within the first screen.
    AccountListRow* first = screen.optionRow(QStringLiteral("更换头像"));
    // Maps the lower edge of the row, so the entire entry has to fit into the 900 pixels and not
    // only its top.
    QVERIFY(first->mapTo(&screen, QPoint(0, first->height())).y() <= screen.height());
}

void AccountScreenTest::buttonsShareTheRowAbove360() {
    QVERIFY(m_fixture->signIn(QStringLiteral("ben")));
    PushLog log;
    AccountScreen screen(nullptr, log.push());
    screen.resize(500, 700);
    screen.show();
    QTRY_VERIFY(!screen.isLoading());
    // The row is found three parents above the button. Another container around the button would
    // make this resize the wrong widget.
    QWidget* row = screen.appSettingsButton()->parentWidget()->parentWidget()->parentWidget();
    QTRY_VERIFY(row->isVisible());
    // 361 and 360 lie on both sides of the limit, and 360 itself still stacks. The order switches
    // from shared to stacked, back and to stacked again, so both directions are covered.
    for (const int width : {361, 360, 420, 300}) {
        // A visible widget gets its resize event within this call, so the arrangement can be
        // checked without waiting.
        row->resize(width, row->height());
        QCOMPARE(row->width(), width);
        QCOMPARE(screen.buttonsShareRow(), width > 360);
        if (!screen.buttonsShareRow()) {
            // Stacked buttons keep a fixed width instead of sharing the row.
            QCOMPARE(screen.appSettingsButton()->width(), 160);
        }
    }
    QTest::mouseClick(screen.appSettingsButton(), Qt::LeftButton);
    QTest::mouseClick(screen.editProfileButton(), Qt::LeftButton);
    QCOMPARE(log.locations,
             (QStringList{QStringLiteral("/account/settings"), QStringLiteral("/account/profile-edit")}));
}

// A true answer from the avatar, password or profile page reloads the user; the first two also
// give the avatar a new version, so its address changes. A closed page answers with an invalid
// QVariant, which counts like false. The about page reloads nothing even when it answers true.
void AccountScreenTest::returningPagesReloadTheUser_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<bool>("reloads");
    QTest::addColumn<bool>("newVersion");
    QTest::newRow("avatar true") << "更换头像" << QVariant(true) << true << true;
    QTest::newRow("password true") << "修改密码" << QVariant(true) << true << true;
    QTest::newRow("profile edit true") << "编辑个人资料" << QVariant(true) << true << false;
    QTest::newRow("avatar closed") << "更换头像" << QVariant() << false << false;
    QTest::newRow("avatar false") << "更换头像" << QVariant(false) << false << false;
    QTest::newRow("about true") << "关于" << QVariant(true) << false << false;
}

void AccountScreenTest::returningPagesReloadTheUser() {
    QFETCH(QString, label);
    QFETCH(QVariant, answer);
    QFETCH(bool, reloads);
    QFETCH(bool, newVersion);
    QVERIFY(m_fixture->signIn(QStringLiteral("ben")));
    storeUser(QStringLiteral("https://a.test/ben.png?s=1"), QString());
    PushLog log;
    AccountScreen screen(nullptr, log.push());
    screen.resize(480, 800);
    screen.show();
    QTRY_VERIFY(!screen.isLoading());
    // Profile editing is opened by a button on the card and not by a row of the list.
    if (label == u"编辑个人资料") {
        QTest::mouseClick(screen.editProfileButton(), Qt::LeftButton);
    } else {
        QTest::mouseClick(screen.optionRow(label), Qt::LeftButton);
    }
    QCOMPARE(log.locations.size(), 1);
    // The page changed the stored user meanwhile.
    storeUser(QStringLiteral("https://a.test/ben.png?s=1"), QStringLiteral("changed"));
    log.pending.last().complete(answer);
    if (reloads) {
        // Checked without running the event loop: the loading state has to be set by the time
        // `complete` returns.
        QVERIFY(screen.isLoading());
        QTRY_VERIFY(!screen.isLoading());
    }
    // Without a reload the screen keeps the user it loaded first, whose signature is empty,
    // although storage already holds the changed one.
    QTRY_COMPARE(screen.user()->signature, reloads ? QStringLiteral("changed") : QString());
    QCOMPARE(screen.avatarVersion() > 0, newVersion);
    if (newVersion) {
        // The stored address has a query already, so the version joins it with `&`. The number is
        // read from the screen because the test does not fix it.
        QCOMPARE(*AccountScreen::resolveAvatarUrl(screen.user()->avatar, screen.avatarVersion()),
                 QStringLiteral("https://a.test/ben.png?s=1&v=%1").arg(screen.avatarVersion()));
    }
}

void AccountScreenTest::signOutAsksFirst() {
    QVERIFY(m_fixture->signIn(QStringLiteral("ben")));
    PushLog log;
    QWidget window;
    window.resize(480, 800);
    // The window owns the screen, and the dialog is looked up over that window. Since `log` is
    // declared before the window, it is still there when both are destroyed.
    auto* screen = new AccountScreen(nullptr, log.push(), &window);
    screen->resize(480, 800);
    window.show();
    QTRY_VERIFY(!screen->isLoading());

    // Cancel, then a click outside: still signed in, nothing sent.
    for (const bool viaCancel : {true, false}) {
        QTest::mouseClick(screen->logoutRow(), Qt::LeftButton);
        ConfirmDialog* dialog = ConfirmDialog::showingOver(&window);
        QVERIFY(dialog);
        QCOMPARE(dialog->bodyLabel()->text(), QStringLiteral("确定要退出登录吗？"));
        QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("取消"));
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("退出登录"));
        if (viaCancel) {
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        } else {
            // A point next to the corner is outside the card, which dismisses the dialog like a
            // cancel.
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
        }
        // The next pass must find a new dialog, so the old one has to be gone first.
        QTRY_VERIFY(!ConfirmDialog::showingOver(&window));
    }
    QCOMPARE(m_fixture->count(QStringLiteral("/login/logout")), 0);
    QVERIFY(StorageProvider::getPlayerInfo());

    QTest::mouseClick(screen->logoutRow(), Qt::LeftButton);
    ConfirmDialog* dialog = ConfirmDialog::showingOver(&window);
    QVERIFY(dialog);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    // Clearing the stored user and the request reaching the service need not happen together, so
    // each is waited for.
    QTRY_VERIFY(!StorageProvider::getPlayerInfo());
    QTRY_COMPARE(m_fixture->count(QStringLiteral("/login/logout")), 1);
}

PELORA_TEST_MAIN(AccountScreenTest)
#include "account_screen_test.moc"
