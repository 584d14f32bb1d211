#pragma once

#include "state/app_context.h"
#include "theme/app_theme.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QTranslator>
#include <QWidget>

#include <memory>

class KeyringNoticeBanner;
class Router;
class SnackBarHost;
class ThemeTransition;

// The root view: provides the app-wide objects to every screen, styles the application from the
// appearance settings (again on every change, fading from the old look over 200 ms), lays the optional
// background picture under the pages of the router and hosts the window's snack bar.
class BrindleApp : public QWidget {
    Q_OBJECT
public:
    explicit BrindleApp(QWidget* parent = nullptr);
    ~BrindleApp() override;

    Router* router() const;
    const AppContext& context() const { return m_context; }

    // Title by the active language: "岚汀" or "Pelora".
    QString title() const;
    const AppThemeData& lightTheme() const { return m_light; }
    const AppThemeData& darkTheme() const { return m_dark; }
    // The theme the settings ask for; during a fade the application shows `shownTheme`.
    const AppThemeData& activeTheme() const;
    const AppThemeData& shownTheme() const;
    SnackBarHost* snackBarHost() const { return m_snackBar; }
    KeyringNoticeBanner* keyringNotice() const { return m_keyringNotice; }
    bool hasBackgroundPicture() const { return !m_backgroundPath.isEmpty(); }
    bool backgroundPictureLoaded() const { return !m_background.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void applyShownTheme();
    void applyLocale();
    void loadBackground(const QString& path);

    AppContext m_context;
    QPointer<Router> m_router;
    AppThemeData m_light;
    AppThemeData m_dark;
    ThemeBrightness m_mode = ThemeBrightness::light;
    ThemeTransition* m_transition;
    bool m_themeShown = false;
    SnackBarHost* m_snackBar;
    KeyringNoticeBanner* m_keyringNotice = nullptr;
    QString m_appliedStyleSheet;
    QPalette m_appliedPalette;
    QFont m_defaultFont;
    QString m_backgroundPath;
    QImage m_background;
    QImage m_layer;
    QColor m_layerSurface;
    quint64 m_backgroundRequest = 0;
    std::unique_ptr<QTranslator> m_toolkitTexts;
};
