/*
 * Plays one audio source through an AudioEngine and mirrors its state in a button, a status line
 * and a slider. The constructor builds the row and takes or creates the engine; a queued call to
 * start then connects the engine's signals and opens the source. Each signal stores its value in a
 * member and calls refresh, which updates the widgets from those members. During a drag
 * m_sliderPosition follows the thumb instead of the playback position, and the release seeks to
 * it. Without an engine the card still shows, but the button has no effect.
 */
#include "widgets/media/audio_player.h"

#include "l10n/media_message_texts.h"
#include "platform/audio_engine.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "utils/log.h"
#include "widgets/message_bubble/media/message_bubble_path_utils.h"
#include "widgets/svg_icon.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QVBoxLayout>

constexpr int kButtonGap = 20;

BufferedSlider::BufferedSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent) {
    setMinimumHeight(20);
}

void BufferedSlider::setBuffered(int value) {
    if (value != m_buffered) {
        m_buffered = value;
        update();
    }
}

void BufferedSlider::paintEvent(QPaintEvent*) {
    const ColorScheme& scheme = AppTheme::current().scheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At least 1, because the range is empty for a duration of 0 and `at` divides by the span.
    const int span = qMax(1, maximum() - minimum());
    // The 8 px inset at both ends keeps the thumb, 7 px in radius, inside the widget at the
    // minimum and the maximum.
    const QRectF track(8, height() / 2.0 - 2, width() - 16, 4);
    // Maps a value to an x on the track, pinning values outside the range to its ends. In a widget
    // 216 px wide the track is 200 px; with a range of 0 to 1000, the value 250 lands at 8 + 200 *
    // 250 / 1000 = 58.
    auto at = [&](int value) { return track.left() + track.width() * qBound(0, value - minimum(), span) / span; };
    painter.setPen(Qt::NoPen);
    QColor rest = scheme.primary;
    rest.setAlphaF(0.18f);
    painter.setBrush(rest);
    painter.drawRoundedRect(track, 2, 2);
    QColor buffered = scheme.primary;
    buffered.setAlphaF(0.38f);
    painter.setBrush(buffered);
    painter.drawRoundedRect(QRectF(track.left(), track.top(), at(m_buffered) - track.left(), track.height()), 2, 2);
    painter.setBrush(scheme.primary);
    const qreal x = at(value());
    painter.drawRoundedRect(QRectF(track.left(), track.top(), x - track.left(), track.height()), 2, 2);
    painter.drawEllipse(QPointF(x, track.center().y()), 7, 7);
}

AudioPlayer::AudioPlayer(QString source, QWidget* parent)
    : AudioPlayer(std::move(source), nullptr, parent) {}

// A null `engine` makes the constructor create one of the process-wide kind; the shorter
// constructor relies on this.
AudioPlayer::AudioPlayer(QString source, std::unique_ptr<AudioEngine> engine, QWidget* parent)
    : QWidget(parent)
    , m_source(std::move(source)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("audioPlayer"));
    setAttribute(Qt::WA_StyledBackground);
    const ColorScheme& scheme = AppTheme::current().scheme;
    const QColor card = scheme.surfaceContainerLowest.isValid() ? scheme.surfaceContainerLowest : scheme.surface;
    setStyleSheet(QStringLiteral("QWidget#audioPlayer { background: %1; border-radius: 12px; }").arg(card.name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(tokens.spacingExtraLarge, tokens.spacingLarge, tokens.spacingExtraLarge,
                            tokens.spacingLarge);
    row->setSpacing(kButtonGap);
    m_button = new QToolButton(this);
    m_button->setFixedSize(40, 40);
    m_button->setIconSize(QSize(22, 22));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 20px; }")
                                .arg(scheme.primary.name()));
    row->addWidget(m_button);
    auto* column = new QVBoxLayout();
    column->setSpacing(kTitleSubtitleGap);
    m_status = new QLabel(this);
    // The text's own width is ignored, so a long line cannot widen the card; refresh elides it to
    // the width the label was given.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The line fades in over 300 ms when it switches between the idle text and the times.
    auto* fade = new QGraphicsOpacityEffect(m_status);
    fade->setOpacity(1.0);
    m_status->setGraphicsEffect(fade);
    m_fade = new QPropertyAnimation(fade, "opacity", this);
    m_fade->setDuration(300);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    column->addWidget(m_status);
    m_slider = new BufferedSlider(this);
    column->addWidget(m_slider);
    row->addLayout(column, 1);
    connect(m_button, &QToolButton::clicked, this, &AudioPlayer::togglePlay);
    // The flag goes up before refresh, which then switches the status line to the times even while
    // paused.
    connect(m_slider, &QSlider::sliderPressed, this, [this] {
        m_dragging = true;
        refresh();
    });
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_dragging) {
            m_sliderPosition = value;
            refresh();
        }
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        // The released value is kept as the slider position, so the thumb stays there until the
        // engine reports its next position.
        m_sliderPosition = m_slider->value();
        m_dragging = false;
        if (m_engine) {
            m_engine->seek(m_sliderPosition);
        }
        refresh();
    });
    // If creation throws, m_engine stays null; start, togglePlay and the slider release each check
    // for that.
    try {
        m_engine = engine ? std::move(engine) : AudioEngine::create();
    } catch (const std::exception& e) {
        logDebug(QStringLiteral("[Audio]"), QStringLiteral("no audio engine: ") + QString::fromUtf8(e.what()));
    }
    refresh();
    // The source opens once the card is built.
    QMetaObject::invokeMethod(this, [this] { start(); }, Qt::QueuedConnection);
}

