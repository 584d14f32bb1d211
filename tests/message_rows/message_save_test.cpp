// Copy and Save As against the local service: a picture's address is copied, an uncached file is downloaded
// and saved where the user picks, and cancelled saves, missing sources and unsafe names are handled.

#include "main/test_registry.h"
#include "support/message_rows_support.h"

#include "l10n/app_localizations.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "models/upload_config.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "services/media_cache_service.h"
#include "settings/settings_service.h"
#include "support/clock_service_timer.h"
#include "support/fake_file_dialogs.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"
#include "widgets/message_bubble/message_actions.h"
#include "widgets/message_bubble/message_context_menu.h"
#include "widgets/message_bubble/message_row_layout.h"
#include "widgets/snack_bar_host.h"

#include "local_service/home_endpoints.h"
#include "local_service/local_service.h"
#include "local_service/message_store.h"
#include "local_service/object_storage.h"
#include "local_service/state_store.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace rows;

// Drives the copy and save paths from a rendered message row down to the clipboard or a file on
// disk. Before each test, init() builds fresh temporary folders, a manual clock, a listening
// service, a message store, a media cache and scripted file dialogs, and cleanup() takes them down
// again. Some tests go through the row's menu with chooseFromMenu(), others await the
// MessageActions coroutines directly. The results are then read from the snack bar, the clipboard,
// the fake dialog's record and the written file. The last test looks at the demo seed alone and
// needs none of that setup.
class MessageSaveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void copy_data();
    void copy();
    void saveAsDownloadsAnUncachedFile();
    void saveAsSuggestsTheSourcesName();
    void cancelledSaveShowsNothing();
    void failures_data();
    void failures();
    void safeBaseName_data();
    void safeBaseName();
    void demoSeedHasRowsOfEveryKind();

private:
    // Chooses the menu entry `label` of the message's row.
    void chooseFromMenu(Harness& h, const QString& messageId, const QString& label);
    ChatMessage fileMessage(const QString& id, bool isMe, const QString& path, const QString& fileName,
                            MessageType type = MessageType::file) const;

    std::unique_ptr<QTemporaryDir> m_documents;
    std::unique_ptr<QTemporaryDir> m_out;
    std::unique_ptr<ScopedManualClock> m_clock;
    std::unique_ptr<localsvc::LocalService> m_service;
    std::unique_ptr<MediaCacheService> m_cache;
    std::shared_ptr<FakeFileDialogs> m_dialogs;
};

namespace {
// The message store and the media cache are both opened for this one user id.
constexpr qint64 kUser = 4343;
const QString kProvider = QStringLiteral("local");
} // namespace

// Order matters here: the directory override and the in-memory stores are in place before
// settings, the service, the message store and the cache start, so what starts later finds the
// substitutes.
void MessageSaveTest::init() {
    m_documents = std::make_unique<QTemporaryDir>();
    m_out = std::make_unique<QTemporaryDir>();
    QVERIFY(m_documents->isValid() && m_out->isValid());
    setDocumentsDirectoryOverride(m_documents->path());
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    SecretStore::setInstance(std::make_shared<InMemorySecretStore>());
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
    // The manual clock starts at the current time and exists before the service, whose timers are
    // made by ClockServiceTimer.
    m_clock = std::make_unique<ScopedManualClock>(nowMs());
    m_service = std::make_unique<localsvc::LocalService>();
    m_service->setTimerFactory(ClockServiceTimer::factory());
    // Port 0 lets the system pick a free port. The origin is known only after this call, so the
    // upload configuration, which is built from the origin, has to be saved afterwards.
    QVERIFY(m_service->listen(0));
    runTask(UploadConfig::saveRawResult(localsvc::HomeEndpoints::uploadConfig(m_service->origin())));
    QVERIFY(runTask(MessageLocalStore::openForUser(kUser)));
    m_cache = std::make_unique<MediaCacheService>();
    runTask(m_cache->bindUser(kUser));
    m_dialogs = std::make_shared<FakeFileDialogs>();
    // The same object stays in m_dialogs, so a test can script the answer and later read which
    // options the dialog was given.
    FileDialogs::setInstance(m_dialogs);
}

// Undoes init() roughly backwards. The cache goes before the message store is closed, the service
// goes before the clock, and the temporary folders go last because destroying a QTemporaryDir
// deletes its contents.
void MessageSaveTest::cleanup() {
    FileDialogs::setInstance(nullptr);
    m_dialogs.reset();
    m_cache.reset();
    runTask(MessageLocalStore::close());
    m_service.reset();
    m_clock.reset();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
    SettingsService::instance().resetForTests();
    SecretStore::setInstance(nullptr);
    Preferences::setInstance(nullptr);
    setDocumentsDirectoryOverride(QString());
    m_out.reset();
    m_documents.reset();
}

