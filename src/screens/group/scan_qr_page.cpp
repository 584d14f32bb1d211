/*
 * Lets the user join a group by QR code, read live by the camera or from a picture they pick.
 * After the page is built, prepareCamera() asks for permission and starts the scanner, whose
 * detections enter through onDetected(); pickFromGallery() decodes a file instead. Both paths meet
 * in handleQrCodeData(), which extracts a token and lets processJoinGroup() call the service, tell
 * the hub, refresh the chat list and open the group's chat. One busy flag keeps further detections
 * and gallery picks out while a code is handled, and whoever sets it must see it cleared.
 * rebuild() derives the visible state from the fields, so a change to them has to be followed by a
 * call to it. The coroutines hold a QPointer to the page, since the page can close while they
 * wait.
 */
#include "screens/group/scan_qr_page.h"

#include "l10n/app_localizations.h"
#include "l10n/group_texts.h"
#include "models/chat_signalr_handlers.h"
#include "paths/app_routes.h"
#include "repositories/community_repository.h"
#include "repositories/group_repository.h"
#include "session/storage_provider.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "ui_platform/file_dialogs.h"
#include "ui_platform/router/router.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/json/json_reader.h"
#include "utils/log.h"
#include "widgets/app_feedback.h"
#include "widgets/page_header.h"
#include "widgets/permission_rationale.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

const QString kScanQrTag = QStringLiteral("[ScanQr]");

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const GroupRepository kScanGroups;

constexpr int kFrameMin = 200;
constexpr int kFrameMax = 320;
constexpr qreal kFrameShare = 0.65;
constexpr int kFrameBorder = 3;
constexpr int kFrameRadius = 16;
constexpr int kVeilAlpha = 140;    // 55 %
constexpr int kBusyVeilAlpha = 97; // 38 %
constexpr qreal kHintOpacity = 0.88;
constexpr int kActionIcon = 24;
constexpr int kNoCameraIcon = 56;

} // namespace

// The scanning frame over the page: a veil with a square cut-out, its border and the hint below it. It
// takes no input.
class ScanQrVeil : public QWidget {
public:
    explicit ScanQrVeil(QWidget* parent)
        : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // The square is 65 % of the shorter side, held between 200 and 320, and centred. In a 400 x
    // 700 area the side is 260 and the square starts at (70, 220); a shorter side of 1000 would
    // give 650 and is cut to 320. Painting, scanFrame() and the margins of the no-camera notice
    // all take the square from here, so they stay in step.
    QRectF cutOut() const {
        const qreal side =
            std::clamp(qMin(width(), height()) * kFrameShare, qreal(kFrameMin), qreal(kFrameMax));
        return QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF hole = cutOut();
        QPainterPath veil;
        veil.addRect(rect());
        QPainterPath cut;
        cut.addRoundedRect(hole, kFrameRadius, kFrameRadius);
        // Subtracting the rounded square from the full rectangle leaves the opening unpainted, so
        // the picture below shows through at full brightness.
        p.fillPath(veil.subtracted(cut), AppTheme::current().scrimAt(kVeilAlpha));
        p.setPen(QPen(AppTheme::current().scheme.primary, kFrameBorder));
        p.setBrush(Qt::NoBrush);
        // Half of the 3 pixel border. A pen is centred on its outline, so moving the outline out
        // by 1.5 makes the stroke cover 0 to 3 pixels outside the opening and none of the picture.
        // It has to change together with kFrameBorder.
        const qreal grow = 1.5;
        p.drawRoundedRect(hole.adjusted(-grow, -grow, grow, grow), kFrameRadius, kFrameRadius);
        QFont hintFont = font();
        hintFont.setPixelSize(13);
        p.setFont(hintFont);
        QColor hint(Qt::white);
        hint.setAlphaF(kHintOpacity);
        p.setPen(hint);
        // The same spacing serves twice: as the gap between the opening and the hint, and as spare
        // height under its single line of text.
        const int below = AppTheme::current().spacingLarge;
        p.drawText(QRectF(0, hole.bottom() + below, width(), QFontMetrics(hintFont).height() + below),
                   Qt::AlignHCenter | Qt::AlignTop, GroupTexts::scanHint(AppLocalizations::current()));
    }
};