AudioPlayer::~AudioPlayer() {
    if (m_engine) {
        // The engine is a member and is destroyed after this body. Cutting the connections first
        // keeps a signal sent during its teardown from running a lambda on a half-destroyed
        // player.
        disconnect(m_engine.get(), nullptr, this, nullptr);
    }
}

void AudioPlayer::start() {
    if (!m_engine) {
        return;
    }
    // All connections are made before open, so that nothing the engine reports while opening is
    // missed.
    connect(m_engine.get(), &AudioEngine::playingChanged, this, [this](bool playing) {
        m_playing = playing;
        refresh();
    });
    connect(m_engine.get(), &AudioEngine::durationChanged, this, [this](qint64 ms) {
        m_duration = ms;
        refresh();
    });
    connect(m_engine.get(), &AudioEngine::bufferChanged, this, [this](qint64 ms) {
        m_buffered = ms;
        refresh();
    });
    connect(m_engine.get(), &AudioEngine::positionChanged, this, [this](qint64 ms) {
        m_position = ms;
        // Playback goes on during a drag; its position is stored, but must not pull the thumb from
        // under the pointer.
        if (!m_dragging) {
            m_sliderPosition = ms;
        }
        refresh();
    });
    const QString source = MessageBubblePathUtils::normalizeLocalFilePath(m_source).value_or(m_source.trimmed());
    m_engine->open(source, false);
}

void AudioPlayer::togglePlay() {
    if (m_engine) {
        // m_playing is left alone here: the button changes its icon only when the engine reports
        // playingChanged.
        m_engine->togglePlay();
    }
}

QString AudioPlayer::formatTime(qint64 ms) {
    // Negative times count as 0 and parts of a second are cut off: 59999 ms gives "00:59".
    const qint64 seconds = qMax<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2")
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString AudioPlayer::statusText() const {
    if (m_playing || m_dragging) {
        // A drag shows the time under the thumb, the place a release would seek to.
        return formatTime(m_dragging ? m_sliderPosition : m_position) + QStringLiteral(" / ") + formatTime(m_duration);
    }
    return MediaMessageTexts::audioIdle();
}

void AudioPlayer::refresh() {
    const QString text = statusText();
    const bool showsTimes = m_playing || m_dragging;
    if (showsTimes != m_showsTimes) {
        m_showsTimes = showsTimes;
        // Starting an animation that is already running does nothing, so it is stopped first to
        // fade from 0 again on a quick switch.
        m_fade->stop();
        m_fade->start();
    }
    // Before the label is shown its width is not yet meaningful, so the text is set whole.
    m_status->setText(m_status->isVisible() ? m_status->fontMetrics().elidedText(text, Qt::ElideRight, m_status->width())
                                            : text);
    m_button->setIcon(QIcon(svgIconPixmap(m_playing ? QStringLiteral(":/icons/pause.svg")
                                                    : QStringLiteral(":/icons/play_arrow.svg"),
                                          22, Qt::white, devicePixelRatioF())));
    // Held to the end of the method: setRange and setValue can raise valueChanged, which during a
    // drag would call refresh again from within itself.
    const QSignalBlocker quiet(m_slider);
    // The range is set before the value because setValue clamps to it. QSlider works in int, so
    // times beyond INT_MAX ms, about 24.8 days, are capped.
    m_slider->setRange(0, int(qMin<qint64>(m_duration, INT_MAX)));
    m_slider->setBuffered(int(qMin<qint64>(m_buffered, INT_MAX)));
    if (!m_slider->isSliderDown()) {
        m_slider->setValue(int(qMin<qint64>(m_sliderPosition, INT_MAX)));
    }
}
