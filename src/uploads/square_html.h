#pragma once

#include "models/avatar_media_model.h"

#include <QList>
#include <QString>

#include <optional>

// The HTML form of square posts: one "<p>" per non-empty line, then one picture block per stored picture
// whose "data-square-" attributes name the stored file. Pure string routines; nothing here renders.

// The post HTML of a text and its pictures; "" when the text is blank and no picture has a path.
QString buildSquarePublishHtml(const std::optional<QString>& content, const QList<AvatarMediaModel>& media);
// What a post shows: its trimmed HTML, or the HTML built from text and pictures when that is blank, with
// every picture's "src" made loadable.
QString buildSquareDisplayHtml(const std::optional<QString>& content,
                               const std::optional<QString>& contentHtml,
                               const QList<AvatarMediaModel>& media);
// Rewrites the "src" of every "<img" tag to a loadable address.
QString resolveSquareHtmlForDisplay(const QString& html);
// The loadable address of one stored path: absolute addresses trimmed, others resolved by provider.
QString resolveSquareImageSrc(const QString& path, const QString& providerKey);

namespace SquareHtmlText {
// "&", "<", ">" and the double quote; the single quote stays.
QString escapeHtml(const QString& text);
// The trimmed value of the first `name=` in the tag (double-, single- or un-quoted), without decoding
// character references; none when absent.
[[nodiscard]] std::optional<QString> readHtmlAttr(const QString& tag, const QString& name);
// The tag with its "src" set to the escaped address, added before the closing "/>" or ">" when missing.
QString replaceHtmlAttr(const QString& tag, const QString& url);
} // namespace SquareHtmlText
