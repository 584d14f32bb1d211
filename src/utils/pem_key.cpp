/*
 * Recognises, cleans and converts RSA public keys between two PEM forms. Both converters first
 * isolate a block, falling back to the normalised text, and decide by the BEGIN marker whether
 * there is anything to convert. They then decode the Base64 body and either wrap the DER in outer
 * elements or step through those elements to the inner key. A failure there is not signalled: the
 * caller gets normalised text back. The RSAPublicKey parser, by contrast, throws.
 */
#include "utils/pem_key.h"

#include <QRegularExpression>
#include <QStringList>

#include <stdexcept>

namespace {

// A DER length at `pos` (short or long form); advances `pos` past it. False when malformed or truncated.
bool readDerLength(const QByteArray& der, qsizetype& pos, qsizetype& length) {
    if (pos >= der.size()) {
        return false;
    }
    // A first byte under 0x80 is the length itself; otherwise its low seven bits count the length
    // bytes that follow. For 82 01 0A the count is 2 and the value 0x010A, or 266.
    const auto first = quint8(der[pos++]);
    if (first < 0x80) {
        length = first;
        return true;
    }
    const int count = first & 0x7f;
    // A count of 0 is the indefinite form, which DER does not allow. The limit of 4 keeps the
    // value within 32 bits, and the size check keeps the loop inside the buffer. Whether the
    // content itself fits is left to the caller.
    if (count == 0 || count > 4 || pos + count > der.size()) {
        return false;
    }
    quint64 value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | quint8(der[pos++]);
    }
    length = qsizetype(value);
    return true;
}

QByteArray derLength(qsizetype length) {
    if (length < 0x80) {
        return QByteArray(1, char(length));
    }
    QByteArray bytes;
    // Prepending the low byte each time gives big-endian order with no leading zeros: 266 becomes
    // 01 0A, and the count byte 0x82 goes in front.
    for (auto rest = quint64(length); rest > 0; rest >>= 8) {
        bytes.prepend(char(rest & 0xff));
    }
    bytes.prepend(char(0x80 + bytes.size()));
    return bytes;
}

QByteArray derElement(quint8 tag, const QByteArray& content) {
    return char(tag) + derLength(content.size()) + content;
}

QString frame(const QString& begin, const QString& body, const QString& end) {
    return begin + QLatin1Char('\n') + body + QLatin1Char('\n') + end;
}

} // namespace

bool PemKey::holdsSpkiBegin(const QString& text) {
    // Does not match the other form, where "RSA " stands between BEGIN and PUBLIC, so the two
    // markers tell the forms apart.
    return text.contains(QLatin1String("BEGIN PUBLIC KEY"));
}

bool PemKey::holdsPkcs1Begin(const QString& text) {
    return text.contains(QLatin1String("BEGIN RSA PUBLIC KEY"));
}

QString PemKey::normalizePem(const QString& text) {
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.remove(QLatin1Char('\r'));
    out.remove(QChar(0xFEFF));
    return out.trimmed();
}

std::optional<QString> PemKey::extractPemBlock(const QString& text) {
    static const QRegularExpression block(QStringLiteral("-----BEGIN (?:RSA )?PUBLIC KEY-----\\n"
                                                         "([A-Za-z0-9+/=\\n]+)\\n"
                                                         "-----END (?:RSA )?PUBLIC KEY-----"));
    // The pattern knows only LF line ends, so the text has to be normalised before matching.
    const QString normalized = normalizePem(text);
    const auto match = block.match(normalized);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    QStringList lines;
    for (const QString& line : match.captured(1).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) {
            lines << trimmed;
        }
    }
    const bool pkcs1 = holdsPkcs1Begin(normalized);
    return frame(pkcs1 ? pkcs1Begin : spkiBegin, lines.join(QLatin1Char('\n')), pkcs1 ? pkcs1End : spkiEnd);
}

QString PemKey::wrapBase64(const QString& base64, int width) {
    QStringList lines;
    // `width` must be above 0, since it is the loop's step. 130 characters at width 64 give lines
    // of 64, 64 and 2.
    for (qsizetype i = 0; i < base64.size(); i += width) {
        lines << base64.mid(i, width);
    }
    return lines.join(QLatin1Char('\n'));
}

