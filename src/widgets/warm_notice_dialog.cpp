/*
 * Decides whether the user has to see the legal notice, shows it and returns the answer to the
 * waiting caller. ensureAgreed() starts a check that compares the stored version with the latest
 * one from the service; when nothing is stored or the two differ, showDialog() covers the window
 * with a scrim and opens the dialog. The dialog loads its own text while it is on screen. agree()
 * stores the version and disagree() ends the application; both finish the dialog, which lets the
 * suspended check go on. Widgets can vanish during a wait, so the coroutines hold them in
 * QPointers.
 */
#include "widgets/warm_notice_dialog.h"

#include "l10n/app_localizations.h"
#include "models/appversionmodel.h"
#include "platform/preferences.h"
#include "state/home_notices.h"
#include "theme/app_theme.h"
#include "ui_platform/window_control.h"
#include "utils/async/page_wait.h"
#include "utils/async/single_flight.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "widgets/auth_navigator.h"
#include "widgets/html_sanitizer.h"
#include "widgets/progress_ring.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The notice's own blue line.
const QString kHighlightedParagraph = QStringLiteral("color:#1677ff;line-height:1.6");

constexpr int kTopInset = 20;

const QString kWarmNoticeDialogTag = QStringLiteral("[WarmNotice]");
using Json = nlohmann::ordered_json;

// Loads nothing: no pictures, style sheets or anything else the notice might name, remote or local.
class NoticeBrowser final : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Dims the window behind the notice and takes the input the notice's own modality does not: clicks on the
// page before the dialog is up, and the keyboard focus, so that the form cannot be used under it.
class NoticeScrim final : public QWidget {
public:
    // A child of the top-level window, so it is destroyed with it; the event filter keeps it as
    // large as the window when that is resized.
    explicit NoticeScrim(QWidget* window)
        : QWidget(window)
        , m_ring(new ProgressRing(28, 3, this)) {
        setObjectName(QStringLiteral("warmNoticeScrim"));
        setAttribute(Qt::WA_NoSystemBackground);
        // Without a focus policy the widget could still be given focus in code, but a click on it
        // would not bring the focus back.
        setFocusPolicy(Qt::StrongFocus);
        m_ring->setColor(Qt::white);
        window->installEventFilter(this);
        follow();
        show();
        raise();
        setFocus(Qt::OtherFocusReason);
    }
    // The ring shows while the check runs; the dialog takes its place.
    void setChecking(bool checking) { m_ring->setVisible(checking); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            follow();
        }
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override {
        QColor dim = AppTheme::current().scheme.scrim;
        dim.setAlphaF(0.4f);
        QPainter(this).fillRect(rect(), dim);
    }
    // Accepting the event stops it here; an ignored one would travel on to the parent window.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void keyPressEvent(QKeyEvent* event) override { event->accept(); }
    // Returning true reports Tab as handled although the focus stays put, so it cannot step into
    // the form below.
    bool focusNextPrevChild(bool) override { return true; }

private:
    void follow() {
        setGeometry(parentWidget()->rect());
        m_ring->move((width() - m_ring->width()) / 2, (height() - m_ring->height()) / 2);
    }

    ProgressRing* m_ring;
};

// Hides at once because deleteLater() waits for the event loop. The pointer is already null when
// the window was destroyed and took the scrim along.
void dropScrim(QPointer<QWidget>& scrim) {
    if (scrim) {
        scrim->hide();
        scrim->deleteLater();
    }
    scrim = nullptr;
}

// One flight for the whole process, so that overlapping calls from different pages meet in the
// same check.
SingleFlight<bool>& agreementFlight() {
    static SingleFlight<bool> flight;
    return flight;
}

// Both values go in with a single arg() call, so a percent sign and digit inside the text would
// not be taken for a place marker.
QString builtInParagraph(const QString& style, const QString& text) {
    return QStringLiteral("  <p style=\"%1\">%2</p>\n").arg(style, text);
}

} // namespace

