/*
 * Shows a link draft as a card with a close button, in one of three forms: loading, preview or
 * failure. Each changed draft makes rebuild throw away the content widget and build a new one,
 * while the close button and the outer row stay. Closing and retrying only call the host's
 * callbacks; the card changes when the host passes a new draft to setDraft.
 */
#include "widgets/chat_input/link_card_draft_preview.h"

#include "l10n/red_packet_texts.h"
#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "theme/theme_tokens.h"
#include "utils/shown_text.h"
#include "widgets/message_bubble/link_card/link_card_cached_image.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kPaddingV = 10;
constexpr int kPictureGap = 10;

QColor faded(QColor color, qreal alpha) {
    // Replaces the colour's alpha instead of scaling it; the colour came by value, so the caller's
    // stays as it was.
    color.setAlphaF(alpha);
    return color;
}

QLabel* textLabel(const QString& whole, int px, QFont::Weight weight, const QColor& color, int maxLines) {
    // A few lines show: a long title or description from the service is never laid out whole.
    const QString text = ShownText::cut(whole, maxLines * ShownText::lineChars);
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(maxLines > 1);
    QFont font = label->font();
    font.setPixelSize(px);
    font.setWeight(weight);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    // Ignoring the text's own width lets the row decide it, so a long title cannot push the card
    // wider.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Caps the height at the wanted lines plus 2 px of slack: a line spacing of 17 px and two
    // lines give 36.
    label->setMaximumHeight(QFontMetrics(font).lineSpacing() * maxLines + 2);
    if (maxLines == 1) {
        // The label has no final width yet, so a single line is shortened to a fixed 480 px.
        label->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, 480));
    }
    return label;
}

} // namespace

LinkCardDraftPreview::LinkCardDraftPreview(LinkCardPayload draft, std::function<void()> onDismiss,
                                           std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent)
    , m_draft(std::move(draft))
    , m_onDismiss(std::move(onDismiss))
    , m_onRetry(std::move(onRetry))
    , m_content(nullptr)
    , m_close(new QToolButton(this)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("linkCardDraftPreview"));
    const ColorScheme& scheme = AppTheme::current().scheme;
    m_close->setObjectName(QStringLiteral("linkDraftClose"));
    m_close->setAutoRaise(true);
    m_close->setIconSize(QSize(18, 18));
    m_close->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/close.svg"), 18, scheme.onSurfaceVariant,
                                         devicePixelRatioF())));
    m_close->setToolTip(RedPacketTexts::closePreview());
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_onDismiss) {
            m_onDismiss();
        }
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(tokens.spacingMediumLarge, kPaddingV, tokens.spacingSmall, kPaddingV);
    row->setSpacing(tokens.spacingSmall);
    // Has to be in the row before rebuild runs, which inserts the content in front of it.
    row->addWidget(m_close, 0, Qt::AlignTop);
    rebuild();
}

void LinkCardDraftPreview::setDraft(const LinkCardPayload& draft) {
    // An equal draft keeps the present widgets, so the ring or the picture is not created again
    // for nothing.
    if (draft == m_draft) {
        return;
    }
    m_draft = draft;
    rebuild();
}

QString LinkCardDraftPreview::hostLabel() const {
    // Falls back in steps: the host given with the draft, then the host parsed from the address,
    // then the whole address, so the label is blank only if the address is too.
    const QString host = m_draft.sourceHost.value_or(QString()).trimmed();
    if (!host.isEmpty()) {
        return host;
    }
    const QString parsed = QUrl(m_draft.linkUrl).host();
    return parsed.isEmpty() ? m_draft.linkUrl : parsed;
}

QStringList LinkCardDraftPreview::shownTexts() const {
    return m_shown;
}

