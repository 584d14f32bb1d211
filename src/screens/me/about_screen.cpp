/*
 * Builds the about page once in the constructor and fills in its header when the package
 * information has been read. loadPackageInfo() runs detached, awaits the source and copies what it
 * got into m_info, which updateHeader() turns into the two labels; when reading fails, the initial
 * record stays. The link rows either open the system's browser through openUrl() or hand an
 * address of the app to m_push, which falls back to the application's router.
 */
#include "screens/me/about_screen.h"

#include "configs/app_config.h"
#include "l10n/account_texts.h"
#include "paths/app_routes.h"
#include "platform/url_opener.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/bundled_image.h"
#include "utils/log.h"
#include "utils/upgrade_service.h"
#include "widgets/account/account_list_row.h"
#include "widgets/account/account_page_bar.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QString kAboutScreenTag = QStringLiteral("AboutScreen");
const QString kDisplayName = QStringLiteral("Pelora");

// The logo clipped to a circle on a faint primary badge of radius 28.
QLabel* logoBadge(qreal dpr) {
    const int size = 56;
    // The canvas is sized in device pixels but drawn in logical ones: at a ratio of 2 it holds 112
    // x 112 pixels while the coordinates below still run to 56. The ratio must be set before the
    // painter begins.
    QPixmap canvas(QSize(size, size) * dpr);
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QColor badge = AppTheme::current().scheme.primary;
    // 26 of 255 is about a tenth, which makes the badge a tint of the primary colour.
    badge.setAlpha(26);
    p.setPen(Qt::NoPen);
    p.setBrush(badge);
    p.drawEllipse(QRectF(0, 0, size, size));
    QPainterPath clip;
    // Centred in the badge: 6 + 44 + 6 = 56.
    const QRectF logo(6, 6, 44, 44);
    clip.addEllipse(logo);
    p.setClipPath(clip);
    // The empty source rectangle means the whole image, scaled into the logo's square.
    p.drawImage(logo, readBundledImage(QStringLiteral(":/assets/logo.png")), QRectF());
    // The painter has to let go of the canvas before the label takes its copy.
    p.end();
    auto* label = new QLabel;
    label->setFixedSize(size, size);
    label->setPixmap(canvas);
    return label;
}

// The pages the about page opens answer nothing.
QCoro::Task<> pushIgnoringResult(Router* router, QString location) {
    PageWait<QVariant> pushed = whilePageLives(router, router->push(location));
    co_await std::move(pushed);
}

} // namespace

AboutScreen::AboutScreen(PackageInfoSource source, Push push, QWidget* parent)
    : QWidget(parent)
    , m_push(std::move(push)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("AboutScreen"));
    // Set before anything is read, so the header has a name from the start.
    m_info.appName = kDisplayName;
    if (!m_push) {
        m_push = [](const QString& location) {
            // The router is looked up at each tap rather than kept, so no old pointer is used;
            // without a router the tap does nothing.
            if (Router* router = AppRoutes::router()) {
                spawnDetached(router, pushIgnoringResult(router, location), kAboutScreenTag);
            }
        };
    }
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new AccountPageBar(AccountTexts::about(), popAccountPage));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* centre = new QWidget;
    auto* centreRow = new QHBoxLayout(centre);
    centreRow->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    body->setMaximumWidth(540);
    // The body takes nearly the whole width until it reaches its maximum of 540, and the two side
    // stretches then share the rest evenly. A page 800 wide leaves 130 on either side.
    centreRow->addStretch(1);
    centreRow->addWidget(body, 100);
    centreRow->addStretch(1);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, tokens.spacingLarge, 0, tokens.spacingLarge);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(tokens.spacingLarge, 0, tokens.spacingLarge, 0);
    header->setSpacing(tokens.spacingMediumLarge);
    header->addWidget(logoBadge(devicePixelRatioF()));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTitleSubtitleGap);
    m_name = new QLabel;
    m_name->setObjectName(QStringLiteral("aboutName"));
    QFont big = m_name->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    m_name->setFont(big);
    m_version = new QLabel;
    m_version->setObjectName(QStringLiteral("aboutVersion"));
    m_version->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    texts->addStretch(1);
    texts->addWidget(m_name);
    texts->addWidget(m_version);
    texts->addStretch(1);
    header->addLayout(texts, 1);
    column->addLayout(header);
    column->addSpacing(12);

    auto* cardHolder = new QVBoxLayout;
    cardHolder->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge,
                                   tokens.spacingMedium);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("aboutCard"));
    card->setStyleSheet(QStringLiteral("#aboutCard { background: palette(base); border-radius: 8px; }"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, tokens.spacingMedium);
    cardLayout->setSpacing(0);
    auto* cardTitle = new QLabel(AccountTexts::pick(u"开发者信息", u"Developer Information"));
    QFont bold = cardTitle->font();
    bold.setBold(true);
    cardTitle->setFont(bold);
    cardTitle->setContentsMargins(tokens.spacingLarge, tokens.spacingLarge, tokens.spacingLarge,
                                  tokens.spacingMedium);
    cardLayout->addWidget(cardTitle);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    cardLayout->addWidget(line);
    const AppConfig& config = AppConfig::instance();
    const QString website = config.websiteUrl();
    const QString contact = config.contactUrl();
    // The addresses are captured as copies, since the locals end with the constructor while the
    // rows live on.
    cardLayout->addWidget(buildLinkTile(QStringLiteral("link"), QStringLiteral("官网"), website,
                                        [website] { openUrl(website); }));
    cardLayout->addWidget(buildLinkTile(
        QStringLiteral("lock"), AccountTexts::pick(u"隐私政策", u"Privacy Policy"),
        AccountTexts::pick(u"查看我们如何收集和使用您的信息", u"See how we collect and use your information"),
        [this] { m_push(QStringLiteral("/account/privacy-policy")); }));
    cardLayout->addWidget(buildLinkTile(
        QStringLiteral("info"), AccountTexts::pick(u"用户协议", u"User Agreement"),
        AccountTexts::pick(u"使用服务前请仔细阅读", u"Please read carefully before using the service"),
        [this] { m_push(QStringLiteral("/account/user-agreement")); }));
    cardLayout->addWidget(buildLinkTile(QStringLiteral("send"), QStringLiteral("Telegram"),
                                        u'@' + config.contactHandle(), [contact] { openUrl(contact); }));
    cardHolder->addWidget(card);
    column->addLayout(cardHolder);
    column->addStretch(1);
    scroll->setWidget(centre);
    root->addWidget(scroll, 1);

    // Runs before the load starts, so the labels are filled even if the source never answers.
    updateHeader();
    spawnDetached(this, loadPackageInfo(source ? std::move(source) : PackageInfoSource(&platformPackageInfo)),
                  kAboutScreenTag);
}

