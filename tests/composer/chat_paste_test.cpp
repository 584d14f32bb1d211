// Pasting into the composer, media first: a picture or a copied file is shown in the preview sheet and sent
// only on "Send"; otherwise the clipboard's text replaces the selection. A dropped paste leaves the text
// as it was and removes the picture file written for it, never a file of the user's. Every gesture that
// pastes (the keys, the paste item, a middle click on the selection, a dropped picture or file) runs
// that flow.

#include "composer_harness.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "session/chat_clipboard_helper.h"
#include "support/test_screenshot.h"
#include "widgets/chat_input/chat_paste_preview_sheet.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

namespace {

// The first three gestures read the ordinary clipboard, middleClick reads the selection and drop
// carries its own data. GestureRun places the content by this split, so a new value needs a branch
// in its constructor as well as a case in perform().
enum class Gesture { ctrlV, shiftInsert, pasteItem, middleClick, drop };
enum class Content { picture, text, file };

} // namespace

// Lets the enums travel through the data rows as QVariant. The macro specialises a Qt template, so
// it has to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Gesture)
Q_DECLARE_METATYPE(Content)

class ChatPasteTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pictureIsPreviewedAndSentAsImage();
    // Qt Test pairs slots by name: the slot ending in _data fills the table and the one without
    // the suffix runs once per row. Renaming one of a pair without the other breaks the link.
    void copiedFilesShowTheirIconAndName_data();
    void copiedFilesShowTheirIconAndName();
    void textReplacesTheSelection();
    void droppedPasteKeepsTheText_data();
    void droppedPasteKeepsTheText();
    void nothingWhileOfflineOrUploading_data();
    void nothingWhileOfflineOrUploading();
    void everyGestureRunsTheFlow_data();
    void everyGestureRunsTheFlow();
    void otherGesturesDoNothingOfflineOrUploading_data();
    void otherGesturesDoNothingOfflineOrUploading();

    // Qt Test calls this after each test function and after each data row, also when a check
    // failed. The clipboard is shared by the whole process, so without this a row could paste what
    // the row before it left behind.
    void cleanup() {
        ChatClipboardHelper::setSelectionForTests(nullptr);
        QGuiApplication::clipboard()->clear();
    }
};

namespace {

// The tests compare the previewed picture with this size, 320 by 180, so both places must change
// together.
QImage screenshot() {
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(QColor(0x3B, 0x82, 0xF6));
    QPainter painter(&image);
    painter.fillRect(40, 40, 120, 80, QColor(0xF5, 0x9E, 0x0B));
    return image;
}

// Returns an empty path when the file can't be opened. The bytes are all 'x' whatever the name
// says, so the message types the tests expect can't rest on the contents. The file is closed on
// return, so its full size is on disk before the path is used.
QString writeFile(const QTemporaryDir& dir, const QString& name, qint64 size) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    file.write(QByteArray(size, 'x'));
    return path;
}

void copyFiles(const QStringList& paths, const QString& text = QString()) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    data->setUrls(urls);
    // Left out when empty, so the rows without text put nothing but the file's address on the
    // clipboard.
    if (!text.isEmpty()) {
        data->setText(text);
    }
    // The clipboard takes ownership of the data, which is why nothing here deletes it.
    QGuiApplication::clipboard()->setMimeData(data);
}

// The sheet appears some time after the key press, so this pumps events until it is there. The
// result is null when the wait ends without a sheet, and callers must check it before use.
ChatPastePreviewSheet* pasteAndWaitForSheet(ComposerHarness& harness) {
    QTest::keyClick(harness.field(), Qt::Key_V, Qt::ControlModifier);
    ChatPastePreviewSheet* sheet = nullptr;
    // The condition stores the pointer as it tests it, so the result of the last poll is what gets
    // returned.
    pumpUntil([&] { return (sheet = ChatPastePreviewSheet::showingOver(&harness.window)) != nullptr; });
    return sheet;
}

// The caller owns the returned object and must either hand it to the clipboard or keep it.
QMimeData* contentData(Content content, const QString& filePath) {
    auto* data = new QMimeData;
    switch (content) {
    case Content::picture:
        data->setImageData(screenshot());
        break;
    case Content::text:
        data->setText(QStringLiteral("clip"));
        break;
    case Content::file:
        // As file managers offer it: the address and its path as text.
        data->setUrls({QUrl::fromLocalFile(filePath)});
        data->setText(filePath);
        break;
    }
    return data;
}

