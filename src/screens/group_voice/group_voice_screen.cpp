/*
 * Draws the group voice room as a full dark page over a window and rebuilds it from the shared
 * GroupVoiceController. On each change signal the screen drops its Body and, while the phase is
 * inRoom and a room is present, builds a new one from the current snapshot, so no widget is
 * updated in place. Button taps go to the controller, whose next change signal brings the result
 * back. Once the room is gone the screen turns to closing: it paints one empty frame, then calls
 * the pop function that pushOver stored. The down arrow, Escape and Back use the same pop without
 * touching the room.
 */
#include "screens/group_voice/group_voice_screen.h"

#include "call/group_voice_controller.h"
#include "l10n/group_voice_texts.h"
#include "theme/app_theme.h"
#include "utils/async/spawn_detached.h"
#include "utils/shown_text.h"
#include "widgets/overlay_focus.h"
#include "widgets/page_over_window.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>

namespace {

// The room's page is dark whatever the theme: white strokes and text, the count in a quiet grey.
constexpr QColor kArrowPressed(200, 200, 200);
const QString kCountTextColor = QStringLiteral("#c8c8cc");

const QString kGroupVoiceScreenTag = QStringLiteral("[GroupVoice]");
const QColor kDark(0x1c, 0x1c, 0x1e);
const QColor kRed(0xe5, 0x39, 0x35);
const QColor kOrange(0xfb, 0x8c, 0x00);
const QColor kMicIdle(0x4a, 0x4a, 0x50);
const QColor kMicMuted(0xbd, 0xbd, 0xc2);
const QColor kTileCircle(0x5c, 0x6b, 0xc0);

enum class Icon { microphone, microphoneOff, hangUp, logOut };

// A microphone, its stand and, when off, a slash through it.
void paintMicrophone(QPainter& p, bool off) {
    QPen pen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(-5, -15, 10, 18), 5, 5);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock, so this
    // runs from 200 to 340 degrees: the lower part of the ellipse, a cup under the microphone. Its
    // lowest point is y = -8 + 18 = 10, where the stand's line begins.
    p.drawArc(QRectF(-10, -8, 20, 18), 200 * 16, 140 * 16);
    p.drawLine(QPointF(0, 10), QPointF(0, 15));
    p.drawLine(QPointF(-6, 15), QPointF(6, 15));
    if (off) {
        p.drawLine(QPointF(-13, -13), QPointF(13, 13));
    }
}

// Draws around the origin, so the caller first moves the painter to the circle's centre. Pen,
// brush and, for hangUp, the rotation are left changed; the caller has to save and restore the
// painter around the call.
void paintIcon(QPainter& p, Icon icon) {
    switch (icon) {
    case Icon::microphone:
    case Icon::microphoneOff:
        paintMicrophone(p, icon == Icon::microphoneOff);
        return;
    case Icon::hangUp: {
        // The half turn moves the arc from the bottom (200 to 340 degrees) to the top (20 to 160),
        // giving the arched handset. The arc's rectangle is centred on the origin, so it stays in
        // the middle of the button.
        p.rotate(180);
        p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(-15, -15, 30, 30), 200 * 16, 140 * 16);
        return;
    }
    case Icon::logOut: {
        // A door frame open on the right, and an arrow leaving through it.
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(2, -13), QPointF(-12, -13), QPointF(-12, 13), QPointF(2, 13)}));
        p.drawLine(QPointF(-4, 0), QPointF(13, 0));
        p.drawPolyline(QPolygonF({QPointF(7, -6), QPointF(13, 0), QPointF(7, 6)}));
        return;
    }
    }
}

// A circle in the action's colour with a white icon, and the label below it.
class ActionButton : public QAbstractButton {
public:
    // The label is stored as the button's text, which paintEvent draws and by which tapAction()
    // finds the button. Taking no focus leaves the keyboard with the screen, which handles Escape
    // and Back and outlives the buttons.
    ActionButton(const QColor& colour, Icon icon, const QString& label, std::function<void()> onTap,
                 QWidget* parent)
        : QAbstractButton(parent)
        , m_colour(colour)
        , m_icon(icon) {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(96, 100);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // In the fixed 96 by 100 button the circle spans x 16 to 80 and y 0 to 64; the label's box
        // follows from y 70 to 94.
        const QRectF circle((width() - 64) / 2.0, 0, 64, 64);
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? m_colour.darker(120) : m_colour);
        p.drawEllipse(circle);
        p.save();
        p.translate(circle.center());
        paintIcon(p, m_icon);
        p.restore();
        p.setPen(Qt::white);
        QFont f = font();
        f.setPixelSize(13);
        p.setFont(f);
        p.drawText(QRectF(0, 70, width(), 24), Qt::AlignHCenter | Qt::AlignTop, text());
    }

