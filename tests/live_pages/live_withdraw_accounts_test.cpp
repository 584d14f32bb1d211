// The payout accounts against the local service's live desk: the editor's fields per type, its checks and
// what a save sends, the payee name bound to the certified name (on the service too), the cool-down hint,
// the QR picture, and the list's delete and select mode.

#include "live_pages_rig.h"
#include "local_service/object_storage.h"
#include "main/test_registry.h"
#include "models/upload_config.h"
#include "repositories/upload_config_repository.h"
#include "screens/live/live_withdraw_accounts_screen.h"
#include "support/fake_file_dialogs.h"
#include "support/test_screenshot.h"
#include "utils/network_image_cache.h"

#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace livepages;

namespace {

// The desk certifies by numeric id while the rig signs in by name, so this must stay the id of the
// user "erin".
constexpr qint64 kAccErin = 10005;

// isHidden reads the widget's own hidden state. A child inside a hidden container still counts as
// shown here, so for a part that is hidden as a group, pass the container.
bool accShown(const QWidget* w) {
    return !w->isHidden();
}

} // namespace

// Every test starts from a fresh service with the demo earnings seeded and alice signed in. Most
// of them open an editor through openEditor, drive its fields or call its coroutines with runTask,
// and then compare three records: the messages in m_hooked, the requests the rig has seen, and the
// widget's own state.
class LiveWithdrawAccountsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void newAndEditedAccountTypes();
    void saveChecksAndBodies_data();
    void saveChecksAndBodies();
    void certifiedNameIsLockedExceptForCrypto();
    void uncertifiedShowsTheHintAndServiceKeepsTheLock();
    void cooldownHint();
    void removingThePictureSavesWithoutIt();
    void qrPictureUpload();
    void qrTileShowsThePicture_data();
    void qrTileShowsThePicture();
    void deleteAsksWithTheTypeAndReloads();
    void selectModeReturnsTheTappedAccount();

private:
    // Opens an editor for a new account, or for the given one, and returns once its withdraw rules
    // have arrived, so callers can check hints and the name lock straight away.
    std::unique_ptr<LiveWithdrawAccountEditScreen>
    openEditor(std::optional<LiveWithdrawAccount> account = {}) {
        auto screen = std::make_unique<LiveWithdrawAccountEditScreen>(account, m_hooked.hooks());
        screen->resize(420, 900);
        screen->show();
        LiveWithdrawAccountEditScreen* shown = screen.get();
        // QVERIFY returns without a value when it fails, which would not compile in a function
        // returning a pointer, so it runs inside a void lambda. A timeout is recorded as a
        // failure, but the editor is still returned.
        [&] { QVERIFY(pumpUntil([shown] { return shown->hasRules(); })); }();
        return screen;
    }
    // Gives the body of the latest save request, or a null Json when no save was seen. contains()
    // is false for any key on a null Json.
    Json lastSaved() const {
        const QList<liverig::SeenRequest> saves = m_rig->seen(QStringLiteral("/live/withdraw/account/save"));
        return saves.isEmpty() ? Json() : saves.last().body;
    }

    std::unique_ptr<liverig::Rig> m_rig;
    // Shared with the FileDialogs instance, so a test can set the next answer on the same object
    // the editor asks.
    std::shared_ptr<FakeFileDialogs> m_dialogs;
    Hooked m_hooked;
};

void LiveWithdrawAccountsTest::init() {
    // Clears the recorded messages for each data row too. Tests compare the whole feedback list,
    // so one left over from an earlier row would break them.
    m_hooked = Hooked();
    m_rig = std::make_unique<liverig::Rig>();
    QVERIFY(m_rig->start());
    m_rig->desk().seedEarningsDemo();
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
    m_dialogs = std::make_shared<FakeFileDialogs>();
    FileDialogs::setInstance(m_dialogs);
}

void LiveWithdrawAccountsTest::cleanup() {
    // Removes the fake from the global slot, so it does not stay installed after the test that set
    // it up.
    FileDialogs::setInstance(nullptr);
    m_rig.reset();
}

