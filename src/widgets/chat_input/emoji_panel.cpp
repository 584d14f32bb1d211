/*
 * Builds an emoji picker whose two grids, recent and full, paint their own cells and report a
 * click through a callback. A pick runs from EmojiGrid::mouseReleaseEvent to EmojiPanel::pick,
 * which hands the emoji to the host and then stores it as recent in a detached task. The recent
 * list is read on the first show, and its title and grid stay hidden until a list with entries
 * arrives. Whether the ground counts as dark is decided once, in the constructor, and the titles,
 * grids and backspace button take their colours from that.
 */
#include "widgets/chat_input/emoji_panel.h"

#include "l10n/app_localizations.h"
#include "services/recent_emojis.h"
#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "theme/emoji_font.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/svg_icon.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The panel's own greys over its light or dark ground.
constexpr QColor kTitleOnDark(255, 255, 255, 138);
constexpr QColor kTitleOnLight(0, 0, 0, 115);
constexpr QColor kBackspaceOnDark(0x3A, 0x3A, 0x3C);
constexpr QColor kBackspaceIconOnDark(255, 255, 255, 179);
constexpr QColor kBackspaceIconOnLight(0, 0, 0, 138);
constexpr QColor kPressedOnDark(255, 255, 255, 30);
constexpr QColor kPressedOnLight(0, 0, 0, 20);
constexpr int kBackspaceShadowAlpha = 90;

constexpr int sideInset = 8;
constexpr int bottomInset = 64;
constexpr int backspaceWidth = 52;
constexpr int backspaceHeight = 40;
constexpr int backspaceOffset = 12;

QFont emojiFont() {
    return colourEmojiFont(EmojiGrid::emojiPixelSize);
}

} // namespace

const QStringList& EmojiPanel::allEmojis() {
    // Built on the first call and shared afterwards. Adjacent literals join into one string, so
    // the space that ends a line keeps its last emoji apart from the next line's first. U+FE0F
    // after the two escaped characters asks for their coloured form instead of the plain text
    // glyph.
    static const QStringList emojis =
        QString::fromUtf8(
            "😀 😃 😄 😁 😆 😅 🤣 😂 🙂 🙃 😉 😊 😇 🥰 😍 🤩 "
            "😘 😗 😚 😙 😋 😛 😜 🤪 😝 🤑 🤗 🤭 🤫 🤔 🤐 🤨 "
            "😐 😑 😶 😏 😒 🙄 😬 😌 😔 😪 🤤 😴 😷 🤒 🤕 🤢 "
            "🤮 🥵 🥶 🥴 😵 🤯 🤠 🥳 😎 🤓 🧐 😕 😟 🙁 😮 😯 "
            "😲 😳 🥺 😦 😧 😨 😰 😥 😢 😭 😱 😖 😣 😞 😓 😩 "
            "😫 🥱 😤 😡 😠 🤬 😈 👿 💀 💩 🤡 👻 👽 🤖 😺 😸 "
            "👍 👎 👏 🙌 👐 🤝 🙏 💪 \u270C\uFE0F 🤞 🤟 🤘 👌 🤙 👋 ✊ "
            "\u2764\uFE0F 🧡 💛 💚 💙 💜 🖤 🤍 💔 💕 💞 💓 💗 💖 💘 💝 "
            "🌹 🌸 🌺 🌻 🌈 ⭐ 🌟 ✨ ⚡ 🔥 💥 🎉 🎊 🎁 🎈 🏆 "
            "🍉 🍓 🍒 🍑 🍭 🍬 🍰 🎂 🍺 🍻 🥂 ☕ 🧋 🍗 🍔 🍟 "
            "🐶 🐱 🐭 🐰 🦊 🐻 🐼 🐨 🐯 🦁 🐷 🐸 🐵 🐔 🐧 🦄 "
            "💯 🆗 🆒 🔝 💰 💎 👑 🚀 🎵 🎶 🎤 📣 💤 💢 💦 👀")
            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return emojis;
}

