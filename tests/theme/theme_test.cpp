// The presets in light and dark, the appearance settings as the root view reads them, the root view
// restyling the application on a settings change (a 200 ms linear fade on the manual clock), the background
// picture layer, and the font list.

#include "app/brindle_app.h"
#include "main/test_registry.h"
#include "platform/preferences.h"
#include "screens/me/settings_screen.h"
#include "screens/profile/profile_widgets.h"
#include "services/font_loader_service.h"
#include "services/font_loader_service_desktop.h"
#include "services/media_cache_service.h"
#include "settings/settings_service.h"
#include "signal/signalr_provider.h"
#include "state/app_state.h"
#include "state/chat_store.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "support/theme_probe.h"
#include "theme/app_style.h"
#include "theme/app_theme.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/router.h"
#include "utils/async/manual_clock.h"
#include "widgets/bottom_sheet.h"
#include "widgets/confirm_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

// Cases share process-wide state: the settings, the application's palette and style sheet, the
// current theme and the chat store. init() and cleanup() renew the settings around each table row.
// The cases that build a BrindleApp destroy it and reset the chat store themselves; those that
// style the application without one use AppliedTheme, which undoes it.
class ThemeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void presetRenders_data();
    void presetRenders();
    void generatedRolesFollowTheSeed_data();
    void generatedRolesFollowTheSeed();
    void invalidPresetBuildsWhite();
    void buttonLabelsStandOutFromTheirFill_data();
    void buttonLabelsStandOutFromTheirFill();
    void checkFramesStandOut_data();
    void checkFramesStandOut();
    void cardOpacity_data();
    void cardOpacity();
    void appStateReadsTheSettings_data();
    void appStateReadsTheSettings();
    void settingsChangeRestylesTheRunningApp();
    void themeChangeFadesLinearly();
    void themeChangeRedrawsTheSettingsIcons();
    void backgroundPictureShowsThrough_data();
    void backgroundPictureShowsThrough();
    void fontListAndLoading();
    void bundledFamiliesResolveToInstalledFonts();
    void sharedPageStylesFollowTheTheme_data();
    void sharedPageStylesFollowTheTheme();

private:
    // Goes through the settings service, so a running app sees the change as it would any other;
    // the keys are plain ASCII literals.
    void set(const char* key, const QVariant& value) {
        runTask(SettingsService::instance().setValue(QString::fromLatin1(key), value));
    }
};

namespace {

// The theme fades over 200 ms, linearly; the test looks at it every 20 ms.
constexpr qint64 kFadeMs = 200;
// Must divide both 200 and 100: the fade loop has to land exactly on kFadeMs / 2 and on kFadeMs,
// and 20 gives ten steps that hit both.
constexpr qint64 kStepMs = 20;

// The tables write colours as 0xRRGGBB; the alpha byte is added here so that the result is opaque
// and its rgb() equals that of an opaque palette colour.
QColor rgb(quint32 value) {
    return QColor::fromRgb(QRgb(0xFF000000u | value));
}

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted. The
// weights add up to 1, so black gives 0 and white 1.
double luminance(const QColor& c) {
    const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// The 0.05 terms keep the ratio finite for black: white on black is 1.05 / 0.05 = 21, and equal
// colours give 1. The order of the arguments does not matter.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Compares channel by channel and ignores alpha; 3 steps of 255 leave room for rounding when a
// shot is painted and read back.
bool near(const QColor& actual, const QColor& expected, int tolerance = 3) {
    return qAbs(actual.red() - expected.red()) <= tolerance &&
           qAbs(actual.green() - expected.green()) <= tolerance &&
           qAbs(actual.blue() - expected.blue()) <= tolerance;
}

// The colour `t` of the way from `a` to `b`.
QColor between(const QColor& a, const QColor& b, double t) {
    // Half-way from white to (10, 8, 5) is 132.5, 131.5 and 130, which lround takes to (133, 132,
    // 130); halves go away from zero.
    const auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

QColor windowColour() {
    return QApplication::palette().color(QPalette::Window);
}

// One theme on the whole application, as the root view puts it there; the old look comes back at the end.
struct AppliedTheme {
    // Tokens, palette and style sheet go in together, after the style they are drawn with. The
    // destructor sets the fixed light white look rather than the one found here, so two of these
    // must not overlap.
    explicit AppliedTheme(const AppThemeData& theme) {
        AppStyle::install();
        AppTheme::setCurrent(theme.tokens);
        QApplication::setPalette(theme.palette);
        qApp->setStyleSheet(theme.styleSheet);
    }
    ~AppliedTheme() { resetApplicationTheme(); }
};

// How far a drawn label stands out from the fill under it: the fill is the colour most of the picture has,
// the label the pixel of highest contrast against it.
double labelContrast(const QImage& shot, QColor* fillOut = nullptr) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // Forcing alpha to opaque lets pixels that differ only in alpha count as one colour.
            ++counts[shot.pixel(x, y) | 0xFF000000u];
        }
    }
    QRgb fill = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            fill = it.key();
        }
    }
    // Antialiased edges lie between the fill and the label colour, so the maximum finds a pixel
    // from the core of a stroke. A shot of one flat colour gives 1, the lowest ratio there is.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        best = std::max(best, contrast(QColor::fromRgb(it.key()), QColor::fromRgb(fill)));
    }
    if (fillOut) {
        *fillOut = QColor::fromRgb(fill);
    }
    return best;
}

// A page of standard widgets styled by one theme the way the root view styles the application.
struct SamplePage {
    // The theme is set on this page alone, not on the application, so a case using it has no look
    // to put back. The page is the parent of its widgets and frees them.
    QWidget page;
    QLineEdit* input;

