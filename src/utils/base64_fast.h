#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Standard Base64 with padding, written for large texts: one pass, straight into the output buffer.
namespace Base64Fast {

// Appends the encoding of `data` to `out`.
void appendEncoded(QByteArray& out, QByteArrayView data);

// Decodes canonical Base64 (length a multiple of 4, "=" only as the last one or two characters, no other
// character outside the alphabet) into `out`. False, with `out` unspecified, for anything else: callers that
// must accept looser forms fall back to a general decoder.
bool decodeCanonical(QByteArrayView text, QByteArray& out);

} // namespace Base64Fast
