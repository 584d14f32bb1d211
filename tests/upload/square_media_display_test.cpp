// Display and thumbnail addresses of stored pictures: the "_thumb.jpg" rule on addresses, which media
// have thumbnails, and relative paths resolved against their provider.

#include "main/test_registry.h"
#include "uploads/square_media_display.h"

#include "models/upload_config.h"
#include "platform/preferences.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"

#include <QTest>

#include <nlohmann/json.hpp>

// Checks how the display address and the thumbnail address of a stored picture come from its path,
// type and provider. The address rule is tested alone through resolveSquareImageThumbnailUrl(),
// then the choice of media that have thumbnails, then both together through SquareMediaDisplay.
// initTestCase() stores one provider, "cdn", in preferences held in memory, and the relative paths
// of the last test are resolved against it. cleanupTestCase() takes that shared state away again.
class SquareMediaDisplayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void thumbnailAddressRule_data();
    void thumbnailAddressRule();
    void thumbnailSupport_data();
    void thumbnailSupport();
    void displayAndThumbnailAddresses_data();
    void displayAndThumbnailAddresses();
};

namespace {

// Sets just the fields these tests vary. A type or provider left out stays an empty optional,
// which is not the same input as an empty string.
AvatarMediaModel medium(const QString& path, std::optional<QString> mimeType = {},
                        std::optional<QString> providerKey = {}) {
    AvatarMediaModel media;
    media.path = path;
    media.mimeType = std::move(mimeType);
    media.providerKey = std::move(providerKey);
    return media;
}

} // namespace

void SquareMediaDisplayTest::initTestCase() {
    // The in-memory store goes in first, so that the settings loaded and the configuration saved
    // below do not touch real preferences.
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
    // The innermost pairs become one object, and the braces around them an array with that single
    // provider. The base address ends in "/" and the stored paths begin with one, so the expected
    // addresses also show that the join leaves one slash.
    nlohmann::ordered_json config{
        {"providers",
         {{{"key", "cdn"}, {"enabled", true}, {"publicBaseUrl", "https://cdn.example.com/m/"}}}}};
    runTask(UploadConfig::saveRawResult(config));
}

void SquareMediaDisplayTest::cleanupTestCase() {
    // The reverse of the setup: the settings are reset while their store is still in place, and
    // then the store is withdrawn.
    SettingsService::instance().resetForTests();
    Preferences::setInstance(nullptr);
}

// The extension of the last path segment is replaced by "_thumb.jpg", and an address without one
// comes back unchanged apart from trimming.
void SquareMediaDisplayTest::thumbnailAddressRule_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("thumbnail");
    QTest::newRow("picture") << "https://cdn.example.com/square/a.png"
                             << "https://cdn.example.com/square/a_thumb.jpg";
    // The query holds %2F, an encoded slash. Decoding it, or looking for the last dot in the whole
    // address, would break the signature or cut in the wrong place.
    QTest::newRow("query and fragment stay after the path")
        << "https://h.example/p/a.png?w=1&sig=x%2Fy#top"
        << "https://h.example/p/a_thumb.jpg?w=1&sig=x%2Fy#top";
    QTest::newRow("only the last extension goes") << "https://h.example/a.tar.gz"
                                                  << "https://h.example/a.tar_thumb.jpg";
    // The last dot of this address stands before the last slash. Cutting there would give
    // "v1_thumb.jpg" and lose the picture's name.
    QTest::newRow("dot only in an earlier segment") << "https://h.example/v1.2/picture"
                                                    << "https://h.example/v1.2/picture";
    // The path is just "/", so the dot in "h.example" must not be taken for the start of an
    // extension.
    QTest::newRow("dot only in the host") << "https://h.example/"
                                          << "https://h.example/";
    QTest::newRow("port and upper-case extension") << "http://127.0.0.1:8080/x/IMG.JPEG"
                                                   << "http://127.0.0.1:8080/x/IMG_thumb.jpg";
    QTest::newRow("relative path") << "/square/7/b.webp"
                                   << "/square/7/b_thumb.jpg";
    QTest::newRow("surrounding white space trimmed") << "  https://h.example/c.gif \n"
                                                     << "https://h.example/c_thumb.jpg";
    // The escapes come out exactly as they went in; an address decoded and written anew could
    // differ from the one the picture is stored under.
    QTest::newRow("encoded characters kept") << "https://h.example/%E5%9B%BE%20x.png"
                                             << "https://h.example/%E5%9B%BE%20x_thumb.jpg";
    QTest::newRow("empty") << "   "
                           << "";
    // The bracket of the IPv6 host is never closed, so there is no path to work on. The ".png" at
    // the end is left alone and just the outer spaces go.
    QTest::newRow("unparsable: returned trimmed") << " http://[::1/a.png "
                                                  << "http://[::1/a.png";
}

