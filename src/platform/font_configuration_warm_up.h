#pragma once

// Reads the system's font configuration on a thread of its own, and once the application object has its
// platform, lists the installed fonts into Qt's font database there too. Both otherwise happen on the UI
// thread when the first page measures its first text, right on the way to the first frame. Call once at
// start, before the application object exists; later users find the work done, or wait for it. The thread
// is joined when the event loop quits, before the platform goes.
void startFontConfigurationWarmUp();