    explicit SamplePage(const AppThemeData& theme) {
        page.setAutoFillBackground(true);
        page.setPalette(theme.palette);
        page.setStyleSheet(theme.styleSheet);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(24, 24, 24, 24);
        input = new QLineEdit(QStringLiteral("input"), &page);
        layout->addWidget(input);
        layout->addWidget(new QPushButton(QStringLiteral("button"), &page));
        auto* card = new QFrame(&page);
        // Set before the page is first drawn: a style sheet matches dynamic properties when the
        // widget is polished, and a later change would need another polish.
        card->setProperty("card", true);
        card->setMinimumHeight(60);
        layout->addWidget(card);
        page.resize(320, 220);
    }
};

} // namespace

void ThemeTest::initTestCase() {
    // Made once for the process on the system clock, before any case installs a manual one.
    SignalRProvider::instance();
}

// Runs before each row of each table. The empty in-memory store must be in place before the
// settings are reset and loaded, or they would load from whichever store was there before.
void ThemeTest::init() {
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
}

// The settings are reset before their store is dropped. The font folders and the built font list
// are cleared too, since both would outlive the case that set them.
void ThemeTest::cleanup() {
    SettingsService::instance().resetForTests();
    Preferences::setInstance(nullptr);
    FontLoaderPlatform::setFontFoldersForTests(std::nullopt);
    FontLoaderService::instance().resetForTests();
}

void ThemeTest::presetRenders_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("surface");
    QTest::addColumn<QColor>("inputFill");

    QTest::newRow("white light") << "white" << false << rgb(0xFFFFFF) << rgb(0xF5F5F5);
    QTest::newRow("white dark") << "white" << true << rgb(0x0A0A0A) << rgb(0x292929);
    QTest::newRow("orange light") << "orange" << false << rgb(0xFFFBF7) << rgb(0xF2E7DC);
    QTest::newRow("orange dark") << "orange" << true << rgb(0x150F08) << rgb(0x382917);
    QTest::newRow("rich_black light") << "rich_black" << false << rgb(0xFAF7F2) << rgb(0xDDD3BF);
    QTest::newRow("rich_black dark") << "rich_black" << true << rgb(0x0A0805) << rgb(0x292418);
}

// Each preset in each brightness paints its page surface and its input fill; PELORA_TEST_SCREENSHOTS=1
// keeps the shots.
void ThemeTest::presetRenders() {
    QFETCH(QString, preset);
    QFETCH(bool, dark);
    QFETCH(QColor, surface);
    QFETCH(QColor, inputFill);

    const AppThemeData theme =
        AppTheme::build(dark ? ThemeBrightness::dark : ThemeBrightness::light, std::nullopt, preset, 1.0);
    QCOMPARE(theme.tokens.isDark(), dark);
    SamplePage sample(theme);
    const QImage shot = sample.page.grab().toImage();
    saveTestScreenshot(shot, QStringLiteral("theme_%1_%2").arg(preset, dark ? "dark" : "light"));
    // (3, 3) lies in the layout's margin of 24 pixels, so only the page's own ground is there.
    // Widget positions serve as pixel positions, which holds at a device pixel ratio of 1.
    QVERIFY2(near(shot.pixelColor(3, 3), surface), qPrintable(shot.pixelColor(3, 3).name()));
    // Twelve pixels in from the right edge, past the short text at the left: with an input 272
    // wide the point is 136 - 12 = 124 right of the centre. The geometry is read after grab(),
    // which lays out the page that was never shown.
    const QPoint inside = sample.input->geometry().center() + QPoint(sample.input->width() / 2 - 12, 0);
    QVERIFY2(near(shot.pixelColor(inside), inputFill), qPrintable(shot.pixelColor(inside).name()));

    // Text stays readable on the roles generated from the seed (the preset's own roles are as given).
    const ColorScheme& c = theme.tokens.scheme;
    // The limits are WCAG's: 4.5 for ordinary text, 3 for large text and controls.
    QVERIFY(contrast(c.secondary, c.onSecondary) >= 3);
    QVERIFY(contrast(c.secondaryContainer, c.onSecondaryContainer) >= 4.5);
    QVERIFY(contrast(c.tertiary, c.onTertiary) >= 3);
    QVERIFY(contrast(c.errorContainer, c.onErrorContainer) >= 4.5);
    QVERIFY(contrast(c.inverseSurface, c.onInverseSurface) >= 4.5);
    // The orange rows have a primary made from the seed to check; for the other presets the
    // primary pair is left out.
    if (preset == u"orange") {
        QVERIFY(contrast(c.primary, c.onPrimary) >= 3);
        QVERIFY(contrast(c.primaryContainer, c.onPrimaryContainer) >= 4.5);
    }
}

// The orange window is 15 degrees either side of the seed's hue of 33; the one for rich_black goes
// 18 below and 17 above its 43.
void ThemeTest::generatedRolesFollowTheSeed_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("minHue");
    QTest::addColumn<int>("maxHue");

    // The seeds: orange 0xFF8C00 (hue 33), rich_black 0xB8860B (hue 43).
    QTest::newRow("orange light primary") << "orange" << false << 18 << 48;
    QTest::newRow("orange dark primary") << "orange" << true << 18 << 48;
    QTest::newRow("rich_black light secondary") << "rich_black" << false << 25 << 60;
}

// Roles a preset does not set come from its seed: the orange primary is an orange, not a grey.
void ThemeTest::generatedRolesFollowTheSeed() {
    QFETCH(QString, preset);
    QFETCH(bool, dark);
    QFETCH(int, minHue);
    QFETCH(int, maxHue);

    const ColorScheme& c =
        AppTheme::colorScheme(preset, dark ? ThemeBrightness::dark : ThemeBrightness::light);
    // Picks for each preset a role that the seed decides; a role the preset sets itself would say
    // nothing about the generated ones.
    const QColor role = preset == u"orange" ? c.primary : c.secondary;
    // QColor reports hue -1 for a grey, so a role that lost its colour already falls below the
    // lowest bound.
    QVERIFY2(role.hsvHue() >= minHue && role.hsvHue() <= maxHue, qPrintable(role.name()));
    QVERIFY2(role.hsvSaturation() > 40, qPrintable(role.name()));
    // Light roles are darker than their containers, dark ones lighter.
    QCOMPARE(luminance(c.primary) < luminance(c.primaryContainer), !dark);
}