// Puts `content` where `gesture` reads it and performs the gesture at `at` (viewport coordinates); the
// clipboard holds other text when the gesture reads the selection or a drop. False when a drag was refused.
class GestureRun {
public:
    // Ownership of the data depends on where it goes: the clipboard takes what it is given, and in
    // the two other cases m_kept holds it.
    GestureRun(Gesture gesture, Content content, const QString& filePath)
        : m_gesture(gesture) {
        QMimeData* data = contentData(content, filePath);
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Shows up a gesture that reads the wrong source: a middle click at position 5 of "hello
        // world" would give "hellodecoy world" instead of "helloclip world".
        if (gesture == Gesture::middleClick || gesture == Gesture::drop) {
            clipboard->setText(QStringLiteral("decoy"));
        }
        if (gesture == Gesture::drop) {
            m_kept.reset(data);
        } else if (gesture != Gesture::middleClick) {
            clipboard->setMimeData(data);
        } else if (clipboard->supportsSelection()) {
            // Here the clipboard owns the data, as in the branch above, so m_kept stays null.
            clipboard->setMimeData(data, QClipboard::Selection);
        } else {
            // Offscreen platforms keep no selection of their own.
            m_kept.reset(data);
            ChatClipboardHelper::setSelectionForTests(data);
        }
    }
    // A destructor's body runs before the members are destroyed, so the test selection is
    // withdrawn while the data in m_kept is still alive.
    ~GestureRun() { ChatClipboardHelper::setSelectionForTests(nullptr); }

    // Only a drop can return false; for the other gestures true means no more than that the event
    // was sent. `at` matters to the middle click and the drop, while the keys and the paste item
    // act at the field's cursor.
    bool perform(ComposerHarness& harness, QPoint at) {
        MentionTextField* field = harness.field();
        switch (m_gesture) {
        case Gesture::ctrlV:
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            return true;
        case Gesture::shiftInsert:
            QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
            return true;
        // The caller owns the menu, and it is never shown: triggering the action is enough. The
        // test relies on paste being the first action, so putting another item before it would
        // trigger that one instead.
        case Gesture::pasteItem: {
            std::unique_ptr<QMenu> menu(field->createContextMenu());
            menu->actions().first()->trigger();
            return true;
        }
        case Gesture::middleClick:
            // Mouse and drag events of a scrolling text field arrive at its viewport, not at the
            // field itself, and `at` is in the viewport's coordinates.
            QTest::mouseClick(field->viewport(), Qt::MiddleButton, {}, at);
            return true;
        case Gesture::drop:
            return drop(field->viewport(), at);
        }
        return false;
    }

private:
    // Plays a drag by sending the events Qt would send, in their order: enter, move, drop. The
    // events hold a bare pointer to the data, so m_kept must stay alive until the last of them is
    // handled.
    bool drop(QWidget* target, QPoint at) {
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(at, actions, m_kept.get(), Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        // A widget that refuses the enter event gets no move or drop in a real drag either, so the
        // sequence ends here with a leave.
        if (!enter.isAccepted()) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(target, &leave);
            return false;
        }
        QDragMoveEvent move(at, actions, m_kept.get(), Qt::LeftButton, {});
        QApplication::sendEvent(target, &move);
        QDropEvent dropped(QPointF(at), actions, m_kept.get(), Qt::LeftButton, {});
        QApplication::sendEvent(target, &dropped);
        // The drag's data goes as soon as the drop is handled.
        m_kept.reset();
        // Reads the event's own flag, which doesn't need the data just freed. A drop handler that
        // kept the data's pointer for later would be left with a dangling one, so it has to take
        // what it needs while it runs.
        return dropped.isAccepted();
    }

    Gesture m_gesture;
    // Set for a drop, and for a middle click where the platform has no selection; null otherwise.
    // A handled drop empties it, so an instance can perform only one drop.
    std::unique_ptr<QMimeData> m_kept;
};

// Where the field shows the cursor before `position`, in viewport coordinates.
QPoint pointBefore(MentionTextField* field, int position) {
    // A separate cursor on the same document, so the field's own cursor and selection stay where
    // the test put them.
    QTextCursor cursor(field->document());
    cursor.setPosition(position);
    return field->cursorRect(cursor).center();
}

} // namespace

