/*
 * Reads and deletes call records over HTTP and turns each failure into an exception whose text can
 * be shown to the user. Each operation builds its path, awaits the answer and either converts the
 * result or throws through fail() or failWith(). As these are coroutines, the exception appears
 * when the task is awaited, not when the method is called.
 */
#include "repositories/call_history_repository.h"

#include "session/http_util.h"
#include "utils/rest_path.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kRecentFailure = QStringLiteral("加载通话记录失败");
const QString kDetailFailure = QStringLiteral("加载通话详情失败");
const QString kDeleteFailure = QStringLiteral("删除失败");
const QString kInvalidRecord = QStringLiteral("无效的通话记录");

// A message of nothing but spaces gives way to the fallback; any other is passed on as it came,
// with its outer spaces.
[[noreturn]] void fail(const QString& message, const QString& fallback) {
    const QString text = message.trimmed().isEmpty() ? fallback : message;
    throw std::runtime_error(text.toStdString());
}

// A refusal carries its reason; a success without a usable result carries only "success", which is no
// reason to show.
template <typename T> [[noreturn]] void failWith(const ApiResponse<T>& response, const QString& fallback) {
    fail(response.success ? QString() : response.message, fallback);
}

// Lets the page and detail readers count on an object: a list, text or null becomes an empty one.
Json mapOrEmpty(const Json& value) {
    return value.is_object() ? value : Json::object();
}

} // namespace

QCoro::Task<CallHistoryPage> CallHistoryRepository::fetchRecent(int page) {
    // Page 2 gives "/call/recent?page=2&pageSize=50"; the page number is not checked here.
    const QString path = QStringLiteral("/call/recent?page=%1&pageSize=%2").arg(page).arg(pageSize);
    QCoro::Task<ApiResponse<Json>> fetching = HttpUtil::get(path, &mapOrEmpty);
    const ApiResponse<Json> response = co_await std::move(fetching);
    if (!response.success || !response.result) {
        failWith(response, kRecentFailure);
    }
    co_return CallHistoryPage::fromJson(*response.result);
}

QCoro::Task<CallPeerDetail> CallHistoryRepository::fetchPeerDetail(qint64 peerUserId) {
    // 0 goes to the service as the route gave it; only a negative id cannot name anyone.
    const std::optional<QString> path =
        RestPath::withId(u"/call/peer/", peerUserId, RestPath::IdRule::selfOrPositive);
    // A refused id ends here with the fallback text, before a request is made.
    if (!path) {
        fail(QString(), kDetailFailure);
    }
    QCoro::Task<ApiResponse<Json>> fetching = HttpUtil::get(*path, &mapOrEmpty);
    const ApiResponse<Json> response = co_await std::move(fetching);
    if (!response.success || !response.result) {
        failWith(response, kDetailFailure);
    }
    co_return CallPeerDetail::fromJson(*response.result);
}

QCoro::Task<> CallHistoryRepository::del(qint64 id) {
    const std::optional<QString> path = RestPath::withId(u"/call/", id);
    if (!path) {
        fail(QString(), kInvalidRecord);
    }
    QCoro::Task<ApiResponse<bool>> deleting =
        HttpUtil::del(*path, [](const Json& value) { return value.is_boolean() && value.get<bool>(); });
    const ApiResponse<bool> response = co_await std::move(deleting);
    // An answer marked successful whose result is false still fails, and failWith() then shows the
    // fallback, not the service's message.
    if (!response.success || !response.result || !*response.result) {
        failWith(response, kDeleteFailure);
    }
}
