#pragma once

#include <QString>
#include <QStringView>

#include <string_view>

// Texts from outside (service messages, names, notices) are cut before a label lays them out: laying out
// megabytes of text blocks the UI thread for seconds. What is stored keeps its full value.
namespace ShownText {

// A refusal or failure message in a toast or snack bar: a sentence or two.
inline constexpr qsizetype messageChars = 500;
// A user, room or group name on one line.
inline constexpr qsizetype nameChars = 100;
// A live room's title: the host types up to 64 characters as a person sees them, and an emoji sequence
// is up to 16 units, so a title typed whole is kept whole.
inline constexpr qsizetype titleChars = 1024;
// A preview on one line: more than the widest line shows, so eliding still decides where it ends.
inline constexpr qsizetype lineChars = 300;
// A message body its bubble renders whole (Markdown included): far more than anyone types, far less than
// stalls a layout. A longer body shows only its start as plain text, and the whole in a viewer on request.
inline constexpr qsizetype bodyChars = 65536;
// The start of a longer body in its bubble: enough to know what it is, well under a screenful.
inline constexpr qsizetype bodyStartChars = 1000;
inline constexpr qsizetype bodyStartLines = 20;
// A notice or announcement shown whole in a dialog.
inline constexpr qsizetype noticeChars = 5000;

// Texts cut where they arrive, before a model keeps them (a title or name of megabytes would be kept,
// copied and stored whole otherwise): names and titles `nameChars`, descriptions, announcements and notices
// `noticeChars`, a profile's signature `lineChars`.

// `text` when it has at most `maxChars` characters, else its first `maxChars` (never half a surrogate pair)
// followed by an ellipsis.
QString cut(QStringView text, qsizetype maxChars);
// cut() of UTF-8 `utf8`, converting only the head that can hold `maxChars` characters: a text of
// megabytes costs no more than its head.
QString cutUtf8(std::string_view utf8, qsizetype maxChars);
// As cut(), and also ended before the `maxLines`th line break (without the blank space before it).
QString cutLines(QStringView text, qsizetype maxChars, qsizetype maxLines);
// The start of `text` on one line: cut() at `maxChars`, each line break a space.
QString oneLine(QStringView text, qsizetype maxChars);

// `text` as a directional isolate: a bidi override or embedding inside it cannot reorder what stands around
// it (a name before a preview, the lines after it). Isolates the text leaves open are closed, and a closing
// isolate mark that closes none of its own is dropped, so the text cannot end the isolate early.
QString isolated(QStringView text);
// Each line of `text` isolated on its own, so an override on one line reorders no other.
QString isolatedLines(QStringView text);
// `text` with its directional marks, embeddings, overrides and isolates shown as visible marks ("[RLO]"):
// for a file name or an address, where reordering would pass one for another ("invoice_[RLO]fdp.exe").
QString withVisibleDirectionMarks(QStringView text);

} // namespace ShownText
