/*
 * Builds the comment part of a post's page: the entry field, the composer around it, the bar that
 * opens and closes, and the cards that show threads. The one field is moved between composers by
 * adoptInput(), so its parent widget tells who holds it. Enter or the send button ends in
 * submitRequested, which the bar passes on; the text stays in the field, and nothing here sends
 * it. Replies and likes travel from a row through callbacks to the thread block, which adds the
 * comment and the root id. The bar works out afresh whether it is open, so a change to its
 * activation, reply name, focus or text has to be followed by refresh().
 */
#include "screens/square/square_comment_views.h"

#include "l10n/square_texts.h"
#include "session/user_location_helper.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"
#include "widgets/progress_ring.h"
#include "widgets/square/square_content_meta_row.h"
#include "widgets/square/square_icons.h"
#include "widgets/square/square_page_parts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kComposerTopInset = 6;
constexpr int kFieldRowGap = 6;
constexpr int kThreadBottomInset = 10;
// Has to stay wider than the rule CommentThreadBlock::paintEvent draws 4 pixels in: a pen 2 wide
// covers about 3 to 5, which leaves some 9 pixels before the reply rows at 14.
constexpr int kReplyIndent = 14;
constexpr int kReplyTopInset = 2;

using SquarePageParts::mutedColor;
using SquarePageParts::plainLabel;

QToolButton* iconButton(const QPixmap& icon, const QString& tip) {
    return SquarePageParts::barButton(icon, tip, QString());
}

// An empty avatar text becomes no value, so the picture widget is told there is none instead of
// getting an empty text.
std::optional<QString> avatarOf(const SquareAuthor& author) {
    return author.avatar.isEmpty() ? std::nullopt : std::optional<QString>(author.avatar);
}

} // namespace

// --- CommentInput

CommentInput::CommentInput(QWidget* parent)
    : QPlainTextEdit(parent) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("commentInput"));
    setPlaceholderText(SquareTexts::saySomething());
    // Tab moves on to the next widget instead of putting a tab character into the comment.
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(2);
    setStyleSheet(QStringLiteral("QPlainTextEdit#commentInput { background: %1; border: 1px solid %2;"
                                 " border-radius: 18px; padding: 6px 12px; }"
                                 "QPlainTextEdit#commentInput:focus { border-color: %3; }")
                      .arg(tokens.scheme.surfaceContainerHighest.name(), tokens.scheme.outlineVariant.name(),
                           tokens.scheme.primary.name()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The field grows with its text up to three lines, then scrolls.
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { updateGeometry(); });
    // Runs after each edit, so it also catches a line that merely wraps, where the block count
    // stays the same.
    connect(document(), &QTextDocument::contentsChanged, this,
            [this] { setFixedHeight(sizeHint().height()); });
    setFixedHeight(sizeHint().height());
}

// Adds what surrounds the text: both frame edges, the style sheet's 6-pixel padding above and
// below (12), the document margin twice, and 2 more. With a margin of 2 that is 12 + 4 + 2 = 18
// pixels plus the frame edges. A new padding in the style sheet has to be carried over to the 12
// here.
int CommentInput::heightForLines(int lines) const {
    const int frame = 2 * frameWidth() + 12 + int(2 * document()->documentMargin()) + 2;
    return fontMetrics().lineSpacing() * lines + frame;
}

// Counts lines as laid out, not paragraphs. A block with no layout, or not laid out yet (line
// count 0), counts as one. The sum is held between 1 and 3: blocks of one and four lines give 5,
// which becomes 3.
QSize CommentInput::sizeHint() const {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        lines += qMax(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    return {200, heightForLines(qBound(1, lines, 3))};
}

QSize CommentInput::minimumSizeHint() const {
    return {80, heightForLines(1)};
}

void CommentInput::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The early return keeps the key from the base class, which would insert a line break; with
    // Shift held it goes there and does just that. The number pad's Enter counts too.
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        Q_EMIT submitRequested();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CommentInput::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    Q_EMIT focusChanged(true);
}

