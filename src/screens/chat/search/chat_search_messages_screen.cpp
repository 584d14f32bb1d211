/*
 * Turns typing in one chat's search field into paged service searches and shows the results. A new
 * keyword restarts a debounce timer; when it fires, the sequence number goes up and the pager
 * refreshes through fetchPage, which drops a page whose number is out of date. Changes the pager
 * reports end in rebuild, which picks the prompt, the empty notice or the rows from the keyword
 * and the pager's state. Emptying the field skips the timer and loads at once.
 */
#include "screens/chat/search/chat_search_messages_screen.h"

#include "l10n/contacts_texts.h"
#include "paths/app_routes.h"
#include "session/storage_provider.h"
#include "state/chat_actions.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "ui_platform/router/router.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/paged_controller.h"
#include "utils/shown_text.h"
#include "widgets/account/account_page_bar.h"
#include "widgets/account/profile_picture.h"
#include "widgets/animated_visibility.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

constexpr int kFieldRowPaddingV = 10;
constexpr int kClearButtonInset = 6; // the clear button sits inside the field's right edge

const QString kChatSearchMessagesScreenTag = QStringLiteral("[ChatSearch]");
constexpr qint64 kMinuteMs = 60'000;
constexpr qint64 kHourMs = 60 * kMinuteMs;
constexpr qint64 kDayMs = 24 * kHourMs;

// A page that was asked for under a keyword the user has since replaced.
class SupersededSearch : public std::runtime_error {
public:
    SupersededSearch()
        : std::runtime_error("superseded by a newer keyword") {}
};

// A centred 64 px icon over a line of text.
QWidget* notice(const QString& icon, const QString& text, const QString& name) {
    const ColorScheme& colors = AppTheme::current().scheme;
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* picture = new QLabel(page);
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(svgIconPixmap(icon, 64, colors.outline, page->devicePixelRatioF()));
    column->addWidget(picture);
    auto* label = new QLabel(text, page);
    label->setObjectName(QStringLiteral("noticeText"));
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colors.onSurfaceVariant);
    label->setPalette(palette);
    column->addWidget(label);
    column->addStretch(1);
    return page;
}

// One result: a tap anywhere closes the screen.
class ResultRow : public QWidget {
public:
    std::function<void()> onTap;
    explicit ResultRow(QWidget* parent)
        : QWidget(parent) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && onTap) {
            onTap();
        }
    }
};

// At most two lines of the text, the second cut with an ellipsis.
class TwoLineLabel : public QLabel {
public:
    TwoLineLabel(const QString& text, QWidget* parent)
        : QLabel(parent)
        , m_full(ShownText::cut(text, 2 * ShownText::lineChars)) {
        // QLabel guesses the format by default, so a message that looks like HTML would be drawn
        // as markup; plain text shows it as written.
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignTop | Qt::AlignLeft);
        // Ignored makes the layout disregard the text's own width; otherwise a long message would
        // ask for its full length in the row.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Two lines high even for a short text. With the width ignored too, the setText in
        // resizeEvent cannot change the label's size and so set off another resize.
        setFixedHeight(fontMetrics().lineSpacing() * 2);
        setText(m_full);
    }

protected:
    // Only the first line is laid out, to find where it breaks; the remainder becomes the second
    // line. If 60 characters break after 32, characters 0 to 31 form line one and the other 28 are
    // elided to the width. Each resize starts from m_full, so a label that grows gets back text a
    // narrower width had cut.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const int w = qMax(1, width());
        QTextLayout layout(m_full, font());
        layout.beginLayout();
        QTextLine first = layout.createLine();
        if (!first.isValid()) {
            layout.endLayout();
            return;
        }
        first.setLineWidth(w);
        const int cut = first.textStart() + first.textLength();
        layout.endLayout();
        const QString firstLine = m_full.left(cut).trimmed();
        // Turns line breaks inside the remainder into spaces; kept, they would add lines the fixed
        // height has no room for.
        const QString rest = m_full.mid(cut).simplified();
        setText(rest.isEmpty() ? firstLine
                               : firstLine + u'\n' + fontMetrics().elidedText(rest, Qt::ElideRight, w));
    }

