/*
 * Carries out copy and Save As for a message. saveMessageMedia() settles which file to save,
 * asking the cache and then a download for remote media, and passes it to saveAs(), which asks for
 * a target and copies on a worker. Which source a message may use is decided in usableSource(),
 * shared by copying and saving. Once the user has chosen a target, the copy goes on even if the
 * view disappears; only the feedback depends on the message still being shown.
 */
#include "widgets/message_bubble/message_actions.h"

#include "l10n/app_localizations.h"
#include "models/message_model.h"
#include "models/upload_config.h"
#include "services/media_cache_service.h"
#include "ui_platform/file_dialogs.h"
#include "uploads/media_cache_content_key.h"
#include "utils/async/page_wait.h"
#include "utils/log.h"
#include "widgets/app_feedback.h"

#include <QCoreApplication>
#include <QClipboard>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QSaveFile>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Tests the view first, so stillShown is not called once the view is gone. Without a callback, the
// view alone decides.
bool shown(const QPointer<QWidget>& context, const MessageActions::StillShown& stillShown) {
    return context && (!stillShown || stillShown());
}

// The format category also covers zero-width characters such as U+200D, so a joined emoji in a
// file name comes apart into its single parts.
bool isUnsafeChar(QChar c) {
    const char16_t u = c.unicode();
    // Control characters, and the marks that reorder how a name reads ("gpj.exe" shown as "exe.jpg").
    return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
           (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F;
}

// Streams the file into the chosen path through a temporary file that replaces the target only when
// everything was written. Empty on success, else the error text.
QString copyFile(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        return in.errorString();
    }
    // Until commit() the data is in a temporary file, so any early return leaves an existing
    // target as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        return out.errorString();
    }
    QByteArray chunk;
    while (!in.atEnd()) {
        // Reads 1 MiB at a time, which keeps memory flat for large videos: a 2.5 MiB file takes
        // reads of 1, 1 and 0.5 MiB.
        chunk = in.read(1 << 20);
        // An empty chunk alone can just be the end of the file; it is a failure only together with
        // an error.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            out.cancelWriting();
            return in.errorString();
        }
        if (out.write(chunk) != chunk.size()) {
            // The error text is fetched before cancelWriting(), so that it is the one belonging to
            // the failed write.
            const QString error = out.errorString();
            out.cancelWriting();
            return error;
        }
    }
    // The rename into place can fail even when all writes succeeded, so success is reported only
    // after it.
    if (!out.commit()) {
        return out.errorString();
    }
    return {};
}

} // namespace

// Returns the trimmed path. Remote paths are accepted from anyone. A local path counts only when
// the message is the user's own and its id still begins with "local_"; otherwise a received
// message could name a file on this machine.
std::optional<QString> MessageActions::usableSource(const ChatMessage& message) {
    if (!message.media) {
        return std::nullopt;
    }
    const QString path = message.media->path.trimmed();
    if (path.isEmpty()) {
        return std::nullopt;
    }
    if (MediaCacheContentKey::isLikelyRemotePath(path)) {
        return path;
    }
    // A local path is the sender's own file, honoured only until the message is sent.
    if (message.isMe && message.id.startsWith(QLatin1String("local_"))) {
        return path;
    }
    return std::nullopt;
}

// Cuts at the last separator of either kind, filters characters, then strips leading dots.
// "../a/b:1.pdf" becomes "b:1.pdf" and then "b1.pdf"; "../.." leaves ".." and ends as "download".
// Both separators count on every platform, since the name may come from another system.
QString MessageActions::safeBaseName(const QString& name) {
    QString base = name.trimmed();
    const int cut = qMax(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) {
        base = base.mid(cut + 1);
    }
    QString clean;
    for (QChar c : base) {
        if (!isUnsafeChar(c) && c != QLatin1Char(':')) {
            clean.append(c);
        }
    }
    clean = clean.trimmed();
    // Runs after the filter and the trim, as a removed control character or space could have stood
    // in front of a dot.
    while (clean.startsWith(QLatin1Char('.'))) {
        clean.remove(0, 1);
    }
    if (clean.isEmpty()) {
        return QStringLiteral("download");
    }
    return clean;
}

