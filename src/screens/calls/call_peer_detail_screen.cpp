/*
 * Shows one peer's card and the calls with him on one of three stacked pages: spinner, error or
 * content. The constructor builds all three pages and starts load(), which fills m_detail and
 * m_calls, builds the header and the rows and then lets rebuild() pick the page. A pull on the
 * list runs refreshCalls(), which fetches the same detail but takes only the calls from it.
 * Fetching, calling, opening the chat and feedback go through m_hooks. The coroutines check a
 * QPointer after their wait, since the screen may be destroyed by then.
 */
#include "screens/calls/call_peer_detail_screen.h"

#include "call/call_controller.h"
#include "l10n/call_history_texts.h"
#include "paths/direct_chat_navigation.h"
#include "screens/calls/call_history_outcome.h"
#include "screens/calls/call_history_style.h"
#include "session/common_util.h"
#include "state/call_history_actions.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/account/account_page_bar.h"
#include "widgets/account/profile_picture.h"
#include "widgets/app_feedback.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int kIconLabelGap = 6; // circle over its label
constexpr int kHeaderGap = 6;    // avatar, name and call count
constexpr int kEmptyNoteInset = 32;

// Handed to spawnDetached with each task this screen starts.
const QString kCallPeerDetailScreenTag = QStringLiteral("CallPeerDetail");
constexpr int kCallRowHeight = 64;

using CallHistoryStyle::setTextColor;
// What a settled fetch yields: a value on success, otherwise the text of the failure.
template <typename T> using Outcome = CallHistoryOutcome::Outcome<T>;

// A tinted circle holding the icon, with the label below it.
QPushButton* actionButton(const QString& objectName, const QString& icon, const QString& label, const QColor& color,
                          std::function<void()> onPressed, QWidget* parent) {
    const ThemeTokens& tokens = AppTheme::current();
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    button->setFixedSize(72, 84);
    auto* column = new QVBoxLayout(button);
    column->setContentsMargins(0, tokens.spacingSmall, 0, tokens.spacingSmall);
    column->setSpacing(kIconLabelGap);
    auto* circle = new QLabel(button);
    // The circle is the icon's own colour at alpha 36 of 255, about 14 percent, so one colour
    // argument serves both and the tint follows the theme.
    QColor tint = color;
    tint.setAlpha(36);
    circle->setFixedSize(52, 52);
    circle->setAlignment(Qt::AlignCenter);
    // The radius is half of the fixed 52 px side, which makes the square a circle; change the two
    // together. HexArgb keeps the alpha, which the default colour name would drop.
    circle->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 26px; }").arg(tint.name(QColor::HexArgb)));
    circle->setPixmap(svgIconPixmap(icon, 26, color, button->devicePixelRatioF()));
    column->addWidget(circle, 0, Qt::AlignHCenter);
    auto* text = new QLabel(label, button);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    // The circle and the text cover much of the button, so they let the mouse through and a press
    // anywhere on the 72 by 84 area belongs to the button.
    for (QWidget* child : {static_cast<QWidget*>(circle), static_cast<QWidget*>(text)}) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The button is also the context object, so the connection and the stored callback go away
    // with it when the header is replaced.
    QObject::connect(button, &QPushButton::clicked, button, std::move(onPressed));
    return button;
}

