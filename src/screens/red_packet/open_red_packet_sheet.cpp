/*
 * Shows a red packet as a card over the window, lets the user claim it once, and hands the
 * packet's latest state back to whoever awaits show(). A tap runs open(), which checks the packet
 * at hand, sends the claim and turns the reply into a new payload, an amount or an error. The
 * handlers change the state fields first and then call refresh(), which redraws the card from
 * them. The payload goes out through a shared slot that close() fills before it ends the overlay,
 * so the slot outlives the sheet; a second shared flag tells the caller that a claim went through.
 */
#include "screens/red_packet/open_red_packet_sheet.h"

#include "l10n/app_localizations.h"
#include "l10n/failure_texts.h"
#include "l10n/red_packet_texts.h"
#include "screens/red_packet/red_packet_detail_screen.h"
#include "screens/red_packet/red_packet_page.h"
#include "state/red_packet_actions.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/failure_classifier.h"
#include "utils/json/json_reader.h"
#include "utils/log.h"
#include "utils/red_packet_messages.h"
#include "utils/shown_text.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kCardSideInset = 20;
constexpr int kCardTopInset = 28;

const QString kOpenRedPacketSheetTag = QStringLiteral("[RedPacketSheet]");
// A red packet is red and gold whatever the theme, with white text on the red.
const QColor kGold(0xFF, 0xE0, 0x82);
// Style sheet colours with alpha out of 255: 230 is about 90 per cent white, 179 about 70.
// kCloseIcon repeats the quieter tone as a QColor because the icon is drawn, not styled.
const QString kHeadingText = QStringLiteral("rgba(255,255,255,230)");
const QString kQuietText = QStringLiteral("rgba(255,255,255,179)");
constexpr QColor kCloseIcon(255, 255, 255, 179);
constexpr int kCardShadowAlpha = 60;
// The button's style sheet rounds it by 36px, half of this size, to make a circle; change both
// together.
constexpr int openButtonSize = 72;

// Word wrap lets a long text make the card taller instead of pushing past its fixed width.
QLabel* centredLabel(int px, const QString& style, QFont::Weight weight = QFont::Normal) {
    QLabel* l = redPacketLabel(QString(), px, style, weight);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

QPushButton* textButton(const QString& text, const QString& color) {
    auto* b = new QPushButton(text);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none;"
                                    " padding: 6px 12px; }")
                         .arg(color));
    return b;
}

// Holds the open button centred, moved sideways by the shake's offset.
class ShakeHost : public QWidget {
public:
    // Takes the button over as a child without a layout, since a layout would undo the sideways
    // moves. The height of 72 + 8 leaves 4 pixels above and below the button, matching the y of 4
    // in place().
    explicit ShakeHost(QWidget* button) : m_button(button) {
        button->setParent(this);
        setFixedHeight(openButtonSize + 8);
    }
    void setOffset(int offset) {
        m_offset = offset;
        place();
    }

protected:
    // Recentres with the current offset kept, so a resize in the middle of a shake doesn't make
    // the button jump.
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    // In a host 300 wide the button rests at (300 - 72) / 2 = 114; an offset of -4 puts it at 110.
    void place() { m_button->move((width() - m_button->width()) / 2 + m_offset, 4); }
    QWidget* m_button;
    int m_offset = 0;
};

