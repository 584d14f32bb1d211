#pragma once

#include <QString>

// A LIKE pattern matching texts that begin with `prefix`, for "LIKE ? ESCAPE '\'": the prefix's own
// '\', '%' and '_' are escaped so they match only themselves.
QString likePrefixPattern(const QString& prefix);