// One call with the peer; rows have no actions.
QWidget* callRow(const CallHistoryItem& item, QWidget* parent) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& c = AppTheme::current().scheme;
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("callPeerRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge,
                             tokens.spacingMedium);
    line->setSpacing(tokens.spacingLarge);
    // Video is tested before direction, so an outgoing and an incoming video call share the camera
    // icon and only the title tells them apart. The arrows are for voice calls.
    const QString icon = item.isVideo()      ? QStringLiteral(":/icons/composer_videocam.svg")
                         : item.isOutgoing() ? QStringLiteral(":/icons/call_made.svg")
                                             : QStringLiteral(":/icons/call_received.svg");
    auto* iconLabel = new QLabel(row);
    // The missed style colours the icon and the title as errors; the subtitle keeps its neutral
    // colour.
    iconLabel->setPixmap(svgIconPixmap(icon, 24, item.isMissedStyle ? c.error : c.onSurfaceVariant,
                                       row->devicePixelRatioF()));
    line->addWidget(iconLabel);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTitleSubtitleGap);
    auto* title = new QLabel(CallPeerDetailScreen::callTitle(item), row);
    title->setObjectName(QStringLiteral("callPeerRowTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont medium = title->font();
    medium.setWeight(QFont::Medium);
    title->setFont(medium);
    setTextColor(title, item.isMissedStyle ? c.error : c.onSurface);
    texts->addWidget(title);
    auto* subtitle = new QLabel(CallPeerDetailScreen::callSubtitle(item), row);
    subtitle->setObjectName(QStringLiteral("callPeerRowSubtitle"));
    subtitle->setTextFormat(Qt::PlainText);
    setTextColor(subtitle, c.onSurfaceVariant);
    texts->addWidget(subtitle);
    // The stretch gives the texts all the width the icon leaves.
    line->addLayout(texts, 1);
    return row;
}

} // namespace

// Sets only the two hooks that return tasks. openChat and feedback stay empty, which makes
// openChat() and showFeedback() take their built-in route.
CallPeerDetailScreen::Hooks CallPeerDetailScreen::defaultHooks() {
    Hooks hooks;
    hooks.fetchPeerDetail = [](qint64 peerUserId) {
        return CallHistoryActions::fetchPeerDetail(peerUserId);
    };
    hooks.startCall = [](const CallPeerDetail& detail, bool video) {
        // The controller takes an optional avatar, so an empty string is turned into nullopt
        // rather than passed on as a picture.
        return CallController::instance().startOutgoing(
            detail.peerUserId, detail.peerName,
            detail.peerAvatar.isEmpty() ? std::nullopt : std::optional<QString>(detail.peerAvatar),
            video ? CallMediaType::video : CallMediaType::audio);
    };
    return hooks;
}

// Sorts the call by missed style first and direction second. An incoming call in missed style is
// "missed" whatever its status. An outgoing one is "rejected by the peer" only for the status
// "rejected", and any other status falls to "not connected". The rejected text is the one that
// does not name voice or video.
QString CallPeerDetailScreen::callTitle(const CallHistoryItem& item) {
    const QString kind = item.isVideo() ? CallHistoryTexts::video() : CallHistoryTexts::voice();
    if (!item.isMissedStyle) {
        return item.isOutgoing() ? CallHistoryTexts::outgoing(kind) : CallHistoryTexts::incoming(kind);
    }
    if (!item.isOutgoing()) {
        return CallHistoryTexts::missed(kind);
    }
    return item.status == u"rejected" ? CallHistoryTexts::peerRejected() : CallHistoryTexts::notConnected(kind);
}

QString CallPeerDetailScreen::formatDuration(qint64 seconds) {
    if (seconds < 60) {
        return CallHistoryTexts::seconds(seconds);
    }
    // Minutes are not capped at 59: 65 seconds give 1 and 5, and 3725 seconds give 62 and 5.
    return CallHistoryTexts::minutesSeconds(seconds / 60, seconds % 60);
}

QString CallPeerDetailScreen::callSubtitle(const CallHistoryItem& item) {
    QString text = CommonUtil::formatChatListTime(item.startedAt);
    // A call with duration 0 shows its start time alone, without a separator.
    if (item.durationSeconds >= 1) {
        text += QStringLiteral(" · ") + formatDuration(item.durationSeconds);
    }
    return text;
}

