#pragma once

#include <QCache>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTextLayout>

#include <memory>

struct ThemeTokens;

// Highlighting of code blocks: source-highlight (through its module, loaded on first use) runs on a worker
// thread and the result is cached per (language, code); until it is there the code is drawn plain and
// `highlighted` asks the views to paint again. Languages without a definition and code over 64 KB stay plain.
class CodeHighlighter : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxCodeSize = 64 * 1024;

    struct Span {
        int start = 0;
        int length = 0;
        int role = 0; // CodeHighlighter::Role
    };
    enum Role { keyword, type, string, comment, number, title, meta, variable, regexp, symbol, builtIn, attr };

    static CodeHighlighter& instance();

    // The spans when known; starts the work (once) when not. An empty language means "plaintext".
    std::shared_ptr<const QList<Span>> spans(const QString& language, const QString& code);
    // The same, waiting for nothing: only what is cached.
    std::shared_ptr<const QList<Span>> cached(const QString& language, const QString& code) const;

    // The formats for painting the spans in a palette (dark: the dark theme's).
    static QList<QTextLayout::FormatRange> formats(const QList<Span>& spans, bool dark, const QFont& base);
    static QColor background(bool dark);
    static QColor baseColor(bool dark);

    // How many highlight jobs were started (tests check the cache).
    int jobsStarted() const { return m_jobs; }
    void clear();

Q_SIGNALS:
    void highlighted();

private:
    CodeHighlighter();

    QCache<QString, std::shared_ptr<const QList<Span>>> m_cache;
    QSet<QString> m_running;
    int m_jobs = 0;
};
