/*
 * Shows the user's wealth level as a card with a progress bar above a list of the levels and their
 * perks. load() awaits a refresh from the registry and stores the answer or a failure mark, and
 * rebuild() turns these two into one of three views: spinner, retry or list. The header pointer
 * doubles as the sign that the list is built, so load() clears it whenever new data arrives. First
 * opening, retry and pull all run through load(), and the free functions at the top supply the
 * card's numbers and texts and the tiles' perks.
 */
#include "screens/live/live_wealth_screen.h"

#include "live/live_format.h"
#include "live/live_wealth_registry.h"
#include "screens/live/live_load_view.h"
#include "screens/live/live_sheet_parts.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/live/live_style.h"
#include "widgets/live/live_wealth_badge.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/page_header.h"
#include "widgets/progress_ring.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

const QString kWealthTag = QStringLiteral("[LiveWealth]");

const QColor kWealthPink{0xFF, 0x3D, 0x7F};
const QColor kWealthWhite{0xFF, 0xFF, 0xFF};
const QColor kWealthTrack{0xFF, 0xFF, 0xFF, 0x55};
const QColor kWealthBlack{0x00, 0x00, 0x00};
const QColor kWealthGrey{0x9E, 0x9E, 0x9E};
const QColor kWealthDark{0x22, 0x22, 0x28};
const QColor kWealthBorder{0xED, 0xED, 0xED};
const QColor kWealthSampleGround{0x1E, 0x1E, 0x24};
const QColor kWealthPageGround{0xF7, 0xF7, 0xFA};

constexpr int kWealthSide = 16;
constexpr int kWealthGap = 8;
constexpr int kWealthCardPad = 20;
constexpr int kWealthCardRadius = 16;
constexpr int kWealthBarHeight = 8;
constexpr int kWealthHeaderBadge = 24;
constexpr int kWealthTileBadge = 20;
constexpr int kWealthTileInset = 4;
constexpr int kWealthTilePad = 12;
constexpr int kWealthTileRadius = 12;
constexpr int kWealthSamplePadX = 8;
constexpr int kWealthSamplePadY = 2;
constexpr int kWealthPullTop = 8;
constexpr double kWealthBelowOpacity = 0.45;
constexpr double kWealthCurrentTint = 0.06;
constexpr int kWealthDarkenPercent = 35;

// Moves each channel the given percentage of the way, in whole numbers, and returns an opaque
// colour. Pink (255, 61, 127) mixed 35 percent towards black gives (166, 40, 83), since 255 * 35 /
// 100 is cut to 89. The percentage has to lie between 0 and 100 to keep the channels in range.
QColor wealthMix(const QColor& from, const QColor& to, int percent) {
    const auto mix = [percent](int a, int b) { return a + (b - a) * percent / 100; };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
}

// The white bar on its translucent track.
class WealthBar : public QWidget {
public:
    // The value is a share from 0 to 1 and is not checked here; liveWealthProgress() supplies it
    // already bounded.
    WealthBar(double value, QWidget* parent)
        : QWidget(parent)
        , m_value(value) {
        setFixedHeight(kWealthBarHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal radius = height() / 2.0;
        QPainterPath track;
        track.addRoundedRect(QRectF(rect()), radius, radius);
        p.fillPath(track, kWealthTrack);
        // At zero the track stays bare. Otherwise the fill takes its share of the width: 0.25 of a
        // 320 pixel bar is 80 pixels.
        if (m_value > 0) {
            QPainterPath bar;
            bar.addRoundedRect(QRectF(0, 0, width() * m_value, height()), radius, radius);
            p.fillPath(bar, kWealthWhite);
        }
    }

private:
    double m_value;
};

// The note below the levels: wrapped, and as high as its text at the width it is given.
class WealthNote : public QLabel {
public:
    explicit WealthNote(QWidget* parent = nullptr)
        : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setContentsMargins(kWealthSide, kWealthGap, kWealthSide, kWealthSide);
        setFont(LiveStyle::font(font(), 12));
        setStyleSheet(QStringLiteral("color: %1;").arg(kWealthGrey.name()));
        setText(QStringLiteral(
            "在直播间使用余额赠送礼物即可累计财富值（背包礼物不计），达到门槛自动升级，等级永久有效。"));
    }

