/*
 * Sends the community requests and, once the service reports success, brings the stored user's
 * cached copies in line with the answer. The public methods forward to the coroutines in the
 * unnamed namespace, which post, await the reply and then do the follow-up work. Reads write what
 * they received into the cache; changes drop the cached list, the cached detail or both. Where a
 * change also raises a counter, the awaited drops come first, so a listener that reloads at once
 * does not meet the old copy. Creating or joining a group drops cache entries without raising a
 * counter.
 */
#include "repositories/community_repository.h"

#include "repositories/repository_mappers.h"
#include "services/community_cache_service.h"
#include "session/http_util.h"
#include "session/storage_provider.h"
#include "utils/async/spawn_detached.h"
#include "utils/json/json_page_cut.h"
#include "utils/json/json_reader.h"
#include "utils/log.h"

namespace {

using Json = nlohmann::ordered_json;

const QString kCommunityTag = QStringLiteral("[CommunityRepository]");

// Only the row limit and the tag for logging a cut are set; every other option keeps its default.
HttpUtil::PostOptions listOptions(int maxItems) {
    HttpUtil::PostOptions options;
    options.page = {maxItems, kCommunityTag};
    return options;
}

// The stored user's id; none without a usable stored user.
std::optional<qint64> currentUserId() {
    // Reading the stored user can throw. The exception ends here, so a request that already
    // succeeded is still reported as a success and merely leaves the cache alone.
    try {
        const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
        // An id of 0 or below counts as no user, so it is never used as a cache key here.
        if (user && user->id > 0) {
            return user->id;
        }
    } catch (const std::exception& e) {
        logDebug(QStringLiteral("[CommunityRepository]"),
                 QStringLiteral("stored user unreadable, the cache is left as it is: ") +
                     QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

// The user is looked up when the drop starts, which for the changes below is after the service has
// answered. Without a usable user it finishes having done nothing.
QCoro::Task<> invalidateListCache() {
    if (const std::optional<qint64> userId = currentUserId()) {
        QCoro::Task<> dropping = CommunityCacheService::instance().invalidateList(*userId);
        co_await std::move(dropping);
    }
}

QCoro::Task<> invalidateDetailCache(qint64 communityId) {
    if (const std::optional<qint64> userId = currentUserId()) {
        QCoro::Task<> dropping = CommunityCacheService::instance().invalidateDetail(*userId, communityId);
        co_await std::move(dropping);
    }
}

// Runs the two drops one after the other, never side by side, and both are done when it finishes.
// `detailFirst` chooses only the order: update passes false and drops the list first, the other
// callers take the default.
QCoro::Task<> invalidateBoth(qint64 communityId, bool detailFirst = true) {
    if (detailFirst) {
        QCoro::Task<> detail = invalidateDetailCache(communityId);
        co_await std::move(detail);
        QCoro::Task<> list = invalidateListCache();
        co_await std::move(list);
    } else {
        QCoro::Task<> list = invalidateListCache();
        co_await std::move(list);
        QCoro::Task<> detail = invalidateDetailCache(communityId);
        co_await std::move(detail);
    }
}

// An id marks a removal. Passing none also clears a removed id still pending from an earlier
// change, because each increase overwrites it.
void notifyListChanged(std::optional<qint64> removedCommunityId) {
    CommunityRevisions::instance().increaseList(removedCommunityId);
}

qint64 parseId(const Json& value) {
    return RepositoryMappers::id(value);
}

// A number truncated; anything else turned into text and parsed, 0 when that fails.
qint64 linkedCount(const Json& value) {
    if (value.is_number()) {
        return JsonReader::toInt64(value, 0);
    }
    // A string is taken without its JSON quotes, other values are dumped as JSON text. So "3"
    // gives 3, while null becomes the text "null" and the string "3.7" is no whole number: both
    // give 0.
    const QString text = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                           : QString::fromStdString(value.dump());
    bool ok = false;
    const qint64 parsed = text.trimmed().toLongLong(&ok);
    return ok ? parsed : 0;
}

// Rows keep the service's order. A result of the wrong shape and a truly empty list look the same
// to the caller, as both give a list without rows.
QList<CommunitySummary> summaries(const Json& value) {
    QList<CommunitySummary> rows;
    if (!value.is_array()) {
        return rows;
    }
    for (const Json& entry : value) {
        if (entry.is_object()) {
            rows.append(CommunitySummary::fromJson(entry));
        }
    }
    return rows;
}

// Answers none rather than throwing, so the response can arrive without a detail and fetchDetail
// then skips the cache write.
std::optional<CommunityDetail> detailOf(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    return CommunityDetail::fromJson(value);
}

// Takes the body by value and hands it back, so it can be filled in one expression. The key is
// absent without a picture, not null.
Json withAvatar(Json body, const std::optional<AvatarMediaModel>& avatarMedia) {
    if (avatarMedia) {
        body["avatarMedia"] = avatarMedia->toJson();
    }
    return body;
}

QCoro::Task<ApiResponse<QList<CommunitySummary>>> fetchList() {
    // Read before the request goes out: the rows belong to the user stored at that moment. Looking
    // it up after the wait could file them under somebody who signed in meanwhile.
    const std::optional<qint64> userId = currentUserId();
    QCoro::Task<ApiResponse<QList<CommunitySummary>>> sending =
        HttpUtil::post(QStringLiteral("/Community/list"), Json::object(), &summaries,
                       listOptions(CommunityRepository::maxCommunities));
    ApiResponse<QList<CommunitySummary>> response = co_await std::move(sending);
    // Without success, a result and a known user nothing is written, and the list cached earlier
    // stays.
    if (response.success && response.result && userId) {
        QCoro::Task<> writing = CommunityCacheService::instance().writeList(*userId, *response.result);
        co_await std::move(writing);
    }
    co_return response;
}

QCoro::Task<ApiResponse<CommunityDetail>> fetchDetail(qint64 communityId) {
    const std::optional<qint64> userId = currentUserId();
    HttpUtil::PostOptions options;
    // Shortens the group lists inside the raw reply, in place, so the later mapping builds no more
    // than maxSubGroups entries for each. It captures nothing and so does not depend on this
    // coroutine's frame.
    options.readOnWorker = [](Json& reply) {
        // The key is tested before it is read, because [] on a JSON object that can be changed
        // would insert a missing key as null. The same holds for the list keys below.
        Json* detail = reply.is_object() && reply.contains("result") ? &reply["result"] : nullptr;
        if (!detail || !detail->is_object()) {
            return;
        }
        // Each list may come under either capitalisation. Every key that is present is cut on its
        // own, so the limit applies per list and not to their sum.
        for (const char* key :
             {"joinedSubGroups", "JoinedSubGroups", "unjoinedSubGroups", "UnjoinedSubGroups"}) {
            if (detail->contains(key)) {
                // The cut happens while the arguments are evaluated, so it is done before logCut
                // runs. For the first key the label reads "[CommunityRepository]
                // joinedSubGroups:".
                JsonPageCut::logCut(kCommunityTag + QStringLiteral(" ") + QLatin1String(key) + u':',
                                    CommunityRepository::maxSubGroups,
                                    JsonPageCut::cutList((*detail)[key], CommunityRepository::maxSubGroups));
            }
        }
    };
    // The result is kept as JSON here and mapped in a second step, since detailOf may give no
    // value at all.
    QCoro::Task<ApiResponse<Json>> sending =
        HttpUtil::post(QStringLiteral("/Community/detail"), Json{{"communityId", communityId}},
                       &HttpUtil::keepJson, std::move(options));
    const ApiResponse<Json> raw = co_await std::move(sending);
    ApiResponse<CommunityDetail> response =
        RepositoryMappers::withOptionalResult<CommunityDetail>(raw, &detailOf);
    if (response.success && response.result && userId) {
        // Filed under the id that was asked for, not one read from the reply; invalidateDetail is
        // called with the same kind of key.
        QCoro::Task<> writing =
            CommunityCacheService::instance().writeDetail(*userId, communityId, *response.result);
        co_await std::move(writing);
    }
    co_return response;
}

QCoro::Task<ApiResponse<qint64>> create(QString name, QString descript,
                                        std::optional<AvatarMediaModel> avatar) {
    Json body = withAvatar(Json{{"name", name.toStdString()}, {"descript", descript.toStdString()}}, avatar);
    QCoro::Task<ApiResponse<qint64>> sending =
        HttpUtil::post(QStringLiteral("/Community/create-community"), std::move(body), &parseId);
    ApiResponse<qint64> response = co_await std::move(sending);
    // Only the list is dropped, as a community just created has no cached detail to go stale.
    // Success alone decides; the new id is not looked at.
    if (response.success) {
        QCoro::Task<> dropping = invalidateListCache();
        co_await std::move(dropping);
        notifyListChanged(std::nullopt);
    }
    co_return response;
}

QCoro::Task<ApiResponse<bool>> update(qint64 communityId, QString name, QString descript,
                                      std::optional<AvatarMediaModel> avatar) {
    Json body = withAvatar(Json{{"communityId", communityId},
                                {"name", name.toStdString()},
                                {"descript", descript.toStdString()}},
                           avatar);
    QCoro::Task<ApiResponse<bool>> sending = HttpUtil::post(QStringLiteral("/Community/update-community"),
                                                            std::move(body), &RepositoryMappers::trueOrOne);
    ApiResponse<bool> response = co_await std::move(sending);
    // Success alone decides here too, so a reply whose boolean is false still drops both copies
    // and raises both counters.
    if (response.success) {
        QCoro::Task<> dropping = invalidateBoth(communityId, false);
        co_await std::move(dropping);
        notifyListChanged(std::nullopt);
        CommunityRepository::notifyDetailChanged(communityId);
    }
    co_return response;
}

QCoro::Task<ApiResponse<qint64>> createSub(qint64 communityId, QString name, QString descript,
                                           std::optional<AvatarMediaModel> avatar, QList<qint64> playerIds) {
    // Started as an array so that an empty selection is sent as []; a default Json would be sent
    // as null.
    Json players = Json::array();
    for (qint64 id : playerIds) {
        players.push_back(id);
    }
    Json body{
        {"communityId", communityId}, {"name", name.toStdString()}, {"descript", descript.toStdString()}};
    body = withAvatar(std::move(body), avatar);
    body["playerIds"] = std::move(players);
    QCoro::Task<ApiResponse<qint64>> sending =
        HttpUtil::post(QStringLiteral("/Community/create-sub-group"), std::move(body), &parseId);
    ApiResponse<qint64> response = co_await std::move(sending);
    // Both copies go, but no counter rises, so listeners are not told. A caller that wants them to
    // reload has notifyDetailChanged for that.
    if (response.success) {
        QCoro::Task<> dropping = invalidateBoth(communityId);
        co_await std::move(dropping);
    }
    co_return response;
}

QCoro::Task<ApiResponse<bool>> join(qint64 communityId, qint64 groupId) {
    QCoro::Task<ApiResponse<bool>> sending = HttpUtil::post(
        QStringLiteral("/Community/join-sub-group"), Json{{"communityId", communityId}, {"groupId", groupId}},
        &RepositoryMappers::trueOrOne);
    ApiResponse<bool> response = co_await std::move(sending);
    // Joining moves a group between the joined and the other groups, which are part of the detail,
    // so the cached list is kept and no counter rises.
    if (response.success) {
        QCoro::Task<> dropping = invalidateDetailCache(communityId);
        co_await std::move(dropping);
    }
    co_return response;
}

QCoro::Task<ApiResponse<bool>> leave(qint64 communityId) {
    QCoro::Task<ApiResponse<bool>> sending =
        HttpUtil::post(QStringLiteral("/Community/leave-community"), Json{{"communityId", communityId}},
                       &RepositoryMappers::trueOrOne);
    ApiResponse<bool> response = co_await std::move(sending);
    if (response.success) {
        QCoro::Task<> dropping = invalidateBoth(communityId);
        co_await std::move(dropping);
        // The id goes along as the removed one, so a listener can tell whether the community it
        // shows is the one that was left.
        notifyListChanged(communityId);
    }
    co_return response;
}

QCoro::Task<ApiResponse<DisbandCommunityResult>> disband(qint64 communityId) {
    QCoro::Task<ApiResponse<DisbandCommunityResult>> sending =
        HttpUtil::post(QStringLiteral("/Community/disband"), Json{{"communityId", communityId}},
                       [](const Json& value) { return DisbandCommunityResult::fromJson(value); });
    ApiResponse<DisbandCommunityResult> response = co_await std::move(sending);
    // Stricter than the other changes: the result must also name a community above 0. A success
    // whose result carries id 0 leaves cache and counters as they were. The follow-up uses the
    // requested id, not the one in the result.
    if (response.success && response.result && response.result->communityId > 0) {
        QCoro::Task<> dropping = invalidateBoth(communityId);
        co_await std::move(dropping);
        notifyListChanged(communityId);
    }
    co_return response;
}

QCoro::Task<ApiResponse<qint64>> link(qint64 communityId, QList<qint64> groupIds) {
    Json ids = Json::array();
    for (qint64 id : groupIds) {
        ids.push_back(id);
    }
    QCoro::Task<ApiResponse<qint64>> sending =
        HttpUtil::post(QStringLiteral("/Community/link-sub-groups"),
                       Json{{"communityId", communityId}, {"groupIds", std::move(ids)}}, &linkedCount);
    ApiResponse<qint64> response = co_await std::move(sending);
    // A success that linked nothing needs no follow-up, and a missing result counts as 0. With 2
    // groups linked, both copies are dropped and then both counters rise, the detail counter
    // first.
    if (response.success && response.result.value_or(0) > 0) {
        QCoro::Task<> dropping = invalidateBoth(communityId);
        co_await std::move(dropping);
        CommunityRepository::notifyDetailChanged(communityId);
        notifyListChanged(std::nullopt);
    }
    co_return response;
}

} // namespace

// This and the other request methods return the helper's task without being coroutines themselves.
// The helpers take their arguments by value and never see the repository object, so a temporary
// one may be gone before the reply arrives.
QCoro::Task<ApiResponse<QList<CommunitySummary>>> CommunityRepository::fetchCommunityList() const {
    return fetchList();
}

QCoro::Task<ApiResponse<CommunityDetail>>
CommunityRepository::fetchCommunityDetail(qint64 communityId) const {
    return fetchDetail(communityId);
}

QCoro::Task<ApiResponse<qint64>>
CommunityRepository::createCommunity(QString name, QString descript,
                                     std::optional<AvatarMediaModel> avatarMedia) const {
    return create(std::move(name), std::move(descript), std::move(avatarMedia));
}

QCoro::Task<ApiResponse<bool>>
CommunityRepository::updateCommunity(qint64 communityId, QString name, QString descript,
                                     std::optional<AvatarMediaModel> avatarMedia) const {
    return update(communityId, std::move(name), std::move(descript), std::move(avatarMedia));
}

QCoro::Task<ApiResponse<qint64>>
CommunityRepository::createSubGroup(qint64 communityId, QString name, QString descript,
                                    std::optional<AvatarMediaModel> avatarMedia,
                                    QList<qint64> playerIds) const {
    return createSub(communityId, std::move(name), std::move(descript), std::move(avatarMedia),
                     std::move(playerIds));
}

QCoro::Task<ApiResponse<bool>> CommunityRepository::joinSubGroup(qint64 communityId, qint64 groupId) const {
    return join(communityId, groupId);
}

QCoro::Task<ApiResponse<bool>> CommunityRepository::leaveCommunity(qint64 communityId) const {
    return leave(communityId);
}

QCoro::Task<ApiResponse<DisbandCommunityResult>>
CommunityRepository::disbandCommunity(qint64 communityId) const {
    return disband(communityId);
}

QCoro::Task<ApiResponse<qint64>> CommunityRepository::linkSubGroups(qint64 communityId,
                                                                    QList<qint64> groupIds) const {
    return link(communityId, std::move(groupIds));
}

// Touches only the counter, not the cache. After a change made elsewhere, await
// invalidateCommunityDetail first, or a listener may still find the old detail.
void CommunityRepository::notifyDetailChanged(qint64 communityId) {
    if (communityId > 0) {
        revisions().increaseDetail(communityId);
    }
}

void CommunityRepository::notifyCommunityRemoved(qint64 communityId) {
    if (communityId <= 0) {
        return;
    }
    // The two drops are started separately and neither is awaited, so unlike in leave and disband
    // the counter can rise before they finish. The revisions object passed along is never deleted
    // and so outlasts both.
    spawnDetached(&revisions(), invalidateListCache(), QStringLiteral("[CommunityRepository]"));
    spawnDetached(&revisions(), invalidateDetailCache(communityId), QStringLiteral("[CommunityRepository]"));
    notifyListChanged(communityId);
}

// Returns the running drop for the caller to await; it does nothing without a usable stored user.
QCoro::Task<> CommunityRepository::invalidateCommunityDetail(qint64 communityId) {
    return invalidateDetailCache(communityId);
}
