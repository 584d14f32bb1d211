/*
 * Shows a form for putting money into a room red packet, checks the input and sends it once
 * through the controller. build() creates the widgets once; after that rebuild() copies the state
 * (rules, balance, delay, error, sending flag) into them, so a change of state is followed by a
 * rebuild(). The form starts with default rules and the controller's balance, and load() replaces
 * both when the service answers. send() validates, raises the sending flag and starts sendNow(),
 * which closes the sheet on success or puts the failure into the error line.
 */
#include "screens/live/live_red_packet_send_sheet.h"

#include "live/live_api.h"
#include "live/live_format.h"
#include "live/live_room_controller.h"
#include "widgets/live/live_style.h"
#include "screens/live/live_sheet_parts.h"
#include "theme/css_color.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/failure_classifier.h"
#include "utils/log.h"
#include "utils/shown_text.h"
#include "widgets/bottom_sheet.h"
#include "widgets/flow_layout.h"
#include "widgets/progress_ring.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QString kRpsTag = QStringLiteral("[Live]");
const QColor kRpsPanel{0x18, 0x18, 0x24, 0xF0};
const QColor kRpsAccent{0xE8, 0x46, 0x3A};
const QColor kRpsGold{0xFF, 0xD9, 0x8A};
const QColor kRpsError{0xFF, 0x6B, 0x6B};
const QColor kRpsText{0xFF, 0xFF, 0xFF};
const QColor kRpsDim{0xFF, 0xFF, 0xFF, 0x99};
const QColor kRpsFaint{0xFF, 0xFF, 0xFF, 0x14};
const QColor kRpsInput{0xFF, 0xFF, 0xFF, 0x0F};
const QColor kRpsSwitchOff{0xFF, 0xFF, 0xFF, 0x33};
constexpr int kRpsSide = 16;
constexpr int kRpsTop = 16;
constexpr int kRpsBottom = 20;
constexpr int kRpsTitlePx = 17;
constexpr int kRpsTextPx = 14;
constexpr int kRpsSmallPx = 12;
constexpr int kRpsLabelWidth = 76;
constexpr int kRpsRowHeight = 48;
constexpr int kRpsChipHeight = 32;
constexpr int kRpsChipGap = 8;
constexpr int kRpsButtonHeight = 46;
constexpr int kRpsSpinner = 20;
constexpr int kRpsGap = 12;
constexpr int kRpsTightGap = 2;
constexpr int kRpsRowPad = 12;
constexpr int kRpsSwitchWidth = 44;
constexpr int kRpsSwitchHeight = 24;
constexpr int kRpsKnobInset = 3;

// The sheet's own dark look: light text on the dark panel, the red accent for what is chosen, inputs
// without borders.
void applyRpsDarkTheme(QWidget* sheet) {
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, kRpsPanel);
    palette.setColor(QPalette::Base, kRpsInput);
    palette.setColor(QPalette::Text, kRpsText);
    palette.setColor(QPalette::WindowText, kRpsText);
    palette.setColor(QPalette::ButtonText, kRpsText);
    palette.setColor(QPalette::PlaceholderText, kRpsDim);
    palette.setColor(QPalette::Highlight, kRpsAccent);
    palette.setColor(QPalette::HighlightedText, kRpsText);
    sheet->setPalette(palette);
    // The markers fill from the lowest number up: the first call sets the four colours %1 to %4,
    // the next gives %5 the chip radius 32 / 2 = 16, then %6 takes the accent and %7 the button
    // radius 46 / 2 = 23. A new marker has to keep this order.
    sheet->setStyleSheet(
        QStringLiteral("QWidget#liveRedPacketSendSheet { background: transparent; }"
                       " QLineEdit { background: transparent; color: %1; border: none; font-size: 15px; }"
                       " QWidget#liveRedPacketRow { background: %2; border-radius: 10px; }"
                       " QPushButton#liveRedPacketChip { background: %3; color: %4; border: none;"
                       " border-radius: %5px; padding: 0 14px; font-size: 13px; }"
                       " QPushButton#liveRedPacketChip:checked { background: %6; color: %1; }"
                       " QPushButton#liveRedPacketSend { background: %6; color: %1; border: none;"
                       " border-radius: %7px; font-size: 15px; font-weight: 600; }")
            .arg(cssColor(kRpsText), cssColor(kRpsInput), cssColor(kRpsFaint), cssColor(kRpsDim))
            .arg(kRpsChipHeight / 2)
            .arg(cssColor(kRpsAccent))
            .arg(kRpsButtonHeight / 2));
}

