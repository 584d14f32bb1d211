/*
 * Fills itself with a child widget and keeps a card that floats over the child's lower edge,
 * outside the layout. The first paint queues a display check, which builds the card and passes the
 * result to setShow. That flag decides both whether the card is visible and whether placeCard does
 * any work. As no layout manages the card, it is placed by hand when it shows and again on each
 * resize.
 */
#include "widgets/ios_pwa_guide.h"

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/svg_icon.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kSideMargin = 12;
constexpr int kBottomMargin = 20;

// Plain text keeps QLabel from reading a translated string as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent, bool bold = false) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

// The text colour and the device pixel ratio are read once, when the card is built.
QLabel* iconLabel(const QString& path, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(
        svgIconPixmap(path, 18, parent->palette().color(QPalette::WindowText), parent->devicePixelRatioF()));
    return label;
}

} // namespace

IosPwaGuide::IosPwaGuide(QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_child(child) {
    // The child gets the full area. The card is never added to this layout, so it covers the child
    // instead of taking room from it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);

}

bool IosPwaGuide::event(QEvent* event) {
    // The display check runs after the first frame, and so is the hidden card built: nothing of it is on the
    // way to the first frame.
    if (event->type() == QEvent::Paint && !m_card && !m_checkQueued) {
        // Set before the call is queued, since further paints can arrive before it runs and each
        // would queue another check.
        m_checkQueued = true;
        QMetaObject::invokeMethod(this, &IosPwaGuide::checkDisplay, Qt::QueuedConnection);
    }
    return QWidget::event(event);
}

void IosPwaGuide::checkDisplay() {
    if (!m_card) {
        m_card = buildCard();
    }
    // Only a browser on an iOS device outside a home-screen app would get the guide; the check has nothing to
    // find in a desktop application, so the flag stays off.
    setShow(false);
}

QFrame* IosPwaGuide::buildCard() {
    const ThemeTokens& tokens = AppTheme::current();
    auto* card = new QFrame(this);
    // An explicit hide keeps the card out of sight when the parent is shown again; only
    // setShow(true) reveals it.
    card->hide();
    card->setObjectName(QStringLiteral("iosPwaGuideCard"));
    card->setFrameShape(QFrame::StyledPanel);
    // A child widget is transparent by default, and the content under the card would show through.
    card->setAutoFillBackground(true);
    card->setBackgroundRole(QPalette::Base);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingMedium,
                               tokens.spacingLarge);
    column->setSpacing(tokens.spacingMedium);

    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(AppLocalizations::iosPwaGuideAddToHomeScreen.toString(), card, true), 1);
    auto* close = new QToolButton(card);
    close->setObjectName(QStringLiteral("iosPwaGuideClose"));
    close->setAutoRaise(true);
    close->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/close.svg"), 18,
                                       palette().color(QPalette::WindowText), devicePixelRatioF())));
    // The card is only hidden, not deleted, so the same one can be shown again.
    connect(close, &QToolButton::clicked, this, [this] { setShow(false); });
    header->addWidget(close);
    column->addLayout(header);

    column->addWidget(plainLabel(AppLocalizations::iosPwaGuideIntro.toString(), card));

    auto* stepOne = new QHBoxLayout;
    stepOne->setSpacing(tokens.spacingSmall);
    stepOne->addWidget(plainLabel(AppLocalizations::iosPwaGuideStep1Prefix.toString(), card));
    stepOne->addWidget(iconLabel(QStringLiteral(":/icons/share.svg"), card));
    stepOne->addWidget(plainLabel(AppLocalizations::iosPwaGuideStep1Suffix.toString(), card));
    // The stretch takes the spare width, so prefix, icon and suffix stay together and read as one
    // sentence.
    stepOne->addStretch(1);
    column->addLayout(stepOne);

    auto* stepTwo = new QHBoxLayout;
    stepTwo->setSpacing(tokens.spacingSmall);
    stepTwo->addWidget(plainLabel(AppLocalizations::iosPwaGuideStep2Prefix.toString(), card));
    stepTwo->addWidget(iconLabel(QStringLiteral(":/icons/add_box.svg"), card));
    stepTwo->addWidget(plainLabel(AppLocalizations::iosPwaGuideAddToHomeScreen.toString(), card, true));
    stepTwo->addStretch(1);
    column->addLayout(stepTwo);

    return card;
}

// The flag is stored first because placeCard returns early while it is off. Raising the card puts
// it above the child, which shares the same parent.
void IosPwaGuide::setShow(bool show) {
    m_show = show;
    if (!m_card) {
        return;
    }
    m_card->setVisible(show);
    if (show) {
        placeCard();
        m_card->raise();
    }
}

void IosPwaGuide::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCard();
}

void IosPwaGuide::placeCard() {
    // A hidden card is placed when it shows: measuring it costs every window layout and style work.
    if (!m_show || !m_card) {
        return;
    }
    // A widget 400 wide gives a card of 376. Below 24 the result would be negative, so it stops at
    // 0.
    const int width = std::max(0, this->width() - 2 * kSideMargin);
    // Wrapped content needs its height for this exact width; otherwise the size hint serves.
    const int height =
        m_card->hasHeightForWidth() ? m_card->heightForWidth(width) : m_card->sizeHint().height();
    // Measured up from the bottom edge: in a widget 800 high, a card of 150 starts at 800 - 20 -
    // 150 = 630.
    m_card->setGeometry(kSideMargin, this->height() - kBottomMargin - height, width, height);
}