// Builds a message with empty text whose content is its media. Tests that need a caption set the
// text afterwards, as copy() does.
ChatMessage MessageSaveTest::fileMessage(const QString& id, bool isMe, const QString& path,
                                         const QString& fileName, MessageType type) const {
    ChatMessage m = message(id, isMe, QString(), QDateTime(), type);
    MessageMedia media;
    media.path = path;
    media.providerKey = kProvider;
    // A null name leaves the optional file name unset, while an empty but non-null one would be
    // stored. saveAsSuggestsTheSourcesName() uses the null case to have the name come from the
    // path.
    if (!fileName.isNull()) {
        media.fileName = fileName;
    }
    m.media = media;
    return m;
}

// Finds the entry by its visible label, which works because init() fixes the language to English.
// A failed check in here returns from this helper only: the test is marked as failed, but the
// caller's next line still runs.
void MessageSaveTest::chooseFromMenu(Harness& h, const QString& messageId, const QString& label) {
    h.view->showActionSheet(messageId);
    MessageContextMenu* menu = h.view->openMenu();
    QVERIFY(menu);
    for (int i = 0; i < menu->actions().size(); ++i) {
        if (menu->actions()[i].label == label) {
            // Actions and cells share one index, so the click lands in the middle of the cell that
            // draws the matching label.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->cellRect(i).center());
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no menu entry ") + label));
}

void MessageSaveTest::copy_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isMe");
    QTest::addColumn<QString>("expected"); // empty: nothing copied, nothing shown
    // "resolved" is a marker, not the copied text. The service's port differs from run to run, so
    // copy() works out the real address when it runs.
    QTest::newRow("picture without text")
        << QString() << QStringLiteral("/image/q/pic.jpg") << false << QStringLiteral("resolved");
    // With both a caption and a picture, the caption is copied, and trimmed: "  caption \n"
    // becomes "caption".
    QTest::newRow("text wins") << QStringLiteral("  caption \n") << QStringLiteral("/image/q/pic.jpg")
                               << false << QStringLiteral("caption");
    // A path on someone else's machine means nothing here, so the clipboard stays as it was and no
    // message is shown.
    QTest::newRow("others' local path")
        << QString() << QStringLiteral("/home/x/secret.jpg") << false << QString();
}

void MessageSaveTest::copy() {
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(bool, isMe);
    QFETCH(QString, expected);
    Harness h(MessageViewContext{nullptr, m_cache.get()});
    ChatMessageItem item;
    item.message = fileMessage(QStringLiteral("31"), isMe, path, QString(), MessageType::image);
    item.message.text = text;
    h.view->setItems({item});
    // A known text is put there first, so that an untouched clipboard can be told from one that
    // was overwritten or cleared.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    chooseFromMenu(h, QStringLiteral("31"), QStringLiteral("Copy"));
    if (expected.isEmpty()) {
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(!h.snackBar->isShowing());
        return;
    }
    // The marker is replaced by what the upload configuration makes of the path. The check for
    // "http" proves that the path really became a full address, so the comparison below can't pass
    // on the raw path.
    if (expected == u"resolved") {
        expected = UploadConfig::resolveMediaUrl(path, kProvider);
        QVERIFY(expected.startsWith(QLatin1String("http")));
    }
    // Waits for the confirmation first; the clipboard is compared once the action has reported
    // success.
    QTRY_COMPARE(h.snackBar->currentText(), QStringLiteral("Copied"));
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

void MessageSaveTest::saveAsDownloadsAnUncachedFile() {
    // 300 * 1024 gives 307200 bytes, which are compared in full after the save.
    const QByteArray bytes(300 * 1024, 'r');
    m_service->storage().putObject(QStringLiteral("files/q/report.pdf"), bytes);
    const QString target = m_out->filePath(QStringLiteral("saved.pdf"));
    // The picked path comes back with spaces around it. The snack bar and the file opened below
    // both use the bare path, so the save has to trim the answer.
    m_dialogs->answerSave(QStringLiteral("  ") + target + QStringLiteral(" "));
    Harness h(MessageViewContext{nullptr, m_cache.get()});
    ChatMessageItem item;
    item.message = fileMessage(QStringLiteral("32"), false, QStringLiteral("/files/q/report.pdf"),
                               QStringLiteral("Quarterly report.pdf"));
    h.view->setItems({item});
    chooseFromMenu(h, QStringLiteral("32"), QStringLiteral("Save As"));
    QTRY_COMPARE(h.snackBar->currentText(), QStringLiteral("Saved to: ") + target);
    QCOMPARE(m_dialogs->saveCount(), 1);
    // The name stored in the message is offered, not "report.pdf" from the end of its path.
    QCOMPARE(m_dialogs->lastSaveOptions().suggestedName, QStringLiteral("Quarterly report.pdf"));
    QCOMPARE(m_dialogs->lastSaveOptions().title, QStringLiteral("Save As"));
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), bytes);
    // One fetch from storage so far; this is the baseline for the second save below.
    QCOMPARE(m_service->storage().mediaGetCount(QStringLiteral("files/q/report.pdf")), 1);

    // Saved again: the cached copy is used, and the file there is replaced.
    chooseFromMenu(h, QStringLiteral("32"), QStringLiteral("Save As"));
    // The snack bar text would be the same as after the first save, so the wait is on the dialog
    // count, which goes from 1 to 2.
    QTRY_COMPARE(m_dialogs->saveCount(), 2);
    QCOMPARE(m_service->storage().mediaGetCount(QStringLiteral("files/q/report.pdf")), 1);
}