CallPeerDetailScreen::CallPeerDetailScreen(qint64 peerUserId, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_peerUserId(peerUserId)
    , m_hooks(std::move(hooks)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("CallPeerDetailScreen"));
    const ColorScheme& c = AppTheme::current().scheme;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The bar starts with the fallback title; rebuild() writes the peer's name into it once the
    // detail is there.
    m_bar = new AccountPageBar(CallHistoryTexts::callInfo(), popAccountPage);
    column->addWidget(m_bar);

    // The order of the three addWidget calls on this stack is the page index that rebuild() uses:
    // 0 spinner, 1 error, 2 content.
    m_pages = new QStackedWidget(this);
    auto* spinnerPage = new QWidget;
    auto* spinnerColumn = new QVBoxLayout(spinnerPage);
    auto* ring = new ProgressRing(32, 3, spinnerPage);
    ring->setObjectName(QStringLiteral("callPeerSpinner"));
    spinnerColumn->addWidget(ring, 0, Qt::AlignCenter);
    m_pages->addWidget(spinnerPage);

    auto* errorPage = new QWidget;
    auto* errorColumn = new QVBoxLayout(errorPage);
    errorColumn->addStretch(1);
    m_errorLabel = new QLabel(errorPage);
    m_errorLabel->setObjectName(QStringLiteral("callPeerError"));
    // The text comes from a failure, so it is shown literally and not read as markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    errorColumn->addWidget(m_errorLabel);
    errorColumn->addSpacing(12);
    auto* retry = new QPushButton(CallHistoryTexts::retry(), errorPage);
    retry->setObjectName(QStringLiteral("callPeerRetry"));
    // Retry runs the full load() again, which clears the error and brings the spinner back before
    // it fetches.
    connect(retry, &QPushButton::clicked, this, [this] { spawnDetached(this, load(), kCallPeerDetailScreenTag); });
    errorColumn->addWidget(retry, 0, Qt::AlignCenter);
    errorColumn->addStretch(1);
    m_pages->addWidget(errorPage);

    m_content = new QWidget;
    auto* contentColumn = new QVBoxLayout(m_content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    // An empty placeholder that holds the header's slot above the section title. rebuildHeader()
    // needs a widget already in the layout to put the real header in its place.
    m_header = new QWidget(m_content);
    contentColumn->addWidget(m_header);
    auto* section = new QLabel(CallHistoryTexts::callRecords(), m_content);
    section->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingLarge,
                                tokens.spacingSmall);
    setTextColor(section, c.onSurfaceVariant);
    contentColumn->addWidget(section);
    m_list = new MemberRowList(kCallRowHeight, 56, m_content);
    m_list->setObjectName(QStringLiteral("callPeerList"));
    // The pull goes to refreshCalls() and not to load(), so the content page stays visible while
    // the calls are fetched.
    m_list->onPullRefresh = [this] { spawnDetached(this, refreshCalls(), kCallPeerDetailScreenTag); };
    contentColumn->addWidget(m_list, 1);
    m_pages->addWidget(m_content);
    column->addWidget(m_pages, 1);

    // m_loading is true from the start, so this first pass shows the spinner page.
    rebuild();
    // A QCoro task runs at once up to its first suspension, so load() already touches the bar, the
    // pages and the error label here. It has to stay after their creation.
    spawnDetached(this, load(), kCallPeerDetailScreenTag);
}

CallPeerDetailScreen::~CallPeerDetailScreen() = default;

// Falls back to the generic title both before the first load and for a peer without a name. The
// header falls back to the user id instead.
QString CallPeerDetailScreen::titleText() const {
    return m_detail && !m_detail->peerName.isEmpty() ? m_detail->peerName : CallHistoryTexts::callInfo();
}

// Loading wins over an error, and content is what remains when neither applies. A refresh sets
// m_refreshing and not m_loading, so it does not change the state.
QString CallPeerDetailScreen::bodyState() const {
    if (m_loading) {
        return QStringLiteral("spinner");
    }
    return m_error ? QStringLiteral("error") : QStringLiteral("content");
}

// Brings the bar title and the visible page in line with the members. It builds no widgets, so the
// header and the rows must be filled before it switches to the content page.
void CallPeerDetailScreen::rebuild() {
    m_bar->titleLabel()->setText(titleText());
    const QString state = bodyState();
    if (state == u"spinner") {
        m_pages->setCurrentIndex(0);
    } else if (state == u"error") {
        // m_error holds a value here, because bodyState() answers "error" only when it does.
        m_errorLabel->setText(*m_error);
        m_pages->setCurrentIndex(1);
    } else {
        m_pages->setCurrentIndex(2);
    }
}