void ChatPasteTest::pictureIsPreviewedAndSentAsImage() {
    ComposerEnvironment env;
    ComposerHarness harness;
    harness.controller->setText(QStringLiteral("draft"));
    QGuiApplication::clipboard()->setImage(screenshot());
    ChatPastePreviewSheet* sheet = pasteAndWaitForSheet(harness);
    QVERIFY(sheet);
    QCOMPARE(sheet->titleLabel()->text(), AppLocalizations::current().pastePreviewTitle());
    // The picture is decoded after the sheet is shown, so its size can be compared only once this
    // wait is over.
    QVERIFY(pumpUntil([&] { return !sheet->body()->isDecoding(); }));
    QCOMPARE(sheet->body()->picture().size(), QSize(320, 180));
    QVERIFY(!sheet->body()->fileBox()->isVisible());
    QVERIFY(sheet->body()->height() <= PastePreviewBody::maxPictureHeight);
    saveTestScreenshot(harness.window.grab(), QStringLiteral("paste_sheet_picture"));

    QTest::mouseClick(sheet->sendButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return harness.media.size() == 1; }));
    const SentMedia sent = harness.media.first();
    QCOMPARE(sent.type, MessageType::image);
    // The clipboard held pixels and no file, so the path sent must be that of a picture written by
    // the paste flow.
    QVERIFY(sent.file.path.startsWith(ChatClipboardHelper::pasteDirectory()));
    QVERIFY(QFileInfo::exists(sent.file.path));
    // Sending the picture neither uses up nor clears the draft.
    QCOMPARE(harness.controller->text(), QStringLiteral("draft"));
    QVERIFY(!ChatPastePreviewSheet::showingOver(&harness.window));
    // Sending leaves the written picture on disk. It is removed here so it isn't left for the
    // tests that count the files in that directory.
    QFile::remove(sent.file.path);
}

void ChatPasteTest::copiedFilesShowTheirIconAndName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<QString>("icon");
    QTest::newRow("document") << "notes.pdf" << qint64(1200) << QString() << MessageType::file
                              << ":/icons/composer_document.svg";
    // Offers both a file and text. The body checks that the sheet appears and that the composer
    // stays empty, so the text was not inserted.
    QTest::newRow("file wins over text")
        << "clip.mp4" << qint64(64) << "some text" << MessageType::video << ":/icons/composer_videocam.svg";
    // Above the preview limit: no bytes, so the picture icon, and still sent as a picture.
    QTest::newRow("picture over 8 MiB") << "big.png" << qint64(9 * 1024 * 1024) << QString()
                                        << MessageType::image << ":/icons/composer_image.svg";
}

void ChatPasteTest::copiedFilesShowTheirIconAndName() {
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QString, text);
    QFETCH(MessageType, type);
    QFETCH(QString, icon);
    // Declared before the environment and the harness, so it is destroyed after them and the file
    // exists for as long as they do.
    QTemporaryDir dir;
    const QString path = writeFile(dir, name, size);
    QVERIFY(!path.isEmpty());
    ComposerEnvironment env;
    ComposerHarness harness;
    copyFiles({path}, text);
    ChatPastePreviewSheet* sheet = pasteAndWaitForSheet(harness);
    QVERIFY(sheet);
    QVERIFY(sheet->body()->fileBox()->isVisible());
    QCOMPARE(sheet->body()->nameLabel()->text(), name);
    QCOMPARE(sheet->body()->shownIconPath(), icon);
    QVERIFY(harness.controller->text().isEmpty());
    // The rows would share one screenshot name, so only the document row takes it.
    if (type == MessageType::file) {
        saveTestScreenshot(harness.window.grab(), QStringLiteral("paste_sheet_file"));
    }
    QTest::mouseClick(sheet->sendButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return harness.media.size() == 1; }));
    QCOMPARE(harness.media.first().type, type);
    // The user's own file is sent from where it lies, not as a copy. The expected path is
    // converted because Qt builds it with forward slashes, which differ from the native form on
    // Windows.
    QCOMPARE(harness.media.first().file.path, QDir::toNativeSeparators(path));
    QCOMPARE(harness.media.first().file.size, size);
}

