/*
 * Builds a row of small labels and icon counts once, in the constructor, from the given
 * parameters. The distance and the comment count appear only when set, each bringing its own
 * separator. Whether the like stat reacts is settled here too, by passing it either a callback or
 * an empty function. The row has no way to update a count or the liked state afterwards.
 */
#include "widgets/square/square_content_meta_row.h"

#include "models/square_model.h"
#include "theme/app_theme.h"
#include "widgets/flow_layout.h"
#include "widgets/square/square_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace {

constexpr QColor kLikedRed(0xE5, 0x39, 0x35); // a liked heart is red in every theme

constexpr int kIconCountGap = 2;

// Returned without a parent; the layout it is added to gives it one.
QLabel* mutedLabel(const QString& text, const QColor& color) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// An icon and a count; taps go to `onTap` when given.
class StatWidget : public QWidget {
public:
    StatWidget(const QPixmap& icon, qint64 count, const QColor& color, std::function<void()> onTap)
        : m_onTap(std::move(onTap)) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(kIconCountGap);
        auto* picture = new QLabel;
        picture->setPixmap(icon);
        row->addWidget(picture);
        row->addWidget(mutedLabel(QString::number(count), color));
        if (m_onTap) {
            setCursor(Qt::PointingHandCursor);
        }
    }
    bool reacts() const { return bool(m_onTap); }

protected:
    // Accepting the press makes this widget receive the matching release. Without a callback the
    // press is ignored and goes on to the parent, so a tap on the count can still act on whatever
    // lies around it.
    void mousePressEvent(QMouseEvent* event) override {
        if (!m_onTap) {
            event->ignore();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A release outside the widget does not count as a tap, so dragging away cancels it.
        if (m_onTap && rect().contains(event->position().toPoint())) {
            m_onTap();
        } else {
            event->ignore();
        }
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

SquareContentMetaRow::SquareContentMetaRow(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params)) {
    const ThemeTokens& tokens = AppTheme::current();
    // Falls back to the scheme's colour when the theme sets no secondary text colour.
    const QColor muted =
        tokens.secondaryText.isValid() ? tokens.secondaryText : tokens.scheme.onSurfaceVariant;
    const qreal ratio = devicePixelRatioF();
    // Wraps rather than clips on a narrow card: 6 between items, 2 between lines.
    auto* row = new FlowLayout(6, 2, this);
    const auto separator = [&] { row->addWidget(mutedLabel(QStringLiteral("·"), muted)); };
    row->addWidget(mutedLabel(formatSquareRelativeTime(m_params.time, m_params.isZh), muted));
    if (m_params.distanceLabel) {
        separator();
        row->addWidget(mutedLabel(*m_params.distanceLabel, muted));
    }
    separator();
    const bool liked = m_params.likedByMe;
    // Disabled liking becomes an empty function, which also removes the hand cursor and makes
    // likeReacts() false.
    std::function<void()> onLike = m_params.likeEnabled ? m_params.onLike : std::function<void()>();
    m_like = new StatWidget(SquareIcons::heart(13, liked, liked ? kLikedRed : muted, ratio),
                            m_params.likeCount, muted, std::move(onLike));
    m_like->setObjectName(QStringLiteral("likeStat"));
    row->addWidget(m_like);
    if (m_params.commentCount) {
        separator();
        row->addWidget(
            new StatWidget(SquareIcons::comment(13, muted, ratio), *m_params.commentCount, muted, {}));
    }
}

bool SquareContentMetaRow::likeReacts() const {
    // The cast holds because m_like is set only in the constructor, to a StatWidget.
    return static_cast<StatWidget*>(m_like)->reacts();
}

QString SquareContentMetaRow::text() const {
    QStringList parts;
    for (QLabel* label : findChildren<QLabel*>()) {
        // The search also reaches labels inside the stats; the icon labels have no text and are
        // skipped, while the separator dots are kept as parts.
        if (!label->text().isEmpty()) {
            parts.append(label->text());
        }
    }
    return parts.join(u' ');
}