QString WarmNoticeDialog::builtInNotice() {
    const QString plain = QStringLiteral("line-height:1.6");
    return QStringLiteral("<div>\n") + builtInParagraph(plain, QStringLiteral("感谢您信任并使用 Pelora！")) +
           builtInParagraph(
               plain,
               QStringLiteral("我们深知个人信息对您的重要性，我们将按法律法规要求，采取相应安全保护措施，"
                              "尽力保护您的个人信息安全。为此，我们对<strong>《Pelora平台服务协议》</strong>"
                              "和<strong>《Pelora平台隐私政策》</strong>进行了更新。")) +
           builtInParagraph(kHighlightedParagraph,
                            QStringLiteral("当您使用 Pelora APP 前，请您仔细阅读并理解：")) +
           builtInParagraph(
               plain,
               QStringLiteral("我们会根据您使用服务的具体功能需要，收集必要的用户信息，您可通过阅读"
                              "<strong>《Pelora平台用户协议》</strong>和<strong>《Pelora平台隐私政策》"
                              "</strong>了解我们收集、使用、存储、分享个人信息的情况，以及对您个人信息的"
                              "安全保护措施。")) +
           builtInParagraph(
               plain,
               QStringLiteral("为了更好的保障您的个人权益，请您认真阅读下方更新后的<strong>《Pelora平台"
                              "用户协议》</strong>和<strong>《Pelora平台隐私政策》</strong>。如您理解并接受"
                              "以上指引的内容，请点击<strong>\"同意\"</strong>开始接受我们的服务。")) +
           QStringLiteral("</div>");
}

// CustomizeWindowHint with just the title hint asks for a title bar without a close button. The
// parent's window is what disagree() closes later.
WarmNoticeDialog::WarmNoticeDialog(QString languageCode, QString versionToStore, AuthNavigator* navigator,
                                   QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_language(std::move(languageCode))
    , m_version(std::move(versionToStore))
    , m_navigator(navigator)
    , m_stack(new QStackedWidget)
    , m_view(new NoticeBrowser) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("warmNoticeDialog"));
    setModal(true);
    setWindowTitle(QStringLiteral("温馨提示"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(tokens.spacingExtraLarge, kTopInset, tokens.spacingExtraLarge,
                               tokens.spacingLarge);
    layout->setSpacing(tokens.spacingMediumLarge);

    auto* title = new QLabel(QStringLiteral("温馨提示"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new ProgressRing(28, 3), 0, Qt::AlignCenter);
    m_view->setObjectName(QStringLiteral("warmNoticeView"));
    // A click on a link in the notice must not make the browser navigate away from the text.
    m_view->setOpenLinks(false);
    m_view->setOpenExternalLinks(false);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->document()->setDocumentMargin(0);
    // Has to be set before setHtml(): a default style sheet does not change content that is
    // already in the document.
    m_view->document()->setDefaultStyleSheet(QStringLiteral("p { margin-top: 0; margin-bottom: 10px; }"));
    // The first page added is the current one, so the ring shows until showNotice() switches to
    // the text. The fixed size keeps the dialog from jumping at that moment.
    m_stack->addWidget(loading);
    m_stack->addWidget(m_view);
    m_stack->setFixedSize(520, 320);
    layout->addWidget(m_stack);

    // Our own fixed text: the only links that act in this dialog.
    const QString primary = palette().color(QPalette::Highlight).name();
    const QString link =
        QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:underline;\">%3</a>");
    auto* links = new QLabel(
        QStringLiteral("<span style=\"line-height:155%;\">点击同意即表示已阅读《%1》和《%2》</span>")
            .arg(link.arg(QLatin1String(userAgreementLocation), primary, QStringLiteral("服务协议")),
                 link.arg(QLatin1String(privacyPolicyLocation), primary, QStringLiteral("隐私政策"))));
    links->setObjectName(QStringLiteral("warmNoticeLinks"));
    links->setTextFormat(Qt::RichText);
    // With external opening off the label emits linkActivated instead, which the handler below
    // needs.
    links->setOpenExternalLinks(false);
    links->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    links->setForegroundRole(QPalette::PlaceholderText);
    connect(links, &QLabel::linkActivated, this, [this](const QString& target) {
        if (target == QLatin1String(userAgreementLocation) ||
            target == QLatin1String(privacyPolicyLocation)) {
            spawnDetached(this, openLegalPage(target), kWarmNoticeDialogTag);
        }
    });
    layout->addWidget(links);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* disagreeButton = new QPushButton(QStringLiteral("不同意"));
    m_disagreeButton = disagreeButton;
    disagreeButton->setObjectName(QStringLiteral("warmNoticeDisagree"));
    disagreeButton->setFlat(true);
    // Buttons in a dialog are auto-default, so Enter would press this one while it has the focus.
    // Switched off, Enter goes to the default button, which is the agreeing one.
    disagreeButton->setAutoDefault(false);
    auto* agreeButton = new QPushButton(QStringLiteral("同意"));
    m_agreeButton = agreeButton;
    agreeButton->setObjectName(QStringLiteral("warmNoticeAgree"));
    agreeButton->setDefault(true);
    agreeButton->setMinimumWidth(96);
    agreeButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px;"
                       " padding: 8px 20px; }")
            .arg(primary, palette().color(QPalette::HighlightedText).name()));
    buttons->addWidget(disagreeButton);
    buttons->addWidget(agreeButton);
    layout->addLayout(buttons);
    connect(agreeButton, &QPushButton::clicked, this, &WarmNoticeDialog::agree);
    connect(disagreeButton, &QPushButton::clicked, this, &WarmNoticeDialog::disagree);

    // Comes last because the coroutine begins to run at this call, and showNotice() needs the view
    // and the stack in place.
    spawnDetached(this, loadNotice(), kWarmNoticeDialogTag);
}

