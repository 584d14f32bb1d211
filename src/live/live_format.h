#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

// The one text form of each kind of number on the live screens, and the address of a stored live picture
// or animation. Money is formatted by formatLiveMoney (live/live_money.h).

// An absolute http(s) address for a stored path or address; none for blanks and for a relative path no
// configured provider resolves (a loader is never handed a relative path).
std::optional<QString> liveMediaUrl(const std::optional<QString>& raw);

// Below 10000 as it is; then tenths of 万, from 100000000 on tenths of 亿.
QString formatLiveCount(qint64 count);
// A rank or wealth value: as an integer when it is whole, else with two decimals (1200, 12.50).
QString formatLiveAmount(double amount);
// Whole minutes and seconds, each at least two digits ("01:15", "62:05"); a negative count gives "00:00".
QString formatLiveMinutesSeconds(qint64 seconds);
// A span as a sentence gives it: "5 分钟" when whole minutes, "30 秒" under a minute, else "1 分 30 秒", so
// a half minute never reads as a whole one. A negative count gives "0 秒".
QString formatLiveSpan(qint64 seconds);
// "mm:ss", or "h:mm:ss" from an hour on. A negative count (a start ahead of this clock) gives "00:00".
QString formatLiveDuration(qint64 seconds);
// "yyyy-MM-dd HH:mm" in the time's own zone; "-" for none.
QString formatLiveTime(const std::optional<QDateTime>& time);
// A member's or sender's id text as a user id: only plain decimal digits worth more than 0 name one (no sign,
// no spaces, nothing past 64 bits).
std::optional<qint64> liveUserId(const QString& text);
