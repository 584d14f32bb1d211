/*
 * Works out and paints video, audio and file messages inside a list row, without a widget for
 * each. The build() functions turn a message and its cache snapshot into plain facts: where to
 * play or save from, whether a download is still needed and how it stands. The shouldQueue
 * functions tell the caller when to start a download; nothing is started here. MessageMediaRow
 * then measures with size() and draws with paint(), which have to agree on every height, so a
 * change to one layout belongs in both.
 */
#include "widgets/message_bubble/media/message_media_rows.h"

#include "l10n/media_message_texts.h"
#include "models/upload_config.h"
#include "theme/theme_tokens.h"
#include "uploads/media_cache_content_key.h"
#include "utils/shown_text.h"
#include "widgets/message_bubble/media/message_bubble_media_content.h"
#include "widgets/message_bubble/media/message_bubble_media_helpers.h"
#include "widgets/message_bubble/media/message_bubble_path_utils.h"
#include "widgets/svg_icon.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace {

// A video's tile is dark whatever the theme: a veil on the poster (black without one), white marks on it.
constexpr int kPosterVeilAlpha = 71;
// Laid over the poster veil, not in its place, so a failed video is darker than one at rest.
constexpr int kRetryVeilAlpha = 89;
constexpr QColor kProgressTrack(255, 255, 255, 70);

using MessageBubblePathUtils::normalizeLocalFilePath;

// A blank path counts as absent, so the download and source choices below treat both alike.
bool present(const std::optional<QString>& path) {
    return path && !path->trimmed().isEmpty();
}

// A stored local path: normalised, else as stored; none unless the message may read it.
QString localSource(const ChatMessage& message, const QString& path) {
    if (!mediaLocalPathAllowed(message.id, message.isMe)) {
        return {};
    }
    // Normalising yields nothing only for a blank path, which then comes back unchanged.
    return normalizeLocalFilePath(path).value_or(path);
}

// Sized in pixels because the rows reserve fixed pixel heights for their text.
QFont pixelFont(int px, QFont::Weight weight = QFont::Normal) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(px);
    font.setWeight(weight);
    return font;
}

QPainterPath rounded(const QRectF& r, const BubbleCorners& c) {
    QPainterPath path;
    path.moveTo(r.left() + c.topLeft, r.top());
    path.arcTo(QRectF(r.right() - 2 * c.topRight, r.top(), 2 * c.topRight, 2 * c.topRight), 90, -90);
    path.arcTo(QRectF(r.right() - 2 * c.bottomRight, r.bottom() - 2 * c.bottomRight, 2 * c.bottomRight,
                      2 * c.bottomRight), 0, -90);
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * c.bottomLeft, 2 * c.bottomLeft, 2 * c.bottomLeft), 270, -90);
    path.arcTo(QRectF(r.left(), r.top(), 2 * c.topLeft, 2 * c.topLeft), 180, -90);
    path.closeSubpath();
    return path;
}

// Rendered for the application's device pixel ratio so that icons stay sharp on scaled screens;
// 1.0 stands in when there is no application object.
const QPixmap& icon(const QString& path, int size, const QColor& color) {
    return cachedSvgIconPixmap(path, size, color, qApp ? qApp->devicePixelRatio() : 1.0);
}

// Measures of the file card, used by both size() and paint(); the text is placed by adding them
// up, so the two must keep using the same ones.
constexpr int filePad = 12;
constexpr int fileIcon = 36;
const int fileNameHeight = 20;
const int fileLineHeight = 17;

} // namespace

// The same rule as MessagePictureContent::localPathAllowed(); the two must change together, or
// pictures and other media would differ in which local paths they read.
bool mediaLocalPathAllowed(const QString& messageId, bool isMe) {
    return isMe && messageId.startsWith(QLatin1String("local_"));
}

// ---- video