// An on/off switch: a pill with a round knob, the accent colour when on.
class RpsSwitch : public QAbstractButton {
public:
    explicit RpsSwitch(QWidget* parent)
        : QAbstractButton(parent) {
        setCheckable(true);
        setFixedSize(kRpsSwitchWidth, kRpsSwitchHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isChecked() ? kRpsAccent : kRpsSwitchOff);
        const QRectF track = rect();
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        // With a track of 44 by 24 and an inset of 3 the knob is 18 wide; it sits at x 3 when off
        // and at 44 - 18 - 3 = 23 when on.
        const qreal knob = track.height() - 2 * kRpsKnobInset;
        const qreal x = isChecked() ? track.width() - knob - kRpsKnobInset : kRpsKnobInset;
        painter.setBrush(kRpsText);
        painter.drawEllipse(QRectF(x, kRpsKnobInset, knob, knob));
    }
};

} // namespace

// A number too large for qint64 also comes back as 0. Callers can't tell 0 from unreadable text,
// which is fine for a count, since liveRedPacketProblem() refuses any count below 1.
qint64 liveTypedWhole(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

QString liveRedPacketDelayLabel(qint64 seconds) {
    if (seconds == 0) {
        return QStringLiteral("立即开抢");
    }
    return formatLiveSpan(seconds) + QStringLiteral("后");
}

// Checks run from the single fields to their combination, and the first one that fails supplies
// the text. The later checks can therefore rely on an amount and a count that are each within the
// rules.
std::optional<QString> liveRedPacketProblem(const QString& amountText, const QString& countText,
                                            const LiveRedPacketRules& rules,
                                            std::optional<LiveMoney> balance) {
    const qint64 amount = liveTypedWhole(amountText);
    const qint64 count = liveTypedWhole(countText);
    if (amount < rules.minAmount || amount > rules.maxAmount) {
        return QStringLiteral("金额需在 %1~%2 元之间").arg(rules.minAmount).arg(rules.maxAmount);
    }
    if (count < 1 || count > rules.maxCount) {
        return QStringLiteral("个数需在 1~%1 之间").arg(rules.maxCount);
    }
    // Each packet must be able to hold one whole unit: 10 units in 10 packets pass, 9 units in 10
    // packets don't.
    if (amount < count) {
        return QStringLiteral("每个红包至少 1 元");
    }
    // The typed amount is in whole units and is converted first, so both sides are compared as
    // LiveMoney.
    if (balance && LiveMoney::fromUnits(amount) > *balance) {
        return QStringLiteral("余额不足");
    }
    return std::nullopt;
}

LiveRedPacketSendSheet::LiveRedPacketSendSheet(LiveRoomController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_balance(controller ? controller->balance() : std::nullopt) {
    setObjectName(QStringLiteral("liveRedPacketSendSheet"));
    applyRpsDarkTheme(this);
    // build() has to run first, because rebuild() and load() both work on the widgets it creates.
    // rebuild() then fills the form from the default rules, so it is usable before load() has an
    // answer.
    build();
    rebuild();
    spawnDetached(this, load(), kRpsTag);
}

void LiveRedPacketSendSheet::build() {
    // A QWidget subclass draws a stylesheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    // The form scrolls when the window is too low for all of it.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The form takes the viewport's width, so its wrapping labels break lines instead of running
    // off to the side, where no scroll bar is offered.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_form = new QWidget(m_scroll);
    m_scroll->setWidget(m_form);
    // setWidget turns filling on; the panel's colour shows through instead.
    m_form->setAutoFillBackground(false);
    outer->addWidget(m_scroll);
    auto* column = new QVBoxLayout(m_form);
    column->setContentsMargins(kRpsSide, kRpsTop, kRpsSide, kRpsBottom);
    column->setSpacing(kRpsGap);

    auto* titleRow = new QHBoxLayout();
    titleRow->addWidget(
        liveStyledLabel(QStringLiteral("发红包"), kRpsTitlePx, kRpsText, m_form, QFont::DemiBold));
    titleRow->addStretch(1);
    m_balanceLabel = liveStyledLabel(QString(), kRpsSmallPx + 1, kRpsGold, m_form);
    titleRow->addWidget(m_balanceLabel);
    column->addLayout(titleRow);

    m_expireLabel = liveStyledLabel(QString(), kRpsSmallPx, kRpsDim, m_form);
    m_expireLabel->setWordWrap(true);
    column->addWidget(m_expireLabel);

    m_amount = new QLineEdit(m_form);
    column->addWidget(field(QStringLiteral("总金额"), m_amount, QStringLiteral("元")));
    m_count = new QLineEdit(QStringLiteral("10"), m_form);
    column->addWidget(field(QStringLiteral("红包个数"), m_count, QStringLiteral("个")));
    // Connected after the count's initial "10" is in place. refresh() reaches labels and the send
    // button that are created further down, so a signal during construction would meet null
    // pointers.
    connect(m_amount, &QLineEdit::textChanged, this, &LiveRedPacketSendSheet::refresh);
    connect(m_count, &QLineEdit::textChanged, this, &LiveRedPacketSendSheet::refresh);

    column->addWidget(
        liveStyledLabel(QStringLiteral("开抢时间"), kRpsTextPx, kRpsText, m_form, QFont::DemiBold));
    // Stays empty here; buildChips() fills it at the end of build() and again when the service's
    // rules arrive.
    m_chipBox = new QWidget(m_form);
    auto* flow = new FlowLayout(kRpsChipGap, kRpsChipGap, m_chipBox);
    flow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_chipBox);
    m_delayHint = liveStyledLabel(QStringLiteral("倒计时红包能让观众留在直播间等待开抢"), kRpsSmallPx,
                                  kRpsGold, m_form);
    column->addWidget(m_delayHint);

    auto* followRow = new QHBoxLayout();
    auto* followTexts = new QVBoxLayout();
    followTexts->setSpacing(kRpsTightGap);
    followTexts->addWidget(
        liveStyledLabel(QStringLiteral("仅关注主播的粉丝可抢"), kRpsTextPx, kRpsText, m_form));
    followTexts->addWidget(liveStyledLabel(QStringLiteral("帮主播涨粉"), kRpsSmallPx, kRpsDim, m_form));
    followRow->addLayout(followTexts, 1);
    // Nothing listens to the switch: sendNow() reads its state at the moment of sending.
    m_follow = new RpsSwitch(m_form);
    m_follow->setCursor(Qt::PointingHandCursor);
    m_follow->setFocusPolicy(Qt::NoFocus);
    followRow->addWidget(m_follow, 0, Qt::AlignVCenter);
    column->addLayout(followRow);

    auto* blessingRow = new QWidget(m_form);
    blessingRow->setObjectName(QStringLiteral("liveRedPacketRow"));
    blessingRow->setAttribute(Qt::WA_StyledBackground);
    blessingRow->setFixedHeight(kRpsRowHeight);
    auto* blessingLine = new QHBoxLayout(blessingRow);
    blessingLine->setContentsMargins(kRpsRowPad, 0, kRpsRowPad, 0);
    m_blessing = new QLineEdit(blessingRow);
    m_blessing->setPlaceholderText(QStringLiteral("恭喜发财，大吉大利"));
    m_blessing->setMaxLength(maxBlessing);
    blessingLine->addWidget(m_blessing, 1);
    m_blessingCounter = liveStyledLabel(QString(), kRpsSmallPx, kRpsDim, blessingRow);
    blessingLine->addWidget(m_blessingCounter);
    // The counter follows the blessing field on its own and doesn't go through refresh(), so
    // typing a blessing leaves an error message standing. The call after the connect shows the
    // first "0/32", as no signal has fired yet.
    const auto count = [this] {
        m_blessingCounter->setText(QStringLiteral("%1/%2").arg(m_blessing->text().size()).arg(maxBlessing));
    };
    connect(m_blessing, &QLineEdit::textChanged, this, count);
    count();
    column->addWidget(blessingRow);

    m_errorLabel = liveStyledLabel(QString(), kRpsSmallPx + 1, kRpsError, m_form);
    m_errorLabel->setWordWrap(true);
    column->addWidget(m_errorLabel);

    m_send = new QPushButton(m_form);
    m_send->setObjectName(QStringLiteral("liveRedPacketSend"));
    m_send->setFixedHeight(kRpsButtonHeight);
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setFocusPolicy(Qt::NoFocus);
    // The spinner belongs to the button; rebuild() shows it and blanks the button's text for as
    // long as a send runs.
    m_spinner = liveButtonSpinner(m_send, kRpsSpinner, kRpsText);
    connect(m_send, &QPushButton::clicked, this, &LiveRedPacketSendSheet::send);
    column->addWidget(m_send);
    buildChips();
}

// Turns an existing input into a form row. The caller creates the input and keeps the pointer,
// while the row takes over as its parent here.
QWidget* LiveRedPacketSendSheet::field(const QString& label, QLineEdit* input, const QString& unit) {
    auto* row = new QWidget(m_form);
    row->setObjectName(QStringLiteral("liveRedPacketRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setFixedHeight(kRpsRowHeight);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(kRpsRowPad, 0, kRpsRowPad, 0);
    QLabel* name = liveStyledLabel(label, kRpsTextPx, kRpsText, row);
    name->setFixedWidth(kRpsLabelWidth);
    line->addWidget(name);
    input->setParent(row);
    input->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Seven digits cap the value at 9999999, so liveTypedWhole() can't overflow on these fields.
    // The validator additionally keeps signs, spaces and letters out of what the user types.
    input->setMaxLength(maxDigits);
    input->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(maxDigits)), input));
    input->setInputMethodHints(Qt::ImhDigitsOnly);
    line->addWidget(input, 1);
    line->addWidget(liveStyledLabel(unit, kRpsTextPx, kRpsText, row));
    return row;
}