void LinkCardDraftPreview::rebuild() {
    const ColorScheme& scheme = AppTheme::current().scheme;
    // The cast holds because the constructor installs a QHBoxLayout before the first call.
    auto* layout = static_cast<QHBoxLayout*>(this->layout());
    if (m_content) {
        layout->removeWidget(m_content);
        // Deletes the labels, ring and picture along with it, as they are its children.
        delete m_content;
    }
    // Collects the texts in the order shown, whole and not as textLabel cuts or elides them.
    m_shown.clear();
    m_content = new QWidget;
    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kPictureGap);
    // A missing field and one holding only spaces both become empty, so the checks below treat
    // them alike.
    const QString title = m_draft.title.value_or(QString()).trimmed();
    const QString desc = m_draft.desc.value_or(QString()).trimmed();
    const QString picture = m_draft.imageUrl.value_or(QString()).trimmed();
    switch (m_draft.status) {
    case LinkCardStatus::pending: {
        auto* ring = new ProgressRing(16, 2);
        ring->setColor(faded(scheme.onSurface, 0.6));
        row->addWidget(ring, 0, Qt::AlignVCenter);
        row->addWidget(textLabel(RedPacketTexts::linkPreviewLoading(), 12, QFont::Normal, scheme.onSurface, 1), 1);
        m_shown << RedPacketTexts::linkPreviewLoading();
        break;
    }
    case LinkCardStatus::success: {
        // Without a picture the text column simply takes the whole row.
        if (!picture.isEmpty()) {
            auto* image = new LinkCardCachedImage(picture, faded(scheme.onSurface, 0.45), 22);
            image->setFixedSize(56, 56);
            row->addWidget(image, 0, Qt::AlignTop);
        }
        auto* column = new QVBoxLayout;
        column->setSpacing(kTitleSubtitleGap);
        // With no title the host serves as the heading and still appears in the small line at the
        // bottom, so it is listed twice.
        const QString heading = title.isEmpty() ? hostLabel() : title;
        column->addWidget(textLabel(heading, 14, QFont::DemiBold, scheme.onSurface, 2));
        m_shown << heading;
        if (!desc.isEmpty()) {
            column->addWidget(textLabel(desc, 12, QFont::Normal, faded(scheme.onSurface, 0.8), 2));
            m_shown << desc;
        }
        column->addWidget(textLabel(hostLabel(), 11, QFont::Medium, faded(scheme.onSurface, 0.6), 1));
        m_shown << hostLabel();
        row->addLayout(column, 1);
        break;
    }
    case LinkCardStatus::failed: {
        auto* column = new QVBoxLayout;
        column->setSpacing(0);
        column->addWidget(textLabel(RedPacketTexts::linkPreviewFailed(), 14, QFont::DemiBold, scheme.onSurface, 1));
        column->addSpacing(2);
        column->addWidget(textLabel(m_draft.linkUrl, 12, QFont::Normal, faded(scheme.onSurface, 0.75), 1));
        column->addSpacing(4);
        column->addWidget(textLabel(RedPacketTexts::tapToRetry(), 12, QFont::DemiBold, scheme.primary, 1));
        // The card shows the address as the draft holds it, since a failed request may have
        // brought no title or host.
        m_shown << RedPacketTexts::linkPreviewFailed() << m_draft.linkUrl << RedPacketTexts::tapToRetry();
        row->addLayout(column, 1);
        break;
    }
    }
    // Position 0 with stretch 1 gives the content the free width and keeps the close button at the
    // right end.
    layout->insertWidget(0, m_content, 1);
    // The hand cursor matches mouseReleaseEvent: only a failed card reacts to a click on its body.
    setCursor(m_draft.status == LinkCardStatus::failed ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void LinkCardDraftPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(faded(AppTheme::current().scheme.surface, 0.55));
    // The half-pixel inset keeps the smoothed edge of the rounded shape inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

void LinkCardDraftPreview::mouseReleaseEvent(QMouseEvent* event) {
    // Plain labels pass mouse events on to their parent, so a click on the texts retries as well,
    // while the close button handles its own clicks. In the other states the event goes on to the
    // base class.
    if (event->button() == Qt::LeftButton && m_draft.status == LinkCardStatus::failed && rect().contains(event->pos()) &&
        m_onRetry) {
        m_onRetry();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
