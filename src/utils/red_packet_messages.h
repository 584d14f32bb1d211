#pragma once

#include <QLocale>
#include <QString>

// The service's English answer to a red-packet claim, in Chinese when the interface language is Chinese;
// trimmed otherwise, and an unknown answer as the service wrote it (trimmed).
QString localizeRedPacketGrabMessage(const QLocale& locale, const QString& message);