// Replaces all chips with one per delay in the current rules. The old ones are deleted at once,
// which also takes them out of the layout; this works because only build() and load() call it,
// never a chip's own click handler. It leaves all chips unchecked, so a rebuild() must follow to
// mark the chosen one.
void LiveRedPacketSendSheet::buildChips() {
    for (QPushButton* chip : m_chips) {
        delete chip;
    }
    m_chips.clear();
    for (qint64 delay : m_rules.delaySeconds) {
        auto* chip = new QPushButton(liveRedPacketDelayLabel(delay), m_chipBox);
        chip->setObjectName(QStringLiteral("liveRedPacketChip"));
        chip->setCheckable(true);
        chip->setFixedHeight(kRpsChipHeight);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFocusPolicy(Qt::NoFocus);
        // rebuild() reads this property back to find out which chip stands for m_delay.
        chip->setProperty("delaySeconds", delay);
        connect(chip, &QPushButton::clicked, this, [this, delay] { chooseDelay(delay); });
        m_chipBox->layout()->addWidget(chip);
        m_chips.append(chip);
    }
    // Rules without delays leave no empty gap in the form.
    m_chipBox->setVisible(!m_chips.isEmpty());
}

// Goes to rebuild() directly, so unlike an edit of the amount or count it keeps an error message
// on show.
void LiveRedPacketSendSheet::chooseDelay(qint64 seconds) {
    m_delay = seconds;
    rebuild();
}

