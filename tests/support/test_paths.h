#pragma once

#include <QString>

// Files of the checkout and the build a test reads, found through the environment CTest gives every test
// rather than compiled-in paths: a compile line that names no absolute path is the same in every checkout,
// so a fresh clone reuses the compiler cache.

// `relative` under the checkout's root, e.g. "tests/crypto/fixtures".
QString testSourcePath(const QString& relative);

// The local service's command-line program of this build.
QString localServiceProgram();