// An unknown key falls back to white, and the tokens name the preset actually used, not the one
// asked for. Keys are matched with their case: "Orange" is not "orange".
void ThemeTest::invalidPresetBuildsWhite() {
    const AppThemeData theme =
        AppTheme::build(ThemeBrightness::light, std::nullopt, QStringLiteral("blue"), 1.0);
    QCOMPARE(theme.tokens.presetKey, QStringLiteral("white"));
    QCOMPARE(theme.tokens.scheme.primary, rgb(0x1F1F1F));
    QVERIFY(!AppTheme::isValidPreset(QStringLiteral("Orange")));
}

void ThemeTest::buttonLabelsStandOutFromTheirFill_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("kind");

    const struct {
        const char* preset;
        bool dark;
    } themes[] = {{"white", false}, {"orange", false}, {"rich_black", true}};
    // A filled button, a flat one with no style of its own, and the dialogs' and sheets' own buttons (flat
    // ones that pick only their text colour).
    const char* kinds[] = {"filled", "flat", "dialog cancel", "dialog confirm", "sheet row"};
    for (const auto& theme : themes) {
        for (const char* kind : kinds) {
            QTest::addRow("%s %s, %s", theme.preset, theme.dark ? "dark" : "light", kind)
                << QString::fromLatin1(theme.preset) << theme.dark << QString::fromLatin1(kind);
        }
    }
}

// Every kind of button draws its label at a contrast of at least 4.5:1 against the fill under it.
void ThemeTest::buttonLabelsStandOutFromTheirFill() {
    QFETCH(QString, preset);
    QFETCH(bool, dark);
    QFETCH(QString, kind);

    // Applied before the window is made and, being declared first, taken back only after the
    // window and the probes are gone.
    AppliedTheme applied(
        AppTheme::build(dark ? ThemeBrightness::dark : ThemeBrightness::light, std::nullopt, preset, 1.0));
    QWidget window;
    window.setAutoFillBackground(true);
    window.resize(420, 320);
    auto* layout = new QVBoxLayout(&window);
    QFont big = window.font();
    // At 18 pixels the strokes have a solid core, and the contrast search needs pixels in the full
    // label colour, not only antialiased edges.
    big.setPixelSize(18);
    QPushButton* button = nullptr;
    // The probes live to the end of the case, so the dialog's or sheet's unanswered task is still
    // held while the button is grabbed.
    std::unique_ptr<TaskProbe<std::optional<bool>>> question;
    std::unique_ptr<TaskProbe<std::optional<int>>> sheet;
    if (kind == u"filled" || kind == u"flat") {
        button = new QPushButton(QStringLiteral("Refresh HM"), &window);
        button->setFont(big);
        button->setFlat(kind == u"flat");
        layout->addWidget(button, 0, Qt::AlignCenter);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (kind.startsWith(u"dialog")) {
        question = std::make_unique<TaskProbe<std::optional<bool>>>(
            ConfirmDialog::ask(&window, {QStringLiteral("Leave"), QStringLiteral("Leave the group?"),
                                         QStringLiteral("Cancel"), QStringLiteral("Leave"), false}));
        ConfirmDialog* dialog = ConfirmDialog::showingOver(&window);
        QVERIFY(dialog);
        button = kind == u"dialog cancel" ? dialog->cancelButton() : dialog->confirmButton();
    } else if (kind == u"sheet row") {
        sheet = std::make_unique<TaskProbe<std::optional<int>>>(BottomSheet::showActions(
            &window,
            {BottomSheetAction{QStringLiteral(":/icons/edit.svg"), QStringLiteral("Rename"), QColor()}}));
        BottomSheet* shown = BottomSheet::showingOver(&window);
        QVERIFY(shown);
        QCOMPARE(shown->actionButtons().size(), 1);
        button = shown->actionButtons().first();
    }
    QVERIFY(button);
    QApplication::processEvents();
    // Grabs the window's area under the button and not the button alone, so a flat button is seen
    // on the ground it is really drawn over. mapTo() requires the window to be an ancestor of the
    // button.
    const QImage shot = window.grab(QRect(button->mapTo(&window, QPoint(0, 0)), button->size())).toImage();
    saveTestScreenshot(shot, QStringLiteral("button_%1_%2_%3").arg(preset, dark ? "dark" : "light", kind));
    // Inside the rounded ends and the border, where the label lies on the fill alone.
    const int h = button->height();
    // Cuts half a height from each side and a quarter from top and bottom: a button of 160 by 40
    // leaves 120 by 20. The button has to be wider than it is high, or nothing is left.
    const QImage inner = shot.copy(QRect(h / 2, h / 4, button->width() - h, h / 2));
    QColor fill;
    // The commonest colour of the cut counts as the fill, which holds while no label colour covers
    // more pixels than the ground does.
    const double ratio = labelContrast(inner, &fill);
    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1:1 on %2").arg(ratio, 0, 'f', 2).arg(fill.name())));
}

void ThemeTest::checkFramesStandOut_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("radio");

    const struct {
        const char* preset;
        bool dark;
    } themes[] = {{"white", false}, {"orange", false}, {"rich_black", true}};
    for (const auto& theme : themes) {
        for (bool picture : {false, true}) {
            for (bool radio : {false, true}) {
                QTest::addRow("%s %s%s, %s", theme.preset, theme.dark ? "dark" : "light",
                              picture ? " over a picture" : "", radio ? "radio button" : "check box")
                    << QString::fromLatin1(theme.preset) << theme.dark << picture << radio;
            }
        }
    }
}

