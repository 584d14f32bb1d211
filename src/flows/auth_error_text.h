#pragma once

#include <QString>
#include <QtGlobal>

// The text a sign-in page shows for a failed service answer: the service's own message when the code is 0
// or more and the message says something (not a transport marker); otherwise the fixed server-error text.
QString resolveApiErrorMessage(qint64 code, const QString& message);
