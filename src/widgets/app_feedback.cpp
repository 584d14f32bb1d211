/*
 * Trims a message and hands it to the nearest snack-bar host, trying the context first, then the
 * root navigator's widget, and falling back to the toast.
 */
#include "widgets/app_feedback.h"

#include "flows/navigation_service.h"
#include "ui_platform/dialog_anchor_widget.h"
#include "widgets/app_toast.h"
#include "widgets/snack_bar_host.h"

#include <QWidget>

void showAppFeedback(const QWidget* context, const QString& text) {
    showAppFeedback(context, text, SnackBarHost::durationMs);
}

void showAppFeedback(const QWidget* context, const QString& text, qint64 forMs) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    SnackBarHost* host = SnackBarHost::of(context);
    QWidget* root = DialogAnchorWidget::widgetOf(NavigationService::instance().dialogContext());
    if (!host) {
        host = SnackBarHost::of(root);
    }
    if (!host) {
        // forMs is not passed on, so the toast keeps its own default time; a null window makes it
        // use the active one.
        QWidget* window = context ? const_cast<QWidget*>(context) : root;
        AppToast::instance().show(trimmed, window);
        return;
    }
    host->showSnackBar(trimmed, forMs);
}
