/*
 * Reads amounts from JSON and typed text into whole cents, scales them by a rate and writes them
 * back as JSON or text. Decimal text, JSON floats and typed input all meet in LiveMoney::parse, so
 * they round alike, while JSON integers are multiplied directly. parse reports unreadable or too
 * large input as none, which the JSON readers turn into 0. On the way out, formatLiveMoney also
 * does the work for coins and percentages.
 */
#include "live/live_money.h"

#include "live/live_json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace {

constexpr qint64 kMaxCents = std::numeric_limits<qint64>::max();

// Cents of a double, or none outside the range.
std::optional<qint64> centsOfDouble(double units) {
    // Range is checked before the cast, since converting a double outside it is undefined. The
    // upper bound is 2^63 and excluded, because the largest qint64 has no exact double; -2^63 is
    // exact and allowed.
    const double cents = std::round(units * 100.0);
    if (!std::isfinite(cents) || cents >= 9223372036854775808.0 || cents < -9223372036854775808.0) {
        return std::nullopt;
    }
    return qint64(cents);
}

} // namespace

std::optional<LiveMoney> LiveMoney::parse(QStringView text) {
    text = text.trimmed();
    bool negative = false;
    // The sign is taken off first, so rounding works on the magnitude: "-1.005" becomes -101
    // cents, away from zero.
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    // Plain decimals are read digit by digit, so "1.005" is the half it says and no float can shift it.
    qint64 whole = 0;
    // The first two decimals go into fraction, the third only decides roundUp, and later ones are
    // checked as digits but change nothing: "1.2349" gives 1, 23 and no rounding, so 123 cents.
    qint64 fraction = 0;
    int fractionDigits = 0;
    bool seenPoint = false;
    bool roundUp = false;
    bool anyDigit = false;
    bool plain = !text.isEmpty();
    for (const QChar c : text) {
        if (c == u'.' && !seenPoint) {
            seenPoint = true;
            continue;
        }
        if (c < u'0' || c > u'9') {
            plain = false;
            break;
        }
        anyDigit = true;
        const int digit = c.unicode() - u'0';
        if (!seenPoint) {
            // Tested before multiplying, as signed overflow is undefined. It keeps whole at least
            // one unit below the limit, leaving room for 99 cents and the rounding cent.
            if (whole > (kMaxCents / 100 - 1 - digit) / 10) {
                return std::nullopt;
            }
            whole = whole * 10 + digit;
        } else if (fractionDigits < 2) {
            fraction = fraction * 10 + digit;
            ++fractionDigits;
        } else if (fractionDigits == 2) {
            roundUp = digit >= 5;
            ++fractionDigits;
        }
    }
    if (plain && anyDigit) {
        // Missing decimals are filled up, so the 5 of "12.5" counts as 50 cents.
        for (; fractionDigits < 2; ++fractionDigits) {
            fraction *= 10;
        }
        // The rounding cent may carry into the units: "0.995" is 99 + 1 = 100 cents.
        qint64 cents = whole * 100 + fraction + (roundUp ? 1 : 0);
        return LiveMoney{negative ? -cents : cents};
    }
    // Exponents and the like go through a double.
    bool ok = false;
    // "1e3" arrives here and gives 100000 cents. Empty text, a lone point or a second point also
    // get here and fail the conversion.
    const double units = text.toDouble(&ok);
    if (!ok) {
        return std::nullopt;
    }
    const std::optional<qint64> cents = centsOfDouble(negative ? -units : units);
    if (!cents) {
        return std::nullopt;
    }
    return LiveMoney{*cents};
}

LiveMoney LiveMoney::fromJson(const Json& value) {
    if (value.is_number_integer()) {
        // Unsigned values are compared as unsigned: read as qint64, one above its range would turn
        // negative and pass for a small amount.
        if (value.is_number_unsigned()) {
            const std::uint64_t units = value.get<std::uint64_t>();
            return units > std::uint64_t(kMaxCents / 100) ? LiveMoney{} : LiveMoney{qint64(units) * 100};
        }
        const qint64 units = value.get<qint64>();
        return (units > kMaxCents / 100 || units < -(kMaxCents / 100)) ? LiveMoney{} : LiveMoney{units * 100};
    }
    if (value.is_number_float()) {
        // The shortest text of the double is what the service wrote; read it as a decimal.
        const double units = value.get<double>();
        if (!std::isfinite(units)) {
            return {};
        }
        // The double 1.005 times 100 falls just below 100.5 and would round to 100; its text
        // "1.005" gives 101. Very large values dump with an exponent, which parse handles too.
        return parse(QString::fromStdString(value.dump())).value_or(LiveMoney{});
    }
    if (value.is_string()) {
        return parse(QString::fromStdString(value.get_ref<const std::string&>())).value_or(LiveMoney{});
    }
    return {};
}

