#pragma once

#include "models/message_model.h"
#include "widgets/message_bubble/message_list_view.h"

#include <QDateTime>
#include <QWidget>

#include <memory>

class ScopedManualClock;
class SnackBarHost;

namespace rows {

// 2026-03-18 (a Wednesday) 12:00 local time: the manual clock's "now" in these tests.
QDateTime now();
qint64 nowMs();

ChatMessage message(const QString& id, bool isMe, const QString& text, const QDateTime& at = QDateTime(),
                    MessageType type = MessageType::text);

// What a row test needs around it: in-memory preferences with the settings loaded, English texts and a
// manual clock standing at now(). Undone when it goes.
struct Environment {
    Environment();
    ~Environment();
    std::unique_ptr<ScopedManualClock> clock;
};

// A window holding one message list and a snack-bar host, shown offscreen.
struct Harness {
    explicit Harness(MessageViewContext context = {}, QSize size = QSize(900, 700));
    ~Harness();

    QWidget window;
    MessageListView* view;
    SnackBarHost* snackBar;

    // A point of a row's region (row coordinates) in viewport coordinates.
    QPoint at(const QString& messageId, const QRect& regionInRow) const;
    void click(const QString& messageId, const QRect& regionInRow);
    // Press, hold for the long-press time on the manual clock, release.
    void longPress(const QString& messageId, const QRect& regionInRow);
    void rightClick(const QString& messageId, const QRect& regionInRow);
    // The row painted alone on the surface colour.
    QImage paintRow(const QString& messageId) const;
};

} // namespace rows