double EmojiPanel::luminance(const QColor& color) {
    const auto channel = [](double c) {
        // Undoes the sRGB gamma: a straight line near black, a power curve above it. A channel of
        // 128/255 = 0.502 becomes about 0.216, well below half.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    // The weights add up to 1, so white gives 1 and black 0; alpha plays no part. With the
    // constructor's limit of 0.4, a grey of 169 (about 0.397) still counts as dark and one of 170
    // (about 0.402) as light.
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// Members are initialised in the order the class declares them, so m_dark must stay declared ahead
// of the grids that receive it. The titles and grids start without a parent and become children of
// the content widget when its layout takes them.
EmojiPanel::EmojiPanel(std::function<void(const QString&)> onPick, std::function<void()> onBackspace,
                       const QColor& backgroundColor, QWidget* parent)
    : QWidget(parent)
    , m_onPick(std::move(onPick))
    , m_onBackspace(std::move(onBackspace))
    , m_background(backgroundColor)
    , m_dark(luminance(backgroundColor) < 0.4)
    , m_scroll(new QScrollArea(this))
    , m_recentTitle(new QLabel(AppLocalizations::emojiPanelRecentTitle.toString()))
    , m_recentGrid(new EmojiGrid(m_dark, [this](const QString& e) { pick(e); }))
    , m_allTitle(new QLabel(AppLocalizations::emojiPanelAllTitle.toString()))
    , m_allGrid(new EmojiGrid(m_dark, [this](const QString& e) { pick(e); }))
    , m_backspace(new QPushButton(this)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("emojiPanel"));
    const QColor titleColor = m_dark ? kTitleOnDark : kTitleOnLight;
    for (QLabel* title : {m_recentTitle, m_allTitle}) {
        title->setTextFormat(Qt::PlainText);
        QFont font = title->font();
        font.setPixelSize(12);
        title->setFont(font);
        title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(titleColor)));
    }
    m_allGrid->setEmojis(allEmojis());
    // Hidden widgets take no room in the layout, so the full set starts at the top until
    // loadRecent has something to show.
    m_recentTitle->hide();
    m_recentGrid->hide();

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("emojiPanelContent"));
    // The selector names this one widget, so the rule does not cascade to the titles and grids
    // inside it.
    content->setStyleSheet(QStringLiteral("QWidget#emojiPanelContent { background: transparent; }"));
    auto* layout = new QVBoxLayout(content);
    // Room at the bottom so the last line can scroll clear of the backspace button.
    layout->setContentsMargins(sideInset, tokens.spacingMedium, sideInset, bottomInset);
    layout->setSpacing(tokens.spacingSmall);
    layout->addWidget(m_recentTitle);
    layout->addWidget(m_recentGrid);
    layout->addWidget(m_allTitle);
    layout->addWidget(m_allGrid);
    // Takes up spare height, so that a tall panel does not spread the titles and grids apart.
    layout->addStretch();
    m_scroll->setWidget(content);
    // Lets the content follow the viewport's width, from which the grids work out their columns
    // and height.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);

    m_backspace->setObjectName(QStringLiteral("emojiBackspace"));
    // Without focus of its own the button can be clicked while the caret stays in the field being
    // edited.
    m_backspace->setFocusPolicy(Qt::NoFocus);
    m_backspace->setCursor(Qt::PointingHandCursor);
    m_backspace->setFixedSize(backspaceWidth, backspaceHeight);
    const QColor buttonColor = m_dark ? kBackspaceOnDark : QColor(Qt::white);
    const QColor iconColor = m_dark ? kBackspaceIconOnDark : kBackspaceIconOnLight;
    m_backspace->setStyleSheet(
        QStringLiteral("QPushButton#emojiBackspace { background: %1; border: none; border-radius: 8px; }")
            .arg(cssColor(buttonColor)));
    m_backspace->setIcon(QIcon(
        svgIconPixmap(QStringLiteral(":/icons/composer_backspace.svg"), 20, iconColor, devicePixelRatioF())));
    m_backspace->setIconSize(QSize(20, 20));
    auto* shadow = new QGraphicsDropShadowEffect(m_backspace);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    shadow->setColor(AppTheme::current().shadowAt(kBackspaceShadowAlpha));
    m_backspace->setGraphicsEffect(shadow);
    connect(m_backspace, &QPushButton::clicked, this, [this] {
        if (m_onBackspace) {
            m_onBackspace();
        }
    });
}

