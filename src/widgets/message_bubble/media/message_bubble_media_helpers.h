#pragma once

#include "widgets/message_bubble/message_bubble.h"

#include <QColor>

struct ThemeTokens;

namespace MessageBubbleMediaHelpers {

// Others' bubbles: the primary colour at 8 % over the surface in a light theme, the highest container
// colour (the surface without one) in a dark one.
QColor incomingBubbleColor(const ThemeTokens& theme);

// Corners of media content: 12 px all round; a forwarded message keeps only the bottom two rounded.
BubbleCorners mediaClipRadius(bool forwarded);

} // namespace MessageBubbleMediaHelpers
