/*
 * Draws the page of a call from the controller's phase and session and the engine's canvas views.
 * Either object's change signal leads to rebuild(), which takes back the borrowed canvas views,
 * drops the old body and builds a new audio or video one; a body is not updated in place. Button
 * taps and the back key start controller tasks, and the page follows when the controller signals a
 * change. Canvas views are only on loan to a body, so they must be released before that body or
 * the page is destroyed. Without a session the page paints one empty frame and closes through
 * m_pop.
 */
#include "screens/call/call_screen.h"

#include "call/call_controller.h"
#include "call/rtc_engine_service.h"
#include "l10n/call_texts.h"
#include "theme/app_theme.h"
#include "ui_platform/rtc_canvas_view.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/network_image_cache.h"
#include "widgets/overlay_focus.h"
#include "widgets/page_over_window.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {

constexpr int kHangUpClearance = 48; // the buttons stay clear of the window's bottom edge

const QString kCallScreenTag = QStringLiteral("[Call]");
const QColor kDark(0x1c, 0x1c, 0x1e);
const QColor kRed(0xe5, 0x39, 0x35);
const QColor kGreen(0x43, 0xa0, 0x47);
// A voice call's page is indigo whatever the theme, with white text and strokes on it.
const QColor kVoiceBackdrop(0x5c, 0x6b, 0xc0);
const QColor kStrokeOnBackdrop(255, 255, 255, 200);
const QString kStatusTextColor = QStringLiteral("rgba(255,255,255,0.75)");
constexpr int kAvatarShadowAlpha = 160;

QString statusTextOf(CallPhase phase, const CallSession& session) {
    const bool video = session.mediaType == CallMediaType::video;
    switch (phase) {
    case CallPhase::outgoingRinging:
        return CallTexts::calling();
    case CallPhase::incomingRinging:
        return video ? CallTexts::invitesVideo() : CallTexts::invitesVoice();
    case CallPhase::connecting:
        return CallTexts::connecting();
    case CallPhase::inCall:
        return video ? CallTexts::inVideoCall() : CallTexts::inVoiceCall();
    case CallPhase::idle:
    case CallPhase::ended:
        break;
    }
    return {};
}

// Fills `target` with `image` scaled to cover it, cropping what sticks out.
void paintCovering(QPainter& painter, const QRect& target, const QImage& image) {
    if (image.isNull()) {
        return;
    }
    // The scale is the larger of the two side ratios, so one side fits and the other sticks out: a
    // 640x480 image on a 120x120 target becomes 160x120 and loses about 20 pixels at the left and
    // right.
    const QSize scaled = image.size().scaled(target.size(), Qt::KeepAspectRatioByExpanding);
    const QRect placed(target.center().x() - scaled.width() / 2, target.center().y() - scaled.height() / 2,
                       scaled.width(), scaled.height());
    painter.setClipRect(target);
    painter.drawImage(placed, image);
}

// A large circle: the peer's picture when there is an address, else the name's first letter ("?" without).
class PeerAvatar : public QWidget {
public:
    PeerAvatar(const CallSession& session, QWidget* parent)
        : QWidget(parent)
        , m_letter(session.peerName.isEmpty() ? QStringLiteral("?") : session.peerName.left(1)) {
        setFixedSize(120, 120);
        // A missing address and an empty one are treated alike: the letter stays.
        const QString url = session.peerAvatar.value_or(QString());
        if (!url.isEmpty()) {
            // A cached picture is taken here, in the constructor. The avatar is made anew on each
            // rebuild of a voice call's page, and going through load() each time would show the
            // letter first.
            if (std::optional<QImage> hit = NetworkImageCache::instance().cached(url)) {
                m_picture = *hit;
            } else {
                spawnDetached(this, load(url), kCallScreenTag);
            }
        }
    }

    // Empty once the picture has replaced the letter, so it tells which of the two is painted.
    QString letter() const { return m_picture.isNull() ? m_letter : QString(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        p.setClipPath(circle);
        if (!m_picture.isNull()) {
            paintCovering(p, rect(), m_picture);
            return;
        }
        p.fillRect(rect(), kVoiceBackdrop);
        QFont f = font();
        f.setPixelSize(48);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, m_letter);
    }

private:
    // Takes the address by value: the coroutine keeps its own copy in its frame, while the
    // constructor's string is gone when it returns.
    QCoro::Task<> load(QString url) {
        // A rebuild can delete this avatar while the picture is loading, so the members are
        // touched after the await only if this pointer still holds.
        QPointer self(this);
        PageWait<std::optional<QImage>> loading =
            whilePageLives(this, NetworkImageCache::instance().load(url));
        const std::optional<QImage> image = co_await std::move(loading);
        // A load that ends without an image leaves the letter in place.
        if (self && image) {
            m_picture = *image;
            update();
        }
    }

