/*
 * Runs the composer of a chat: text field, send button, reply line, link-card draft, feature grid
 * and emoji panel on one rounded card. The arguments given by the caller are the main state;
 * setArgs replaces them whole, and the apply, sync and update functions bring the widgets in line.
 * The field's events pass through eventFilter first, which hands Enter, paste keys, middle clicks
 * and media drops to the bar's own handlers. Those pastes meet in pasteFrom, where m_pasting lets
 * one run at a time.
 */
#include "widgets/chat_input/chat_input_bar.h"

#include "l10n/app_localizations.h"
#include "session/chat_clipboard_helper.h"
#include "session/storage_provider.h"
#include "settings/settings_service.h"
#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "ui_platform/file_dialogs.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "utils/shown_text.h"
#include "utils/text_cursor_edits.h"
#include "utils/text_editing_controller.h"
#include "widgets/app_feedback.h"
#include "widgets/chat_input/chat_paste_preview_sheet.h"
#include "widgets/chat_input/emoji_panel.h"
#include "widgets/chat_input/feature_grid.h"
#include "widgets/chat_input/link_card_draft.h"
#include "widgets/chat_input/link_card_draft_preview.h"
#include "widgets/chat_input/mention_text_field.h"
#include "widgets/chat_input/panel_reveal.h"
#include "widgets/svg_icon.h"
#include "widgets/theme_follower.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr QColor kButtonHover(128, 128, 128, 40); // a grey that shows on light and dark cards alike
constexpr int kCardShadowAlpha = 6;

constexpr int kRowPaddingV = 6;

const QString kChatInputBarTag = QStringLiteral("[ChatInput]");
constexpr int cardRadius = 32;
constexpr int shadowMargin = 6;
constexpr int buttonSize = 40;
constexpr int glyphSize = 24;

// The colours are baked into the pixmaps, so a new theme needs new icons. The second pixmap gives
// the disabled state its own colour instead of the greyed version Qt would derive.
QIcon tintedIcon(const QString& path, const QColor& color, const QColor& disabled, qreal ratio) {
    QIcon icon;
    icon.addPixmap(svgIconPixmap(path, glyphSize, color, ratio), QIcon::Normal);
    icon.addPixmap(svgIconPixmap(path, glyphSize, disabled, ratio), QIcon::Disabled);
    return icon;
}

QColor disabledIconColor() {
    QColor disabled = AppTheme::current().scheme.onSurface;
    disabled.setAlphaF(0.38);
    return disabled;
}

QIcon gridToggleIcon(bool open, qreal ratio) {
    return tintedIcon(open ? QStringLiteral(":/icons/close.svg") : QStringLiteral(":/icons/composer_add.svg"),
                      AppTheme::current().scheme.onSurfaceVariant, disabledIconColor(), ratio);
}

QIcon emojiToggleIcon(bool open, qreal ratio) {
    return tintedIcon(open ? QStringLiteral(":/icons/composer_keyboard.svg")
                           : QStringLiteral(":/icons/composer_mood.svg"),
                      AppTheme::current().scheme.onSurfaceVariant, disabledIconColor(), ratio);
}

// One line of text cut with an ellipsis at the label's width.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent)
        : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        // An ignored width lets the layout make the label narrower than its text; otherwise a long
        // name would push the whole bar wider.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    void setFullText(const QString& text) {
        // The uncut text is kept apart because text() holds the shortened one. Each resize cuts
        // anew from here, so a wider label gets its lost letters back, and replyLabel can return
        // the whole line.
        m_full = text;
        refresh();
    }
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refresh();
    }

private:
    void refresh() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(0, width()))); }
    QString m_full;
};

// A button whose icon cross-fades over 200 ms on the Clock when it changes.
class CrossFadeButton : public QToolButton {
public:
    explicit CrossFadeButton(QWidget* parent)
        : QToolButton(parent) {}