private:
    QColor m_colour;
    Icon m_icon;
};

// One participant: a circle with the label's first character, the label cut to one line, and "发起人" under
// the host's.
class MemberTile : public QWidget {
public:
    // Without a nickname the user id stands in, so the tile has a label and a first character to
    // show. The text is copied, so the tile does not depend on the snapshot after construction.
    MemberTile(const GroupVoiceParticipant& participant, bool host, QWidget* parent)
        : QWidget(parent)
        , m_label(participant.nickName.isEmpty() ? QString::number(participant.userId)
                                                 : ShownText::cut(participant.nickName, ShownText::nameChars))
        , m_host(host) {}

    QString label() const { return m_label; }
    QString letter() const { return m_label.left(1); }
    bool host() const { return m_host; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The smaller of the two limits wins, so the circle leaves room for the text below. A tile
        // of 100 by 117 allows 62 by width and 60.84 by height, giving 60.84 and a letter of 24
        // pixels.
        const qreal diameter = std::min<qreal>(width() * 0.62, height() * 0.52);
        const QRectF circle((width() - diameter) / 2.0, height() * 0.08, diameter, diameter);
        p.setPen(Qt::NoPen);
        p.setBrush(kTileCircle);
        p.drawEllipse(circle);
        QFont f = font();
        f.setBold(true);
        f.setPixelSize(std::max(12, int(diameter * 0.4)));
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(circle, Qt::AlignCenter, letter());

        f.setBold(false);
        f.setPixelSize(14);
        p.setFont(f);
        // In a 100 by 117 tile the circle ends near y 70, the label runs from 76 to 96 and the
        // host line from 98 to 116, just inside the tile.
        const QRectF labelBox(4, circle.bottom() + 6, width() - 8, 20);
        p.drawText(labelBox, Qt::AlignHCenter | Qt::AlignTop,
                   QFontMetrics(f).elidedText(m_label, Qt::ElideRight, int(labelBox.width())));
        if (m_host) {
            f.setPixelSize(12);
            p.setFont(f);
            p.setPen(kOrange);
            p.drawText(QRectF(4, labelBox.bottom() + 2, width() - 8, 18), Qt::AlignHCenter | Qt::AlignTop,
                       GroupVoiceTexts::host());
        }
    }

private:
    QString m_label;
    bool m_host;
};

// The participants in three columns of tiles whose width is 0.85 of their height.
class MemberGrid : public QWidget {
public:
    explicit MemberGrid(QWidget* parent)
        : QWidget(parent) {}

    // Only records the tile; its place is set in resizeEvent, so tiles have to be added before the
    // grid gets its size.
    void add(MemberTile* tile) { m_tiles.append(tile); }
    const QList<MemberTile*>& tiles() const { return m_tiles; }

protected:
    // Places the tiles by hand, row by row. With three columns and a width of 316, a tile is (316
    // - 16) / 3 = 100 wide and 117 high at a ratio of 0.85; index 4 lands in row 1, column 1, at x
    // 108, y 125.
    void resizeEvent(QResizeEvent*) override {
        const int gap = 8;
        // At least one pixel, since a grid narrower than its gaps would otherwise give a zero or
        // negative width.
        const int tileWidth = std::max(1, (width() - gap * (GroupVoiceScreen::columns - 1)) / GroupVoiceScreen::columns);
        const int tileHeight = int(tileWidth / GroupVoiceScreen::tileRatio);
        for (qsizetype i = 0; i < m_tiles.size(); ++i) {
            const int row = int(i / GroupVoiceScreen::columns);
            const int column = int(i % GroupVoiceScreen::columns);
            m_tiles[i]->setGeometry(column * (tileWidth + gap), row * (tileHeight + gap), tileWidth, tileHeight);
        }
        // Rounds up so that a partly filled last row counts: seven tiles in three columns make
        // three rows, 3 * 117 + 2 * 8 = 367 pixels high. The scroll area resizes its widget but
        // respects this minimum, which is what makes a long list scroll.
        const int rows = int((m_tiles.size() + GroupVoiceScreen::columns - 1) / GroupVoiceScreen::columns);
        setMinimumHeight(rows == 0 ? 0 : rows * tileHeight + (rows - 1) * gap);
    }

private:
    QList<MemberTile*> m_tiles;
};