// An empty callback is allowed; the emoji is stored as recent all the same.
void EmojiPanel::pick(const QString& emoji) {
    if (m_onPick) {
        m_onPick(emoji);
    }
    // This panel keeps the row it loaded; the next panel shows the new order.
    spawnDetached(nullptr, RecentEmojis::add(emoji), QStringLiteral("[EmojiPanel]"));
}

void EmojiPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_loadStarted) {
        // Set before the read starts and not cleared again, so hiding and reshowing the panel
        // starts no second read.
        m_loadStarted = true;
        loadRecent();
    }
    placeBackspace();
}

void EmojiPanel::loadRecent() {
    QPointer<EmojiPanel> self(this);
    // The panel is passed as an argument, not captured: a coroutine keeps copies of its parameters
    // in its own frame, while captures live in the lambda object, which is gone once loadRecent
    // returns.
    auto loading = [](QPointer<EmojiPanel> panel) -> QCoro::Task<> {
        PageWait<QStringList> reading = whilePageLives(panel, RecentEmojis::load());
        const QStringList recent = co_await std::move(reading);
        // The panel may have been destroyed or hidden during the wait. The pointer is tested
        // first, since isVisible needs a living panel; in both cases the list is dropped and
        // recentLoaded is not emitted.
        if (!panel || !panel->isVisible()) {
            co_return;
        }
        panel->m_recent = recent;
        panel->m_recentGrid->setEmojis(recent);
        // An empty list keeps both the title and the grid hidden, so no heading stands over
        // nothing; the signal below is still emitted.
        panel->m_recentTitle->setVisible(!recent.isEmpty());
        panel->m_recentGrid->setVisible(!recent.isEmpty());
        Q_EMIT panel->recentLoaded();
    };
    spawnDetached(this, loading(self), QStringLiteral("[EmojiPanel]"));
}

void EmojiPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The panel itself has no layout: the scroll area gets the whole rectangle and the button is
    // placed on top of it by hand.
    m_scroll->setGeometry(rect());
    placeBackspace();
}

void EmojiPanel::placeBackspace() {
    // Measured from the bottom-right corner: in a panel of 320 x 250 the button lands at x = 320 -
    // 12 - 52 = 256, y = 250 - 12 - 40 = 198. Raising it keeps it above the scroll area, which is
    // its sibling.
    m_backspace->move(width() - backspaceOffset - backspaceWidth,
                      height() - backspaceOffset - backspaceHeight);
    m_backspace->raise();
}

void EmojiPanel::setCornerRadius(int radius) {
    m_radius = radius;
    update();
}

void EmojiPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The scroll area and its content are transparent, so this rounded shape is the ground seen
    // behind the emoji.
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(path, m_background);
}

EmojiGrid::EmojiGrid(bool dark, std::function<void(const QString&)> onPick, QWidget* parent)
    : QWidget(parent)
    , m_dark(dark)
    , m_onPick(std::move(onPick)) {
    // Without tracking, Qt sends move events only while a button is held, and the hover highlight
    // would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth, since the height depends on how many columns fit.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void EmojiGrid::setEmojis(const QStringList& emojis) {
    m_emojis = emojis;
    // Both are indexes into the old list. Resetting them also keeps a release after the change
    // from picking an entry that is no longer there.
    m_hovered = -1;
    m_pressed = -1;
    // A different count can mean a different number of rows, so the layout has to ask for the
    // height again.
    updateGeometry();
    update();
}