// A new account starts as a bank account with its type open to choice. An existing one keeps its
// type: all its type buttons are disabled and the matching one is checked.
void LiveWithdrawAccountsTest::newAndEditedAccountTypes() {
    auto fresh = openEditor();
    QCOMPARE(fresh->type(), QStringLiteral("bank"));
    for (QPushButton* segment : fresh->typeButtons()) {
        QVERIFY(segment->isEnabled());
    }
    QVERIFY(accShown(fresh->bankNameField()));
    // The tile's container is what gets hidden for a bank account, so the parent is tested, not
    // the tile.
    QVERIFY(!accShown(fresh->qrTile()->parentWidget()));
    saveTestScreenshot(fresh->grab(), QStringLiteral("live_account_editor"));

    LiveWithdrawAccount wechat;
    wechat.id = 7;
    wechat.accountType = QStringLiteral("wechat");
    wechat.accountNo = QStringLiteral("wx_alice");
    auto edited = openEditor(wechat);
    QCOMPARE(edited->type(), QStringLiteral("wechat"));
    for (QPushButton* segment : edited->typeButtons()) {
        QVERIFY(!segment->isEnabled());
    }
    QVERIFY(edited->typeButtons()[1]->isChecked());
    QCOMPARE(edited->accountNoField()->text(), QStringLiteral("wx_alice"));
    QVERIFY(!accShown(edited->bankNameField()));
}

// An empty refusal means the save must go through, and absent then lists the keys its body must
// not have. With a refusal, the text is the one expected message and absent is not used.
void LiveWithdrawAccountsTest::saveChecksAndBodies_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("bank");
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("network");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("absent");
    // The branch holds three spaces and bankBranch must still be missing from the body, so a blank
    // optional field counts as empty.
    QTest::newRow("bank without branch") << "bank"
                                         << "6222020000001111"
                                         << "示例银行"
                                         << "   "
                                         << ""
                                         << ""
                                         << "" << QStringList{"bankBranch", "qrCodeUrl", "network"};
    QTest::newRow("bank, blank card number") << "bank"
                                             << "   "
                                             << "示例银行"
                                             << ""
                                             << ""
                                             << ""
                                             << "请填写收款人姓名、卡号和开户银行" << QStringList();
    QTest::newRow("wechat with neither") << "wechat"
                                         << "  "
                                         << ""
                                         << ""
                                         << ""
                                         << ""
                                         << "请填写收款账号或上传收款二维码" << QStringList();
    // A bank name is typed although the type is wechat, and bankName must not be sent. The picture
    // alone is enough to satisfy the check that refuses the row above.
    QTest::newRow("wechat with only a picture") << "wechat"
                                                << ""
                                                << "示例银行"
                                                << ""
                                                << ""
                                                << "https://cdn.example/image/qr.png"
                                                << "" << QStringList{"accountNo", "bankName", "bankBranch"};
    QTest::newRow("crypto without network") << "crypto"
                                            << "TXyz"
                                            << ""
                                            << ""
                                            << " "
                                            << ""
                                            << "请填写币种网络，如 USDT-TRC20" << QStringList();
    QTest::newRow("crypto") << "crypto"
                            << "TXyz"
                            << ""
                            << ""
                            << "USDT-TRC20"
                            << ""
                            << "" << QStringList{"bankName", "qrCodeUrl"};
}

void LiveWithdrawAccountsTest::saveChecksAndBodies() {
    QFETCH(QString, type);
    QFETCH(QString, number);
    QFETCH(QString, bank);
    QFETCH(QString, branch);
    QFETCH(QString, network);
    QFETCH(QString, picture);
    QFETCH(QString, refusal);
    QFETCH(QStringList, absent);
    std::optional<LiveWithdrawAccount> existing;
    // The picture cannot be typed into a field, so it enters through an existing account. That
    // account already has the row's type, so the later changeType names the type it has.
    if (!picture.isEmpty()) {
        // A picture comes with an account that has one.
        LiveWithdrawAccount account;
        account.accountType = type;
        account.qrCodeUrl = picture;
        existing = account;
    }
    auto editor = openEditor(existing);
    editor->changeType(type);
    // All four fields are filled whatever the type, hidden ones included. This is what shows that
    // the save picks the fields belonging to the type.
    editor->accountNoField()->setText(number);
    editor->bankNameField()->setText(bank);
    editor->bankBranchField()->setText(branch);
    editor->networkField()->setText(network);
    QVariant result;
    QObject::connect(editor.get(), &LiveWithdrawPage::finished, [&](const QVariant& v) { result = v; });
    runTask(editor->save());
    // A refused save must stop inside the editor: exactly one message, and no save request
    // reaching the service.
    if (!refusal.isEmpty()) {
        QCOMPARE(m_hooked.feedback, QStringList{refusal});
        QVERIFY(m_rig->seen(QStringLiteral("/live/withdraw/account/save")).isEmpty());
        return;
    }
    QCOMPARE(m_hooked.feedback, QStringList());
    // A successful save closes the page with true, the value finished() carries. Without that
    // signal, result would stay an invalid QVariant and the comparison would fail.
    QCOMPARE(result, QVariant(true));
    const Json body = lastSaved();
    QVERIFY(body["accountType"] == type.toStdString());
    for (const QString& key : absent) {
        QVERIFY2(!body.contains(key.toStdString()), qPrintable(key));
    }
    // The certified payee, filled in by the editor.
    if (type != u"crypto") {
        QVERIFY(body["realName"] == "艾丽斯");
    }
}