// An unchecked check box or radio button shows its frame on a card at a contrast of at least 3:1, on light
// and dark themes and over a background picture (where the pages are see-through).
void ThemeTest::checkFramesStandOut() {
    QFETCH(QString, preset);
    QFETCH(bool, dark);
    QFETCH(bool, picture);
    QFETCH(bool, radio);

    AppThemeData theme =
        AppTheme::build(dark ? ThemeBrightness::dark : ThemeBrightness::light, std::nullopt, preset, 1.0);
    // The theme hands its parts to the application when AppliedTheme is built, so this change to
    // it has to come first.
    if (picture) {
        AppTheme::makePageBackgroundTransparent(theme);
    }
    AppliedTheme applied(theme);
    QWidget window;
    window.resize(240, 120);
    auto* layout = new QVBoxLayout(&window);
    auto* card = new QFrame(&window);
    card->setObjectName(QStringLiteral("card"));
    // The id selector keeps the ground to the frame itself; a rule without a selector would also
    // reach the control inside the card.
    card->setStyleSheet(QStringLiteral("#card { background: palette(base); }"));
    layout->addWidget(card);
    auto* cardLayout = new QVBoxLayout(card);
    // The cast gives both branches a common type; a QRadioButton and a QCheckBox pointer do not
    // convert to each other.
    QAbstractButton* control =
        radio ? static_cast<QAbstractButton*>(new QRadioButton(QStringLiteral("Off"), card))
              : new QCheckBox(QStringLiteral("Off"), card);
    cardLayout->addWidget(control);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QStyleOptionButton option;
    option.initFrom(control);
    // The style says where it draws the indicator, in the control's coordinates; the option must
    // carry the control's rectangle and state first.
    const QRect indicator = control->style()->subElementRect(
        radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, control);
    QVERIFY(!indicator.isEmpty());
    // Two pixels more on each side keep the whole frame in the shot, even where its edge is
    // blurred: an 18 pixel indicator gives 22 by 22.
    const QImage shot =
        window
            .grab(
                QRect(control->mapTo(&window, indicator.topLeft()), indicator.size()).adjusted(-2, -2, 2, 2))
            .toImage();
    saveTestScreenshot(shot, QStringLiteral("check_%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    // The card's own colour around the indicator against the darkest or lightest of its frame.
    const QColor cardColour =
        window.grab(QRect(card->mapTo(&window, QPoint(2, 2)), QSize(1, 1))).toImage().pixelColor(0, 0);
    // Unlike labelContrast(), this measures against the card's colour and not the commonest one in
    // the shot, which could be the indicator's own inside.
    double best = 1;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            best = std::max(best, contrast(shot.pixelColor(x, y), cardColour));
        }
    }
    QVERIFY2(best >= 3, qPrintable(QStringLiteral("%1:1 on %2").arg(best, 0, 'f', 2).arg(cardColour.name())));
}

// The 0.99 row marks the edge: even a slightly transparent card has elevation 0, while the opaque
// one keeps 1.
void ThemeTest::cardOpacity_data() {
    QTest::addColumn<double>("opacity");
    QTest::addColumn<double>("elevation");
    QTest::newRow("opaque keeps the default elevation") << 1.0 << 1.0;
    QTest::newRow("0.99 lies flat") << 0.99 << 0.0;
    QTest::newRow("half") << 0.5 << 0.0;
}

void ThemeTest::cardOpacity() {
    QFETCH(double, opacity);
    QFETCH(double, elevation);
    const AppThemeData light =
        AppTheme::build(ThemeBrightness::light, std::nullopt, QStringLiteral("orange"), opacity);
    const AppThemeData dark =
        AppTheme::build(ThemeBrightness::dark, std::nullopt, QStringLiteral("orange"), opacity);
    QCOMPARE(light.tokens.cardElevation, elevation);
    QVERIFY(qAbs(light.tokens.cardColor.alphaF() - opacity) < 0.01);
    // Light cards are the surface, dark ones the surface container.
    QCOMPARE(light.tokens.cardColor.rgb(), rgb(0xFFFBF7).rgb());
    // rgb() leaves alpha out, so the colours compare equal at every opacity in the table.
    QCOMPARE(dark.tokens.cardColor.rgb(), rgb(0x20170B).rgb());
}

// The first four columns are settings to write, the last four what the state must then report.
void ThemeTest::appStateReadsTheSettings_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("fontFamily");
    QTest::addColumn<QString>("customFontName");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("family"); // "-" for none
    QTest::addColumn<QString>("locale"); // "-" for the system's

    // Empty cells leave the setting unset.
    QTest::newRow("defaults") << ""
                              << ""
                              << ""
                              << ""
                              << "white" << false << "HarmonyOS Sans SC"
                              << "-";
    QTest::newRow("rich_black is dark") << "rich_black"
                                        << ""
                                        << ""
                                        << "en"
                                        << "rich_black" << true << "HarmonyOS Sans SC"
                                        << "en";
    QTest::newRow("orange is light") << "orange"
                                     << ""
                                     << ""
                                     << "zh"
                                     << "orange" << false << "HarmonyOS Sans SC"
                                     << "zh";
    QTest::newRow("invalid preset") << "purple"
                                    << ""
                                    << ""
                                    << "system"
                                    << "white" << false << "HarmonyOS Sans SC"
                                    << "-";
    QTest::newRow("system font") << ""
                                 << "System Default"
                                 << ""
                                 << ""
                                 << "white" << false << "-"
                                 << "-";
    // Choosing a custom font without naming one ends like the system font: no family is reported.
    QTest::newRow("custom, empty") << ""
                                   << "__custom__"
                                   << ""
                                   << ""
                                   << "white" << false << "-"
                                   << "-";
    QTest::newRow("custom, named") << ""
                                   << "__custom__"
                                   << "My Font"
                                   << ""
                                   << "white" << false << "My Font"
                                   << "-";
    QTest::newRow("installed family") << ""
                                      << "DejaVu Serif"
                                      << ""
                                      << ""
                                      << "white" << false << "DejaVu Serif"
                                      << "-";
}