private:
    QString m_full;
};

} // namespace

// Connects the screen to the chat service, the stored player and the router. The screen checks
// each hook before it calls it, so a caller's own Hooks may leave some empty.
ChatSearchMessagesScreen::Hooks ChatSearchMessagesScreen::defaultHooks() {
    Hooks hooks;
    hooks.searchMessages = [](qint64 ownUserId, qint64 peerId, QString keyword, int page, int size) {
        return ChatActions::searchDirectMessages(ownUserId, peerId, std::move(keyword), page, size);
    };
    hooks.loadOwnUserId = [] {
        const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
        return user ? user->id : qint64(0);
    };
    hooks.pop = [] {
        if (Router* router = AppRoutes::router(); router && router->canPop()) {
            router->pop();
        }
    };
    return hooks;
}

ChatSearchMessagesScreen::ChatSearchMessagesScreen(ChatRoom room, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_room(std::move(room))
    , m_hooks(std::move(hooks))
    , m_timer(Clock::instance().createTimer(this)) {
    setObjectName(QStringLiteral("ChatSearchMessagesScreen"));
    const ColorScheme& colors = AppTheme::current().scheme;
    PagedControllerOptions options;
    options.minInitialLoadDelayMs = 0;
    options.minNextPageDelayMs = 0;
    m_pagedController = std::make_unique<PagedController<ChatMessage>>(
        pageSize,
        [this](int page, int size, std::function<void()>) { return fetchPage(page, size); }, options);
    connect(m_pagedController.get(), &PagedControllerBase::changed, this, &ChatSearchMessagesScreen::onPagedChanged);
    m_timer->setSingleShot(true);
    connect(m_timer, &ClockTimer::timeout, this, &ChatSearchMessagesScreen::onTimer);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new AccountPageBar(ContactsTexts::searchMessages(), [this] {
        if (m_hooks.pop) {
            m_hooks.pop();
        }
    }));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("searchProgress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(2);
    // The bar has a slot of its own height, so fading it in or out does not move the field and the
    // results below.
    auto* progressSlot = new QWidget(this);
    progressSlot->setFixedHeight(2);
    auto* progressBox = new QVBoxLayout(progressSlot);
    progressBox->setContentsMargins(0, 0, 0, 0);
    progressBox->addWidget(m_progress);
    column->addWidget(progressSlot);

    auto* fieldBox = new QWidget(this);
    auto* fieldRow = new QHBoxLayout(fieldBox);
    const ThemeTokens& tokens = AppTheme::current();
    fieldRow->setContentsMargins(tokens.spacingLarge, kFieldRowPaddingV, tokens.spacingLarge,
                                 kFieldRowPaddingV);
    m_field = new QLineEdit(fieldBox);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(ContactsTexts::searchMessagesHint());
    m_field->setMinimumHeight(40);
    m_field->addAction(QIcon(svgIconPixmap(QStringLiteral(":/icons/search.svg"), 18, colors.onSurfaceVariant,
                                           devicePixelRatioF())),
                       QLineEdit::LeadingPosition);
    // The radius is half the 40 px minimum height, which rounds the ends. The right padding keeps
    // typed text clear of the clear button: that ends 6 px from the edge, which leaves it 30 of
    // the 36 px.
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: 20px;"
                                          " padding: 0px 36px 0px 8px; }")
                               .arg(colors.surfaceContainerHighest.name()));
    m_clear = new QToolButton(m_field);
    m_clear->setObjectName(QStringLiteral("clearSearch"));
    m_clear->setAutoRaise(true);
    m_clear->setCursor(Qt::PointingHandCursor);
    m_clear->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/close.svg"), 16, colors.onSurfaceVariant,
                                         devicePixelRatioF())));
    m_clear->hide();
    auto* clearRow = new QHBoxLayout(m_field);
    clearRow->setContentsMargins(0, 0, kClearButtonInset, 0);
    clearRow->addStretch(1);
    clearRow->addWidget(m_clear);
    connect(m_clear, &QToolButton::clicked, this, &ChatSearchMessagesScreen::clearSearch);
    // The button follows the raw text, the search the trimmed one: spaces typed into an empty
    // field show the button but start no search.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        performSearch(text);
    });
    fieldRow->addWidget(m_field);
    column->addWidget(fieldBox);

    m_pages = new QStackedWidget(this);
    m_prompt = notice(QStringLiteral(":/icons/search.svg"), ContactsTexts::enterKeywords(),
                      QStringLiteral("searchPrompt"));
    m_noResults = notice(QStringLiteral(":/icons/search.svg"), ContactsTexts::noMatchingMessages(),
                         QStringLiteral("noResults"));
    m_results = new MemberRowList(rowHeight, 72, this);
    m_results->setObjectName(QStringLiteral("searchResults"));
    auto* footer = new QWidget;
    footer->setFixedHeight(48);
    auto* footerRow = new QHBoxLayout(footer);
    m_footerSpinner = new ProgressRing(20, 2, footer);
    footerRow->addWidget(m_footerSpinner, 0, Qt::AlignCenter);
    m_results->setFooter(footer);
    m_results->onScrolled = [this] { onScroll(); };
    m_pages->addWidget(m_prompt);
    m_pages->addWidget(m_noResults);
    m_pages->addWidget(m_results);
    column->addWidget(m_pages, 1);

    // The own id arrives after the screen is up; pages loaded later use it.
    QPointer self(this);
    // Queued, so the constructor does not wait for the storage read. Until it has run, m_ownUserId
    // is 0.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->m_hooks.loadOwnUserId) {
                self->m_ownUserId = self->m_hooks.loadOwnUserId();
            }
        },
        Qt::QueuedConnection);
    // Comes last because it uses the pager, the pages, the progress bar and the footer spinner,
    // whose pointers have no default value.
    rebuild();
}