// The package name is the organisation domain, a dot and the application name: domain `d` and name
// `app` give `d.app`. Without a domain it is the application name alone.
QCoro::Task<std::optional<PackageInfo>> AboutScreen::platformPackageInfo() {
    PackageInfo info;
    info.appName = QCoreApplication::applicationName();
    info.packageName =
        QCoreApplication::organizationDomain().isEmpty()
            ? QCoreApplication::applicationName()
            : QCoreApplication::organizationDomain() + u'.' + QCoreApplication::applicationName();
    info.version = UpgradeService::version();
    info.buildNumber = QString::number(UpgradeService::buildNumber());
    co_return info;
}

// The source is taken by value, so that the function object, with whatever it captured, lives as
// long as the coroutine that calls it. A source that throws and one that answers nothing end
// alike: m_info stays as it was and the header is written again.
QCoro::Task<> AboutScreen::loadPackageInfo(PackageInfoSource source) {
    QPointer self(this);
    std::optional<PackageInfo> info;
    try {
        PageWait<std::optional<PackageInfo>> reading = whilePageLives(this, source());
        info = co_await std::move(reading);
    } catch (const std::exception& e) {
        logDebug(kAboutScreenTag, QStringLiteral("package info unreadable, the initial record stays: ") +
                           QString::fromUtf8(e.what()));
    }
    // The page can be deleted during the wait, so no member may be touched before this check.
    if (!self) {
        co_return;
    }
    if (info) {
        // The display name stays whatever the package calls itself.
        m_info.packageName = info->packageName;
        m_info.version = info->version;
        m_info.buildNumber = info->buildNumber;
    }
    updateHeader();
}

// Version 1.4.0 with build 27 reads "Version 1.4.0 (27)". It relies on both labels, so the
// constructor calls it after making them.
void AboutScreen::updateHeader() {
    m_name->setText(m_info.appName);
    m_version->setText(AccountTexts::pick(u"版本 ", u"Version ") + m_info.version + QStringLiteral(" (") +
                       m_info.buildNumber + u')');
}

// `this` is the context of the connection, so the callback goes when the page does. The row is
// also kept in m_links, where linkRow() looks for it.
AccountListRow* AboutScreen::buildLinkTile(const QString& icon, const QString& title, const QString& subtitle,
                                           std::function<void()> onTap) {
    auto* row = new AccountListRow(QStringLiteral(":/icons/%1.svg").arg(icon), title, subtitle);
    connect(row, &QAbstractButton::clicked, this, std::move(onTap));
    m_links.append(row);
    return row;
}

// Compares with the title as shown, so a translated row is found by its text in the current
// language. The first match wins, and null means there is none.
AccountListRow* AboutScreen::linkRow(const QString& title) const {
    for (AccountListRow* row : m_links) {
        if (row->title() == title) {
            return row;
        }
    }
    return nullptr;
}

void AboutScreen::openUrl(const QString& address) {
    // Strict mode makes a malformed address invalid instead of repairing it. The trim comes first,
    // as stray blanks at the ends would otherwise be enough to spoil a good address.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (UrlOpener::canOpen(url)) {
        UrlOpener::instance().open(url);
    }
}
