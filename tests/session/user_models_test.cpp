/*
 * Checks how the user-related records are read from JSON, written back and copied: the full
 * player, the invited member, the avatar media reference, the rights text, the version record and
 * the sample profiles. Most checks are table-driven: a data function fills rows of input and
 * expected values, and the function of the same name runs once per row. The full player rejects
 * bad input in its strict fields, while the invited member falls back to defaults for most of its
 * fields, so the two tables expect different results for similar input. The avatar rows share one
 * piece of state, the upload configuration saved before the first test, whose single provider has
 * the key "cdn".
 */
#include "configs/player_role_enum.h"
#include "main/test_registry.h"
#include "models/appversionmodel.h"
#include "models/avatar_media_model.h"
#include "models/invite_player.h"
#include "models/playerinfo_model.h"
#include "models/upload_config.h"
#include "models/user_profile_demo_data.h"
#include "platform/preferences.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "utils/async/manual_clock.h"
#include "utils/json/json_format_error.h"

#include "support/run_task.h"
#include "support/shared_metatypes.h"

#include <QTest>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

Json parse(const char* text) {
    return Json::parse(text);
}

// The smallest user the service may send: the four required fields.
Json minimalUser() {
    return parse(R"({"id": 7, "gender": 1, "status": 0, "regTimer": "2024-05-01T12:00:00"})");
}

// Overlays the extra fields on the minimal user, at the top level only: an object value replaces
// the old one whole and is not merged. A key that is already there keeps its position and takes
// the new value, so {"id": null} gives a user whose id is null, not one without an id. New keys go
// to the end.
Json userWith(const char* extraFields) {
    Json user = minimalUser();
    const Json extra = parse(extraFields);
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        user[it.key()] = it.value();
    }
    return user;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in declaration order, with
// initTestCase first and cleanupTestCase last. A slot ending in _data is not a test itself; it
// supplies the rows for the slot it is named after, so the two names must be kept in step.
class UserModelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The avatar rules resolve media references through the stored upload configuration.
    void initTestCase();
    void cleanupTestCase();

    // ---- PlayerinfoModel ----

    void playerStrictFields_data();
    void playerStrictFields();
    void playerDefaults();
    void playerLenientFields_data();
    void playerLenientFields();
    void playerAvatar_data();
    void playerAvatar();
    void avatarUrlIgnoresLocalAvatarSetInCode();
    void avatarMediaForms_data();
    void avatarMediaForms();
    void avatarMediaWritesEveryKey();
    void lastLoginTime_data();
    void lastLoginTime();
    void onlineFlag_data();
    void onlineFlag();
    void playerRoundTrip();
    void copyWithReplacesOnlyGiven();

    // ---- Rights ----

    void permissions_data();
    void permissions();
    void permissionDescriptions();

    // ---- InvitePlayer ----

    void invitePlayer_data();
    void invitePlayer();
    void invitePlayerBadCoordinateFails();
    void invitePlayerTextsAndCopy();
    void userFromMember();

    // ---- Version record ----

    void versionRecord();

    // ---- Sample profiles ----

    void demoProfiles();
};