// The down arrow at the top left.
class DownArrow : public QAbstractButton {
public:
    explicit DownArrow(QWidget* parent)
        : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(44, 44);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(isDown() ? kArrowPressed : QColor(Qt::white), 3, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        const QPointF c = QRectF(rect()).center();
        p.drawPolyline(QPolygonF({c + QPointF(-9, -4), c + QPointF(0, 5), c + QPointF(9, -4)}));
    }
};

// Everything the page shows for one state of the controller.
class Body : public QWidget {
public:
    // Reads the room and the microphone state once, while building. A later change shows only
    // because rebuild() makes another Body.
    Body(GroupVoiceController& controller, const GroupVoiceSnapshot& room, std::function<void()> close,
         QWidget* parent)
        : QWidget(parent) {
        const ThemeTokens& tokens = AppTheme::current();
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge,
                                   tokens.spacingExtraLarge);
        column->setSpacing(tokens.spacingMediumLarge);

        auto* bar = new QHBoxLayout();
        arrow = new DownArrow(this);
        connect(arrow, &QAbstractButton::clicked, this, [close = std::move(close)] { close(); });
        bar->addWidget(arrow);
        title = label(GroupVoiceTexts::title(), QStringLiteral("groupVoiceTitle"),
                      QStringLiteral("color: white; font-size: 18px; font-weight: 600;"));
        title->setAlignment(Qt::AlignCenter);
        bar->addWidget(title, 1);
        // An empty space as wide as the arrow balances the bar, so the title is centred on the
        // page and not just in the space beside the arrow.
        bar->addSpacing(arrow->width());
        column->addLayout(bar);

        count =
            label(GroupVoiceTexts::talking(int(room.participants.size())), QStringLiteral("groupVoiceCount"),
                  QStringLiteral("color: %1; font-size: 15px;").arg(kCountTextColor));
        count->setAlignment(Qt::AlignCenter);
        column->addWidget(count);

        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        grid = new MemberGrid(scroll);
        for (const GroupVoiceParticipant& participant : room.participants) {
            grid->add(new MemberTile(participant, participant.userId == room.hostUserId, grid));
        }
        scroll->setWidget(grid);
        column->addWidget(scroll, 1);

        auto* row = new QHBoxLayout();
        GroupVoiceController* c = &controller;
        // Turns a controller method into a tap callback. It captures the controller and not this
        // Body, because the operation may change the room and so have the Body replaced while it
        // is still running.
        const auto run = [c](QCoro::Task<> (GroupVoiceController::*op)()) {
            return [c, op] { spawnDetached(c, (c->*op)(), kGroupVoiceScreenTag); };
        };
        const bool muted = controller.micMuted();
        row->addStretch(1);
        add(row, new ActionButton(muted ? kMicMuted : kMicIdle, muted ? Icon::microphoneOff : Icon::microphone,
                                  muted ? GroupVoiceTexts::muted() : GroupVoiceTexts::mute(),
                                  run(&GroupVoiceController::toggleMic), this));
        row->addStretch(1);
        add(row, new ActionButton(kOrange, Icon::hangUp, GroupVoiceTexts::end(),
                                  run(&GroupVoiceController::endForAll), this));
        row->addStretch(1);
        add(row, new ActionButton(kRed, Icon::logOut, GroupVoiceTexts::leave(), run(&GroupVoiceController::leave),
                                  this));
        row->addStretch(1);
        column->addLayout(row);
    }

    // Plain text format keeps Qt from reading a text that looks like markup as rich text.
    QLabel* label(const QString& text, const QString& name, const QString& style) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        l->setObjectName(name);
        l->setStyleSheet(style);
        return l;
    }

    // The list keeps the buttons in their order from left to right; buttonLabels() and tapAction()
    // walk it.
    void add(QHBoxLayout* row, QAbstractButton* button) {
        row->addWidget(button);
        buttons.append(button);
    }

    DownArrow* arrow = nullptr;
    QLabel* title = nullptr;
    QLabel* count = nullptr;
    MemberGrid* grid = nullptr;
    QList<QAbstractButton*> buttons;
};

// The cast is unchecked: it holds because rebuild() puts nothing but a Body into m_body. A null
// pointer stays null, so callers test m_body first.
Body* bodyOf(const QPointer<QWidget>& widget) {
    return static_cast<Body*>(widget.data());
}

} // namespace

