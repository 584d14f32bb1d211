// The conversation's confirmations and notices as the user sees them, in both languages: the texts, the
// error colour of destructive confirmations, dismissal answering nothing, and 2-second notices that
// replace each other.

#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "screens/chat/chat_dialogs.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "utils/async/manual_clock.h"
#include "widgets/confirm_dialog.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using Ask = std::function<QCoro::Task<std::optional<bool>>(QWidget*)>;
// QTest keeps the values of a data table in QVariants, so a column of this function type needs it
// declared as a meta-type before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Ask)

class ChatDialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void confirmations_data();
    void confirmations();
    void clickOutsideAnswersNothing();
    void noticeReplacesTheShownOneAndLastsTwoSeconds();
    void reconnectingHint_data();
    void reconnectingHint();

private:
    // A conversation page: a window with its snack-bar host.
    struct Page {
        // Stays in front of host: members are initialised in the order of declaration, and host's
        // initialiser takes the address of the window.
        QWidget window;
        SnackBarHost* host;
        Page()
            : host(new SnackBarHost(&window)) {
            window.resize(480, 720);
            auto* layout = new QVBoxLayout(&window);
            layout->addWidget(new QLabel(QStringLiteral("Conversation"), &window));
            window.show();
        }
    };
};

namespace {

// Quotes, markup and corner brackets in one name, so that a body which read its text as markup or
// changed the quotes would differ from the expected text. The English kick body becomes: Remove
// ""<b>Ann</b>" 「A」" from this group?
const QString kName = QStringLiteral("\"<b>Ann</b>\" 「A」");

// Replaces the list of system languages with this single one. It stays in force until cleanup()
// hands over nullopt, so a test calls it before it opens a dialog or notice whose text it
// compares.
void useLanguage(const QString& language) {
    AppLocalizations::setSystemLanguagesForTests(QStringList{language});
}

} // namespace

void ChatDialogsTest::initTestCase() {
    // Each page's window goes away when its test function returns. With Qt's default, the last
    // visible window closing can ask the application to quit while further rows still have to run.
    QApplication::setQuitOnLastWindowClosed(false);
}

// QTest runs this after every test function and every data row, also after a failed one, so a
// language set by one row does not reach the next.
void ChatDialogsTest::cleanup() {
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

void ChatDialogsTest::confirmations_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<Ask>("ask");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("cancel");
    // Chooses the expected fill of the confirm button: the scheme's error colour for true, its
    // primary colour for false.
    QTest::addColumn<bool>("destructive");

    // The wrappers give all five confirmations one signature, so a single test body can run them.
    // Recall and delete name no member, so they take only the window. No dialog opens until the
    // test body calls the wrapper.
    const Ask kick = [](QWidget* w) { return ChatDialogs::showKickMemberConfirm(w, kName); };
    const Ask mute = [](QWidget* w) { return ChatDialogs::showMuteMemberConfirm(w, kName); };
    const Ask unmute = [](QWidget* w) { return ChatDialogs::showUnmuteMemberConfirm(w, kName); };
    const Ask recall = [](QWidget* w) { return ChatDialogs::showRecallConfirm(w); };
    const Ask remove = [](QWidget* w) { return ChatDialogs::showDeleteConfirm(w); };

    QTest::newRow("kick en") << "en" << kick << "Remove from group"
                             << "Remove \"" + kName + "\" from this group?"
                             << "Remove"
                             << "Cancel" << true;
    QTest::newRow("kick zh") << "zh-CN" << kick << "踢出群聊"
                             << "确定将「" + kName + "」移出群聊吗？"
                             << "踢出群聊"
                             << "取消" << true;
    QTest::newRow("mute en") << "en" << mute << "Mute member"
                             << "Mute \"" + kName + "\"?"
                             << "Mute"
                             << "Cancel" << false;
    QTest::newRow("mute zh") << "zh-CN" << mute << "禁言成员"
                             << "确定禁言「" + kName + "」吗？"
                             << "禁言"
                             << "取消" << false;
    QTest::newRow("unmute en") << "en" << unmute << "Unmute member"
                               << "Unmute \"" + kName + "\"?"
                               << "Unmute"
                               << "Cancel" << false;
    QTest::newRow("unmute zh") << "zh-CN" << unmute << "解除禁言"
                               << "确定解除「" + kName + "」的禁言吗？"
                               << "解除禁言"
                               << "取消" << false;
    QTest::newRow("recall en") << "en" << recall << "Recall message"
                               << "Recall this message? The other party will see a recalled notice."
                               << "Recall"
                               << "Cancel" << false;
    QTest::newRow("recall zh") << "zh-CN" << recall << "撤回消息"
                               << "确定撤回这条消息吗？撤回后对方可见撤回提示。"
                               << "撤回"
                               << "取消" << false;
    QTest::newRow("delete en") << "en" << remove << "Delete message"
                               << "Are you sure you want to delete this message?"
                               << "Delete"
                               << "Cancel" << true;
    QTest::newRow("delete zh") << "zh-CN" << remove << "删除消息"
                               << "确定删除这条消息吗？"
                               << "删除"
                               << "取消" << true;
}