void ThemeTest::appStateReadsTheSettings() {
    QFETCH(QString, theme);
    QFETCH(QString, fontFamily);
    QFETCH(QString, customFontName);
    QFETCH(QString, language);
    QFETCH(QString, preset);
    QFETCH(bool, dark);
    QFETCH(QString, family);
    QFETCH(QString, locale);

    // Skipping empty cells tests a setting that was never written, which is not the same as one
    // written with an empty value.
    if (!theme.isEmpty()) {
        set("theme", theme);
    }
    if (!fontFamily.isEmpty()) {
        set("fontFamily", fontFamily);
    }
    if (!customFontName.isEmpty()) {
        set("customFontName", customFontName);
    }
    if (!language.isEmpty()) {
        set("language", language);
    }
    const AppState& state = AppState::instance();
    QCOMPARE(state.presetThemeKey(), preset);
    QCOMPARE(state.themeMode() == ThemeBrightness::dark, dark);
    QCOMPARE(state.fontFamily().value_or(QStringLiteral("-")), family);
    // Two letters keep the language and drop the territory: "zh_CN" gives "zh".
    QCOMPARE(state.locale() ? state.locale()->name().left(2) : QStringLiteral("-"), locale);
}

// A settings change restyles the running application once the fade is over, keeping the router, its pages
// and the provider the screens were given.
void ThemeTest::settingsChangeRestylesTheRunningApp() {
    set("language", QStringLiteral("en"));
    // Installed before the app is built, so the fade runs on it from the start; being declared
    // first, it also outlives the app.
    ScopedManualClock clock;
    auto app = std::make_unique<BrindleApp>();
    app->resize(900, 700);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    Router* router = app->router();
    // A page without a ground of its own (the start page paints its own black splash).
    router->go(QStringLiteral("/settings"));
    // The page and router pointers are kept to prove at the end that restyling rebuilt neither.
    QWidget* page = router->visibleNavigators().last()->topWidget();
    QCOMPARE(app->context().signalR, &SignalRProvider::instance());
    QCOMPARE(app->context().chatStore, ChatStore::current());
    // A QPointer turns null when the service is deleted, so the comparison at the end also fails
    // if the app replaced it.
    QPointer<MediaCacheService> cache = app->context().mediaCache;
    QVERIFY(cache);
    QCOMPARE(cache->boundUserId(), qint64(0));
    QCOMPARE(app->windowTitle(), QStringLiteral("Pelora"));
    QCOMPARE(QApplication::palette().color(QPalette::Window).rgb(), rgb(0xFFFFFF).rgb());

    struct Step {
        const char* preset;
        bool dark;
        quint32 surface;
    };
    // The app starts in white and each step names a preset other than the one before, so every
    // step is a real change, and the last comes back to the start.
    for (const Step& step : {Step{"rich_black", true, 0x0A0805}, Step{"orange", false, 0xFFFBF7},
                             Step{"white", false, 0xFFFFFF}}) {
        set("theme", QString::fromLatin1(step.preset));
        // Runs the whole fade in one move; the checks after it show that the end state is reached
        // inside advance() itself.
        clock->advance(kFadeMs);
        // No event loop turn in between.
        QCOMPARE(QApplication::palette().color(QPalette::Window).rgb(), rgb(step.surface).rgb());
        QCOMPARE(AppTheme::current().isDark(), step.dark);
        QCOMPARE(AppTheme::current().presetKey, QString::fromLatin1(step.preset));
        const QImage shot = app->grab().toImage();
        saveTestScreenshot(shot, QStringLiteral("app_%1").arg(QString::fromLatin1(step.preset)));
        // Left of the welcome page's text, under the title bar.
        QVERIFY2(near(shot.pixelColor(8, 300), rgb(step.surface)),
                 qPrintable(shot.pixelColor(8, 300).name()));
    }
    QCOMPARE(app->router(), router);
    QCOMPARE(router->visibleNavigators().last()->topWidget(), page);
    QCOMPARE(app->context().signalR, &SignalRProvider::instance());
    QCOMPARE(app->context().chatStore, ChatStore::current());
    QCOMPARE(app->context().mediaCache, cache.data());

    set("language", QStringLiteral("zh"));
    // The title follows the language without the clock moving, unlike the colours.
    QCOMPARE(app->windowTitle(), QStringLiteral("岚汀"));
    set("fontFamily", QStringLiteral("DejaVu Serif"));
    QCOMPARE(QApplication::font().family(), QStringLiteral("DejaVu Serif"));
    set("fontFamily", QStringLiteral("System Default"));
    // The default family depends on the machine, so the check is only that the chosen one is gone.
    QVERIFY(QApplication::font().family() != QStringLiteral("DejaVu Serif"));
    // The app goes before the chat store that its context points to; the reset leaves the next
    // case without this one's store.
    app.reset();
    ChatStore::resetInstance();
}