// Builds a whole new header from m_detail and swaps it into the slot of the old one. Only load()
// calls it, after a successful fetch.
void CallPeerDetailScreen::rebuildHeader() {
    const ThemeTokens& tokens = AppTheme::current();
    // Without a detail the current header, at first the empty placeholder, stays in place.
    if (!m_detail) {
        return;
    }
    const CallPeerDetail& detail = *m_detail;
    const ColorScheme& c = AppTheme::current().scheme;
    auto* header = new QWidget(m_content);
    header->setObjectName(QStringLiteral("callPeerHeader"));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(tokens.spacingLarge, tokens.spacingExtraLarge, tokens.spacingLarge,
                               tokens.spacingMedium);
    column->setSpacing(kHeaderGap);
    const std::optional<QString> avatar =
        detail.peerAvatar.isEmpty() ? std::nullopt : std::optional<QString>(detail.peerAvatar);
    auto* picture = new ProfilePictureWidget(avatar, 44, detail.peerName,
                                             ProfilePictureWidget::personIcon.toString(), header);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    // A peer without a name is shown by his id, so user 42 appears as "42" and the line is not
    // blank.
    auto* name = new QLabel(detail.peerName.isEmpty() ? QString::number(detail.peerUserId) : detail.peerName, header);
    name->setObjectName(QStringLiteral("callPeerName"));
    // Name, account and self-description are the peer's own text, so all three labels show it
    // literally; QLabel would otherwise guess whether it is rich text.
    name->setTextFormat(Qt::PlainText);
    QFont large = name->font();
    // Scaled from the label's own font, so a 10 pt base gives 13.5 pt.
    large.setPointSizeF(large.pointSizeF() * 1.35);
    large.setWeight(QFont::DemiBold);
    name->setFont(large);
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    // The account and the description get a label only when there is text, since an empty label
    // would still take up a line and its spacing.
    if (!detail.peerAccount.isEmpty()) {
        auto* account = new QLabel(detail.peerAccount, header);
        account->setObjectName(QStringLiteral("callPeerAccount"));
        account->setTextFormat(Qt::PlainText);
        account->setAlignment(Qt::AlignCenter);
        setTextColor(account, c.onSurfaceVariant);
        column->addWidget(account);
    }
    if (detail.about && !detail.about->isEmpty()) {
        auto* about = new QLabel(*detail.about, header);
        about->setObjectName(QStringLiteral("callPeerAbout"));
        about->setTextFormat(Qt::PlainText);
        about->setAlignment(Qt::AlignCenter);
        about->setWordWrap(true);
        setTextColor(about, c.onSurfaceVariant);
        column->addWidget(about);
    }
    column->addSpacing(8);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(tokens.spacingExtraLarge);
    // This stretch and the one after the buttons keep the three actions centred at their fixed
    // size.
    actions->addStretch(1);
    // The callbacks capture the screen. That holds because the buttons are its descendants and are
    // destroyed with it at the latest.
    actions->addWidget(actionButton(QStringLiteral("callPeerChat"), QStringLiteral(":/icons/tab_message.svg"),
                                    CallHistoryTexts::sendMessage(), c.primary, [this] { openChat(); }, header));
    actions->addWidget(actionButton(QStringLiteral("callPeerVoice"), QStringLiteral(":/icons/composer_call.svg"),
                                    CallHistoryTexts::voice(), c.primary,
                                    [this] { spawnDetached(this, startCall(false), kCallPeerDetailScreenTag); }, header));
    actions->addWidget(actionButton(QStringLiteral("callPeerVideo"), QStringLiteral(":/icons/composer_videocam.svg"),
                                    CallHistoryTexts::video(), c.primary,
                                    [this] { spawnDetached(this, startCall(true), kCallPeerDetailScreenTag); }, header));
    actions->addStretch(1);
    column->addLayout(actions);

    // The cast relies on the constructor giving m_content a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(m_content->layout());
    layout->replaceWidget(m_header, header);
    // replaceWidget() only takes the old header out of the layout. It is still a child of
    // m_content and would stay visible, so it has to be deleted as well.
    m_header->deleteLater();
    // The next swap looks for this pointer in the layout, so it must name the header that is there
    // now.
    m_header = header;
}

