/*
 * Checks the chat helpers for forwarded messages, red-packet answers, link cards, file types and
 * the clipboard. The text helpers are driven by tables: a slot ending in _data fills rows and its
 * partner runs once for each row. The clipboard tests put real data on the application clipboard,
 * read it back through paste() and inspect both the returned media and the files on disk. They
 * share the system clipboard, the signed-in user and the temporary folder, so init() and cleanup()
 * reset the first two around each run.
 */
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "models/message_forward_display.h"
#include "models/message_model.h"
#include "models/playerinfo_model.h"
#include "session/chat_clipboard_helper.h"
#include "session/storage_provider.h"
#include "uploads/link_card_util.h"
#include "utils/async/manual_clock.h"
#include "utils/red_packet_messages.h"

#include "support/run_task.h"
#include "support/shared_metatypes.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Qt Test finds the private slots by name through the meta-object and pairs a test with its table
// by the _data suffix, so renaming one of a pair without the other breaks the link.
class ChatHelpersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each test function, and around each row of a
    // table-driven one, so no row can rely on a user or clipboard content left by an earlier one.
    void init();
    void cleanup();

    void forwardPreview_data();
    void forwardPreview();
    void forwardPlaceholder_data();
    void forwardPlaceholder();
    void redPacketAnswer_data();
    void redPacketAnswer();
    void singleHttpUrl_data();
    void singleHttpUrl();
    void pendingLinkCard_data();
    void pendingLinkCard();
    void inferMessageType_data();
    void inferMessageType();

    void pastedPictureGoesToPrivateFolder();
    void pictureWinsOverFiles();
    void fileListSkipsUnusableEntries();
    void smallPictureFileCarriesBytes();
    void emptyClipboardGivesNone();
    void pastesInOneMillisecondKeepBoth();
    void removeOnlyTouchesPastedFiles();
    void pasteFolderIsPerUser();

private:
    // Lives as long as the test object, so files written by one test are still there for the next.
    // Each test therefore uses its own file names, and gone.png and missing.txt must not be
    // created by any of them.
    QTemporaryDir m_files;
};

namespace {

// Fixed time in milliseconds for the manual clock. It shows up in the names of pasted pictures,
// here paste_1700000000000.png.
constexpr qint64 kHelpersNow = 1'700'000'000'000;

// Encodes a plain red square in memory. The fill matters because a new QImage holds uninitialised
// pixels. Different sides give different bytes, which lets a test tell two pastes apart.
QByteArray pngBytes(int side = 4) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Returns the path on success and an empty string when the file cannot be opened or is written
// only in part. The file is closed when the function returns, so the content is on disk before the
// clipboard helper looks at it.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return QString();
    }
    return path;
}

// Replaces the whole clipboard content. Picture and paths are independent: an empty array leaves
// out the image/png entry, an empty list leaves out the URLs, and giving both offers them side by
// side.
void setClipboard(const QByteArray& png, const QStringList& paths) {
    auto* data = new QMimeData;
    if (!png.isEmpty()) {
        data->setData(QStringLiteral("image/png"), png);
    }
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << (path.contains(QLatin1String("://")) ? QUrl(path) : QUrl::fromLocalFile(path));
    }
    if (!urls.isEmpty()) {
        data->setUrls(urls);
    }
    // The clipboard takes ownership of the object, so it must not be deleted or reused here.
    QGuiApplication::clipboard()->setMimeData(data);
}

// Publishes a user with only the id set. The paste folder follows this value, so calling it in
// mid-test switches folders.
void signIn(qint64 id) {
    PlayerinfoModel user;
    user.id = id;
    StorageProvider::playerInfoNotifier().setValue(user);
}

// Runs the asynchronous read to its end, so tests can treat it as a plain call. An empty result
// means that nothing on the clipboard could be used.
std::optional<ChatClipboardMedia> paste() {
    return runTask(ChatClipboardHelper::readMedia());
}

} // namespace