// Accepts a real JSON true and nothing else: a missing key, null, 1 or the string "true" all give
// false. The type check must come before get<bool>(), which throws on another type.
bool isTrue(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

// Builds the packet's next state from the reply. A payload in the reply wins; without one, a
// success is worked out from the state before the claim, and a failure leaves that state as it
// was.
OpenRedPacketSheet::GrabOutcome OpenRedPacketSheet::readGrabReply(const RedPacketPayload& before,
                                                                   const Json& result, const QLocale& locale) {
    GrabOutcome out;
    out.success = isTrue(result, "success") || isTrue(result, "Success");
    const QString message = JsonReader::readText(result, "message");
    out.amount = JsonReader::readDouble(result, "amount");
    const Json* payload = JsonReader::find(result, "payload");
    if (payload && payload->is_object()) {
        out.payload = RedPacketPayload::fromJson(*payload);
        if (out.success) {
            // A successful reply marks the packet as claimed even if its payload doesn't say so.
            // The payload's own amount is replaced only by a positive one, so a missing or zero
            // amount doesn't wipe it.
            RedPacketPayload::Changes changes;
            changes.claimedByMe = true;
            if (out.amount > 0) {
                changes.myAmount = out.amount;
            }
            out.payload = out.payload.copyWith(changes);
        }
    } else if (out.success) {
        RedPacketPayload::Changes changes;
        changes.claimedByMe = true;
        changes.myAmount = out.amount;
        // One share fewer, kept between 0 and the total: 5 left of 5 becomes 4 and "partial", 1
        // left becomes 0 and "finished", 0 left stays 0. The inner qMax keeps the upper bound from
        // dropping below the lower one, which qBound requires.
        changes.remainCount = qBound(0, before.remainCount - 1, qMax(0, before.totalCount));
        changes.status = before.remainCount > 1 ? QStringLiteral("partial") : QStringLiteral("finished");
        out.payload = before.copyWith(changes);
    } else {
        out.payload = before;
    }
    // The general failure text stands in only for a failure with a blank message; a success may
    // keep an empty one.
    out.message = localizeRedPacketGrabMessage(
        locale, message.trimmed().isEmpty() && !out.success ? RedPacketTexts::grabFailed() : message);
    return out;
}

// Sideways offset in pixels for shake progress t from 0 to 1: six sweeps from -4 towards 4, each
// jumping back to -4. At t = 0.125, 1.5 mod 2 gives 1.5, so the offset is (1.5 - 1) * 4 = 2. The
// end needs its own case, because the formula gives -4 at t = 1 and would leave the button off
// centre.
qreal OpenRedPacketSheet::shakeOffset(qreal t) {
    if (t >= 1) {
        return 0;
    }
    return (std::fmod(t * 12, 2.0) - 1) * 4;
}

// out must not be null, as close() writes through it. grabbed may be null: a private flag then
// takes its place, so a successful claim can set it without a check.
OpenRedPacketSheet::OpenRedPacketSheet(QWidget* window, ChatMessage message,
                                       std::shared_ptr<std::optional<RedPacketPayload>> out,
                                       std::shared_ptr<bool> grabbed)
    : WindowOverlay(window, AppTheme::current().scrimAt(kDialogScrimAlpha))
    , m_message(std::move(message))
    , m_out(std::move(out))
    , m_grabbed(grabbed ? std::move(grabbed) : std::make_shared<bool>(false))
    , m_payload(m_message.redPacket)
    , m_shake(Clock::instance().createTimer(this))
    , m_card(new QWidget(this))
    , m_heading(centredLabel(13, QStringLiteral("color: %1; background: transparent;").arg(kHeadingText)))
    , m_blessing(centredLabel(18, QStringLiteral("color: white; background: transparent;"), QFont::DemiBold))
    , m_middle(new QStackedWidget)
    , m_openButton(new QPushButton(RedPacketTexts::open()))
    , m_amountLabel(centredLabel(36, QStringLiteral("color: %1; background: transparent;").arg(kGold.name()),
                                 QFont::Bold))
    , m_detailButton(textButton(RedPacketTexts::viewClaims(), kGold.name()))
    , m_errorBox(new QWidget)
    , m_errorLabel(centredLabel(12, QStringLiteral("color: %1; background: transparent;").arg(kQuietText)))
    , m_errorDetailButton(textButton(RedPacketTexts::viewDetails(), QStringLiteral("white")))
    , m_closeButton(new QToolButton)
    , m_entrance(new CardEntrance(this, entranceMs, entranceStartScale)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("openRedPacketSheet"));
    // A packet this user has already claimed starts on the amount page, with no request sent.
    if (m_payload && m_payload->claimedByMe) {
        m_opened = true;
        m_amount = m_payload->myAmount;
    }
    m_card->setObjectName(QStringLiteral("redPacketCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    // The selector names the card, so its red background and rounded corners don't spread to the
    // child widgets.
    m_card->setStyleSheet(
        QStringLiteral("QWidget#redPacketCard { background: %1; border-radius: 16px; }").arg(kRedPacketRed.name()));
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 8);
    shadow->setColor(AppTheme::current().shadowAt(kCardShadowAlpha));
    m_card->setGraphicsEffect(shadow);

    QFont openFont = m_openButton->font();
    openFont.setPixelSize(28);
    openFont.setWeight(QFont::Bold);
    m_openButton->setFont(openFont);
    m_openButton->setObjectName(QStringLiteral("openButton"));
    m_openButton->setFixedSize(openButtonSize, openButtonSize);
    m_openButton->setCursor(Qt::PointingHandCursor);
    m_openButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                               " border-radius: 36px; }")
                                    .arg(kGold.name(), kRedPacketRed.name()));
    connect(m_openButton, &QPushButton::clicked, this, [this] { spawnDetached(this, open(), kOpenRedPacketSheetTag); });
    // Sits inside the button at (72 - 26) / 2 = 23 from its left and top edges. refresh() finds it
    // by its object name and shows it in place of the button's text during a claim.
    auto* ring = new ProgressRing(26, 2.5, m_openButton);
    ring->setObjectName(QStringLiteral("openingRing"));
    ring->setColor(kRedPacketRed);
    ring->move((openButtonSize - 26) / 2, (openButtonSize - 26) / 2);
    ring->hide();

    auto* closedPage = new ShakeHost(m_openButton);
    auto* openedPage = new QWidget;
    auto* openedLayout = new QVBoxLayout(openedPage);
    openedLayout->setContentsMargins(0, 0, 0, 0);
    openedLayout->setSpacing(tokens.spacingMedium);
    openedLayout->addWidget(m_amountLabel);
    openedLayout->addWidget(m_detailButton, 0, Qt::AlignCenter);
    // The order matters: refresh() picks page 0 for closed and 1 for opened, and the shake timer
    // casts page 0 to ShakeHost unchecked.
    m_middle->addWidget(closedPage);
    m_middle->addWidget(openedPage);
    connect(m_detailButton, &QPushButton::clicked, this, &OpenRedPacketSheet::openDetail);

    auto* errorLayout = new QVBoxLayout(m_errorBox);
    errorLayout->setContentsMargins(0, tokens.spacingMediumLarge, 0, 0);
    errorLayout->setSpacing(0);
    errorLayout->addWidget(m_errorLabel);
    errorLayout->addWidget(m_errorDetailButton, 0, Qt::AlignCenter);
    connect(m_errorDetailButton, &QPushButton::clicked, this, &OpenRedPacketSheet::openDetail);

    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setAutoRaise(true);
    m_closeButton->setIconSize(QSize(24, 24));
    m_closeButton->setIcon(
        QIcon(svgIconPixmap(QStringLiteral(":/icons/close.svg"), 24, kCloseIcon, devicePixelRatioF())));
    m_closeButton->setCursor(Qt::PointingHandCursor);
    connect(m_closeButton, &QToolButton::clicked, this, [this] { close(); });

    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(kCardSideInset, kCardTopInset, kCardSideInset, kCardSideInset);
    layout->setSpacing(0);
    layout->addWidget(m_heading);
    layout->addSpacing(14);
    layout->addWidget(m_blessing);
    layout->addSpacing(28);
    layout->addWidget(m_middle);
    layout->addWidget(m_errorBox);
    layout->addSpacing(8);
    layout->addWidget(m_closeButton, 0, Qt::AlignCenter);

    m_shake->setSingleShot(false);
    connect(m_shake, &ClockTimer::timeout, this, [this] {
        // Progress comes from the time elapsed, not from the number of ticks, so late ticks don't
        // stretch the shake. Capping it at 1 makes the last tick set offset 0 before the timer
        // stops, which leaves the button centred.
        const qreal t = qMin<qreal>(1.0, qreal(Clock::instance().monotonicMs() - m_shakeStart) / shakeMs);
        static_cast<ShakeHost*>(m_middle->widget(0))->setOffset(int(std::lround(shakeOffset(t))));
        if (t >= 1) {
            m_shake->stop();
        }
    });

    refresh();
}

