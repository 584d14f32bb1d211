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
    // The fixed entries come first, ahead of whatever the scan finds. The result is kept, so fonts
    // installed later do not appear until the list is reset.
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
    // Bundled names are returned without looking for a file; the substitutions installed below
    // resolve them.
    if (name == harmonySans || name == ketraWenKai) {
        co_return name;
    }
    QCoro::Task<std::optional<QString>> loading = FontLoaderPlatform::loadSystemFont(name);
    co_return co_await std::move(loading);
}

namespace {

// Installed CJK families of the same style as a bundled family, best first.
QStringList standInCandidates(const QString& family) {
    if (family == FontLoaderService::harmonySans) {
        return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"),
                QStringLiteral("WenQuanYi Micro Hei")};
    }
    if (family == FontLoaderService::ketraWenKai) {
        return {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UKai CN"),
                QStringLiteral("Source Han Serif SC")};
    }
    return {};
}

// The installed stand-ins of a bundled family that is not installed itself; empty otherwise. Looked up in the
// list of installed families: hasFamily() would run the system's alias rules for every name.
QStringList installedStandIns(const QString& family, const QStringList& installed) {
    QStringList present;
    if (installed.contains(family)) {
        return present;
    }
    for (const QString& candidate : standInCandidates(family)) {
        if (installed.contains(candidate)) {
            present.append(candidate);
        }
    }
    return present;
}

} // namespace

void FontLoaderService::installBundledFamilySubstitutes() {
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : {harmonySans.toString(), ketraWenKai.toString()}) {
        const QStringList present = installedStandIns(family, installed);
        // The old substitutes are removed first because insertSubstitutions() adds to the existing
        // list, which would leave outdated names ahead of the new ones.
        if (!present.isEmpty() && QFont::substitutes(family) != present) {
            QFont::removeSubstitutions(family);
            QFont::insertSubstitutions(family, present);
        }
    }
}

// Keeps the order of preference: if "HarmonyOS Sans SC" is missing while "WenQuanYi Micro Hei" and
// "Noto Sans CJK SC" are installed, the Noto family comes first.
QStringList FontLoaderService::familiesFor(const QString& family) {
    const QStringList standIns = installedStandIns(family, QFontDatabase::families());
    return standIns.isEmpty() ? QStringList{family} : standIns;
}

void FontLoaderService::resetForTests() {
    m_fonts.reset();
}