// A theme change fades the whole application, its root ground included, from the old theme to the new one
// over 200 ms at an even pace; a change during the fade starts from what is shown and takes 200 ms again.
void ThemeTest::themeChangeFadesLinearly() {
    ScopedManualClock clock;
    auto app = std::make_unique<BrindleApp>();
    app->resize(900, 700);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    // A page without a ground of its own, so the root view's ground shows.
    app->router()->go(QStringLiteral("/settings"));
    const QColor white = rgb(0xFFFFFF);
    const QColor richBlack = rgb(0x0A0805);
    const QColor orange = rgb(0xFFFBF7);
    QCOMPARE(windowColour().rgb(), white.rgb());

    set("theme", QStringLiteral("rich_black"));
    // The change alone moves nothing: at 0 ms the old colour still stands.
    QVERIFY2(near(windowColour(), white, 1), qPrintable(windowColour().name()));
    for (qint64 at = kStepMs; at <= kFadeMs; at += kStepMs) {
        clock->advance(kStepMs);
        // At 40 ms a fifth of the way is done: white to (10, 8, 5) gives (206, 206, 205). An eased
        // curve would be off by far more than the tolerance of 1.
        const QColor expected = between(white, richBlack, double(at) / kFadeMs);
        QVERIFY2(
            near(windowColour(), expected, 1),
            qPrintable(
                QStringLiteral("%1 ms: %2, not %3").arg(at).arg(windowColour().name(), expected.name())));
        // The tokens that painters read fade along with the palette, so self-drawn widgets and
        // standard ones stay in step.
        QVERIFY(near(AppTheme::current().scheme.surface, expected, 1));
        if (at == kFadeMs / 2) {
            const QImage shot = app->grab().toImage();
            saveTestScreenshot(shot, QStringLiteral("theme_fade_half"));
            QVERIFY2(near(shot.pixelColor(8, 300), expected), qPrintable(shot.pixelColor(8, 300).name()));
        }
    }
    // At the end the colour must be exact and not just near; a fade that stopped one step short
    // would fail here.
    QCOMPARE(windowColour().rgb(), richBlack.rgb());
    QVERIFY(AppTheme::current().isDark());
    QCOMPARE(AppTheme::current().presetKey, QStringLiteral("rich_black"));

    // Half-way to orange, then back to white: the second fade starts from the half-way colour.
    set("theme", QStringLiteral("orange"));
    clock->advance(kFadeMs / 2);
    // From (10, 8, 5) to (255, 251, 247) the middle is (133, 130, 126); the next fade has to start
    // from this and not from orange or rich_black.
    const QColor halfway = between(richBlack, orange, 0.5);
    QVERIFY2(near(windowColour(), halfway, 1), qPrintable(windowColour().name()));
    set("theme", QStringLiteral("white"));
    // Half of the second fade: (133, 130, 126) to white gives (194, 193, 191). Had the change kept
    // the first fade's timing, white would already be reached here.
    clock->advance(kFadeMs / 2);
    QVERIFY2(near(windowColour(), between(halfway, white, 0.5), 1), qPrintable(windowColour().name()));
    // At 199 of 200 ms the colour is (254, 254, 254), one step short of white, so the next check
    // proves that the fade has not ended early.
    clock->advance(kFadeMs / 2 - 1);
    QVERIFY(windowColour().rgb() != white.rgb());
    clock->advance(1);
    QCOMPARE(windowColour().rgb(), white.rgb());
    QVERIFY(!AppTheme::current().isDark());
    QCOMPARE(AppTheme::current().presetKey, QStringLiteral("white"));
    app.reset();
    ChatStore::resetInstance();
}

// Red has only a lower bound. In the light row a picture that does not show leaves green at 255,
// over the 225 allowed; in the dark row red would stay at 10, under 45.
void ThemeTest::backgroundPictureShowsThrough_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<int>("minRed");
    QTest::addColumn<int>("minGreen");
    QTest::addColumn<int>("maxGreen");

    // White surface, then 85% white and 20% red darkening it: about (255, 204, 204).
    QTest::newRow("light") << "white" << 250 << 185 << 225;
    // A near-black surface: the red fifth of the picture lightens it to about (58, 8, 5).
    QTest::newRow("dark") << "rich_black" << 45 << 0 << 20;
}

// The settings page's icons are drawn in the theme on screen: after going to a dark theme and back to a
// light one every icon stands out from its card.
void ThemeTest::themeChangeRedrawsTheSettingsIcons() {
    ScopedManualClock clock;
    auto app = std::make_unique<BrindleApp>();
    app->resize(1000, 800);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    app->router()->go(QStringLiteral("/settings"));
    auto* screen = app->findChild<SettingsScreen*>();
    QVERIFY(screen);
    // Waits until the appearance page is the one selected and no page change is under way, so the
    // icons found below are not those of a page on its way out.
    QTRY_VERIFY(screen->selectedCategory() == SettingCategory::appearance && !screen->isTransitioning());
    // Dark first, then two light presets: an icon that kept its colours from before a change
    // between dark and light would hardly show on its card.
    for (const char* preset : {"rich_black", "white", "orange"}) {
        set("theme", QString::fromLatin1(preset));
        clock->advance(kFadeMs);
        QApplication::processEvents();
        // Looked up again in each round, so no pointer is kept to an icon from before the change.
        const QList<QWidget*> icons = screen->findChildren<QWidget*>(QStringLiteral("settingIcon"));
        // Without a lower bound an empty list would pass the loop below unchecked.
        QVERIFY(icons.size() >= 8);
        const QImage shot = app->grab().toImage();
        saveTestScreenshot(shot, QStringLiteral("settings_%1").arg(QString::fromLatin1(preset)));
        for (QWidget* icon : icons) {
            if (!icon->isVisible()) {
                continue;
            }
            const QRect area(icon->mapTo(app.get(), QPoint(0, 0)), icon->size());
            // An icon partly outside the shot is left out: copy() fills the area beyond the
            // picture with zero pixels, which labelContrast() would count as black.
            if (!shot.rect().contains(area)) {
                continue;
            }
            QColor fill;
            const double ratio = labelContrast(shot.copy(area), &fill);
            QVERIFY2(ratio >= 3, qPrintable(QStringLiteral("%1: %2:1 on %3")
                                                .arg(QString::fromLatin1(preset))
                                                .arg(ratio, 0, 'f', 2)
                                                .arg(fill.name())));
        }
    }
    app.reset();
    ChatStore::resetInstance();
}

