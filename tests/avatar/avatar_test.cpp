// The round avatar: its initial, its size, the fallback disc, and a picture from a loopback server
// replacing the empty circle, shared through the picture cache.

#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "widgets/account/profile_picture.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// The data tests check the widget's pure parts, its initial and its size. The others draw it into
// an image and read single pixels, with pictures coming from a PictureServer that also shows how
// often an address was really fetched.
class AvatarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void initial_data();
    void initial();
    void size_data();
    void size();
    void fallbackDisc_data();
    void fallbackDisc();
    void pictureReplacesTheEmptyCircle();
    void unusablePictureFallsBack_data();
    void unusablePictureFallsBack();
};

namespace {

// Serves fixed answers by path over loopback HTTP and counts the requests per path.
class PictureServer : public QTcpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    // Has to be filled before a widget asks; a path without an entry is answered with 404.
    QHash<QString, Answer> answers;
    // Counts each complete request, those answered with an error included.
    QHash<QString, int> hits;

    // One signal may stand for several waiting connections, so the loop takes them all. Port 0
    // lets the system pick a free port, which is why url() is usable only after listen().
    PictureServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }

    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

private:
    // Called for each piece of data. Nothing is answered until the blank line that ends the
    // headers is there, because a request may arrive in several parts.
    void serve(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n")) {
            return;
        }
        // The second word of the request line is the path: "GET /blue.png HTTP/1.1" gives
        // "/blue.png". value(1) gives an empty path when there is no second word.
        const QString path = QString::fromLatin1(buffer.split(' ').value(1));
        // `buffer` is a reference into this hash and must not be used after this line.
        m_buffers.remove(socket);
        ++hits[path];
        const Answer answer = answers.value(path, Answer{404, QByteArray("missing")});
        QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) +
                              " X\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                              "\r\nConnection: close\r\n\r\n" + answer.body;
        socket->write(response);
        // Closes only after the written answer has been sent. It also matches the "Connection:
        // close" header, so every request comes over its own connection and needs just one buffer.
        socket->disconnectFromHost();
    }

    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// A single flat colour, so scaling the 8 x 8 picture up to the avatar's size leaves every pixel as
// it is; PNG keeps the colour exact.
QByteArray png(const QColor& color) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Compares each colour channel on its own and ignores alpha, so tests for an unpainted pixel have
// to look at alpha themselves.
bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

QImage shot(ProfilePictureWidget& widget) {
    return widget.grab().toImage();
}

} // namespace

// The theme is fixed before a widget is built, since the tests compare drawn pixels with the
// colours of AppTheme::current().
void AvatarTest::initTestCase() {
    AppTheme::setCurrent(
        AppTheme::build(ThemeBrightness::light, std::nullopt, QStringLiteral("rich_black"), 1.0).tokens);
}

void AvatarTest::initial_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("initial");

    QTest::newRow("blanks around a name") << " alice " << true << "A";
    QTest::newRow("two Chinese characters") << "张伟" << true << "张";
    QTest::newRow("blank") << "   " << true << "";
    // Here the text is absent and not just empty; the test passes std::nullopt and ignores the
    // text column.
    QTest::newRow("absent") << "" << false << "";
    // This emoji takes two UTF-16 units. Taking only the first unit of the string would leave half
    // a character.
    QTest::newRow("emoji outside the basic plane") << "😀bob" << true << "😀";
    // The skin tone is a second code point that belongs to the first, so the initial is four
    // UTF-16 units long.
    QTest::newRow("emoji with skin tone") << "👍🏽 ok" << true << "👍🏽";
    // Three emoji held together by two joiners: 3 x 2 + 2 = 8 units that count as one character.
    QTest::newRow("joined emoji family") << "👨‍👩‍👧 home" << true << "👨‍👩‍👧";
    // The letter and its accent are separate code points. Only the letter changes case, and the
    // accent has to stay with it.
    QTest::newRow("combining accent")
        << QString::fromUtf8("e\u0301mile") << true << QString::fromUtf8("E\u0301");
}

// The first whole character of the trimmed text, upper-cased: an emoji or an accented letter is never cut.
void AvatarTest::initial() {
    QFETCH(QString, text);
    QFETCH(bool, present);
    QFETCH(QString, initial);
    QCOMPARE(ProfilePictureWidget::initialOf(present ? std::optional<QString>(text) : std::nullopt), initial);
}

void AvatarTest::size_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("radius");
    QTest::addColumn<int>("side");

    QTest::newRow("initial") << ""
                             << "alice" << 20.0 << 40;
    QTest::newRow("icon") << ""
                          << "" << 20.0 << 40;
    // The size is read right after construction, so it cannot depend on the picture having been
    // loaded.
    QTest::newRow("picture address") << "http://127.0.0.1:9/a.png"
                                     << "alice" << 20.0 << 40;
    // The side is twice the radius and has to be computed before rounding: 12.5 gives 25, where a
    // radius rounded first would give 24 or 26.
    QTest::newRow("half pixel radius") << ""
                                       << "bob" << 12.5 << 25;
}

void AvatarTest::size() {
    QFETCH(QString, url);
    QFETCH(QString, text);
    QFETCH(double, radius);
    QFETCH(int, side);
    ProfilePictureWidget widget(url, radius, text);
    QCOMPARE(widget.size(), QSize(side, side));
    QCOMPARE(widget.sizeHint(), QSize(side, side));
}