    QString m_letter;
    QImage m_picture;
};

// Plain text format keeps a peer name that contains markup from being rendered as rich text. The
// object name lets a label be found from outside.
QLabel* plainLabel(const QString& text, const QString& name, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    label->setStyleSheet(style);
    return label;
}

QLabel* peerNameLabel(const QString& name, QWidget* parent) {
    return plainLabel(name, QStringLiteral("callPeerName"),
                      QStringLiteral("color: white; font-size: 22px; font-weight: 600;"), parent);
}

QLabel* statusLabel(const QString& text, QWidget* parent) {
    return plainLabel(text, QStringLiteral("callStatus"),
                      QStringLiteral("color: %1; font-size: 15px;").arg(kStatusTextColor), parent);
}

// Used on the texts that lie over the video, where white letters could otherwise vanish in a
// bright picture. The widget takes ownership of the effect and can hold just one, so a second call
// would replace the first shadow.
void addShadow(QWidget* widget) {
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 1);
    shadow->setColor(AppTheme::current().shadowAt(kAvatarShadowAlpha));
    widget->setGraphicsEffect(shadow);
}

// A circle in the button's colour with a white handset, the label below it.
class ActionButton : public QAbstractButton {
public:
    // `onTap` is called without a check, so it must not be empty. The button's fixed 96x100 area
    // holds the 64-pixel circle at the top and the label from y = 70 down.
    ActionButton(const QColor& colour, bool hangUpIcon, const QString& label, std::function<void()> onTap,
                 QWidget* parent)
        : QAbstractButton(parent)
        , m_colour(colour)
        , m_hangUp(hangUpIcon) {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        // The buttons take no focus, so after a click the keyboard stays with the page, whose
        // keyPressEvent() handles Escape.
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(96, 100);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Centred across the button: at a width of 96 the circle starts at x = 16.
        const QRectF circle((width() - 64) / 2.0, 0, 64, 64);
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? m_colour.darker(120) : m_colour);
        p.drawEllipse(circle);
        // The handset: a thick arc with round ends, turned down for hanging up.
        p.save();
        p.translate(circle.center());
        p.rotate(m_hangUp ? 180 : 45);
        QPen pen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // drawArc() counts in sixteenths of a degree, counter-clockwise from three o'clock. From
        // 200 degrees over 140 to 340 the arc passes through the bottom, like a cup; the half turn
        // above makes it a dome with its ends pointing down.
        p.drawArc(QRectF(-15, -15, 30, 30), 200 * 16, 140 * 16);
        p.restore();
        p.setPen(Qt::white);
        QFont f = font();
        f.setPixelSize(13);
        p.setFont(f);
        p.drawText(QRectF(0, 70, width(), 24), Qt::AlignHCenter | Qt::AlignTop, text());
    }

private:
    QColor m_colour;
    bool m_hangUp;
};

