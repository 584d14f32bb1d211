/*
 * Lets the user choose how long local chat history is kept and how much room the media cache may
 * take, and clear either one. The constructor builds the rows, whose controls start detached
 * coroutines; these await the media cache or the local retention, store the outcome in members,
 * and updateView redraws the controls from those members. The page can be destroyed while a
 * coroutine is suspended, so each holds a QPointer to it and tests that before writing members
 * after a wait. Reloads share m_loading and m_reloadAgain, so the figures are read by one loop at
 * a time, and a confirmed clearing that succeeds asks for a reload before it reports.
 */
#include "screens/me/cache_management_screen.h"

#include "l10n/account_texts.h"
#include "local_data/message_local_retention.h"
#include "services/media_cache_service.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "widgets/account/account_list_row.h"
#include "widgets/account/account_page_bar.h"
#include "widgets/confirm_dialog.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

const QString kCacheManagementScreenTag = QStringLiteral("CacheManagementScreen");
// Days offered in the retention selector, where 0 means no automatic cleaning. updateView falls
// back to 90 for a value outside this list, so 90 has to stay in it.
const QList<int> kRetentionChoices{0, 30, 90, 180};

// Does nothing when no snack bar host is found for the widget, so callers need no check of their
// own.
void snack(QWidget* context, const QString& text) {
    if (SnackBarHost* host = SnackBarHost::of(context)) {
        host->showSnackBar(text);
    }
}

// A section card: bold title, thin divider, the rows.
QVBoxLayout* section(QVBoxLayout* column, const QString& title) {
    // Builds the card, appends it to the column and hands back the card's inner layout, so rows
    // added by the caller land below the divider.
    const ThemeTokens& tokens = AppTheme::current();
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("cacheSection"));
    // The id selector keeps the background and the rounded corners on the card; a rule without a
    // selector would also apply to the labels and rows inside it.
    card->setStyleSheet(QStringLiteral("#cacheSection { background: palette(base); border-radius: 8px; }"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, tokens.spacingMediumLarge, 0, tokens.spacingMedium);
    layout->setSpacing(0);
    auto* label = new QLabel(title);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setContentsMargins(tokens.spacingLarge, 0, tokens.spacingLarge, tokens.spacingMedium);
    layout->addWidget(label);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    layout->addWidget(line);
    auto* holder = new QVBoxLayout;
    // The gap around the card sits in a wrapping layout, because the card's own margins lie inside
    // its painted background.
    holder->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge,
                               tokens.spacingMedium);
    holder->addWidget(card);
    column->addLayout(holder);
    return layout;
}

// A line with a title, an optional second line, and a control at the right.
QWidget* settingLine(const QString& title, const QString& subtitle, QWidget* trailing,
                     QLabel** subtitleLabel = nullptr) {
    const ThemeTokens& tokens = AppTheme::current();
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge,
                            tokens.spacingMedium);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTitleSubtitleGap);
    texts->addWidget(new QLabel(title));
    // The test is for null, not for empty: QString() leaves the second line out, while a non-null
    // string creates the label even if it has no text yet.
    if (!subtitle.isNull()) {
        auto* sub = new QLabel(subtitle);
        sub->setWordWrap(true);
        sub->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
        texts->addWidget(sub);
        // Written only when a subtitle was created; otherwise the caller's pointer keeps its
        // former value.
        if (subtitleLabel) {
            *subtitleLabel = sub;
        }
    }
    // The stretch gives spare width to the texts, which pushes the control to the right edge.
    row->addLayout(texts, 1);
    if (trailing) {
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return line;
}

} // namespace

