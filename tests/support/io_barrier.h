#pragma once

namespace localsvc {
class LocalService;
}

// Barriers for absence checks: once they return, whatever the cause under test set off has had its chance
// to reach the other side, so a count taken after them is final.

// Handles posted events and waits until no REST request is in flight, then handles what the answers
// posted. False when requests are still running after `realTimeoutMs`.
bool settleRequests(int realTimeoutMs = 10000);

// One hub call of the signed-in client and its answer over its hub connection: every invocation the client
// sent before has reached `service`, and every event the service sent before has been handled. The call
// repeats the scene the service already has for the connection (the chat list's when it has none), so it
// changes nothing a test looks at. False when the call failed.
bool hubRoundTrip(localsvc::LocalService& service);