GroupVoiceScreen::GroupVoiceScreen(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("GroupVoiceScreen"));
    setFocusPolicy(Qt::StrongFocus);
    // The rule reaches the child widgets too, so the scroll area and its viewport let the dark
    // fill from paintEvent show through.
    setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
    connect(&GroupVoiceController::instance(), &GroupVoiceController::changed, this, &GroupVoiceScreen::rebuild);
    rebuild();
}

// The window becomes the screen's parent and so owns it. The function returned by
// showPageOverWindow is kept as m_pop, which closePage() needs to do anything.
GroupVoiceScreen* GroupVoiceScreen::pushOver(QWidget* window, std::function<void()> closed) {
    auto* screen = new GroupVoiceScreen(window);
    screen->m_pop = showPageOverWindow(screen, window, std::move(closed));
    return screen;
}

void GroupVoiceScreen::rebuild() {
    GroupVoiceController& controller = GroupVoiceController::instance();
    if (m_body) {
        // Later: the tap that changed the room may still be running in one of its buttons.
        m_body->hide();
        m_body->deleteLater();
        // Cleared at once, although the old Body lives until the event loop deletes it, so that
        // resizing and the accessors below no longer reach it.
        m_body = nullptr;
    }
    // Closing is final: m_closing is not reset, so a further change signal neither builds a new
    // Body nor starts a second close.
    if (m_closing) {
        return;
    }
    if (controller.phase() != GroupVoicePhase::inRoom || !controller.current()) {
        closeAfterEmptyFrame();
        update();
        return;
    }
    m_body = new Body(controller, *controller.current(), [this] { closePage(); }, this);
    m_body->setGeometry(rect());
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    m_body->show();
}

// Without a pop function this does nothing. The timer is bound to the screen, so the call is
// dropped if the screen is destroyed before it fires.
void GroupVoiceScreen::closePage() {
    if (m_pop) {
        // Later: the down arrow that asked is still in its click handler.
        QTimer::singleShot(0, this, [this] { m_pop(); });
    }
}

// A visible screen only sets the flag here, and paintEvent finishes the job after the update that
// rebuild() requests. A hidden one gets no paint event, so it takes the other way and marks the
// close as scheduled to keep a later paint from asking again.
void GroupVoiceScreen::closeAfterEmptyFrame() {
    m_closing = true;
    if (!isVisible()) {
        // Nothing will be painted: close at once.
        m_closeScheduled = true;
        closePage();
    }
}

void GroupVoiceScreen::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), kDark);
    if (m_closing && !m_closeScheduled) {
        // The empty frame is on screen; leave after it.
        m_closeScheduled = true;
        closePage();
    }
}

void GroupVoiceScreen::resizeEvent(QResizeEvent*) {
    if (m_body) {
        m_body->setGeometry(rect());
    }
}

// Keeps the page fitted to the area below the title bar when the parent window is resized. The
// event is passed on, so the window still handles it itself.
bool GroupVoiceScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(pageAreaBelowTitleBar(parentWidget()));
    }
    return QWidget::eventFilter(watched, event);
}

void GroupVoiceScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        // Back only closes the page: the user stays in the room.
        closePage();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString GroupVoiceScreen::titleText() const {
    return m_body ? bodyOf(m_body)->title->text() : QString();
}

QString GroupVoiceScreen::countText() const {
    return m_body ? bodyOf(m_body)->count->text() : QString();
}

// The rectangles are in the grid's coordinates, not the screen's, and are meaningful only once the
// grid has been laid out. Without a Body the list is empty.
QList<GroupVoiceScreen::Tile> GroupVoiceScreen::tiles() const {
    QList<Tile> out;
    if (!m_body) {
        return out;
    }
    for (MemberTile* tile : bodyOf(m_body)->grid->tiles()) {
        out.append(Tile{tile->letter(), tile->label(), tile->host(), tile->geometry()});
    }
    return out;
}

QStringList GroupVoiceScreen::buttonLabels() const {
    QStringList out;
    if (m_body) {
        for (QAbstractButton* b : bodyOf(m_body)->buttons) {
            out.append(b->text());
        }
    }
    return out;
}

void GroupVoiceScreen::tapDownArrow() {
    if (m_body) {
        bodyOf(m_body)->arrow->click();
    }
}

// Matches the label as currently shown, so the microphone button answers to a different text once
// muted. It returns right after the click, because the tap may lead to a rebuild that replaces the
// Body being walked. False means no such button, or no Body.
bool GroupVoiceScreen::tapAction(const QString& label) {
    if (m_body) {
        for (QAbstractButton* b : bodyOf(m_body)->buttons) {
            if (b->text() == label) {
                b->click();
                return true;
            }
        }
    }
    return false;
}