void SquareMediaDisplayTest::thumbnailAddressRule() {
    QFETCH(QString, address);
    QFETCH(QString, thumbnail);
    QCOMPARE(resolveSquareImageThumbnailUrl(address), thumbnail);
}

// Either sign is enough: a type starting with "image/", compared without regard to case or outer
// spaces, or a picture extension at the end of the path. "application/octet-stream" therefore does
// not rule out p.webp, while p.png.txt fails because its last extension counts.
void SquareMediaDisplayTest::thumbnailSupport_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mimeType"); // "-": absent
    QTest::addColumn<bool>("supported");
    QTest::newRow("image type in capitals") << "/square/x"
                                            << " IMAGE/PNG " << true;
    QTest::newRow("gif type") << "/square/x"
                              << "image/gif" << true;
    QTest::newRow("video type, .mp4 path") << "/video/x.mp4"
                                           << "video/mp4" << false;
    QTest::newRow("no type, upper-case .JPEG") << "/square/P.JPEG"
                                               << "-" << true;
    QTest::newRow("no type, .bmp") << "/square/p.bmp"
                                   << "-" << true;
    QTest::newRow("wrong type but picture path") << "/square/p.webp"
                                                 << "application/octet-stream" << true;
    QTest::newRow("no type, no picture extension") << "/files/p.pdf"
                                                   << "-" << false;
    QTest::newRow("extension only inside the name") << "/square/p.png.txt"
                                                    << "-" << false;
}

void SquareMediaDisplayTest::thumbnailSupport() {
    QFETCH(QString, path);
    QFETCH(QString, mimeType);
    QFETCH(bool, supported);
    // Table cells cannot be absent, so "-" marks the missing type. Both branches need the same
    // type, hence the explicit optional.
    const std::optional<QString> type = mimeType == u"-" ? std::nullopt : std::optional<QString>(mimeType);
    QCOMPARE(SquareMediaDisplay(medium(path, type)).supportsThumbnail(), supported);
}

// These rows give no type, so the extension alone decides whether there is a thumbnail. Where
// there is none, the thumbnail address is the display address.
void SquareMediaDisplayTest::displayAndThumbnailAddresses_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("providerKey"); // "-": absent
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("thumbnail");
    QTest::newRow("relative path resolved against its provider")
        << " /square/7/a.png "
        << "cdn"
        << "https://cdn.example.com/m/square/7/a.png"
        << "https://cdn.example.com/m/square/7/a_thumb.jpg";
    // The provider "cdn" is known here, yet a path that is already a full address is not joined to
    // its base.
    QTest::newRow("full address used as it is") << "https://other.example/x/b.jpg"
                                                << "cdn"
                                                << "https://other.example/x/b.jpg"
                                                << "https://other.example/x/b_thumb.jpg";
    // The address rule alone would give b_thumb.jpg?t=1. The support check comes first, sees a
    // path ending in "?t=1" and finds no picture extension.
    QTest::newRow("a query hides the extension: no thumbnail without a type")
        << "https://other.example/x/b.jpg?t=1"
        << "-"
        << "https://other.example/x/b.jpg?t=1"
        << "https://other.example/x/b.jpg?t=1";
    // An unknown provider is no error: the relative path stays, and the thumbnail rule still works
    // on it.
    QTest::newRow("unknown provider: path as it is") << "/square/a.png"
                                                     << "nope"
                                                     << "/square/a.png"
                                                     << "/square/a_thumb.jpg";
    QTest::newRow("no thumbnail for a video") << "/video/7/c.mp4"
                                              << "cdn"
                                              << "https://cdn.example.com/m/video/7/c.mp4"
                                              << "https://cdn.example.com/m/video/7/c.mp4";
    // A blank path gives empty addresses, not the bare base address of the provider.
    QTest::newRow("empty path") << "  "
                                << "cdn"
                                << ""
                                << "";
}

void SquareMediaDisplayTest::displayAndThumbnailAddresses() {
    QFETCH(QString, path);
    QFETCH(QString, providerKey);
    QFETCH(QString, display);
    QFETCH(QString, thumbnail);
    const std::optional<QString> key =
        providerKey == u"-" ? std::nullopt : std::optional<QString>(providerKey);
    // Both addresses are asked of the same object, so they rest on the same path and provider.
    const SquareMediaDisplay shown(medium(path, std::nullopt, key));
    QCOMPARE(shown.displayUrl(), display);
    QCOMPARE(shown.thumbnailDisplayUrl(), thumbnail);
}

PELORA_TEST_GUILESS_MAIN(SquareMediaDisplayTest)
#include "square_media_display_test.moc"
