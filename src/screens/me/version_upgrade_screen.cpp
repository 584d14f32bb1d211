/*
 * Builds the static version page: an account bar on top and, below it, a scrolled column with
 * heading, hint, button and note. The whole page is put together once in the constructor. The
 * texts are picked there for the language active at that moment, and the button is kept in m_check
 * for the header's accessor.
 */
#include "screens/me/version_upgrade_screen.h"

#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/account/account_page_bar.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

VersionUpgradeScreen::VersionUpgradeScreen(QWidget* parent)
    : QWidget(parent) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("VersionUpgradeScreen"));
    const QString title = AccountTexts::pick(u"版本与升级", u"Version & Upgrade");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new AccountPageBar(title, popAccountPage));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(tokens.spacingLarge, tokens.spacingLarge, tokens.spacingLarge,
                               tokens.spacingLarge);
    column->setSpacing(0);
    auto* heading = new QLabel(title);
    QFont f = heading->font();
    // Scales from the label's own default size, so a 10 point base gives a 13 point heading.
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setBold(true);
    heading->setFont(f);
    column->addWidget(heading);
    column->addSpacing(12);
    auto* hint = new QLabel(pcModeHint());
    hint->setObjectName(QStringLiteral("pcModeHint"));
    column->addWidget(hint);
    column->addSpacing(16);
    m_check = new QPushButton(AccountTexts::pick(u"检查更新", u"Check for updates"));
    m_check->setObjectName(QStringLiteral("checkForUpdates"));
    // Kept disabled to agree with the hint above it, and no click handler is connected here.
    m_check->setEnabled(false);
    m_check->setMinimumHeight(40);
    column->addWidget(m_check);
    column->addSpacing(8);
    auto* note =
        new QLabel(AccountTexts::pick(u"如有新版本，将弹出更新说明并提供升级入口。",
                                      u"If a new version is available, release notes will be shown and "
                                      u"you can update."));
    note->setWordWrap(true);
    column->addWidget(note);
    column->addStretch(1);
    // Handed over once the column is filled; the scroll area takes ownership of the body.
    scroll->setWidget(body);
    root->addWidget(scroll, 1);
}

// Tests the prefix of the locale name, so "zh", "zh_CN" and "zh_TW" all give the Chinese text and
// every other name gives the English one.
QString VersionUpgradeScreen::pcModeHint() {
    return AppLocalizations::current().localeName().startsWith(u"zh")
               ? QStringLiteral("PC模式不检查更新")
               : QStringLiteral("Update check is disabled on desktop");
}