// The buttons of the phase, across the bottom.
class CallActions : public QWidget {
public:
    // Reads the phase once, here. A later phase reaches the user because rebuild() makes a new set
    // of buttons.
    CallActions(CallController& controller, QWidget* parent)
        : QWidget(parent) {
        const ThemeTokens& tokens = AppTheme::current();
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(tokens.spacingExtraLarge, 0, tokens.spacingExtraLarge, 0);
        CallController* c = &controller;
        // Wraps a controller method as a tap handler. The handler holds the controller pointer and
        // the method by value, since `run` and the constructor's arguments are gone when it is
        // called. The controller, not this widget, is passed as the task's context, because the
        // phase change it causes makes rebuild() drop the buttons while the task may still be
        // running.
        const auto run = [c](QCoro::Task<> (CallController::*op)()) {
            return [c, op] { spawnDetached(c, (c->*op)(), kCallScreenTag); };
        };
        switch (controller.phase()) {
        case CallPhase::incomingRinging:
            row->addStretch(1);
            add(row, new ActionButton(kRed, true, CallTexts::reject(), run(&CallController::rejectIncoming),
                                      this));
            // With stretches of 1, 2 and 1, a quarter of the free width lies outside each button
            // and half of it between them, which keeps reject and accept well apart.
            row->addStretch(2);
            add(row, new ActionButton(kGreen, false, CallTexts::accept(),
                                      run(&CallController::acceptIncoming), this));
            row->addStretch(1);
            break;
        case CallPhase::outgoingRinging:
            row->addStretch(1);
            add(row, new ActionButton(kRed, true, CallTexts::cancel(), run(&CallController::cancelOutgoing),
                                      this));
            row->addStretch(1);
            break;
        // Covers connecting and in-call, and also ended for as long as the controller still has a
        // session.
        default:
            row->addStretch(1);
            add(row, new ActionButton(kRed, true, CallTexts::hangUp(), run(&CallController::hangup), this));
            row->addStretch(1);
            break;
        }
    }

    QStringList labels() const {
        QStringList out;
        // The labels come in the order in which the buttons were added, so reject stands before
        // accept.
        for (QAbstractButton* b : m_buttons) {
            out.append(b->text());
        }
        return out;
    }

private:
    void add(QHBoxLayout* row, QAbstractButton* button) {
        row->addWidget(button);
        m_buttons.append(button);
    }

    QList<QAbstractButton*> m_buttons;
};

// A dark panel with a turning arc while no picture is there yet.
class WaitingPanel : public QWidget {
public:
    explicit WaitingPanel(QWidget* parent)
        : QWidget(parent) {
        // Each tick turns the arc by 30 degrees, so 12 ticks of 80 ms make a full turn in 960 ms.
        // The timer is a member and stops when the panel is destroyed.
        connect(&m_turn, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
        m_turn.start(80);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), kDark);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kStrokeOnBackdrop, 3, Qt::SolidLine, Qt::RoundCap));
        const QRectF ring(width() / 2.0 - 16, height() / 2.0 - 16, 32, 32);
        // The negative start angle makes the arc turn clockwise, as Qt counts angles the other
        // way. It spans 270 degrees, which leaves a quarter open so that the turning can be seen.
        p.drawArc(ring, -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_turn;
    int m_angle = 0;
};

// Shows what a canvas view shows, for when the one preview view must appear in two places: the real view
// sits in the small window and this copy repaints each time it does.
class CanvasMirror : public QWidget {
public:
    CanvasMirror(RtcCanvasView* source, QWidget* parent)
        : QWidget(parent)
        , m_source(source) {
        // The filter sits on a view that is only borrowed and normally outlives this mirror, so
        // the destructor removes it. The guarded pointer covers the opposite case, where the view
        // goes first.
        source->installEventFilter(this);
    }
    ~CanvasMirror() override {
        if (m_source) {
            m_source->removeEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // Only schedules a repaint of the mirror; the source's own paint goes on, because the
            // filter returns false.
            update();
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        // Before the first frame, or after the source is gone, only the black fill shows.
        if (m_source) {
            paintCovering(p, rect(), m_source->frame());
        }
    }

private:
    QPointer<RtcCanvasView> m_source;
};

} // namespace

// ---- the two bodies ----

namespace {

// The common face of both bodies, through which CallScreen's getters read them. A pointer stays
// null where a body has no such part: the audio body sets neither background nor pip, and the
// video body sets no avatar.
class CallBody : public QWidget {
public:
    using QWidget::QWidget;
    QPointer<QLabel> name;
    QPointer<QLabel> status;
    QPointer<PeerAvatar> avatar;
    QPointer<CallActions> actions;
    QPointer<QWidget> background;
    QPointer<QWidget> pip;
};

class AudioCallBody : public CallBody {
public:
    AudioCallBody(CallController& controller, const CallSession& session, QWidget* parent)
        : CallBody(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, kHangUpClearance);
        // The 2 to 3 split of the free height with the stretch further down puts the avatar and
        // texts a little above the middle of the space over the buttons.
        column->addStretch(2);
        avatar = new PeerAvatar(session, this);
        column->addWidget(avatar, 0, Qt::AlignHCenter);
        column->addSpacing(20);
        name = peerNameLabel(session.peerName, this);
        column->addWidget(name, 0, Qt::AlignHCenter);
        column->addSpacing(8);
        status = statusLabel(statusTextOf(controller.phase(), session), this);
        column->addWidget(status, 0, Qt::AlignHCenter);
        column->addStretch(3);
        actions = new CallActions(controller, this);
        column->addWidget(actions);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kDark); }
};