    // A wrapped label's own hint picks a width by itself, so the height is worked out for the real
    // width instead. The value 360 stands in until the note has been given a width.
    QSize sizeHint() const override {
        const int w = width() > 0 ? width() : 360;
        return {w, heightForWidth(w)};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // The hint depends on the width alone. Reacting to height changes as well would ask for a
        // new layout each time the hinted height is applied.
        if (event->oldSize().width() != event->size().width()) {
            updateGeometry();
        }
    }
};

} // namespace

// Gives the share of the way from the current level's threshold to the next one's. With thresholds
// 100 and 500 and an amount of 200 it is (200 - 100) / (500 - 100) = 0.25. Without a next level
// the bar is full.
double liveWealthProgress(const LiveWealth& wealth) {
    const std::optional<LiveWealthLevel> next = wealth.next();
    if (!next) {
        return 1;
    }
    const std::optional<LiveWealthLevel> current = wealth.current();
    // Without a current level the stretch starts at zero, so 30 towards a first threshold of 100
    // gives 0.3.
    const double base = current ? current->minAmount : 0;
    const double span = next->minAmount - base;
    // A current level not yet reached can put the next threshold at or below its own.
    if (!(span > 0)) {
        return 0;
    }
    // The amount can lie below the current level's threshold or beyond the next one, because level
    // and amount are separate values; the bounds keep the bar inside its track.
    return qBound(0.0, (wealth.amount - base) / span, 1.0);
}

// Tells how much is missing to the next level: 300 for a threshold of 500 and an amount of 200.
// With neither a next nor a current level the text is empty, and the header then hides its label.
QString liveWealthNextText(const LiveWealth& wealth) {
    if (const std::optional<LiveWealthLevel> next = wealth.next()) {
        // The three texts go into one arg() call, which fills them in a single pass, so a level
        // name that contains a percent mark and a digit is not taken for a placeholder.
        return QStringLiteral("距离 Lv.%1 %2 还差 %3")
            .arg(QString::number(next->level), next->name, formatLiveAmount(next->minAmount - wealth.amount));
    }
    return wealth.current() ? QStringLiteral("已达到最高等级") : QString();
}

// The badge perk belongs to every level. An entry effect other than the two known values adds
// nothing, so an unfamiliar one leaves the list shorter without failing.
QStringList liveWealthPerks(const LiveWealthLevel& level) {
    QStringList perks{QStringLiteral("专属勋章")};
    if (level.danmakuColor) {
        perks << QStringLiteral("彩色弹幕");
    }
    if (level.entryEffect == u"banner") {
        perks << QStringLiteral("进场飘条");
    } else if (level.entryEffect == u"animation") {
        perks << QStringLiteral("进场飘条 + 全屏动画");
    }
    return perks;
}

// ---- LiveWealthHeader

LiveWealthHeader::LiveWealthHeader(LiveWealthRegistry& levels, const LiveWealth& wealth, QWidget* parent)
    : QWidget(parent)
    , m_progress(liveWealthProgress(wealth)) {
    setObjectName(QStringLiteral("wealthHeader"));
    const std::optional<LiveWealthLevel> current = wealth.current();
    // Falls back to pink in two cases: there is no current level, or its colour text cannot be
    // parsed.
    m_colour = (current ? parseHexColor(current->badgeColor) : std::nullopt).value_or(kWealthPink);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kWealthCardPad, kWealthCardPad, kWealthCardPad, kWealthCardPad);
    column->setSpacing(kWealthGap);
    // Exactly one of the badge and the "no level" label is created, and badgeText() relies on
    // that.
    if (current) {
        auto* badge = new LiveWealthBadge(levels, current->level, kWealthHeaderBadge, true, this);
        m_badge = badge;
        column->addWidget(badge, 0, Qt::AlignLeft);
    } else {
        m_noLevel = liveStyledLabel(QStringLiteral("暂无等级"), 16, kWealthWhite, this, QFont::DemiBold);
        column->addWidget(m_noLevel);
    }
    m_amount = liveStyledLabel(QStringLiteral("累计财富值 ") + formatLiveAmount(wealth.amount), 14,
                               kWealthWhite, this);
    m_amount->setObjectName(QStringLiteral("wealthAmount"));
    column->addWidget(m_amount);
    column->addWidget(new WealthBar(m_progress, this));
    m_next = liveStyledLabel(liveWealthNextText(wealth), 12, kWealthWhite, this);
    m_next->setObjectName(QStringLiteral("wealthNext"));
    m_next->setVisible(!m_next->text().isEmpty());
    column->addWidget(m_next);
}