// The card gets its place before the entrance starts on it, because the overlay's size may have
// changed since the constructor laid it out.
void OpenRedPacketSheet::showEvent(QShowEvent* event) {
    WindowOverlay::showEvent(event);
    placeCard();
    m_entrance->begin(m_card);
}

void OpenRedPacketSheet::paintEvent(QPaintEvent* event) {
    WindowOverlay::paintEvent(event);
    QPainter painter(this);
    m_entrance->paint(painter);
}

// Gives the packet as the sheet last knew it, or nothing when there is no context or the wait ends
// without an answer. The overlay covers the whole window, but the wait is tied to the context
// widget.
QCoro::Task<std::optional<RedPacketPayload>> OpenRedPacketSheet::show(QWidget* context, ChatMessage message,
                                                                      std::shared_ptr<bool> grabbed) {
    if (!context || !context->window()) {
        co_return std::nullopt;
    }
    // Shared by this coroutine and the sheet, so the result can still be read once the sheet is
    // gone.
    auto out = std::make_shared<std::optional<RedPacketPayload>>();
    PageWait<std::optional<int>> running =
        whilePageLives(
            context, run(new OpenRedPacketSheet(context->window(), std::move(message), out, std::move(grabbed))));
    const std::optional<int> answer = co_await std::move(running);
    if (!answer) {
        co_return std::nullopt;
    }
    co_return *out;
}

