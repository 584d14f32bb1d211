/*
 * Sends the chat label requests and reads their results strictly, so that an odd answer becomes an
 * empty snapshot, a missing label or false. Most of the work is a request body passed to HttpUtil
 * with a reader function; creating a label takes a second step after the answer, in the coroutine
 * create().
 */
#include "repositories/chat_label_repository.h"

#include "repositories/repository_mappers.h"
#include "session/http_util.h"

namespace {

using Json = nlohmann::ordered_json;

// Anything but a map gives a default snapshot, so fromJson() is not handed a list or null.
ChatLabelSnapshot snapshot(const Json& value) {
    return value.is_object() ? ChatLabelSnapshot::fromJson(value) : ChatLabelSnapshot();
}

std::optional<ChatLabel> label(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    return ChatLabel::fromJson(value);
}

// Fetches the raw JSON first and applies label() afterwards, because a reader given to HttpUtil
// yields a plain value, while here the result itself may have to be absent.
QCoro::Task<ApiResponse<ChatLabel>> create(QString name) {
    Json body{{"name", name.toStdString()}};
    QCoro::Task<ApiResponse<Json>> sending =
        HttpUtil::post(QStringLiteral("/ChatLabel/create"), std::move(body), &HttpUtil::keepJson);
    const ApiResponse<Json> raw = co_await std::move(sending);
    co_return RepositoryMappers::withOptionalResult<ChatLabel>(raw, &label);
}

} // namespace

QCoro::Task<ApiResponse<ChatLabelSnapshot>> ChatLabelRepository::fetchSnapshot() const {
    return HttpUtil::get(QStringLiteral("/ChatLabel/snapshot"), &snapshot);
}

QCoro::Task<ApiResponse<ChatLabel>> ChatLabelRepository::createLabel(QString name) const {
    return create(std::move(name));
}

QCoro::Task<ApiResponse<bool>> ChatLabelRepository::updateLabel(qint64 id, std::optional<QString> name,
                                                                std::optional<int> sortOrder) const {
    // An absent field leaves its key out altogether: id 7 with only a sort order of 3 sends
    // {"id":7,"sortOrder":3}. An empty but given name is still sent.
    Json body{{"id", id}};
    if (name) {
        body["name"] = name->toStdString();
    }
    if (sortOrder) {
        body["sortOrder"] = *sortOrder;
    }
    return HttpUtil::post(QStringLiteral("/ChatLabel/update"), std::move(body),
                          &RepositoryMappers::strictTrue);
}

QCoro::Task<ApiResponse<bool>> ChatLabelRepository::deleteLabel(qint64 id) const {
    // The doubled braces make an object with one key; single braces would make a list of two
    // values.
    return HttpUtil::post(QStringLiteral("/ChatLabel/delete"), Json{{"id", id}},
                          &RepositoryMappers::strictTrue);
}

QCoro::Task<ApiResponse<bool>> ChatLabelRepository::toggleItem(qint64 labelId, int chatType, qint64 targetId,
                                                               bool add) const {
    // One endpoint serves both directions, with "add" choosing between putting in and taking out.
    Json body{{"labelId", labelId}, {"chatType", chatType}, {"targetId", targetId}, {"add", add}};
    return HttpUtil::post(QStringLiteral("/ChatLabel/toggle-item"), std::move(body),
                          &RepositoryMappers::strictTrue);
}
