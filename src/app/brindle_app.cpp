#include "app/brindle_app.h"

#include "app/app_composition.h"
#include "l10n/app_localizations.h"
#include "live/live_im_service.h"
#include "live/live_wealth_registry.h"
#include "live/svga_movie_store.h"
#include "local/message_local_store.h"
#include "paths/app_routes.h"
#include "platform/secret_store.h"
#include "services/chat_rooms_cache_service.h"
#include "services/font_loader_service.h"
#include "services/media_cache_service.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "state/app_state.h"
#include "state/chat_store.h"
#include "theme/app_style.h"
#include "theme/theme_transition.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/router.h"
#include "widgets/keyring_notice_banner.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QEvent>
#include <QImageReader>
#include <QLibraryInfo>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr qint64 historySetAsideShownMs = 10000;

QString historySetAsideText(const QString& fileName) {
    return AppLocalizations::current().isChinese()
               ? QStringLiteral("本机聊天记录无法用当前密钥打开，已另存为 %1，并开始新的本机记录。")
                     .arg(fileName)
               : QStringLiteral(
                     "Local chat history could not be opened with the current key: it was kept as %1 "
                     "and a new one was started.")
                     .arg(fileName);
}

} // namespace

BrindleApp::BrindleApp(QWidget* parent)
    : QWidget(parent)
    , m_transition(new ThemeTransition(this))
    , m_snackBar(nullptr)
    , m_defaultFont(QApplication::font()) {
    setObjectName(QStringLiteral("brindleApp"));
    AppComposition::installRestPorts();
    m_context.signalR = &SignalRProvider::instance();
    AppComposition::installSessionServices();
    AppComposition::installMediaEngine();
    m_context.chatStore = &ChatStore::instance(&AppComposition::chatStoreServices);
    // Made without any input or output and bound to no user; the welcome and sign-in pages bind it.
    m_context.mediaCache = new MediaCacheService(this);
    m_context.svgaMovies = new SvgaMovieStore(this);
    m_context.liveIm = new LiveImService(this);
    AppComposition::installLiveIm(*m_context.liveIm);
    m_context.liveWealth = new LiveWealthRegistry(this);
    AppComposition::installLiveSignOut(m_context);
    FontLoaderService::installBundledFamilySubstitutes();
    // The sign-out's storage clearing erases the per-user list caches through this.
    StorageProvider::setPrefsCachesClearer(&ChatRoomsCacheService::clearRegisteredPrefsCaches);

    AppStyle::install();
    // The theme and its style sheet first: pages read the theme as they are built, and a style sheet set
    // after the pages exist restyles every widget once more.
    connect(m_transition, &ThemeTransition::shownChanged, this, &BrindleApp::applyShownTheme);
    rebuild();

    m_router = AppRoutes::createRouter(&m_context, this);
    m_router->setParent(this);
    AppComposition::installWindow(m_context, m_router);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_router->view());
    // Below the pages, so it covers none of them; the title bar stays at the top of the window.
    m_keyringNotice = new KeyringNoticeBanner(this);
    layout->addWidget(m_keyringNotice);
    const QPointer<KeyringNoticeBanner> keyringNotice(m_keyringNotice);
    SecretStore::setKeyringMissingListener([keyringNotice] {
        if (keyringNotice) {
            keyringNotice->showUnlessDismissed();
        }
    });
    // Outside the layout: it lies over the foot of whatever page shows. Feedback from any page without a
    // host of its own, and from code outside the pages, lands here.
    m_snackBar = new SnackBarHost(this);
    const QPointer<SnackBarHost> snackBar(m_snackBar);
    MessageLocalStore::setDatabaseSetAsideListener([snackBar](const QString& fileName) {
        if (snackBar) {
            snackBar->showSnackBar(historySetAsideText(fileName), historySetAsideShownMs);
        }
    });

    connect(&AppState::instance(), &AppState::changed, this, &BrindleApp::rebuild);
}

BrindleApp::~BrindleApp() {
    MessageLocalStore::setDatabaseSetAsideListener(nullptr);
    if (m_toolkitTexts) {
        QCoreApplication::removeTranslator(m_toolkitTexts.get());
    }
}

Router* BrindleApp::router() const {
    return m_router;
}

QString BrindleApp::title() const {
    return AppLocalizations::current().appTitle();
}

const AppThemeData& BrindleApp::activeTheme() const {
    return m_mode == ThemeBrightness::dark ? m_dark : m_light;
}

const AppThemeData& BrindleApp::shownTheme() const {
    return m_transition->shown();
}

