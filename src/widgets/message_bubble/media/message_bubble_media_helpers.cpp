/*
 * Colours and corner radii that the painting of media rows shares; both functions compute from
 * their arguments alone and keep no state.
 */
#include "widgets/message_bubble/media/message_bubble_media_helpers.h"

#include "theme/theme_tokens.h"

namespace MessageBubbleMediaHelpers {

QColor incomingBubbleColor(const ThemeTokens& theme) {
    const ColorScheme& s = theme.scheme;
    if (theme.isDark()) {
        return s.surfaceContainerHighest.isValid() ? s.surfaceContainerHighest : s.surface;
    }
    // Weight of the primary colour in each channel: primary 0.2 over surface 1.0 gives 0.016 +
    // 0.92 = 0.936.
    const qreal a = 0.08;
    return QColor::fromRgbF(float(s.primary.redF() * a + s.surface.redF() * (1 - a)),
                            float(s.primary.greenF() * a + s.surface.greenF() * (1 - a)),
                            float(s.primary.blueF() * a + s.surface.blueF() * (1 - a)));
}

BubbleCorners mediaClipRadius(bool forwarded) {
    BubbleCorners corners{12, 12, 12, 12};
    if (forwarded) {
        corners.topLeft = 0;
        corners.topRight = 0;
    }
    return corners;
}

} // namespace MessageBubbleMediaHelpers
