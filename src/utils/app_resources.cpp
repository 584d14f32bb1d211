/*
 * Runs the resource registration once, on the first call only.
 */
#include "utils/app_resources.h"

#include <QtGlobal>

void initAppResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(registered);
}