QCoro::Task<bool> WarmNoticeDialog::ensureAgreed(QWidget* context, AuthNavigator* navigator,
                                                 bool coverWhileChecking) {
    QPointer<QWidget> page(context);
    return agreementFlight().run(
        [page, navigator, coverWhileChecking]() { return check(page, navigator, coverWhileChecking); });
}

// Returns true when the stored version equals the latest one. Stored 1.2 with latest 1.2 passes
// silently, while 1.2 with 1.3 opens the dialog. The parameters are taken by value because they
// have to outlive the caller's statement while the coroutine is suspended.
QCoro::Task<bool> WarmNoticeDialog::check(QPointer<QWidget> context, AuthNavigator* navigator, bool cover) {
    const std::optional<QString> stored =
        Preferences::instance().getString(QString::fromLatin1(agreedVersionKey));
    QPointer<QWidget> scrim;
    // Done before the first co_await, so the page is covered by the time control returns to the
    // event loop.
    if (cover && context) {
        scrim = new NoticeScrim(context->window());
    }
    // The request starts here, ahead of the branch, so the dialog path does not have to wait for
    // it before showing.
    QCoro::Task<std::optional<QString>> resolve = latestVersion();
    if (!stored || stored->isEmpty()) {
        // Nothing agreed on this machine: the notice shows whatever the version is, so it shows now and
        // learns the version to store while the user reads.
        if (!context) {
            dropScrim(scrim);
            PageWait<std::optional<QString>> resolving = whilePageLives(QCoreApplication::instance(), std::move(resolve));
            co_await std::move(resolving);
            co_return false;
        }
        // The task is passed by address; showDialog() moves it out before its first suspension,
        // while this frame still holds it.
        PageWait<bool> shown =
            whilePageLives(QCoreApplication::instance(), showDialog(context, navigator, &resolve, std::nullopt, scrim));
        co_return co_await std::move(shown);
    }
    PageWait<std::optional<QString>> resolving = whilePageLives(QCoreApplication::instance(), std::move(resolve));
    const std::optional<QString> latest = co_await std::move(resolving);
    // When the service gives no version, an earlier agreement is enough: stored 1.2 and no answer
    // counts as agreed, so a user who is offline is not asked again.
    const bool agreedAlready = latest ? *stored == *latest : !stored->isEmpty();
    if (agreedAlready || !context) {
        dropScrim(scrim);
        co_return agreedAlready;
    }
    PageWait<bool> shown =
        whilePageLives(
            QCoreApplication::instance(), showDialog(context, navigator, nullptr, latest.value_or(QStringLiteral("1")), scrim));
    co_return co_await std::move(shown);
}