// Binds the page to the real permission dialog, file picker, repository, feedback and router. The
// lambdas capture nothing and get the page as an argument, so a set of hooks is not tied to one
// page.
ScanQrPage::Hooks ScanQrPage::defaultHooks() {
    Hooks hooks;
    hooks.permit = [](QWidget* context, bool camera) {
        return PermissionRationale::request(context, camera
                                                         ? PermissionRationaleType::cameraScanner
                                                         : PermissionRationaleType::galleryReadImagePicker);
    };
    // A coroutine: its options live in the coroutine's frame and so outlast the wait for the
    // dialog.
    hooks.pickPicture = [](QWidget* context) -> QCoro::Task<std::optional<QString>> {
        FileDialogs::OpenOptions options;
        options.title = GroupTexts::scanGallery(AppLocalizations::current());
        options.type = FileDialogs::FileType::image;
        PageWait<QList<PickedFile>> picking =
            whilePageLives(context, FileDialogs::instance().pickFiles(context, options));
        const QList<PickedFile> picked = co_await std::move(picking);
        // An empty list and a picked file without a local path are treated alike, as nothing
        // chosen, because the decoder needs a path.
        if (picked.isEmpty() || picked.front().path.isEmpty()) {
            co_return std::nullopt;
        }
        co_return picked.front().path;
    };
    hooks.join = [](QString token) { return kScanGroups.scanJoinGroup(std::move(token)); };
    hooks.snack = [](QWidget* context, const QString& text, qint64 forMs) {
        showAppFeedback(context, text, forMs);
    };
    hooks.go = [](const QString& location) {
        if (Router* router = AppRoutes::router()) {
            router->go(location);
        }
    };
    // Pops only when the router has a page to return to; with no router or nothing below, the call
    // does nothing.
    hooks.pop = [] {
        if (Router* router = AppRoutes::router(); router && router->canPop()) {
            router->pop();
        }
    };
    return hooks;
}