void ChatPasteTest::textReplacesTheSelection() {
    ComposerEnvironment env;
    ComposerHarness harness;
    QGuiApplication::clipboard()->setText(QStringLiteral("there"));
    // The selection 6 to 11 covers "world". Replacing it gives "hello " + "there" + "!", and the
    // cursor ends at 6 + 5 = 11.
    harness.controller->setValue({QStringLiteral("hello world!"), TextSelection{6, 11}, {}});
    // Created before the key press, so that a paste which finishes at once is counted too.
    QSignalSpy finished(harness.bar, &ChatInputBar::pasteFinished);
    QTest::keyClick(harness.field(), Qt::Key_V, Qt::ControlModifier);
    QVERIFY(pumpUntil([&] { return finished.count() == 1; }));
    QCOMPARE(harness.controller->text(), QStringLiteral("hello there!"));
    QCOMPARE(harness.controller->selection(), TextSelection::collapsed(11));

    // Meta+V pastes as well. With nothing selected the text goes in at the cursor, 11, just before
    // the exclamation mark.
    QTest::keyClick(harness.field(), Qt::Key_V, Qt::MetaModifier);
    QVERIFY(pumpUntil([&] { return finished.count() == 2; }));
    QCOMPARE(harness.controller->text(), QStringLiteral("hello therethere!"));
    QVERIFY(!ChatPastePreviewSheet::showingOver(&harness.window));
}

void ChatPasteTest::droppedPasteKeepsTheText_data() {
    QTest::addColumn<bool>("picture");
    // Each row brings its own way to dismiss the sheet. The rows wrap their lambdas in this exact
    // std::function type because a value must have the type of its column, and a bare lambda has a
    // type of its own.
    QTest::addColumn<std::function<void(ChatPastePreviewSheet*)>>("drop");
    const auto cancel = [](ChatPastePreviewSheet* s) {
        QTest::mouseClick(s->cancelButton(), Qt::LeftButton);
    };
    // The overlay takes the click, and the point near its corner is meant to lie outside the panel
    // that sheet() returns.
    const auto scrim = [](ChatPastePreviewSheet* s) {
        QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(5, 5));
    };
    const auto escape = [](ChatPastePreviewSheet* s) { QTest::keyClick(s, Qt::Key_Escape); };
    // Presses 6 pixels below the panel's top edge, at half its width, and drags down by the
    // panel's full height.
    const auto dragDown = [](ChatPastePreviewSheet* s) {
        const QPoint start = s->sheet()->geometry().topLeft() + QPoint(s->sheet()->width() / 2, 6);
        QTest::mousePress(s, Qt::LeftButton, {}, start);
        // Built by hand so that the move carries the left button as held. By Qt's convention a
        // move names no button of its own and lists the held ones separately.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, s->sheet()->height())),
                         s->mapToGlobal(QPointF(start + QPoint(0, s->sheet()->height()))), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(s, &move);
        QTest::mouseRelease(s, Qt::LeftButton, {}, start + QPoint(0, s->sheet()->height()));
    };
    QTest::newRow("picture, cancel") << true << std::function<void(ChatPastePreviewSheet*)>(cancel);
    QTest::newRow("picture, click outside") << true << std::function<void(ChatPastePreviewSheet*)>(scrim);
    QTest::newRow("picture, escape") << true << std::function<void(ChatPastePreviewSheet*)>(escape);
    QTest::newRow("picture, dragged down") << true << std::function<void(ChatPastePreviewSheet*)>(dragDown);
    QTest::newRow("copied file, cancel") << false << std::function<void(ChatPastePreviewSheet*)>(cancel);
}

void ChatPasteTest::droppedPasteKeepsTheText() {
    QFETCH(bool, picture);
    QFETCH(std::function<void(ChatPastePreviewSheet*)>, drop);
    QTemporaryDir dir;
    ComposerEnvironment env;
    ComposerHarness harness;
    // "keep" is selected, so a paste that went through as text would replace it. The comparison at
    // the end covers the selection as well as the text.
    harness.controller->setValue({QStringLiteral("keep me"), TextSelection{0, 4}, {}});
    QString userFile;
    if (picture) {
        QGuiApplication::clipboard()->setImage(screenshot());
    } else {
        userFile = writeFile(dir, QStringLiteral("mine.txt"), 10);
        copyFiles({userFile});
    }
    ChatPastePreviewSheet* sheet = pasteAndWaitForSheet(harness);
    QVERIFY(sheet);
    // By the time the sheet is up, a pasted picture has already been written to the paste
    // directory, while a copied file adds nothing there.
    const QStringList written = QDir(ChatClipboardHelper::pasteDirectory()).entryList(QDir::Files);
    QCOMPARE(written.size(), picture ? 1 : 0);
    QSignalSpy finished(harness.bar, &ChatInputBar::pasteFinished);
    drop(sheet);
    // The paste ends only after the sheet is dismissed. Waiting for that signal comes before the
    // checks below, so they see the directory after the flow has tidied up.
    QVERIFY(pumpUntil([&] { return finished.count() == 1; }));
    QVERIFY(harness.media.isEmpty());
    QCOMPARE(harness.controller->value(),
             (TextEditingValue{QStringLiteral("keep me"), TextSelection{0, 4}, {}}));
    QVERIFY(QDir(ChatClipboardHelper::pasteDirectory()).entryList(QDir::Files).isEmpty());
    if (!picture) {
        QVERIFY(QFileInfo::exists(userFile));
    }
}

