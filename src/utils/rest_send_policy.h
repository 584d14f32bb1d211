#pragma once

class RetryPolicy;

// The REST request's tries (CryptoSessionManager::send): two in all, the second at once on a fresh encrypted
// session, after a failure of the network or a time-out.
const RetryPolicy& restSendPolicy();