void BrindleApp::rebuild() {
    const AppState& state = AppState::instance();
    const QString preset = state.presetThemeKey();
    const std::optional<QString> family = state.fontFamily();
    const double cardOpacity = state.cardOpacity();
    const QString backgroundPath = state.backgroundImagePath();

    m_light = AppTheme::build(ThemeBrightness::light, family, preset, cardOpacity);
    m_dark = AppTheme::build(ThemeBrightness::dark, family, preset, cardOpacity);
    if (!backgroundPath.isEmpty()) {
        AppTheme::makePageBackgroundTransparent(m_light);
        AppTheme::makePageBackgroundTransparent(m_dark);
    }
    m_mode = state.themeMode();
    // The first look is there at once; every later change fades in.
    if (m_themeShown) {
        m_transition->animateTo(activeTheme());
    } else {
        m_themeShown = true;
        m_transition->jumpTo(activeTheme());
    }
    QFont font = m_defaultFont;
    if (family) {
        font.setFamilies(FontLoaderService::familiesFor(*family));
    }
    if (QApplication::font() != font) {
        QApplication::setFont(font);
    }
    applyLocale();
    if (QWidget* top = window(); top && top != this) {
        top->setWindowTitle(title());
    } else {
        setWindowTitle(title());
    }
    if (backgroundPath != m_backgroundPath) {
        m_backgroundPath = backgroundPath;
        m_background = QImage();
        m_layer = QImage();
        if (!backgroundPath.isEmpty()) {
            loadBackground(backgroundPath);
        }
    }
    update();
}

void BrindleApp::applyShownTheme() {
    const AppThemeData& shown = m_transition->shown();
    AppTheme::setCurrent(shown.tokens);
    // Under a style sheet a new application palette reaches the widgets only when they are polished again,
    // so both go together; re-polishing every widget is the costly part, skipped when nothing changed.
    if (shown.styleSheet != m_appliedStyleSheet || shown.palette != m_appliedPalette) {
        m_appliedStyleSheet = shown.styleSheet;
        m_appliedPalette = shown.palette;
        QApplication::setPalette(shown.palette);
        qApp->setStyleSheet(shown.styleSheet);
    }
    update();
}

void BrindleApp::applyLocale() {
    const std::optional<QLocale> chosen = AppState::instance().locale();
    const QLocale locale = chosen ? *chosen : QLocale::system();
    if (QLocale() != locale) {
        QLocale::setDefault(locale);
    }
    // The toolkit's own texts (standard dialogs and controls) follow when their translations are installed.
    auto translator = std::make_unique<QTranslator>();
    const bool loaded = translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                                         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (m_toolkitTexts) {
        QCoreApplication::removeTranslator(m_toolkitTexts.get());
        m_toolkitTexts.reset();
    }
    if (loaded) {
        m_toolkitTexts = std::move(translator);
        QCoreApplication::installTranslator(m_toolkitTexts.get());
    }
}

void BrindleApp::loadBackground(const QString& path) {
    const quint64 request = ++m_backgroundRequest;
    QPointer<BrindleApp> self(this);
    QFuture<QImage> reading = QtConcurrent::run([path] {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        return reader.read();
    });
    // A picture that cannot be read stays out; the rest of the layer is drawn.
    reading.then(this, [self, request](QImage image) {
        if (!self || request != self->m_backgroundRequest) {
            return;
        }
        self->m_background = std::move(image);
        self->m_layer = QImage();
        self->update();
    });
}

void BrindleApp::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        if (QWidget* top = window(); top && top != this) {
            top->setWindowTitle(title());
        }
    }
    QWidget::changeEvent(event);
}

void BrindleApp::paintEvent(QPaintEvent*) {
    const ThemeTokens& tokens = shownTheme().tokens;
    const QColor surface = tokens.scheme.surface;
    QPainter painter(this);
    if (m_backgroundPath.isEmpty()) {
        painter.fillRect(rect(), surface);
        return;
    }
    painter.fillRect(rect(), surface);
    // The inner box: the surface at 85% with the picture, covering the box, at 20% on it; on a light
    // surface the whole box darkens what lies below. A dark surface is darker than anything the box holds,
    // so darkening would hide the picture entirely: there the box lightens instead. Kept until the size,
    // the picture or the theme changes.
    const qreal ratio = devicePixelRatioF();
    if (m_layer.isNull() || m_layer.size() != size() * ratio || m_layerSurface != surface) {
        m_layer = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        m_layer.setDevicePixelRatio(ratio);
        m_layer.fill(Qt::transparent);
        m_layerSurface = surface;
        QPainter inner(&m_layer);
        QColor veil = surface;
        veil.setAlphaF(0.85f);
        inner.fillRect(rect(), veil);
        if (!m_background.isNull()) {
            const QSize covered = m_background.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            const QRect target(QPoint((width() - covered.width()) / 2, (height() - covered.height()) / 2),
                               covered);
            inner.setRenderHint(QPainter::SmoothPixmapTransform);
            inner.setOpacity(0.2);
            inner.drawImage(target, m_background);
        }
    }
    painter.setCompositionMode(tokens.isDark() ? QPainter::CompositionMode_Lighten
                                               : QPainter::CompositionMode_Darken);
    painter.drawImage(rect(), m_layer);
}