void ChatPasteTest::nothingWhileOfflineOrUploading_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("uploading");
    QTest::newRow("offline") << false << false;
    // Connected on purpose, so that the upload alone is what blocks the paste in this row.
    QTest::newRow("uploading") << true << true;
}

void ChatPasteTest::nothingWhileOfflineOrUploading() {
    QFETCH(bool, connected);
    QFETCH(bool, uploading);
    ComposerEnvironment env;
    ComposerHarness harness;
    harness.controller->setText(QStringLiteral("x"));
    harness.setConnected(connected);
    harness.setUploading(uploading);
    QSignalSpy finished(harness.bar, &ChatInputBar::pasteFinished);
    // Text goes first and the picture second in the same composer, so the finish count is 1 after
    // the first pass and 2 after the second.
    for (bool image : {false, true}) {
        if (image) {
            QGuiApplication::clipboard()->setImage(screenshot());
        } else {
            QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
        }
        // No events are pumped between this key and the count below, so a refused paste has to
        // report its end while the key press is being handled.
        QTest::keyClick(harness.field(), Qt::Key_V, Qt::ControlModifier);
        // The flow ends before it reads the clipboard.
        QCOMPARE(finished.count(), image ? 2 : 1);
        QCOMPARE(harness.controller->text(), QStringLiteral("x"));
        QVERIFY(!ChatPastePreviewSheet::showingOver(&harness.window));
    }
    // The picture pass would have left a file here if the flow had got as far as storing it.
    QVERIFY(QDir(ChatClipboardHelper::pasteDirectory()).entryList(QDir::Files).isEmpty());
}

// Ctrl+V with text and with a copied file have no row here, since textReplacesTheSelection and
// copiedFilesShowTheirIconAndName cover them. Media rows leave `expected` empty, and it is not
// read for them.
void ChatPasteTest::everyGestureRunsTheFlow_data() {
    QTest::addColumn<Gesture>("gesture");
    QTest::addColumn<Content>("content");
    QTest::addColumn<QString>("expected"); // the text after a text paste
    // Keys and the paste item insert at the cursor (after "hello "); a middle click where it clicked (after
    // "hello").
    QTest::newRow("ctrl+v, picture") << Gesture::ctrlV << Content::picture << QString();
    QTest::newRow("shift+insert, picture") << Gesture::shiftInsert << Content::picture << QString();
    QTest::newRow("shift+insert, text") << Gesture::shiftInsert << Content::text << "hello clipworld";
    QTest::newRow("paste item, picture") << Gesture::pasteItem << Content::picture << QString();
    QTest::newRow("paste item, text") << Gesture::pasteItem << Content::text << "hello clipworld";
    QTest::newRow("middle click, picture") << Gesture::middleClick << Content::picture << QString();
    QTest::newRow("middle click, text") << Gesture::middleClick << Content::text << "helloclip world";
    QTest::newRow("middle click, file") << Gesture::middleClick << Content::file << QString();
    QTest::newRow("dropped picture") << Gesture::drop << Content::picture << QString();
    QTest::newRow("dropped file") << Gesture::drop << Content::file << QString();
}