ChatSearchMessagesScreen::~ChatSearchMessagesScreen() {
    // The pager is destroyed after this body; a change it reported then could run rebuild on
    // members already gone.
    m_timer->stop();
    disconnect(m_pagedController.get(), nullptr, this, nullptr);
}

void ChatSearchMessagesScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_field->setFocus();
}

// Takes whole units, rounded down, from the largest to the smallest. 7 days and 23 hours give days
// = 7 and still read as days ago; 8 days give the local date, such as 3/5. 90 minutes give hours =
// 1, and 59 seconds give minutes = 0, so just now. A time ahead of nowMs has a negative
// difference, fails the larger tests and also reads as just now.
QString ChatSearchMessagesScreen::formatTime(const QDateTime& time, qint64 nowMs) {
    const qint64 diff = nowMs - time.toMSecsSinceEpoch();
    const qint64 days = diff / kDayMs;
    if (days > 7) {
        const QDate date = time.toLocalTime().date();
        return QStringLiteral("%1/%2").arg(date.month()).arg(date.day());
    }
    if (days >= 1) {
        return ContactsTexts::daysAgo(days);
    }
    const qint64 hours = diff / kHourMs;
    if (hours > 0) {
        return ContactsTexts::hoursAgo(hours);
    }
    const qint64 minutes = diff / kMinuteMs;
    if (minutes < 1) {
        return ContactsTexts::justNow();
    }
    return ContactsTexts::minutesAgo(minutes);
}

void ChatSearchMessagesScreen::performSearch(const QString& text) {
    // Outer spaces do not count: going from "cat" to "cat " starts nothing, and a timer already
    // running goes on.
    if (text.trimmed() == m_keyword.trimmed()) {
        return;
    }
    m_keyword = text;
    m_timer->stop();
    m_pendingRefresh = false;
    rebuild();
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) {
        // Each new keyword restarts the timer, so with keys 200 ms apart only the last one's 350
        // ms run out. onTimer compares m_timerKeyword with the keyword of that moment.
        m_timerKeyword = trimmed;
        m_timer->start(searchDebounceMs);
        return;
    }
    // The new number makes fetchPage drop a page still on its way. A load under the empty keyword
    // gets an empty page without a call to the service.
    ++m_sequence;
    spawnDetached(this, m_pagedController->loadInitial(), kChatSearchMessagesScreenTag);
}

