// The plaza's endpoints (categories, paged rooms, banners per category), its demo and its knobs.
#include "local_service/live_desk.h"

#include "local_service/demo_pictures.h"
#include "local_service/live_desk_wire.h"
#include "local_service/local_service.h"
#include "local_service/object_storage.h"

#include <QColor>

#include <algorithm>

namespace localsvc {

using namespace livewire;

namespace {

// Demo room i gets this number plus i and its host the base below plus i, so i = 3 makes room 3004
// hosted by 20004.
constexpr qint64 kPlazaFirstRoom = 3001;
// The ranks demo names hosts 20001 to 20003 by literal number, so changing this base would part
// its boards from the rooms made here.
constexpr qint64 kPlazaFirstHost = 20001;
// Rooms share the covers by index modulo this count, so room index 7 shows cover 1. Room 2048
// takes the last one, index 5.
constexpr int kPlazaCovers = 6;
constexpr int kPlazaAvatars = 4;
// Which of the demo's rooms are unlike the others, by their place among them.
constexpr int kPlazaNotLiving = 2;
constexpr int kPlazaNoCover = 4;
constexpr int kPlazaNoNickName = 5;
constexpr int kPlazaNoTitle = 7;
constexpr int kPlazaCrowded = 9;

// The result is both the key the picture is stored under and the `coverUrl` a room carries, so
// both sides must build it here or the picture is not found.
QString plazaCover(int index) {
    return QStringLiteral("live/plaza_cover_%1.jpg").arg(index);
}

QString plazaAvatar(int index) {
    return QStringLiteral("live/plaza_avatar_%1.jpg").arg(index);
}

QString plazaBannerPicture(int index) {
    return QStringLiteral("live/plaza_banner_%1.jpg").arg(index);
}

Json bannerImage(int picture, const char* openType, const Json& link) {
    Json image{{"imageUrl", utf8(plazaBannerPicture(picture))}, {"openType", openType}};
    image["linkUrl"] = link;
    return image;
}

} // namespace

// The handlers capture `this` and read the desk's members on each request, so the demo and the
// knobs take effect on the next request without installing again.
void LiveDesk::installPlaza() {
    LocalService& svc = m_service;
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/categories"),
                    [this](const SealedRequest&, qint64) {
                        if (m_refuseCategories) {
                            refuseRequest(503, QStringLiteral("分类暂时不可用"));
                        }
                        return m_categories;
                    });
    addUserEndpoint(
        svc, HttpMethod::Post, QStringLiteral("/live/rooms"), [this](const SealedRequest& r, qint64 me) {
            const Json& b = body::object(r);
            // Left empty, this switches the category filter off. Otherwise the id must be among
            // the room's `categoryIds`.
            const std::optional<qint64> category = body::optionalInteger(b, "categoryId");
            // The presence test comes first, so a body without the key counts as false and
            // `boolean` is asked only about a key that is there.
            const bool followed = b.contains("followed") && body::boolean(b, "followed");
            // Trimming makes a keyword of blanks the same as none, which switches the keyword
            // filter off below.
            const QString keyword = body::optionalText(b, "keyword").value_or(QString()).trimmed();
            std::vector<Json> cards;
            for (const auto& [id, candidate] : m_rooms) {
                if (candidate.banned ||
                    (category && std::find(candidate.categoryIds.begin(), candidate.categoryIds.end(),
                                           *category) == candidate.categoryIds.end())) {
                    continue;
                }
                if (followed && !candidate.followers.contains(me)) {
                    continue;
                }
                const Json host = userBrief(candidate.hostId);
                const QString hostName = QString::fromStdString(host.value("nickName", std::string()));
                // The keyword finds a title, a host's nickname or the room's number.
                if (!keyword.isEmpty() && !candidate.title.contains(keyword) && !hostName.contains(keyword) &&
                    QString::number(id) != keyword) {
                    continue;
                }
                // A room off air reports 0 online whatever count it has stored, so demo room index
                // 2 shows 0 although 275 is kept for it.
                cards.push_back(Json{{"roomId", id},
                                     {"title", utf8(candidate.title)},
                                     {"coverUrl", utf8(candidate.coverUrl)},
                                     {"onlineCount", candidate.living ? candidate.onlineCount : 0},
                                     {"isRecommend", candidate.recommended},
                                     {"isLiving", candidate.living},
                                     {"host", host}});
            }
            // Living rooms first.
            std::stable_sort(cards.begin(), cards.end(),
                             [](const Json& a, const Json& b) { return a["isLiving"] > b["isLiving"]; });
            // Sorting runs over the whole filtered list before it is paged, so living rooms lead
            // across pages and not just within one. The stable sort keeps equal rooms in the order
            // `m_rooms` gave them, which holds pages steady between requests.
            return livePage(cards, b);
        });
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/banners"),
                    [this](const SealedRequest& r, qint64) {
                        // The id is read before the refusal knob is looked at, so a missing or
                        // non-numeric `categoryId` is refused as a bad field even while banners
                        // are set to answer 503.
                        const qint64 category = queryId(r, "categoryId");
                        if (m_refuseBanners) {
                            refuseRequest(503, QStringLiteral("广告暂时不可用"));
                        }
                        // Until banners per category are seeded, one list serves every category.
                        // Once there are some, a category without an entry gets an empty array and
                        // not that shared list.
                        if (m_plazaBanners.empty()) {
                            return m_banners;
                        }
                        const auto found = m_plazaBanners.find(category);
                        return found == m_plazaBanners.end() ? Json::array() : found->second;
                    });
}

