#pragma once

// Reads the system's font configuration on a thread of its own. Reading it (some ms of configuration files)
// otherwise happens on the UI thread when the first page lays out its first text, right on the way to the
// first frame. Call once at start, before the application object exists; later users find it loaded, or,
// if they come first, the library settles which of two loads it keeps.
void startFontConfigurationWarmUp();
