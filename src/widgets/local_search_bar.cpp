/*
 * Shows a rounded search row whose line edit stays locked until it is pressed. The press reaches
 * the event filter, which unlocks the field and requests the focus; the focus changes come back
 * through the same filter, are reported to the owner and, on loss, lock the field again. Text
 * leaves through the callbacks on typing, submitting and clearing, and returns through setText,
 * which is also the one place that shows or hides the clear button. Theme colours are put on the
 * icons and the field by restyle, while the background is painted from the current theme each
 * time.
 */
#include "widgets/local_search_bar.h"

#include "theme/app_theme.h"
#include "widgets/svg_icon.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

constexpr int kIconInset = 10; // the search icon sits in from the rounded end
constexpr int kIconGap = 6;

constexpr int kRadius = 16;
constexpr int kSearchIcon = 20;
constexpr int kCloseIcon = 18;
constexpr int kCloseButton = 48;
constexpr int kFieldHeight = 28;

} // namespace

LocalSearchBar::LocalSearchBar(const QString& hintText, QMargins padding, Callbacks callbacks,
                               QWidget* parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
    , m_padding(padding)
    , m_edit(new QLineEdit(this))
    , m_clear(new QToolButton(this)) {
    setObjectName(QStringLiteral("localSearchBar"));
    auto* row = new QHBoxLayout(this);
    const ThemeTokens& tokens = AppTheme::current();
    row->setContentsMargins(padding.left() + kIconInset, padding.top() + tokens.spacingSmall,
                            padding.right() + tokens.spacingSmall, padding.bottom() + tokens.spacingSmall);
    row->setSpacing(kIconGap);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("searchIcon"));
    icon->setFixedSize(kSearchIcon, kSearchIcon);
    row->addWidget(icon);

    m_edit->setObjectName(QStringLiteral("searchField"));
    m_edit->setPlaceholderText(hintText);
    m_edit->setFrame(false);
    m_edit->setReadOnly(true);
    m_edit->setFocusPolicy(Qt::NoFocus);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The filter has to sit on the field itself, since presses and focus changes go to the line
    // edit and not to this widget.
    m_edit->installEventFilter(this);
    QFont font = m_edit->font();
    font.setPixelSize(14);
    m_edit->setFont(font);
    row->addWidget(m_edit, 1);

    m_clear->setObjectName(QStringLiteral("searchClear"));
    m_clear->setAutoRaise(true);
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->setIconSize(QSize(kCloseIcon, kCloseIcon));
    // As wide as a finger; no taller than the field, so showing it never moves the list below.
    m_clear->setFixedSize(kCloseButton, kFieldHeight);
    m_edit->setFixedHeight(kFieldHeight);
    m_clear->hide();
    row->addWidget(m_clear);

    // textEdited is raised by the user's typing but not by QLineEdit::setText, so text handed in
    // by the owner is not echoed back as an edit.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_callbacks.onChanged) {
            m_callbacks.onChanged(text);
        }
    });
    connect(m_edit, &QLineEdit::returnPressed, this, [this] {
        const QString text = m_edit->text();
        if (m_callbacks.onSubmitted) {
            m_callbacks.onSubmitted(text);
        } else if (m_callbacks.onChanged) {
            m_callbacks.onChanged(text);
        }
    });
    // clear() does not raise textEdited, so the empty text is reported by hand. The button stays
    // until the owner answers with setText.
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_edit->clear();
        if (m_callbacks.onChanged) {
            m_callbacks.onChanged(QString());
        }
    });
    restyle();
}

LocalSearchBar::~LocalSearchBar() {
    // The field loses the focus as it goes; the owner may be going too and hears nothing of it.
    m_edit->removeEventFilter(this);
}

void LocalSearchBar::setText(const QString& text) {
    // With "red " in the field and "red" handed in, the two count as equal and the cursor stays
    // put; QLineEdit::setText would move it to the end.
    if (text != m_edit->text().trimmed()) {
        m_edit->setText(text);
    }
    // Needed even when the text was left alone: after typing, the field usually matches the
    // owner's text already, yet the button may have to appear.
    updateClearButton();
}

QString LocalSearchBar::text() const {
    return m_edit->text();
}

void LocalSearchBar::updateClearButton() {
    m_clear->setVisible(!m_edit->text().trimmed().isEmpty());
}

void LocalSearchBar::beginEditing() {
    if (m_editing) {
        return;
    }
    // Set before setFocus, which can deliver FocusIn at once: an owner asking isEditing() from
    // onFocusChanged then gets true.
    m_editing = true;
    m_edit->setReadOnly(false);
    // Click focus only: Tab still passes the field by.
    m_edit->setFocusPolicy(Qt::ClickFocus);
    // The focus is requested explicitly because the press that led here met a field with NoFocus.
    m_edit->setFocus(Qt::MouseFocusReason);
}

void LocalSearchBar::onFocus(bool hasFocus) {
    // The owner hears first, so on a loss isEditing() is still true during the callback and the
    // field is locked only afterwards.
    if (m_callbacks.onFocusChanged) {
        m_callbacks.onFocusChanged(hasFocus);
    }
    if (!hasFocus && m_editing) {
        m_editing = false;
        m_edit->setReadOnly(true);
        m_edit->setFocusPolicy(Qt::NoFocus);
    }
}

bool LocalSearchBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            beginEditing();
            break;
        case QEvent::FocusIn:
            onFocus(true);
            break;
        case QEvent::FocusOut:
            onFocus(false);
            break;
        default:
            break;
        }
    }
    // The event is passed on, so the press that unlocks the field also places the cursor in it.
    return QWidget::eventFilter(watched, event);
}

void LocalSearchBar::paintEvent(QPaintEvent*) {
    const ThemeTokens& tokens = AppTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The same padding is added to the layout margins in the constructor, which keeps the contents
    // inside the painted shape.
    path.addRoundedRect(QRectF(rect().marginsRemoved(m_padding)), kRadius, kRadius);
    painter.fillPath(path, tokens.scheme.surfaceContainerHigh);
}

void LocalSearchBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        restyle();
    }
    QWidget::changeEvent(event);
}

void LocalSearchBar::restyle() {
    const ThemeTokens& tokens = AppTheme::current();
    const qreal dpr = devicePixelRatioF();
    // The label is not a member and is found by the name given in the constructor; the two names
    // must stay equal or the icon is never set.
    if (auto* icon = findChild<QLabel*>(QStringLiteral("searchIcon"))) {
        icon->setPixmap(svgIconPixmap(QStringLiteral(":/icons/search.svg"), kSearchIcon,
                                      tokens.scheme.onSurfaceVariant, dpr));
    }
    m_clear->setIcon(QIcon(
        svgIconPixmap(QStringLiteral(":/icons/close.svg"), kCloseIcon, tokens.scheme.onSurfaceVariant, dpr)));
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Text, tokens.scheme.onSurface);
    palette.setColor(QPalette::PlaceholderText, tokens.scheme.onSurfaceVariant);
    palette.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(palette);
    m_edit->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;}"));
}
