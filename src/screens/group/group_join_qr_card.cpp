/*
 * Builds a card that shows a group's join code and lets the user reset it or save it as a picture.
 * The coroutines fetchCode, resetCode and downloadCode are started detached, by clicks or by a
 * queued call; they change member fields and then call rebuild, which turns those fields into the
 * visible page, the texts and the button states. The card may be destroyed while one of them
 * waits, so each checks a QPointer to it before touching members again. Overlapping fetches are
 * told apart by m_fetchGeneration. A successful reset awaits fetchCode itself, so its button stays
 * busy until the new fetch has ended.
 */
#include "screens/group/group_join_qr_card.h"

#include "configs/server.h"
#include "l10n/app_localizations.h"
#include "l10n/group_texts.h"
#include "repositories/group_repository.h"
#include "theme/app_theme.h"
#include "utils/async/clock.h"
#include "utils/async/offload.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/json/json_reader.h"
#include "utils/log.h"
#include "widgets/app_feedback.h"
#include "widgets/button_styles.h"
#include "widgets/confirm_dialog.h"
#include "widgets/progress_ring.h"
#include "widgets/qr_code_view.h"
#include "widgets/qr_save_helper.h"
#include "widgets/svg_icon.h"

#include <QDir>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString kQrCardTag = QStringLiteral("[GroupJoinQr]");

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const GroupRepository kQrGroups;

constexpr int kCodeFrame = 180;
// Centred in the 180 px frame, the 164 px code keeps a white margin of (180 - 164) / 2 = 8 px on
// each side.
constexpr int kCodeSide = 164;
constexpr int kBodyHeight = 200;
constexpr qint64 kSavedSnackMs = 3000;
constexpr qint64 kSnackMs = 4000;
constexpr int kShadowAlpha = 10;
// The card's gaps between its parts: a little more than the medium step.
constexpr int kPartGap = 10;

// Answers nullopt when the key is absent or its value is not a JSON number, so a reply without the
// field still counts as usable. For example, 30 gives 30, while the text "30" gives nullopt.
std::optional<int> optionalInt(const nlohmann::ordered_json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_number()) {
        return std::nullopt;
    }
    return int(JsonReader::toInt64(*it));
}

} // namespace

GroupJoinQrCard::Services GroupJoinQrCard::defaultServices() {
    Services s;
    s.fetchCode = [](qint64 groupId) { return kQrGroups.fetchJoinQrCodeToken(groupId); };
    s.resetCode = [](qint64 groupId) { return kQrGroups.resetJoinQrCode(groupId); };
    s.baseUrl = [] { return Server::getBaseUrl(); };
    // Only an answer of true lets resetCode go on; false and no answer both leave the code alone.
    s.confirmReset = [](QWidget* context) {
        const AppLocalizations& l10n = AppLocalizations::current();
        return ConfirmDialog::ask(context,
                                  {GroupTexts::qrResetTitle(l10n), GroupTexts::qrResetQuestion(l10n),
                                   GroupTexts::cancel(l10n), GroupTexts::qrResetConfirm(l10n), false});
    };
    s.snack = [](QWidget* context, const QString& text, qint64 forMs) {
        showAppFeedback(context, text, forMs);
    };
    return s;
}