void AvatarTest::fallbackDisc_data() {
    QTest::addColumn<bool>("hasText");
    QTest::newRow("letter") << true;
    QTest::newRow("icon") << false;
}

// A disc in the primary container colour with ink in its "on" colour in the middle; outside the circle
// nothing is painted.
void AvatarTest::fallbackDisc() {
    QFETCH(bool, hasText);
    const ColorScheme& scheme = AppTheme::current().scheme;
    ProfilePictureWidget widget(std::nullopt, 20,
                                hasText ? std::optional<QString>(QStringLiteral("wendy")) : std::nullopt);
    QCOMPARE(widget.shown(), ProfilePictureWidget::Shown::fallback);
    const QImage image = shot(widget);
    saveTestScreenshot(image, QStringLiteral("avatar_%1").arg(hasText ? "letter" : "icon"));
    // The corner lies about 28 pixels from the centre at (20, 20), outside the radius of 20, and
    // has to stay fully transparent.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    // 17 pixels above the centre: inside the disc, but clear of the letter or icon in the middle.
    QVERIFY2(near(image.pixelColor(20, 3), scheme.primaryContainer),
             qPrintable(image.pixelColor(20, 3).name()));
    int ink = 0;
    // Counts ink in the middle 16 x 16 pixels. The tolerance of 40 also accepts softened edges,
    // and asking for more than 8 of 256 pixels keeps the test independent of the font's exact
    // shapes.
    for (int y = 12; y < 28; ++y) {
        for (int x = 12; x < 28; ++x) {
            ink += near(image.pixelColor(x, y), scheme.onPrimaryContainer, 40) ? 1 : 0;
        }
    }
    QVERIFY2(ink > 8, qPrintable(QString::number(ink)));
}

void AvatarTest::pictureReplacesTheEmptyCircle() {
    PictureServer server;
    server.answers.insert(QStringLiteral("/blue.png"), {200, png(QColor(0, 0, 255))});
    const QString url = server.url(QStringLiteral("/blue.png"));

    ProfilePictureWidget first(url, 20, QStringLiteral("alice"));
    // Made before the event loop runs again, so both widgets ask for the picture while no answer
    // can have arrived.
    ProfilePictureWidget second(url, 20, QStringLiteral("alice"));
    QSignalSpy settled(&first, &ProfilePictureWidget::settled);
    // While it loads the circle stays empty: no disc, no letter.
    QCOMPARE(first.shown(), ProfilePictureWidget::Shown::loading);
    QCOMPARE(shot(first).pixelColor(20, 20).alpha(), 0);

    QVERIFY(settled.wait(5000));
    QCOMPARE(first.shown(), ProfilePictureWidget::Shown::picture);
    const QImage image = shot(first);
    saveTestScreenshot(image, QStringLiteral("avatar_picture"));
    QVERIFY(near(image.pixelColor(20, 20), QColor(0, 0, 255)));
    // 18 pixels above the centre, so the picture has to fill the circle almost to its rim; (1, 1)
    // below is about 27 pixels away and must be cut off.
    QVERIFY(near(image.pixelColor(20, 2), QColor(0, 0, 255)));
    QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
    // The spy only watches the first widget. The second may switch over a moment later, so it is
    // polled.
    QTRY_COMPARE(second.shown(), ProfilePictureWidget::Shown::picture);
    // Both views shared one download, and a view made later draws from memory at once.
    QCOMPARE(server.hits.value(QStringLiteral("/blue.png")), 1);
    // Another radius, same address: the cached picture is found by its address whatever the size
    // of the view.
    ProfilePictureWidget third(url, 30);
    QCOMPARE(third.shown(), ProfilePictureWidget::Shown::picture);
    QCOMPARE(server.hits.value(QStringLiteral("/blue.png")), 1);
}

void AvatarTest::unusablePictureFallsBack_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("reachesServer");
    // The server has no entry for this path and answers 404.
    QTest::newRow("missing") << "/missing.png" << true;
    QTest::newRow("not a picture") << "/garbage.png" << true;
    // The body is a valid green picture, so the widget must go by the status and not just by
    // whether the data can be decoded.
    QTest::newRow("server error") << "/error.png" << true;
    // The path is only a label here; the test uses an ftp address in its place, and the server
    // must not be asked.
    QTest::newRow("not a web address") << "ftp" << false;
}

void AvatarTest::unusablePictureFallsBack() {
    QFETCH(QString, path);
    QFETCH(bool, reachesServer);
    PictureServer server;
    server.answers.insert(QStringLiteral("/garbage.png"), {200, QByteArray("not a picture at all")});
    server.answers.insert(QStringLiteral("/error.png"), {500, png(QColor(0, 255, 0))});
    const QString url = reachesServer ? server.url(path) : QStringLiteral("ftp://127.0.0.1/a.png");

    ProfilePictureWidget widget(url, 20, QStringLiteral("bob"));
    // An address that is no web address settles before anyone could listen.
    QTRY_COMPARE_WITH_TIMEOUT(widget.shown(), ProfilePictureWidget::Shown::fallback, 5000);
    QVERIFY(near(shot(widget).pixelColor(20, 3), AppTheme::current().scheme.primaryContainer));
    // One request and no more: up to this point the failed load has not been tried again.
    QCOMPARE(server.hits.value(path), reachesServer ? 1 : 0);
}

PELORA_TEST_MAIN(AvatarTest)
#include "avatar_test.moc"
