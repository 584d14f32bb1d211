/*
 * Turns code into coloured ranges for painting without making the caller wait. `spans` answers
 * from the cache or starts one background job per language and code; the job runs `highlightNow`,
 * which maps the library's element names to roles, and the finished list is cached before
 * `highlighted` is emitted. `formats` turns roles into colours and fonts only at the end, so one
 * cached list serves both dark and light. Cache, running set and job counter have no lock, so
 * `spans`, `cached` and `clear` must be called on the highlighter's own thread.
 */
#include "widgets/message_bubble/markdown/code_highlighter.h"

#include "platform/code_highlight_library.h"
#include "utils/log.h"

#include <QFutureWatcher>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Code keeps the usual editor colours whatever the theme: the dark set on a dark theme, the light set on a
// light one.
constexpr QColor kDarkKeyword(0xF9, 0x26, 0x72);
constexpr QColor kDarkString(0xE6, 0xDB, 0x74);
constexpr QColor kDarkComment(0x75, 0x71, 0x5E);
constexpr QColor kDarkNumber(0xAE, 0x81, 0xFF);
constexpr QColor kDarkTitle(0xA6, 0xE2, 0x2E);
constexpr QColor kDarkSymbol(0x66, 0xD9, 0xEF);
constexpr QColor kLightComment(0x99, 0x99, 0x88);
constexpr QColor kLightNumber(0x00, 0x80, 0x80);
constexpr QColor kLightString(0xDD, 0x11, 0x44);
constexpr QColor kLightTitle(0x99, 0x00, 0x00);
constexpr QColor kLightType(0x44, 0x55, 0x88);
constexpr QColor kLightAttr(0x00, 0x00, 0x80);
constexpr QColor kLightRegexp(0x00, 0x99, 0x26);
constexpr QColor kLightSymbol(0x99, 0x00, 0x73);
constexpr QColor kLightBuiltIn(0x00, 0x86, 0xB3);
constexpr QColor kLightMeta(0x99, 0x99, 0x99);
constexpr QColor kDarkBackground(0x0D, 0x11, 0x17);
constexpr QColor kLightBackground(0xF6, 0xF8, 0xFA);
constexpr QColor kDarkBase(0xF8, 0xF8, 0xF2);
constexpr QColor kLightBase(0x33, 0x33, 0x33);

// The null character keeps the parts apart: without it, "c" with code "pp" and "cpp" with empty
// code would share a key.
QString cacheKey(const QString& language, const QString& code) {
    return language + QChar(0) + code;
}

// Folds the library's element names into the fewer roles that have a look. An unknown name gives
// -1, and `highlightNow` drops its span, leaving that text in the base colour.
int roleOf(const QString& element) {
    static const QHash<QString, int> roles{
        {QStringLiteral("keyword"), CodeHighlighter::keyword},
        {QStringLiteral("type"), CodeHighlighter::type},
        {QStringLiteral("usertype"), CodeHighlighter::type},
        {QStringLiteral("classname"), CodeHighlighter::type},
        {QStringLiteral("string"), CodeHighlighter::string},
        {QStringLiteral("value"), CodeHighlighter::string},
        {QStringLiteral("specialchar"), CodeHighlighter::string},
        {QStringLiteral("comment"), CodeHighlighter::comment},
        {QStringLiteral("todo"), CodeHighlighter::comment},
        {QStringLiteral("number"), CodeHighlighter::number},
        {QStringLiteral("math"), CodeHighlighter::number},
        {QStringLiteral("function"), CodeHighlighter::title},
        {QStringLiteral("preproc"), CodeHighlighter::meta},
        {QStringLiteral("meta"), CodeHighlighter::meta},
        {QStringLiteral("variable"), CodeHighlighter::variable},
        {QStringLiteral("predef_var"), CodeHighlighter::variable},
        {QStringLiteral("regexp"), CodeHighlighter::regexp},
        {QStringLiteral("url"), CodeHighlighter::regexp},
        {QStringLiteral("label"), CodeHighlighter::symbol},
        {QStringLiteral("atom"), CodeHighlighter::symbol},
        {QStringLiteral("predef_func"), CodeHighlighter::builtIn},
        {QStringLiteral("attribute"), CodeHighlighter::attr},
        {QStringLiteral("property"), CodeHighlighter::attr},
        {QStringLiteral("selector"), CodeHighlighter::keyword},
    };
    return roles.value(element, -1);
}

// `lookOf` fills this by position, so `{color, false, true}` is italic and a lone colour means
// normal weight and slant.
struct Look {
    QColor color;
    bool bold = false;
    bool italic = false;
};

// Dark: the Monokai Sublime colours. Light: the light palette (base #333333).
Look lookOf(int role, bool dark) {
    // No dark role is bold or italic, so `formats` leaves the font alone on a dark theme.
    if (dark) {
        switch (role) {
        case CodeHighlighter::keyword:
        case CodeHighlighter::attr:
            return {kDarkKeyword};
        case CodeHighlighter::type:
        case CodeHighlighter::string:
        case CodeHighlighter::variable:
        case CodeHighlighter::builtIn:
            return {kDarkString};
        case CodeHighlighter::comment:
        case CodeHighlighter::meta:
            return {kDarkComment};
        case CodeHighlighter::number:
        case CodeHighlighter::regexp:
            return {kDarkNumber};
        case CodeHighlighter::title:
            return {kDarkTitle};
        case CodeHighlighter::symbol:
            return {kDarkSymbol};
        default:
            return {CodeHighlighter::baseColor(true)};
        }
    }
    switch (role) {
    case CodeHighlighter::comment:
        return {kLightComment, false, true};
    case CodeHighlighter::keyword:
        // Same colour as plain code: light keywords stand out by weight alone.
        return {kLightBase, true};
    case CodeHighlighter::number:
    case CodeHighlighter::variable:
        return {kLightNumber};
    case CodeHighlighter::string:
        return {kLightString};
    case CodeHighlighter::title:
        return {kLightTitle, true};
    case CodeHighlighter::type:
        return {kLightType, true};
    case CodeHighlighter::attr:
        return {kLightAttr};
    case CodeHighlighter::regexp:
        return {kLightRegexp};
    case CodeHighlighter::symbol:
        return {kLightSymbol};
    case CodeHighlighter::builtIn:
        return {kLightBuiltIn};
    case CodeHighlighter::meta:
        return {kLightMeta, true};
    default:
        return {CodeHighlighter::baseColor(false)};
    }
}

