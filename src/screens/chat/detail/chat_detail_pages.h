#pragma once

#include <nlohmann/json_fwd.hpp>

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// Pages the conversation opens over itself and waits on: the forward page, the room's settings and the
// red-packet form. Each covers the window until it answers; a page left by its back arrow or Escape
// answers nothing.
namespace ChatDetailPages {

using Json = nlohmann::ordered_json;

// Shows `page` over the window of `context`. `wire` receives the function with which the page closes
// itself after handing its result to the caller; answers whether it did (false when it was left another
// way). With `back`, Escape, the back key, the mouse's back button and the page's back arrow call it instead
// of leaving the page: a page that hands back what was changed decides itself when to close.
QCoro::Task<bool> open(QWidget* context, QWidget* page,
                       const std::function<void(std::function<void()>)>& wire,
                       std::function<void()> back = {});

// Leaves every page shown over the window of `context` with nothing, the top one first: before the router
// shows another place, as the pages would cover it.
void closeAll(QWidget* context);

// What the red-packet form is opened with.
struct RedPacketFormArgs {
    QString scene; // "group" or "friend"
    QString packetType;
    qint64 receiverId = 0;
    qint64 groupId = 0;
    QString receiverLabel;
};

// Opens the red-packet form; its result map (with the created packet under "payload"), or nothing.
QCoro::Task<std::optional<Json>> openRedPacketForm(QWidget* context, RedPacketFormArgs args);

} // namespace ChatDetailPages