// Builds the widgets once; what depends on state is left to rebuild(). The labels and panels
// created without a parent get one when they are added to a layout or to the stack further down.
// The frame and the busy veil are direct children of m_area, beside the stack, so that they can
// lie over it.
ScanQrPage::ScanQrPage(ChatStore* store, SignalRProvider* hub, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_hub(hub)
    , m_hooks(std::move(hooks))
    , m_torch(new QToolButton(this))
    , m_switch(new QToolButton(this))
    , m_gallery(new QToolButton(this))
    , m_area(new QWidget(this))
    , m_stack(new QStackedWidget(m_area))
    , m_noCamera(new QLabel)
    , m_preparing(new QWidget)
    , m_liveHolder(new QWidget)
    , m_frame(new ScanQrVeil(m_area))
    , m_busyVeil(new QWidget(m_area)) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    const AppLocalizations& l10n = AppLocalizations::current();
    setObjectName(QStringLiteral("ScanQrPage"));
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = PageHeader::row();
    QToolButton* back = PageHeader::backButton(this);
    connect(back, &QToolButton::clicked, this, [this] {
        if (m_hooks.pop) {
            m_hooks.pop();
        }
    });
    header->addWidget(back);
    header->addSpacing(tokens.spacingSmall);
    header->addWidget(PageHeader::title(GroupTexts::scanTitle(l10n), this), 1);
    // Takes the header by reference and appends to it, so the order of the three calls below is
    // the order of the buttons on screen.
    const auto action = [&](QToolButton* button, const QString& objectName, const QString& tip) {
        button->setObjectName(objectName);
        button->setToolTip(tip);
        button->setAutoRaise(true);
        button->setIconSize(QSize(kActionIcon, kActionIcon));
        button->setCursor(Qt::PointingHandCursor);
        header->addWidget(button);
    };
    action(m_torch, QStringLiteral("scanTorch"), GroupTexts::scanTorch(l10n));
    action(m_switch, QStringLiteral("scanSwitchCamera"), GroupTexts::scanSwitchCamera(l10n));
    action(m_gallery, QStringLiteral("scanGallery"), GroupTexts::scanGallery(l10n));
    connect(m_torch, &QToolButton::clicked, this, [this] {
        if (m_scanner) {
            m_scanner->toggleTorch();
            rebuild();
        }
    });
    connect(m_switch, &QToolButton::clicked, this, [this] {
        if (m_scanner) {
            m_scanner->switchCamera();
            rebuild();
        }
    });
    connect(m_gallery, &QToolButton::clicked, this,
            [this] { spawnDetached(this, pickFromGallery(), kScanQrTag); });
    column->addLayout(header);
    column->addWidget(m_area, 1);

    // Preparing, no camera, and the live picture.
    auto* preparingColumn = new QVBoxLayout(m_preparing);
    auto* ring = new ProgressRing(28, 2.5, m_preparing);
    ring->setColor(colors.primary);
    preparingColumn->addWidget(ring, 0, Qt::AlignCenter);
    auto* noCamera = new QWidget;
    auto* noCameraColumn = new QVBoxLayout(noCamera);
    noCameraColumn->addStretch(1);
    auto* cameraOff = new QLabel(noCamera);
    cameraOff->setPixmap(svgIconPixmap(QStringLiteral(":/icons/camera_off.svg"), kNoCameraIcon,
                                       colors.onSurfaceVariant, devicePixelRatioF()));
    noCameraColumn->addWidget(cameraOff, 0, Qt::AlignHCenter);
    m_noCamera->setText(GroupTexts::scanNoCamera());
    m_noCamera->setObjectName(QStringLiteral("scanNoCamera"));
    m_noCamera->setAlignment(Qt::AlignCenter);
    m_noCamera->setWordWrap(true);
    m_noCamera->setTextFormat(Qt::PlainText);
    QFont smaller = m_noCamera->font();
    smaller.setPixelSize(12);
    m_noCamera->setFont(smaller);
    noCameraColumn->addWidget(m_noCamera);
    noCameraColumn->addStretch(1);
    // This layout stays empty until prepareCamera() puts the scanner's view into it.
    auto* liveColumn = new QVBoxLayout(m_liveHolder);
    liveColumn->setContentsMargins(0, 0, 0, 0);
    // The order of these calls sets the indices that rebuild() selects by: 0 preparing, 1 no
    // camera, 2 live picture.
    m_stack->addWidget(m_preparing);
    m_stack->addWidget(noCamera);
    m_stack->addWidget(m_liveHolder);

    m_busyVeil->setObjectName(QStringLiteral("scanBusy"));
    m_busyVeil->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background on the veil itself, so the ring and label inside do not
    // each add another dark layer. HexArgb keeps the alpha, which the default colour name would
    // drop.
    m_busyVeil->setStyleSheet(QStringLiteral("#scanBusy { background: %1; }")
                                  .arg(tokens.scrimAt(kBusyVeilAlpha).name(QColor::HexArgb)));
    auto* busyColumn = new QVBoxLayout(m_busyVeil);
    busyColumn->addStretch(1);
    auto* busyRing = new ProgressRing(32, 3, m_busyVeil);
    busyRing->setColor(Qt::white);
    busyColumn->addWidget(busyRing, 0, Qt::AlignHCenter);
    auto* joining = new QLabel(GroupTexts::scanJoining(l10n), m_busyVeil);
    joining->setStyleSheet(QStringLiteral("color: white; font-size: 14px; background: transparent;"));
    busyColumn->addWidget(joining, 0, Qt::AlignHCenter);
    busyColumn->addStretch(1);

    rebuild();
    // Queued, so the permission request starts from the event loop after the constructor has
    // returned and not from a half-built page. With the page as context object, Qt drops the call
    // if the page is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { spawnDetached(this, prepareCamera(), kScanQrTag); }, Qt::QueuedConnection);
}