int EmojiGrid::columnsFor(int width) const {
    // As many columns as cells of at most 46 px fill the width.
    return qMax(1, (width + maxCellWidth - 1) / maxCellWidth);
}

int EmojiGrid::heightForWidth(int width) const {
    const int columns = columnsFor(width);
    // Rounds up so that a partly filled last row counts: 17 emoji in 7 columns give (17 + 6) / 7 =
    // 3 rows, 132 px. An empty list gives 0.
    const int rows = (int(m_emojis.size()) + columns - 1) / columns;
    return rows * cellHeight;
}

QSize EmojiGrid::sizeHint() const {
    return {16 * maxCellWidth, heightForWidth(16 * maxCellWidth)};
}

QRect EmojiGrid::cellRect(int index) const {
    const int columns = columnsFor(width());
    const double cellWidth = double(width()) / columns;
    const int row = index / columns;
    const int column = index % columns;
    // Both edges are rounded from the fractional width, so neighbours share an edge without gap or
    // overlap. At 320 px and 7 columns the first cell spans 0 to 46 and the second 46 to 91.
    const int left = int(std::round(column * cellWidth));
    const int right = int(std::round((column + 1) * cellWidth));
    return QRect(left, row * cellHeight, right - left, cellHeight);
}

int EmojiGrid::indexAt(const QPoint& pos) const {
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= width()) {
        return -1;
    }
    const int columns = columnsFor(width());
    // Must mirror cellRect's columns. At 320 px, x = 100 falls in column 2 and y = 50 in row 1,
    // which makes index 9. The upper bound guards the last column against rounding in the
    // division.
    const int column = qMin(columns - 1, int(pos.x() / (double(width()) / columns)));
    const int index = (pos.y() / cellHeight) * columns + column;
    // Blank cells after the last emoji and the space below the rows also count as no cell.
    return index < m_emojis.size() ? index : -1;
}

void EmojiGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(emojiFont());
    const QColor highlight = m_dark ? kPressedOnDark : kPressedOnLight;
    for (int i = 0; i < m_emojis.size(); ++i) {
        const QRect cell = cellRect(i);
        if (i == m_hovered || i == m_pressed) {
            QPainterPath path;
            path.addRoundedRect(cell.adjusted(1, 1, -1, -1), 8, 8);
            painter.fillPath(path, i == m_pressed ? highlight.darker(110) : highlight);
        }
        painter.setPen(m_dark ? Qt::white : Qt::black);
        painter.drawText(cell, Qt::AlignCenter, m_emojis.at(i));
    }
}

void EmojiGrid::mouseMoveEvent(QMouseEvent* event) {
    const int index = indexAt(event->position().toPoint());
    // Repaints only when the pointer enters another cell, not on every pixel moved.
    if (index != m_hovered) {
        m_hovered = index;
        update();
    }
}

void EmojiGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = indexAt(event->position().toPoint());
        update();
    }
}

void EmojiGrid::mouseReleaseEvent(QMouseEvent* event) {
    // Copied and cleared first, so that no early return leaves the cell highlighted.
    const int pressed = m_pressed;
    m_pressed = -1;
    update();
    // A pick needs the left button released over the cell it was pressed on; dragging to another
    // cell cancels it.
    if (event->button() != Qt::LeftButton || pressed < 0 || indexAt(event->position().toPoint()) != pressed) {
        return;
    }
    if (m_onPick) {
        m_onPick(m_emojis.at(pressed));
    }
}

void EmojiGrid::leaveEvent(QEvent*) {
    // No further move events come once the pointer has left, so the highlight has to be dropped
    // here.
    m_hovered = -1;
    update();
}