void MessageSaveTest::saveAsSuggestsTheSourcesName() {
    // The user's own message not sent yet still shows its local file.
    const QString local = m_out->filePath(QStringLiteral("clip.mov"));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("movie");
    // Closing flushes the bytes to disk before the save reads the file.
    file.close();
    const QString target = m_out->filePath(QStringLiteral("copy.mov"));
    m_dialogs->answerSave(target);
    // Two things make this local path usable: the message is the user's own and its id starts with
    // "local_". The row "own sent message's local path" in failures_data() shows the same kind of
    // path refused under a plain id.
    ChatMessage own = fileMessage(QStringLiteral("local_33"), true, local, QString(), MessageType::video);
    Harness h(MessageViewContext{nullptr, m_cache.get()});
    TaskProbe<void> probe(
        MessageActions::saveMessageMedia(h.view, own, m_cache.get(), MediaCacheScope::direct));
    // Once the coroutine is done, the file and the snack bar are final, so plain comparisons are
    // enough below.
    QVERIFY(probe.waitDone());
    QCOMPARE(m_dialogs->lastSaveOptions().suggestedName, QStringLiteral("clip.mov"));
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("movie"));
    QCOMPARE(h.snackBar->currentText(), QStringLiteral("Saved to: ") + target);
}

void MessageSaveTest::cancelledSaveShowsNothing() {
    const QString local = m_out->filePath(QStringLiteral("a.bin"));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // An empty optional stands for the user closing the dialog without choosing a file.
    m_dialogs->answerSave(std::nullopt);
    Harness h(MessageViewContext{nullptr, m_cache.get()});
    TaskProbe<void> probe(MessageActions::saveAs(h.view, local, QStringLiteral("a.bin")));
    QVERIFY(probe.waitDone());
    // Cancelling is a normal way to end, so the task must not end in an exception. The dialog
    // count below shows that the silence comes from the cancelled dialog and not from an earlier
    // exit.
    QVERIFY(!probe.failed());
    QCOMPARE(m_dialogs->saveCount(), 1);
    QVERIFY(!h.snackBar->isShowing());
}

void MessageSaveTest::failures_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("isMe");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // This file exists on many Linux systems, so the error shows that the path was refused for its
    // origin and not just found missing.
    QTest::newRow("others' local path") << "34" << false << QStringLiteral("/etc/hostname")
                                        << QStringLiteral("Save failed: Source file does not exist");
    // Being the user's own message isn't enough: id 35 lacks the "local_" prefix, so the path
    // isn't taken as a local source.
    QTest::newRow("own sent message's local path")
        << "35" << true << QStringLiteral("/etc/hostname")
        << QStringLiteral("Save failed: Source file does not exist");
    // Here the id and the owner do allow a local path, but no file is there, and the user gets the
    // same error text.
    QTest::newRow("own pending file gone") << "local_36" << true << QStringLiteral("/nonexistent/gone.bin")
                                           << QStringLiteral("Save failed: Source file does not exist");
    // This object was never put into the service's storage, so the failure comes from the download
    // and has its own text.
    QTest::newRow("download fails") << "37" << false << QStringLiteral("/files/q/missing.bin")
                                    << QStringLiteral("Save failed: file download failed");
}

