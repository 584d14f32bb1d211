// The background picture row of the settings screen and the theme colours taken from it.
#include "screens/me/settings_screen.h"

#include "l10n/account_texts.h"
#include "settings/settings_service.h"
#include "theme/app_theme.h"
#include "ui_platform/file_dialogs.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/image_theme_colors.h"
#include "widgets/account/account_list_row.h"
#include "widgets/permission_rationale.h"
#include "widgets/snack_bar_host.h"
#include "widgets/themed_icon.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

const QString kSettingsBackgroundTag = QStringLiteral("SettingsScreen");
// Choosing writes this key, clearing removes it, and the refresher reads it to decide which lines
// to show.
const QString kBackgroundPath = QStringLiteral("backgroundImagePath");
const QString kCustomColors = QStringLiteral("customColors");

// With no snack bar host around the widget the text is dropped silently.
void snack(QWidget* context, const QString& text) {
    if (SnackBarHost* host = SnackBarHost::of(context)) {
        host->showSnackBar(text);
    }
}

// Colours most frequent first, or the error's text.
struct Extraction {
    QList<quint32> colours;
    // Empty on success. An empty error together with an empty list means the picture was read but
    // gave no colours.
    QString error;
};

// Runs on a worker thread, so it touches no widget and hands failures back as text for the UI
// thread to show.
Extraction extractFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {{}, QStringLiteral("Cannot open file: %1").arg(file.errorString())};
    }
    try {
        return {ImageThemeColors::extract(file.readAll()), {}};
    } catch (const std::exception& e) {
        return {{}, QStringLiteral("Exception: ") + QString::fromUtf8(e.what())};
    }
}

} // namespace

QWidget* SettingsScreen::buildBackgroundImageSetting(const SettingItem& row) {
    const ThemeTokens& tokens = AppTheme::current();
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("setting:") + row.key);
    // The colon in the object name is escaped because a bare one would start a pseudo-state in a
    // style sheet. The rule names the key backgroundImage outright, so it applies only to a row
    // with that key; matching by name also keeps it off the frames inside, such as the separator
    // line.
    frame->setStyleSheet(QStringLiteral("QFrame#setting\\:backgroundImage { background: palette(base); "
                                        "border-radius: 8px; }"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, tokens.spacingMedium);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingLarge,
                               tokens.spacingMediumLarge);
    header->setSpacing(tokens.spacingMediumLarge);
    auto* icon = new ThemedIcon(QStringLiteral(":/icons/image.svg"), 22, &ColorScheme::onSurface);
    icon->setObjectName(QStringLiteral("settingIcon"));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* title = new QLabel(settingTitle(row.titleKey));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    texts->addWidget(title);
    texts->addWidget(new QLabel(settingTitle(row.descriptionKey)));
    header->addLayout(texts, 1);
    layout->addLayout(header);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    layout->addWidget(line);

    auto* choose = new AccountListRow(QStringLiteral(":/icons/image.svg"),
                                      AccountTexts::pick(u"选择背景图片", u"Select Background Image"));
    choose->setObjectName(QStringLiteral("backgroundChoose"));
    connect(choose, &QAbstractButton::clicked, this, [this] { spawnDetached(this, pickBackground(), kSettingsBackgroundTag); });
    layout->addWidget(choose);
    auto* clear = new AccountListRow(QStringLiteral(":/icons/delete.svg"),
                                     AccountTexts::pick(u"清除背景图片", u"Clear Background Image"));
    clear->setObjectName(QStringLiteral("backgroundClear"));
    connect(clear, &QAbstractButton::clicked, this, [this] { spawnDetached(this, clearBackground(), kSettingsBackgroundTag); });
    layout->addWidget(clear);
    auto* generate =
        new AccountListRow(QStringLiteral(":/icons/palette.svg"),
                           AccountTexts::pick(u"从背景生成主题色", u"Generate Theme from Background"),
                           AccountTexts::pick(u"从背景图片提取主色调作为应用主题色",
                                              u"Extract dominant color from background as theme color"));
    generate->setObjectName(QStringLiteral("backgroundGenerate"));
    layout->addWidget(generate);
    // The generate line works on the path shown when the line was last refreshed.
    auto shownPath = std::make_shared<QString>();
    // The path is read at the click, not when the row is built; the shared string keeps it common
    // to this handler and the refresher.
    connect(generate, &QAbstractButton::clicked, this,
            [this, shownPath] { spawnDetached(this, generateThemeFromImage(*shownPath), kSettingsBackgroundTag); });
    // With no picture set, only the choose line remains visible. The entry keeps plain pointers to
    // the two rows, so it must not be run after the frame has been deleted.
    m_refreshers.append([clear, generate, shownPath] {
        *shownPath = SettingsService::instance().getValue<QString>(kBackgroundPath, QString());
        clear->setVisible(!shownPath->isEmpty());
        generate->setVisible(!shownPath->isEmpty());
    });
    return frame;
}