// An exclusive packet is headed by its recipient, even for the sender, and falls back to a general
// text when the name is blank. Other packets depend on who sent the message.
QString OpenRedPacketSheet::heading() const {
    if (m_payload && m_payload->isExclusive()) {
        const QString name = ShownText::cut(
            QStringView(m_payload->targetPlayerName.value_or(QString())).trimmed(), ShownText::nameChars);
        return name.isEmpty() ? RedPacketTexts::exclusivePacket() : RedPacketTexts::sentTo(name);
    }
    return m_message.isMe ? RedPacketTexts::myPacket() : RedPacketTexts::sentYouPacket();
}

// The message text is used only when the payload is absent or has no blessing at all. A blessing
// that is present but blank leads to the default greeting, not to the message text.
QString OpenRedPacketSheet::blessing() const {
    // A label lays it out whole: only the start of a long greeting is shown.
    const QString text = ShownText::cut(
        QStringView(m_payload && m_payload->blessing ? *m_payload->blessing : m_message.text).trimmed(),
        ShownText::lineChars);
    return text.isEmpty() ? RedPacketTexts::defaultBlessing() : text;
}

QString OpenRedPacketSheet::amountText() const {
    return RedPacketTexts::yuan(m_amount.value_or(0));
}

// Call this after a change to the state fields, since the setters don't redraw. The card is placed
// after the texts and the error box are set, as they decide its height, and the signal comes last
// so that listeners find the widgets up to date.
void OpenRedPacketSheet::refresh() {
    m_heading->setText(heading());
    m_blessing->setText(blessing());
    m_amountLabel->setText(amountText());
    m_middle->setCurrentIndex(m_opened ? 1 : 0);
    m_openButton->setText(m_opening ? QString() : RedPacketTexts::open());
    if (auto* ring = m_openButton->findChild<ProgressRing*>(QStringLiteral("openingRing"))) {
        ring->setVisible(m_opening);
    }
    m_openButton->setEnabled(!m_opening);
    m_errorBox->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    placeCard();
    Q_EMIT stateChanged();
}

void OpenRedPacketSheet::setError(const QString& text) {
    m_error = text;
}