void UserModelsTest::initTestCase() {
    // The in-memory store goes in first, so that it is already in place when the settings are
    // initialised and the upload configuration is saved.
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
    // The media rows below depend on this provider. Its base address ends in a slash, and a media
    // path of either "/HeadImg/a.png" or "HeadImg/a.png" must join to it with exactly one slash
    // between them.
    runTask(UploadConfig::saveRawResult(parse(
        R"({ "providers": [{"key": "cdn", "enabled": true, "publicBaseUrl": "https://cdn.example.com/media/"}] })")));
}

// Undoes the set-up in reverse: the settings are reset while the in-memory store is still
// installed, and only then is the store removed.
void UserModelsTest::cleanupTestCase() {
    SettingsService::instance().resetForTests();
    Preferences::setInstance(nullptr);
}

void UserModelsTest::playerStrictFields_data() {
    QTest::addColumn<Json>("json");
    // Starts from a fresh minimal user on each call, so a row lacks exactly one required field and
    // its failure can only come from that field.
    const auto without = [](const char* key) {
        Json user = minimalUser();
        user.erase(key);
        return user;
    };
    QTest::newRow("no id") << without("id");
    QTest::newRow("no gender") << without("gender");
    QTest::newRow("no status") << without("status");
    QTest::newRow("no regTimer") << without("regTimer");
    // A required field that is present but null fails just like an absent one; it does not fall
    // back to a default.
    QTest::newRow("null id") << userWith(R"({"id": null})");
    QTest::newRow("id as text") << userWith(R"({"id": "7"})");
    // A whole number is required here: 7.5 is refused, not cut to 7. The invited member treats a
    // decimal id differently and falls back to 0.
    QTest::newRow("id as decimal") << userWith(R"({"id": 7.5})");
    QTest::newRow("status as text") << userWith(R"({"status": "1"})");
    QTest::newRow("regTimer not a date") << userWith(R"({"regTimer": "yesterday"})");
    QTest::newRow("regTimer as number") << userWith(R"({"regTimer": 1700000000})");
    // From here on the fields are optional, as the minimal user parses without them, but a value
    // of the wrong kind still fails instead of being replaced by the default.
    QTest::newRow("account as number") << userWith(R"({"account": 5})");
    QTest::newRow("introduction as object") << userWith(R"({"introduction": {}})");
    QTest::newRow("money as text") << userWith(R"({"money": "1.5"})");
    QTest::newRow("latitude as text") << userWith(R"({"latitude": "30.1"})");
    QTest::newRow("createTimeStamp as text") << userWith(R"({"createTimeStamp": "5"})");
    // The strict check covers both spellings of the key, so changing the capital letter does not
    // get a bad value through.
    QTest::newRow("CreateTimeStamp as decimal") << userWith(R"({"CreateTimeStamp": 5.5})");
    QTest::newRow("not an object") << parse("[1, 2]");
}

void UserModelsTest::playerStrictFields() {
    QFETCH(Json, json);
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, PlayerinfoModel::fromJson(json));
}

void UserModelsTest::playerDefaults() {
    const PlayerinfoModel user = PlayerinfoModel::fromJson(minimalUser());
    QCOMPARE(user.id, 7);
    QCOMPARE(user.gender, 1);
    // The text carries no zone, and this constructor builds a local time, so the model has to read
    // a zoneless regTimer as local time as well.
    QCOMPARE(user.regTimer, QDateTime(QDate(2024, 5, 1), QTime(12, 0)));
    QCOMPARE(user.account, QString(""));
    QCOMPARE(user.avatar, QString(""));
    QVERIFY(!user.avatarMedia);
    QCOMPARE(user.money, 0.0);
    QCOMPARE(user.createTimeStamp, 0);
    // The default for vip and autoAcceptFriendRequest is 2, not 0, so an absent field can't be
    // treated as a zero-initialised one.
    QCOMPARE(user.vip, 2);
    QCOMPARE(user.autoAcceptFriendRequest, 2);
    QVERIFY(!user.isOnline);
    QVERIFY(!user.lastLoginTime);
    QCOMPARE(user.permission, QString(""));
}

void UserModelsTest::playerLenientFields_data() {
    QTest::addColumn<Json>("json");
    QTest::addColumn<int>("vip");
    QTest::addColumn<int>("autoAccept");
    QTest::addColumn<qint64>("createTimeStamp");
    QTest::addColumn<QString>("permission");
    QTest::addColumn<double>("money");
    // vip may come as text, as a whole number or as a decimal with no fraction; "1", 1 and 1.0 all
    // give 1. A word such as "gold" gives the default 2 and does not throw, unlike text in the
    // strict status field.
    QTest::newRow("vip text") << userWith(R"({"vip": "1"})") << 1 << 2 << qint64(0) << "" << 0.0;
    QTest::newRow("vip number") << userWith(R"({"vip": 1})") << 1 << 2 << qint64(0) << "" << 0.0;
    QTest::newRow("vip decimal") << userWith(R"({"vip": 1.0})") << 1 << 2 << qint64(0) << "" << 0.0;
    QTest::newRow("vip word") << userWith(R"({"vip": "gold"})") << 2 << 2 << qint64(0) << "" << 0.0;
    // The capitalised keys are accepted as alternatives. The permission text is trimmed only at
    // its ends: " 1,2 " becomes "1,2".
    QTest::newRow("pascal keys") << userWith(R"({"Vip": 3, "AutoAcceptFriendRequest": 1,
        "CreateTimeStamp": 99, "Permission": " 1,2 "})")
                                 << 3 << 1 << qint64(99) << "1,2" << 0.0;
    // A permission sent as a number is kept as its text, 99 becoming "99", and an integer amount
    // is widened to 12.0.
    QTest::newRow("numeric permission, integer money")
        << userWith(R"({"permission": 99, "money": 12})") << 2 << 2 << qint64(0) << "99" << 12.0;
}

void UserModelsTest::playerLenientFields() {
    QFETCH(Json, json);
    const PlayerinfoModel user = PlayerinfoModel::fromJson(json);
    QTEST(user.vip, "vip");
    QTEST(user.autoAcceptFriendRequest, "autoAccept");
    QTEST(user.createTimeStamp, "createTimeStamp");
    QTEST(user.permission, "permission");
    QTEST(user.money, "money");
}

void UserModelsTest::playerAvatar_data() {
    QTest::addColumn<Json>("json");
    QTest::addColumn<QString>("avatar");
    // A relative path says nothing about which provider holds it, so without a media reference it
    // can't be turned into an address and the avatar ends up empty.
    QTest::newRow("relative path, no media") << userWith(R"({"avatar": "HeadImg/a.png"})") << "";
    QTest::newRow("web address stays")
        << userWith(R"({"avatar": " https://a.example.com/x.png "})") << "https://a.example.com/x.png";
    QTest::newRow("PascalCase key") << userWith(R"({"Avatar": "http://a.example.com/x.png"})")
                                    << "http://a.example.com/x.png";
    QTest::newRow("local file address refused") << userWith(R"({"avatar": "file:///home/u/x.png"})") << "";
    QTest::newRow("content address refused") << userWith(R"({"avatar": "content://media/1"})") << "";
    QTest::newRow("bare local path refused") << userWith(R"({"avatar": "/home/u/x.png"})") << "";
    // When both are given, the address built from the media reference replaces the avatar text,
    // even though that text is a valid web address on its own.
    QTest::newRow("resolved media wins over the text")
        << userWith(
               R"({"avatar": "https://old.example.com/x.png", "avatarMedia": {"path": "/HeadImg/a.png", "providerKey": "cdn"}})")
        << "https://cdn.example.com/media/HeadImg/a.png";
    // The value is assigned as a string, so the JSON inside it stays unparsed text and the model
    // has to parse it a second time to get at the path and provider.
    Json mediaAsText = minimalUser();
    mediaAsText["AvatarMediaJson"] = R"({"path": "HeadImg/b.png", "providerKey": "cdn"})";
    QTest::newRow("media from JSON text under the Json key")
        << mediaAsText << "https://cdn.example.com/media/HeadImg/b.png";
    // No provider with the key "gone" was saved in initTestCase, so the reference gives no address
    // and the web address in the avatar text is used.
    QTest::newRow("unresolvable media falls back to the text")
        << userWith(
               R"({"avatar": "https://old.example.com/x.png", "avatarMedia": {"path": "HeadImg/a.png", "providerKey": "gone"}})")
        << "https://old.example.com/x.png";
    QTest::newRow("media holding a local file gives nothing")
        << userWith(R"({"avatarMedia": {"path": "file:///tmp/a.png"}})") << "";
}

void UserModelsTest::playerAvatar() {
    QFETCH(Json, json);
    const PlayerinfoModel user = PlayerinfoModel::fromJson(json);
    QTEST(user.avatar, "avatar");
    QFETCH(QString, avatar);
    // The field holds an empty string when there is no usable avatar, while avatarUrl() reports
    // the same case as no value. Callers of avatarUrl() therefore test for presence, not for
    // emptiness.
    QCOMPARE(user.avatarUrl(), avatar.isEmpty() ? std::nullopt : std::optional<QString>(avatar));
}

// copyWith sets the avatar directly and so skips the filtering done while reading JSON.
// avatarUrl() must refuse local addresses by itself, otherwise a path valid only on this device
// would be handed out as a web address.
void UserModelsTest::avatarUrlIgnoresLocalAvatarSetInCode() {
    const PlayerinfoModel user =
        PlayerinfoModel::fromJson(minimalUser()).copyWith({.avatar = QStringLiteral("file:///tmp/me.png")});
    QCOMPARE(user.avatarUrl(), std::nullopt);
}

void UserModelsTest::avatarMediaForms_data() {
    QTest::addColumn<Json>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("path");
    // A QVariant column can also express that no size is expected: an invalid QVariant stands for
    // an empty optional, which a plain number could not do without reserving a value.
    QTest::addColumn<QVariant>("fileSize");
    QTest::newRow("object") << parse(R"({"path": " a/b.png ", "fileSize": 12})") << true << "a/b.png"
                            << QVariant(qint64(12));
    // The whole reference may arrive as JSON text with capitalised keys, and the size inside it
    // may be text too: "34" is read as 34.
    QTest::newRow("JSON text of an object")
        << Json(R"({"Path": "a/b.png", "FileSize": "34"})") << true << "a/b.png" << QVariant(qint64(34));
    // An unreadable size drops only the size; the reference and its path survive.
    QTest::newRow("fileSize with letters")
        << parse(R"({"path": "a", "fileSize": "12kb"})") << true << "a" << QVariant();
    // A decimal size is cut, not rounded: 12.9 gives 12.
    QTest::newRow("fileSize decimal")
        << parse(R"({"path": "a", "fileSize": 12.9})") << true << "a" << QVariant(qint64(12));
    // A path of blanks counts as empty, and the rest of the reference is then dropped: the size 5
    // does not survive, because the result must equal emptyReference(). This is still a present
    // value, unlike the rows below, which give no reference.
    QTest::newRow("blank path is the empty reference")
        << parse(R"({"path": "  ", "fileSize": 5})") << true << "" << QVariant();
    QTest::newRow("empty text") << Json("  ") << false << "" << QVariant();
    // A bare path is not taken as a reference. Text must parse to a JSON object; a list such as
    // "[1]" is valid JSON and is still refused.
    QTest::newRow("text that is no JSON") << Json("HeadImg/a.png") << false << "" << QVariant();
    QTest::newRow("JSON text of a list") << Json("[1]") << false << "" << QVariant();
    QTest::newRow("number") << Json(5) << false << "" << QVariant();
    QTest::newRow("null") << Json() << false << "" << QVariant();
}

void UserModelsTest::avatarMediaForms() {
    QFETCH(Json, value);
    QFETCH(bool, present);
    const std::optional<AvatarMediaModel> media = AvatarMediaModel::fromDynamic(value);
    QCOMPARE(media.has_value(), present);
    // Without a value there is nothing to compare, and dereferencing the empty optional below
    // would be undefined behaviour.
    if (!present) {
        return;
    }
    QTEST(media->path, "path");
    QFETCH(QVariant, fileSize);
    QCOMPARE(media->fileSize.has_value(), fileSize.isValid());
    if (fileSize.isValid()) {
        QCOMPARE(*media->fileSize, fileSize.toLongLong());
    }
    if (media->path.isEmpty()) {
        QCOMPARE(*media, AvatarMediaModel::emptyReference());
    }
}

// Unset fields are written as null and not left out. The comparison is on the dumped text, so it
// also fixes the order of the keys, which the ordered JSON type preserves.
void UserModelsTest::avatarMediaWritesEveryKey() {
    AvatarMediaModel media;
    media.path = QStringLiteral("a.png");
    media.fileSize = 3;
    QCOMPARE(
        media.toJson().dump(),
        std::string(R"({"path":"a.png","providerKey":null,"fileName":null,"fileSize":3,"mimeType":null})"));
}

void UserModelsTest::lastLoginTime_data() {
    QTest::addColumn<Json>("json");
    QTest::addColumn<QDateTime>("expected");
    // The first three rows describe this one instant in different forms: 1700000000 seconds, the
    // same figure times 1000 in milliseconds, and the ISO text 2023-11-14T22:13:20Z with blanks
    // around it.
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(1700000000);
    QTest::newRow("seconds") << userWith(R"({"lastLoginTime": 1700000000})") << instant;
    QTest::newRow("milliseconds") << userWith(R"({"LastLoginTime": 1700000000000})") << instant;
    QTest::newRow("ISO text") << userWith(R"({"lastLoginTime": " 2023-11-14T22:13:20Z "})") << instant;
    // An invalid QDateTime marks the rows where no time is expected. Empty or unreadable text
    // leaves lastLoginTime without a value and does not throw, in contrast to the strict regTimer.
    QTest::newRow("empty text") << userWith(R"({"lastLoginTime": ""})") << QDateTime();
    QTest::newRow("unparsable text") << userWith(R"({"lastLoginTime": "soon"})") << QDateTime();
}

void UserModelsTest::lastLoginTime() {
    QFETCH(Json, json);
    QFETCH(QDateTime, expected);
    const std::optional<QDateTime> time = PlayerinfoModel::fromJson(json).lastLoginTime;
    QCOMPARE(time.has_value(), expected.isValid());
    if (time) {
        // Compares milliseconds since the epoch, so the zone in which the model holds the time
        // does not matter.
        QCOMPARE(time->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    }
}

void UserModelsTest::onlineFlag_data() {
    QTest::addColumn<Json>("value");
    QTest::addColumn<bool>("online");
    // Text is matched without regard to case or surrounding blanks, so "TRUE" and " y " both count
    // as online. A word outside the accepted ones, such as "online", gives false and not an error.
    QTest::newRow("Yes") << Json("Yes") << true;
    QTest::newRow("text 1") << Json("1") << true;
    QTest::newRow(" y ") << Json(" y ") << true;
    QTest::newRow("TRUE") << Json("TRUE") << true;
    QTest::newRow("number 1") << Json(1) << true;
    QTest::newRow("true") << Json(true) << true;
    QTest::newRow("no") << Json("no") << false;
    QTest::newRow("false text") << Json("false") << false;
    QTest::newRow("text 0") << Json("0") << false;
    QTest::newRow("number 0") << Json(0) << false;
    QTest::newRow("other word") << Json("online") << false;
}

void UserModelsTest::onlineFlag() {
    QFETCH(Json, value);
    Json user = minimalUser();
    // Each value goes through both models, with the capitalised key for the player and the
    // lower-case one for the member, so the two readers have to agree on what counts as true.
    user["IsOnline"] = value;
    QTEST(PlayerinfoModel::fromJson(user).isOnline, "online");
    Json member = Json::object();
    member["isOnline"] = value;
    QTEST(InvitePlayer::fromJson(member).isOnline, "online");
}

// Reads a user with its fields filled, writes it and reads it again. The media names the unsaved
// provider "gone" on purpose of the result: it can't resolve, so the avatar keeps its own web
// address and the media reference still has to survive the trip.
void UserModelsTest::playerRoundTrip() {
    const Json json = userWith(
        R"({ "account": "acc", "nickName": "Nick", "email": "e@example.com", "mobile": "123", "avatar": "https://a.example.com/x.png", "avatarMedia": {"path": "HeadImg/x.png", "providerKey": "gone", "fileName": "x.png", "fileSize": 10, "mimeType": "image/png"}, "money": 1.5, "lockedMoney": 2, "score": 3.25, "recommendPlayerAccount": "ref", "permission": "1,6", "longitude": 120.5, "latitude": 30.25, "signature": "sig", "introduction": "intro", "createTimeStamp": 1700000000000, "isOnline": true, "lastLoginTime": 1700000000123, "vip": 1, "autoAcceptFriendRequest": 1, "contactNickName": " Pal "})");
    const PlayerinfoModel user = PlayerinfoModel::fromJson(json);
    QCOMPARE(user.contactNickName, QString("Pal"));
    const Json written = user.toJson();
    QStringList keys;
    for (auto it = written.begin(); it != written.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    // The ordered JSON type iterates in insertion order, so this pins both the set of keys written
    // and their sequence. Adding a field to toJson() means extending this list at the matching
    // place.
    QCOMPARE(keys.join(u','),
             QString("id,account,nickName,email,gender,mobile,avatar,avatarMedia,money,lockedMoney,score,"
                     "regTimer,recommendPlayerAccount,permission,status,longitude,latitude,signature,"
                     "introduction,createTimeStamp,isOnline,lastLoginTime,vip,autoAcceptFriendRequest,"
                     "contactNickName"));
    // Equality holds because reading normalises values once: contactNickName was already trimmed
    // from " Pal " to "Pal", so the second pass finds nothing left to change.
    QCOMPARE(PlayerinfoModel::fromJson(written), user);
}

void UserModelsTest::copyWithReplacesOnlyGiven() {
    const PlayerinfoModel user = PlayerinfoModel::fromJson(userWith(R"({"nickName": "a", "vip": 1})"));
    // Designated initialisers must follow the order in which the fields are declared, so nickName
    // has to come before latitude. Fields not named here keep the value of the source, as vip and
    // id show.
    const PlayerinfoModel copy = user.copyWith({.nickName = QStringLiteral("b"), .latitude = 1.5});
    QCOMPARE(copy.nickName, QString("b"));
    QCOMPARE(copy.latitude, 1.5);
    QCOMPARE(copy.vip, 1);
    QCOMPARE(copy.id, user.id);
}

void UserModelsTest::permissions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("codes");
    QTest::newRow("with superAdmin") << "1, 2,99" << QList<int>{1, 2, 99};
    // Entries are trimmed and judged one by one: 6 is kept, "abc" is no number, 42 is no known
    // code, and the second 6 is a repeat, which leaves just 6. A bad entry does not spoil the rest
    // of the text.
    QTest::newRow("words, unknown codes and repeats") << "6,abc, 42,6" << QList<int>{6};
    QTest::newRow("empty") << "" << QList<int>{};
    QTest::newRow("blank") << "   " << QList<int>{};
    QTest::newRow("9 is no code") << "9" << QList<int>{};
    // Repeats are dropped at their later position and the result is not sorted: 8,3,8,1 gives
    // 8,3,1.
    QTest::newRow("order of first appearance") << "8,3,8,1" << QList<int>{8, 3, 1};
}

void UserModelsTest::permissions() {
    QFETCH(QString, text);
    QFETCH(QList<int>, codes);
    QList<int> parsed;
    for (PlayerRoleEnum right : PlayerRoleEnum::parsePermissions(text)) {
        parsed << right.code();
    }
    QCOMPARE(parsed, codes);
    // Code 99 grants each right, whether or not it is listed. For "1, 2,99" the loop expects true
    // throughout; for "6,abc, 42,6" it expects true only for code 6, so rights that must be
    // refused are checked too.
    const bool superAdmin = codes.contains(99);
    for (PlayerRoleEnum right : PlayerRoleEnum::values()) {
        QCOMPARE(PlayerRoleEnum::hasPermission(text, right), superAdmin || codes.contains(right.code()));
    }
}

void UserModelsTest::permissionDescriptions() {
    // The descriptions do not follow the order of the text: code 1, private chat, comes first
    // although 6 is listed before it. parsePermissions, by contrast, keeps the order of the text.
    QCOMPARE(PlayerRoleEnum::formatDescriptions(QStringLiteral("6,1")), QString("私聊、消息转发"));
    QCOMPARE(PlayerRoleEnum::formatDescriptions(QStringLiteral("x")), QString(""));
    const PlayerinfoModel user = PlayerinfoModel::fromJson(userWith(R"({"permission": "2"})"));
    QVERIFY(user.hasPermission(PlayerRoleEnum::addFriend));
    QVERIFY(!user.hasPermission(PlayerRoleEnum::createGroup));
}

// An invited member has no required fields: even an empty object parses, with id 0, and with -1
// for status and role so that an absent code can be told from a real 0.
void UserModelsTest::invitePlayer_data() {
    QTest::addColumn<Json>("json");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("longitude");
    QTest::addColumn<QString>("avatar");
    QTest::newRow("empty") << parse("{}") << qint64(0) << -1 << -1 << QVariant() << "";
    QTest::newRow("id text") << parse(R"({"id": "12"})") << qint64(12) << -1 << -1 << QVariant() << "";
    // Decimals are treated differently by field: an id of 12.5 is rejected and becomes 0, while in
    // the next row a role of 2.9 is cut to 2.
    QTest::newRow("id decimal") << parse(R"({"id": 12.5})") << qint64(0) << -1 << -1 << QVariant() << "";
    QTest::newRow("codes as text and decimal")
        << parse(R"({"Status": "3", "role": 2.9})") << qint64(0) << 3 << 2 << QVariant() << "";
    QTest::newRow("unparsable role") << parse(R"({"role": "owner"})") << qint64(0) << -1 << -1 << QVariant()
                                     << "";
    // Blank text means no coordinate, which stays distinct from a coordinate of 0.
    QTest::newRow("empty longitude") << parse(R"({"longitude": "  "})") << qint64(0) << -1 << -1 << QVariant()
                                     << "";
    QTest::newRow("longitude text") << parse(R"({"Longitude": " 12.5 "})") << qint64(0) << -1 << -1
                                    << QVariant(12.5) << "";
    QTest::newRow("longitude integer")
        << parse(R"({"longitude": 12})") << qint64(0) << -1 << -1 << QVariant(12.0) << "";
    QTest::newRow("relative avatar") << parse(R"({"avatar": "HeadImg/a.png"})") << qint64(0) << -1 << -1
                                     << QVariant() << "";
    QTest::newRow("media avatar")
        << parse(R"({"AvatarMedia": {"path": "HeadImg/a.png", "providerKey": "cdn"}})") << qint64(0) << -1
        << -1 << QVariant() << "https://cdn.example.com/media/HeadImg/a.png";
}

void UserModelsTest::invitePlayer() {
    QFETCH(Json, json);
    const InvitePlayer p = InvitePlayer::fromJson(json);
    QTEST(p.id, "id");
    QTEST(p.status, "status");
    QTEST(p.role, "role");
    QTEST(p.avatar, "avatar");
    QFETCH(QVariant, longitude);
    QCOMPARE(p.longitude.has_value(), longitude.isValid());
    if (longitude.isValid()) {
        QCOMPARE(*p.longitude, longitude.toDouble());
    }
    // Runs for each row, so the defaults and converted values must read back unchanged: the -1
    // codes, the absent longitude and the resolved avatar address included.
    QCOMPARE(InvitePlayer::fromJson(p.toJson()), p);
}

// Coordinates are the strict part of this otherwise lenient record. Blank text is accepted as
// absent, but a word or a boolean throws, so a broken position is not silently taken for a missing
// one.
void UserModelsTest::invitePlayerBadCoordinateFails() {
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, InvitePlayer::fromJson(parse(R"({"latitude": "north"})")));
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, InvitePlayer::fromJson(parse(R"({"latitude": true})")));
}

void UserModelsTest::invitePlayerTextsAndCopy() {
    const InvitePlayer p = InvitePlayer::fromJson(
        parse(R"({"account": " a ", "hisNickName": "h", "permission": "1", "longitude": 1, "latitude": 2,
                 "isMemberMuted": "yes", "CanHandleFriendRequest": 1})"));
    QCOMPARE(p.account, QString(" a ")); // not trimmed
    QVERIFY(p.isMemberMuted);
    QVERIFY(p.canHandleFriendRequest);
    QVERIFY(p.hasPermission(PlayerRoleEnum::privateChat));
    // A field left out of copyWith means "keep the old value", so emptying an optional coordinate
    // needs its own flag. Latitude is not mentioned and stays at 2.
    const InvitePlayer copy = p.copyWith({.hisNickName = QStringLiteral("n"), .clearLongitude = true});
    QCOMPARE(copy.hisNickName, QString("n"));
    QVERIFY(!copy.longitude);
    QCOMPARE(copy.latitude, std::optional<double>(2.0));
    // Fixes the written form: keys start in lower case even where the input used a capital, as
    // with CanHandleFriendRequest, the cleared longitude is written as null, and the integer
    // latitude 2 comes out as 2.0.
    QCOMPARE(
        QString::fromStdString(copy.toJson().dump()),
        QString(R"({"id":0,"account":" a ","nickName":"","hisNickName":"n","avatar":"","avatarMedia":null,)"
                R"("status":-1,"role":-1,"permission":"1","isFriend":false,"canHandleFriendRequest":true,)"
                R"("isOnline":false,"isMemberMuted":true,"longitude":null,"latitude":2.0})"));
}

void UserModelsTest::userFromMember() {
    const InvitePlayer member = InvitePlayer::fromJson(parse(
        R"({"id": 5, "account": "m", "status": 1, "isOnline": true, "latitude": 3.5, "permission": "4"})"));
    const PlayerinfoModel user = PlayerinfoModel::fromInvitePlayer(member);
    QCOMPARE(user.id, 5);
    QCOMPARE(user.account, QString("m"));
    QCOMPARE(user.status, 1);
    QVERIFY(user.isOnline);
    QCOMPARE(user.latitude, 3.5);
    // The member's coordinates are optional but the user's are plain numbers, so an absent
    // longitude turns into 0.0.
    QCOMPARE(user.longitude, 0.0);
    // This member supplies no registration time, vip level or auto-accept setting. The time
    // becomes the epoch, and the other two take the same default of 2 as when a user is read from
    // JSON.
    QCOMPARE(user.regTimer.toMSecsSinceEpoch(), 0);
    QCOMPARE(user.vip, 2);
    QCOMPARE(user.autoAcceptFriendRequest, 2);
    QVERIFY(user.hasPermission(PlayerRoleEnum::createGroup));
}

void UserModelsTest::versionRecord() {
    // The id of 1.9 is there to show that numbers in this record are cut to whole ones, so it is
    // written back as 1. The key "frce" is part of the exchanged format and must keep this
    // spelling.
    const Json json = parse(
        R"({"id": 1.9, "downLoadUrl": "https://d.example.com", "ver": "1.2.0", "frce": 0, "appType": 2, "desc": "notes"})");
    const Appversionmodel v = Appversionmodel::fromJson(json);
    QCOMPARE(v.id, 1);
    QCOMPARE(v.ver, QString("1.2.0"));
    QCOMPARE(QString::fromStdString(v.toJson().dump()),
             QString(R"({"id":1,"downLoadUrl":"https://d.example.com","ver":"1.2.0","frce":0,"appType":2,)"
                     R"("desc":"notes"})"));
    Json missing = json;
    missing.erase("desc");
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, Appversionmodel::fromJson(missing));
    Json wrongKind = json;
    // The tolerance for decimals does not extend to text: "0" is refused where a number is
    // expected.
    wrongKind["frce"] = "0";
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, Appversionmodel::fromJson(wrongKind));
    // Starts again from the intact record. Otherwise the bad "frce" would still be there and would
    // cause the exception, and the check on "ver" would prove nothing.
    wrongKind = json;
    wrongKind["ver"] = 1.2;
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, Appversionmodel::fromJson(wrongKind));
}

void UserModelsTest::demoProfiles() {
    QCOMPARE(UserProfileDemoData::profiles().size(), 5);
    for (const UserProfile& p : UserProfileDemoData::profiles()) {
        QVERIFY(!p.username.contains(u' '));
        // The upper-cased name must still find the profile, so the lookup ignores case. Comparing
        // the uid also catches two names that differ only in case, since both would then lead to
        // the same profile.
        QCOMPARE(UserProfileDemoData::findByUsername(p.username.toUpper())->uid, p.uid);
    }
    QCOMPARE(UserProfileDemoData::getDemoProfile("1").stat, QString("admin"));
    QCOMPARE(UserProfileDemoData::getDemoProfile("4").createTime, QString("1655000000"));
    const UserProfile third = UserProfileDemoData::getDemoProfile("3");
    QCOMPARE(third.email, QString(""));
    const Json thirdJson = third.toJson();
    // Absent optional texts are left out of the profile's JSON altogether, whereas the avatar
    // media reference writes them as null.
    QVERIFY(!thirdJson.contains("personal_sign") && !thirdJson.contains("introduction"));
    QVERIFY(thirdJson.contains("create_time"));
    const UserProfile fifth = UserProfileDemoData::getDemoProfile("5");
    QVERIFY(fifth.personalSign && !fifth.introduction);
    for (const char* uid : {"1", "2", "4"}) {
        const QString intro = *UserProfileDemoData::getDemoProfile(uid).introduction;
        // These introductions have to exercise a range of markup: fenced code, formulas, quotes
        // and rules here, then links, images and bold text. Shortening a sample text can break
        // this check.
        QVERIFY(intro.contains("```") && intro.contains("$$") && intro.contains("> ") &&
                intro.contains("---"));
        QVERIFY(intro.contains("](https://") && intro.contains("![") && intro.contains("**"));
    }
    QVERIFY(!UserProfileDemoData::findByUsername("nobody"));

    // The clock must be replaced before the unknown profile is requested, because its createTime
    // is the current reading in milliseconds, written as text. An unknown uid thus yields a
    // filled-in placeholder, while an unknown user name above yields no value.
    ScopedManualClock clock(1'234'567'890'123);
    const UserProfile unknown = UserProfileDemoData::getDemoProfile("9");
    QCOMPARE(unknown.uid, QString("9"));
    QCOMPARE(unknown.username, QString("Unknown User"));
    QCOMPARE(unknown.stat, QString("user"));
    QCOMPARE(unknown.createTime, QString("1234567890123"));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// code has to be included after it, as is done below.
PELORA_TEST_GUILESS_MAIN(UserModelsTest)
#include "user_models_test.moc"