    void setFadingIcon(const QIcon& icon) {
        // The icon shown so far becomes the one that fades out, and the time starts again. A
        // change in the middle of a fade drops the older icon at once; on the first call there is
        // no previous icon, so the new one fades in alone.
        m_previous = m_current;
        m_current = icon;
        Clock& clock = Clock::instance();
        m_startMs = clock.monotonicMs();
        if (!m_timer) {
            m_timer = clock.createTimer(this);
            connect(m_timer, &ClockTimer::timeout, this, [this] { update(); });
        }
        // The tick just asks for a repaint; paintEvent works out the progress from the clock, so
        // late ticks make the fade coarser but not longer.
        m_timer->start(16);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const qint64 elapsed = Clock::instance().monotonicMs() - m_startMs;
        // 50 ms after a change t is 0.25: the old icon is painted at 0.75 and the new one at 0.25.
        // From 200 ms on t stays 1, the timer stops and the new icon alone is drawn, also for
        // later repaints such as hovering.
        const double t = qBound(0.0, double(elapsed) / 200.0, 1.0);
        if (t >= 1.0 && m_timer) {
            m_timer->stop();
        }
        const QRect target((width() - glyphSize) / 2, (height() - glyphSize) / 2, glyphSize, glyphSize);
        // Painted before the opacity is lowered, so the hover disc keeps its strength while the
        // icons fade.
        if (underMouse()) {
            QPainterPath path;
            path.addEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(path, kButtonHover);
        }
        if (t < 1.0 && !m_previous.isNull()) {
            painter.setOpacity(1.0 - t);
            m_previous.paint(&painter, target);
        }
        painter.setOpacity(t);
        m_current.paint(&painter, target);
    }

private:
    QIcon m_current;
    QIcon m_previous;
    ClockTimer* m_timer = nullptr;
    // Far enough in the past that a repaint before the first icon change counts as a finished
    // fade: with the clock at 0, a million milliseconds have gone by, against the 200 needed.
    qint64 m_startMs = -1000000;
};

QToolButton* roundButton(QToolButton* button, const QString& name) {
    button->setObjectName(name);
    button->setFixedSize(buttonSize, buttonSize);
    button->setIconSize(QSize(glyphSize, glyphSize));
    button->setAutoRaise(true);
    // A click on a button does not move the keyboard focus by itself; toggleGrid and toggleEmoji
    // move it by hand where they need to.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A dragged picture or file goes through the paste flow; dragged text stays the field's own.
bool carriesMedia(const QMimeData* data) {
    if (!data) {
        return false;
    }
    if (data->hasImage() || data->hasFormat(QStringLiteral("image/png"))) {
        return true;
    }
    const QList<QUrl> urls = data->urls();
    // One local file among the URLs is enough. A dragged web link without picture data has none
    // and so stays with the field.
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile(); });
}

// What the flow reads of a drop, kept after the drag's own data is gone.
std::shared_ptr<QMimeData> copyOfDrop(const QMimeData* data) {
    auto copy = std::make_shared<QMimeData>();
    if (data->hasFormat(QStringLiteral("image/png"))) {
        copy->setData(QStringLiteral("image/png"), data->data(QStringLiteral("image/png")));
    }
    if (data->hasImage()) {
        copy->setImageData(data->imageData());
    }
    if (data->hasUrls()) {
        copy->setUrls(data->urls());
    }
    // The text is kept as well, since pasteFrom falls back to it when no media can be read from
    // the drop. Formats other than the four copied here are not seen by the flow.
    if (data->hasText()) {
        copy->setText(data->text());
    }
    return copy;
}

} // namespace

// Says where a paste reads from. The mode counts only while `dropped` is null, so a default-made
// source means the ordinary clipboard.
struct ChatInputBar::PasteSource {
    QClipboard::Mode mode = QClipboard::Clipboard;
    // Set for a drop: its data instead of the clipboard's.
    std::shared_ptr<const QMimeData> dropped;
};