// Local checks answer what needs no request; past them, m_opening stays true until the claim is
// settled and keeps a second one from starting.
QCoro::Task<> OpenRedPacketSheet::open() {
    if (m_opening || m_opened) {
        co_return;
    }
    if (!m_payload || m_payload->packetId < 1) {
        setError(RedPacketTexts::invalidPacket());
        refresh();
        co_return;
    }
    // A packet marked as claimed goes on even if canOpen() refuses. That can happen after a failed
    // reply whose payload says claimed: m_opened is still false, so another tap asks the service
    // again.
    if (!m_payload->canOpen() && !m_payload->claimedByMe) {
        if (m_payload->status == u"finished") {
            setError(RedPacketTexts::tooLate());
        } else if (m_payload->isExpired()) {
            setError(RedPacketTexts::packetExpired());
        } else {
            setError(RedPacketTexts::cannotClaim());
        }
        refresh();
        co_return;
    }
    m_opening = true;
    m_error.reset();
    m_shakeStart = Clock::instance().monotonicMs();
    m_shake->start(16);
    refresh();
    // Copied before the wait: the reply is worked out against the packet as it was at the tap, and
    // its message is put into the language of that moment.
    const RedPacketPayload before = *m_payload;
    const QLocale locale(AppLocalizations::current().localeName());
    QPointer self(this);
    try {
        PageWait<ApiResponse<Json>> grabbing =
            whilePageLives(this, RedPacketActions::grab(before.packetId));
        const ApiResponse<Json> response = co_await std::move(grabbing);
        // The sheet may have been destroyed during the wait, so no member may be touched before
        // this check; the same holds after the other waits.
        if (!self) {
            co_return;
        }
        if (!response.success &&
            FailureClassifier::ofAtMostOnceApiCode(response.code) == FailureKind::unknownOutcome) {
            // The claim may have gone through: the button stays off until the packet's detail says.
            setError(FailureTexts::outcomeUnknown());
            refresh();
            PageWait<> reloading = whilePageLives(this, reloadAfterUnknownOutcome(before.packetId));
            co_await std::move(reloading);
            if (!self) {
                co_return;
            }
            m_opening = false;
            refresh();
            co_return;
        }
        m_opening = false;
        // A success without a result body counts as a failure, as there is nothing to read an
        // amount from.
        if (!response.success || !response.result) {
            const QString message = response.message.trimmed().isEmpty() ? RedPacketTexts::grabFailed()
                                                                          : response.message;
            setError(localizeRedPacketGrabMessage(locale, message));
        } else {
            const GrabOutcome outcome = readGrabReply(before, *response.result, locale);
            // Taken over on failure too, so a packet that has just run out is judged by its new
            // status at the next tap.
            m_payload = outcome.payload;
            if (!outcome.success) {
                setError(outcome.message);
            } else {
                m_opened = true;
                *m_grabbed = true;
                // With a reply amount of 0 and a payload amount of 1.5, the card shows 1.5.
                m_amount = outcome.amount > 0 ? std::optional(outcome.amount) : outcome.payload.myAmount;
            }
        }
    } catch (const std::exception& e) {
        // An exception from a wait lands here, possibly after the sheet is gone. Clearing
        // m_opening gives the button back; otherwise it would stay disabled with its ring showing.
        if (!self) {
            co_return;
        }
        m_opening = false;
        setError(QString::fromUtf8(e.what()));
    }
    refresh();
}

// Asks for the packet's detail to learn whether the claim went through. If it did, the amount page
// replaces the error; if not, or if nothing could be read, the unknown-outcome message stays.
// Redrawing and clearing m_opening are left to open().
QCoro::Task<> OpenRedPacketSheet::reloadAfterUnknownOutcome(qint64 packetId) {
    QPointer self(this);
    PageWait<ApiResponse<Json>> loading = whilePageLives(this, RedPacketActions::detail(packetId));
    const ApiResponse<Json> response = co_await std::move(loading);
    const std::optional<Json> fresh =
        response.result ? JsonReader::readObject(*response.result, "payload") : std::nullopt;
    if (!self || !fresh) {
        logDebug(kOpenRedPacketSheetTag, QStringLiteral("detail after an unknown outcome: nothing to read"));
        co_return;
    }
    m_payload = RedPacketPayload::fromJson(*fresh);
    if (m_payload->claimedByMe) {
        m_opened = true;
        *m_grabbed = true;
        m_amount = m_payload->myAmount;
        m_error.reset();
    }
}

void OpenRedPacketSheet::openDetail() {
    if (!m_payload) {
        return;
    }
    // The sheet and the id are passed as parameters, which are copied into the coroutine's frame.
    // Captures would live in the temporary lambda, which is gone once this statement ends, while
    // the coroutine may still be waiting.
    spawnDetached(this, [](QPointer<QWidget> over, qint64 packetId) -> QCoro::Task<> {
        PageWait<std::optional<nlohmann::ordered_json>> pushing =
            whilePageLives(over, RedPacketPage::push(over, new RedPacketDetailScreen(packetId)));
        co_await std::move(pushing);
    }(QPointer<QWidget>(this), m_payload->packetId), kOpenRedPacketSheetTag);
}

// A payload given by the caller goes before the sheet's own. It must be stored before finish(),
// because show() reads the slot when it resumes.
void OpenRedPacketSheet::close(std::optional<RedPacketPayload> payload) {
    *m_out = payload ? payload : m_payload;
    finish(0);
}

QRect OpenRedPacketSheet::cardGeometry() const {
    return m_card->geometry();
}

// The width is fixed first because the height of the wrapped labels depends on it. The card is
// then centred: 300 high in a sheet of 800, its top is at 250.
void OpenRedPacketSheet::placeCard() {
    m_card->setFixedWidth(cardWidth);
    m_card->adjustSize();
    const QSize size(cardWidth, m_card->sizeHint().height());
    m_card->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}