CacheManagementScreen::CacheManagementScreen(MediaCacheService* mediaCache, QWidget* parent)
    : QWidget(parent)
    , m_mediaCache(mediaCache) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("CacheManagementScreen"));
    // Read before the first updateView, so the selector opens on the stored retention and not on
    // the member's default.
    m_retentionDays = MessageLocalRetention::retentionDays();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new AccountPageBar(AccountTexts::cacheManagement(), popAccountPage));

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    body->setMaximumWidth(540);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, tokens.spacingLarge, 0, tokens.spacingLarge);
    column->setSpacing(0);
    auto* centre = new QWidget;
    auto* centreRow = new QHBoxLayout(centre);
    centreRow->setContentsMargins(0, 0, 0, 0);
    // Up to 540 wide, centred.
    centreRow->addStretch(1);
    // With stretch factors 1, 100 and 1 the body gets nearly all the width, about 392 of 400,
    // until it reaches its maximum of 540; what is left over is then shared equally by the two
    // sides.
    centreRow->addWidget(body, 100);
    centreRow->addStretch(1);
    scroll->setWidget(centre);
    root->addWidget(scroll, 1);

    QVBoxLayout* history = section(column, AccountTexts::localHistory());
    m_retention = new QComboBox;
    m_retention->setObjectName(QStringLiteral("retentionSelector"));
    // The number of days travels as item data, so the handlers and findData work with the value
    // and do not depend on the position in the list.
    for (const int days : kRetentionChoices) {
        m_retention->addItem(retentionLabel(days), days);
    }
    // activated fires only on a choice by the user. updateView calls setCurrentIndex, and with
    // currentIndexChanged such a redraw would store the setting again.
    connect(m_retention, &QComboBox::activated, this, [this](int index) {
        spawnDetached(this, chooseRetention(m_retention->itemData(index).toInt()), kCacheManagementScreenTag);
    });
    history->addWidget(settingLine(AccountTexts::localRetention(), QString(), m_retention));
    m_clearAll = new AccountListRow(QString(), AccountTexts::clearAllHistory());
    m_clearAll->setObjectName(QStringLiteral("clearAllHistory"));
    connect(m_clearAll, &QAbstractButton::clicked, this,
            [this] { spawnDetached(this, confirmAndClearAllLocalMessages(), kCacheManagementScreenTag); });
    // The ring is a child of the row but in none of its layouts here, so updateView places it by
    // hand using the same 18.
    m_clearAllSpinner = new ProgressRing(18, 2, m_clearAll);
    m_clearAllSpinner->hide();
    history->addWidget(m_clearAll);

    QVBoxLayout* files = section(column, AccountTexts::cacheFiles());
    m_capacity = new QComboBox;
    m_capacity->setObjectName(QStringLiteral("capacitySelector"));
    // The range 1 to 10 matches the clamp in updateView, which relies on finding an item for each
    // value in it.
    for (int gb = 1; gb <= 10; ++gb) {
        m_capacity->addItem(QString::number(gb) + QStringLiteral(" GB"), gb);
    }
    connect(m_capacity, &QComboBox::activated, this, [this](int index) {
        spawnDetached(this, chooseCapacity(m_capacity->itemData(index).toInt()), kCacheManagementScreenTag);
    });
    files->addWidget(
        settingLine(AccountTexts::cacheCapacity(), AccountTexts::cacheCapacityHint(), m_capacity));
    // The button and the ring share this slot, and updateView shows one or the other depending on
    // m_loading.
    auto* refreshSlot = new QWidget;
    auto* refreshRow = new QHBoxLayout(refreshSlot);
    refreshRow->setContentsMargins(0, 0, 0, 0);
    m_refresh = new QPushButton(QStringLiteral("⟳"));
    m_refresh->setObjectName(QStringLiteral("refreshUsage"));
    m_refresh->setFlat(true);
    m_refresh->setFixedSize(32, 32);
    connect(m_refresh, &QPushButton::clicked, this, [this] { spawnDetached(this, reloadCacheInfo(), kCacheManagementScreenTag); });
    m_refreshSpinner = new ProgressRing(18, 2);
    refreshRow->addWidget(m_refresh);
    refreshRow->addWidget(m_refreshSpinner);
    // settingLine fills in m_used here, so this has to run before the label is named or updateView
    // writes to it.
    files->addWidget(settingLine(AccountTexts::usedSpace(), QStringLiteral(""), refreshSlot, &m_used));
    m_used->setObjectName(QStringLiteral("usedSpace"));
    auto* clearGroup = new AccountListRow(QString(), AccountTexts::clearGroupFolder());
    clearGroup->setObjectName(QStringLiteral("clearGroup"));
    connect(clearGroup, &QAbstractButton::clicked, this,
            [this] { spawnDetached(this, confirmAndClear(MediaCacheScope::group), kCacheManagementScreenTag); });
    files->addWidget(clearGroup);
    auto* clearDirect = new AccountListRow(QString(), AccountTexts::clearDirectFolder());
    clearDirect->setObjectName(QStringLiteral("clearDirect"));
    connect(clearDirect, &QAbstractButton::clicked, this,
            [this] { spawnDetached(this, confirmAndClear(MediaCacheScope::direct), kCacheManagementScreenTag); });
    files->addWidget(clearDirect);
    column->addStretch(1);

    // The page accepts a null cache, which is why the other methods test the pointer too. A change
    // signal only redraws from the members; the used sizes are read again by a reload.
    if (m_mediaCache) {
        connect(m_mediaCache, &MediaCacheService::changed, this, &CacheManagementScreen::updateView);
    }
    // Comes after all the rows are built, since updateView uses the widget pointers without
    // testing them.
    updateView();
    // The first figures come right after the first frame.
    QTimer::singleShot(0, this, [this] { spawnDetached(this, reloadCacheInfo(), kCacheManagementScreenTag); });
}