// The cast holds because the constructor stores nothing but a LiveWealthBadge in m_badge, and does
// so whenever m_noLevel stays null.
QString LiveWealthHeader::badgeText() const {
    return m_noLevel ? m_noLevel->text() : static_cast<LiveWealthBadge*>(m_badge)->text();
}

QString LiveWealthHeader::amountText() const {
    return m_amount->text();
}

QString LiveWealthHeader::nextText() const {
    return m_next->text();
}

void LiveWealthHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient runs from corner to corner, from the level's own colour to a version darkened
    // by kWealthDarkenPercent.
    QLinearGradient ground(rect().topLeft(), rect().bottomRight());
    ground.setColorAt(0, m_colour);
    ground.setColorAt(1, wealthMix(m_colour, kWealthBlack, kWealthDarkenPercent));
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), kWealthCardRadius, kWealthCardRadius);
    p.fillPath(card, ground);
}

// ---- LiveWealthLevelTile

LiveWealthLevelTile::LiveWealthLevelTile(LiveWealthRegistry& levels, const LiveWealthLevel& level,
                                         bool isCurrent, bool reached, QWidget* parent)
    : QWidget(parent)
    , m_current(isCurrent)
    , m_reached(reached) {
    // The level's number is part of the object name, so a single tile can be looked up, such as
    // wealthLevel3.
    setObjectName(QStringLiteral("wealthLevel%1").arg(level.level));
    auto* row = new QHBoxLayout(this);
    // The card is painted inside the widget, so the margins add the card's inset to its padding:
    // 16 + 12 = 28 at the sides and 4 + 12 = 16 above and below. They have to change along with
    // the inset in paintEvent().
    row->setContentsMargins(kWealthSide + kWealthTilePad, kWealthTileInset + kWealthTilePad,
                            kWealthSide + kWealthTilePad, kWealthTileInset + kWealthTilePad);
    row->setSpacing(kWealthTilePad);

    auto* badge = new LiveWealthBadge(levels, level.level, kWealthTileBadge, true, this);
    if (!reached) {
        auto* faded = new QGraphicsOpacityEffect(badge);
        faded->setOpacity(kWealthBelowOpacity);
        // The badge takes ownership of the effect, so it needs no deletion here.
        badge->setGraphicsEffect(faded);
    }
    row->addWidget(badge);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(kWealthTileInset);
    // This stretch and its twin at the end centre the texts vertically, with or without the sample
    // line.
    middle->addStretch(1);
    m_perks = liveStyledLabel(liveWealthPerks(level).join(QStringLiteral(" · ")), 13, kWealthDark, this);
    m_perks->setObjectName(QStringLiteral("wealthPerks"));
    m_perks->setWordWrap(true);
    middle->addWidget(m_perks);
    // The sample needs a colour that parses, whereas the perk text needs just a colour that is
    // set, so a tile can list the perk and show no sample.
    if (const std::optional<QColor> danmaku = parseHexColor(level.danmakuColor)) {
        m_sample = liveStyledLabel(QStringLiteral("弹幕效果示例"), 11, *danmaku, this);
        m_sample->setObjectName(QStringLiteral("wealthSample"));
        m_sample->setContentsMargins(kWealthSamplePadX, kWealthSamplePadY, kWealthSamplePadX,
                                     kWealthSamplePadY);
        // This replaces the label's whole style sheet, so the text colour has to be given again
        // next to the background.
        m_sample->setStyleSheet(QStringLiteral("background: %1; border-radius: 9px; color: %2;")
                                    .arg(kWealthSampleGround.name(), danmaku->name()));
        middle->addWidget(m_sample, 0, Qt::AlignLeft);
    }
    middle->addStretch(1);
    row->addLayout(middle, 1);

    // With an amount of 600, level 2 current and thresholds of 100, 500 and 1000, the tiles read
    // 已达成, 当前 and the formatted 1000. A tile not yet reached shows its threshold even if it is the
    // current level.
    const QString state = reached ? (isCurrent ? QStringLiteral("当前") : QStringLiteral("已达成"))
                                  : formatLiveAmount(level.minAmount);
    m_state = liveStyledLabel(state, 13, reached ? kWealthPink : kWealthGrey, this, QFont::DemiBold);
    m_state->setObjectName(QStringLiteral("wealthState"));
    row->addWidget(m_state);
}

