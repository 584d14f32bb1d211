// The sign-in pages and the password page after a theme change: every colour they bake into a style sheet,
// a symbol or a link is the new theme's, and again the old one's after switching back.

#include "auth_rig.h"
#include "fake_navigator.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "screens/login_screen.h"
#include "screens/me/password_change_screen.h"
#include "screens/register_screen.h"
#include "support/theme_probe.h"
#include "theme/app_theme.h"

#include <QAction>
#include <QImage>
#include <QLabel>

#include <functional>
#include <memory>

using namespace authtest;

namespace {

// Sets the theme in its three places: tokens, application palette and style sheet. The tokens go
// first, so a widget that reacts to the palette or style sheet change already finds the new ones.
void applyTheme(const QString& preset, ThemeBrightness brightness) {
    const AppThemeData theme = AppTheme::build(brightness, std::nullopt, preset, 1.0);
    AppTheme::setCurrent(theme.tokens);
    QApplication::setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);
}

enum class PageKind { login, registration, password };

// The sign-in and registration pages get the navigator as a raw pointer, so it must outlive the
// returned page. The password page takes default hooks and leaves it unused.
std::unique_ptr<QWidget> buildPage(PageKind kind, FakeNavigator& navigator) {
    std::unique_ptr<QWidget> page;
    switch (kind) {
    case PageKind::login: {
        LoginScreen::Hooks hooks;
        // Answers yes at once, so the page never has to put the question to anyone.
        hooks.ensureAgreed = [](QWidget*) -> QCoro::Task<bool> { co_return true; };
        page =
            std::make_unique<LoginScreen>(&navigator, QStringLiteral("ann"), QStringLiteral("secret"), hooks);
        break;
    }
    case PageKind::registration:
        page = std::make_unique<RegisterScreen>(&navigator, std::nullopt, std::nullopt);
        break;
    case PageKind::password:
        page = std::make_unique<PasswordChangeScreen>(AccountPageHooks{});
        break;
    }
    page->resize(480, 1000);
    page->show();
    return page;
}

// How a colour is read off a widget.
enum class Probe {
    fill,         // the widget's own background, near its left edge, half way down
    ink,          // the most opaque pixel of the widget drawn on nothing: its text
    icon,         // the most opaque pixel of the button's symbol
    leadingIcon,  // the same for the text field's leading symbol
    trailingIcon, // the same for the field's eye symbol
    textColour,   // the label's text colour
    linkColour,   // the colour the label's links are written in
};

// Reads one colour from the named widget as it looks now. A missing widget aborts the whole run
// through qFatal, while a missing symbol or link gives an invalid colour, which the test reports
// as a failure of that row. The casts are unchecked: Probe::icon needs a button and
// Probe::linkColour a label.
QColor probe(QWidget* page, const QString& name, Probe how) {
    QWidget* widget = page->findChild<QWidget*>(name);
    if (!widget) {
        qFatal("no widget %s", qPrintable(name));
    }
    switch (how) {
    case Probe::fill: {
        const QImage image = widget->grab().toImage();
        // The grabbed image is in device pixels, so the inset of 4 is scaled: at a ratio of 2 it
        // reads x = 8. The image's height is already in device pixels and needs no scaling.
        return image.pixelColor(QPoint(4 * int(image.devicePixelRatio()), image.height() / 2));
    }
    case Probe::ink:
        // Works for widgets that paint no background of their own; on a filled one the background
        // would be as opaque as the text.
        return mostOpaquePixel(widget->grab().toImage());
    case Probe::icon:
        return iconInk(static_cast<QAbstractButton*>(widget)->icon());
    case Probe::leadingIcon: {
        // The leading symbol is the field's first action.
        const QList<QAction*> actions = widget->actions();
        return actions.isEmpty() ? QColor() : iconInk(actions.first()->icon());
    }
    case Probe::trailingIcon: {
        QAction* found = widget->findChild<QAction*>(QStringLiteral("obscureToggle"));
        return found ? iconInk(found->icon()) : QColor();
    }
    case Probe::textColour:
        return widget->palette().color(QPalette::WindowText);
    case Probe::linkColour: {
        // Takes the six-digit colour from the first link that has one, so a tag like <a
        // style="color:#1a2b3c"> gives #1a2b3c. Further links in the text are not looked at.
        static const QRegularExpression colour(QStringLiteral("<a [^>]*color:(#[0-9a-fA-F]{6})"));
        const QRegularExpressionMatch match = colour.match(static_cast<QLabel*>(widget)->text());
        return match.hasMatch() ? QColor(match.captured(1)) : QColor();
    }
    }
    return {};
}

// Sum of the differences in red, green and blue, from 0 to 765, with alpha left out. For example
// (10, 20, 30) and (12, 17, 30) are 2 + 3 + 0 = 5 apart, which is within the test's tolerance of
// 6.
int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

} // namespace

class AuthRestyleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void bakedColoursFollowTheTheme_data();
    void bakedColoursFollowTheTheme();
};

// Qt Test calls this before every data row, so each page is built with the same system language.
void AuthRestyleTest::init() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh-CN")});
}

// Runs after every row, failed ones included, so that no palette or style sheet carries over into
// the next.
void AuthRestyleTest::cleanup() {
    resetApplicationTheme();
}