MessageVideoContent MessageVideoContent::build(const MessageBubbleMediaContent& content) {
    MessageVideoContent v;
    const ChatMessage& message = content.message;
    v.messageId = message.id;
    if (!message.media) {
        return v;
    }
    const MessageMedia& media = *message.media;
    const QString path = media.path.trimmed();
    const QString provider = media.providerKey.value_or(QString());
    v.providerKey = media.providerKey;
    v.storedPath = media.path;
    v.remote = MediaCacheContentKey::isLikelyRemotePath(path);
    if (v.remote) {
        v.localVideo = normalizeLocalFilePath(content.snapshot.videoPath);
    }
    v.needsDownload = v.remote && !present(v.localVideo);
    // The state is copied only while the file is missing, so an old failure cannot put a retry
    // veil on a video that is already on disk.
    if (v.needsDownload) {
        v.videoState = content.snapshot.videoState;
    }
    // The cached file comes first, then the address, so a remote video has a source to play before
    // its download ends. A local path is the last case and is empty when the message may not read
    // it.
    if (present(v.localVideo)) {
        v.playbackSource = *v.localVideo;
    } else if (v.remote) {
        v.playbackSource = UploadConfig::resolveMediaUrl(path, provider);
    } else {
        v.playbackSource = localSource(message, media.path);
    }
    const QString poster = media.posterPath.value_or(QString()).trimmed();
    if (v.remote && !poster.isEmpty()) {
        // `posterSource` keeps the trimmed path as stored, while `posterAddress` is the resolved
        // one. Both stay empty for a local video, which is why shouldQueuePoster() is false for
        // it.
        v.posterSource = poster;
        v.posterAddress = UploadConfig::resolveMediaUrl(poster, provider);
        v.localPoster = normalizeLocalFilePath(content.snapshot.posterPath);
        v.posterState = content.snapshot.posterState;
    }
    v.aspectRatio = media.aspectRatio;
    // A zero or negative ratio leaves the viewer's default in place, while `aspectRatio` above
    // keeps the value as it came.
    if (media.aspectRatio && *media.aspectRatio > 0) {
        v.viewerAspectRatio = *media.aspectRatio;
    }
    return v;
}

bool MessageVideoContent::showProgress() const {
    // A download marked as running but without a start time shows no bar yet; the file card words
    // that same case as queued.
    return needsDownload && videoState.status == MediaDownloadStatus::downloading && videoState.startedAt.has_value();
}

double MessageVideoContent::progress() const {
    return qBound(0.0, videoState.progress, 1.0);
}

bool MessageVideoContent::showRetryVeil() const {
    return needsDownload && videoState.status == MediaDownloadStatus::failed;
}

bool MessageVideoContent::shouldQueueVideo() const {
    // Only an idle state asks for a download, so one that is running or has failed is not queued
    // again from here.
    return needsDownload && videoState.status == MediaDownloadStatus::idle;
}

bool MessageVideoContent::shouldQueuePoster() const {
    return !posterSource.isEmpty() && !present(localPoster) && posterState.status == MediaDownloadStatus::idle;
}

QSize MessageVideoContent::boxSize(int limit) const {
    // The ratio is bounded first, then width and height are fitted, then the 48 px floor applies.
    // At a width of 100 a ratio of 10 counts as 5, giving a height of 20 that is raised to 48.
    const double ratio = qBound(0.2, viewerAspectRatio, 5.0);
    const int width = qMin(limit, maxWidth);
    QSizeF size(width, width / ratio);
    if (size.height() > maxHeight) {
        size = QSizeF(maxHeight * ratio, maxHeight);
    }
    return QSize(qMax(48, qRound(size.width())), qMax(48, qRound(size.height())));
}

// ---- audio

