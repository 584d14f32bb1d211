/*
 * Builds a strip with a wrapping message and a close button, hidden from the start.
 * showUnlessDismissed reveals it unless a stored preference says it was dismissed; dismiss writes
 * that preference, hides the strip and tells listeners. The wording is set in one place, which
 * runs at construction and again on each settings change.
 */
#include "widgets/keyring_notice_banner.h"

#include "l10n/app_localizations.h"
#include "platform/preferences.h"
#include "settings/settings_service.h"
#include "theme/app_theme.h"
#include "widgets/window_foot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

constexpr int kPaddingV = 6;

KeyringNoticeBanner::KeyringNoticeBanner(QWidget* parent)
    : QFrame(parent)
    , m_text(new QLabel(this))
    , m_close(new QToolButton(this)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("keyringNoticeBanner"));
    markWindowFoot(this);
    // Palette roles, so the strip follows the light and the dark theme.
    setStyleSheet(QStringLiteral("QFrame#keyringNoticeBanner { background: palette(alternate-base);"
                                 " border-top: 1px solid palette(mid); }"
                                 " QLabel { color: palette(window-text); }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(tokens.spacingLarge, kPaddingV, tokens.spacingMedium, kPaddingV);
    layout->setSpacing(tokens.spacingMedium);
    m_text->setTextFormat(Qt::PlainText);
    // Lets the sentence take more lines in a narrow window instead of forcing the window wide.
    m_text->setWordWrap(true);
    layout->addWidget(m_text, 1);
    m_close->setText(QStringLiteral("✕"));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_close, 0, Qt::AlignVCenter);
    connect(m_close, &QToolButton::clicked, this, &KeyringNoticeBanner::dismiss);
    // The language is read anew on each change, so a strip already on screen switches its wording
    // too.
    connect(&SettingsService::instance(), &SettingsService::changed, this, &KeyringNoticeBanner::retranslate);
    retranslate();
    // Without an explicit hide the strip would appear together with its parent.
    hide();
}

// Any language other than Chinese gets the English text.
QString KeyringNoticeBanner::noticeText() {
    return AppLocalizations::current().isChinese()
               ? QStringLiteral("此桌面没有系统密钥环，登录状态和聊天记录仅受本机文件权限保护。")
               : QStringLiteral("This desktop has no keyring: your session and chat history are protected "
                                "only by file permissions.");
}

QString KeyringNoticeBanner::closeText() {
    return AppLocalizations::current().isChinese() ? QStringLiteral("知道了") : QStringLiteral("Dismiss");
}

QString KeyringNoticeBanner::shownText() const {
    return m_text->text();
}

void KeyringNoticeBanner::showUnlessDismissed() {
    // A preference that was never written counts as not dismissed.
    if (Preferences::instance().getBool(QString::fromLatin1(dismissedKey)).value_or(false)) {
        return;
    }
    show();
}

void KeyringNoticeBanner::dismiss() {
    // Stored before the signal goes out, so a listener that calls showUnlessDismissed already
    // finds the dismissal.
    Preferences::instance().setBool(QString::fromLatin1(dismissedKey), true);
    hide();
    Q_EMIT dismissed();
}

void KeyringNoticeBanner::retranslate() {
    m_text->setText(noticeText());
    m_close->setToolTip(closeText());
    // The button's visible text is only a symbol; the accessible name gives screen readers a word.
    m_close->setAccessibleName(closeText());
}
