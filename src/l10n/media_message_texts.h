#pragma once

#include <QString>

// The texts of video, audio and file messages in the active language.
namespace MediaMessageTexts {
QString videoTitle();
QString audioIdle();
QString fileUnnamed();
QString fileQueued();
QString fileLoading();
// "Load failed, tap to retry" with ": " and the error when there is one.
QString fileLoadFailed(const QString& error);
} // namespace MediaMessageTexts
