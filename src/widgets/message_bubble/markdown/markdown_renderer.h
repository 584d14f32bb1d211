#pragma once

#include "widgets/message_bubble/markdown/markdown_document.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

class QPainter;
struct ThemeTokens;

// Pictures of rendered messages: loaded only from http(s) addresses through the shared picture cache and
// its bounded decoder; a failure is remembered for the session so the alternative text stays.
class MarkdownImages : public QObject {
    Q_OBJECT
public:
    // held: on a host other than the service's own, not fetched until the reader asks (a fetch would tell
    // that host who read the message, and when).
    enum class State { loading, ready, failed, held };
    static MarkdownImages& instance();

    // The state of the picture, starting its download on the first ask when it may be fetched unasked.
    State state(const QString& url);
    // The reader asked for a held picture: it loads, and the views are told.
    void allow(const QString& url);
    QImage image(const QString& url) const;
    // A download ended: remembers a failure and tells the views.
    void finish(const QString& url, bool loaded);

Q_SIGNALS:
    void changed(const QString& url);

private:
    MarkdownImages() = default;
    QSet<QString> m_loading;
    QSet<QString> m_failed;
    QSet<QString> m_allowed;
};

// A message text rendered as Markdown and laid out for one width: a column of our own blocks (paragraphs,
// headings, lists, quotes, tables, code blocks, formulas, pictures) with chips and inline formulas standing
// in the lines. Made once per (message, width) and painted many times; it answers where links, copy buttons
// and pictures are.
class MarkdownRenderer {
public:
    struct Env {
        const ThemeTokens* theme = nullptr;
        MarkdownDocument::KnownName knownName;
    };

    struct Hit {
        enum class Kind { none, link, copyCode, image };
        Kind kind = Kind::none;
        QString url;
        QString title; // a link's or picture's title; for pictures the alternative text when no title
        QString code;  // the code a copy button copies
    };

    // `selectable` and `shrinkWrap` as the bubble passes them (false, true): the result is as tall as its
    // content and no wider than it needs.
    MarkdownRenderer(const QString& data, qreal maxWidth, const Env& env);
    ~MarkdownRenderer();

    // What one message may cost to lay out, whatever it holds. Past `maxLines` text lines (code lines,
    // rules, pictures and block formulas count one each) the rest is left out. A code block shows at most
    // `maxCodeLines` lines of at most `maxCodeLineChars` characters (its copy button copies all of it).
    // Past `maxFormulas` formulas the others show their source as text (each source is typeset once), past
    // `maxChips` mentions the others their "@name", past `maxPictures` pictures the others are links of
    // their alternative text, not downloaded.
    static constexpr int maxLines = 1000;
    static constexpr int maxCodeLines = 200;
    static constexpr int maxCodeLineChars = 256;
    static constexpr int maxFormulas = 100;
    static constexpr int maxChips = 200;
    static constexpr int maxPictures = 32;

    // Whether anything of the text is not shown: what MarkdownDocument::isCut tells, a code block shown in
    // part, or lines past `maxLines`. The whole text is then for a page of its own.
    bool isCut() const;

    QSizeF size() const { return m_size; }
    void paint(QPainter& painter, const QPointF& origin, const QColor& textColor) const;
    QString plainText() const;
    const MarkdownDocument& document() const { return m_document; }

    // What is at `point` (relative to the top left of the rendered text).
    Hit hitAt(const QPointF& point) const;
    // Scrolls the sideways-scrolling block (code, block formula, table) under `point`; true when it moved.
    bool scrollSideways(const QPointF& point, qreal dx);
    // The picture addresses shown (the list lays the row out again when one arrives).
    QSet<QString> imageUrls() const;

    // What was laid out, in painting order, for tests: "text", "label", "chip", "formula", "image",
    // "copy", "checkbox", "fill"; `text` is a label's or chip's text, an image's address; `error` marks
    // what is drawn in the error colour; `mono` what is drawn in the monospace font.
    struct Piece {
        QString kind;
        QString text;
        QRectF rect;
        bool error = false;
        bool mono = false;
        bool scrolls = false;
    };
    QList<Piece> pieces() const;

    struct Item;
    const std::vector<Item>& items() const;

private:
    struct State;

    MarkdownDocument m_document;
    QSizeF m_size;
    std::unique_ptr<State> m_state;
};