void AuthRestyleTest::bakedColoursFollowTheTheme_data() {
    QTest::addColumn<PageKind>("page");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<Probe>("how");
    // Names where the expected colour comes from. The test reads it from the application palette
    // under each theme, so the rows hold no colour values.
    QTest::addColumn<QPalette::ColorRole>("role");
    QTest::addColumn<QString>("preset");

    // Rows that name no preset use the white one.
    const auto row = [](const char* name, PageKind page, const char* widget, Probe how,
                        QPalette::ColorRole role, const QString& preset = ThemePreset::white) {
        QTest::newRow(name) << page << QString::fromLatin1(widget) << how << role << preset;
    };
    row("login field fill", PageKind::login, "usernameField", Probe::fill, QPalette::Base);
    row("login field symbol", PageKind::login, "usernameField", Probe::leadingIcon,
        QPalette::PlaceholderText);
    row("login eye symbol", PageKind::login, "passwordField", Probe::trailingIcon, QPalette::PlaceholderText);
    row("login button fill", PageKind::login, "loginButton", Probe::fill, QPalette::Highlight);
    row("login button fill, orange", PageKind::login, "loginButton", Probe::fill, QPalette::Highlight,
        QStringLiteral("orange"));
    // Both the sign-in and the registration page have a "registerButton". Here it is probed as
    // plain text, further down as a filled button with a symbol, so the page column decides which
    // one is meant.
    row("register link text", PageKind::login, "registerButton", Probe::ink, QPalette::Highlight);
    row("settings symbol", PageKind::login, "settingsButton", Probe::icon, QPalette::WindowText);
    row("terms links", PageKind::login, "termsText", Probe::linkColour, QPalette::Highlight);
    row("register field fill", PageKind::registration, "nicknameField", Probe::fill, QPalette::Base);
    row("register back symbol", PageKind::registration, "backButton", Probe::icon, QPalette::WindowText);
    row("register button symbol", PageKind::registration, "registerButton", Probe::icon,
        QPalette::HighlightedText);
    row("register button fill", PageKind::registration, "registerButton", Probe::fill, QPalette::Highlight);
    row("back to sign-in text", PageKind::registration, "backToLoginButton", Probe::ink, QPalette::Highlight);
    row("captcha box fill", PageKind::registration, "captchaBox", Probe::fill, QPalette::Base);
    row("gender box fill", PageKind::registration, "genderBox", Probe::fill, QPalette::Base);
    row("password field fill", PageKind::password, "oldPasswordField", Probe::fill, QPalette::Base);
    row("password note", PageKind::password, "fieldNote", Probe::textColour, QPalette::PlaceholderText);
}

// Builds the page once under the light theme, then switches to dark and back without rebuilding
// it. A colour fixed at construction would therefore fail in the dark pass, and one that changes
// only once in the light pass.
void AuthRestyleTest::bakedColoursFollowTheTheme() {
    QFETCH(PageKind, page);
    QFETCH(QString, widget);
    QFETCH(Probe, how);
    QFETCH(QPalette::ColorRole, role);
    QFETCH(QString, preset);
    // Fills and symbols are the colour itself, give or take rounding; text is antialiased, so its most
    // opaque pixel is only nearer the expected colour than the other theme's.
    const int tolerance = 6;

    Rig rig;
    applyTheme(preset, ThemeBrightness::light);
    const QColor light = QApplication::palette().color(role);
    // Declared before the page, so it is destroyed after it and the page's pointer stays valid.
    FakeNavigator navigator;
    std::unique_ptr<QWidget> shown = buildPage(page, navigator);
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));

    applyTheme(preset, ThemeBrightness::dark);
    const QColor dark = QApplication::palette().color(role);
    // Guards the check itself: if the two colours lay close together, a widget still showing the
    // old one could pass. More than 60 leaves a wide gap over the tolerance of 6.
    QVERIFY2(distance(light, dark) > 60, "the two themes must tell the colour apart");

    // The dark theme is already in place for the first pass; only the second has to apply one.
    for (const bool toDark : {true, false}) {
        if (!toDark) {
            applyTheme(preset, ThemeBrightness::light);
        }
        // Delivers events still queued by the theme change, so that the widgets have restyled
        // before they are read.
        QCoreApplication::processEvents();
        const QColor expected = toDark ? dark : light;
        const QColor other = toDark ? light : dark;
        const QColor seen = probe(shown.get(), widget, how);
        // Must come before the comparisons, since an invalid QColor reads as 0, 0, 0 and could
        // pass for a dark colour.
        QVERIFY2(seen.isValid(), "nothing to read the colour from");
        const QString says = QStringLiteral("%1 theme: saw %2, expected %3")
                                 .arg(toDark ? u"dark" : u"light", seen.name(), expected.name());
        if (how == Probe::ink) {
            // Thin strokes may never reach the full colour. A pixel 90 away from the expected
            // colour and 200 from the other passes, though 90 is far beyond the tolerance used for
            // fills.
            QVERIFY2(distance(seen, expected) < distance(seen, other), qPrintable(says));
        } else {
            QVERIFY2(distance(seen, expected) <= tolerance, qPrintable(says));
        }
    }
}

// The pages are widgets and the theme is set on the QApplication, so the variant without a GUI
// would not do here.
PELORA_TEST_MAIN(AuthRestyleTest)
#include "auth_restyle_test.moc"