// The delay is matched against the path as the request carries it, so it needs the `/chatapi`
// prefix that the endpoint's registration leaves out.
void LiveDesk::holdPlazaRooms(int ms) {
    m_service.knobs().setDelay(QStringLiteral("/chatapi/live/rooms"), ms);
}

// Both flags are overwritten on each call, so refusing only the categories also lifts an earlier
// refusal of the banners.
void LiveDesk::refusePlaza(bool categories, bool banners) {
    m_refuseCategories = categories;
    m_refuseBanners = banners;
}

// Fills in categories, pictures, rooms and banners. A count of zero or less adds no rooms, but the
// rest is still seeded.
void LiveDesk::seedPlazaDemo(int rooms) {
    constexpr qint64 alice = 10001;
    constexpr qint64 bob = 10002;
    constexpr qint64 erin = 10005;
    constexpr qint64 chat = 3;
    constexpr qint64 games = 5;
    // The endpoint passes this list on as it stands: id 0 comes second, one id is negative and one
    // name is only blanks.
    m_categories = Json::array({Json{{"id", chat}, {"name", "聊天"}}, Json{{"id", 0}, {"name", "全部"}},
                                Json{{"id", games}, {"name", "游戏"}}, Json{{"id", -2}, {"name", "隐藏"}},
                                Json{{"id", 7}, {"name", "  "}}});
    // The room may not exist, and its number alone does not prove whose it is, so the host is
    // checked before the category is set.
    if (Room* own = room(1024); own && own->hostId == alice) {
        own->categoryIds = {chat};
    }
    if (Room* own = room(2048); own && own->hostId == erin) {
        own->categoryIds = {games};
        // Only the key is needed here; the picture itself is stored by the loop below.
        own->coverUrl = plazaCover(kPlazaCovers - 1);
    }

    ObjectStorage& storage = m_service.storage();
    for (int i = 0; i < kPlazaCovers; ++i) {
        // `fromHsv` needs a hue below 360, hence the remainders: index 5 gives 285 for the first
        // colour and (285 + 120) % 360 = 45 for the second.
        const int hue = (i * 57) % 360;
        storage.putObject(plazaCover(i), demoPicture(360, 480, QColor::fromHsv(hue, 160, 230),
                                                     QColor::fromHsv((hue + 120) % 360, 200, 90)));
    }
    for (int i = 0; i < kPlazaAvatars; ++i) {
        const int hue = (i * 90 + 30) % 360;
        storage.putObject(plazaAvatar(i), demoPicture(96, 96, QColor::fromHsv(hue, 120, 250),
                                                      QColor::fromHsv(hue, 220, 120)));
    }
    static const char* const names[] = {"小满", "阿杰", "夏天", "木子", "星河", "若水", "南风", "青柠",
                                        "大橙", "柚子", "山茶", "白鹿", "一一", "可乐", "北辰"};
    static const char* const titles[] = {"今晚一起听歌", "陪你聊到天亮", "王者上分局",  "周末吐槽大会",
                                         "新人求关注",   "深夜电台",     "吃鸡四排",    "周末电台",
                                         "读书分享会",   "全场最热闹",   "学做家常菜",  "慢慢聊",
                                         "星露谷种田",   "猜歌名挑战",   "晚安故事时间"};
    // Titles are indexed with this count too, so `titles` needs at least as many entries as
    // `names`; both have 15.
    constexpr int kNames = int(std::size(names));
    for (int i = 0; i < rooms; ++i) {
        const qint64 hostId = kPlazaFirstHost + i;
        const qint64 roomId = kPlazaFirstRoom + i;
        // This overwrites an entry the ranks demo may have made for the same host, while the ranks
        // demo leaves an entry made here alone.
        m_plazaHosts[hostId] =
            PlazaHost{i == kPlazaNoNickName ? QString() : QString::fromUtf8(names[i % kNames]),
                      plazaAvatar(i % kPlazaAvatars)};
        addRoom(hostId, roomId, i == kPlazaNoTitle ? QString() : QString::fromUtf8(titles[i % kNames]));
        // `addRoom` has to come first: the subscript would otherwise create a blank room under
        // this number.
        Room& made = m_rooms[roomId];
        // Every third room is in both categories; of the others, even places are chat and odd ones
        // games. Places 0 to 5 give chat, games, both, games, chat, both.
        made.categoryIds =
            i % 3 == 2 ? std::vector<qint64>{chat, games} : std::vector<qint64>{i % 2 == 0 ? chat : games};
        made.coverUrl = i == kPlazaNoCover ? QString() : plazaCover(i % kPlazaCovers);
        made.living = i != kPlazaNotLiving;
        // The formula stays within 1 to 900: place 7 gives 959 % 900 + 1 = 60. Place 9 alone goes
        // past ten thousand.
        made.onlineCount = i == kPlazaCrowded ? 12'345 : (i * 137) % 900 + 1;
        // Bob follows rooms 3001 and 3002, which gives the `followed` filter something to find.
        if (i < 2) {
            made.followers.insert(bob);
        }
    }

    for (int i = 0; i < 6; ++i) {
        const int hue = (i * 60 + 200) % 360;
        storage.putObject(plazaBannerPicture(i), demoPicture(750, 280, QColor::fromHsv(hue, 180, 240),
                                                             QColor::fromHsv((hue + 60) % 360, 200, 140)));
    }
    // The shared list is emptied because the entries per category filled in below take its place
    // in the endpoint.
    m_banners = Json::array();
    m_plazaBanners.clear();
    // Key 0 answers `categoryId=0` alone and is no fallback. The games category has no entry, so
    // it gets an empty array.
    m_plazaBanners[0] =
        Json::array({Json{{"id", 11},
                          {"title", "直播活动"},
                          {"insertRow", 1},
                          {"images", Json::array({bannerImage(0, "external", "/live/leaderboard"),
                                                  bannerImage(1, "inner", "https://example.org/a"),
                                                  bannerImage(2, "inner", "javascript:alert(1)")})}},
                     Json{{"id", 12},
                          {"title", ""},
                          {"insertRow", 3},
                          {"images", Json::array({bannerImage(3, "external", "file:///etc/passwd")})}},
                     // No picture: never shown.
                     Json{{"id", 13}, {"title", "即将上线"}, {"insertRow", 0}, {"images", Json::array()}}});
    m_plazaBanners[chat] = Json::array(
        {Json{{"id", 21},
              {"title", "聊天精选"},
              {"insertRow", 1},
              {"images", Json::array({bannerImage(4, "inner", "/login"), bannerImage(5, "inner", "   ")})}}});
}

} // namespace localsvc