// Over a background picture the pages are see-through: the picture shows, dimmed under the surface veil, on
// light and dark themes alike. An unreadable picture leaves the veil alone.
void ThemeTest::backgroundPictureShowsThrough() {
    QFETCH(QString, preset);
    QFETCH(int, minRed);
    QFETCH(int, minGreen);
    QFETCH(int, maxGreen);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("red.png"));
    // Pure red sets one channel apart from the other two, so the picture's share can be told from
    // the surface's.
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    QVERIFY(red.save(path));

    ScopedManualClock clock;
    auto owned = std::make_unique<BrindleApp>();
    BrindleApp& app = *owned;
    app.resize(900, 700);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    // A page without a ground of its own (the start page paints its own black splash).
    app.router()->go(QStringLiteral("/settings"));
    set("theme", preset);
    clock->advance(kFadeMs);
    // Read after the fade has ended; during it the tokens hold a mixed colour.
    const QColor surface = AppTheme::current().scheme.surface;
    set("backgroundImagePath", path);
    clock->advance(kFadeMs);
    // With a picture set, the page ground and the window colour are fully transparent, which lets
    // the root view's picture layer show through them.
    QCOMPARE(AppTheme::current().pageBackground.alpha(), 0);
    QCOMPARE(QApplication::palette().color(QPalette::Window).alpha(), 0);
    // Keeps the event loop running until the picture is there; a shot taken too early could show
    // the veil alone.
    QTRY_VERIFY(app.backgroundPictureLoaded());
    QImage shot = app.grab().toImage();
    saveTestScreenshot(shot, QStringLiteral("app_background_%1").arg(preset));
    QColor probe = shot.pixelColor(8, 300);
    // Pure red adds nothing to green or blue, so these two must stay as close as they are in the
    // surface: for rich_black 8 and 5, less than 4 apart.
    QVERIFY2(probe.red() >= minRed && probe.green() >= minGreen && probe.green() <= maxGreen &&
                 qAbs(probe.green() - probe.blue()) < 4,
             qPrintable(probe.name()));

    set("backgroundImagePath", dir.filePath(QStringLiteral("missing.png")));
    // A path to a missing file counts as a picture that is not loaded, and the page falls back to
    // the plain surface colour.
    QTRY_VERIFY(!app.backgroundPictureLoaded());
    shot = app.grab().toImage();
    probe = shot.pixelColor(8, 300);
    QVERIFY2(near(probe, surface, 2), qPrintable(probe.name()));

    set("backgroundImagePath", QString());
    clock->advance(kFadeMs);
    // Clearing the path ends the see-through state: the window colour is opaque again.
    QCOMPARE(QApplication::palette().color(QPalette::Window).rgb(), surface.rgb());
    QCOMPARE(QApplication::palette().color(QPalette::Window).alpha(), 255);
    owned.reset();
    ChatStore::resetInstance();
}

void ThemeTest::fontListAndLoading() {
    const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
    if (!QFile::exists(dejavu + QStringLiteral("DejaVuSerif.ttf"))) {
        QSKIP("the DejaVu fonts are not installed");
    }
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("first/nested"));
    QDir(dir.path()).mkpath(QStringLiteral("second"));
    // Two files named Zeta with different faces, serif in the first folder and sans in the second,
    // show later which of them was loaded.
    QVERIFY(QFile::copy(dejavu + QStringLiteral("DejaVuSerif.ttf"),
                        dir.filePath(QStringLiteral("first/Zeta.ttf"))));
    // A subfolder and the other extension; the list goes by the file name, so "Beta" appears
    // although the face inside has another name.
    QVERIFY(QFile::copy(dejavu + QStringLiteral("DejaVuSansMono.ttf"),
                        dir.filePath(QStringLiteral("first/nested/Beta.otf"))));
    QVERIFY(QFile::copy(dejavu + QStringLiteral("DejaVuSans.ttf"),
                        dir.filePath(QStringLiteral("second/Zeta.ttf"))));
    QFile note(dir.filePath(QStringLiteral("second/readme.txt")));
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.close();
    // The order of the folders matters: the first one wins when a name occurs twice.
    FontLoaderPlatform::setFontFoldersForTests(
        QStringList{dir.filePath(QStringLiteral("first")), dir.filePath(QStringLiteral("second"))});

    FontLoaderService& fonts = FontLoaderService::instance();
    // Four fixed entries come first, then the files' base names in order, with Zeta once although
    // two folders have it.
    const QStringList expected{
        "System Default", "HarmonyOS Sans SC", "Ketra WenKai", "__custom__", "Beta", "Zeta"};
    QCOMPARE(runTask(fonts.getSystemFonts()), expected);
    // Built once: a font installed later is not seen.
    QVERIFY(QFile::copy(dejavu + QStringLiteral("DejaVuSans.ttf"),
                        dir.filePath(QStringLiteral("second/Alpha.ttf"))));
    QCOMPARE(runTask(fonts.getSystemFonts()), expected);

    QCOMPARE(runTask(fonts.loadFont(QStringLiteral("System Default"))), std::nullopt);
    QCOMPARE(runTask(fonts.loadFont(QStringLiteral("Ketra WenKai"))), QStringLiteral("Ketra WenKai"));
    QCOMPARE(runTask(fonts.loadFont(QStringLiteral("Nope"))), std::nullopt);
    // The first file of that name, registered under the chosen name.
    QCOMPARE(runTask(fonts.loadFont(QStringLiteral("Zeta"))), QStringLiteral("Zeta"));
    // QFontInfo names the face really used, so this tells the serif file of the first folder from
    // the sans one of the second.
    QCOMPARE(QFontInfo(QFont(QStringLiteral("Zeta"))).family(), QStringLiteral("DejaVu Serif"));
    QCOMPARE(runTask(fonts.loadFont(QStringLiteral("Zeta"))), QStringLiteral("Zeta"));
}

