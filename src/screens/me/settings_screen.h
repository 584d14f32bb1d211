#pragma once

#include "models/settings_model.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
class QSlider;
class QStackedWidget;
class QVariantAnimation;
class QVBoxLayout;

// The settings page, built from the settings table: at 600 wide and more a category list beside the
// selected category's rows, below that one pane at a time. Every change is stored at once through
// SettingsService; every control follows the stored values.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int wideMinWidth = 600;

    explicit SettingsScreen(QWidget* parent = nullptr);
    ~SettingsScreen() override;

    std::optional<SettingCategory> selectedCategory() const { return m_selected; }
    void selectCategory(std::optional<SettingCategory> category);
    bool isWide() const { return m_wide; }
    // The back action: in one pane with a category open it returns to the list (true); otherwise the
    // screen leaves (false).
    bool handleBack();
    // Whether the content pane's slide-in is running.
    bool isTransitioning() const;

    // The text of a text key in the active language; the key itself when it has none.
    static QString settingTitle(const QString& key);
    static QString categoryTitle(const QString& key) { return settingTitle(key); }
    // The percentage text of a slider value: 0.35 gives "35%".
    static QString percentText(double value);

    // Tests: the control of a row by its key, and the whole content pane.
    QWidget* control(const QString& key) const;
    QWidget* contentPane() const;
    QWidget* contentTopBar() const;

    // The colours of the picture at `path` into `customColors`; reports through snack bars.
    QCoro::Task<> generateThemeFromImage(QString path);

Q_SIGNALS:
    // The screen leaves by a back action.
    void leaveRequested();
    // A background action finished (picked, cleared, colours extracted or failed).
    void backgroundActionSettled();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void rebuild();
    void refresh();
    QWidget* buildCategoryList(bool wide);
    QWidget* buildContent(SettingCategory category, bool withTopBar);
    QWidget* buildSettingItem(const SettingItem& row);
    QWidget* buildSwitchRow(const SettingItem& row);
    QWidget* buildGroupCard(const SettingItem& row);
    QWidget* buildRadioCard(const SettingItem& row);
    QWidget* buildSliderCard(const SettingItem& row);
    QWidget* buildCustomDropdownSetting(const SettingItem& row);
    QWidget* buildFontDropdownSetting(const SettingItem& row);
    QWidget* buildBackgroundImageSetting(const SettingItem& row);
    void fillFontSelector();
    QCoro::Task<> loadFontList();
    QCoro::Task<> chooseFont(QString entry);
    QCoro::Task<> changeSlider(QString key, double value);
    QCoro::Task<> pickBackground();
    QCoro::Task<> clearBackground();
    void startTransition(QWidget* content);
    void leave();

    std::optional<SettingCategory> m_selected;
    bool m_wide = false;
    bool m_built = false;
    QString m_customFontName;
    std::optional<QStringList> m_fonts;

    QVBoxLayout* m_root = nullptr;
    QWidget* m_page = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_contentTopBar = nullptr;
    QVariantAnimation* m_transition = nullptr;
    // Refreshers of the shown controls, run whenever a setting changes.
    QList<std::function<void()>> m_refreshers;
};
