/*
 * Keeps the view state of one link-card message and turns it into a painted row. Two flags,
 * m_retrying and m_timedOut, are laid over the status the card carries; form() and tap() both read
 * the result, so what shows and what a tap does stay in step. A new message, the end of the wait
 * and a retry change the flags and announce it through changed(). content() copies the current
 * state into a LinkCardRowContent, whose single layout() serves measuring, painting and the list
 * of shown texts.
 */
#include "widgets/message_bubble/link_card/message_link_card_bubble.h"

#include "l10n/red_packet_texts.h"
#include "theme/app_theme.h"
#include "uploads/link_card_util.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "utils/shown_text.h"
#include "widgets/message_bubble/card_text_lines.h"
#include "widgets/message_bubble/link_card/link_card_cached_image.h"
#include "widgets/message_bubble/message_row_layout.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QUrl>

#include <stdexcept>

namespace {

const QString kMessageLinkCardBubbleTag = QStringLiteral("[LinkCard]");
// Margin on all four sides of the card: a box 280 wide leaves 256 for the text and the picture.
constexpr int pad = 12;
constexpr int gap = 6;

// Scales the opacity the colour already has instead of replacing it: 0.5 applied to a half
// transparent colour gives a quarter.
QColor alpha(QColor color, qreal a) {
    color.setAlphaF(color.alphaF() * a);
    return color;
}

QFont titleFont() {
    QFont font;
    font.setPixelSize(14);
    font.setWeight(QFont::Bold);
    return font;
}

QFont bodyFont() {
    QFont font;
    font.setPixelSize(13);
    return font;
}

QFont smallFont() {
    QFont font;
    font.setPixelSize(12);
    return font;
}

// Empty for a bare name without a scheme, which QUrl reads as a path; hostLabel() then falls back
// to the whole address.
QString hostOf(const QString& address) {
    return QUrl(address.trimmed()).host();
}

// One painted form of the card: rows of text laid out once for a width.
class LinkCardRowContent final : public MessageRowContent {
public:
    struct Line {
        QString text;
        QFont font;
        // A marker, not the colour drawn: opaque blue stands for the theme's primary colour, and
        // of anything else only the opacity counts.
        QColor color;
        bool underline = false;
    };

    MessageLinkCardBubble::Form form = MessageLinkCardBubble::Form::waiting;
    bool isMe = false;
    QString address, title, desc, host;
    bool showPicture = false;
    LinkCardPictureLook picture;

    QSize size(int limit) const override {
        // Between 120 and 280 whatever the limit: 90 gives 120, so the row can be wider than a
        // very narrow list allows, and 400 gives 280.
        const int w = qMin(MessageLinkCardBubble::maxWidth, qMax(120, limit));
        return QSize(w, layout(w).second);
    }

    bool animating(qint64 nowMs) const override {
        // The waiting ring turns with the clock, so the row needs repainting for as long as this
        // form shows.
        if (form == MessageLinkCardBubble::Form::waiting) {
            return true;
        }
        return form == MessageLinkCardBubble::Form::card && showPicture && picture.animating(nowMs);
    }