QByteArray PemKey::bodyBytes(const QString& block) {
    QString joined;
    for (const QString& line : block.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("-----"))) {
            continue;
        }
        joined += line.trimmed();
    }
    // A stray character gives an empty result instead of partly decoded bytes, and the converters
    // take empty as unreadable.
    auto decoded = QByteArray::fromBase64Encoding(joined.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

QString PemKey::toPkcs8PublicKeyPem(const QString& text) {
    const QString block = extractPemBlock(text).value_or(normalizePem(text));
    if (holdsSpkiBegin(block)) {
        return normalizePem(block);
    }
    if (!holdsPkcs1Begin(block)) {
        return normalizePem(block);
    }
    const QByteArray pkcs1 = bodyBytes(block);
    if (pkcs1.isEmpty()) {
        return normalizePem(block);
    }
    // SubjectPublicKeyInfo { AlgorithmIdentifier { rsaEncryption, NULL }, BIT STRING { 0 unused, RSAPublicKey
    // } }
    static const QByteArray rsaAlgorithm = QByteArray::fromHex("300d06092a864886f70d0101010500");
    const QByteArray spki = derElement(0x30, rsaAlgorithm + derElement(0x03, QByteArray(1, '\0') + pkcs1));
    return frame(spkiBegin, wrapBase64(QString::fromLatin1(spki.toBase64())), spkiEnd);
}

QString PemKey::toPkcs1PublicKeyPem(const QString& text) {
    const QString block = extractPemBlock(text).value_or(normalizePem(text));
    const QString unchanged = normalizePem(block);
    if (holdsPkcs1Begin(block) || !holdsSpkiBegin(block)) {
        return unchanged;
    }
    const QByteArray der = bodyBytes(block);
    qsizetype pos = 0;
    qsizetype length = 0;
    if (pos >= der.size() || quint8(der[pos++]) != 0x30 || !readDerLength(der, pos, length)) {
        return unchanged;
    }
    const qsizetype outerEnd = pos + length;
    if (outerEnd > der.size()) {
        return unchanged;
    }
    if (pos >= outerEnd || quint8(der[pos++]) != 0x30 || !readDerLength(der, pos, length)) {
        return unchanged;
    }
    pos += length; // the algorithm identifier
    if (pos >= outerEnd || quint8(der[pos++]) != 0x03 || !readDerLength(der, pos, length)) {
        return unchanged;
    }
    // At least one byte is needed before der[pos] is read: it holds the number of unused bits,
    // which must be 0 and is not part of the key, hence the +1 and -1 below.
    if (length < 1 || pos + length > outerEnd || der[pos] != '\0') {
        return unchanged;
    }
    const QByteArray pkcs1 = der.mid(pos + 1, length - 1);
    return frame(pkcs1Begin, wrapBase64(QString::fromLatin1(pkcs1.toBase64())), pkcs1End);
}

PemKey::RsaPublicNumbers PemKey::parsePkcs1RsaPublicKeyDer(const QByteArray& der) {
    qsizetype pos = 0;
    qsizetype length = 0;
    if (der.isEmpty() || quint8(der[pos++]) != 0x30) {
        throw std::runtime_error("Invalid RSAPublicKey: not a SEQUENCE");
    }
    if (!readDerLength(der, pos, length)) {
        throw std::runtime_error("Invalid RSAPublicKey: missing modulus");
    }
    // Moves the shared `pos` on, so the calls must follow the order of the encoding, modulus then
    // exponent. A leading zero as in 00 C3 keeps a DER integer positive and is dropped; a lone
    // zero byte stays.
    auto readInteger = [&](const char* missing) {
        if (pos >= der.size() || quint8(der[pos++]) != 0x02 || !readDerLength(der, pos, length) ||
            length < 1 || pos + length > der.size()) {
            throw std::runtime_error(missing);
        }
        QByteArray value = der.mid(pos, length);
        pos += length;
        // Unsigned big-endian: drop the sign padding.
        while (value.size() > 1 && value[0] == '\0') {
            value.remove(0, 1);
        }
        return value;
    };
    RsaPublicNumbers numbers;
    numbers.modulus = readInteger("Invalid RSAPublicKey: missing modulus");
    numbers.exponent = readInteger("Invalid RSAPublicKey: missing exponent");
    return numbers;
}