void ChatSearchMessagesScreen::clearSearch() {
    m_timer->stop();
    m_pendingRefresh = false;
    m_keyword.clear();
    {
        // Keeps the clear from coming back through textChanged into performSearch. That handler
        // also hides the button, so this method has to hide it by hand. The scope ends the block,
        // so the next key is heard again.
        const QSignalBlocker quiet(m_field);
        m_field->clear();
    }
    m_clear->hide();
    ++m_sequence;
    spawnDetached(this, m_pagedController->loadInitial(), kChatSearchMessagesScreenTag);
    rebuild();
}

void ChatSearchMessagesScreen::onTimer() {
    if (m_keyword.trimmed() != m_timerKeyword) {
        return;
    }
    // Raised before the check for a running load, so that load's page already counts as old when
    // it arrives. If "cat" loads under 1 and "cats" fires, the number becomes 2 and the page for
    // "cat" is dropped.
    ++m_sequence;
    if (m_pagedController->isLoading() || m_pagedController->isLoadingMore()) {
        // The running load is of an older keyword: its page is dropped, and this one runs when it ends.
        m_pendingRefresh = true;
        return;
    }
    spawnDetached(this, m_pagedController->refresh(), kChatSearchMessagesScreenTag);
}

void ChatSearchMessagesScreen::onPagedChanged() {
    if (m_pendingRefresh && !m_pagedController->isLoading() && !m_pagedController->isLoadingMore()) {
        // Cleared before the refresh is queued, so another change reported in the meantime does
        // not queue a second one.
        m_pendingRefresh = false;
        // Not from inside the pager's own notification.
        QPointer self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) {
                    spawnDetached(self, self->m_pagedController->refresh(), kChatSearchMessagesScreenTag);
                }
            },
            Qt::QueuedConnection);
    }
    rebuild();
}

QCoro::Task<PagedListResponse<ChatMessage>> ChatSearchMessagesScreen::fetchPage(int page, int size) {
    const qint64 peerId = m_room.id.toLongLong();
    const QString keyword = m_keyword.trimmed();
    // toLongLong gives 0 for an id that is not a number, so such a room gets an empty page and no
    // service call, just like an empty keyword.
    if (peerId <= 0 || keyword.isEmpty() || !m_hooks.searchMessages) {
        PagedListResponse<ChatMessage> empty;
        empty.page = page;
        empty.pageSize = size;
        co_return empty;
    }
    QPointer self(this);
    // Copied before the wait, like the keyword, because typing can change both while the service
    // answers.
    const quint64 sequence = m_sequence;
    PageWait<PagedListResponse<ChatMessage>> searching =
        whilePageLives(this, m_hooks.searchMessages(m_ownUserId, peerId, keyword, page, size));
    PagedListResponse<ChatMessage> response = co_await std::move(searching);
    // self is tested first: if the screen was deleted during the wait, reading m_sequence would
    // touch freed memory. An exception, unlike an empty page, cannot be taken for a search without
    // matches.
    if (!self || sequence != m_sequence) {
        throw SupersededSearch();
    }
    co_return response;
}

void ChatSearchMessagesScreen::onScroll() {
    if (m_pages->currentWidget() != m_results) {
        return;
    }
    // With a maxExtent of 1000 and a loadDistance of 200, the next page is asked for from offset
    // 800 on. The pager checks keep further scrolling from starting a second load while one runs.
    if (m_results->offset() >= m_results->maxExtent() - loadDistance && !m_pagedController->isLoading() &&
        !m_pagedController->isLoadingMore() && m_pagedController->hasMore()) {
        spawnDetached(this, m_pagedController->loadNext(), kChatSearchMessagesScreenTag);
    }
}