void MessageSaveTest::failures() {
    QFETCH(QString, id);
    QFETCH(bool, isMe);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // A valid answer is ready on purpose. If the code did open the dialog it would have a place to
    // write, and both the dialog count and the file check at the end would catch it.
    m_dialogs->answerSave(m_out->filePath(QStringLiteral("never.bin")));
    Harness h(MessageViewContext{nullptr, m_cache.get()});
    const ChatMessage m = fileMessage(id, isMe, path, QStringLiteral("x.bin"));
    TaskProbe<void> probe(MessageActions::saveMessageMedia(h.view, m, m_cache.get(), MediaCacheScope::group));
    QVERIFY(probe.waitDone(30000));
    QCOMPARE(h.snackBar->currentText(), expected);
    QCOMPARE(m_dialogs->saveCount(), 0);
    QVERIFY(!QFile::exists(m_out->filePath(QStringLiteral("never.bin"))));
}

void MessageSaveTest::safeBaseName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // Folders are dropped first, then the U+202E character. Left in, it would make "a", U+202E,
    // "gpj.exe" display as "aexe.jpg" and hide the real extension.
    QTest::newRow("folders and a direction override")
        << QStringLiteral("../../a\u202Egpj.exe") << QStringLiteral("agpj.exe");
    // Backslashes separate folders on every platform here, because the name may have been written
    // on another system.
    QTest::newRow("windows folders") << QStringLiteral("C:\\Users\\x\\report.pdf")
                                     << QStringLiteral("report.pdf");
    // Control characters are removed, not replaced by a space or a mark.
    QTest::newRow("control characters") << QStringLiteral("a\nb\tc.txt") << QStringLiteral("abc.txt");
    // Nothing usable is left of this name, so the fixed fallback is used.
    QTest::newRow("dots only") << QStringLiteral("..") << QStringLiteral("download");
    // The leading dot is dropped, so the saved file isn't hidden on Unix-like systems.
    QTest::newRow("hidden-looking name") << QStringLiteral(".bashrc") << QStringLiteral("bashrc");
    QTest::newRow("plain") << QStringLiteral("Quarterly report.pdf")
                           << QStringLiteral("Quarterly report.pdf");
}

void MessageSaveTest::safeBaseName() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(MessageActions::safeBaseName(name), expected);
    // The name offered in the dialog is the safe one.
    const QString local = m_out->filePath(QStringLiteral("src.bin"));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    m_dialogs->answerSave(std::nullopt);
    // No view is passed. The dialog is cancelled, so the call ends once the offered name has been
    // recorded, and that name is all this part checks.
    TaskProbe<void> probe(MessageActions::saveAs(nullptr, local, name));
    QVERIFY(probe.waitDone());
    QCOMPARE(m_dialogs->lastSaveOptions().suggestedName, expected);
}

// Walks two direct and two group rooms of the demo state and counts the kinds of rows in them. The
// checks are lower bounds, so adding more demo messages doesn't break them.
void MessageSaveTest::demoSeedHasRowsOfEveryKind() {
    using localsvc::MessageStore;
    const localsvc::StateStore demo = localsvc::StateStore::demo();
    int recalled = 0;
    int forwarded = 0;
    int multiLine = 0;
    for (const QString& room :
         {MessageStore::directRoomKey(10001, 10003), MessageStore::directRoomKey(10001, 10002),
          MessageStore::groupRoomKey(20001), MessageStore::groupRoomKey(20005)}) {
        for (const localsvc::StoredMessage* m : demo.messages().room(room)) {
            // The default makes a payload without a text entry count as empty text instead of
            // failing.
            const QString text = QString::fromStdString(m->payload.value("text", std::string()));
            if (m->recalled) {
                ++recalled;
                QVERIFY2(text.isEmpty(), "a recalled message hands out no text");
                QVERIFY(m->payload.value("isRecalled", false));
            }
            // The comparison adds 1 or 0. Either language's marker counts, but only at the very
            // start and followed by a line break.
            forwarded += text.startsWith(QLatin1String("[Forwarded]\n")) ||
                         text.startsWith(QStringLiteral("[转发]\n"));
            // Two line breaks mean at least three lines: "a\nb\nc" counts and "a\nb" doesn't. A
            // forwarded message can count here as well.
            multiLine += text.count(QLatin1Char('\n')) >= 2 ? 1 : 0;
        }
    }
    QVERIFY(recalled >= 2);
    QVERIFY(forwarded >= 2);
    QVERIFY(multiLine >= 1);
    // A set ignores repeated ids, so the check below is about distinct senders and not about the
    // number of messages.
    QSet<qint64> senders;
    for (const localsvc::StoredMessage* m : demo.messages().room(MessageStore::groupRoomKey(20005))) {
        senders.insert(m->senderId);
    }
    QVERIFY(senders.size() >= 4);
}

// The .moc include that follows is needed because the Q_OBJECT class is declared in a .cpp file.
PELORA_TEST_MAIN(MessageSaveTest)
#include "message_save_test.moc"
