#include "services/font_loader_service.h"

#include "services/font_loader_service_desktop.h"

#include <QFont>
#include <QFontDatabase>

FontLoaderService& FontLoaderService::instance() {
    static FontLoaderService service;
    return service;
}

QCoro::Task<QStringList> FontLoaderService::getSystemFonts() {
    if (m_fonts) {
        co_return QStringList(*m_fonts);
    }
    QCoro::Task<QStringList> listing = FontLoaderPlatform::getSystemFontList();
    const QStringList installed = co_await std::move(listing);
    QStringList fonts{systemDefault.toString(), harmonySans.toString(), ketraWenKai.toString(),
                      customEntry.toString()};
    fonts += installed;
    m_fonts = fonts;
    co_return fonts;
}

QCoro::Task<std::optional<QString>> FontLoaderService::loadFont(QString name) {
    if (name == systemDefault) {
        co_return std::nullopt;
    }
    if (name == harmonySans || name == ketraWenKai) {
        co_return name;
    }
    QCoro::Task<std::optional<QString>> loading = FontLoaderPlatform::loadSystemFont(name);
    co_return co_await std::move(loading);
}

void FontLoaderService::installBundledFamilySubstitutes() {
    const QStringList installed = QFontDatabase::families();
    const auto substitute = [&installed](const QString& family, const QStringList& candidates) {
        if (installed.contains(family)) {
            return;
        }
        QStringList present;
        for (const QString& candidate : candidates) {
            if (installed.contains(candidate)) {
                present.append(candidate);
            }
        }
        if (!present.isEmpty() && QFont::substitutes(family) != present) {
            QFont::removeSubstitutions(family);
            QFont::insertSubstitutions(family, present);
        }
    };
    substitute(harmonySans.toString(),
               {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"),
                QStringLiteral("WenQuanYi Micro Hei")});
    substitute(ketraWenKai.toString(), {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UKai CN"),
                                        QStringLiteral("Source Han Serif SC")});
}

void FontLoaderService::resetForTests() {
    m_fonts.reset();
}
