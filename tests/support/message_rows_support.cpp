/*
 * Fixtures for testing message rows with real widgets but controlled surroundings. Environment
 * swaps the process-wide preferences, settings, language and clock, and Harness builds a window
 * whose mouse helpers send events to the list's viewport. An Environment has to be alive while
 * longPress runs, because that moves the manual clock. The helpers take regions in row coordinates
 * and at() turns them into viewport points.
 */
#include "support/message_rows_support.h"

#include "l10n/app_localizations.h"
#include "platform/preferences.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "theme/app_theme.h"
#include "utils/async/clock.h"
#include "widgets/message_bubble/message_row_layout.h"
#include "widgets/press_and_hold.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QPainter>
#include <QTest>

#include "utils/async/manual_clock.h"

namespace rows {

QDateTime now() {
    return QDateTime(QDate(2026, 3, 18), QTime(12, 0));
}

qint64 nowMs() {
    return now().toMSecsSinceEpoch();
}

ChatMessage message(const QString& id, bool isMe, const QString& text, const QDateTime& at,
                    MessageType type) {
    ChatMessage m;
    m.id = id;
    m.isMe = isMe;
    m.text = text;
    // An invalid `at`, the default, puts the message one minute before now(), at 11:59.
    m.timestamp = at.isValid() ? at : now().addSecs(-60);
    // The two ids swap with the direction: 5 to 7 for own messages, 7 to 5 for received ones.
    m.senderId = isMe ? 5 : 7;
    m.toId = isMe ? 7 : 5;
    m.senderName = isMe ? QStringLiteral("me") : QStringLiteral("Lin");
    m.type = type;
    return m;
}

Environment::Environment() {
    // The in-memory store goes in before init(), so that the settings are loaded with it in place.
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
    clock = std::make_unique<ScopedManualClock>(nowMs());
}

Environment::~Environment() {
    clock.reset();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
    SettingsService::instance().resetForTests();
    Preferences::setInstance(nullptr);
}

Harness::Harness(MessageViewContext context, QSize size)
    : view(new MessageListView(context, &window))
    , snackBar(new SnackBarHost(&window)) {
    AppTheme::setCurrent(
        AppTheme::build(ThemeBrightness::light, std::nullopt, QStringLiteral("white"), 1.0).tokens);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, AppTheme::current().pageBackground);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(size);
    view->setGeometry(window.rect());
    window.show();
}

Harness::~Harness() = default;

QPoint Harness::at(const QString& messageId, const QRect& regionInRow) const {
    // Only the row's top is added, x stays as it is: a region centred on (29, 24) in a row whose
    // top is at 300 gives (29, 324).
    return regionInRow.center() + QPoint(0, view->rowRect(messageId).top());
}

void Harness::click(const QString& messageId, const QRect& regionInRow) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at(messageId, regionInRow));
}

void Harness::longPress(const QString& messageId, const QRect& regionInRow) {
    const QPoint p = at(messageId, regionInRow);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, p);
    // The cast holds only while a ManualClock is installed. The clock moves between press and
    // release, so the hold time passes with the button down and without real waiting.
    static_cast<ManualClock&>(Clock::instance()).advance(PressAndHoldRecognizer::holdMs);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, p);
}

void Harness::rightClick(const QString& messageId, const QRect& regionInRow) {
    const QPoint p = at(messageId, regionInRow);
    QContextMenuEvent event(QContextMenuEvent::Mouse, p, view->viewport()->mapToGlobal(p));
    // Delivered synchronously, so the event may live on the stack.
    QApplication::sendEvent(view->viewport(), &event);
}

QImage Harness::paintRow(const QString& messageId) const {
    const MessageRowLayout* layout = view->rowLayout(messageId);
    QImage image(layout->width(), layout->height(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is filled before the layout paints over it. The id
    // must belong to a row that has a layout.
    image.fill(AppTheme::current().scheme.surface);
    QPainter painter(&image);
    layout->paint(painter, QPoint(0, 0));
    return image;
}

} // namespace rows