// The other initialisers read m_args and not `args`, which has been moved from by then. Members
// are initialised in the order of their declaration, so m_args must stay declared before m_field.
ChatInputBar::ChatInputBar(ChatInputBarArgs args, QWidget* parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , m_card(new QWidget(this))
    , m_replyLine(new QWidget(m_card))
    , m_replyText(new ElidedLabel(m_replyLine))
    , m_replyClose(roundButton(new QToolButton(m_replyLine), QStringLiteral("replyClose")))
    , m_linkDraftSlot(new QWidget(m_card))
    , m_gridToggle(roundButton(new CrossFadeButton(m_card), QStringLiteral("gridToggle")))
    , m_field(new MentionTextField(
          m_args.controller, m_args.mentionUsers, [this] { startPaste(); }, m_card))
    , m_emojiToggle(roundButton(new QToolButton(m_card), QStringLiteral("emojiToggle")))
    , m_send(roundButton(new QToolButton(m_card), QStringLiteral("sendButton")))
    , m_gridPanel(new QWidget(m_card))
    , m_grid(new FeatureGrid(m_gridPanel))
    , m_gridReveal(new PanelReveal(m_gridPanel))
    , m_emojiHost(new QWidget(m_card))
    , m_emojiReveal(new PanelReveal(m_emojiHost)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("chatInputBar"));
    // Loads the settings if nobody has yet; the keys read "sendMode" when pressed.
    spawnDetached(this, SettingsService::instance().init(), kChatInputBarTag);

    m_card->setObjectName(QStringLiteral("chatInputCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);

    // The reply line.
    m_replyText->setObjectName(QStringLiteral("replyLabel"));
    QFont replyFont = m_replyText->font();
    replyFont.setPixelSize(12);
    replyFont.setWeight(QFont::DemiBold);
    m_replyText->setFont(replyFont);
    m_replyClose->setFixedSize(28, 28);
    m_replyClose->setIconSize(QSize(18, 18));
    m_replyClose->setToolTip(AppLocalizations::current().composerCancelReply());
    connect(m_replyClose, &QToolButton::clicked, this, [this] {
        if (m_args.onCancelReply) {
            m_args.onCancelReply();
        }
    });
    auto* replyLayout = new QHBoxLayout(m_replyLine);
    replyLayout->setContentsMargins(tokens.spacingLarge, kRowPaddingV, tokens.spacingMedium, 0);
    replyLayout->setSpacing(tokens.spacingSmall);
    replyLayout->addWidget(m_replyText, 1);
    replyLayout->addWidget(m_replyClose);

    // The link-card draft shows here once the bar holds one.
    m_linkDraftSlot->hide();
    auto* draftLayout = new QVBoxLayout(m_linkDraftSlot);
    draftLayout->setContentsMargins(tokens.spacingMedium, tokens.spacingSmall, tokens.spacingMedium, 0);
    // The draft asks for the text and the reply through callbacks, so it sees the arguments of a
    // later setArgs without being told about them.
    m_linkDraft =
        new LinkCardDraft({[this] { return m_args.controller ? m_args.controller->text() : QString(); },
                           [this] { return m_args.replyingTo.has_value(); }, m_args.linkDraftNotifier},
                          {}, this);
    connect(m_linkDraft, &LinkCardDraft::changed, this, &ChatInputBar::showLinkDraft);

    // The input row.
    m_gridToggle->setToolTip(AppLocalizations::current().composerMore());
    connect(m_gridToggle, &QToolButton::clicked, this, &ChatInputBar::toggleGrid);
    connect(m_emojiToggle, &QToolButton::clicked, this, &ChatInputBar::toggleEmoji);
    connect(m_send, &QToolButton::clicked, this, &ChatInputBar::sendPressed);

    m_field->setPlaceholderText(AppLocalizations::current().composerHint());
    // The card, the field and the symbols bake theme colours in; they follow the theme.
    const auto paint = [this] {
        const ColorScheme& scheme = AppTheme::current().scheme;
        const qreal ratio = devicePixelRatioF();
        m_card->setStyleSheet(QStringLiteral("QWidget#chatInputCard { background: %1; border-radius: %2px; }")
                                  .arg(cssColor(scheme.surfaceContainerHighest))
                                  .arg(cardRadius));
        m_replyText->setStyleSheet(
            QStringLiteral("color: %1; background: transparent;").arg(cssColor(scheme.onSurface)));
        m_replyClose->setIcon(
            QIcon(svgIconPixmap(QStringLiteral(":/icons/close.svg"), 18, scheme.onSurfaceVariant, ratio)));
        // The two panel flags are read here, so a theme change while a panel is open repaints the
        // button with its open symbol and not the resting one.
        static_cast<CrossFadeButton*>(m_gridToggle)->setFadingIcon(gridToggleIcon(m_showFeatureGrid, ratio));
        m_emojiToggle->setIcon(emojiToggleIcon(m_showEmojiPanel, ratio));
        m_send->setIcon(tintedIcon(QStringLiteral(":/icons/composer_send.svg"), scheme.primary,
                                   disabledIconColor(), ratio));
        m_field->setStyleSheet(QStringLiteral("QPlainTextEdit#mentionTextField { background: %1; color: %2;"
                                              " border: none; border-radius: 14px; padding: 4px 6px; }")
                                   .arg(cssColor(scheme.surface), cssColor(scheme.onSurface)));
    };
    paint();
    ThemeFollower::follow(this, QStringLiteral("chatInputBar"), paint);
    m_field->installEventFilter(this);
    // Mouse and drag events reach the field through its viewport.
    m_field->viewport()->installEventFilter(this);

    auto* inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(tokens.spacingMedium, kRowPaddingV, tokens.spacingMedium, kRowPaddingV);
    inputRow->setSpacing(tokens.spacingSmall);
    // Bottom alignment keeps the buttons at the lower edge of the row when the field is taller
    // than they are.
    inputRow->addWidget(m_gridToggle, 0, Qt::AlignBottom);
    inputRow->addWidget(m_field, 1, Qt::AlignBottom);
    inputRow->addWidget(m_emojiToggle, 0, Qt::AlignBottom);
    inputRow->addWidget(m_send, 0, Qt::AlignBottom);

    auto* gridLayout = new QVBoxLayout(m_gridPanel);
    gridLayout->setContentsMargins(tokens.spacingLarge, 0, tokens.spacingLarge, 0);
    gridLayout->addWidget(m_grid);

    auto* emojiLayout = new QVBoxLayout(m_emojiHost);
    emojiLayout->setContentsMargins(tokens.spacingMedium, 0, tokens.spacingMedium, tokens.spacingMedium);

    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(0, tokens.spacingSmall, 0, tokens.spacingSmall);
    cardLayout->setSpacing(0);
    cardLayout->addWidget(m_replyLine);
    cardLayout->addWidget(m_linkDraftSlot);
    cardLayout->addLayout(inputRow);
    cardLayout->addWidget(m_gridPanel);
    cardLayout->addWidget(m_emojiHost);

    auto* outer = new QVBoxLayout(this);
    // The margin is the room for the shadow: the widest ring that paintEvent draws reaches just as
    // far out at the sides.
    outer->setContentsMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin);
    outer->addWidget(m_card);

    // Must come after the layouts are in place, since syncEmojiPanel adds its panel to the layout
    // of m_emojiHost.
    applyArgs();
    // A null old controller marks the first showing: the new one is watched but nothing is
    // scheduled. Passing the present reply as the old one makes it compare as unchanged.
    syncLinkDraft(nullptr, m_args.replyingTo);
}

ChatInputBar::~ChatInputBar() {
    // The controller belongs to the conversation and outlives the bar.
    m_field->removeEventFilter(this);
    m_field->viewport()->removeEventFilter(this);
}

void ChatInputBar::setArgs(ChatInputBarArgs args) {
    // Kept before the arguments are overwritten, as syncLinkDraft compares old with new. The
    // shared pointer also keeps the old controller alive until its connection has been cut.
    const std::shared_ptr<TextEditingController> oldController = m_args.controller;
    const std::optional<ChatMessage> oldReply = m_args.replyingTo;
    m_args = std::move(args);
    applyArgs();
    syncLinkDraft(oldController, oldReply);
}

void ChatInputBar::syncLinkDraft(const std::shared_ptr<TextEditingController>& oldController,
                                 const std::optional<ChatMessage>& oldReply) {
    m_linkDraft->setNotifier(m_args.linkDraftNotifier);
    const bool newController = m_args.controller != oldController;
    if (newController) {
        // Without this, edits in the conversation just left would go on scheduling drafts for the
        // one now shown.
        disconnect(m_linkDraftWatch);
        if (m_args.controller) {
            m_linkDraftWatch = connect(m_args.controller.get(), &TextEditingController::changed, m_linkDraft,
                                       &LinkCardDraft::schedule);
        }
    }
    // Not scheduled when the bar is first shown.
    if ((newController && oldController) || m_args.replyingTo != oldReply) {
        // Reached when one controller replaces another, or when a reply starts, changes or ends. A
        // first controller after none is not enough by itself.
        m_linkDraft->schedule();
    }
    showLinkDraft();
}

void ChatInputBar::showLinkDraft() {
    const std::optional<LinkCardPayload>& draft = m_linkDraft->draft();
    // Never shown while a reply is being written.
    const bool shown = draft.has_value() && !m_args.replyingTo;
    if (shown && !m_linkDraftView) {
        m_linkDraftView = new LinkCardDraftPreview(
            *draft, [this] { m_linkDraft->dismiss(); }, [this] { m_linkDraft->retry(); }, m_linkDraftSlot);
        m_linkDraftSlot->layout()->addWidget(m_linkDraftView);
    } else if (shown) {
        // The existing preview takes the new draft in place, so a changed draft does not rebuild
        // the widget.
        m_linkDraftView->setDraft(*draft);
    } else if (m_linkDraftView) {
        m_linkDraftView->hide();
        // Deleted later and not on the spot, since a dismiss asked for by the preview itself may
        // lead here while it is still handling the click. The cleared pointer lets the next draft
        // build a new view.
        m_linkDraftView->deleteLater();
        m_linkDraftView = nullptr;
    }
    m_linkDraftSlot->setVisible(shown);
}

void ChatInputBar::applyArgs() {
    // These steps run for the first arguments and again for each setArgs, so every one of them
    // must bear being repeated with unchanged values.
    m_field->setController(m_args.controller);
    m_field->setUsers(m_args.mentionUsers);
    m_send->setEnabled(m_args.isConnected);
    m_emojiToggle->setEnabled(m_args.isConnected);
    buildPcGrid();
    updateReplyLine();
    syncEmojiPanel();
}

QString ChatInputBar::replyLabelText(const ChatMessage& message) {
    // One elided line shows: only the start of a long name or text is read.
    const QString name =
        ShownText::cut(QStringView(message.senderName.value_or(QString())).trimmed(), ShownText::nameChars);
    // A name that is missing or blank gives way to the sender's number: without a name, sender 42
    // shows as the prefix, 42, a colon and the content.
    const QString sender = name.isEmpty() ? QString::number(message.senderId) : name;
    QString content;
    switch (message.type) {
    case MessageType::text:
    case MessageType::linkCard:
        content = ShownText::oneLine(QStringView(message.text).trimmed(), ShownText::lineChars);
        break;
    case MessageType::image:
        content = AppLocalizations::composerReplyImage.toString();
        break;
    case MessageType::video:
        content = AppLocalizations::composerReplyVideo.toString();
        break;
    case MessageType::audio:
        content = AppLocalizations::composerReplyAudio.toString();
        break;
    // Kinds without a case of their own share the file label, so a newly added message type shows
    // as a file until it gets one.
    default:
        content = AppLocalizations::composerReplyFile.toString();
        break;
    }
    return AppLocalizations::composerReplyPrefix.toString() + sender + QLatin1Char(':') + content;
}

QString ChatInputBar::replyLabel() const {
    return static_cast<ElidedLabel*>(m_replyText)->fullText();
}

void ChatInputBar::updateReplyLine() {
    // When the reply ends the old text stays in the label; hiding the whole line is what takes it
    // off the screen.
    if (m_args.replyingTo) {
        static_cast<ElidedLabel*>(m_replyText)->setFullText(replyLabelText(*m_args.replyingTo));
    }
    m_replyLine->setVisible(m_args.replyingTo.has_value());
}

bool ChatInputBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is dropped so that it cannot spoil the exact comparison below. Exact
        // means that Ctrl+Shift+V fails this first test and is left to the platform's list of
        // paste keys.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool pasteKey =
            key->key() == Qt::Key_V && (mods == Qt::ControlModifier || mods == Qt::MetaModifier);
        // Shift+Insert and the other keys the platform pastes with.
        if (pasteKey || key->matches(QKeySequence::Paste)) {
            // Our paste flow instead of the field's own.
            if (!key->isAutoRepeat()) {
                startPaste();
            }
            return true;
        }
        if (handleKeyEvent(key)) {
            return true;
        }
    }
    if (watched == m_field->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (handleMiddleClick(static_cast<QMouseEvent*>(event))) {
                return true;
            }
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            if (handleDrag(event)) {
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool ChatInputBar::handleKeyEvent(QKeyEvent* event) {
    // False leaves the key to the field, true swallows it. Without a connection, or for a held
    // key, the field therefore treats Enter in its own way.
    if (!m_args.isConnected || event->type() != QEvent::KeyPress || event->isAutoRepeat()) {
        return false;
    }
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        return false;
    }
    const QString sendMode = SettingsService::instance().getValue<QString>(SettingKeys::sendMode);
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool command = mods.testFlag(Qt::ControlModifier) || mods.testFlag(Qt::MetaModifier);
    if (mods.testFlag(Qt::ShiftModifier)) {
        return false;
    }
    // In mode "enter" the plain key sends and Ctrl+Enter goes to the field; in "ctrlEnter" it is
    // the other way round. With any other stored value no key sends.
    const bool sends = (sendMode == QLatin1String("enter") && !command) ||
                       (sendMode == QLatin1String("ctrlEnter") && command);
    if (!sends) {
        return false;
    }
    // While an input method is composing, Enter confirms its candidate, so the key must reach the
    // field instead of sending a half-written word.
    if (m_args.controller && m_args.controller->value().isComposing()) {
        return false;
    }
    if (m_args.controller && !m_args.controller->text().trimmed().isEmpty() && m_args.onSend) {
        m_args.onSend();
    }
    // Consumed even for a blank text: Enter never adds a line break here.
    return true;
}

void ChatInputBar::sendPressed() {
    // The connection is not tested because applyArgs disables the button without one. Blank text
    // is refused just as it is for Enter.
    if (m_args.controller && !m_args.controller->text().trimmed().isEmpty() && m_args.onSend) {
        m_args.onSend();
    }
}

// Built anew on each applyArgs, because the two call entries exist only while their callbacks are
// set, and those callbacks are copied into the items. A grid kept from earlier arguments would go
// on calling the old ones.
void ChatInputBar::buildPcGrid() {
    QList<FeatureItem> items;
    const auto attach = [this](AttachmentSource source) {
        return [this, source] { spawnDetached(this, handleAttachment(source), kChatInputBarTag); };
    };
    const auto vip = [this](std::function<void()> action) {
        return [this, action] { handleVipFeature(action); };
    };
    items.append({AppLocalizations::composerGridCamera.toString(),
                  QStringLiteral(":/icons/composer_camera.svg"), attach(AttachmentSource::camera)});
    items.append({AppLocalizations::composerGridAlbum.toString(),
                  QStringLiteral(":/icons/composer_photo_library.svg"), attach(AttachmentSource::album)});
    items.append({AppLocalizations::composerGridFile.toString(),
                  QStringLiteral(":/icons/composer_folder.svg"), attach(AttachmentSource::file)});
    if (m_args.onVideoCall) {
        items.append({AppLocalizations::composerGridVideoCall.toString(),
                      QStringLiteral(":/icons/composer_videocam.svg"), vip(m_args.onVideoCall)});
    }
    if (m_args.onVoiceCall) {
        items.append({AppLocalizations::composerGridVoiceCall.toString(),
                      QStringLiteral(":/icons/composer_call.svg"), vip(m_args.onVoiceCall)});
    }
    items.append({AppLocalizations::composerGridLocation.toString(),
                  QStringLiteral(":/icons/composer_location.svg"), vip({})});
    items.append({AppLocalizations::composerGridGift.toString(), QStringLiteral(":/icons/composer_gift.svg"),
                  vip({})});
    items.append({AppLocalizations::composerGridRedPacket.toString(),
                  QStringLiteral(":/icons/composer_wallet.svg"), [this] {
                      if (m_args.onRedPacket) {
                          m_args.onRedPacket();
                      }
                  }});
    items.append({AppLocalizations::composerGridSmartReply.toString(),
                  QStringLiteral(":/icons/composer_smart_reply.svg"), vip({})});
    m_grid->setActive(m_args.isConnected);
    m_grid->setItems(std::move(items));
    // New items can change the height the grid needs, so an open panel moves to fit. A closed one
    // gets its height when setFeatureGridShown opens it.
    if (m_showFeatureGrid) {
        m_gridReveal->animateTo(m_grid->openHeight());
    }
}

void ChatInputBar::handleVipFeature(const std::function<void()>& action) {
    if (!m_args.isConnected) {
        return;
    }
    std::optional<PlayerinfoModel> user = StorageProvider::playerInfoNotifier().value();
    // The stored copy is read only when the notifier holds no user. A store that cannot be read is
    // logged and counts as no user, which ends in the notice below.
    if (!user) {
        try {
            user = StorageProvider::getPlayerInfo();
        } catch (const std::exception& error) {
            logDebug(kChatInputBarTag, QStringLiteral("stored user unreadable: ") + QString::fromUtf8(error.what()));
        }
    }
    // Just the value 1 passes; a missing user is treated like one without the membership.
    if (!user || user->vip != 1) {
        showAppFeedback(this, AppLocalizations::current().composerNotVip());
        return;
    }
    if (action) {
        action();
    }
}

QCoro::Task<> ChatInputBar::handleAttachment(AttachmentSource source) {
    // Tested before the dialog opens, so the user is not asked to choose a file that could not be
    // sent.
    if (m_args.isUploading) {
        showAppFeedback(this, AppLocalizations::current().composerUploadBusy());
        co_return;
    }
    QPointer<ChatInputBar> self(this);
    FileDialogs::OpenOptions options;
    // Camera and album both open the picker for media; the file source alone accepts any type.
    options.type =
        source == AttachmentSource::file ? FileDialogs::FileType::any : FileDialogs::FileType::media;
    options.allowMultiple = false;
    // The file is handed on by its path, so even a large video is not loaded into memory here. A
    // pick without a path is dropped below.
    options.withData = false;
    QList<PickedFile> picked;
    try {
        PageWait<QList<PickedFile>> picking =
            whilePageLives(this, FileDialogs::instance().pickFiles(this, options));
        picked = co_await std::move(picking);
    } catch (const std::exception& error) {
        logDebug(kChatInputBarTag, QStringLiteral("选取媒体/文件失败: ") + QString::fromUtf8(error.what()));
        co_return;
    }
    // The guard is tested first: once the bar is gone, neither m_args nor its callbacks may be
    // touched.
    if (!self || picked.isEmpty()) {
        co_return;
    }
    const PickedFile& file = picked.first();
    const MessageType type = ChatClipboardHelper::inferMessageType(file);
    if (file.path.isEmpty()) {
        co_return;
    }
    if (m_args.onSendMedia) {
        m_args.onSendMedia(file, type);
    }
}

void ChatInputBar::toggleGrid() {
    // Takes the focus from whichever widget of the application has it, not just from the field.
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    setFeatureGridShown(!m_showFeatureGrid);
}

void ChatInputBar::toggleEmoji() {
    if (m_showEmojiPanel) {
        setEmojiPanelShown(false);
        m_field->setFocus(Qt::OtherFocusReason);
    } else {
        setEmojiPanelShown(true);
    }
}

void ChatInputBar::setFeatureGridShown(bool shown) {
    // The grid and the emoji panel exclude each other, and each setter closes the other panel by
    // calling its setter with false. That call never calls back, so opening the grid over the
    // emoji panel ends after one step.
    m_showFeatureGrid = shown;
    if (shown && m_showEmojiPanel) {
        setEmojiPanelShown(false);
    }
    static_cast<CrossFadeButton*>(m_gridToggle)->setFadingIcon(gridToggleIcon(shown, devicePixelRatioF()));
    m_gridToggle->setToolTip(shown ? AppLocalizations::current().composerCollapse()
                                   : AppLocalizations::current().composerMore());
    m_gridReveal->animateTo(shown ? m_grid->openHeight() : 0);
}

void ChatInputBar::setEmojiPanelShown(bool shown) {
    m_showEmojiPanel = shown;
    if (shown && m_showFeatureGrid) {
        setFeatureGridShown(false);
    }
    m_emojiToggle->setIcon(emojiToggleIcon(shown, devicePixelRatioF()));
    syncEmojiPanel();
}

void ChatInputBar::syncEmojiPanel() {
    // The flag holds what the user wants, the widget what is possible. When the connection drops,
    // the panel goes but the flag stays, so the next connected applyArgs brings it back. If both
    // agree already, neither branch runs and the call changes nothing.
    const bool visible = m_showEmojiPanel && m_args.isConnected;
    if (visible && !m_emojiPanel) {
        // A new panel each time it opens, so it shows the recent list as it is now.
        m_emojiPanel = new EmojiPanel(
            [this](const QString& emoji) {
                // The controller is looked up at each pick, so a panel that stays open across
                // setArgs writes into the new conversation.
                if (m_args.controller) {
                    insertAtCursor(*m_args.controller, emoji);
                }
            },
            [this] {
                if (m_args.controller) {
                    backspaceAtCursor(*m_args.controller);
                }
            },
            AppTheme::current().scheme.surface, m_emojiHost);
        m_emojiPanel->setCornerRadius(20);
        m_emojiHost->layout()->addWidget(m_emojiPanel);
        m_emojiReveal->animateTo(emojiPanelHeight + 8);
    } else if (!visible && m_emojiPanel) {
        // Hidden at once but deleted from the event loop. With the pointer cleared, reopening can
        // build a new panel even before the old one is gone.
        m_emojiPanel->hide();
        m_emojiPanel->deleteLater();
        m_emojiPanel = nullptr;
        m_emojiReveal->animateTo(0);
    }
}

bool ChatInputBar::handleMiddleClick(QMouseEvent* event) {
    // Only where the platform keeps a selection does the middle button paste.
    if (event->button() != Qt::MiddleButton || !ChatClipboardHelper::hasSelection()) {
        return false;
    }
    // The press and the double click do nothing; the release pastes where it happened, as the field would.
    // While the flow would refuse, the cursor stays too.
    if (event->type() == QEvent::MouseButtonRelease) {
        if (pasteAvailable()) {
            // The event was sent to the viewport, so its position is already in the coordinates
            // that cursorForPosition expects.
            m_field->setTextCursor(m_field->cursorForPosition(event->position().toPoint()));
        }
        startPaste({QClipboard::Selection, nullptr});
    }
    return true;
}

bool ChatInputBar::handleDrag(QEvent* event) {
    // The cast holds for all three event types let through by eventFilter, since Qt derives the
    // drag enter and drag move events from QDropEvent.
    auto* drop = static_cast<QDropEvent*>(event);
    if (!carriesMedia(drop->mimeData())) {
        return false;
    }
    // Refused while the flow would do nothing, so the pointer says so before the drop.
    if (!pasteAvailable()) {
        // The drop is refused, yet the event counts as handled; otherwise the field would get the
        // media and might take it by itself.
        drop->ignore();
        return true;
    }
    // Set to a copy whatever the source proposed, as a source may remove its original after a
    // move.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (event->type() == QEvent::Drop) {
        startPaste({QClipboard::Clipboard, copyOfDrop(drop->mimeData())});
    }
    return true;
}

