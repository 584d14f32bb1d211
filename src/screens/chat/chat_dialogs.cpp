/*
 * Builds the conversation's confirmations and short notices from localized texts. The confirm
 * functions pick the title, body, button label and destructive flag, then share ask, which waits
 * on a ConfirmDialog through whilePageLives, given the calling widget. The snack functions end in
 * showTextSnack, which uses the widget's SnackBarHost or falls back to the app feedback.
 */
#include "screens/chat/chat_dialogs.h"

#include "l10n/app_localizations.h"
#include "utils/async/page_wait.h"
#include "widgets/app_feedback.h"
#include "widgets/confirm_dialog.h"
#include "widgets/snack_bar_host.h"

namespace ChatDialogs {

namespace {

// The strings are taken by value because this coroutine stays suspended while the dialog is open,
// after the show functions and their temporaries are gone.
QCoro::Task<std::optional<bool>> ask(QWidget* context, QString title, QString body, QString confirm,
                                     bool destructive) {
    const AppLocalizations& l10n = AppLocalizations::current();
    ConfirmDialogTexts texts{std::move(title), std::move(body), l10n.chatDialogCancel(), std::move(confirm),
                             destructive};
    PageWait<std::optional<bool>> asking =
        whilePageLives(context, ConfirmDialog::ask(context, std::move(texts)));
    const std::optional<bool> answer = co_await std::move(asking);
    co_return answer;
}

} // namespace

QCoro::Task<std::optional<bool>> showKickMemberConfirm(QWidget* context, QString name) {
    const AppLocalizations& l10n = AppLocalizations::current();
    // Not a coroutine itself: the texts are looked up during the call, in the language current
    // then, and the task from ask is passed on to the caller.
    return ask(context, l10n.chatKickMemberTitle(), l10n.chatKickMemberBody(name),
               l10n.chatKickMemberConfirm(), true);
}

QCoro::Task<std::optional<bool>> showMuteMemberConfirm(QWidget* context, QString name) {
    const AppLocalizations& l10n = AppLocalizations::current();
    return ask(context, l10n.chatMuteMemberTitle(), l10n.chatMuteMemberBody(name),
               l10n.chatMuteMemberConfirm(), false);
}

QCoro::Task<std::optional<bool>> showUnmuteMemberConfirm(QWidget* context, QString name) {
    const AppLocalizations& l10n = AppLocalizations::current();
    return ask(context, l10n.chatUnmuteMemberTitle(), l10n.chatUnmuteMemberBody(name),
               l10n.chatUnmuteMemberConfirm(), false);
}

QCoro::Task<std::optional<bool>> showRecallConfirm(QWidget* context) {
    const AppLocalizations& l10n = AppLocalizations::current();
    return ask(context, l10n.chatRecallTitle(), l10n.chatRecallBody(), l10n.chatRecallConfirm(), false);
}

QCoro::Task<std::optional<bool>> showDeleteConfirm(QWidget* context) {
    const AppLocalizations& l10n = AppLocalizations::current();
    return ask(context, l10n.chatDeleteTitle(), l10n.chatDeleteBody(), l10n.chatDeleteConfirm(), true);
}

SnackBarHost* showTextSnack(QWidget* context, const QString& text) {
    SnackBarHost* host = SnackBarHost::of(context);
    if (!host) {
        showAppFeedback(context, text);
        return nullptr;
    }
    host->hideCurrentSnackBar();
    host->showSnackBar(text, snackDurationMs);
    return host;
}

SnackBarHost* showLocalizedSnack(QWidget* context,
                                 const std::function<QString(const AppLocalizations&)>& text) {
    // The function runs before this call returns, so it may capture locals by reference. An empty
    // one gives an empty text instead of throwing std::bad_function_call, and the notice is still
    // raised.
    return showTextSnack(context, text ? text(AppLocalizations::current()) : QString());
}

SnackBarHost* showSignalRReconnectingHint(QWidget* context) {
    return showLocalizedSnack(
        context, [](const AppLocalizations& l10n) { return l10n.chatSignalRReconnectingHint(); });
}

} // namespace ChatDialogs