QString LiveWealthLevelTile::perksText() const {
    return m_perks->text();
}

QString LiveWealthLevelTile::stateText() const {
    return m_state->text();
}

void LiveWealthLevelTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel puts the one pixel outline on pixel centres, so it is drawn sharp and not
    // spread over two rows. The vertical inset of 4 on each tile leaves about 8 between
    // neighbouring cards.
    const QRectF card = QRectF(rect()).adjusted(kWealthSide + 0.5, kWealthTileInset + 0.5, -kWealthSide - 0.5,
                                                -kWealthTileInset - 0.5);
    QPainterPath box;
    box.addRoundedRect(card, kWealthTileRadius, kWealthTileRadius);
    QColor ground = kWealthWhite;
    // The tint takes the place of the white ground and is nearly transparent, so the page's colour
    // shows through the current level's card.
    if (m_current) {
        QColor tint = kWealthPink;
        tint.setAlphaF(kWealthCurrentTint);
        ground = tint;
    }
    p.fillPath(box, ground);
    p.setPen(QPen(m_current ? kWealthPink : kWealthBorder, 1));
    p.drawPath(box);
}

// ---- LiveWealthScreen

LiveWealthScreen::LiveWealthScreen(LiveWealthRegistry& levels, QWidget* parent)
    : QWidget(parent)
    , m_levels(levels)
    , m_view(new LiveLoadView(QStringLiteral("wealth"), LiveWealthLevelTile::height, kWealthPullTop, this)) {
    setObjectName(QStringLiteral("LiveWealthScreen"));
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, kWealthPageGround);
    setPalette(ground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(
        PageHeader::rowWithBack(this, QStringLiteral("财富等级"), [this] { Q_EMIT closeRequested(); }));

    m_view->retryButton()->setText(QStringLiteral("加载失败，点击重试"));
    connect(m_view, &LiveLoadView::retryClicked, this, [this] { spawnDetached(this, load(), kWealthTag); });
    connect(m_view, &LiveLoadView::pulled, this, &LiveWealthScreen::pullRefresh);
    // The end of a pull changes what showsPullIndicator() reports, so it is passed on as a change
    // of the screen.
    connect(m_view, &LiveLoadView::pullEnded, this, &LiveWealthScreen::changed);
    column->addWidget(m_view, 1);

    rebuild();
    // Started after the view is built and connected, since load() calls rebuild() before its first
    // wait.
    spawnDetached(this, load(), kWealthTag);
}