LiveMoney LiveMoney::fromJsonAt(const Json& object, std::string_view key) {
    const Json* value = LiveJson::find(object, key);
    return value ? fromJson(*value) : LiveMoney{};
}

std::optional<LiveMoney> LiveMoney::optionalAt(const Json& object, std::string_view key) {
    const Json* value = LiveJson::find(object, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    // Unreadable text such as "abc" is present and so gives 0, not none.
    return fromJson(*value);
}

LiveMoney::Json LiveMoney::toJson() const {
    // Whole amounts go out as JSON integers: 500 cents is 5, while 1450 is 14.5.
    if (cents % 100 == 0) {
        return Json(cents / 100);
    }
    return Json(double(cents) / 100.0);
}

LiveMoney LiveMoney::times(double rate) const {
    // The rate in millionths, so the product is an integer count; halves round away from zero.
    if (!std::isfinite(rate) || std::fabs(rate) > 1e6) {
        return {};
    }
    const qint64 micros = qint64(std::llround(rate * 1'000'000.0));
    const __int128 product = __int128(cents) * micros;
    // Division truncates toward zero, so the half takes the product's sign. For 14.50 at 0.01:
    // 1450 * 10000 = 14500000, plus 500000, divided by 1000000 is 15 cents.
    const __int128 half = product >= 0 ? 500'000 : -500'000;
    return LiveMoney{qint64((product + half) / 1'000'000)};
}

QString formatLiveMoney(LiveMoney amount) {
    // The sign is written separately because -5 / 100 is 0 and would lose it; the padded remainder
    // then gives "-0.05".
    const qint64 magnitude = amount.cents < 0 ? -amount.cents : amount.cents;
    return QStringLiteral("%1%2.%3")
        .arg(amount.cents < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QString formatLiveCoins(LiveMoney amount) {
    if (amount.cents % 100 == 0) {
        return QString::number(amount.cents / 100);
    }
    return formatLiveMoney(amount);
}

LiveMoney readTypedLiveAmount(QStringView text) {
    text = text.trimmed();
    constexpr qsizetype kMaxIntegerDigits = 12;
    const qsizetype point = text.indexOf(u'.');
    const QStringView whole = point < 0 ? text : text.left(point);
    if (whole.size() > kMaxIntegerDigits) {
        bool digits = true;
        for (const QChar c : whole) {
            digits = digits && c >= u'0' && c <= u'9';
        }
        // The largest amount compares above any lower limit. It is a marker for comparison: adding
        // a positive amount to it overflows.
        return digits ? LiveMoney{kMaxCents} : LiveMoney{};
    }
    // parse alone would accept signs and exponents, so "-5" and "1e3" are stopped here. "1.2.3"
    // passes this test but fails in parse and gives 0.
    for (const QChar c : text) {
        if (c != u'.' && (c < u'0' || c > u'9')) {
            return {};
        }
    }
    return LiveMoney::parse(text).value_or(LiveMoney{});
}

QString leadingAmountInput(QStringView text) {
    qsizetype end = 0;
    bool seenPoint = false;
    int decimals = 0;
    for (; end < text.size(); ++end) {
        const QChar c = text.at(end);
        if (c == u'.' && !seenPoint) {
            seenPoint = true;
            continue;
        }
        // Stops at the first character that does not fit: "12.345" keeps "12.34" and "1.2.3" keeps
        // "1.2". A trailing point stays, so decimals can still be typed after it.
        if (c < u'0' || c > u'9' || (seenPoint && decimals == 2)) {
            break;
        }
        if (seenPoint) {
            ++decimals;
        }
    }
    return text.left(end).toString();
}

QString formatLivePercent(double rate) {
    if (!std::isfinite(rate)) {
        return QStringLiteral("0");
    }
    // Millionths of the rate are ten-thousandths of a percent; two decimals of the percent are their
    // hundredths, rounded half away from zero.
    const qint64 micros = std::llround(rate * 1'000'000.0);
    // 0.12345 is 123450 millionths; plus 50 and divided by 100 that is 1235, shown as "12.35".
    const qint64 hundredths = (micros >= 0 ? micros + 50 : micros - 50) / 100;
    QString text = formatLiveMoney(LiveMoney{hundredths});
    // The text still has its point here, which stops the loop before the integer part: "10.00"
    // shrinks to "10." and then to "10", not "1".
    while (text.endsWith(u'0')) {
        text.chop(1);
    }
    if (text.endsWith(u'.')) {
        text.chop(1);
    }
    return text;
}