void ThemeTest::bundledFamiliesResolveToInstalledFonts() {
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK SC"))) {
        QSKIP("the CJK fonts are not installed");
    }
    FontLoaderService::installBundledFamilySubstitutes();
    // QFontInfo gives the family the request was resolved to, while QFont itself would only repeat
    // the name asked for.
    QCOMPARE(QFontInfo(QFont(QStringLiteral("HarmonyOS Sans SC"))).family(),
             QStringLiteral("Noto Sans CJK SC"));
    QCOMPARE(QFontInfo(QFont(QStringLiteral("Ketra WenKai"))).family(), QStringLiteral("Noto Serif CJK SC"));
    // Asked for by the stand-ins that are installed; an installed or unknown family stands for itself.
    QCOMPARE(FontLoaderService::familiesFor(QStringLiteral("HarmonyOS Sans SC")).value(0),
             QStringLiteral("Noto Sans CJK SC"));
    QCOMPARE(FontLoaderService::familiesFor(QStringLiteral("Noto Sans CJK SC")),
             QStringList{QStringLiteral("Noto Sans CJK SC")});
    QCOMPARE(FontLoaderService::familiesFor(QStringLiteral("Nope")), QStringList{QStringLiteral("Nope")});
}

// The shared card and button styles of the profile pages, built in the light theme, then shown in the dark
// one and back: the colours they bake into their style sheets are the theme's on screen.
enum class SharedStyle { card, filled, outlined, filledLabel };

void ThemeTest::sharedPageStylesFollowTheTheme_data() {
    QTest::addColumn<SharedStyle>("style");
    QTest::addColumn<QString>("role");
    QTest::newRow("card fill") << SharedStyle::card << QStringLiteral("surfaceContainerLow");
    QTest::newRow("filled button fill") << SharedStyle::filled << QStringLiteral("primary");
    QTest::newRow("outlined button edge") << SharedStyle::outlined << QStringLiteral("outline");
    QTest::newRow("filled button's own label rule")
        << SharedStyle::filledLabel << QStringLiteral("onPrimary");
}

void ThemeTest::sharedPageStylesFollowTheTheme() {
    QFETCH(SharedStyle, style);
    QFETCH(QString, role);
    // Reads the current theme at each call, so its answer follows the theme applied last; a role
    // name it does not list ends as onPrimary.
    const auto expected = [&role] {
        const ColorScheme& c = AppTheme::current().scheme;
        return role == u"surfaceContainerLow" ? c.surfaceContainerLow
               : role == u"primary"           ? c.primary
               : role == u"outline"           ? c.outline
                                              : c.onPrimary;
    };
    const auto build = [](bool dark) {
        return AppTheme::build(dark ? ThemeBrightness::dark : ThemeBrightness::light, std::nullopt,
                               ThemePreset::white, 1.0);
    };
    // An optional, so that one look can be taken off and the next put on while the page stays
    // alive.
    std::optional<AppliedTheme> applied(std::in_place, build(false));
    const QColor light = expected();

    QWidget page;
    auto* column = new QVBoxLayout(&page);
    QWidget* probed = nullptr;
    QLabel* label = nullptr;
    if (style == SharedStyle::card) {
        probed = ProfileWidgets::card(20);
        probed->setFixedSize(120, 60);
    } else {
        auto* button = new QPushButton(QStringLiteral("Go"));
        button->setFixedSize(160, 52);
        if (style == SharedStyle::outlined) {
            ProfileWidgets::styleOutlined(button);
        } else if (style == SharedStyle::filled) {
            ProfileWidgets::styleFilled(button);
        } else {
            // The extra rule is a function and not a fixed text, so that the label colour can be
            // read anew from the theme in use.
            ProfileWidgets::styleFilled(button, [] {
                return QStringLiteral(" QLabel { color: %1; }")
                    .arg(AppTheme::current().scheme.onPrimary.name());
            });
            label = new QLabel(QStringLiteral("Save"), button);
        }
        probed = button;
    }
    column->addWidget(probed);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    for (const bool dark : {true, false}) {
        // The old look has to be undone before the new one goes on: its destructor sets the light
        // white theme and would otherwise wipe out the new one.
        applied.reset();
        applied.emplace(build(dark));
        QCoreApplication::processEvents();
        const QColor want = expected();
        if (dark) {
            // Guards the test itself: with two similar colours, a style stuck in the light theme
            // would pass as dark.
            QVERIFY2(std::abs(want.lightness() - light.lightness()) > 40, "the themes must differ");
        }
        QColor seen;
        if (label) {
            // A style sheet's colour enters the label's palette only when the label is polished.
            label->ensurePolished();
            seen = label->palette().color(QPalette::WindowText);
        } else {
            const QImage image = probed->grab().toImage();
            // The grab is in device pixels: at a ratio of 2 the point 20 pixels in lies at x = 40.
            // That is left of the centred "Go" and, at middle height, clear of rounded corners.
            const qreal ratio = image.devicePixelRatio();
            // The card and the filled button at their middle left, the outline on its left edge.
            const int x = style == SharedStyle::outlined ? 0 : int(20 * ratio);
            seen = image.pixelColor(x, image.height() / 2);
        }
        // The differences of the three channels are added up, so 6 allows about 2 on each.
        QVERIFY2(std::abs(seen.red() - want.red()) + std::abs(seen.green() - want.green()) +
                         std::abs(seen.blue() - want.blue()) <=
                     6,
                 qPrintable(QStringLiteral("%1 theme: saw %2, expected %3")
                                .arg(dark ? u"dark" : u"light", seen.name(), want.name())));
    }
}

PELORA_TEST_MAIN(ThemeTest)
#include "theme_test.moc"