// Some of the widgets start without a parent: the layouts and the stack built below adopt them,
// and from then on the card owns them through Qt's parent chain. The two rings are children of
// their buttons, so their positions are relative to the button.
GroupJoinQrCard::GroupJoinQrCard(QString groupId, Services services, QWidget* parent)
    : QWidget(parent)
    , m_groupId(std::move(groupId))
    , m_services(std::move(services))
    , m_validity(new QLabel(this))
    , m_body(new QStackedWidget(this))
    , m_errorLabel(new QLabel)
    , m_retry(new QPushButton)
    , m_imageCard(new QWidget)
    , m_code(new QrCodeView)
    , m_caption(new QLabel)
    , m_resetButton(new QPushButton(this))
    , m_downloadButton(new QPushButton(this))
    , m_resetRing(new ProgressRing(16, 2, m_resetButton))
    , m_downloadRing(new ProgressRing(16, 2, m_downloadButton)) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    const AppLocalizations& l10n = AppLocalizations::current();
    setObjectName(QStringLiteral("GroupJoinQrCard"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(tokens.spacingMediumLarge, tokens.spacingMediumLarge,
                               tokens.spacingMediumLarge, kPartGap);
    // The gaps differ from part to part, so they are added one by one with addSpacing.
    column->setSpacing(0);
    m_validity->setAlignment(Qt::AlignRight);
    m_validity->setTextFormat(Qt::PlainText);
    m_validity->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px;").arg(colors.onSurfaceVariant.name()));
    column->addWidget(m_validity);
    column->addSpacing(tokens.spacingMedium);

    // Loading, error and the code, one at a time.
    auto* loading = new QWidget;
    // The loading and the error page share this height, so going from one to the other on a retry
    // does not move their centre.
    loading->setFixedHeight(kBodyHeight);
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addStretch(1);
    auto* ring = new ProgressRing(28, 2.5, loading);
    ring->setColor(colors.primary);
    loadingColumn->addWidget(ring, 0, Qt::AlignHCenter);
    loadingColumn->addSpacing(kPartGap);
    auto* generating = new QLabel(GroupTexts::qrGenerating(l10n), loading);
    generating->setStyleSheet(QStringLiteral("font-size: 13px;"));
    loadingColumn->addWidget(generating, 0, Qt::AlignHCenter);
    loadingColumn->addStretch(1);

    auto* failure = new QWidget;
    failure->setFixedHeight(kBodyHeight);
    auto* failureColumn = new QVBoxLayout(failure);
    failureColumn->addStretch(1);
    auto* errorIcon = new QLabel(failure);
    // Rendering at the screen's pixel ratio keeps the icon sharp on scaled displays.
    errorIcon->setPixmap(
        svgIconPixmap(QStringLiteral(":/icons/error.svg"), 36, colors.error, devicePixelRatioF()));
    failureColumn->addWidget(errorIcon, 0, Qt::AlignHCenter);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    // The label can show a message that came from the service; as plain text, any markup in it
    // appears literally.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setStyleSheet(QStringLiteral("font-size: 13px;"));
    failureColumn->addWidget(m_errorLabel);
    m_retry->setText(GroupTexts::qrRetry(l10n));
    m_retry->setObjectName(QStringLiteral("qrRetry"));
    m_retry->setCursor(Qt::PointingHandCursor);
    // A retry takes the same path as the first fetch, including the check of the group id.
    connect(m_retry, &QPushButton::clicked, this, [this] { spawnDetached(this, fetchCode(), kQrCardTag); });
    failureColumn->addWidget(m_retry, 0, Qt::AlignHCenter);
    failureColumn->addStretch(1);

    // The saved picture: a small card with the code on white and the caption.
    auto* codeHolder = new QWidget;
    auto* holderRow = new QHBoxLayout(codeHolder);
    holderRow->setContentsMargins(0, 0, 0, 0);
    m_imageCard->setObjectName(QStringLiteral("qrImageCard"));
    m_imageCard->setFixedWidth(cardWidth);
    m_imageCard->setAttribute(Qt::WA_StyledBackground);
    QColor border = colors.outlineVariant;
    border.setAlphaF(0.8);
    // The selector by object name keeps the background and border on this widget; a rule without a
    // selector would also reach the labels and frames inside it. The border's name needs HexArgb
    // because the default form drops the alpha: 0.8 becomes cc in front of the colour digits.
    m_imageCard->setStyleSheet(
        QStringLiteral("#qrImageCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(colors.surface.name(), border.name(QColor::HexArgb)));
    // The shadow lies on a frame around the card: a widget with an effect of its own renders nothing when
    // drawn on its own into the saved picture.
    auto* shadowFrame = new QWidget;
    auto* shadowRow = new QHBoxLayout(shadowFrame);
    shadowRow->setContentsMargins(0, 0, 0, 0);
    shadowRow->addWidget(m_imageCard);
    auto* shadow = new QGraphicsDropShadowEffect(shadowFrame);
    shadow->setBlurRadius(tokens.spacingMedium);
    shadow->setOffset(0, tokens.spacingSmall);
    shadow->setColor(tokens.shadowAt(kShadowAlpha));
    shadowFrame->setGraphicsEffect(shadow);
    auto* cardColumn = new QVBoxLayout(m_imageCard);
    cardColumn->setContentsMargins(tokens.spacingMedium, tokens.spacingMedium, tokens.spacingMedium,
                                   tokens.spacingMedium);
    cardColumn->setSpacing(tokens.spacingMedium);
    auto* frame = new QWidget;
    frame->setObjectName(QStringLiteral("qrFrame"));
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setFixedSize(kCodeFrame, kCodeFrame);
    // The background is white whatever the theme, so a dark scheme does not take away the contrast
    // a scanner needs.
    frame->setStyleSheet(
        QStringLiteral("#qrFrame { background: white; border: 0.5px solid %1; border-radius: 8px; }")
            .arg(colors.outlineVariant.name()));
    auto* frameColumn = new QVBoxLayout(frame);
    frameColumn->setContentsMargins(0, 0, 0, 0);
    m_code->setFixedSize(kCodeSide, kCodeSide);
    frameColumn->addWidget(m_code, 0, Qt::AlignCenter);
    cardColumn->addWidget(frame, 0, Qt::AlignHCenter);
    m_caption->setText(GroupTexts::qrCaption(l10n));
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setStyleSheet(
        QStringLiteral("font-size: 13px; font-weight: 600; color: %1; background: transparent;")
            .arg(colors.onSurface.name()));
    cardColumn->addWidget(m_caption);
    holderRow->addWidget(shadowFrame, 0, Qt::AlignHCenter);

    // The order of these three calls fixes the page numbers that rebuild uses: 0 is loading, 1 is
    // the error and 2 is the code.
    m_body->addWidget(loading);
    m_body->addWidget(failure);
    m_body->addWidget(codeHolder);
    column->addWidget(m_body);
    column->addSpacing(kPartGap);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kPartGap);
    m_resetButton->setObjectName(QStringLiteral("qrReset"));
    m_resetButton->setText(GroupTexts::qrReset(l10n));
    makeOutlined(m_resetButton);
    m_resetButton->setIcon(
        QIcon(svgIconPixmap(QStringLiteral(":/icons/refresh.svg"), 18, colors.primary, devicePixelRatioF())));
    m_downloadButton->setObjectName(QStringLiteral("qrDownload"));
    m_downloadButton->setText(GroupTexts::qrDownload(l10n));
    m_downloadButton->setIcon(QIcon(
        svgIconPixmap(QStringLiteral(":/icons/download.svg"), 18, colors.onPrimary, devicePixelRatioF())));
    m_downloadButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 6px; }"
                       "QPushButton:disabled { background: %3; }")
            .arg(colors.primary.name(), colors.onPrimary.name(), colors.outline.name()));
    m_resetRing->setColor(colors.primary);
    m_downloadRing->setColor(Qt::white);
    for (QPushButton* button : {m_resetButton, m_downloadButton}) {
        button->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(button, 1);
    }
    connect(m_resetButton, &QPushButton::clicked, this,
            [this] { spawnDetached(this, resetCode(), kQrCardTag); });
    connect(m_downloadButton, &QPushButton::clicked, this,
            [this] { spawnDetached(this, downloadCode(), kQrCardTag); });
    column->addLayout(buttons);

    // The fields start with m_loading set and no code, so this first call shows the loading page
    // and disables both buttons until a fetch succeeds.
    rebuild();
    // After the first frame, as the card is shown.
    QMetaObject::invokeMethod(
        this, [this] { spawnDetached(this, fetchCode(), kQrCardTag); }, Qt::QueuedConnection);
}