// Asks for gallery access first, then opens the file dialog, then stores the choice; each step
// starts only when the one before has finished.
QCoro::Task<> SettingsScreen::pickBackground() {
    QPointer self(this);
    PageWait<bool> asking =
        whilePageLives(
            this, PermissionRationale::request(this, PermissionRationaleType::galleryReadImagePicker));
    const bool allowed = co_await std::move(asking);
    if (!self || !allowed) {
        co_return;
    }
    FileDialogs::OpenOptions options;
    options.type = FileDialogs::FileType::image;
    PageWait<QList<PickedFile>> picking =
        whilePageLives(this, FileDialogs::instance().pickFiles(this, options));
    const QList<PickedFile> picked = co_await std::move(picking);
    // Nothing picked, or a first file without a path, leaves the setting as it was. Later files in
    // the list are ignored.
    if (picked.isEmpty() || picked.first().path.isEmpty()) {
        if (self) {
            Q_EMIT backgroundActionSettled();
        }
        co_return;
    }
    // Only the path is stored, not the picture, so the file has to stay readable there for
    // generateThemeFromImage() to open it later.
    PageWait<> storing =
        whilePageLives(this, SettingsService::instance().setValue(kBackgroundPath, picked.first().path));
    co_await std::move(storing);
    if (!self) {
        co_return;
    }
    snack(this, AccountTexts::pick(u"已选择背景图片", u"Background image selected"));
    Q_EMIT backgroundActionSettled();
}

// Removing the key makes the refresher fall back to its empty default, which hides the clear and
// generate lines. Theme colours generated earlier sit under another key and are not touched.
QCoro::Task<> SettingsScreen::clearBackground() {
    QPointer self(this);
    PageWait<> removing = whilePageLives(this, SettingsService::instance().remove(kBackgroundPath));
    co_await std::move(removing);
    if (!self) {
        co_return;
    }
    snack(this, AccountTexts::pick(u"已清除背景图片", u"Background image cleared"));
    Q_EMIT backgroundActionSettled();
}

// The path is taken by value because the refresher may rewrite the shared string while the worker
// is still reading; the coroutine keeps its own copy.
QCoro::Task<> SettingsScreen::generateThemeFromImage(QString path) {
    QPointer self(this);
    // Reading, decoding and counting leave the UI thread: a large picture takes a while.
    PageWait<Extraction> working = whilePageLives(this, QtConcurrent::run(extractFromFile, path));
    const Extraction result = co_await std::move(working);
    // The error is looked at before the colours, since a failed extraction also comes with an
    // empty list and would otherwise end without a message.
    if (!result.error.isEmpty()) {
        if (self) {
            snack(this, AccountTexts::pick(u"提取颜色失败: ", u"Failed to extract colors: ") + result.error);
            Q_EMIT backgroundActionSettled();
        }
        co_return;
    }
    // No colours and no error: the stored theme colours stay as they are.
    if (result.colours.isEmpty()) {
        if (self) {
            Q_EMIT backgroundActionSettled();
        }
        co_return;
    }
    // The most frequent colour becomes the seed, and the next two fill primary and secondary if
    // they exist. Two colours A and B give seedColor A and primary B with no secondary key; a
    // fourth and later ones are not used. The size checks are needed because at() must not go past
    // the end of the list.
    nlohmann::ordered_json colours{{"seedColor", result.colours.at(0)}};
    if (result.colours.size() > 1) {
        colours["primary"] = result.colours.at(1);
    }
    if (result.colours.size() > 2) {
        colours["secondary"] = result.colours.at(2);
    }
    PageWait<> storing =
        whilePageLives(this, SettingsService::instance().setJsonValue(kCustomColors, colours));
    co_await std::move(storing);
    if (!self) {
        co_return;
    }
    // Shown only after the wait for the settings write has ended, so the message does not run
    // ahead of the stored colours.
    snack(this, AccountTexts::pick(u"已从背景图片提取主题色", u"Theme colors extracted from background"));
    Q_EMIT backgroundActionSettled();
}