void ChatHelpersTest::init() {
    QVERIFY(m_files.isValid());
    // User 7 is the default owner of pastes; pasteFolderIsPerUser() switches to 8 later.
    signIn(7);
    QGuiApplication::clipboard()->clear();
}

void ChatHelpersTest::cleanup() {
    // Removes the common parent folder, which clears the pastes of every user a test signed in,
    // not just the current one.
    QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/clipboard_paste"))
        .removeRecursively();
    StorageProvider::playerInfoNotifier().setValue(std::nullopt);
}

// ---- Forwarded messages ----

void ChatHelpersTest::forwardPreview_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("preview");

    // CR LF counts as one line break and becomes a single space, not two.
    QTest::newRow("chinese marker, CR LF") << "[转发]\r\nhello"
                                           << "[转发] hello";
    QTest::newRow("english marker, LF") << "[Forwarded]\nhello"
                                        << "[Forwarded] hello";
    // The outer blanks go first, then the blanks around the body, leaving one space between marker
    // and text.
    QTest::newRow("blanks around the whole text") << "  [Forwarded]\n  hello  \n"
                                                  << "[Forwarded] hello";
    QTest::newRow("body keeps its own lines") << "[转发]\nline 1\nline 2"
                                              << "[转发] line 1\nline 2";
    QTest::newRow("space instead of line break") << "[转发] hello"
                                                 << "[转发] hello";
    // With nothing but blanks after the marker there is no body to show, so the text comes back
    // exactly as given, line break and three spaces included.
    QTest::newRow("blank body") << "[转发]\n   "
                                << "[转发]\n   ";
    // The marker is matched with its exact case, so this stays ordinary text.
    QTest::newRow("small letters") << "[forwarded]\nhello"
                                   << "[forwarded]\nhello";
    QTest::newRow("marker not first") << "x[转发]\nhello"
                                      << "x[转发]\nhello";
    // Trimming belongs to forwarded text only; other messages keep their blanks.
    QTest::newRow("plain text untrimmed") << "  hi  "
                                          << "  hi  ";
}

void ChatHelpersTest::forwardPreview() {
    QFETCH(QString, text);
    QFETCH(QString, preview);
    QCOMPARE(ForwardMessageDisplay::formatListPreview(text), preview);
}

void ChatHelpersTest::forwardPlaceholder_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body"); // "" for not forwarded
    QTest::addColumn<bool>("placeholder");

    // Whether a body is a media placeholder depends on the language passed in, while the marker is
    // recognised in either language. The next row has the same text under English: the body is
    // still found, but the flag is false.
    QTest::newRow("[图片] under chinese") << "zh"
                                          << "[转发]\n[图片]"
                                          << "[图片]" << true;
    QTest::newRow("[图片] under english") << "en"
                                          << "[转发]\n[图片]"
                                          << "[图片]" << false;
    // The blanks around the body are dropped before it is compared with the placeholder, so "
    // [Video] " matches.
    QTest::newRow("[Video] under english") << "en"
                                           << "[Forwarded]\n [Video] "
                                           << "[Video]" << true;
    QTest::newRow("[Video] under chinese") << "zh"
                                           << "[Forwarded]\n[Video]"
                                           << "[Video]" << false;
    QTest::newRow("[音频] under chinese") << "zh"
                                          << "[转发]\r\n[音频]"
                                          << "[音频]" << true;
    QTest::newRow("text body") << "zh"
                               << "[转发]\n看这个"
                               << "看这个" << false;
    // A placeholder without a marker in front is not a forwarded message, so no info is returned
    // at all.
    QTest::newRow("not forwarded") << "en"
                                   << "[Image]"
                                   << "" << false;
}

