/*
 * Builds a single column of labels from the screen name, route pattern and arguments, fixed at
 * construction. Wrapped content goes below them and takes the spare height; without it, equal
 * stretches above and below centre the labels vertically. A back arrow can be added later as a new
 * top row.
 */
#include "routes/placeholder_page.h"

#include "theme/app_theme.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel* plainLabel(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps markup in an argument's value from being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

} // namespace

PlaceholderPage::PlaceholderPage(const QString& screenName, const QString& routePattern, Arguments arguments,
                                 QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_screenName(screenName)
    , m_routePattern(routePattern)
    , m_arguments(std::move(arguments))
    , m_content(content) {
    setObjectName(screenName);
    // The window itself is see-through; a page paints its own surface.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(content ? QMargins(8, 8, 8, 0) : QMargins(24, 24, 24, 24));
    if (!content) {
        layout->addStretch(1);
    }
    layout->addWidget(plainLabel(screenName, content ? 15 : 22, QFont::DemiBold, this));
    auto* pattern =
        plainLabel(QStringLiteral("Placeholder for %1").arg(routePattern), 12, QFont::Normal, this);
    pattern->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(pattern);
    // Reads the member because the parameter was moved from in the initialiser list.
    for (const auto& [name, value] : m_arguments) {
        // Passing both to one arg call substitutes them in a single pass, so a name containing
        // "%2" stays literal.
        auto* line = plainLabel(QStringLiteral("%1: %2").arg(name, value), 13, QFont::Normal, this);
        line->setObjectName(QStringLiteral("argument_") + name);
        layout->addWidget(line);
    }
    if (content) {
        // Adding it to the layout makes this page its parent, so it is deleted with the page.
        layout->addWidget(content, 1);
    } else {
        layout->addStretch(1);
    }
}

// Searches in order, so the first of duplicate names wins. An absent name gives nullopt, while an
// empty value is still returned.
std::optional<QString> PlaceholderPage::argument(const QString& name) const {
    for (const auto& [key, value] : m_arguments) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

void PlaceholderPage::addBackButton(std::function<void()> onBack) {
    // A second call changes nothing: the first button and its callback stay.
    if (m_back) {
        return;
    }
    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("pageBack"));
    m_back->setAutoRaise(true);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setIconSize(QSize(22, 22));
    m_back->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/arrow_back.svg"), 22,
                                        AppTheme::current().scheme.onSurface, devicePixelRatioF())));
    connect(m_back, &QToolButton::clicked, this, std::move(onBack));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(m_back);
    bar->addStretch(1);
    // The cast holds because the constructor installs a QVBoxLayout. Index 0 puts the bar above
    // the leading stretch, keeping the arrow at the top.
    static_cast<QVBoxLayout*>(layout())->insertLayout(0, bar);
}