// Follows one editor from bank to crypto and on to wechat. The name lock depends on the current
// type, so it must be lifted and put back by changeType without reopening the page.
void LiveWithdrawAccountsTest::certifiedNameIsLockedExceptForCrypto() {
    auto editor = openEditor();
    QCOMPARE(editor->lockedName(), std::optional<QString>(QStringLiteral("艾丽斯")));
    QCOMPARE(editor->realNameField()->text(), QStringLiteral("艾丽斯"));
    QVERIFY(editor->realNameField()->isReadOnly());
    QVERIFY(accShown(editor->lockNote()));
    QCOMPARE(editor->lockNote()->text(), QStringLiteral("已与实名信息绑定"));
    QCOMPARE(editor->realNameLabel()->text(), QStringLiteral("收款人姓名"));
    QVERIFY(!accShown(editor->certHint()));

    editor->changeType(QStringLiteral("crypto"));
    QVERIFY(!editor->realNameField()->isReadOnly());
    QVERIFY(!accShown(editor->lockNote()));
    QCOMPARE(editor->realNameLabel()->text(), QStringLiteral("收款人姓名（选填）"));
    // Lifting the lock leaves the certified name in the field, where it can now be edited.
    QCOMPARE(editor->realNameField()->text(), QStringLiteral("艾丽斯"));
    editor->changeType(QStringLiteral("wechat"));
    QVERIFY(editor->realNameField()->isReadOnly());
}

void LiveWithdrawAccountsTest::uncertifiedShowsTheHintAndServiceKeepsTheLock() {
    // Replaces alice's session from init, since the seeded alice already has a certified name.
    QVERIFY(m_rig->signIn(QStringLiteral("erin")));
    auto editor = openEditor();
    // The hint is expected for bank, the type a new editor starts with, and must disappear for
    // crypto, which needs no certified payee.
    QVERIFY(accShown(editor->certHint()));
    QCOMPARE(editor->certHint()->text(),
             QStringLiteral("请先在「申请提现」页完成实名认证，收款人需与实名一致"));
    editor->changeType(QStringLiteral("crypto"));
    QVERIFY(!accShown(editor->certHint()));

    // The service refuses a payee other than the certified person, whatever a client sends.
    m_rig->desk().certify(kAccErin, QStringLiteral("艾琳"));
    LiveWithdrawAccount account;
    account.accountType = QStringLiteral("alipay");
    account.realName = QStringLiteral("别人");
    account.accountNo = QStringLiteral("erin@example.com");
    // The request goes straight to LiveApi, past the editor and its locked field, so the refusal
    // can come only from the service.
    QCOMPARE(liverig::failureOf(LiveApi::saveWithdrawAccount(account)),
             QStringLiteral("收款人姓名需与实名信息一致"));
    // The payee is still "别人", yet the save now succeeds: the name rule does not apply to crypto.
    // The network is filled in because that type needs one.
    account.accountType = QStringLiteral("crypto");
    account.network = QStringLiteral("USDT-TRC20");
    QCOMPARE(liverig::failureOf(LiveApi::saveWithdrawAccount(account)), QStringLiteral("<ok>"));
}