void ChatHelpersTest::forwardPlaceholder() {
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(QString, body);
    QFETCH(bool, placeholder);

    const AppLocalizations& texts = AppLocalizations::forLanguage(language);
    const std::optional<ForwardMessageInfo> info = ForwardMessageDisplay::tryParse(text, texts);
    // An empty expected body stands for "not forwarded". Returning here keeps the checks below
    // from reading an empty optional.
    if (body.isEmpty()) {
        QVERIFY(!info);
        return;
    }
    QVERIFY(info);
    QCOMPARE(info->body, body);
    QCOMPARE(info->isMediaPlaceholder, placeholder);

    // Parsing through a message must give the same result as parsing its text directly.
    ChatMessage message;
    message.text = text;
    QCOMPARE(ForwardMessageDisplay::fromMessage(message, texts), info);
}

// ---- Red-packet claim answers ----

void ChatHelpersTest::redPacketAnswer_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    // Blanks and letter case are ignored when looking up an answer: " EXPIRED " is found as
    // expired.
    QTest::newRow("EXPIRED under chinese") << "zh_CN"
                                           << " EXPIRED "
                                           << "红包已过期";
    // Any Chinese locale gets the same simplified wording, so zh_TW is not treated separately.
    QTest::newRow("traditional chinese") << "zh_TW"
                                         << "Already Claimed"
                                         << "你已经领取过了";
    // The comma is part of the answer, which has to be matched as a whole.
    QTest::newRow("comma answer") << "zh"
                                  << "busy, retry later"
                                  << "系统繁忙，请稍后重试";
    QTest::newRow("ok") << "zh"
                        << "OK"
                        << "领取成功";
    // An answer with no translation is trimmed but otherwise shown as received; lower case is used
    // for the lookup only.
    QTest::newRow("unknown keeps its case") << "zh"
                                            << "  Server Down  "
                                            << "Server Down";
    // Outside Chinese nothing is translated, even a known answer; only the blanks at the ends go.
    QTest::newRow("english trims") << "en_US"
                                   << " expired "
                                   << "expired";
    QTest::newRow("other language trims") << "fr_FR"
                                          << " expired "
                                          << "expired";
    // A blank message is returned with its three spaces rather than trimmed to nothing.
    QTest::newRow("blank unchanged") << "zh"
                                     << "   "
                                     << "   ";
}

void ChatHelpersTest::redPacketAnswer() {
    QFETCH(QString, locale);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(localizeRedPacketGrabMessage(QLocale(locale), message), shown);
}

// ---- Link cards ----

void ChatHelpersTest::singleHttpUrl_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("single");

    // Blanks at the ends are tolerated, but any whitespace inside, a tab included, means the text
    // is more than one address.
    QTest::newRow("blanks at the ends") << "  https://example.com/a?b=1  " << true;
    QTest::newRow("http") << "http://example.com" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://example.com" << true;
    QTest::newRow("two addresses") << "https://a.example https://b.example" << false;
    QTest::newRow("tab inside") << "https://a.example/\tx" << false;
    QTest::newRow("other scheme") << "ftp://example.com" << false;
    // A scheme without a host is not enough to count as an address.
    QTest::newRow("scheme alone") << "https://" << false;
    QTest::newRow("no scheme") << "example.com" << false;
    QTest::newRow("empty") << "   " << false;
    // The port is not a number, so the address does not parse although its start looks right.
    QTest::newRow("broken port") << "https://example.com:port/" << false;
}

void ChatHelpersTest::singleHttpUrl() {
    QFETCH(QString, text);
    QFETCH(bool, single);
    QCOMPARE(LinkCardUtil::isSingleHttpUrl(text), single);
}

void ChatHelpersTest::pendingLinkCard_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("linkUrl");
    QTest::addColumn<QString>("host"); // "<none>" when the address does not parse

    QTest::newRow("address") << " https://news.example.com/a "
                             << "https://news.example.com/a"
                             << "news.example.com";
    // These words parse but have no host, so the host is present and empty. That differs from the
    // next row, where parsing fails and there is no host value at all.
    QTest::newRow("not an address") << " just words "
                                    << "just words"
                                    << "";
    QTest::newRow("unparsable") << "https://example.com:port/"
                                << "https://example.com:port/"
                                << "<none>";
}

