#pragma once

#include <QByteArray>
#include <QPainterPath>
#include <QString>

// SVG path data (M L H V C S Q T A Z, absolute and relative) read into a painter path, bounded: at most
// `maxCommands` drawing commands, implicit repetitions counted. Gives false with the reason on malformed
// data, a non-finite number or too many commands.
bool parseSvgPath(const QByteArray& data, int maxCommands, QPainterPath& path, QString& error);
