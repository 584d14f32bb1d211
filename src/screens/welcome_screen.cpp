#include "screens/welcome_screen.h"

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "utils/app_resources.h"
#include "utils/async/spawn_detached.h"
#include "utils/bundled_image.h"
#include "widgets/progress_ring.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

namespace {

const QString kTag = QStringLiteral("[Welcome]");
constexpr int kButtonWidth = 220;
constexpr int kButtonHeight = 48;
constexpr int kButtonMargin = 24;

} // namespace

WelcomeScreen::WelcomeScreen(std::function<void(const QString&)> go, MediaCacheService* mediaCache,
                             QWidget* parent)
    : QWidget(parent)
    , m_flow(new WelcomeFlow(WelcomeFlow::Hooks{std::move(go), mediaCache}, this)) {
    setObjectName(QStringLiteral("welcomeScreen"));
    initAppResources();
    m_splash = readBundledImage(QStringLiteral(":/assets/images/welcome_bk.png"));

    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("welcomeButton"));
    m_button->setFixedSize(kButtonWidth, kButtonHeight);
    const ThemeTokens& tokens = AppTheme::current();
    QColor fill = tokens.scheme.primary;
    fill.setAlphaF(0.9f);
    m_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                           " border-radius: 24px; font-size: 16px; }")
                                .arg(fill.name(QColor::HexArgb), tokens.scheme.onPrimary.name()));
    auto* ringLayout = new QHBoxLayout(m_button);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    m_ring = new ProgressRing(20, 2);
    m_ring->setColor(Qt::white);
    ringLayout->addWidget(m_ring, 0, Qt::AlignCenter);
    connect(m_button, &QPushButton::clicked, m_flow, &WelcomeFlow::press);
    connect(m_flow, &WelcomeFlow::stateChanged, this, &WelcomeScreen::updateButton);
    connect(m_flow, &WelcomeFlow::decided, this, &WelcomeScreen::decided);
    connect(m_flow, &WelcomeFlow::navigatedTo, this, &WelcomeScreen::navigatedTo);
    updateButton();
}

WelcomeScreen::~WelcomeScreen() = default;

void WelcomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeButton();
    if (m_firstFrameSeen) {
        return;
    }
    m_firstFrameSeen = true;
    QPointer<WelcomeScreen> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) {
                spawnDetached(self, self->m_flow->open(), kTag);
            }
        },
        Qt::QueuedConnection);
}

void WelcomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButton();
}

void WelcomeScreen::placeButton() {
    m_button->move((width() - kButtonWidth) / 2, height() - kButtonMargin - kButtonHeight);
}

void WelcomeScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_splash.isNull()) {
        return;
    }
    const QSize covered = m_splash.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRect target(QPoint((width() - covered.width()) / 2, (height() - covered.height()) / 2), covered);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_splash);
}

void WelcomeScreen::updateButton() {
    const bool busy = m_flow->isBusy();
    m_ring->setVisible(busy);
    m_button->setText(busy ? QString() : AppLocalizations::current().welcomeStartButton());
    m_button->setEnabled(m_flow->acceptsPress());
}