// Runs on each edit of the amount or count: the error spoke of the earlier input, so it goes
// before the form is redrawn.
void LiveRedPacketSendSheet::refresh() {
    m_error.reset();
    rebuild();
}

// Writes state into the widgets and changes no state itself. It sets placeholders but never the
// text of an input, since that would fire textChanged and come back here through refresh().
void LiveRedPacketSendSheet::rebuild() {
    m_balanceLabel->setVisible(m_balance.has_value());
    m_balanceLabel->setText(m_balance ? QStringLiteral("余额 %1 元").arg(formatLiveCoins(*m_balance))
                                      : QString());
    m_expireLabel->setText(QStringLiteral("拼手气红包，开抢后 %1 分钟未领完或下播时，剩余金额自动退回")
                               .arg(m_rules.expireMinutes));
    m_amount->setPlaceholderText(QStringLiteral("%1~%2").arg(m_rules.minAmount).arg(m_rules.maxAmount));
    m_count->setPlaceholderText(QStringLiteral("1~%1").arg(m_rules.maxCount));
    for (QPushButton* chip : m_chips) {
        // Exactly the chosen value's chip is checked, even when a tap tried to uncheck it.
        chip->setChecked(chip->property("delaySeconds").toLongLong() == m_delay);
    }
    // The hint speaks of a countdown, so it is hidden for a packet that opens at once.
    m_delayHint->setVisible(m_delay > 0);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    const qint64 amount = liveTypedWhole(m_amount->text());
    m_send->setEnabled(!m_sending);
    // Three cases: blank under the spinner while sending, the plain caption without a usable
    // amount, and with 20 typed "塞进红包 20 元".
    m_send->setText(m_sending     ? QString()
                    : amount <= 0 ? QStringLiteral("塞进红包")
                                  : QStringLiteral("塞进红包 %1 元").arg(amount));
    m_spinner->setVisible(m_sending);
    // Labels that appear or vanish change the form's height, so the surrounding layout has to ask
    // sizeHint() again.
    updateGeometry();
}