CacheManagementScreen::~CacheManagementScreen() = default;

// Tests the largest unit first, so the first match is the largest unit the size fills at least
// once. For example 1536 gives "1.5 KB" and 2684354560 gives "2.50 GB", with two decimals for GB
// and one for MB and KB.
QString CacheManagementScreen::formatBytes(qint64 bytes) {
    constexpr double kb = 1024.0;
    constexpr double mb = kb * 1024;
    constexpr double gb = mb * 1024;
    if (bytes >= gb) {
        return QString::number(bytes / gb, 'f', 2) + QStringLiteral(" GB");
    }
    if (bytes >= mb) {
        return QString::number(bytes / mb, 'f', 1) + QStringLiteral(" MB");
    }
    if (bytes >= kb) {
        return QString::number(bytes / kb, 'f', 1) + QStringLiteral(" KB");
    }
    return QString::number(bytes) + QStringLiteral(" B");
}

QString CacheManagementScreen::retentionLabel(int days) {
    return days == 0 ? AccountTexts::noAutoClean() : AccountTexts::keepDays(days);
}

// Can run at any moment once the constructor has built the widgets: it changes no stored setting
// and starts no coroutine.
void CacheManagementScreen::updateView() {
    // A stored retention that is not offered, such as 45, is shown as 90, while m_retentionDays
    // itself stays 45.
    const int retention = kRetentionChoices.contains(m_retentionDays) ? m_retentionDays : 90;
    m_retention->setCurrentIndex(m_retention->findData(retention));
    // The value chosen or last read on this page wins, then the cache's own, then 5 when there is
    // no cache. Clamping turns 25 into 10, so findData finds an item and the selector does not go
    // blank.
    const int capacity =
        std::clamp(m_chosenCapacity.value_or(m_mediaCache ? m_mediaCache->capacityGb() : 5), 1, 10);
    m_capacity->setCurrentIndex(m_capacity->findData(capacity));
    m_used->setText(QStringLiteral("总计：") + formatBytes(m_totalBytes) + QStringLiteral("  |  群聊：") +
                    formatBytes(m_groupBytes) + QStringLiteral("  |  私聊：") + formatBytes(m_directBytes));
    m_refresh->setVisible(!m_loading);
    m_refreshSpinner->setVisible(m_loading);
    m_clearAll->setEnabled(!m_clearing);
    m_clearAll->setChevronVisible(!m_clearing);
    m_clearAllSpinner->setVisible(m_clearing);
    // Puts the ring 16 from the right edge and centres it vertically, from the row's size at this
    // moment: a row of 540 by 48 gives x = 506 and y = 15.
    m_clearAllSpinner->move(m_clearAll->width() - 16 - 18, (m_clearAll->height() - 18) / 2);
}