GroupJoinQrCard::~GroupJoinQrCard() = default;

// The same id again does nothing and costs no request. The queued call reads m_groupId when it
// runs, not when it was posted, and Qt drops it if the card is destroyed first. If the
// constructor's fetch is still queued too, both ask for the new id and only the later one's answer
// is used.
void GroupJoinQrCard::setGroupId(const QString& groupId) {
    if (groupId == m_groupId) {
        return;
    }
    m_groupId = groupId;
    QMetaObject::invokeMethod(
        this, [this] { spawnDetached(this, fetchCode(), kQrCardTag); }, Qt::QueuedConnection);
}

// Surrounding blanks are ignored: " 42 " gives 42, while "" and "12a" give nullopt. Zero and
// negative numbers are parsed as they are, so the fetch and the reset test for less than 1
// themselves.
std::optional<qint64> GroupJoinQrCard::groupIdNumber() const {
    bool ok = false;
    const qint64 id = m_groupId.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// For group 42 at time 1700000000000 this gives group_join_42_1700000000000.png; the time keeps
// later saves of the same group apart.
QString GroupJoinQrCard::fileNameFor(qint64 groupId, qint64 nowMs) {
    return QStringLiteral("group_join_%1_%2.png").arg(groupId).arg(nowMs);
}

// Applies the whole state at once and can be called at any time. Loading wins over an error, and
// an error wins over the code, so a code left from an earlier fetch stays hidden while either
// holds. Code that changes one of these fields must call this afterwards or the card keeps showing
// the old state.
void GroupJoinQrCard::rebuild() {
    const AppLocalizations& l10n = AppLocalizations::current();
    m_validity->setText(m_expiredMinutes ? GroupTexts::qrValidity(l10n, *m_expiredMinutes) : QString());
    // Without a known validity the line shrinks to 2 px instead of being hidden, so the layout
    // keeps its item.
    m_validity->setFixedHeight(m_expiredMinutes ? m_validity->sizeHint().height() : 2);
    if (m_loading) {
        m_body->setCurrentIndex(0);
    } else if (m_error) {
        m_errorLabel->setText(*m_error);
        m_body->setCurrentIndex(1);
    } else {
        m_body->setCurrentIndex(2);
    }
    m_code->setText(m_qrText.value_or(QString()));
    // An earlier code may still be in m_qrText during a new fetch or after a failed one; the other
    // two conditions keep it from being reset or saved then.
    const bool usable = !m_loading && m_qrText && !m_error;
    m_resetButton->setEnabled(usable && !m_resetting);
    m_downloadButton->setEnabled(usable && !m_saving);
    // A ring in place of the icon while the button's work runs.
    m_resetRing->setVisible(m_resetting);
    // The ring is 16 px wide, so half the button's height less 8 centres it vertically, and the
    // same value sets it in from the left. In a button 36 px high it lies at 10, 10.
    m_resetRing->move(m_resetButton->height() / 2 - 8, m_resetButton->height() / 2 - 8);
    m_downloadRing->setVisible(m_saving);
    m_downloadRing->move(m_downloadButton->height() / 2 - 8, m_downloadButton->height() / 2 - 8);
}

QCoro::Task<> GroupJoinQrCard::fetchCode() {
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    // Counted up before the id is checked, so a fetch that stops at an invalid id also outdates
    // those still running. With fetches 1 and 2 under way the counter is 2, and whatever 1 brings
    // back is dropped.
    const quint64 generation = ++m_fetchGeneration;
    m_loading = true;
    m_error.reset();
    rebuild();
    const std::optional<qint64> groupId = groupIdNumber();
    // No request is sent for an id that is not a number or is below 1; the error page appears
    // instead.
    if (!groupId || *groupId < 1) {
        m_loading = false;
        m_error = GroupTexts::qrInvalidGroupId(l10n);
        rebuild();
        co_return;
    }
    // Only the latest fetch may change the card: an older one ending after a reset would show a voided code.
    const auto current = [&] { return self && generation == m_fetchGeneration; };
    try {
        PageWait<ApiResponse<Json>> fetching = whilePageLives(this, m_services.fetchCode(*groupId));
        const ApiResponse<Json> response = co_await std::move(fetching);
        // Nothing is cleaned up here: either the card is gone, or a newer fetch owns m_loading and
        // m_error and will end the loading state itself.
        if (!current()) {
            co_return;
        }
        // Success alone is not enough: a missing result, one that is not an object, or an empty
        // object is treated as a refusal and shows the service's message, or a general text if
        // that is empty.
        if (response.success && response.result && response.result->is_object() &&
            !response.result->empty()) {
            PageWait<QString> asking = whilePageLives(this, m_services.baseUrl());
            const QString base = co_await std::move(asking);
            // Fetching the base address is a second wait, so the card may have gone or a newer
            // fetch begun since the last check.
            if (!current()) {
                co_return;
            }
            const Json& map = *response.result;
            // The two parts are joined as they come, with no separator added between them. The
            // fields are set together after the last wait, so a superseded fetch never leaves a
            // mix of two replies.
            m_qrText = base + JsonReader::readText(map, "qrUrl");
            m_revSeq = optionalInt(map, "revSeq");
            m_expiredMinutes = optionalInt(map, "expiredMinutes");
            m_loading = false;
            m_error.reset();
        } else {
            m_loading = false;
            m_error = response.message.isEmpty() ? GroupTexts::qrFetchFailed(l10n) : response.message;
        }
    } catch (...) {
        // Logged before the check because it touches no member. The leading :: is needed, since
        // the class has its own errorText that would hide the free function.
        logDebug(kQrCardTag,
                 QStringLiteral("join code not fetched: ") + ::errorText(std::current_exception()));
        if (!current()) {
            co_return;
        }
        m_loading = false;
        m_error = GroupTexts::qrNetworkError(l10n);
    }
    rebuild();
}

QCoro::Task<> GroupJoinQrCard::resetCode() {
    const std::optional<qint64> groupId = groupIdNumber();
    // Without a way to ask the user nothing is reset, and a reset already running is not started
    // twice.
    if (!groupId || *groupId < 1 || m_resetting || !m_services.confirmReset) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    PageWait<std::optional<bool>> asking = whilePageLives(this, m_services.confirmReset(this));
    const std::optional<bool> answer = co_await std::move(asking);
    // The dialog can outlive the card. A refusal leaves before any field has changed, so there is
    // nothing to restore.
    if (!self || answer != std::optional<bool>(true)) {
        co_return;
    }
    m_resetting = true;
    rebuild();
    try {
        PageWait<ApiResponse<bool>> resetting = whilePageLives(this, m_services.resetCode(*groupId));
        const ApiResponse<bool> response = co_await std::move(resetting);
        if (!self) {
            co_return;
        }
        // The service must both report success and answer true; success with false or without a
        // result counts as a failure.
        if (response.success && response.result == std::optional<bool>(true)) {
            m_services.snack(this, GroupTexts::qrResetDone(l10n), kSnackMs);
            // The old code is no longer valid, so the new one is fetched at once. A failure in
            // that fetch is shown on the card by fetchCode itself and does not turn the reset into
            // a failed one.
            PageWait<> fetching = whilePageLives(this, fetchCode());
            co_await std::move(fetching);
        } else {
            m_services.snack(this,
                             response.message.isEmpty() ? GroupTexts::qrResetFailed(l10n) : response.message,
                             kSnackMs);
        }
    } catch (...) {
        logDebug(kQrCardTag, QStringLiteral("join code not reset: ") + ::errorText(std::current_exception()));
        if (self) {
            m_services.snack(this, GroupTexts::qrNetworkError(l10n), kSnackMs);
        }
    }
    // Reached after success, refusal and exception alike, so the button is released in each case
    // as long as the card lives.
    if (self) {
        m_resetting = false;
        rebuild();
    }
}

QCoro::Task<> GroupJoinQrCard::downloadCode() {
    // There must be a code to save, and a second save waits until the first has ended.
    if (!m_qrText || m_saving) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    m_saving = true;
    rebuild();
    // The name carries the id as a number: the room's text goes into no path.
    const QString fileName = fileNameFor(groupIdNumber().value_or(0), Clock::instance().nowMs());
    // Drawn here, written on a worker.
    auto path = std::make_shared<QString>();
    // Widgets may be drawn only on the GUI thread, so the card is turned into bytes here and only
    // the file is written elsewhere. The worker gets its own copies of the bytes and the name and
    // shares the path string, so it needs nothing from the card or this coroutine's frame. If
    // nothing could be rendered, the path stays empty and the failure text below is shown.
    if (const std::optional<QByteArray> bytes = QrSaveHelper::renderQrToBytes(m_imageCard)) {
        PageWait<> writing = whilePageLives(this, runOnWorker([bytes = *bytes, fileName, path] {
            try {
                *path = QrSaveHelper::fallbackSaveGetPath(bytes, fileName);
            } catch (const std::exception& e) {
                // Caught on the worker, a failed write leaves the path empty, which the code after
                // the wait reports as not saved.
                logDebug(kQrCardTag, QStringLiteral("join code not saved: ") + QString::fromUtf8(e.what()));
            }
        }));
        co_await std::move(writing);
    }
    if (!self) {
        co_return;
    }
    if (!path->isEmpty()) {
        // The folder by its name and the file: the machine's full path says nothing more to the user.
        const QFileInfo saved(*path);
        // A file saved as /home/user/Downloads/a.png is reported as Downloads/a.png.
        m_services.snack(this, GroupTexts::qrSavedTo(l10n, saved.dir().dirName() + u'/' + saved.fileName()),
                         kSavedSnackMs);
    } else {
        m_services.snack(this, GroupTexts::qrSaveFailed(l10n), kSnackMs);
    }
    // Both outcomes end here, so the download button becomes usable again after a failure too.
    m_saving = false;
    rebuild();
}