QCoro::Task<> MessageActions::copyMessage(QWidget* widget, ChatMessage message, StillShown stillShown) {
    QPointer<QWidget> context(widget);
    QString text = message.text.trimmed();
    if (text.isEmpty()) {
        const std::optional<QString> source = usableSource(message);
        if (!source) {
            co_return;
        }
        // Remote media is copied as a full address, which others can open; the stored path alone
        // would mean little outside the app. An unsent local file is copied as its path.
        text = MediaCacheContentKey::isLikelyRemotePath(*source)
                   ? UploadConfig::resolveMediaUrl(*source, message.media->providerKey.value_or(QString()))
                   : *source;
        if (text.isEmpty()) {
            co_return;
        }
    }
    QGuiApplication::clipboard()->setText(text);
    // The clipboard is already set at this point: a vanished view costs only the notice.
    if (shown(context, stillShown)) {
        showAppFeedback(context, AppLocalizations::current().messageCopied());
    }
}

QCoro::Task<> MessageActions::saveMessageMedia(QWidget* widget, ChatMessage message,
                                               MediaCacheService* mediaCache, MediaCacheScope scope,
                                               StillShown stillShown) {
    QPointer<QWidget> context(widget);
    if (!message.media || message.media->path.trimmed().isEmpty()) {
        co_return;
    }
    const std::optional<QString> usable = usableSource(message);
    QString source;
    if (usable && MediaCacheContentKey::isLikelyRemotePath(*usable)) {
        QPointer<MediaCacheService> cache(mediaCache);
        const std::optional<QString> provider = message.media->providerKey;
        std::optional<QString> local;
        if (cache) {
            // Goes from cheap to costly: the ready local path, then the quick look, and a download
            // only when both come back unset or blank. The download is marked as the user's action
            // because she asked for this file.
            local = cache->getLocalPathIfReady(provider, *usable, scope, message.type);
            if (!local || local->trimmed().isEmpty()) {
                local = cache->peekLocalPathFast(provider, *usable, message.type);
            }
            if (!local || local->trimmed().isEmpty()) {
                PageWait<std::optional<QString>> downloading = whilePageLives(QCoreApplication::instance(), cache->ensureDownloaded(
                    provider, *usable, scope, message.type, true, MediaCacheService::FetchOrigin::userAction));
                local = co_await std::move(downloading);
            }
        }
        source = local.value_or(QString()).trimmed();
        // Also reached when there is no cache at all, since local then stays unset.
        if (source.isEmpty()) {
            if (shown(context, stillShown)) {
                showAppFeedback(context, AppLocalizations::current().messageSaveDownloadFailed());
            }
            co_return;
        }
    } else if (usable) {
        source = *usable;
    }
    // A local path on a message that may not use one is a missing source: the save reports it.
    PageWait<> saving =
        whilePageLives(
            widget, saveAs(context, source, message.media->fileName.value_or(QString()), stillShown));
    co_await std::move(saving);
}

QCoro::Task<> MessageActions::saveAs(QWidget* widget, QString sourcePath, QString fileName,
                                     StillShown stillShown) {
    QPointer<QWidget> context(widget);
    const AppLocalizations& l10n = AppLocalizations::current();
    const QString source = sourcePath.trimmed();
    QString suggested = fileName.trimmed();
    if (suggested.isEmpty()) {
        // The name falls back from the message's file name to the source's own, then to
        // "download". Either may come from outside, so safeBaseName() is applied to the result in
        // each case.
        suggested = source.isEmpty() ? QStringLiteral("download") : QFileInfo(source).fileName();
    }
    suggested = safeBaseName(suggested);
    // Checked before the dialog, so the user isn't asked for a place to put a file that doesn't
    // exist. A folder is refused as well.
    if (source.isEmpty() || !QFileInfo(source).isFile()) {
        if (shown(context, stillShown)) {
            showAppFeedback(context, l10n.messageSaveFailed(l10n.messageSaveSourceMissing()));
        }
        co_return;
    }
    PageWait<std::optional<QString>> asking = whilePageLives(QCoreApplication::instance(), FileDialogs::instance().saveFile(
        context ? context.data() : nullptr, {l10n.messageMenuSaveAs(), suggested}));
    const std::optional<QString> chosen = co_await std::move(asking);
    // Closing the dialog without a choice is not an error and ends quietly.
    if (!chosen || chosen->trimmed().isEmpty()) {
        co_return;
    }
    const QString target = chosen->trimmed();
    PageWait<QString> copying =
        whilePageLives(QCoreApplication::instance(), QtConcurrent::run([source, target] { return copyFile(source, target); }));
    // An empty text means success, as copyFile() defines it; the log and the feedback below both
    // rely on that.
    const QString error = co_await std::move(copying);
    if (!error.isEmpty()) {
        logDebug(QStringLiteral("[MessageMenu]"), QStringLiteral("save as failed: ") + error);
    }
    if (!shown(context, stillShown)) {
        co_return;
    }
    showAppFeedback(context, error.isEmpty() ? l10n.messageSavedTo(target) : l10n.messageSaveFailed(error));
}