// The opening in the page's own coordinates. The veil measures from its own corner below the
// header, so the offset is added; toAlignedRect() rounds outwards to whole pixels.
QRect ScanQrPage::scanFrame() const {
    const QRect hole = m_frame->cutOut().toAlignedRect();
    return hole.translated(m_frame->mapTo(this, QPoint(0, 0)));
}

ScanQrPage::~ScanQrPage() {
    if (m_scanner) {
        // The listener is emptied before the stop, so nothing the scanner reports while stopping
        // reaches a page that is being destroyed.
        m_scanner->setListener({});
        m_scanner->stop();
    }
}

// The stack, frame and busy veil are in no layout, so they have to be placed by hand again after a
// size change.
void ScanQrPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rebuild();
}

// Brings the whole page in line with m_cameraReady, m_cameraUnavailable, m_busy and the scanner's
// torch state. It keeps no state of its own, so calling it again is harmless, and it serves for
// resizes as well as for state changes.
void ScanQrPage::rebuild() {
    const ColorScheme& colors = AppTheme::current().scheme;
    const qreal ratio = devicePixelRatioF();
    const QRect area(QPoint(), m_area->size());
    m_stack->setGeometry(area);
    m_frame->setGeometry(area);
    m_busyVeil->setGeometry(area);
    // A ready camera wins over an unavailable one; with neither flag set the page is still waiting
    // for permission or the scanner and shows the ring.
    m_stack->setCurrentIndex(m_cameraReady ? 2 : m_cameraUnavailable ? 1 : 0);
    // The order of the two raises matters: the frame goes over the stack, then the busy veil over
    // the frame, so the joining message is not covered by the scan border or hint.
    m_frame->raise();
    m_busyVeil->setVisible(m_busy);
    m_busyVeil->raise();
    // The no-camera notice lies inside the frame's opening, not across its border.
    if (QLayout* notice = m_noCamera->parentWidget() ? m_noCamera->parentWidget()->layout() : nullptr) {
        const QRect hole = m_frame->cutOut().toAlignedRect();
        const int pad = AppTheme::current().spacingMedium;
        // The margins are the distances from the area's edges to the opening, plus padding. For a
        // 400 x 700 area the opening spans x 70 to 329, as QRect::right() is left + width - 1, so
        // the left margin is 70 + pad and the right one 400 - 329 + pad = 71 + pad.
        notice->setContentsMargins(hole.left() + pad, hole.top() + pad, area.width() - hole.right() + pad,
                                   area.height() - hole.bottom() + pad);
    }

    const QColor grey = colors.onSurfaceVariant;
    // The plain grey flashlight stands for having no scanner and for a torch state that is neither
    // on nor off.
    QString torchIcon = QStringLiteral(":/icons/flashlight.svg");
    QColor torchColor = grey;
    if (m_scanner && m_scanner->torch() == QrCameraScanner::Torch::on) {
        torchIcon = QStringLiteral(":/icons/flash_on.svg");
        torchColor = colors.tertiary;
    } else if (m_scanner && m_scanner->torch() == QrCameraScanner::Torch::off) {
        torchIcon = QStringLiteral(":/icons/flash_off.svg");
    }
    m_torch->setIcon(QIcon(svgIconPixmap(torchIcon, kActionIcon, torchColor, ratio)));
    // Torch and camera switch need a scanner. prepareCamera() drops it on failure, which disables
    // both buttons again, while the gallery button does not depend on it.
    m_torch->setEnabled(m_scanner != nullptr);
    m_switch->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/camera_switch.svg"), kActionIcon,
                                          m_scanner ? colors.onSurface : grey, ratio)));
    m_switch->setEnabled(m_scanner != nullptr);
    m_gallery->setIcon(
        QIcon(svgIconPixmap(QStringLiteral(":/icons/image.svg"), kActionIcon, colors.onSurface, ratio)));
    // The busy veil covers m_area but not the header, so the button must be disabled here to keep
    // a second pick from starting.
    m_gallery->setEnabled(!m_busy);
}

