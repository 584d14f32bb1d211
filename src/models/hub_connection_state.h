#pragma once

// The hub connection's state; a plain type so that pages can show it without the hub's headers.
// Declared order matters: the connection-state view reads the index.
enum class SignalRConnectionState { disconnected, connecting, connected, reconnecting, failed };