MessageAudioContent MessageAudioContent::build(const MessageBubbleMediaContent& content) {
    MessageAudioContent a;
    const ChatMessage& message = content.message;
    // Set before the early return, so a message without a media part still has its key and
    // forwarded mark.
    a.key = QStringLiteral("audio_") + message.id;
    a.forwarded = content.forwardInfo.has_value();
    if (!message.media) {
        return a;
    }
    const MessageMedia& media = *message.media;
    const QString path = media.path.trimmed();
    a.providerKey = media.providerKey;
    a.storedPath = media.path;
    a.remote = MediaCacheContentKey::isLikelyRemotePath(path);
    // The snapshot is consulted only for a remote path; a local one has no cached copy and never
    // needs a download.
    const std::optional<QString> cached = a.remote ? normalizeLocalFilePath(content.snapshot.audioPath) : std::nullopt;
    a.needsDownload = a.remote && !present(cached);
    if (a.needsDownload) {
        a.audioState = content.snapshot.audioState;
    }
    if (present(cached)) {
        a.source = *cached;
    } else if (a.remote) {
        // A failed download is not shown: the player gets the address instead.
        a.source = UploadConfig::resolveMediaUrl(path, media.providerKey.value_or(QString()));
    } else {
        a.source = localSource(message, media.path);
    }
    return a;
}

bool MessageAudioContent::shouldQueueAudio() const {
    return needsDownload && audioState.status == MediaDownloadStatus::idle;
}

// ---- file

MessageFileContent MessageFileContent::build(const MessageBubbleMediaContent& content) {
    MessageFileContent f;
    const ChatMessage& message = content.message;
    f.name = MediaMessageTexts::fileUnnamed();
    if (!message.media) {
        return f;
    }
    const MessageMedia& media = *message.media;
    const QString path = media.path.trimmed();
    f.providerKey = media.providerKey;
    f.storedPath = media.path;
    f.remote = MediaCacheContentKey::isLikelyRemotePath(path);
    const QString fileName = media.fileName.value_or(QString()).trimmed();
    // The name for saving stays as sent apart from trimming; the cutting and the visible marks
    // below are for display only.
    f.saveName = fileName;
    if (!fileName.isEmpty()) {
        // A direction override would let "invoice_[RLO]fdp.exe" pass for a PDF: shown as marks.
        f.name = ShownText::withVisibleDirectionMarks(ShownText::cut(fileName, ShownText::lineChars));
    }
    // A negative size counts as unknown and takes no line on the card; zero is shown as "0 B".
    if (media.fileSize && *media.fileSize >= 0) {
        f.sizeText = MessageBubblePathUtils::formatFileSize(*media.fileSize);
    }
    // The state is copied even when the file is on disk; `showStatus` below is what keeps it off
    // the card then.
    if (f.remote) {
        f.localFile = normalizeLocalFilePath(content.snapshot.filePath);
        f.fileState = content.snapshot.fileState;
    } else if (const QString local = localSource(message, media.path); !local.isEmpty()) {
        f.localFile = local;
    }
    f.showStatus = f.remote && !present(f.localFile);
    if (f.showStatus) {
        const MediaDownloadState& state = f.fileState;
        f.failed = state.status == MediaDownloadStatus::failed;
        if (f.failed) {
            f.statusText = MediaMessageTexts::fileLoadFailed();
        } else {
            const bool started = state.status == MediaDownloadStatus::downloading && state.startedAt.has_value();
            f.statusText = started ? MediaMessageTexts::fileLoading() : MediaMessageTexts::fileQueued();
            // Progress stays unset until some data has arrived, and paint() then draws its short
            // segment in place of an empty bar.
            if (started && state.progress > 0) {
                f.progress = qBound(0.0, state.progress, 1.0);
            }
        }
    }
    return f;
}

MessageFileContent::Tap MessageFileContent::tap() const {
    // A file on disk wins over a failed state, so the tap saves it and does not fetch it again.
    if (present(localFile)) {
        return Tap::save;
    }
    if (remote && fileState.status == MediaDownloadStatus::failed) {
        return Tap::retry;
    }
    return Tap::nothing;
}

bool MessageFileContent::shouldQueueFile() const {
    return remote && !present(localFile) && fileState.status == MediaDownloadStatus::idle;
}

// ---- the row