// `context` must be alive on entry; check() tests it right before each call, with no wait in
// between. Exactly one source of the version is given: a pending task, or a version already known.
QCoro::Task<bool> WarmNoticeDialog::showDialog(QPointer<QWidget> context, AuthNavigator* navigator,
                                               QCoro::Task<std::optional<QString>>* pendingVersion,
                                               std::optional<QString> version, QPointer<QWidget> scrim) {
    if (!scrim) {
        scrim = new NoticeScrim(context->window());
    }
    // The cast holds because check() and the lines above create the scrim as a NoticeScrim and
    // nothing else.
    static_cast<NoticeScrim*>(scrim.data())->setChecking(false);
    QPointer<WarmNoticeDialog> dialog = new WarmNoticeDialog(
        AppLocalizations::current().localeName(), version.value_or(QString()), navigator, context->window());
    // Lets openLegalPage() hide the scrim together with the dialog and bring it back afterwards.
    dialog->m_scrim = scrim;
    if (pendingVersion) {
        dialog->m_versionPending = true;
        // The lambda captures nothing and takes its values as parameters: those live in the
        // coroutine frame, whereas captures would be gone with the temporary lambda once it
        // suspends.
        spawnDetached(
            dialog,
            [](QPointer<WarmNoticeDialog> shown,
               QCoro::Task<std::optional<QString>> resolving) -> QCoro::Task<> {
                PageWait<std::optional<QString>> waiting = whilePageLives(shown, std::move(resolving));
                const std::optional<QString> latest = co_await std::move(waiting);
                if (shown) {
                    // With no answer \"1\" is stored. A later check that learns 2.0 finds the two
                    // unequal and shows the notice again.
                    shown->setVersionToStore(latest.value_or(QStringLiteral("1")));
                }
            }(dialog, std::move(*pendingVersion)),
            kWarmNoticeDialogTag);
    }
    // Completed by whichever comes first, a button closing the dialog or the window destroying it.
    // After a normal close the destruction follows later, when the answer has already been taken.
    Completer<bool> closed;
    connect(dialog, &QDialog::finished, dialog,
            [closed](int result) mutable { closed.complete(result == QDialog::Accepted); });
    // Queued: the wait must not resume inside the dialog's destruction, where `dialog` still points at it.
    connect(dialog, &QObject::destroyed, QCoreApplication::instance(),
            [closed]() mutable { closed.complete(false); }, Qt::QueuedConnection);
    // open() returns at once instead of running a nested event loop; the result arrives through
    // finished.
    dialog->open();
    PageWait<bool> wait = whilePageLives(QCoreApplication::instance(), closed.future());
    const bool agreed = co_await std::move(wait);
    if (dialog) {
        dialog->deleteLater();
    }
    dropScrim(scrim);
    co_return agreed;
}

// The pending flag is cleared before agree() is called again, otherwise that call would only go
// back to waiting.
void WarmNoticeDialog::setVersionToStore(const QString& version) {
    m_version = version;
    m_versionPending = false;
    if (m_agreeWhenKnown) {
        agree();
    }
}

// Failure, timeout and a blank version all come back as nullopt, so callers handle one case
// instead of exceptions. The text is trimmed because check() compares it exactly: \" 2.1\" would
// not equal a stored \"2.1\".
QCoro::Task<std::optional<QString>> WarmNoticeDialog::latestVersion() {
    try {
        QCoro::Task<ApiResponse<Appversionmodel>> request = HomeNotices::fetchLatestVersion();
        PageWait<ApiResponse<Appversionmodel>> limited =
            whilePageLives(QCoreApplication::instance(), withTimeout(std::move(request), requestLimitMs));
        const ApiResponse<Appversionmodel> response = co_await std::move(limited);
        if (response.success && response.result) {
            const QString version = response.result->ver.trimmed();
            if (!version.isEmpty()) {
                co_return version;
            }
        }
    } catch (...) {
        logDebug(kWarmNoticeDialogTag, QStringLiteral("latest version unavailable: ") + errorText(std::current_exception()));
    }
    co_return std::nullopt;
}

