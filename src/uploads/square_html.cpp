/*
 * Builds the HTML of a square post from its text and pictures, and rewrites picture addresses so
 * that the HTML can be displayed. Publishing writes the stored path into both the src and a data
 * attribute of each picture. Display starts from given or freshly built HTML, reads the stored
 * path and provider back from each picture tag, resolves them through the upload configuration and
 * replaces only the src. The data attributes of pictures built here survive this, so their HTML
 * can be resolved again from the stored path.
 */
#include "uploads/square_html.h"

#include "models/upload_config.h"

#include <QRegularExpression>

namespace {

bool isAbsoluteAddress(const QString& path) {
    for (const char* scheme : {"http://", "https://", "file://", "content://"}) {
        if (path.startsWith(QLatin1String(scheme))) {
            return true;
        }
    }
    return false;
}

// The three capture groups stand for double-quoted, single-quoted and bare values, and just one of
// them takes part in a match. The raw string has its own delimiter because the pattern itself
// contains a parenthesis followed by a quote.
QRegularExpression attrPattern(const QString& name) {
    return QRegularExpression(QRegularExpression::escape(name) +
                                  QStringLiteral(R"re(\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re"),
                              QRegularExpression::CaseInsensitiveOption);
}

// Does no escaping, so the value must arrive escaped or be plain digits.
QString attribute(const char* name, const QString& value) {
    return QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name), value);
}

QString pictureBlock(const AvatarMediaModel& media) {
    using SquareHtmlText::escapeHtml;
    QString path = media.path.trimmed();
    if (path.isEmpty()) {
        return {};
    }
    // Stored paths are written root-relative, so "a/b.png" becomes "/a/b.png".
    if (!path.startsWith(u'/')) {
        path.prepend(u'/');
    }
    const QString key = media.providerKey ? media.providerKey->trimmed() : QString();
    const QString fileName = escapeHtml(media.fileName.value_or(QStringLiteral("image")));
    QString block = QStringLiteral("<p><img");
    block += attribute("src", escapeHtml(path));
    block += attribute("data-square-path", escapeHtml(path));
    // A missing or blank provider is written out as "local", the same default the display side
    // falls back to.
    block += attribute("data-square-provider-key", escapeHtml(key.isEmpty() ? QStringLiteral("local") : key));
    block += attribute("data-square-file-name", fileName);
    // An unknown, zero or negative size leaves the attribute out.
    if (media.fileSize && *media.fileSize >= 1) {
        block += attribute("data-square-file-size", QString::number(*media.fileSize));
    }
    block +=
        attribute("data-square-mime-type", escapeHtml(media.mimeType.value_or(QStringLiteral("image/jpeg"))));
    block += attribute("alt", fileName);
    block += QStringLiteral("/></p>");
    return block;
}

} // namespace