void ScanQrPage::setBusy(bool busy) {
    m_busy = busy;
    rebuild();
}

void ScanQrPage::showSnack(const QString& text) {
    if (m_hooks.snack) {
        m_hooks.snack(this, text, snackMs);
    }
}

// Asks for permission, creates the scanner, connects it and starts it. A refusal ends in the
// no-camera view directly; a failure on the way gets there through the catch block. A page closed
// meanwhile is left untouched.
QCoro::Task<> ScanQrPage::prepareCamera() {
    QPointer self(this);
    try {
        PageWait<bool> asking = whilePageLives(this, m_hooks.permit(this, true));
        const bool granted = co_await std::move(asking);
        if (!self) {
            co_return;
        }
        if (!granted) {
            m_cameraUnavailable = true;
            rebuild();
            co_return;
        }
        QString error;
        std::unique_ptr<QrCameraScanner> scanner = QrCameraScanners::create(error);
        // A missing scanner is turned into an exception, so it shares the logging and clean-up of
        // the other failures.
        if (!scanner) {
            throw std::runtime_error(error.toStdString());
        }
        m_scanner = std::move(scanner);
        QrCameraScanner::Listener listener;
        // The listener holds a QPointer and not the bare page, so a detection that arrives after
        // the page is gone is dropped.
        listener.detected = [self](const QStringList& texts) {
            if (self) {
                self->onDetected(texts);
            }
        };
        // The camera's own failures after start show nothing more than a still picture; detection errors are
        // of no interest.
        listener.failed = [](const QString& error) {
            logDebug(kScanQrTag, QStringLiteral("camera stopped: ") + error);
        };
        m_scanner->setListener(std::move(listener));
        // The view comes as a general object. If it is not a widget nothing is added to the
        // holder, but the scanner still starts.
        if (auto* view = qobject_cast<QWidget*>(m_scanner->view())) {
            m_liveHolder->layout()->addWidget(view);
        }
        m_scanner->start();
        m_cameraReady = true;
        rebuild();
    } catch (...) {
        logDebug(kScanQrTag,
                 QStringLiteral("prepare camera failed: ") + errorText(std::current_exception()));
        if (!self) {
            co_return;
        }
        // The failure may have come after the scanner was stored. Resetting it here keeps a partly
        // prepared scanner from enabling the torch and switch buttons.
        m_scanner.reset();
        // No picture was read: the page's no-camera view says what happened, and the gallery still works.
        m_cameraUnavailable = true;
        rebuild();
    }
}

// Accepts two forms. A web link whose path ends in /join_group gives its decoded token parameter,
// if that is not empty; a link that does not parse strictly gives nothing. Otherwise the trimmed
// text itself is the token when it is longer than 20 characters and has no space: 21 characters
// pass, 20 do not.
std::optional<QString> ScanQrPage::extractJoinGroupToken(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QStringLiteral("http://")) || trimmed.startsWith(QStringLiteral("https://"))) {
        const QUrl address(trimmed, QUrl::StrictMode);
        if (!address.isValid()) {
            return std::nullopt;
        }
        if (address.path().endsWith(QStringLiteral("/join_group"))) {
            const QString token =
                QUrlQuery(address).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
            if (!token.isEmpty()) {
                return token;
            }
        }
    }
    if (trimmed.size() > 20 && !trimmed.contains(u' ')) {
        return trimmed;
    }
    return std::nullopt;
}

// Gate between the camera and the join. It takes the first text that is not empty and drops it
// while another code is handled or while the pause after the last one still runs. Without this, a
// code left in front of the camera would be submitted again and again.
void ScanQrPage::onDetected(const QStringList& texts) {
    if (m_busy) {
        return;
    }
    QString text;
    for (const QString& candidate : texts) {
        if (!candidate.isEmpty()) {
            text = candidate;
            break;
        }
    }
    if (text.isEmpty()) {
        return;
    }
    // Empty until a first code has been handled, so that one passes without a pause. Afterwards
    // the limit depends on whether the text equals the last one handled.
    if (m_lastHandledAtMs) {
        const qint64 since = Clock::instance().nowMs() - *m_lastHandledAtMs;
        if ((since < sameTextPauseMs && m_lastText == text) ||
            (since < otherTextPauseMs && m_lastText != text)) {
            return;
        }
    }
    // Set before the coroutine starts, so that a detection arriving while it waits is turned away
    // at the top.
    setBusy(true);
    spawnDetached(this, handleQrCodeData(text), kScanQrTag);
}