void CommentInput::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    Q_EMIT focusChanged(false);
}

// --- ReplyComposer

ReplyComposer::ReplyComposer(QWidget* parent)
    : QWidget(parent) {
    const ThemeTokens& tokens = AppTheme::current();
    const qreal ratio = devicePixelRatioF();
    setObjectName(QStringLiteral("replyComposer"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kComposerTopInset, 0, 0);
    column->setSpacing(tokens.spacingSmall);

    m_replyLine = new QWidget;
    auto* replyRow = new QHBoxLayout(m_replyLine);
    replyRow->setContentsMargins(tokens.spacingSmall, 0, 0, 0);
    replyRow->setSpacing(tokens.spacingSmall);
    m_replyLabel = plainLabel(QString(), 12, mutedColor(tokens));
    m_replyLabel->setObjectName(QStringLiteral("replyToLabel"));
    replyRow->addWidget(m_replyLabel, 1);
    m_close = iconButton(SquareIcons::close(14, mutedColor(tokens), ratio), SquareTexts::cancel());
    m_close->setObjectName(QStringLiteral("cancelReply"));
    connect(m_close, &QToolButton::clicked, this, &ReplyComposer::cancelRequested);
    replyRow->addWidget(m_close);
    m_replyLine->hide();
    column->addWidget(m_replyLine);

    m_fieldRow = new QHBoxLayout;
    m_fieldRow->setSpacing(kFieldRowGap);
    m_send = iconButton(SquareIcons::send(22, tokens.scheme.primary, ratio), SquareTexts::send());
    m_send->setObjectName(QStringLiteral("sendComment"));
    connect(m_send, &QToolButton::clicked, this, &ReplyComposer::submitRequested);
    m_spinner = new ProgressRing(18, 2);
    m_spinner->setColor(tokens.scheme.primary);
    m_spinner->hide();
    // Keeps the send button at the right edge until adoptInput() puts the field in this place.
    m_fieldRow->addStretch(1);
    // Aligned to the bottom so that the button stays beside the last line while the field grows.
    m_fieldRow->addWidget(m_send, 0, Qt::AlignBottom);
    m_fieldRow->addWidget(m_spinner, 0, Qt::AlignBottom);
    column->addLayout(m_fieldRow);
}

// Moves the field here from wherever it was; `input` must not be null. A composer is not told when
// another one takes the field away, so m_input may still point to it. The parent check tells that
// case apart, and a returning field goes through the whole move again.
void ReplyComposer::adoptInput(CommentInput* input) {
    if (m_input == input && input->parentWidget() == this) {
        return;
    }
    if (m_input) {
        // On a return m_input is the same field and still connected. Without this, a second
        // connection would make one Enter emit submitRequested twice.
        disconnect(m_input, &CommentInput::submitRequested, this, &ReplyComposer::submitRequested);
    }
    m_input = input;
    // The stretch at the front of the row makes room for the field.
    if (QLayoutItem* stretch = m_fieldRow->itemAt(0); stretch && stretch->spacerItem()) {
        // takeAt() hands the item to the caller, hence the delete. On later calls the first item
        // is a widget, so nothing is removed.
        delete m_fieldRow->takeAt(0);
    }
    // The row belongs to this composer's layout, so inserting also makes the composer the field's
    // parent, which is what holdsInput() tests. Qt hides a widget when its parent changes, so
    // show() has to follow.
    m_fieldRow->insertWidget(0, input, 1);
    input->show();
    connect(input, &CommentInput::submitRequested, this, &ReplyComposer::submitRequested);
}

// m_input stays set after the field has moved on, so the pointer alone proves nothing; the field's
// parent decides.
bool ReplyComposer::holdsInput() const {
    return m_input && m_input->parentWidget() == this;
}

void ReplyComposer::setReplyToNickName(const QString& nickName) {
    m_replyLabel->setText(SquareTexts::replyTo() + u' ' + ShownText::cut(nickName, ShownText::nameChars));
    m_replyLine->setVisible(!nickName.isEmpty());
}

// Swaps the send button for the ring and back, so only one of them takes up room in the row. The
// field itself stays editable.
void ReplyComposer::setSubmitting(bool submitting) {
    m_send->setVisible(!submitting);
    m_send->setEnabled(!submitting);
    m_spinner->setVisible(submitting);
}

// --- CommentComposerBar

namespace {

// The collapsed bar: a rounded box that activates the bar when clicked.
class CollapsedBox : public QWidget {
public:
    // `onTap` has to hold a callable, as it is called without a test.
    explicit CollapsedBox(std::function<void()> onTap)
        : m_onTap(std::move(onTap)) {
        const ThemeTokens& tokens = AppTheme::current();
        setObjectName(QStringLiteral("collapsedComposer"));
        setCursor(Qt::IBeamCursor);
        // Twice the corner radius of 20 in paintEvent, which rounds the ends fully; change both
        // together.
        setFixedHeight(40);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(tokens.spacingLarge, 0, tokens.spacingLarge, 0);
        row->addWidget(plainLabel(SquareTexts::addComment(), 14, mutedColor(AppTheme::current())));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemeTokens& tokens = AppTheme::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Moving the edges in by half a pixel puts the 1-pixel pen on whole pixels. On the plain
        // rectangle half of the line would fall outside the widget and be clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
        painter.fillPath(path, tokens.scheme.surfaceContainerHighest);
        painter.setPen(QPen(tokens.scheme.outlineVariant, 1));
        painter.drawPath(path);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on a release inside the box, so a press can still be called off by dragging out of
        // it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_onTap();
        }
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

// The field is reparented into the composer, while the bar keeps a plain pointer to it that has to
// stay valid as long as the bar uses it.
CommentComposerBar::CommentComposerBar(CommentInput* input, std::function<void()> scrollToComposer,
                                       QWidget* parent)
    : QWidget(parent)
    , m_input(input)
    , m_scrollToComposer(std::move(scrollToComposer)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("commentComposerBar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingLarge, 0);
    column->setSpacing(0);
    m_collapsed = new CollapsedBox([this] { activate(); });
    column->addWidget(m_collapsed);
    m_composer = new ReplyComposer;
    m_composer->adoptInput(input);
    column->addWidget(m_composer);
    connect(m_composer, &ReplyComposer::cancelRequested, this, &CommentComposerBar::cancelRequested);
    connect(m_composer, &ReplyComposer::submitRequested, this, &CommentComposerBar::submitRequested);
    connect(input, &QPlainTextEdit::textChanged, this, &CommentComposerBar::refresh);
    input->installEventFilter(this);
    // Comes last because it needs both children. A field that already holds text opens the bar at
    // once.
    refresh();
}

// One of the four conditions is enough. m_activated bridges the time between the tap and the
// arrival of the focus. The text is trimmed, so blanks alone do not keep the bar open.
bool CommentComposerBar::isExpanded() const {
    return m_activated || m_input->hasFocus() || !m_replyToNickName.isEmpty() ||
           !m_input->toPlainText().trimmed().isEmpty();
}

bool CommentComposerBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_input) {
        if (event->type() == QEvent::FocusIn) {
            refresh();
        } else if (event->type() == QEvent::FocusOut) {
            maybeCollapse();
        }
    }
    // The base class returns false, so the field still handles the event itself and emits
    // focusChanged.
    return QWidget::eventFilter(watched, event);
}

// The old and the new name are compared so that setting the same name again only refreshes and
// does not pull the focus back to the field.
void CommentComposerBar::setReplyToNickName(const QString& nickName) {
    const QString previous = m_replyToNickName;
    m_replyToNickName = nickName;
    m_composer->setReplyToNickName(nickName);
    if (!nickName.isEmpty() && nickName != previous) {
        m_activated = true;
        refresh();
        focusInputNextFrame();
    } else if (nickName.isEmpty() && !previous.isEmpty()) {
        maybeCollapse();
    } else {
        refresh();
    }
}

void CommentComposerBar::setSubmitting(bool submitting) {
    m_composer->setSubmitting(submitting);
}

// A collapsed bar scrolls twice: at the tap, and again once the composer has replaced the box,
// since the change of height can make the first position wrong. An open bar keeps its size, so one
// scroll and a direct focus do.
void CommentComposerBar::activate() {
    if (m_scrollToComposer) {
        m_scrollToComposer();
    }
    if (isExpanded()) {
        m_input->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_activated = true;
    refresh();
    // Queued, so it runs from the event loop after this call has returned and the newly shown
    // composer can be laid out. With `this` as the context, the call is dropped if the bar is
    // destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_scrollToComposer) {
                m_scrollToComposer();
            }
            m_input->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

// Clears only the flag; isExpanded() still decides. A field that has the focus keeps the bar open,
// and its focus-out leads back here. A draft or a reply under way leaves the flag set.
void CommentComposerBar::maybeCollapse() {
    if (m_replyToNickName.isEmpty() && m_input->toPlainText().trimmed().isEmpty()) {
        m_activated = false;
    }
    refresh();
}

void CommentComposerBar::refresh() {
    const bool expanded = isExpanded();
    m_collapsed->setVisible(!expanded);
    m_composer->setVisible(expanded);
}

void CommentComposerBar::focusInputNextFrame() {
    QMetaObject::invokeMethod(
        this, [this] { m_input->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
}

// --- CommentRow

CommentRow::CommentRow(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params)) {
    const ThemeTokens& tokens = AppTheme::current();
    // Refers to m_params, since `params` was already moved from in the initializer list.
    const SquareComment& c = m_params.comment;
    setObjectName(QStringLiteral("commentRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, tokens.spacingSmall, 0, tokens.spacingSmall);
    row->setSpacing(tokens.spacingMedium);
    row->addWidget(new ProfilePictureWidget(avatarOf(c.author), m_params.isReply ? 14 : 16, std::nullopt), 0,
                   Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(kTitleSubtitleGap);
    auto* nick = plainLabel(ShownText::cut(c.author.nickName, ShownText::nameChars), m_params.isReply ? 12 : 13);
    nick->setObjectName(QStringLiteral("commentAuthor"));
    QFont nickFont = nick->font();
    nickFont.setWeight(QFont::DemiBold);
    nick->setFont(nickFont);
    column->addWidget(nick);
    // A name that is present but empty would leave a line with the prefix alone.
    if (c.replyToNickName && !c.replyToNickName->isEmpty()) {
        auto* replyTo =
            plainLabel(SquareTexts::replyTo() + u' ' + *c.replyToNickName, 12, mutedColor(tokens));
        replyTo->setObjectName(QStringLiteral("commentReplyTo"));
        column->addWidget(replyTo);
    }
    auto* content = plainLabel(c.content, 14);
    content->setObjectName(QStringLiteral("commentContent"));
    content->setWordWrap(true);
    content->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(content);

    auto* metaLine = new QHBoxLayout;
    metaLine->setSpacing(tokens.spacingMedium);
    SquareContentMetaRow::Params meta;
    meta.time = c.createTime;
    meta.isZh = m_params.isZh;
    meta.distanceLabel = UserLocationHelper::distanceLabelBetween(c.publishLatitude, c.publishLongitude,
                                                                  m_params.latitude, m_params.longitude);
    meta.likeCount = c.likeCount;
    meta.likedByMe = c.likedByMe;
    meta.onLike = m_params.onLike;
    m_meta = new SquareContentMetaRow(std::move(meta));
    metaLine->addWidget(m_meta, 1);
    m_reply = new QPushButton(SquareTexts::reply());
    m_reply->setObjectName(QStringLiteral("replyButton"));
    m_reply->setFlat(true);
    m_reply->setCursor(Qt::PointingHandCursor);
    // A click leaves the focus in the comment field, so the bar gets no focus-out just as a reply
    // starts.
    m_reply->setFocusPolicy(Qt::NoFocus);
    QFont replyFont = m_reply->font();
    replyFont.setPixelSize(12);
    m_reply->setFont(replyFont);
    m_reply->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 6px; }")
                               .arg(tokens.scheme.primary.name()));
    connect(m_reply, &QPushButton::clicked, this, [this] {
        if (m_params.onReply) {
            m_params.onReply();
        }
    });
    metaLine->addWidget(m_reply);
    column->addLayout(metaLine);
    row->addLayout(column, 1);
}

// --- CommentThreadBlock

CommentThreadBlock::CommentThreadBlock(Params params, QWidget* parent)
    : QFrame(parent)
    , m_rootId(params.thread.root.id) {
    setObjectName(QStringLiteral("commentThread"));
    const ThemeTokens& tokens = AppTheme::current();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(tokens.spacingMediumLarge, tokens.spacingMedium, tokens.spacingMediumLarge,
                               kThreadBottomInset);
    column->setSpacing(0);
    // Holds `params` by reference, which is valid only while this constructor runs. The callbacks
    // stored in the rows outlive it, so they copy the handler, the comment and the root id.
    const auto rowFor = [&params](const SquareComment& comment, bool isReply) {
        CommentRow::Params p;
        p.comment = comment;
        p.isZh = params.isZh;
        p.latitude = params.latitude;
        p.longitude = params.longitude;
        p.isReply = isReply;
        const qint64 rootId = params.thread.root.id;
        auto onReply = params.onReply;
        auto onLike = params.onLike;
        // The row's callback has no arguments; this adds them. A tap on a reply reports that
        // reply, but with the same root id as the rest of the thread.
        p.onReply = [onReply, comment, rootId] {
            if (onReply) {
                onReply(comment, rootId);
            }
        };
        p.onLike = [onLike, comment] {
            if (onLike) {
                onLike(comment);
            }
        };
        return new CommentRow(std::move(p));
    };
    CommentRow* root = rowFor(params.thread.root, false);
    // m_rows follows the order on screen: the root first, then the replies as given.
    m_rows.append(root);
    column->addWidget(root);
    // m_replies stays null for a thread without replies, which makes paintEvent leave out the
    // rule.
    if (!params.thread.replies.isEmpty()) {
        m_replies = new QWidget;
        auto* replies = new QVBoxLayout(m_replies);
        replies->setContentsMargins(kReplyIndent, kReplyTopInset, 0, 0);
        replies->setSpacing(0);
        for (const SquareComment& reply : params.thread.replies) {
            CommentRow* row = rowFor(reply, true);
            m_rows.append(row);
            replies->addWidget(row);
        }
        column->addWidget(m_replies);
    }
    if (params.inlineComposer) {
        // The layout makes this block the composer's parent, so the composer, and the field if it
        // holds it, is destroyed with the block unless it is moved elsewhere first.
        column->addWidget(params.inlineComposer);
        params.inlineComposer->show();
    }
}

void CommentThreadBlock::paintEvent(QPaintEvent*) {
    const ThemeTokens& tokens = AppTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), tokens.cardRadius, tokens.cardRadius);
    painter.fillPath(path, tokens.cardColor.isValid() ? tokens.cardColor : tokens.scheme.surfaceContainerLow);
    if (tokens.cardBorderWidth > 0 && tokens.cardBorderColor.isValid()) {
        painter.setPen(QPen(tokens.cardBorderColor, tokens.cardBorderWidth));
        painter.drawPath(path);
    }
    if (m_replies) {
        // The thin rule the replies hang from.
        const QRect area = m_replies->geometry();
        painter.setPen(QPen(tokens.scheme.outlineVariant, 2));
        // m_replies is a direct child, so its geometry is in this block's coordinates. With
        // area.left() at 12 the line runs at x = 16, while the rows begin at 26.
        painter.drawLine(QPointF(area.left() + 4, area.top() + 4),
                         QPointF(area.left() + 4, area.bottom() - 4));
    }
}