// Fetches the levels and swaps the screen's state. It reports failure through m_failed and the
// retry view.
QCoro::Task<> LiveWealthScreen::load() {
    QPointer self(this);
    // Clearing the mark before rebuild() turns a retry view back into the spinner. During a pull
    // m_wealth is still set, so the old list stays visible while the refresh runs.
    m_failed = false;
    rebuild();
    PageWait<std::optional<LiveWealth>> refreshing = whilePageLives(this, m_levels.refresh(true));
    std::optional<LiveWealth> answer = co_await std::move(refreshing);
    // The screen may have been closed during the wait, so no member is touched before this test.
    if (!self) {
        co_return;
    }
    // Has to come before the move below, which takes the answer's content. An empty answer also
    // replaces the earlier levels, so a pull that fails ends in the retry view.
    m_failed = !answer;
    m_wealth = std::move(answer);
    // These pointers are just dropped here. A null header is what makes rebuild() create the card
    // and rows anew; left set, it would keep showing the old numbers.
    m_header = nullptr;
    m_noLevels = nullptr;
    rebuild();
}

void LiveWealthScreen::pullRefresh() {
    // One pull's reload at a time.
    if (m_view->pulling()) {
        return;
    }
    m_view->runPull(load());
    Q_EMIT changed();
}

ProgressRing* LiveWealthScreen::spinner() const {
    return m_view->spinner();
}

QPushButton* LiveWealthScreen::retryButton() const {
    return m_view->retryButton();
}

MemberRowList* LiveWealthScreen::list() const {
    return m_view->list();
}

bool LiveWealthScreen::showsPullIndicator() const {
    return m_view->showsPullIndicator();
}

// Collects the tiles that have a widget at the moment, so the result can be shorter than the
// number of levels.
QList<LiveWealthLevelTile*> LiveWealthScreen::levelTiles() const {
    QList<LiveWealthLevelTile*> tiles;
    // The list may still hold rows from an earlier load while the spinner or retry view is
    // showing, and those must not be reported.
    if (!m_view->showsList()) {
        return tiles;
    }
    MemberRowList* rows = m_view->list();
    for (int i = 0; i < rows->rowCount(); ++i) {
        if (auto* tile = qobject_cast<LiveWealthLevelTile*>(rows->rowWidget(i))) {
            tiles.append(tile);
        }
    }
    return tiles;
}

// Brings the view in line with m_wealth and m_failed and can be called at any time. With data
// present and the header already built, it just shows the list again and leaves the rows alone.
void LiveWealthScreen::rebuild() {
    if (!m_wealth) {
        if (m_failed) {
            m_view->showRetry();
        } else {
            m_view->showSpinner();
        }
        Q_EMIT changed();
        return;
    }
    if (!m_header) {
        // The row builder below keeps this copy, because it is called after this method returns,
        // and m_wealth may be replaced by then.
        const LiveWealth wealth = *m_wealth;
        auto* top = new QWidget;
        auto* column = new QVBoxLayout(top);
        column->setContentsMargins(kWealthSide, kWealthSide, kWealthSide, kWealthGap);
        column->setSpacing(kWealthSide);
        m_header = new LiveWealthHeader(m_levels, wealth, top);
        column->addWidget(m_header);
        column->addWidget(liveStyledLabel(QStringLiteral("等级特权"), 16, kWealthDark, top, QFont::DemiBold));
        if (wealth.levels.isEmpty()) {
            m_noLevels = liveStyledLabel(QStringLiteral("暂未开放等级"), 13, kWealthGrey, top);
            m_noLevels->setObjectName(QStringLiteral("wealthNoLevels"));
            column->addWidget(m_noLevels);
        }
        LiveWealthRegistry* levels = &m_levels;
        m_view->list()->setRows(
            int(wealth.levels.size()), [wealth, levels](int index, QWidget* parent) -> QWidget* {
                const LiveWealthLevel& level = wealth.levels[index];
                // Current is decided by the level's number and reached by the amount, so the two
                // can differ. With an amount of 600, thresholds 100 and 500 are reached and 1000
                // is not.
                return new LiveWealthLevelTile(*levels, level, level.level == wealth.level,
                                               wealth.amount >= level.minAmount, parent);
            });
        // The card is attached as the list's header and the note as its footer, so both belong to
        // the list's content and are replaced along with its rows after a new load.
        m_view->list()->setHeader(top);
        m_view->list()->setFooter(new WealthNote);
    }
    m_view->showList();
    Q_EMIT changed();
}