using SpanList = QList<CodeHighlighter::Span>;

// Runs on a worker thread and must not touch the highlighter. No result or a caught error gives an
// empty list, which `spans` caches like any other, so the same code is not tried again while that
// entry lasts.
SpanList highlightNow(const QString& language, const QString& code) {
    SpanList out;
    try {
        const std::optional<QList<CodeHighlightLibrary::Span>> spans = CodeHighlightLibrary::highlight(language, code);
        if (!spans) {
            return out;
        }
        for (const CodeHighlightLibrary::Span& span : *spans) {
            const int role = roleOf(span.element);
            if (role >= 0) {
                out.append({span.start, span.length, role});
            }
        }
    } catch (const CodeHighlightLibrary::Unavailable&) {
        // Logged once by the library; the code stays plain.
    } catch (const std::exception& error) {
        logDebug(QStringLiteral("[Markdown]"), QString::fromUtf8(error.what()));
    }
    return out;
}

} // namespace

CodeHighlighter& CodeHighlighter::instance() {
    static CodeHighlighter highlighter;
    return highlighter;
}

// Entries are inserted at the default cost of 1, so 400 limits their number, not their size;
// QCache evicts the least recently used.
CodeHighlighter::CodeHighlighter()
    : m_cache(400) {}

// Running jobs are left alone and still add their results afterwards; the job counter keeps its
// value.
void CodeHighlighter::clear() {
    m_cache.clear();
}

// Null means not cached, an empty list means the code stays plain. The key uses `language` as
// given, so only the trimmed lower-case form that `spans` stores under finds an entry.
std::shared_ptr<const QList<CodeHighlighter::Span>> CodeHighlighter::cached(const QString& language,
                                                                            const QString& code) const {
    const auto* found = m_cache.object(cacheKey(language, code));
    return found ? *found : nullptr;
}

std::shared_ptr<const QList<CodeHighlighter::Span>> CodeHighlighter::spans(const QString& language,
                                                                           const QString& code) {
    // "CPP" and " cpp " become one key, and so share one job and one entry.
    const QString lang = language.trimmed().isEmpty() ? QStringLiteral("plaintext") : language.trimmed().toLower();
    const QString key = cacheKey(lang, code);
    if (const auto* found = m_cache.object(key)) {
        return *found;
    }
    // The size counts UTF-16 units: 65536 are still highlighted, 65537 are not. The empty list is
    // cached too, so the next call ends at the lookup above.
    if (lang == u"plaintext" || code.size() > maxCodeSize) {
        auto plain = std::make_shared<const SpanList>();
        // The cache owns this heap-allocated pointer and may delete it at eviction; callers hold
        // their own shared copy, so their list stays valid.
        m_cache.insert(key, new std::shared_ptr<const SpanList>(plain));
        return plain;
    }
    // Repeated calls, as from repaints, start no second job while one is running for the key.
    if (m_running.contains(key)) {
        return nullptr;
    }
    m_running.insert(key);
    ++m_jobs;
    auto* watcher = new QFutureWatcher<SpanList>(this);
    // With `this` as context the handler runs on the highlighter's thread, so it can change the
    // cache and set without a lock. Connected before `setFuture`, so that an early finish is not
    // missed.
    connect(watcher, &QFutureWatcher<SpanList>::finished, this, [this, watcher, key] {
        m_running.remove(key);
        // Stored before the signal, so a view that calls `spans` in response finds the result
        // instead of starting another job.
        m_cache.insert(key, new std::shared_ptr<const SpanList>(std::make_shared<const SpanList>(watcher->result())));
        // The watcher is still emitting `finished` here, so it must not be deleted directly.
        watcher->deleteLater();
        Q_EMIT highlighted();
    });
    // The worker gets its own copies of both strings and no pointer to the highlighter.
    watcher->setFuture(QtConcurrent::run([lang, code] { return highlightNow(lang, code); }));
    return nullptr;
}

QColor CodeHighlighter::background(bool dark) {
    return dark ? kDarkBackground : kLightBackground;
}

QColor CodeHighlighter::baseColor(bool dark) {
    return dark ? kDarkBase : kLightBase;
}

// Makes one range per span, in the same order; positions pass through unchanged, so the ranges fit
// only the code the spans were made from.
QList<QTextLayout::FormatRange> CodeHighlighter::formats(const QList<Span>& spans, bool dark, const QFont& base) {
    QList<QTextLayout::FormatRange> out;
    out.reserve(spans.size());
    for (const Span& span : spans) {
        const Look look = lookOf(span.role, dark);
        QTextLayout::FormatRange range;
        range.start = span.start;
        range.length = span.length;
        range.format.setForeground(look.color);
        // The font is set only where weight or slant differ, and starts from `base` so that the
        // code keeps its family and size.
        if (look.bold || look.italic) {
            QFont font = base;
            font.setBold(look.bold);
            font.setItalic(look.italic);
            range.format.setFont(font);
        }
        out.append(range);
    }
    return out;
}
