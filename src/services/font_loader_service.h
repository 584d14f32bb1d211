#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// The font families the user can choose, and loading an installed font when one is chosen.
class FontLoaderService {
public:
    static constexpr QStringView systemDefault = u"System Default";
    static constexpr QStringView harmonySans = u"HarmonyOS Sans SC";
    static constexpr QStringView ketraWenKai = u"Ketra WenKai";
    static constexpr QStringView customEntry = u"__custom__";

    static FontLoaderService& instance();

    // "System Default", the two bundled families, "__custom__", then the installed fonts; built once.
    QCoro::Task<QStringList> getSystemFonts();
    // The family to use for a chosen name, or none (the default font).
    QCoro::Task<std::optional<QString>> loadFont(QString name);

    // The two bundled families are not shipped as files; they resolve to installed CJK families of the
    // same style. Safe to call more than once.
    static void installBundledFamilySubstitutes();
    // The families to ask for `family` by: its installed stand-ins when it is a bundled family that is not
    // installed, else itself. Asked for by name, a missing family first costs a search of every installed
    // font for its fallbacks before the stand-ins are tried.
    static QStringList familiesFor(const QString& family);

    void resetForTests();

private:
    FontLoaderService() = default;

    std::optional<QStringList> m_fonts;
};