bool ChatInputBar::pasteAvailable() const {
    // The same three conditions open pasteFrom. Keep the two in step, or the pointer would promise
    // a drop that the flow then refuses.
    return m_args.isConnected && !m_args.isUploading && !m_pasting;
}

void ChatInputBar::startPaste() {
    startPaste({});
}

void ChatInputBar::startPaste(PasteSource source) {
    // Stops a second paste before a coroutine is spawned for it. This way out emits no
    // pasteFinished, unlike the refusal in pasteFrom.
    if (m_pasting) {
        return;
    }
    spawnDetached(this, pasteFrom(std::move(source)), kChatInputBarTag);
}

QCoro::Task<> ChatInputBar::handlePaste() {
    return pasteFrom({});
}

QCoro::Task<> ChatInputBar::pasteFrom(PasteSource source) {
    // Tested here too, because handlePaste comes in without passing startPaste. The signal is sent
    // even for a refusal, so a listener gets an end for each call that reaches this point.
    if (!m_args.isConnected || m_args.isUploading || m_pasting) {
        Q_EMIT pasteFinished();
        co_return;
    }
    // Set before the first wait, so a paste started meanwhile finds it. A way out that leaves the
    // bar alive must clear it again, or later pastes stay blocked.
    m_pasting = true;
    QPointer<ChatInputBar> self(this);
    // The source is a parameter held by value in the coroutine's frame, so the raw pointer to the
    // dropped data stays valid throughout the wait.
    PageWait<std::optional<ChatClipboardMedia>> reading =
        whilePageLives(this, source.dropped ? ChatClipboardHelper::readMedia(source.dropped.get())
                       : ChatClipboardHelper::readMedia(source.mode));
    const std::optional<ChatClipboardMedia> media = co_await std::move(reading);
    if (!self) {
        if (media) {
            // Best effort: a file that stays is only a leftover in the paste folder.
            (void)ChatClipboardHelper::removePastedFile(media->file.path);
        }
        co_return;
    }
    if (!media) {
        // No media was found, so the text of the same source is tried. A source with neither
        // inserts nothing but still ends with the signal.
        const QString text = pastePlainTextOnly(source);
        if (!text.isEmpty()) {
            insertTextAtCursor(text);
        }
        m_pasting = false;
        Q_EMIT pasteFinished();
        co_return;
    }
    PageWait<std::optional<bool>> asking =
        whilePageLives(this, showChatPastePreviewSheet(this, media->file, media->type, media->bytes));
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self) {
        // Best effort: a file that stays is only a leftover in the paste folder.
        (void)ChatClipboardHelper::removePastedFile(media->file.path);
        co_return;
    }
    // Cleared before the callback runs, so that a new paste started from within it is not turned
    // away.
    m_pasting = false;
    // Only a clear yes sends. A sheet closed without an answer gives nullopt and goes to the
    // clean-up like a no. A file that is sent is not removed here; from then on it is the
    // callback's matter.
    if (answer == true && m_args.onSendMedia) {
        m_args.onSendMedia(media->file, media->type);
    } else {
        // Nothing is sent: a picture written for this paste goes; a copied file of the user's stays (false).
        (void)ChatClipboardHelper::removePastedFile(media->file.path);
    }
    Q_EMIT pasteFinished();
}

QString ChatInputBar::pastePlainTextOnly(const PasteSource& source) const {
    // This runs after the wait for media, so a clipboard source is asked for its data anew rather
    // than keeping what was there at the key press. No data gives an empty text.
    const QMimeData* data =
        source.dropped ? source.dropped.get() : ChatClipboardHelper::clipboardData(source.mode);
    return data ? data->text() : QString();
}

void ChatInputBar::insertTextAtCursor(const QString& text) {
    if (m_args.controller) {
        insertAtCursor(*m_args.controller, text);
    }
}

void ChatInputBar::paintEvent(QPaintEvent*) {
    // A light shadow under the card.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(m_card->geometry());
    // Six filled shapes lie on top of each other, so the shadow thins outwards: half a pixel
    // beside the card all six overlap, at five and a half just the last one is left. The extra 2
    // moves them down, and the radius grows with i to keep the corners concentric.
    for (int i = 1; i <= shadowMargin; ++i) {
        QPainterPath path;
        path.addRoundedRect(card.adjusted(-i, -i + 2, i, i + 2), cardRadius + i, cardRadius + i);
        painter.fillPath(path, AppTheme::current().shadowAt(kCardShadowAlpha));
    }
}