void ChatHelpersTest::pendingLinkCard() {
    QFETCH(QString, url);
    QFETCH(QString, linkUrl);
    QFETCH(QString, host);

    const LinkCardPayload card = LinkCardUtil::pendingLinkCard(url);
    QCOMPARE(card.linkUrl, linkUrl);
    // The marker text keeps a missing host apart from an empty one, which would look alike if the
    // default were "".
    QCOMPARE(card.sourceHost.value_or(QStringLiteral("<none>")), host);
    QCOMPARE(card.status, LinkCardStatus::pending);
    // A pending card knows only its address; title, description and picture stay unset.
    QVERIFY(!card.title && !card.desc && !card.imageUrl);
}

// ---- Message types of files ----

void ChatHelpersTest::inferMessageType_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<MessageType>("type");

    QTest::newRow("HEIC in capitals") << "/x/photo.HEIC"
                                      << "photo.HEIC" << MessageType::image;
    QTest::newRow("png") << "/x/a.png"
                         << "a.png" << MessageType::image;
    QTest::newRow("mkv") << "/x/a.mkv"
                         << "a.mkv" << MessageType::video;
    QTest::newRow("3gp") << "/x/a.3gp"
                         << "a.3gp" << MessageType::video;
    QTest::newRow("M4A") << "/x/a.M4A"
                         << "a.M4A" << MessageType::audio;
    QTest::newRow("wma") << "/x/a.wma"
                         << "a.wma" << MessageType::audio;
    // With no path, the extension is taken from the name.
    QTest::newRow("name only") << ""
                               << "clip.mov" << MessageType::video;
    QTest::newRow("pdf") << "/x/a.pdf"
                         << "a.pdf" << MessageType::file;
    QTest::newRow("no extension") << "/x/README"
                                  << "README" << MessageType::file;
    QTest::newRow("unknown extension") << "/x/a.qqq"
                                       << "a.qqq" << MessageType::file;
}

void ChatHelpersTest::inferMessageType() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(MessageType, type);
    // The size is 0 and the test creates none of the paths, so the type has to come from the
    // extension, not from file content.
    QCOMPARE(ChatClipboardHelper::inferMessageType(PickedFile{name, path, 0, std::nullopt}), type);
}

// ---- Clipboard ----

void ChatHelpersTest::pastedPictureGoesToPrivateFolder() {
    // Stops time for this test so that the exact file name can be predicted below.
    const ScopedManualClock clock(kHelpersNow);
    const QByteArray png = pngBytes();
    setClipboard(png, {});

    const std::optional<ChatClipboardMedia> media = paste();
    QVERIFY(media);
    QCOMPARE(media->type, MessageType::image);
    // PNG data from the clipboard is passed on byte for byte, not decoded and encoded again.
    QCOMPARE(media->bytes, std::optional<QByteArray>(png));
    QCOMPARE(media->file.name, QStringLiteral("paste_%1.png").arg(kHelpersNow));
    QCOMPARE(media->file.size, qint64(png.size()));

    const QFileInfo file(media->file.path);
    QCOMPARE(file.absolutePath(), QFileInfo(ChatClipboardHelper::pasteDirectory()).absoluteFilePath());
    QVERIFY(
        file.absoluteFilePath().startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
    QFile written(file.absoluteFilePath());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), png);

    // Nobody but the owner may list the folder or read the picture.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Masking with the group and other bits must leave nothing. The owner's bits are not checked,
    // and the next check repeats this for the parent folder shared by the users.
    QCOMPARE(QFile::permissions(file.absolutePath()) & others, QFileDevice::Permissions());
    QCOMPARE(QFile::permissions(QFileInfo(file.absolutePath()).absolutePath()) & others,
             QFileDevice::Permissions());
    QCOMPARE(QFile::permissions(file.absoluteFilePath()) & others, QFileDevice::Permissions());
}