// Hands the list a row count and a builder that reads m_calls at the moment it runs. Call this
// after every change to m_calls, or the count and the data no longer match.
void CallPeerDetailScreen::rebuildCalls() {
    m_list->setRows(int(m_calls.size()), [this](int index, QWidget* parent) -> QWidget* {
        // The range check covers an index that m_calls no longer has; such a row gets no widget.
        return index >= 0 && index < m_calls.size() ? callRow(m_calls[index], parent) : nullptr;
    });
    if (m_calls.isEmpty()) {
        auto* none = new QLabel(CallHistoryTexts::noPeerCalls());
        none->setObjectName(QStringLiteral("callPeerNoCalls"));
        none->setAlignment(Qt::AlignCenter);
        const ThemeTokens& tokens = AppTheme::current();
        none->setContentsMargins(tokens.spacingLarge, kEmptyNoteInset, tokens.spacingLarge, kEmptyNoteInset);
        setTextColor(none, AppTheme::current().scheme.onSurfaceVariant);
        m_list->setFooter(none);
    } else {
        // A refresh can bring calls to a list that showed the empty note, so the footer is cleared
        // in this case too.
        m_list->setFooter(nullptr);
    }
}

// Used for the first load and for retry. The state is reset and drawn before the wait, so the
// spinner shows while the fetch runs.
QCoro::Task<> CallPeerDetailScreen::load() {
    QPointer self(this);
    m_loading = true;
    m_error.reset();
    rebuild();
    PageWait<Outcome<CallPeerDetail>> fetching =
        whilePageLives(this, CallHistoryOutcome::settle(this, m_hooks.fetchPeerDetail(m_peerUserId)));
    Outcome<CallPeerDetail> outcome = co_await std::move(fetching);
    // Nothing of the screen may be touched before this check, because the wait can outlast it.
    if (!self) {
        co_return;
    }
    m_loading = false;
    if (outcome.value) {
        m_detail = std::move(outcome.value);
        // The rows read their own copy, so a refresh can replace the calls without altering
        // m_detail.
        m_calls = m_detail->calls;
        rebuildHeader();
        rebuildCalls();
    } else {
        // Assigning the text engages m_error even if the text is empty, so a failure leads to the
        // error page.
        m_error = outcome.failure;
    }
    rebuild();
}

QCoro::Task<> CallPeerDetailScreen::refreshCalls() {
    // A second pull during a fetch ends here, so one refresh runs at a time.
    if (m_refreshing) {
        co_return;
    }
    QPointer self(this);
    m_refreshing = true;
    PageWait<Outcome<CallPeerDetail>> fetching =
        whilePageLives(this, CallHistoryOutcome::settle(this, m_hooks.fetchPeerDetail(m_peerUserId)));
    const Outcome<CallPeerDetail> outcome = co_await std::move(fetching);
    if (!self) {
        co_return;
    }
    // Cleared before the result is looked at, so a failed refresh does not block the next pull.
    m_refreshing = false;
    // On failure the calls on screen stay and the user gets a message; the error page is left to
    // load().
    if (!outcome.value) {
        showFeedback(outcome.failure);
        co_return;
    }
    // The header keeps the first load's data.
    m_calls = outcome.value->calls;
    rebuildCalls();
}

QCoro::Task<> CallPeerDetailScreen::startCall(bool video) {
    // The peer's name and avatar for the call come from the detail, so there is nothing to start
    // before the first load succeeds.
    if (!m_detail) {
        co_return;
    }
    QPointer self(this);
    PageWait<std::optional<QString>> starting =
        whilePageLives(this, CallHistoryOutcome::failureOf(this, m_hooks.startCall(*m_detail, video)));
    const std::optional<QString> failure = co_await std::move(starting);
    // An empty optional means the call started without a failure, and then nothing is shown.
    if (self && failure) {
        showFeedback(*failure);
    }
}

void CallPeerDetailScreen::openChat() {
    if (!m_detail) {
        return;
    }
    // A set hook replaces the app's navigation entirely; it does not run in addition to it.
    if (m_hooks.openChat) {
        m_hooks.openChat(m_detail->peerUserId);
    } else {
        openDirectChat(this, m_detail->peerUserId);
    }
}

void CallPeerDetailScreen::showFeedback(const QString& text) {
    if (m_hooks.feedback) {
        m_hooks.feedback(text);
    } else {
        showAppFeedback(this, text);
    }
}