void ChatSearchMessagesScreen::rebuild() {
    const auto items = m_pagedController->items();
    const bool loading = m_pagedController->isLoading() || m_pagedController->isLoadingMore();
    const bool hasKeyword = !m_keyword.trimmed().isEmpty();
    m_progressShown = hasKeyword && loading && items->empty();
    setVisibleFaded(m_progress, m_progressShown, 120);
    // The keyword is tested first, so an empty field shows the prompt even while the pager still
    // holds rows.
    if (!hasKeyword) {
        m_pages->setCurrentWidget(m_prompt);
    } else if (items->empty() && !loading) {
        m_pages->setCurrentWidget(m_noResults);
    } else {
        // Also taken while a first load runs: the list is then empty under the progress bar, and
        // the notice waits until the load has ended.
        m_pages->setCurrentWidget(m_results);
    }
    // Compares the pointers, not the messages, so a change in the loading state alone does not set
    // the rows again.
    if (items != m_shownItems) {
        m_shownItems = items;
        QPointer self(this);
        m_results->setRows(int(items->size()), [self](int index, QWidget* parent) -> QWidget* {
            return self ? self->buildRow(index, parent) : nullptr;
        });
    }
    m_footerSpinner->setVisible(loading);
}

QWidget* ChatSearchMessagesScreen::buildRow(int index, QWidget* parent) {
    const ThemeTokens& tokens = AppTheme::current();
    // Rows come from m_shownItems, the list their count was taken from, and not from the pager,
    // whose items may be newer. An index past its end gives no widget.
    if (!m_shownItems || index >= int(m_shownItems->size())) {
        return nullptr;
    }
    const ChatMessage& message = (*m_shownItems)[size_t(index)];
    const ColorScheme& colors = AppTheme::current().scheme;
    auto* row = new ResultRow(parent);
    row->setObjectName(QStringLiteral("searchResult"));
    row->onTap = [this] {
        if (m_hooks.pop) {
            m_hooks.pop();
        }
    };
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge,
                             tokens.spacingMedium);
    line->setSpacing(tokens.spacingLarge);
    line->addWidget(new ProfilePictureWidget(std::nullopt, 20, std::nullopt,
                                             ProfilePictureWidget::personIcon.toString(), row),
                    0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTitleSubtitleGap);
    const QString sender = message.senderName.value_or(QString()).trimmed();
    auto* title = new QLabel(sender.isEmpty() ? ContactsTexts::otherParty() : sender, row);
    title->setObjectName(QStringLiteral("resultSender"));
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    texts->addWidget(title);
    // Two lines at most, the second cut with an ellipsis.
    auto* body = new TwoLineLabel(message.text.left(500), row);
    body->setObjectName(QStringLiteral("resultText"));
    texts->addWidget(body);
    line->addLayout(texts, 1);
    // Worked out once, when the row is built; the wording does not move on while the row stays.
    auto* time = new QLabel(formatTime(message.timestamp, Clock::instance().nowMs()), row);
    time->setObjectName(QStringLiteral("resultTime"));
    QFont small = time->font();
    small.setPixelSize(11);
    time->setFont(small);
    QPalette palette = time->palette();
    palette.setColor(QPalette::WindowText, colors.onSurfaceVariant);
    time->setPalette(palette);
    line->addWidget(time, 0, Qt::AlignTop);
    return row;
}

bool ChatSearchMessagesScreen::showsPrompt() const {
    return m_pages->currentWidget() == m_prompt;
}

bool ChatSearchMessagesScreen::showsNoResults() const {
    return m_pages->currentWidget() == m_noResults;
}

bool ChatSearchMessagesScreen::showsProgressBar() const {
    // The bar itself may still be visible while it fades out, so the flag is read instead.
    return m_progressShown;
}

bool ChatSearchMessagesScreen::footerSpinning() const {
    // isHidden reads the spinner's own flag; isVisible would also be false whenever a parent or
    // the window is not shown.
    return !m_footerSpinner->isHidden();
}

QStringList ChatSearchMessagesScreen::rowTexts(int index) const {
    QWidget* row = m_results->rowWidget(index);
    if (!row) {
        return {};
    }
    QStringList texts;
    // These names must match the object names set in buildRow. A label not found gives an empty
    // string, so the positions stay fixed. The message comes back as displayed, with its line
    // break and ellipsis.
    for (const char* name : {"resultSender", "resultText", "resultTime"}) {
        auto* label = row->findChild<QLabel*>(QString::fromLatin1(name));
        texts << (label ? label->text() : QString());
    }
    return texts;
}
