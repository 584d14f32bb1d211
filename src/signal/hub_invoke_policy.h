#pragma once

class RetryPolicy;

// A hub invocation (sending a message among them): two tries, the second once the connection is back, after
// a failure of the network or a time-out while the connection was down.
const RetryPolicy& hubInvokePolicy();
