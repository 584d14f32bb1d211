/*
 * Shows a legal text fetched in the user's language, with a built-in text to fall back on.
 * loadContent runs once after construction and again from the reload button; it sets m_loading,
 * m_error and m_content, view() derives the page state from these three, and updateView turns that
 * state into a page of the stack. Both fetched and built-in texts pass through the same allow list
 * before display. The two subclasses at the end supply only the document kind, title, built-in
 * text and object name.
 */
#include "screens/me/legal_document_screen.h"

#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "platform/url_opener.h"
#include "screens/me/legal_documents.h"
#include "settings/settings_service.h"
#include "state/home_notices.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/html/allowed_html.h"
#include "utils/json/json_reader.h"
#include "widgets/account/account_page_bar.h"
#include "widgets/html_block_view.h"
#include "widgets/progress_ring.h"
#include "widgets/square/square_html_content.h"
#include "widgets/svg_icon.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kLegalDocumentScreenTag = QStringLiteral("LegalDocumentScreen");
// Chinese in both languages.
const QString kReload = QStringLiteral("重新加载");
const QString kUnknownError = QStringLiteral("未知错误");
const QString kLoadFailed = QStringLiteral("加载失败: ");

// The app's HTML look with this page's own headings and paragraphs.
HtmlStyleTable legalStyles() {
    const ThemeTokens& tokens = AppTheme::current();
    HtmlStyleTable t = SquareHtmlContent::tagStyles(tokens);
    // Each style is taken out as a copy, so it has to be inserted again for a change to reach the
    // table.
    HtmlTagStyle body = t.value(QStringLiteral("body"));
    body.margin = {};
    body.padding = {};
    t.insert(QStringLiteral("body"), body);
    HtmlTagStyle h1 = t.value(QStringLiteral("h1"));
    h1.margin = {};
    h1.padding = QMargins(0, 16, 0, 8);
    // A theme without a valid divider colour uses the scheme's outline variant for the line under
    // the heading.
    h1.borderBottomColor = tokens.dividerColor.isValid() ? tokens.dividerColor : tokens.scheme.outlineVariant;
    t.insert(QStringLiteral("h1"), h1);
    HtmlTagStyle h2 = t.value(QStringLiteral("h2"));
    h2.margin = {};
    h2.padding = QMargins(0, 16, 0, 8);
    t.insert(QStringLiteral("h2"), h2);
    HtmlTagStyle p = t.value(QStringLiteral("p"));
    p.margin = QMargins(0, 0, 0, 8);
    p.lineHeight = 1.7;
    t.insert(QStringLiteral("p"), p);
    return t;
}

// Derives the allowed elements from the style table, so a tag given a style in legalStyles is
// admitted as well, with no second list to keep in step.
HtmlAllowList legalAllowList() {
    HtmlAllowList list;
    const HtmlStyleTable styles = legalStyles();
    for (auto it = styles.constBegin(); it != styles.constEnd(); ++it) {
        list.elements.insert(it.key());
    }
    // These tags give breaks and table structure and are admitted whether or not the style table
    // has an entry for them.
    for (const char* structural : {"br", "tr", "thead", "tbody"}) {
        list.elements.insert(QString::fromLatin1(structural));
    }
    // The link target is the one attribute added here; the onLink handler in updateView needs it.
    list.attributes.insert(QStringLiteral("a"), {QStringLiteral("href")});
    return list;
}

} // namespace

LegalDocumentScreen::LegalDocumentScreen(LegalDocument document, const QString& title,
                                         QString builtIn, QWidget* parent)
    : QWidget(parent)
    , m_document(document)
    , m_builtIn(std::move(builtIn)) {
    const ThemeTokens& tokens = AppTheme::current();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new AccountPageBar(title, popAccountPage));
    // Pages are added in the order loading, error, document, and updateView selects them by the
    // indexes 0, 1 and 2, so both places must change together.
    m_stack = new QStackedWidget;
    root->addWidget(m_stack, 1);

    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new ProgressRing(32, 3), 0, Qt::AlignCenter);
    m_stack->addWidget(loading);

    auto* error = new QWidget;
    auto* errorLayout = new QVBoxLayout(error);
    errorLayout->addStretch(1);
    auto* icon = new QLabel;
    QColor disabled = palette().color(QPalette::Disabled, QPalette::WindowText);
    icon->setPixmap(
        svgIconPixmap(QStringLiteral(":/icons/cloud_off.svg"), 64, disabled, devicePixelRatioF()));
    errorLayout->addWidget(icon, 0, Qt::AlignHCenter);
    m_errorLabel = new QLabel;
    m_errorLabel->setObjectName(QStringLiteral("legalError"));
    // The message can come from the service or from an exception, so any markup in it is shown as
    // typed and not interpreted.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    errorLayout->addWidget(m_errorLabel);
    m_reload = new QPushButton(kReload);
    m_reload->setObjectName(QStringLiteral("legalReload"));
    m_reload->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/refresh.svg"), 18,
                                          palette().color(QPalette::ButtonText), devicePixelRatioF())));
    connect(m_reload, &QPushButton::clicked, this, [this] { spawnDetached(this, loadContent(), kLegalDocumentScreenTag); });
    errorLayout->addWidget(m_reload, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_stack->addWidget(error);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    m_documentColumn = new QVBoxLayout(column);
    m_documentColumn->setContentsMargins(tokens.spacingLarge, tokens.spacingLarge, tokens.spacingLarge,
                                         tokens.spacingLarge);
    // The stretch stays last and keeps a short document at the top; updateView inserts the
    // document before it at index 0.
    m_documentColumn->addStretch(1);
    scroll->setWidget(column);
    m_stack->addWidget(scroll);

    updateView();
    // The zero timer fires from the event loop, after the subclass constructor has finished too,
    // and not at all if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { spawnDetached(this, loadContent(), kLegalDocumentScreenTag); });
}