// Places its children by hand in resizeEvent() instead of using a layout, because the texts, the
// buttons and the small window overlap the background.
class VideoCallBody : public CallBody {
public:
    VideoCallBody(CallController& controller, const CallSession& session, RtcEngineService& engine,
                  QList<QPointer<QWidget>>& borrowed, QWidget* parent)
        : CallBody(parent)
        , m_live(controller.phase() == CallPhase::connecting || controller.phase() == CallPhase::inCall) {
        // The cast gives null when there is no view, and the branches below rely on that.
        auto* remote = qobject_cast<QWidget*>(engine.remoteView());
        auto* local = qobject_cast<QWidget*>(engine.localView());
        // Takes a view into this body. setParent() hides a widget, hence the show(). The view is
        // also entered in the page's list, through which releaseCanvasViews() later takes it back;
        // a view left out of it would be deleted together with the body.
        const auto borrow = [this, &borrowed](QWidget* view) {
            view->setParent(this);
            view->show();
            borrowed.append(view);
            return view;
        };
        // In a live phase the local view goes to the corner and the remote one behind it. Without
        // a remote view the background is a mirror of the local one, since a widget cannot sit in
        // two places, or the waiting panel if the local view is no RtcCanvasView. Outside a live
        // phase the remote view is not used at all. Each branch must set `background`, which the
        // code below and resizeEvent() use unchecked.
        if (m_live && local) {
            pip = borrow(local);
            if (remote) {
                background = borrow(remote);
            } else if (auto* canvas = qobject_cast<RtcCanvasView*>(local)) {
                background = new CanvasMirror(canvas, this);
            } else {
                background = new WaitingPanel(this);
            }
        } else if (m_live && remote) {
            background = borrow(remote);
        } else if (local) {
            background = borrow(local);
        } else {
            background = new WaitingPanel(this);
        }
        name = peerNameLabel(session.peerName, this);
        status = statusLabel(statusTextOf(controller.phase(), session), this);
        addShadow(name);
        addShadow(status);
        actions = new CallActions(controller, this);
        // The stacking order is set explicitly: the background fills the whole page and would
        // otherwise cover the small window, which was added before it.
        background->lower();
        if (pip) {
            pip->raise();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
    void resizeEvent(QResizeEvent*) override {
        const int margin = 16;
        background->setGeometry(rect());
        if (pip) {
            pip->setGeometry(width() - margin - CallScreen::pipWidth, margin, CallScreen::pipWidth,
                             CallScreen::pipHeight);
        }
        // The texts stay clear of the small window while it is shown.
        const int textWidth = width() - 2 * margin - (m_live ? CallScreen::pipWidth + margin : 0);
        name->setGeometry(margin, margin, std::max(0, textWidth), 30);
        status->setGeometry(margin, margin + 34, std::max(0, textWidth), 22);
        // 100 is the height of an ActionButton, and 48 equals kHangUpClearance, which the audio
        // body uses as its bottom margin. Change them together, or the buttons will sit at
        // different heights in the two kinds of call.
        actions->setGeometry(0, height() - 48 - 100, width(), 100);
    }

private:
    bool m_live;
};

// The static cast holds because rebuild() puts nothing but CallBody subclasses into m_body. A null
// body gives null, so callers check m_body first.
CallBody* bodyOf(const QPointer<QWidget>& body) {
    return static_cast<CallBody*>(body.data());
}

} // namespace

// ---- the page ----

CallScreen::CallScreen(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("CallScreen"));
    // The page needs the focus to receive Escape in keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    // The bodies paint their own backgrounds; the application's style must not paint over the video.
    setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
    connect(&CallController::instance(), &CallController::changed, this, &CallScreen::rebuild);
    connect(&RtcEngineService::instance(), &RtcEngineService::changed, this, &CallScreen::rebuild);
    // Builds the first body from the present state instead of waiting for a signal.
    rebuild();
}

CallScreen::~CallScreen() {
    // The canvas views belong to the engine service: hand them back before our children go.
    releaseCanvasViews();
}