void ChatHelpersTest::pictureWinsOverFiles() {
    // The document really exists and would be usable alone, so the result shows precedence and not
    // a skipped file.
    const QString document = writeFile(m_files.filePath(QStringLiteral("notes.pdf")), "pdf");
    QVERIFY(!document.isEmpty());
    setClipboard(pngBytes(), {document});
    const std::optional<ChatClipboardMedia> media = paste();
    QVERIFY(media);
    QCOMPARE(media->type, MessageType::image);
    QVERIFY(media->file.name.startsWith(QLatin1String("paste_")));

    // A picture the clipboard holds only as an image is encoded as PNG.
    auto* data = new QMimeData;
    // Sets an image object without any image/png bytes. The 3 by 2 size differs from the square
    // test pictures, so the decoded size proves that this image was read and not the earlier one.
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    data->setImageData(image);
    QGuiApplication::clipboard()->setMimeData(data);
    const std::optional<ChatClipboardMedia> encoded = paste();
    QVERIFY(encoded && encoded->bytes);
    QImage decoded;
    // Naming the format makes decoding fail if the bytes are anything but PNG.
    QVERIFY(decoded.loadFromData(*encoded->bytes, "PNG"));
    QCOMPARE(decoded.size(), QSize(3, 2));
}

void ChatHelpersTest::fileListSkipsUnusableEntries() {
    // A directory, a content address and a missing file are skipped; a 10 MB picture comes without bytes.
    const QString folder = m_files.filePath(QStringLiteral("album.png"));
    // The directory is named like a picture, so judging by the extension alone would wrongly
    // accept it.
    QVERIFY(QDir().mkpath(folder));
    // A real PNG padded with 10 * 1024 * 1024 zero bytes, so its total size lies just above 10 MB.
    QByteArray big = pngBytes();
    big.append(QByteArray(10 * 1024 * 1024, '\0'));
    const QString picture = writeFile(m_files.filePath(QStringLiteral("large.png")), big);
    QVERIFY(!picture.isEmpty());
    // The usable picture comes last, so it is returned only if all three entries before it are
    // passed over.
    setClipboard({}, {folder, QStringLiteral("content://media/1"),
                      m_files.filePath(QStringLiteral("gone.png")), picture});

    const std::optional<ChatClipboardMedia> media = paste();
    QVERIFY(media);
    // The file is reported where it lies, with its own name and full size, not as a copy in the
    // paste folder.
    QCOMPARE(media->file,
             (PickedFile{QStringLiteral("large.png"), picture, qint64(big.size()), std::nullopt}));
    QCOMPARE(media->type, MessageType::image);
    QVERIFY(!media->bytes);
}

void ChatHelpersTest::smallPictureFileCarriesBytes() {
    const QByteArray png = pngBytes();
    const QString picture = writeFile(m_files.filePath(QStringLiteral("small.PNG")), png);
    const QString video = writeFile(m_files.filePath(QStringLiteral("clip.mp4")), "video");
    // Both files are usable; the first in the list is the one returned. The capital extension also
    // has to be recognised.
    setClipboard({}, {picture, video});
    std::optional<ChatClipboardMedia> media = paste();
    QVERIFY(media);
    QCOMPARE(media->type, MessageType::image);
    QCOMPARE(media->bytes, std::optional<QByteArray>(png));

    setClipboard({}, {video});
    media = paste();
    QVERIFY(media);
    QCOMPARE(media->type, MessageType::video);
    QVERIFY(!media->bytes); // only pictures are carried in memory
    // The file holds the five letters of "video".
    QCOMPARE(media->file.size, qint64(5));
}