void LiveWithdrawAccountsTest::cooldownHint() {
    auto fresh = openEditor();
    QVERIFY(accShown(fresh->cooldownHint()));
    QCOMPARE(fresh->cooldownHint()->text(), QStringLiteral("新增收款信息后需等待 24 小时才能用于提现"));
    LiveWithdrawAccount bank;
    bank.id = 3;
    bank.accountType = QStringLiteral("bank");
    auto edited = openEditor(bank);
    // Passing an account is what turns the wording from adding to changing. The 24 hours are the
    // same in both texts.
    QCOMPARE(edited->cooldownHint()->text(), QStringLiteral("修改收款信息后需等待 24 小时才能用于提现"));

    // The current rules are copied and one value is changed, so the others stay as they were. This
    // has to happen before the next editor opens, because it loads its rules on opening. With 0
    // hours there is no waiting time to announce.
    localsvc::LiveDesk::WithdrawRules rules = m_rig->desk().withdrawRules();
    rules.accountCooldownHours = 0;
    m_rig->desk().setWithdrawRules(rules);
    auto without = openEditor();
    QVERIFY(!accShown(without->cooldownHint()));
}

void LiveWithdrawAccountsTest::removingThePictureSavesWithoutIt() {
    LiveWithdrawAccount wechat;
    wechat.accountType = QStringLiteral("wechat");
    wechat.accountNo = QStringLiteral("wx_alice");
    wechat.qrCodeUrl = QStringLiteral("https://cdn.example/image/qr.png");
    auto editor = openEditor(wechat);
    QVERIFY(accShown(editor->qrRemove()));
    // The click empties the address held by the editor. The service learns of it from the save,
    // whose body leaves qrCodeUrl out while the account number is still sent.
    editor->qrRemove()->click();
    QVERIFY(!editor->qrCodeUrl());
    QVERIFY(!accShown(editor->qrRemove()));
    runTask(editor->save());
    const Json body = lastSaved();
    QVERIFY(!body.contains("qrCodeUrl"));
    QVERIFY(body["accountNo"] == "wx_alice");
}