CallScreen* CallScreen::pushOver(QWidget* window, std::function<void()> closed) {
    auto* screen = new CallScreen(window);
    // m_pop is set only here, after the constructor has already run rebuild(). On a page made
    // directly it stays empty, so each use checks it.
    screen->m_pop = showPageOverWindow(screen, window, std::move(closed));
    return screen;
}

void CallScreen::releaseCanvasViews() {
    for (const QPointer<QWidget>& view : std::as_const(m_borrowedViews)) {
        if (view) {
            // A widget without a parent is a window of its own, so the view is hidden before it is
            // detached; the next body that borrows it shows it again. Views destroyed in the
            // meantime read as null and are skipped.
            view->hide();
            view->setParent(nullptr);
        }
    }
    m_borrowedViews.clear();
}

void CallScreen::rebuild() {
    CallController& controller = CallController::instance();
    // This must come first. The views are children of the old body and would be deleted with it,
    // and the new body is about to borrow the same ones.
    releaseCanvasViews();
    if (m_body) {
        // Later: the tap that changed the phase may still be running in one of its buttons.
        m_body->hide();
        m_body->deleteLater();
        m_body = nullptr;
    }
    const std::optional<CallSession>& session = controller.session();
    // Only a missing session or the idle phase closes the page. An ended call that still has its
    // session gets a body with an empty status text.
    if (!session || controller.phase() == CallPhase::idle) {
        closeAfterEmptyFrame();
        // Brings on the paintEvent() that schedules the close when the page is visible.
        update();
        return;
    }
    if (session->mediaType == CallMediaType::video) {
        m_body = new VideoCallBody(controller, *session, RtcEngineService::instance(), m_borrowedViews, this);
    } else {
        m_body = new AudioCallBody(controller, *session, this);
    }
    m_body->setGeometry(rect());
    m_body->show();
}

void CallScreen::closeAfterEmptyFrame() {
    m_closing = true;
    if (!isVisible()) {
        // Nothing will be painted: close at once.
        m_closeScheduled = true;
        // Queued, not called directly: rebuild() may be running in the constructor, before
        // pushOver() has stored m_pop.
        QTimer::singleShot(0, this, [this] {
            if (m_pop) {
                m_pop();
            }
        });
    }
}

void CallScreen::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), kDark);
    // m_closeScheduled keeps further paints from queueing another close before the first has run.
    if (m_closing && !m_closeScheduled) {
        // The empty frame is on screen; leave after it.
        m_closeScheduled = true;
        QTimer::singleShot(0, this, [this] {
            if (m_pop) {
                m_pop();
            }
        });
    }
}

void CallScreen::resizeEvent(QResizeEvent*) {
    // The body is in no layout, so the page passes its size on by hand.
    if (m_body) {
        m_body->setGeometry(rect());
    }
}

// Keeps the page over the window's area below the title bar when the window is resized. The event
// is only watched and still reaches the window.
bool CallScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(pageAreaBelowTitleBar(parentWidget()));
    }
    return QWidget::eventFilter(watched, event);
}

void CallScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        // Back is refused; the controller ends the call as its phase asks and the page follows.
        spawnDetached(&CallController::instance(), CallController::instance().handleCallScreenDismissed(),
                      kCallScreenTag);
        // An accepted key does not travel on to the parent widgets.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Like the getters below, gives an empty result when there is no body, as while the page is
// closing.
QString CallScreen::statusText() const {
    return m_body && bodyOf(m_body)->status ? bodyOf(m_body)->status->text() : QString();
}

QString CallScreen::peerNameText() const {
    return m_body && bodyOf(m_body)->name ? bodyOf(m_body)->name->text() : QString();
}

// Empty for a video call, which has no avatar, and for a voice call whose picture is shown.
QString CallScreen::avatarText() const {
    return m_body && bodyOf(m_body)->avatar ? bodyOf(m_body)->avatar->letter() : QString();
}

QStringList CallScreen::buttonLabels() const {
    return m_body && bodyOf(m_body)->actions ? bodyOf(m_body)->actions->labels() : QStringList();
}

QWidget* CallScreen::background() const {
    return m_body ? bodyOf(m_body)->background.data() : nullptr;
}

QWidget* CallScreen::pictureInPicture() const {
    return m_body ? bodyOf(m_body)->pip.data() : nullptr;
}