// Shared end of the camera and gallery paths. Callers set busy first and this method clears it,
// whether the code was unusable, the join failed or it went through. The text is taken by value
// because the coroutine can outlive the caller's string.
QCoro::Task<> ScanQrPage::handleQrCodeData(QString text) {
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    try {
        const std::optional<QString> token = extractJoinGroupToken(text);
        if (!token) {
            showSnack(GroupTexts::scanInvalidCode(l10n));
        } else {
            PageWait<> joining = whilePageLives(this, processJoinGroup(*token));
            co_await std::move(joining);
        }
    } catch (...) {
        logDebug(kScanQrTag, QStringLiteral("join failed: ") + errorText(std::current_exception()));
        if (self) {
            showSnack(GroupTexts::scanInvalidCode(l10n));
        }
    }
    // The pause before the next code counts from here.
    if (self) {
        m_lastText = text;
        m_lastHandledAtMs = Clock::instance().nowMs();
        setBusy(false);
    }
}

// Calls the service, reports the outcome, and then does the follow-up work in order: hub, chat
// list, navigation. Exceptions that leave it are caught by handleQrCodeData().
QCoro::Task<> ScanQrPage::processJoinGroup(QString token) {
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    PageWait<ApiResponse<Json>> joining = whilePageLives(this, m_hooks.join(token));
    const ApiResponse<Json> response = co_await std::move(joining);
    if (!self) {
        co_return;
    }
    // A reply counts as a join only with the success flag and a JSON object as result. Otherwise
    // the service's own message is shown, or the general invalid-code text when it sent none.
    if (!response.success || !response.result || !response.result->is_object()) {
        showSnack(response.message.isEmpty() ? GroupTexts::scanInvalidCode(l10n) : response.message);
        co_return;
    }
    const Json& map = *response.result;
    // Reads a number under its first spelling and falls back to the second when the first is
    // missing or null; with neither present it gives 0. For example, a null communityId beside a
    // CommunityId of 7 gives 7.
    const auto field = [&map](const char* camel, const char* pascal) {
        const auto it = map.find(camel);
        if (it != map.end() && !it->is_null()) {
            return JsonReader::toInt64(*it);
        }
        const auto other = pascal ? map.find(pascal) : map.end();
        return other != map.end() ? JsonReader::toInt64(*other) : qint64(0);
    };
    const qint64 groupId = field("groupId", nullptr);
    const qint64 communityId = field("communityId", "CommunityId");
    const qint64 groupKind = field("groupKind", "GroupKind");
    const auto alreadyIn = map.find("alreadyIn");
    // Only a JSON true counts. A missing field, a number or a string reads as newly joined and
    // does not throw.
    const bool wasIn = alreadyIn != map.end() && alreadyIn->is_boolean() && alreadyIn->get<bool>();
    m_hooks.snack(this, wasIn ? GroupTexts::scanAlreadyIn(l10n) : GroupTexts::scanJoined(l10n),
                  joinedSnackMs);
    // Without a positive id there is no chat to open, so after the message the page just closes. A
    // missing groupId ends here too, since it reads as 0.
    if (groupId <= 0) {
        if (m_hooks.pop) {
            m_hooks.pop();
        }
        co_return;
    }
    // The hub step catches its own errors, so a failed notice does not keep the user from reaching
    // the chat.
    PageWait<> telling =
        whilePageLives(this, tellHubJoined(groupId, communityId, communityId >= 1 && groupKind == 3));
    co_await std::move(telling);
    if (!self) {
        co_return;
    }
    // The refresh is awaited before the navigation, so the chat is opened after the list has been
    // asked for its new state. The QPointer covers a store that has been destroyed in the
    // meantime.
    if (QPointer<ChatStore> store = m_store) {
        PageWait<> refreshing = whilePageLives(this, store->refreshChatRooms());
        co_await std::move(refreshing);
    }
    if (self && m_hooks.go) {
        // The kind goes with the address: a user and a group may share an id.
        m_hooks.go(QStringLiteral("/chat/%1?type=group").arg(groupId));
    }
}