// Runs three picks on one editor: no usable configuration, a failing file pick, and a full upload.
// The order matters, because messages pile up in m_hooked and the stored configuration is replaced
// before the third pick.
void LiveWithdrawAccountsTest::qrPictureUpload() {
    auto editor = openEditor();
    // A new editor starts as bank, where the picture area is hidden, so a type that has one is
    // chosen first.
    editor->changeType(QStringLiteral("alipay"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QVERIFY(picture.save(path));
    // The size is read from the disk, so the picture must already have been saved at this path.
    const PickedFile file{QStringLiteral("qr.png"), path, QFileInfo(path).size(), std::nullopt};

    // Without direct multipart upload in the configuration.
    runTask(UploadConfig::saveRawResult(Json{{"directUpload", {{"enabled", false}}}}));
    m_dialogs->answer({file});
    runTask(editor->pickQr());
    QCOMPARE(m_hooked.feedback, QStringList{QStringLiteral("上传配置不可用")});
    QVERIFY(!editor->qrCodeUrl());

    // A file that cannot be read.
    m_dialogs->fail(QStringLiteral("文件过大"));
    runTask(editor->pickQr());
    // The message is a fixed prefix followed by the dialog's own text: "上传失败：" and "文件过大". The
    // save button must be usable again after the failure.
    QCOMPARE(m_hooked.feedback.last(), QStringLiteral("上传失败：文件过大"));
    QVERIFY(editor->saveButton()->isEnabled());

    // With the service's configuration the picture is stored below "live".
    QVERIFY(runTask(UploadConfigRepository::refresh()));
    m_dialogs->answer({file});
    // A QCoro task starts running when it is called, so the upload is under way while the task is
    // only held. Passing it to runTask at once would finish it before the progress state could be
    // seen.
    QCoro::Task<> uploading = editor->pickQr();
    // While it goes up: the ring in the tile, neither the tile nor the save taking a tap.
    QVERIFY(pumpUntil([&] { return editor->showsUploadProgress(); }));
    QVERIFY(!editor->qrTile()->isEnabled());
    QVERIFY(!editor->saveButton()->isEnabled());
    runTask(std::move(uploading));
    QVERIFY2(editor->qrCodeUrl().has_value(), qPrintable(m_hooked.feedback.join(u'|')));
    QVERIFY(editor->qrCodeUrl()->startsWith(QStringLiteral("http")));
    QCOMPARE(m_dialogs->lastOptions().extensions,
             (QStringList{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                          QStringLiteral("webp")}));
    QVERIFY(accShown(editor->qrRemove()));
    QVERIFY(!editor->showsUploadProgress());

    // The uploaded picture comes back from the service into the tile.
    QVERIFY(pumpUntil([&] { return !editor->isQrPictureLoading(); }));
    QVERIFY(!editor->qrPicture().isNull());
    QCOMPARE(editor->qrPicture().pixelColor(16, 16), QColor(Qt::black));
    QCOMPARE(editor->qrTile()->iconSize(), editor->qrTile()->size());
}

void LiveWithdrawAccountsTest::qrTileShowsThePicture_data() {
    QTest::addColumn<QString>("stored"); // "{origin}" stands for the service's own origin
    QTest::addColumn<int>("failStatus"); // 0: the picture is served
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("gets"); // requests for the picture's file

    // This full address and the bare path in the next row name the same stored object, so both
    // must show the picture after a single request.
    QTest::newRow("address on the media provider") << "{origin}/media/live/qr-tile.png" << 0 << true << 1;
    QTest::newRow("stored path") << "live/qr-tile.png" << 0 << true << 1;
    // A request answered with 404 still counts, so one get is expected although no picture is
    // shown.
    QTest::newRow("missing on the service") << "{origin}/media/live/qr-tile.png" << 404 << false << 1;
    // The same file under another name of the host is no configured provider: never fetched by itself.
    QTest::newRow("not a provider address")
        << "http://localhost:{port}/media/live/qr-tile.png" << 0 << false << 0;
}

void LiveWithdrawAccountsTest::qrTileShowsThePicture() {
    QFETCH(QString, stored);
    QFETCH(int, failStatus);
    QFETCH(bool, shown);
    QFETCH(int, gets);
    const QString objectKey = QStringLiteral("live/qr-tile.png");
    // The image cache is shared by the whole process. The first and third rows use the same kind
    // of address, and a picture kept from an earlier row could be shown without a request, which
    // would upset both the count and the 404 case.
    NetworkImageCache::instance().clear();
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(QColor(0x20, 0x60, 0xE0));
    QByteArray png;
    {
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(picture.save(&buffer, "PNG"));
    }
    localsvc::ObjectStorage& storage = m_rig->service().storage();
    storage.putObject(objectKey, png);
    if (failStatus != 0) {
        // The object stays in storage and its reads are answered with the given status, so the row
        // tests a failing download, not a missing upload.
        storage.failMedia(objectKey, failStatus);
    }
    // The configuration tells the editor which addresses belong to a media provider, so it must be
    // loaded before the editor opens and resolves the picture.
    QVERIFY(runTask(UploadConfigRepository::refresh()));
    const QString origin = m_rig->service().origin();
    stored.replace(QStringLiteral("{origin}"), origin)
        .replace(QStringLiteral("{port}"), QString::number(QUrl(origin).port()));

    LiveWithdrawAccount wechat;
    wechat.id = 7;
    wechat.accountType = QStringLiteral("wechat");
    wechat.accountNo = QStringLiteral("wx_alice");
    wechat.qrCodeUrl = stored;
    auto editor = openEditor(wechat);
    // Not loading is also true before a download begins, so the request count is awaited as well.
    // Where gets is 0, that half holds at once.
    QVERIFY(
        pumpUntil([&] { return !editor->isQrPictureLoading() && storage.mediaGetCount(objectKey) >= gets; }));
    QCOMPARE(!editor->qrPicture().isNull(), shown);
    // The wait accepts a higher count, so this exact comparison is what catches a second request
    // for the same picture.
    QCOMPARE(storage.mediaGetCount(objectKey), gets);
    // A shown picture fills the tile; otherwise the small image icon stands in for it.
    QCOMPARE(editor->qrTile()->iconSize() == editor->qrTile()->size(), shown);
    QVERIFY(!editor->qrTile()->icon().isNull());
    // The remove button depends on the stored address, not on the picture, so a picture that
    // failed to load can still be removed.
    QVERIFY(accShown(editor->qrRemove()));
    if (shown) {
        // (20, 10) is the centre of the 40 by 20 picture. It has one flat colour, and PNG keeps
        // colours exactly, so the two pixels must be equal.
        QCOMPARE(editor->qrPicture().pixelColor(20, 10), picture.pixelColor(20, 10));
        saveTestScreenshot(editor->grab(), QStringLiteral("live_account_editor_qr"));
    }

    editor->qrRemove()->click();
    QVERIFY(editor->qrPicture().isNull());
    QVERIFY(!accShown(editor->qrRemove()));
    QVERIFY(editor->qrTile()->iconSize() != editor->qrTile()->size());
    runTask(editor->save());
    QVERIFY(!lastSaved().contains("qrCodeUrl"));
}

// Calls remove() twice for the same seeded bank account. The first time the question is answered
// no and nothing may be sent; the second time yes, which sends one delete and leads to an empty
// list.
void LiveWithdrawAccountsTest::deleteAsksWithTheTypeAndReloads() {
    LiveWithdrawAccountsScreen list(false, std::nullopt, m_hooked.hooks());
    list.resize(420, 800);
    list.show();
    QVERIFY(pumpUntil([&] { return list.accounts().has_value(); }));
    QCOMPARE(list.rows().size(), 1);
    // Taken as a copy, because the list replaces its accounts when it reloads after the delete,
    // and the account is used again before that.
    const LiveWithdrawAccount bank = list.accounts()->first();
    // The list shows the number masked; only the editor's own field holds it whole.
    for (QLabel* label : list.rows().first()->findChildren<QLabel*>()) {
        QVERIFY(!label->text().contains(QStringLiteral("6222020000005678")));
    }
    QVERIFY(list.rows()
                .first()
                ->findChild<QLabel*>(QStringLiteral("accountSummary"))
                ->text()
                .contains(QStringLiteral("****")));
    QCOMPARE(LiveWithdrawAccountsScreen::deleteQuestion(bank), QStringLiteral("确定删除该银行卡账号？"));
    m_hooked.confirmAnswer = false;
    runTask(list.remove(bank));
    QCOMPARE(m_hooked.questions, QStringList{QStringLiteral("删除收款账号|确定删除该银行卡账号？")});
    QVERIFY(m_rig->seen(QStringLiteral("/live/withdraw/account/delete")).isEmpty());
    m_hooked.confirmAnswer = true;
    runTask(list.remove(bank));
    QCOMPARE(m_rig->seen(QStringLiteral("/live/withdraw/account/delete")).size(), 1);
    // The list is fetched again after the delete, so its emptiness is awaited before the empty
    // text is checked.
    QVERIFY(pumpUntil([&] { return list.accounts()->isEmpty(); }));
    QCOMPARE(list.bodyText(), QStringLiteral("还没有收款账号，请先添加"));
}

// Opens the list in select mode with the seeded account preselected, and taps the other one. The
// tap must close the page with that account as its result.
void LiveWithdrawAccountsTest::selectModeReturnsTheTappedAccount() {
    LiveWithdrawAccount second;
    second.accountType = QStringLiteral("crypto");
    second.accountNo = QStringLiteral("TXyz0000000000000001");
    second.network = QStringLiteral("USDT-TRC20");
    QCOMPARE(liverig::failureOf(LiveApi::saveWithdrawAccount(second)), QStringLiteral("<ok>"));
    const QList<LiveWithdrawAccount> accounts = runTask(LiveApi::withdrawAccounts());
    // The seeded bank account comes first and the new crypto account second. The row indexes below
    // rely on this order.
    QCOMPARE(accounts.size(), 2);

    LiveWithdrawAccountsScreen list(true, accounts.first().id, m_hooked.hooks());
    list.resize(420, 800);
    list.show();
    QVERIFY(pumpUntil([&] { return list.rows().size() == 2; }));
    QCOMPARE(list.rows()[0]->property("selected").toBool(), true);
    QCOMPARE(list.rows()[1]->property("selected").toBool(), false);
    // The new crypto account is in its protection period.
    QVERIFY(list.rows()[1]->findChild<QLabel*>(QStringLiteral("accountCooling")));
    QVariant result;
    QObject::connect(&list, &LiveWithdrawPage::finished, [&](const QVariant& v) { result = v; });
    // The click is delivered before mouseClick returns and the page finishes within it, so result
    // can be read without pumping events.
    QTest::mouseClick(list.rows()[1], Qt::LeftButton, {}, QPoint(40, 10));
    // If finished() had not been emitted, result would be an invalid QVariant and could not
    // convert, so this also proves the page closed.
    QVERIFY(result.canConvert<LiveWithdrawAccount>());
    QCOMPARE(result.value<LiveWithdrawAccount>().id, accounts[1].id);
    // In select mode a tap on a row must not open the editor, which would be recorded here as a
    // pushed page.
    QVERIFY(m_hooked.pushed.isEmpty());
}

PELORA_TEST_MAIN(LiveWithdrawAccountsTest)
#include "live_withdraw_accounts_test.moc"