void ChatPasteTest::everyGestureRunsTheFlow() {
    QFETCH(Gesture, gesture);
    QFETCH(Content, content);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString filePath = writeFile(dir, QStringLiteral("report.pdf"), 300);
    ComposerEnvironment env;
    ComposerHarness harness;
    harness.controller->setValue({QStringLiteral("hello world"), TextSelection::collapsed(6), {}});
    QSignalSpy finished(harness.bar, &ChatInputBar::pasteFinished);
    // Kept in a named variable to the end of the test: its destructor withdraws the test selection
    // and frees the data, which a temporary would do before the wait below.
    GestureRun run(gesture, content, filePath);
    // The click or drop lands at 5 while the cursor is at 6, so the resulting text tells whether a
    // gesture used the point or the cursor.
    QVERIFY(run.perform(harness, pointBefore(harness.field(), 5)));
    // A text paste opens no sheet, so the finish signal is what to wait for, and nothing remains
    // to be sent.
    if (content == Content::text) {
        QVERIFY(pumpUntil([&] { return finished.count() == 1; }));
        QCOMPARE(harness.controller->text(), expected);
        QVERIFY(!ChatPastePreviewSheet::showingOver(&harness.window));
        return;
    }
    ChatPastePreviewSheet* sheet = nullptr;
    QVERIFY(
        pumpUntil([&] { return (sheet = ChatPastePreviewSheet::showingOver(&harness.window)) != nullptr; }));
    if (content == Content::picture) {
        QVERIFY(pumpUntil([&] { return !sheet->body()->isDecoding(); }));
        // For a drop the drag's data is already deleted by now, so the sheet must be showing a
        // copy taken while the drop was handled.
        QCOMPARE(sheet->body()->picture().size(), QSize(320, 180));
        if (gesture == Gesture::drop) {
            saveTestScreenshot(harness.window.grab(), QStringLiteral("paste_sheet_dropped_picture"));
        }
    } else {
        QCOMPARE(sheet->body()->nameLabel()->text(), QStringLiteral("report.pdf"));
    }
    QTest::mouseClick(sheet->sendButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return harness.media.size() == 1; }));
    QCOMPARE(harness.media.first().type,
             content == Content::picture ? MessageType::image : MessageType::file);
    if (content == Content::file) {
        QCOMPARE(harness.media.first().file.path, QDir::toNativeSeparators(filePath));
    } else {
        // This is the picture the paste flow wrote, so the test deletes it. The file in the other
        // branch goes with the temporary directory.
        QFile::remove(harness.media.first().file.path);
    }
    // Media is sent, never written into the message.
    QCOMPARE(harness.controller->text(), QStringLiteral("hello world"));
}

void ChatPasteTest::otherGesturesDoNothingOfflineOrUploading_data() {
    QTest::addColumn<Gesture>("gesture");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("uploading");
    const QList<std::pair<const char*, Gesture>> gestures{{"shift+insert", Gesture::shiftInsert},
                                                          {"paste item", Gesture::pasteItem},
                                                          {"middle click", Gesture::middleClick},
                                                          {"drop", Gesture::drop}};
    // Each gesture gives two rows, eight in all. Ctrl+V is missing because
    // nothingWhileOfflineOrUploading tests it.
    for (const auto& [name, gesture] : gestures) {
        QTest::addRow("%s, offline", name) << gesture << false << false;
        QTest::addRow("%s, uploading", name) << gesture << true << true;
    }
}

void ChatPasteTest::otherGesturesDoNothingOfflineOrUploading() {
    QFETCH(Gesture, gesture);
    QFETCH(bool, connected);
    QFETCH(bool, uploading);
    QTemporaryDir dir;
    const QString filePath = writeFile(dir, QStringLiteral("report.pdf"), 300);
    ComposerEnvironment env;
    ComposerHarness harness;
    // Compared as a whole value after each pass, so a refused middle click at 5 must also leave
    // the cursor at 6.
    const TextEditingValue before{QStringLiteral("hello world"), TextSelection::collapsed(6), {}};
    harness.controller->setValue(before);
    harness.setConnected(connected);
    harness.setUploading(uploading);
    QSignalSpy finished(harness.bar, &ChatInputBar::pasteFinished);
    // Dragged text is the field's own; a drop of a file carries its path as text too.
    const Content textual = gesture == Gesture::drop ? Content::file : Content::text;
    for (Content content : {textual, Content::picture}) {
        // A new run for each pass: the old one is destroyed first and takes its test selection
        // with it. After a refused drop m_kept still holds the data, and it is freed here too.
        GestureRun run(gesture, content, filePath);
        const bool accepted = run.perform(harness, pointBefore(harness.field(), 5));
        if (gesture == Gesture::drop) {
            // Refused before the drop, so the flow never starts.
            QVERIFY(!accepted);
            QCOMPARE(finished.count(), 0);
        } else {
            // The flow ends before it reads anything.
            QCOMPARE(finished.count(), content == Content::picture ? 2 : 1);
        }
        QCOMPARE(harness.controller->value(), before);
        QVERIFY(!ChatPastePreviewSheet::showingOver(&harness.window));
    }
    QVERIFY(harness.media.isEmpty());
    // Checked once after both passes: a refused picture must not leave a file behind either.
    QVERIFY(QDir(ChatClipboardHelper::pasteDirectory()).entryList(QDir::Files).isEmpty());
}

// The test class is declared in a .cpp file, so its moc output is included below, after the full
// class definition.
PELORA_TEST_MAIN(ChatPasteTest)
#include "chat_paste_test.moc"