// Goes through each row twice on the same page, once confirming and once cancelling. The second
// pass opens a new dialog, so the first one must have finished with its answer before the loop
// comes round.
void ChatDialogsTest::confirmations() {
    QFETCH(QString, language);
    QFETCH(Ask, ask);
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(QString, confirm);
    QFETCH(QString, cancel);
    QFETCH(bool, destructive);
    useLanguage(language);
    Page page;

    // Confirm answers true, cancel false.
    for (const bool confirming : {true, false}) {
        // A QCoro task starts running as soon as it is called, so the dialog is expected to be up
        // here already and is looked up without waiting.
        TaskProbe<std::optional<bool>> probe(ask(&page.window));
        ConfirmDialog* dialog = ConfirmDialog::showingOver(&page.window);
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), title);
        QCOMPARE(dialog->bodyLabel()->text(), body);
        // With QLabel's default format, text containing <b> may be taken for rich text and the
        // tags would disappear. Plain text shows the member's name exactly as it was typed.
        QCOMPARE(dialog->bodyLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(dialog->confirmButton()->text(), confirm);
        QCOMPARE(dialog->cancelButton()->text(), cancel);
        const ColorScheme& scheme = AppTheme::current().scheme;
        const QImage button = dialog->confirmButton()->grab().toImage();
        // The sample is taken in the middle column, 3 pixels below the top edge, to hit the
        // button's fill and not the letters of its caption.
        QCOMPARE(button.pixelColor(button.width() / 2, 3).rgb(),
                 (destructive ? scheme.error : scheme.primary).rgb());
        if (confirming) {
            // Taken in the confirming pass only, so each row leaves one picture. The row's tag
            // names it: "kick en" gives "confirm-kick-en".
            saveTestScreenshot(page.window.grab(),
                               QStringLiteral("confirm-%1").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        }
        QTest::mouseClick(confirming ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
        // No event loop runs between the click and this check, so the answer has to arrive within
        // the click itself.
        QVERIFY(probe.isDone());
        // Cancelling gives an optional that holds false, which is not the same as the empty
        // optional of a dismissed dialog.
        QCOMPARE(probe.value(), std::optional<bool>(confirming));
    }
}

void ChatDialogsTest::clickOutsideAnswersNothing() {
    useLanguage(QStringLiteral("en"));
    Page page;
    TaskProbe<std::optional<bool>> probe(ChatDialogs::showKickMemberConfirm(&page.window, kName));
    ConfirmDialog* dialog = ConfirmDialog::showingOver(&page.window);
    QVERIFY(dialog);
    // The click is sent to the dialog widget itself, close to its top-left corner, and not to one
    // of its buttons.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(probe.isDone());
    // An empty optional lets the caller tell a dismissal from a refusal, which would hold false.
    QCOMPARE(probe.value(), std::optional<bool>());
}

void ChatDialogsTest::noticeReplacesTheShownOneAndLastsTwoSeconds() {
    // Set up before the first notice, so that the notice's time is counted on this clock. It moves
    // only through advance(), which makes the limits below exact to the millisecond without real
    // waiting.
    ScopedManualClock clock;
    Page page;
    // The call gives back the host it used, which must be the one already on the page and not a
    // second one.
    QCOMPARE(ChatDialogs::showTextSnack(&page.window, QStringLiteral("First <i>notice</i>")), page.host);
    clock.clock().advance(1500);
    // Shown at 1500 ms. An end left over from the first notice would come at 2000 ms, only 500 ms
    // into this one.
    ChatDialogs::showTextSnack(&page.window, QStringLiteral("Second notice"));
    QVERIFY(page.host->isShowing());
    QCOMPARE(page.host->currentText(), QStringLiteral("Second notice"));
    QVERIFY(page.host->isVisible());
    saveTestScreenshot(page.window.grab(), QStringLiteral("notice"));

    // The second one runs its own 2 s, not what was left of the first.
    clock.clock().advance(ChatDialogs::snackDurationMs - 1);
    // With a duration of 2000 ms the clock stands at 1500 + 1999 = 3499 ms, so the second notice
    // has one millisecond left.
    QVERIFY(page.host->isShowing());
    clock.clock().advance(1);
    QVERIFY(!page.host->isShowing());
    // The host widget has to hide as well. Reporting that no notice is showing would not be enough
    // if it still covered part of the page.
    QVERIFY(!page.host->isVisible());
}

void ChatDialogsTest::reconnectingHint_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::newRow("en") << "en"
                        << "Reconnecting to server, please wait...";
    QTest::newRow("zh") << "zh-CN"
                        << "网络正在重连，请稍候...";
}

// Runs the fixed reconnecting text and a text picked by a callback through the same host, one
// replacing the other.
void ChatDialogsTest::reconnectingHint() {
    QFETCH(QString, language);
    QFETCH(QString, text);
    useLanguage(language);
    ScopedManualClock clock;
    Page page;
    QCOMPARE(ChatDialogs::showSignalRReconnectingHint(&page.window), page.host);
    QCOMPARE(page.host->currentText(), text);
    // The callback picks the text from the localizations it is handed. The expected value is read
    // from the current ones, so this check needs no column of its own for each language.
    ChatDialogs::showLocalizedSnack(&page.window,
                                    [](const AppLocalizations& l10n) { return l10n.chatDeleteTitle(); });
    QCOMPARE(page.host->currentText(), AppLocalizations::current().chatDeleteTitle());
    // The clock has not moved since the notice was shown, so a single step of the full duration
    // ends it.
    clock.clock().advance(ChatDialogs::snackDurationMs);
    QVERIFY(!page.host->isShowing());
}

PELORA_TEST_MAIN(ChatDialogsTest)
#include "chat_dialogs_test.moc"