namespace SquareHtmlText {

QString escapeHtml(const QString& text) {
    QString out = text;
    // The ampersand must be replaced first; otherwise the "&" of a fresh "&lt;" would be escaped
    // again into "&amp;lt;".
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

std::optional<QString> readHtmlAttr(const QString& tag, const QString& name) {
    const QRegularExpressionMatch m = attrPattern(name).match(tag);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    // capturedStart is -1 for a group that took no part, which tells an unused group from an empty
    // quoted value; the latter is returned as "" and not as absent.
    for (int group = 1; group <= 3; ++group) {
        if (m.capturedStart(group) >= 0) {
            return m.captured(group).trimmed();
        }
    }
    return QString();
}

QString replaceHtmlAttr(const QString& tag, const QString& url) {
    const QString src = QStringLiteral("src=\"%1\"").arg(escapeHtml(url));
    const QRegularExpressionMatch m = attrPattern(QStringLiteral("src")).match(tag);
    QString out = tag;
    // The whole attribute is replaced, name and quotes included, so a single-quoted or bare src
    // comes out double-quoted.
    if (m.hasMatch()) {
        return out.replace(m.capturedStart(0), m.capturedLength(0), src);
    }
    // The self-closing ending is tested before the plain one because it also ends in ">", and the
    // new src would otherwise land after the slash. Text with neither ending is returned
    // unchanged.
    if (out.endsWith(QLatin1String("/>"))) {
        out.chop(2);
        return out + u' ' + src + QStringLiteral(" />");
    }
    if (out.endsWith(u'>')) {
        out.chop(1);
        return out + u' ' + src + u'>';
    }
    return out;
}

} // namespace SquareHtmlText

QString buildSquarePublishHtml(const std::optional<QString>& content, const QList<AvatarMediaModel>& media) {
    QString html;
    const QString text = content.value_or(QString()).trimmed();
    if (!text.isEmpty()) {
        static const QRegularExpression lineFeeds(QStringLiteral("\n+"));
        // A run of line feeds counts as one break, and trimming each piece removes the carriage
        // return of Windows line ends. "a\r\n\r\nb" gives two paragraphs, since the piece holding
        // just a carriage return is dropped.
        for (const QString& piece : text.split(lineFeeds)) {
            const QString line = piece.trimmed();
            if (!line.isEmpty()) {
                html += QStringLiteral("<p>") + SquareHtmlText::escapeHtml(line) + QStringLiteral("</p>");
            }
        }
    }
    for (const AvatarMediaModel& m : media) {
        html += pictureBlock(m);
    }
    return html;
}

QString buildSquareDisplayHtml(const std::optional<QString>& content,
                               const std::optional<QString>& contentHtml,
                               const QList<AvatarMediaModel>& media) {
    QString html = contentHtml.value_or(QString()).trimmed();
    // Stored HTML wins whenever it is not blank; text and pictures are then ignored.
    if (html.isEmpty()) {
        html = buildSquarePublishHtml(content, media);
    }
    return resolveSquareHtmlForDisplay(html);
}

QString resolveSquareImageSrc(const QString& path, const QString& providerKey) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    if (isAbsoluteAddress(trimmed)) {
        return UploadConfig::normalizeClientUrl(trimmed);
    }
    const QString key = providerKey.trimmed();
    return UploadConfig::resolveMediaUrl(trimmed, key.isEmpty() ? QStringLiteral("local") : key);
}

QString resolveSquareHtmlForDisplay(const QString& html) {
    if (html.trimmed().isEmpty()) {
        return html;
    }
    using SquareHtmlText::readHtmlAttr;
    static const QRegularExpression imgTag(QStringLiteral(R"(<img\b[^>]*>)"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = imgTag.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Copies the stretch between the previous tag and this one unchanged, then moves past this
        // tag so that nothing is lost or copied twice.
        out += QStringView(html).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const QString tag = m.captured();
        // The src is used only when the data attribute is absent. If that attribute is present but
        // empty, the path is empty and the tag is kept as it stands.
        const QString path = readHtmlAttr(tag, QStringLiteral("data-square-path"))
                                 .value_or(readHtmlAttr(tag, QStringLiteral("src")).value_or(QString()))
                                 .trimmed();
        if (path.isEmpty()) {
            out += tag;
            continue;
        }
        QString key =
            readHtmlAttr(tag, QStringLiteral("data-square-provider-key")).value_or(QString()).trimmed();
        if (key.isEmpty()) {
            key = QStringLiteral("local");
        }
        const QString address = resolveSquareImageSrc(path, key);
        // A resolved address that differs from the stored path is used. Otherwise an absolute path
        // is written back as it is, and a relative one that resolved to nothing new becomes
        // root-relative.
        if (!address.isEmpty() && address != path) {
            out += SquareHtmlText::replaceHtmlAttr(tag, address);
        } else if (isAbsoluteAddress(path)) {
            out += SquareHtmlText::replaceHtmlAttr(tag, path);
        } else {
            out += SquareHtmlText::replaceHtmlAttr(tag, path.startsWith(u'/') ? path : u'/' + path);
        }
    }
    // Adds the rest after the last tag; without a picture tag this is the entire input.
    out += QStringView(html).mid(last);
    return out;
}