LegalDocumentScreen::~LegalDocumentScreen() = default;

// Maps a locale to one of three language codes: zh_HK gives zh-TW, zh_SG gives zh-CN, and de_DE
// gives en-US, since every language but Chinese falls to English.
QString LegalDocumentScreen::resolveLang(const QLocale& locale) {
    if (locale.language() != QLocale::Chinese) {
        return QStringLiteral("en-US");
    }
    const QString region = QLocale::territoryToCode(locale.territory()).toUpper();
    if (region == u"TW" || region == u"HK" || region == u"MO") {
        return QStringLiteral("zh-TW");
    }
    return QStringLiteral("zh-CN");
}

// An explicit "zh" or "en" setting wins. Any other value leaves the choice to the system's list,
// where the first supported name in order of preference is taken, and English is the last resort.
QLocale LegalDocumentScreen::currentLocale() {
    const QString setting = SettingsService::instance().getValue<QString>(QStringLiteral("language"), {});
    if (setting == u"zh" || setting == u"en") {
        return QLocale(setting);
    }
    for (const QString& name : QLocale::system().uiLanguages()) {
        if (AppLocalizations::isSupported(name)) {
            return QLocale(name);
        }
    }
    return QLocale(QLocale::English);
}

// Loading outranks the rest. The error page needs both a message and the built-in text as content,
// so a successful reply without usable text, which sets no message, shows the built-in text as an
// ordinary document.
LegalDocumentScreen::View LegalDocumentScreen::view() const {
    if (m_loading) {
        return View::loading;
    }
    return !m_error.isEmpty() && m_content == m_builtIn ? View::error : View::document;
}

QString LegalDocumentScreen::shownText() const {
    // The cast gives null before a document has been built, and the result is then an empty
    // string.
    const auto* view = qobject_cast<const HtmlBlockView*>(m_documentView);
    return view ? view->plainText() : QString();
}

QCoro::Task<> LegalDocumentScreen::loadContent() {
    QPointer self(this);
    m_loading = true;
    // Clears the message of an earlier attempt, which would otherwise send a successful reply
    // without text to the error page.
    m_error.clear();
    updateView();
    QString document;
    try {
        PageWait<ApiResponse<nlohmann::ordered_json>> fetching =
            whilePageLives(this, HomeNotices::fetchLegalDocument(m_document, resolveLang(currentLocale())));
        const ApiResponse<nlohmann::ordered_json> response = co_await std::move(fetching);
        if (!self) {
            co_return;
        }
        if (response.success && response.result) {
            const bool agreement = m_document == LegalDocument::userAgreement;
            // Both spellings of the field name are handed to the reader, and the document kind
            // decides which pair.
            const JsonKey key = agreement ? JsonKey("userAgreement", "UserAgreement")
                                          : JsonKey("privacyPolicy", "PrivacyPolicy");
            // A missing or non-string value leaves document empty, which selects the built-in text
            // below.
            if (const auto* value = JsonReader::find(*response.result, key); value && value->is_string()) {
                // Trimming makes a text of nothing but white space count as empty too.
                document = QString::fromStdString(value->get<std::string>()).trimmed();
            }
        } else if (!response.message.isEmpty()) {
            // A failed reply without a message leaves m_error empty, and view() then shows the
            // built-in text.
            m_error = response.message;
        }
    } catch (const std::exception& e) {
        if (!self) {
            co_return;
        }
        // Keeps only the first line of the exception text: "timeout" followed by a line break and
        // details becomes the prefix plus "timeout".
        m_error = kLoadFailed + QString::fromUtf8(e.what()).section(u'\n', 0, 0);
    }
    m_content = document.isEmpty() ? m_builtIn : document;
    // Has to be reset before updateView, since view() reports loading for as long as it is set.
    m_loading = false;
    updateView();
    Q_EMIT loaded();
}

void LegalDocumentScreen::updateView() {
    switch (view()) {
    case View::loading:
        m_stack->setCurrentIndex(0);
        return;
    case View::error:
        m_errorLabel->setText(m_error.isEmpty() ? kUnknownError : m_error);
        m_stack->setCurrentIndex(1);
        return;
    case View::document:
        break;
    }
    // The old view is deleted later by the event loop, so the new one is inserted above it in the
    // meantime.
    if (m_documentView) {
        m_documentView->deleteLater();
    }
    HtmlBlockView::Options options;
    options.styles = legalStyles();
    // The handler captures nothing, so it does not depend on the page being alive.
    options.onLink = [](const QString& href) { UrlOpener::instance().open(QUrl(href)); };
    m_documentView = new HtmlBlockView(parseAllowedHtml(m_content, legalAllowList()), std::move(options));
    m_documentColumn->insertWidget(0, m_documentView);
    m_stack->setCurrentIndex(2);
}

// The kind passed here also decides which field loadContent reads from the reply.
UserAgreementScreen::UserAgreementScreen(QWidget* parent)
    : LegalDocumentScreen(LegalDocument::userAgreement,
                          AccountTexts::pick(u"用户协议", u"User Agreement"),
                          LegalDocuments::builtInUserAgreement(), parent) {
    setObjectName(QStringLiteral("UserAgreementScreen"));
}

// Differs from the user agreement page only in the values it passes on; loading and display are
// inherited.
PrivacyPolicyScreen::PrivacyPolicyScreen(QWidget* parent)
    : LegalDocumentScreen(LegalDocument::privacyPolicy,
                          AccountTexts::pick(u"隐私政策", u"Privacy Policy"),
                          LegalDocuments::builtInPrivacyPolicy(), parent) {
    setObjectName(QStringLiteral("PrivacyPolicyScreen"));
}