// Announces the user as a new member, through the community call for a subgroup and through the
// plain group call otherwise. It is a best effort: an exception is logged and goes no further.
QCoro::Task<> ScanQrPage::tellHubJoined(qint64 groupId, qint64 communityId, bool subGroup) {
    QPointer self(this);
    try {
        const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
        QPointer<SignalRProvider> hub = m_hub;
        // Only a hub connected now is told; the page does not wait for one to connect.
        if (!user || user->id <= 0 || !hub || !hub->isConnected()) {
            co_return;
        }
        if (subGroup) {
            PageWait<bool> notifying =
                whilePageLives(
                    this, hub->hub().notifyCommunityMembersAdded(communityId, groupId, {user->id}));
            co_await std::move(notifying);
            // The stored detail is dropped, and that awaited, before the change is announced. In
            // the reverse order a listener that reads again at once could still get the old
            // detail.
            PageWait<> dropping =
                whilePageLives(this, CommunityRepository::invalidateCommunityDetail(communityId));
            co_await std::move(dropping);
            CommunityRepository::notifyDetailChanged(communityId);
        } else {
            PageWait<> notifying =
                whilePageLives(this, hub->hub().notifyGroupMembersAdded(groupId, {user->id}));
            co_await std::move(notifying);
        }
    } catch (...) {
        logDebug(kScanQrTag,
                 QStringLiteral("scan join notify failed: ") + errorText(std::current_exception()));
    }
}

// Goes through permission, picker and decoding, then hands the text to handleQrCodeData().
// Refusing permission or cancelling the picker ends quietly, with no message and without busy
// having been set.
QCoro::Task<> ScanQrPage::pickFromGallery() {
    if (m_busy) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = AppLocalizations::current();
    try {
        PageWait<bool> asking = whilePageLives(this, m_hooks.permit(this, false));
        const bool granted = co_await std::move(asking);
        if (!self || !granted) {
            co_return;
        }
        PageWait<std::optional<QString>> picking = whilePageLives(this, m_hooks.pickPicture(this));
        const std::optional<QString> path = co_await std::move(picking);
        if (!self || !path) {
            co_return;
        }
        // Set only after a file was chosen, so the joining veil does not show while the permission
        // dialog or picker is open.
        setBusy(true);
        PageWait<QStringList> decoding = whilePageLives(this, QrCodes::decodeFile(*path));
        const QStringList texts = co_await std::move(decoding);
        if (!self) {
            co_return;
        }
        // Takes the first text that is more than white space. A picture whose codes are all blank
        // is reported like one without a code.
        QString text;
        for (const QString& candidate : texts) {
            if (!candidate.trimmed().isEmpty()) {
                text = candidate.trimmed();
                break;
            }
        }
        if (text.isEmpty()) {
            showSnack(GroupTexts::scanNoCodeInPicture(l10n));
            // This path does not reach handleQrCodeData(), so it has to clear the flag itself;
            // otherwise the veil would stay and scanning would remain blocked.
            setBusy(false);
            co_return;
        }
        PageWait<> handling = whilePageLives(this, handleQrCodeData(text));
        co_await std::move(handling);
    } catch (...) {
        // Errors of the join itself do not arrive here, because handleQrCodeData() catches them.
        // What does arrive comes from asking, picking or decoding, hence the message about
        // reading.
        logDebug(kScanQrTag,
                 QStringLiteral("picked picture not read: ") + errorText(std::current_exception()));
        if (self) {
            showSnack(GroupTexts::scanReadFailed(l10n));
            setBusy(false);
        }
    }
}
