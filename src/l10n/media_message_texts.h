#pragma once

#include <QString>

// The texts of video, audio and file messages in the active language.
namespace MediaMessageTexts {
QString videoTitle();
QString audioIdle();
QString fileUnnamed();
QString fileQueued();
QString fileLoading();
// What a failed download shows whatever went wrong: the cache's error texts are for the log, not the user.
QString fileLoadFailed();
} // namespace MediaMessageTexts