void ChatHelpersTest::emptyClipboardGivesNone() {
    // Relies on init() having cleared the clipboard.
    QVERIFY(!paste());
    auto* data = new QMimeData;
    data->setText(QStringLiteral("just text"));
    QGuiApplication::clipboard()->setMimeData(data);
    QVERIFY(!paste());
    // A list whose only entry is missing counts as no media, the same as plain text or an empty
    // clipboard.
    setClipboard({}, {m_files.filePath(QStringLiteral("missing.txt"))});
    QVERIFY(!paste());
}

void ChatHelpersTest::pastesInOneMillisecondKeepBoth() {
    // With time standing still both pastes would ask for paste_1700000000000.png, so the second
    // has to get another path.
    const ScopedManualClock clock(kHelpersNow);
    const QByteArray first = pngBytes(4);
    const QByteArray second = pngBytes(6);
    setClipboard(first, {});
    const std::optional<ChatClipboardMedia> a = paste();
    setClipboard(second, {});
    const std::optional<ChatClipboardMedia> b = paste();
    QVERIFY(a && b);
    QVERIFY(a->file.path != b->file.path);
    QFile firstFile(a->file.path);
    QVERIFY(firstFile.open(QIODevice::ReadOnly));
    // Distinct paths alone would not show that the first file kept its content; the 4 and 6 pixel
    // squares differ in bytes, so overwriting would be noticed here.
    QCOMPARE(firstFile.readAll(), first);
}

void ChatHelpersTest::removeOnlyTouchesPastedFiles() {
    setClipboard(pngBytes(), {});
    const std::optional<ChatClipboardMedia> pasted = paste();
    QVERIFY(pasted);
    QVERIFY(ChatClipboardHelper::removePastedFile(pasted->file.path));
    QVERIFY(!QFileInfo::exists(pasted->file.path));
    // Removing the same file again returns false, because the result tells whether a file was
    // deleted.
    QVERIFY(!ChatClipboardHelper::removePastedFile(pasted->file.path));

    // A copied file belongs to the user: it is sent from where it is and never deleted.
    const QString own = writeFile(m_files.filePath(QStringLiteral("mine.png")), pngBytes());
    // Only the path goes on the clipboard, so the media refers to the user's own file outside the
    // paste folder.
    setClipboard({}, {own});
    const std::optional<ChatClipboardMedia> copied = paste();
    QVERIFY(copied);
    QVERIFY(!ChatClipboardHelper::removePastedFile(copied->file.path));
    QVERIFY(QFileInfo::exists(own));
    // Nor does a path that only leads out of the folder.
    const QString sneaky =
        ChatClipboardHelper::pasteDirectory() + QStringLiteral("/../../") +
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).relativeFilePath(own);
    // This path begins with the text of the paste folder, climbs two levels and then follows the
    // route from the cache location to mine.png. Comparing the start of the string would accept
    // it; the path has to be resolved first.
    QVERIFY(!ChatClipboardHelper::removePastedFile(sneaky));
    QVERIFY(QFileInfo::exists(own));
}

void ChatHelpersTest::pasteFolderIsPerUser() {
    setClipboard(pngBytes(), {});
    const std::optional<ChatClipboardMedia> mine = paste();
    // The clipboard stays the same and only the user changes, so a different folder can come from
    // nothing else.
    signIn(8);
    const std::optional<ChatClipboardMedia> theirs = paste();
    QVERIFY(mine && theirs);
    // Compares folders, not file paths, since two pastes would have different file names even in
    // one folder.
    QVERIFY(QFileInfo(mine->file.path).absolutePath() != QFileInfo(theirs->file.path).absolutePath());
    // One user cannot remove the other's paste through the helper.
    QVERIFY(!ChatClipboardHelper::removePastedFile(mine->file.path));
}

PELORA_TEST_MAIN(ChatHelpersTest)
#include "chat_helpers_test.moc"
