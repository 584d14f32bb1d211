/*
 * Turns environment variables into test paths, and ends the process with a message naming the
 * variable when one is unset or empty.
 */
#include "support/test_paths.h"

#include <QDir>
#include <QtGlobal>

namespace {

QString required(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) {
        qFatal("%s is not set: run the test through ctest", name);
    }
    return value;
}

} // namespace

QString testSourcePath(const QString& relative) {
    return QDir(required("PELORA_SOURCE_DIR")).filePath(relative);
}

QString localServiceProgram() {
    return required("PELORA_LOCAL_SERVICE_EXE");
}
