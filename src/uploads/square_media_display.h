#pragma once

#include "models/avatar_media_model.h"

#include <QString>

// The thumbnail address of a stored picture: the path's extension becomes "_thumb.jpg" (scheme, host,
// query and fragment kept). Blank, unparsable or extension-less addresses come back trimmed.
QString resolveSquareImageThumbnailUrl(const QString& url);

// How a stored picture reference of the square is shown: its full address and its thumbnail's.
class SquareMediaDisplay {
public:
    explicit SquareMediaDisplay(AvatarMediaModel media)
        : m_media(std::move(media)) {}

    // The trimmed path; full http(s) addresses as they are, anything else resolved against its provider.
    QString displayUrl() const;
    // An image MIME type, or without one a picture extension of the path.
    bool supportsThumbnail() const;
    // The thumbnail address when the medium has one, else the display address.
    QString thumbnailDisplayUrl() const;

private:
    AvatarMediaModel m_media;
};