// Asks for the notice in the dialog's language and falls back to the built-in text when the
// request fails, the answer is not an object, or the text is missing or blank.
QCoro::Task<> WarmNoticeDialog::loadNotice() {
    QPointer<WarmNoticeDialog> self(this);
    QString notice;
    try {
        QCoro::Task<ApiResponse<Json>> request = HomeNotices::fetchWarmNotice(m_language);
        PageWait<ApiResponse<Json>> limited =
            whilePageLives(this, withTimeout(std::move(request), requestLimitMs));
        const ApiResponse<Json> response = co_await std::move(limited);
        if (response.success && response.result && response.result->is_object()) {
            const Json& map = *response.result;
            // Either spelling of the key is accepted; when both are present the lower-case one
            // wins.
            const char* key = map.contains("warmNotice") ? "warmNotice" : "WarmNotice";
            if (map.contains(key) && (*map.find(key)).is_string()) {
                notice = QString::fromStdString((*map.find(key)).get<std::string>()).trimmed();
            }
        }
    } catch (...) {
        logDebug(kWarmNoticeDialogTag, QStringLiteral("notice unavailable: ") + errorText(std::current_exception()));
    }
    // The dialog may have been destroyed during the wait, so this test comes before any member is
    // touched.
    if (!self) {
        co_return;
    }
    showNotice(notice.isEmpty() ? builtInNotice() : notice);
}

// The service's text and the built-in one both pass through the sanitiser here. The loaded flag is
// set before the signal, so a slot that asks isNoticeLoaded() gets true.
void WarmNoticeDialog::showNotice(const QString& html) {
    m_noticeHtml = HtmlSanitizer::sanitize(html);
    m_view->setHtml(m_noticeHtml);
    m_stack->setCurrentWidget(m_view);
    m_loaded = true;
    Q_EMIT noticeLoaded();
}

// Runs once or twice: a click while the version is pending only records the wish, and
// setVersionToStore() calls it again to finish.
void WarmNoticeDialog::agree() {
    if (m_versionPending) {
        // The version the service announces is what is agreed to; it arrives within the request limit.
        m_agreeWhenKnown = true;
        m_agreeButton->setEnabled(false);
        // Refusing is blocked as well, so the recorded agreement cannot be crossed by a second
        // answer during the wait.
        m_disagreeButton->setEnabled(false);
        return;
    }
    // Written before done(), so the version is in the preferences when the waiting check learns of
    // the agreement.
    Preferences::instance().setString(QString::fromLatin1(agreedVersionKey), m_version);
    // Lifts the block in closeEvent() and keeps openLegalPage() from opening the dialog again.
    m_closing = true;
    done(QDialog::Accepted);
}

void WarmNoticeDialog::disagree() {
    m_closing = true;
    // A QPointer because closing the window may also destroy it; the test after the close then
    // sees null.
    QPointer<QWidget> window = parentWidget() ? parentWidget()->window() : nullptr;
    done(QDialog::Rejected);
    // Refusing ends the application: its window goes, and when it cannot, the process.
    if (window) {
        WindowControl::of(window)->close();
    }
    if (!window || window->isVisible()) {
        logDebug(kWarmNoticeDialogTag, QStringLiteral("window could not be closed; exiting"));
        QCoreApplication::exit(0);
    }
}

// The location is taken by value: the string behind the link signal may be gone by the time the
// coroutine resumes.
QCoro::Task<> WarmNoticeDialog::openLegalPage(QString location) {
    if (!m_navigator) {
        co_return;
    }
    // The page opens over the notice and comes back to it.
    QPointer<WarmNoticeDialog> self(this);
    // Hiding, unlike done(), emits no finished signal, so the check keeps waiting for the answer
    // while the page is open.
    hide();
    if (m_scrim) {
        m_scrim->hide();
    }
    PageWait<> page = whilePageLives(this, m_navigator->push(location));
    co_await std::move(page);
    // The dialog comes back only if it still exists and has not been answered in the meantime.
    if (self && !m_closing) {
        if (m_scrim) {
            m_scrim->show();
            m_scrim->raise();
        }
        open();
    }
}

// Close requests from the window system are ignored until a button has set m_closing.
void WarmNoticeDialog::closeEvent(QCloseEvent* event) {
    if (!m_closing) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
