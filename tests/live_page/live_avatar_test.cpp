// The live avatar against the local service's media: a picture of a configured provider covers the disc, a
// missing one and anything without an address show the person icon, and a picture from another host is never
// fetched by itself.

#include "live/live_format.h"
#include "live/live_rig.h"
#include "local_service/object_storage.h"
#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/network_image_cache.h"
#include "widgets/live/live_avatar.h"

#include <QBuffer>
#include <QTest>

namespace {

const QColor kAvatarTestRed(0xE5, 0x39, 0x35);

QImage avatarAlone(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Opaque pixels in the middle lighter than the dark disc: the person icon's strokes.
int avatarLightPixels(const QImage& image) {
    const QRect middle(image.width() / 4, image.height() / 4, image.width() / 2, image.height() / 2);
    int light = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y) {
        for (int x = middle.left(); x <= middle.right(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            light += c.alpha() == 255 && c.lightness() > 150 ? 1 : 0;
        }
    }
    return light;
}

QByteArray avatarPng() {
    QImage picture(48, 32, QImage::Format_RGB32);
    picture.fill(kAvatarTestRed);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// Lets the avatar's own load of `address` finish: the cache joins it to the same download.
void avatarLoaded(const QString& address) {
    runTask(NetworkImageCache::instance().load(address));
    drainEvents();
}

} // namespace

class LiveAvatarTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void showsAPersonWithoutAddress_data();
    void showsAPersonWithoutAddress();
    void aProviderPictureCoversTheDisc();
    void aMissingPictureShowsThePerson();

private:
    std::unique_ptr<liverig::Rig> m_rig;
};

void LiveAvatarTest::initTestCase() {
    m_rig = std::make_unique<liverig::Rig>();
    QVERIFY(m_rig->start());
    QVERIFY(m_rig->signInWithMedia(QStringLiteral("alice")));
    m_rig->service().storage().putObject(QStringLiteral("image/avatar/alice.png"), avatarPng());
}

void LiveAvatarTest::cleanupTestCase() {
    NetworkImageCache::instance().clear();
    m_rig.reset();
}

void LiveAvatarTest::showsAPersonWithoutAddress_data() {
    QTest::addColumn<QString>("avatar");
    QTest::addColumn<bool>("none");
    QTest::addColumn<bool>("border");
    QTest::newRow("none") << QString() << true << false;
    QTest::newRow("blank") << QStringLiteral("   ") << false << true;
    // A path in no media folder resolves to nothing.
    QTest::newRow("unknown folder") << QStringLiteral("nowhere/1.png") << false << false;
    // Shown by itself, a picture comes only from the configured media providers.
    QTest::newRow("another host") << QStringLiteral("https://example.invalid/a.png") << false << true;
}

void LiveAvatarTest::showsAPersonWithoutAddress() {
    QFETCH(QString, avatar);
    QFETCH(bool, none);
    QFETCH(bool, border);
    LiveAvatar shown(none ? std::nullopt : std::optional<QString>(avatar), 72,
                     border ? std::optional<QColor>(QColor(Qt::white)) : std::nullopt);
    QCOMPARE(shown.size(), QSize(72, 72));
    QVERIFY(!shown.address());
    QVERIFY(!shown.showsPicture());
    const QImage image = avatarAlone(shown);
    saveTestScreenshot(image, QStringLiteral("live_avatar_") + QTest::currentDataTag());
    // The icon's strokes in the middle of the disc; the corners outside the circle stay clear.
    QVERIFY(avatarLightPixels(image) > 20);
    QCOMPARE(qAlpha(image.pixel(1, 1)), 0);
}

void LiveAvatarTest::aProviderPictureCoversTheDisc() {
    const std::optional<QString> address = liveMediaUrl(QStringLiteral("image/avatar/alice.png"));
    QVERIFY(address);
    LiveAvatar avatar(QStringLiteral("image/avatar/alice.png"), 40, QColor(Qt::white));
    QCOMPARE(avatar.address(), address);
    // While it loads only the disc shows.
    if (!avatar.showsPicture()) {
        QCOMPARE(avatarLightPixels(avatarAlone(avatar)), 0);
    }
    avatarLoaded(*address);
    QVERIFY(avatar.showsPicture());
    const QImage image = avatarAlone(avatar);
    saveTestScreenshot(image, QStringLiteral("live_avatar_picture"));
    // The picture is cropped to cover the circle, not squeezed into it.
    QCOMPARE(QColor::fromRgba(image.pixel(20, 20)).rgb(), kAvatarTestRed.rgb());
    QCOMPARE(QColor::fromRgba(image.pixel(20, 5)).rgb(), kAvatarTestRed.rgb());
    QCOMPARE(qAlpha(image.pixel(1, 1)), 0);

    // Cleared, it shows the person again.
    avatar.setAvatar(std::nullopt);
    QVERIFY(!avatar.showsPicture());
    QVERIFY(avatarLightPixels(avatarAlone(avatar)) > 5);
}

void LiveAvatarTest::aMissingPictureShowsThePerson() {
    const std::optional<QString> address = liveMediaUrl(QStringLiteral("image/avatar/nobody.png"));
    QVERIFY(address);
    LiveAvatar avatar(QStringLiteral("image/avatar/nobody.png"), 72);
    QCOMPARE(avatar.address(), address);
    QCOMPARE(avatarLightPixels(avatarAlone(avatar)), 0);
    avatarLoaded(*address);
    QVERIFY(!avatar.showsPicture());
    QVERIFY(!avatar.address());
    QVERIFY(avatarLightPixels(avatarAlone(avatar)) > 20);
}

PELORA_TEST_MAIN(LiveAvatarTest)
#include "live_avatar_test.moc"