QSize MessageMediaRow::size(int limit) const {
    switch (kind) {
    case Kind::video:
        return video.boxSize(limit);
    case Kind::audio:
        // A forwarded player fills the row's width and is 8 px taller, the room paint() leaves
        // below the card.
        return QSize(forwarded ? limit : qMin(limit, MessageAudioContent::maxWidth),
                     MessageAudioContent::height + (forwarded ? 8 : 0));
    case Kind::file: {
        // The name alone needs 24 + 20 = 44 px and is raised to 60 to hold the icon. A size line
        // makes it 61; a failure adds two lines for 95, a running download the bar and one line
        // for 86.
        int height = filePad * 2 + fileNameHeight;
        if (file.sizeText) {
            height += fileLineHeight;
        }
        if (file.showStatus) {
            height += file.failed ? 2 * fileLineHeight : 8 + fileLineHeight;
        }
        return QSize(qMin(limit, fileCardWidth), qMax(height, filePad * 2 + fileIcon));
    }
    }
    return {};
}

void MessageMediaRow::paint(QPainter& painter, const QRect& rect, const ThemeTokens& theme) const {
    const ColorScheme& scheme = theme.scheme;
    const QRectF box(rect);
    // The clip, opacity, fonts and pens set below must not leak into the next row, hence the
    // restore at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case Kind::video: {
        painter.setClipPath(rounded(box, MessageBubbleMediaHelpers::mediaClipRadius(forwarded)));
        // Black shows until the poster is decoded, and stays when there is none.
        painter.fillRect(box, Qt::black);
        if (!poster.isNull()) {
            const QSizeF source = poster.size();
            // The larger scale fills the box and the overflow is cut evenly on both sides. A 400 x
            // 400 poster in a 300 x 150 box scales by 0.75, so the middle 400 x 200 of it is
            // drawn, from y = 100.
            const qreal scale = qMax(box.width() / source.width(), box.height() / source.height());
            const QSizeF cut(box.width() / scale, box.height() / scale);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(box, poster,
                              QRectF(QPointF((source.width() - cut.width()) / 2, (source.height() - cut.height()) / 2), cut));
        }
        // The choice follows the poster's address, not the decoded image, so the veil does not
        // change when the poster arrives.
        painter.fillRect(box, theme.scrimAt(video.hasPosterAddress() ? kPosterVeilAlpha : 255));
        painter.setOpacity(0.9);
        painter.drawPixmap(QPointF(box.center().x() - 28, box.center().y() - 28),
                           icon(QStringLiteral(":/icons/play_circle.svg"), 56, Qt::white));
        // Back to full opacity, or the bar and the retry veil would be drawn at 90 % as well.
        painter.setOpacity(1.0);
        if (video.showProgress()) {
            const QRectF bar(box.left() + 8, box.bottom() - 8 - 4, box.width() - 16, 4);
            painter.setPen(Qt::NoPen);
            painter.setBrush(kProgressTrack);
            painter.drawRoundedRect(bar, 2, 2);
            painter.setBrush(scheme.primary);
            // At least 4 px, the bar's height, so the rounded start is visible at zero progress.
            painter.drawRoundedRect(QRectF(bar.topLeft(), QSizeF(qMax(4.0, bar.width() * video.progress()), 4)), 2, 2);
        }
        if (video.showRetryVeil()) {
            painter.fillRect(box, theme.scrimAt(kRetryVeilAlpha));
            painter.drawPixmap(QPointF(box.center().x() - 16, box.center().y() - 16),
                               icon(QStringLiteral(":/icons/refresh.svg"), 32, Qt::white));
        }
        break;
    }
    case Kind::audio: {
        // The idle look of the player; the live player takes its place once touched.
        const QRectF card = forwarded ? box.adjusted(8, 0, -8, -8) : box;
        const QColor fill = scheme.surfaceContainerLowest.isValid() ? scheme.surfaceContainerLowest : scheme.surface;
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(card, 12, 12);
        const QRectF button(card.left() + 24, card.center().y() - 20, 40, 40);
        painter.setBrush(scheme.primary);
        painter.drawEllipse(button);
        // Centres the 22 px icon in the 40 px button: (40 - 22) / 2 = 9.
        painter.drawPixmap(QPointF(button.left() + 9, button.top() + 9),
                           icon(QStringLiteral(":/icons/play_arrow.svg"), 22, Qt::white));
        const qreal left = button.right() + 20;
        const qreal right = card.right() - 24;
        painter.setFont(pixelFont(14));
        painter.setPen(scheme.onSurface);
        painter.drawText(QRectF(left, card.top() + 14, right - left, 20), Qt::AlignLeft | Qt::AlignVCenter,
                         MediaMessageTexts::audioIdle());
        QColor track = scheme.primary;
        track.setAlphaF(0.18f);
        painter.setBrush(track);
        painter.setPen(Qt::NoPen);
        // Inset by 8 px at both ends so that the knob, 7 px in radius, stays within the text
        // column. A 300 px card leaves a column of 192 and a track of 176; a very narrow one gives
        // zero, not a negative width.
        const QRectF line(left + 8, card.top() + 46, qMax(0.0, right - left - 16), 4);
        painter.drawRoundedRect(line, 2, 2);
        painter.setBrush(scheme.primary);
        painter.drawEllipse(QPointF(line.left(), line.center().y()), 7, 7);
        break;
    }
    case Kind::file: {
        const QColor background =
            isMe ? scheme.primaryContainer : MessageBubbleMediaHelpers::incomingBubbleColor(theme);
        const QColor foreground = isMe ? scheme.onPrimaryContainer : scheme.onSurface;
        // A forwarded file gets no card of its own here, yet its text colours still depend on
        // whose message it is.
        if (!forwarded) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(background);
            painter.drawRoundedRect(box, 12, 12);
        }
        painter.drawPixmap(QPointF(box.left() + filePad, box.top() + filePad),
                           icon(QStringLiteral(":/icons/file.svg"), fileIcon, foreground));
        const qreal left = box.left() + filePad + fileIcon + 10;
        // What remains beside the icon: a 280 px card leaves 280 - 58 - 12 = 210 px.
        const qreal width = box.right() - filePad - left;
        qreal y = box.top() + filePad;
        const QFont nameFont = pixelFont(14, QFont::Medium);
        painter.setFont(nameFont);
        painter.setPen(foreground);
        painter.drawText(QRectF(left, y, width, fileNameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(nameFont).elidedText(file.name, Qt::ElideRight, int(width)));
        y += fileNameHeight;
        const QFont small = pixelFont(12);
        painter.setFont(small);
        // `y` moves down only for lines that are present, in step with the heights added in
        // size().
        if (file.sizeText) {
            QColor muted = isMe ? foreground : scheme.onSurfaceVariant;
            if (isMe) {
                muted.setAlphaF(0.7f);
            }
            painter.setPen(muted);
            painter.drawText(QRectF(left, y, width, fileLineHeight), Qt::AlignLeft | Qt::AlignVCenter, *file.sizeText);
            y += fileLineHeight;
        }
        if (file.showStatus) {
            if (file.failed) {
                painter.setPen(scheme.error);
                // Cut to a little less than two lines' width, since word wrapping leaves some room
                // unused at the end of the first line: 210 px allows 412.
                painter.drawText(QRectF(left, y, width, 2 * fileLineHeight), Qt::AlignLeft | Qt::TextWordWrap,
                                 QFontMetrics(small).elidedText(file.statusText, Qt::ElideRight, int(width) * 2 - 8));
            } else {
                // The 2 px gap and the 6 px bar make up the 8 px that size() adds above the status
                // line.
                const QRectF bar(left, y + 2, width, 6);
                QColor rest = scheme.primary;
                rest.setAlphaF(0.2f);
                painter.setPen(Qt::NoPen);
                painter.setBrush(rest);
                painter.drawRoundedRect(bar, 3, 3);
                painter.setBrush(scheme.primary);
                // Without a known amount a short segment stands for an indeterminate bar.
                const qreal done = file.progress ? bar.width() * *file.progress : bar.width() * 0.3;
                // Never shorter than the bar is high, so the ends keep their round shape.
                painter.drawRoundedRect(QRectF(bar.topLeft(), QSizeF(qMax(6.0, done), 6)), 3, 3);
                painter.setPen(isMe ? foreground : scheme.onSurfaceVariant);
                painter.drawText(QRectF(left, y + 8, width, fileLineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                                 file.statusText);
            }
        }
        break;
    }
    }
    painter.restore();
}