QCoro::Task<> CacheManagementScreen::reloadCacheInfo() {
    if (m_loading) {
        // The running reload may have read its figures before whatever asks now (a clear) changed them:
        // it reads them once more when it ends.
        m_reloadAgain = true;
        // This caller finishes at once without waiting for new figures; settled comes from the
        // reload that is already running.
        co_return;
    }
    QPointer self(this);
    m_loading = true;
    updateView();
    do {
        // Cleared before the read, so a request that arrives during it sets the flag again and is
        // not lost. Three requests during one read still cause just one further pass.
        m_reloadAgain = false;
        PageWait<> reading = whilePageLives(this, readCacheFigures());
        // self comes first because m_reloadAgain is a member and must not be read once the page is
        // gone.
        co_await std::move(reading);
    } while (self && m_reloadAgain);
    if (!self) {
        co_return;
    }
    // Falls only after the last pass, so the ring stays visible through the repeats.
    m_loading = false;
    updateView();
    Q_EMIT settled();
}

// Collects the figures in locals and writes the members at the end, so a failure halfway leaves
// the old set whole. Standard exceptions stop here, which lets reloadCacheInfo go on to reset
// m_loading.
QCoro::Task<> CacheManagementScreen::readCacheFigures() {
    QPointer self(this);
    try {
        if (m_mediaCache) {
            // The service can disappear separately from the page, so it is tracked by its own
            // pointer and tested again after each wait before the next call.
            QPointer<MediaCacheService> cache = m_mediaCache;
            PageWait<> initialising = whilePageLives(this, cache->ensureInitialized());
            co_await std::move(initialising);
            if (!cache) {
                // Goes straight to the handler below, which skips all the assignments.
                throw std::runtime_error("media cache gone");
            }
            PageWait<qint64> totalTask = whilePageLives(this, cache->getUsedBytes());
            const qint64 total = co_await std::move(totalTask);
            if (!cache) {
                throw std::runtime_error("media cache gone");
            }
            PageWait<qint64> groupTask = whilePageLives(this, cache->getUsedBytes(MediaCacheScope::group));
            const qint64 group = co_await std::move(groupTask);
            if (!cache) {
                throw std::runtime_error("media cache gone");
            }
            PageWait<qint64> directTask = whilePageLives(this, cache->getUsedBytes(MediaCacheScope::direct));
            const qint64 direct = co_await std::move(directTask);
            if (!self) {
                co_return;
            }
            // No wait lies between these writes, so the total and the two parts on screen come
            // from the same pass.
            m_totalBytes = total;
            m_groupBytes = group;
            m_directBytes = direct;
            // If the service vanished during the last wait, the sizes are still kept and only the
            // capacity is left as it was.
            if (cache) {
                m_chosenCapacity = cache->capacityGb();
            }
            m_retentionDays = MessageLocalRetention::retentionDays();
        }
    } catch (const std::exception& e) {
        // The previous figures stay on screen.
        logDebug(kCacheManagementScreenTag, QStringLiteral("cache figures reload failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> CacheManagementScreen::chooseRetention(int days) {
    QPointer self(this);
    PageWait<> storing = whilePageLives(this, MessageLocalRetention::setRetentionDays(days));
    co_await std::move(storing);
    if (!self) {
        co_return;
    }
    // Set only after the store has finished, so an exception from it leaves the former value for
    // the next updateView.
    m_retentionDays = days;
    updateView();
}

QCoro::Task<> CacheManagementScreen::chooseCapacity(int gb) {
    QPointer self(this);
    if (m_mediaCache) {
        PageWait<> storing = whilePageLives(this, m_mediaCache->setCapacityGb(gb));
        co_await std::move(storing);
    }
    if (!self) {
        co_return;
    }
    // Without a cache nothing is stored and the choice lives only in this page. With one, the
    // reload below replaces it with the capacity the cache reports.
    m_chosenCapacity = gb;
    updateView();
    PageWait<> reloading = whilePageLives(this, reloadCacheInfo());
    co_await std::move(reloading);
}

QCoro::Task<> CacheManagementScreen::confirmAndClear(MediaCacheScope scope) {
    QPointer self(this);
    // Worked out before the question because both the question and the closing message use it.
    const QString name =
        scope == MediaCacheScope::group ? AccountTexts::groupFolder() : AccountTexts::directFolder();
    PageWait<std::optional<bool>> asking =
        whilePageLives(
            this, ConfirmDialog::ask(this, {AccountTexts::confirmClear(), AccountTexts::confirmClearBody(name),
                                  AccountTexts::cancel(), AccountTexts::clearAction(), true}));
    const std::optional<bool> answer = co_await std::move(asking);
    // An empty optional also differs from true, so a dialog closed without an answer counts as a
    // refusal.
    if (!self || answer != true) {
        if (self) {
            Q_EMIT settled();
        }
        co_return;
    }
    // The exception is kept past the handler so that the page can be tested before a message is
    // shown on it.
    std::exception_ptr failure;
    try {
        if (m_mediaCache) {
            QPointer<MediaCacheService> cache = m_mediaCache;
            PageWait<> clearing = whilePageLives(this, cache->clearScope(scope));
            co_await std::move(clearing);
            // Cleared means gone from the disk: the files no other chat shows go now, not in a week.
            if (cache) {
                PageWait<> purging =
                    whilePageLives(this, MessageLocalRetention::purgeUnreferencedMedia(*cache));
                co_await std::move(purging);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // A failed clearing reports and stops here, without a reload, so the sizes on screen stay as
    // they were.
    if (failure) {
        snack(this, AccountTexts::clearFailed(errorText(failure)));
        Q_EMIT settled();
        co_return;
    }
    // Runs before the message, so the sizes have normally been renewed when it appears. If another
    // reload is under way this returns at once and that one reads again.
    PageWait<> reloading = whilePageLives(this, reloadCacheInfo());
    co_await std::move(reloading);
    if (!self) {
        co_return;
    }
    snack(this, AccountTexts::scopeCleared(name));
    Q_EMIT settled();
}

QCoro::Task<> CacheManagementScreen::confirmAndClearAllLocalMessages() {
    QPointer self(this);
    PageWait<std::optional<bool>> asking =
        whilePageLives(
            this, ConfirmDialog::ask(this, {AccountTexts::clearAllHistory(), AccountTexts::clearAllBody(),
                                  AccountTexts::cancel(), AccountTexts::clearAction(), true}));
    const std::optional<bool> answer = co_await std::move(asking);
    // A null cache ends the wipe here as well, because runClearAll needs a reference to it.
    if (!self || answer != true || !m_mediaCache) {
        if (self) {
            Q_EMIT settled();
        }
        co_return;
    }
    // Disables the row until the wipe and the reload are over, so the row cannot start a second
    // wipe meanwhile.
    m_clearing = true;
    updateView();
    MessageLocalRetentionResult result;
    PageWait<MessageLocalRetentionResult> wiping =
        whilePageLives(this, MessageLocalRetention::runClearAll(*m_mediaCache));
    result = co_await std::move(wiping);
    if (self) {
        PageWait<> reloading = whilePageLives(this, reloadCacheInfo());
        co_await std::move(reloading);
    }
    if (!self) {
        co_return;
    }
    // An error takes precedence over the count. Without one, 12 deleted messages are reported as
    // such, and 0 gives the text for no local history.
    if (result.error) {
        snack(this, AccountTexts::cleanFailed(*result.error));
    } else if (result.deletedMessages > 0) {
        snack(this, AccountTexts::clearedMessages(result.deletedMessages));
    } else {
        snack(this, AccountTexts::noLocalHistory());
    }
    m_clearing = false;
    updateView();
    Q_EMIT settled();
}