    void paint(QPainter& painter, const QRect& box, const ThemeTokens& theme) const override {
        const ColorScheme& scheme = theme.scheme;
        const QColor background = isMe ? scheme.primaryContainer : scheme.surfaceContainerHighest;
        const QColor text = isMe ? scheme.onPrimaryContainer : scheme.onSurface;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(QRectF(box), 12, 12);
        // Laid out from the box's own width, with the function size() used, so the lines break
        // where the measured height assumed. The steps added to y below mirror the ones layout()
        // sums; a change to one needs the same change in the other.
        const auto [lines, height] = layout(box.width());
        int y = box.top() + pad;
        const int left = box.left() + pad;
        const int inner = box.width() - 2 * pad;
        if (form == MessageLinkCardBubble::Form::waiting) {
            // An 18 px ring; its angle follows the clock and the list repaints the row while it shows.
            LinkCardCachedImage::paintIndicator(painter, QRectF(left, y, 18, 18), text);
            painter.setFont(bodyFont());
            painter.setPen(text);
            // The 26 taken off the width is the 18 px ring and the 8 px space after it.
            painter.drawText(QRect(left + 18 + 8, y, inner - 26, 18), Qt::AlignLeft | Qt::AlignVCenter,
                             RedPacketTexts::linkPreviewLoading());
            painter.restore();
            return;
        }
        if (form == MessageLinkCardBubble::Form::card && showPicture) {
            // Same rounding as in layout(): an inner width of 256 gives 134.
            const int h = int(inner / 1.91);
            LinkCardCachedImage::paint(painter, QRectF(left, y, inner, h), 8, picture, alpha(text, 0.5), 24);
            y += h + gap;
        }
        for (const QList<Line>& group : lines) {
            for (const Line& line : group) {
                const QFontMetrics fm(line.font);
                painter.setFont(line.font);
                painter.setPen(resolve(line, text, scheme));
                painter.drawText(QRect(left, y, inner, fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                                 line.text);
                if (line.underline) {
                    // Two pixels below the text's baseline, and only as long as the text itself,
                    // not the full inner width.
                    const int baseline = y + fm.ascent() + 2;
                    painter.setPen(QPen(alpha(text, 0.45), 1));
                    painter.drawLine(left, baseline, left + fm.horizontalAdvance(line.text), baseline);
                }
                y += fm.lineSpacing();
            }
            y += 2;
        }
        painter.restore();
    }

    QStringList shownTexts(int width) const override {
        if (form == MessageLinkCardBubble::Form::waiting) {
            return {RedPacketTexts::linkPreviewLoading()};
        }
        QStringList texts;
        // Pass the width the row is painted at, or the lines returned will break at other places
        // than those on screen.
        for (const QList<Line>& group : layout(width).first) {
            for (const Line& line : group) {
                texts.append(line.text);
            }
        }
        return texts;
    }

private:
    // Colours are marked by alpha only while laying out; the foreground is known when painting.
    static QColor resolve(const Line& line, const QColor& text, const ColorScheme& scheme) {
        // The markers add() makes are black with some opacity, so they can't equal this opaque
        // blue; only the retry line carries it.
        if (line.color == QColor(Qt::blue)) {
            return scheme.primary;
        }
        return alpha(text, line.color.alphaF());
    }

    // Groups of lines, and the card's height for a width.
    std::pair<QList<QList<Line>>, int> layout(int width) const {
        const int inner = width - 2 * pad;
        QList<QList<Line>> groups;
        // Wraps one text into at most maxLines lines that form a group. Groups are set 2 px apart.
        auto add = [&](const QString& text, const QFont& font, qreal opacity, int maxLines, bool underline = false) {
            QList<Line> group;
            for (const QString& part : cardTextLines(text, font, inner, maxLines)) {
                QColor marker(Qt::black); // only its opacity is read, see resolve()
                marker.setAlphaF(opacity);
                group.append(Line{part, font, marker, underline});
            }
            // A text that yields no lines adds no group, so an absent description leaves no gap
            // behind.
            if (!group.isEmpty()) {
                groups.append(group);
            }
        };
        int height = 2 * pad;
        switch (form) {
        case MessageLinkCardBubble::Form::waiting:
            return {groups, height + 18};
        case MessageLinkCardBubble::Form::plainText:
            add(address, bodyFont(), 1.0, 8, true);
            break;
        case MessageLinkCardBubble::Form::card:
            if (showPicture) {
                // For a box 280 wide: 24 of margins, 134 of picture and 6 of gap make 164 before
                // any text.
                height += int(inner / 1.91) + gap;
            }
            add(title.isEmpty() ? host : title, titleFont(), 1.0, 2);
            add(desc, bodyFont(), 0.85, 3);
            add(host, smallFont(), 0.65, 1);
            break;
        case MessageLinkCardBubble::Form::failed: {
            add(RedPacketTexts::linkPreviewFailed(), titleFont(), 1.0, 1);
            add(address, bodyFont(), 0.8, 2);
            // Built by hand rather than through add(), which would mark it black and so lose the
            // primary colour.
            QList<Line> retry{Line{RedPacketTexts::tapToRetry(), smallFont(), QColor(Qt::blue), false}};
            groups.append(retry);
            break;
        }
        }
        for (const QList<Line>& group : groups) {
            for (const Line& line : group) {
                height += QFontMetrics(line.font).lineSpacing();
            }
            height += 2;
        }
        // The loop put 2 px after the last group too; they separate nothing and are taken off
        // again.
        return {groups, height - 2};
    }
};

} // namespace

MessageLinkCardBubble::MessageLinkCardBubble(ChatMessage message, bool isGroup, RetryCall retry, OpenLink open,
                                             QObject* parent)
    : QObject(parent)
    , m_message(std::move(message))
    , m_isGroup(isGroup)
    , m_retryCall(std::move(retry))
    , m_open(std::move(open))
    , m_pendingTimer(Clock::instance().createTimer(this))
    , m_picture(new LinkCardPicture(this)) {
    connect(m_picture, &LinkCardPicture::changed, this, &MessageLinkCardBubble::changed);
    m_pendingTimer->setSingleShot(true);
    // The wait ran out, either for the first preview or for a retry. Ending the retry here lets a
    // failed card show its retry line again, while a card still pending turns into plain text.
    connect(m_pendingTimer, &ClockTimer::timeout, this, [this] {
        if (card().status == LinkCardStatus::pending || m_retrying) {
            m_timedOut = true;
            m_retrying = false;
            Q_EMIT changed();
        }
    });
    if (!m_retryCall) {
        m_retryCall = [](qint64, qint64, qint64, bool, QString, QString) -> QCoro::Task<> {
            // Not a coroutine, so it throws during the call itself. retry() makes the call inside
            // its try block, which turns this into an ordinary failed retry.
            throw std::runtime_error("no hub to ask");
        };
    }
    syncPendingTimer();
    loadPicture();
}

MessageLinkCardBubble::~MessageLinkCardBubble() = default;

LinkCardPayload MessageLinkCardBubble::card() const {
    // A card without an address could be neither opened nor retried, so it is passed over in
    // favour of one made from the text.
    if (m_message.linkCard && !m_message.linkCard->linkUrl.trimmed().isEmpty()) {
        return *m_message.linkCard;
    }
    return LinkCardUtil::pendingLinkCard(m_message.text);
}

LinkCardStatus MessageLinkCardBubble::effectiveStatus() const {
    // A running retry hides the card's old status, so a failed card shows the waiting form until
    // an answer comes.
    if (m_retrying) {
        return LinkCardStatus::pending;
    }
    const LinkCardStatus status = card().status;
    return status == LinkCardStatus::pending && m_timedOut ? LinkCardStatus::failed : status;
}

bool MessageLinkCardBubble::showAsPlainText() const {
    return card().status == LinkCardStatus::pending && m_timedOut && !m_retrying;
}

MessageLinkCardBubble::Form MessageLinkCardBubble::form() const {
    // Must come before the switch: effectiveStatus() reports a timed-out pending card as failed,
    // which would draw the retry form. That form is left to cards whose own status is failed.
    if (showAsPlainText()) {
        return Form::plainText;
    }
    switch (effectiveStatus()) {
    case LinkCardStatus::success:
        return Form::card;
    case LinkCardStatus::failed:
        return Form::failed;
    case LinkCardStatus::pending:
        break;
    }
    return Form::waiting;
}

QString MessageLinkCardBubble::address() const {
    const QString url = card().linkUrl.trimmed();
    return url.isEmpty() ? m_message.text.trimmed() : url;
}

QString MessageLinkCardBubble::hostLabel() const {
    const LinkCardPayload c = card();
    const QString host = c.sourceHost.value_or(QString()).trimmed();
    if (!host.isEmpty()) {
        return host;
    }
    const QString parsed = hostOf(c.linkUrl);
    return parsed.isEmpty() ? c.linkUrl : parsed;
}

bool MessageLinkCardBubble::isWaiting() const {
    return m_pendingTimer->isActive();
}

const LinkCardPictureLook& MessageLinkCardBubble::picture() const {
    return m_picture->look();
}

void MessageLinkCardBubble::setMessage(const ChatMessage& message) {
    // An identical copy still counts: it is how the service answers a retry with the status it had before,
    // and the wait starts again.
    const bool unchanged = message == m_message;
    const std::optional<LinkCardStatus> before =
        m_message.linkCard ? std::optional(m_message.linkCard->status) : std::nullopt;
    const std::optional<LinkCardStatus> after =
        message.linkCard ? std::optional(message.linkCard->status) : std::nullopt;
    m_message = message;
    // Only a final status that differs from the one before ends the retry. With a failed card
    // being retried, another copy marked failed keeps it waiting, while success ends it.
    if (m_retrying && after && *after != LinkCardStatus::pending && after != before) {
        m_retrying = false;
    }
    // A final status cancels an earlier timeout. A pending one does not, so a message already
    // shown as plain text stays so and its wait is not started again.
    if (after && *after != LinkCardStatus::pending) {
        m_timedOut = false;
    }
    // Runs after the flags are settled, since it reads both, and before the early return, so an
    // identical copy restarts a wait still in progress.
    syncPendingTimer();
    if (unchanged) {
        return;
    }
    loadPicture();
    Q_EMIT changed();
}

void MessageLinkCardBubble::syncPendingTimer() {
    // Stopping first gives each restart the full 8000 ms rather than what was left.
    m_pendingTimer->stop();
    if ((m_retrying || card().status == LinkCardStatus::pending) && !m_timedOut) {
        m_pendingTimer->start(pendingWaitMs);
    }
}

void MessageLinkCardBubble::tap() {
    // Checked first for the same reason as in form(): the status reads as failed here, and the tap
    // would retry instead of opening the address.
    if (showAsPlainText()) {
        open();
        return;
    }
    switch (effectiveStatus()) {
    case LinkCardStatus::failed:
        spawnDetached(this, retry(), kMessageLinkCardBubbleTag);
        break;
    case LinkCardStatus::success:
        open();
        break;
    case LinkCardStatus::pending:
        break;
    }
}

void MessageLinkCardBubble::open() {
    // Opening the card is the reader's asking: its picture held for its host loads too.
    m_picture->loadHeld();
    const QString url = address();
    if (!url.isEmpty() && m_open) {
        m_open(card().title.value_or(QString()), url);
    }
}

QCoro::Task<> MessageLinkCardBubble::retry() {
    // One retry at a time: a second tap is ignored while the flag is set.
    if (m_retrying) {
        co_return;
    }
    bool numeric = false;
    const qint64 messageId = m_message.id.trimmed().toLongLong(&numeric);
    const QString url = address();
    // The service is asked by a positive numeric id, so a message whose id is text, zero or
    // negative is left as it is, with no change of form.
    if (!numeric || messageId <= 0 || url.isEmpty()) {
        co_return;
    }
    // Set before the call so the row shows the wait at once. m_timedOut has to be cleared before
    // syncPendingTimer(), which otherwise would not start the timer.
    m_retrying = true;
    m_timedOut = false;
    syncPendingTimer();
    Q_EMIT changed();
    // The bubble can be destroyed while the call is awaited, so after it members are reached only
    // through this pointer.
    QPointer self(this);
    try {
        PageWait<> calling =
            whilePageLives(this, m_retryCall(messageId, m_message.toId, m_message.senderId, m_isGroup,
                                            m_message.text, url));
        // A call that returns normally changes nothing here: m_retrying stays set until
        // setMessage() brings a new final status or the timer runs out.
        co_await std::move(calling);
    } catch (const std::exception& e) {
        logDebug(kMessageLinkCardBubbleTag, QStringLiteral("retry failed: %1").arg(QString::fromUtf8(e.what())));
        if (self) {
            self->m_retrying = false;
            self->m_timedOut = true;
            self->syncPendingTimer();
            Q_EMIT self->changed();
        }
    }
}

void MessageLinkCardBubble::loadPicture() {
    const LinkCardPayload c = card();
    const QString url = c.imageUrl.value_or(QString()).trimmed();
    // A card not yet successful keeps the picture already there, and an unchanged address is not
    // set again, so a new version of the message does not restart its download.
    if (c.status != LinkCardStatus::success || url == m_picture->url()) {
        return;
    }
    // Silences only the signal setUrl() may send right away, as setMessage() emits changed()
    // itself just after. Later progress is reported as usual, the blocker being gone by then.
    const QSignalBlocker quiet(m_picture);
    m_picture->setUrl(url);
}

std::shared_ptr<const MessageRowContent> MessageLinkCardBubble::content(bool isMe) const {
    // A snapshot: later changes to the bubble don't reach a row already handed out, so content()
    // has to be called again after changed().
    auto row = std::make_shared<LinkCardRowContent>();
    const LinkCardPayload c = card();
    row->form = form();
    row->isMe = isMe;
    // Shown on one line (an address with line breaks would draw its pieces over each other) and with its
    // direction controls as marks, so it reads as what it opens.
    row->address = ShownText::withVisibleDirectionMarks(ShownText::oneLine(address(), ShownText::lineChars));
    row->host = ShownText::withVisibleDirectionMarks(ShownText::oneLine(hostLabel(), ShownText::nameChars));
    // At most a few lines of each show: the start of a long title or description is all that is kept.
    row->title = ShownText::cut(QStringView(c.title.value_or(QString())).trimmed(), ShownText::lineChars);
    row->desc = ShownText::cut(QStringView(c.desc.value_or(QString())).trimmed(), ShownText::lineChars);
    // Depends on the address alone, not on whether the picture has come, so the card keeps its
    // height when the placeholder gives way to it.
    row->showPicture = !c.imageUrl.value_or(QString()).trimmed().isEmpty();
    row->picture = m_picture->look();
    return row;
}
