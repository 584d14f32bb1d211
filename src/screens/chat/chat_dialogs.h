#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class AppLocalizations;
class QWidget;
class SnackBarHost;

// Confirmations and short notices of the open conversation, as functions of the screen's widget so its
// modules can ask through callbacks. A confirmation answers true (confirm), false (cancel) or nothing
// (closed another way); callers act only on true. Names are shown as plain text.
namespace ChatDialogs {

// Notices of the open conversation stay this long and replace the one shown.
constexpr qint64 snackDurationMs = 2000;

QCoro::Task<std::optional<bool>> showKickMemberConfirm(QWidget* context, QString name);
QCoro::Task<std::optional<bool>> showMuteMemberConfirm(QWidget* context, QString name);
QCoro::Task<std::optional<bool>> showUnmuteMemberConfirm(QWidget* context, QString name);
QCoro::Task<std::optional<bool>> showRecallConfirm(QWidget* context);
QCoro::Task<std::optional<bool>> showDeleteConfirm(QWidget* context);

// The host that shows the notice; null when the screen has none (a centred toast shows it then).
SnackBarHost* showTextSnack(QWidget* context, const QString& text);
SnackBarHost* showLocalizedSnack(QWidget* context,
                                 const std::function<QString(const AppLocalizations&)>& text);
SnackBarHost* showSignalRReconnectingHint(QWidget* context);

} // namespace ChatDialogs