std::optional<QString> LiveRedPacketSendSheet::validate() const {
    return liveRedPacketProblem(m_amount->text(), m_count->text(), m_rules, m_balance);
}

// Content that sits in no bottom sheet counts as shown; inside one it counts only until the sheet
// has finished. The coroutines ask this after waiting, so a late answer doesn't touch a sheet that
// is on its way out.
bool LiveRedPacketSendSheet::shown() const {
    const BottomSheet* sheet = BottomSheet::of(this);
    return !sheet || !sheet->isFinished();
}

QCoro::Task<> LiveRedPacketSendSheet::load() {
    // The widget may be destroyed while the coroutine is suspended. Between the two waits only
    // locals are used, and after them members are reached through this pointer once it has been
    // checked.
    QPointer self(this);
    // Both requests run at once; each is awaited so neither outlives an answer we drop.
    PageWait<LiveRedPacketRules> rulesLoad = whilePageLives(this, LiveApi::redPacketRules());
    PageWait<LiveMoney> balanceLoad = whilePageLives(this, LiveApi::balance());
    std::optional<LiveRedPacketRules> rules;
    std::optional<LiveMoney> balance;
    std::optional<QString> failure;
    try {
        rules = co_await std::move(rulesLoad);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    try {
        balance = co_await std::move(balanceLoad);
    } catch (...) {
        // The first failure is kept: if the rules had already failed, the balance's error doesn't
        // replace it.
        failure = failure.value_or(errorText(std::current_exception()));
    }
    if (!self || !self->shown()) {
        co_return;
    }
    // Set on failure too, so loaded() says that the requests have ended, not that they succeeded.
    self->m_loaded = true;
    // One failed request drops both answers. The form goes on with its default rules and the
    // balance taken from the controller at construction, and the user sees no error.
    if (failure) {
        logDebug(kRpsTag, QStringLiteral("load red packet rules: ") + *failure);
        co_return;
    }
    // Reached only when neither wait threw, so the optional holds a value.
    self->m_rules = *rules;
    self->m_balance = balance;
    // The new rules may not offer the current choice. With delays of 60 and 300 a choice of 0
    // becomes 60; with an empty list it becomes 0.
    if (!self->m_rules.delaySeconds.contains(self->m_delay)) {
        self->m_delay = self->m_rules.delaySeconds.value(0, 0);
    }
    // New chips come before rebuild(), which checks the one that matches m_delay.
    self->buildChips();
    self->rebuild();
}

void LiveRedPacketSendSheet::send() {
    if (m_sending || !m_controller) {
        return;
    }
    // A problem found here ends in the error line, and no request is made.
    if (std::optional<QString> problem = validate()) {
        m_error = problem;
        rebuild();
        return;
    }
    // Set before the request starts so a second tap in the same turn finds it.
    m_sending = true;
    rebuild();
    spawnDetached(this, sendNow(), kRpsTag);
}

QCoro::Task<> LiveRedPacketSendSheet::sendNow() {
    QPointer self(this);
    const QString trimmed = m_blessing->text().trimmed();
    // A blessing of nothing but spaces is sent as none, not as an empty text.
    const std::optional<QString> blessing = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
    std::optional<QString> failure;
    bool unknown = false;
    try {
        // On an unknown outcome the room has reloaded the balance and its packets before this fails.
        PageWait<LiveRedPacket> sending = whilePageLives(
            this, m_controller->sendRedPacket(blessing, m_delay, m_follow->isChecked(),
                                              liveTypedWhole(m_amount->text()), liveTypedWhole(m_count->text())));
        co_await std::move(sending);
    } catch (...) {
        failure = ShownText::cut(shownFailureText(std::current_exception()), ShownText::messageChars);
        // Tells a send that certainly failed from one whose result isn't known; only the second
        // clears the form below.
        unknown = FailureClassifier::ofException(std::current_exception()) == FailureKind::unknownOutcome;
        logDebug(kRpsTag, QStringLiteral("send red packet: ") + *failure);
    }
    if (!self || !self->shown()) {
        co_return;
    }
    if (unknown) {
        // The packet may be in the room already: the form is not left ready to send it a second time.
        // Cleared first, since an edit takes the error line away.
        self->m_amount->clear();
        self->m_count->clear();
        self->m_blessing->clear();
        // The money may have been spent, so the reloaded balance replaces the old one; validate()
        // then measures the next amount against it. Without a controller or a balance the old
        // value stays.
        if (const std::optional<LiveMoney> balance =
                self->m_controller ? self->m_controller->balance() : std::nullopt) {
            self->m_balance = balance;
        }
    }
    if (!failure) {
        if (BottomSheet* sheet = BottomSheet::of(self)) {
            sheet->finish(1);
        }
    } else {
        // An ordinary failure keeps the inputs, so the user can correct them or tap again.
        self->m_error = failure;
    }
    // The flag falls only after the outcome has been handled, and the rebuild() after it enables
    // the button and shows the error.
    self->m_sending = false;
    self->rebuild();
}

QSize LiveRedPacketSendSheet::sizeHint() const {
    QSize hint = QWidget::sizeHint();
    // The live sheet is as wide as the window up to its cap, and it asks before it gives that width.
    const int w = isWindow() ? width() : qMin(window()->width(), BottomSheet::liveMaxWidth);
    if (w > 0 && m_form->layout()->hasHeightForWidth()) {
        // Measures the form's own layout for the expected width, because wrapped text grows taller
        // as the sheet gets narrower, and the scroll area around it wouldn't report that height.
        hint.setHeight(m_form->layout()->heightForWidth(w));
    }
    return hint;
}

void LiveRedPacketSendSheet::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the width affects how text wraps. Leaving out changes of height keeps a resize that
    // followed from the hint from asking for yet another layout.
    if (event->size().width() != event->oldSize().width()) {
        updateGeometry();
    }
}

// The content is created without a parent, so window() can name the real surrounding window only
// once it has been placed; the size is asked for again at that point.
void LiveRedPacketSendSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateGeometry();
}

QCoro::Task<> showLiveRedPacketSendSheet(QWidget* context, LiveRoomController* controller) {
    if (!context || !controller) {
        co_return;
    }
    auto* content = new LiveRedPacketSendSheet(controller);
    LiveSheetStyle style;
    style.panelColor = kRpsPanel;
    PageWait<std::optional<int>> showing =
        whilePageLives(context, BottomSheet::showLive(context, content, style));
    // The sheet's result is dropped: a caller learns that the wait is over, not whether a packet
    // was sent.
    co_await std::move(showing);
}
