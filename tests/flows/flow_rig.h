#pragma once

// The flows' world without widgets: the REST test rig (in-memory preferences and secure store, a manual
// clock the local service follows, the local service as the only API host) and a reader for the secure store.

#include "../rest/rest_rig.h"
#include "support/event_pump.h"

namespace flowtest {

using namespace resttest;

inline QString storedSecret(Rig& rig, const char* key) {
    const SecretResult result = rig.secrets->readNow(QString::fromLatin1(key));
    return result.isOk() ? result.value : QStringLiteral("<none>");
}

// Where a flow asked to go.
struct Trip {
    QString location;
    QVariantMap extra;
};

} // namespace flowtest
