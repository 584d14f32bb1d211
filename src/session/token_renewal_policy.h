#pragma once

class RetryPolicy;

// The token renewal's passes by user id: three in all (the first, a second on a fresh encrypted session
// 400 ms later, and a last one once the network is back within 15 s), after a failure of the network, a
// time-out or an unreadable answer, which a fresh encrypted session may cure. Only such failures keep the
// renewal's notice "temporary".
const RetryPolicy& tokenRenewalPolicy();
