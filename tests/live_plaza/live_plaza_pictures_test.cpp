// The plaza's pictures from the local service's media: a tile's cover (or its host's picture when it has
// none) and the host's small avatar painted once loaded, a missing cover leaving the dark tile, and a banner
// picture fetched only when its page first comes on screen.

#include "live/live_format.h"
#include "live/live_rig.h"
#include "local_service/object_storage.h"
#include "main/test_registry.h"
#include "screens/live/live_banner_carousel.h"
#include "screens/live/live_room_grid_view.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/network_image_cache.h"

#include <QBuffer>
#include <QTest>

namespace {

const QColor kPicRed(0xE5, 0x39, 0x35);
const QColor kPicBlue(0x1E, 0x88, 0xE5);
const QColor kPicGreen(0x43, 0xA0, 0x47);

QByteArray picPng(const QColor& color) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// Lets the view's own load of the stored path finish: the cache joins it to the same download.
void picLoaded(const QString& path) {
    const std::optional<QString> address = liveMediaUrl(path);
    QVERIFY(address);
    runTask(NetworkImageCache::instance().load(*address));
    drainEvents();
}

QImage picRender(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

// The colour's channel stands out of the other two.
bool picLeans(const QColor& c, int channel) {
    const int values[] = {c.red(), c.green(), c.blue()};
    return values[channel] > values[(channel + 1) % 3] + 40 &&
           values[channel] > values[(channel + 2) % 3] + 40;
}

} // namespace

class LivePlazaPicturesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void tilesPaintCoversAndAvatars();
    void bannerPicturesLoadWhenFirstShown();

private:
    std::unique_ptr<liverig::Rig> m_rig;
};

void LivePlazaPicturesTest::initTestCase() {
    m_rig = std::make_unique<liverig::Rig>();
    QVERIFY(m_rig->start());
    QVERIFY(m_rig->signInWithMedia(QStringLiteral("bob")));
    localsvc::ObjectStorage& storage = m_rig->service().storage();
    storage.putObject(QStringLiteral("live/cover/red.png"), picPng(kPicRed));
    storage.putObject(QStringLiteral("image/avatar/blue.png"), picPng(kPicBlue));
    for (int i = 0; i < 3; ++i) {
        storage.putObject(QStringLiteral("live/banner/p%1.png").arg(i), picPng(kPicGreen));
    }
}

void LivePlazaPicturesTest::cleanupTestCase() {
    NetworkImageCache::instance().clear();
    m_rig.reset();
}

void LivePlazaPicturesTest::tilesPaintCoversAndAvatars() {
    LiveRoomCard covered;
    covered.roomId = 1;
    covered.title = QStringLiteral("有封面");
    covered.coverUrl = QStringLiteral("live/cover/red.png");
    covered.host.id = 11;
    covered.host.avatar = QStringLiteral("image/avatar/blue.png");
    LiveRoomCard uncovered = covered;
    uncovered.roomId = 2;
    uncovered.coverUrl.reset();
    LiveRoomCard missing = covered;
    missing.roomId = 3;
    missing.coverUrl = QStringLiteral("live/cover/missing.png");
    missing.host.avatar.reset();

    LiveRoomGridView view;
    view.resize(400, 700);
    view.show();
    view.appendRooms({covered, uncovered, missing});
    drainEvents();
    view.viewport()->repaint();
    picLoaded(QStringLiteral("live/cover/red.png"));
    picLoaded(QStringLiteral("image/avatar/blue.png"));
    picLoaded(QStringLiteral("live/cover/missing.png"));
    const QImage image = picRender(view);
    saveTestScreenshot(image, QStringLiteral("live_grid_pictures"));

    // The middle of each tile: its cover under the shade, the host's picture, the dark base.
    QVERIFY2(picLeans(image.pixelColor(view.tileRect(0).center()), 0),
             qPrintable(image.pixelColor(view.tileRect(0).center()).name()));
    QVERIFY2(picLeans(image.pixelColor(view.tileRect(1).center()), 2),
             qPrintable(image.pixelColor(view.tileRect(1).center()).name()));
    const QColor dark = image.pixelColor(view.tileRect(2).center());
    QVERIFY2(dark.lightness() < 40, qPrintable(dark.name()));
    // The host's small avatar at the bottom left of the covered tile shows the host's picture.
    const QRect tile = view.tileRect(0);
    const QColor avatar = image.pixelColor(tile.left() + 8 + 9, tile.bottom() - 8 - 9);
    QVERIFY2(picLeans(avatar, 2), qPrintable(avatar.name()));
    // Each picture was asked for once, however often the tiles were painted.
    view.viewport()->repaint();
    QCOMPARE(m_rig->service().storage().mediaGetCount(QStringLiteral("live/cover/red.png")), 1);
}

void LivePlazaPicturesTest::bannerPicturesLoadWhenFirstShown() {
    LiveBanner banner;
    banner.id = 5;
    for (int i = 0; i < 3; ++i) {
        LiveBannerImage image;
        image.imageUrl = QStringLiteral("live/banner/p%1.png").arg(i);
        banner.images.append(image);
    }
    const localsvc::ObjectStorage& storage = m_rig->service().storage();
    const auto gets = [&storage](int i) {
        return storage.mediaGetCount(QStringLiteral("live/banner/p%1.png").arg(i));
    };
    LiveBannerCarousel carousel(banner);
    carousel.resize(375, carousel.heightForWidth(375));
    carousel.show();
    carousel.repaint();
    picLoaded(QStringLiteral("live/banner/p0.png"));
    QCOMPARE(gets(0), 1);
    const QImage first = picRender(carousel);
    QVERIFY(picLeans(first.pixelColor(first.width() / 2, first.height() / 2), 1));

    // The next picture is fetched when the carousel turns to it, the third not yet.
    m_rig->clock().advance(LiveBannerCarousel::autoPlayMs);
    QCOMPARE(carousel.currentIndex(), 1);
    carousel.repaint();
    picLoaded(QStringLiteral("live/banner/p1.png"));
    QCOMPARE(gets(1), 1);
    QCOMPARE(gets(2), 0);
    QCOMPARE(gets(0), 1);
    saveTestScreenshot(picRender(carousel), QStringLiteral("live_banner_picture"));
}

PELORA_TEST_MAIN(LivePlazaPicturesTest)
#include "live_plaza_pictures_test.moc"
