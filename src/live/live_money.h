#pragma once

#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <optional>
#include <string_view>

// An amount of money (or coins) in whole cents. The wire carries decimals; reading rounds them to the
// nearest cent once, so sums, comparisons and fees stay exact (in doubles a 0.01 fee on 14.50 is 0.14).
struct LiveMoney {
    using Json = nlohmann::ordered_json;

    qint64 cents = 0;

    static constexpr LiveMoney fromCents(qint64 cents) { return LiveMoney{cents}; }
    static constexpr LiveMoney fromUnits(qint64 units) { return LiveMoney{units * 100}; }
    // A JSON number or numeric text, to the nearest cent (halves away from zero); anything else, and an
    // amount no 64-bit count of cents holds, reads as 0.
    static LiveMoney fromJson(const Json& value);
    static LiveMoney fromJsonAt(const Json& object, std::string_view key);
    // None when the key is missing or null.
    static std::optional<LiveMoney> optionalAt(const Json& object, std::string_view key);
    // The decimal text read the same way; none when it is not one.
    static std::optional<LiveMoney> parse(QStringView text);

    // The number the wire takes: the units with at most two decimals.
    Json toJson() const;
    // `rate` (a fraction such as 0.01) of this amount, to the nearest cent, computed in whole cents.
    LiveMoney times(double rate) const;

    LiveMoney operator+(LiveMoney other) const { return {cents + other.cents}; }
    LiveMoney operator-(LiveMoney other) const { return {cents - other.cents}; }
    LiveMoney& operator+=(LiveMoney other) {
        cents += other.cents;
        return *this;
    }
    LiveMoney& operator-=(LiveMoney other) {
        cents -= other.cents;
        return *this;
    }
    auto operator<=>(const LiveMoney&) const = default;
};

// The amount with exactly two decimals: 12.5 gives "12.50", -0.05 gives "-0.05".
QString formatLiveMoney(LiveMoney amount);
// A whole amount without decimals, any other with two: 5 gives "5", 5.5 "5.50", 0.01 "0.01".
QString formatLiveCoins(LiveMoney amount);

// The amount a user typed: plain digits with at most one point, to the cent. More than 12 integer digits
// read as above every limit (no float or overflow can make them small); anything else reads as 0.
LiveMoney readTypedLiveAmount(QStringView text);
// The leading part of `text` that an amount field keeps: digits, at most one point and two decimals.
QString leadingAmountInput(QStringView text);
// A fee rate as a percentage: two decimals of the rate in millionths, trailing zeros and a bare point
// dropped (0.05 gives "5", 0.055 "5.5", 0.1234 "12.34").
QString formatLivePercent(double rate);
