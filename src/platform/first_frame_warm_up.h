#pragma once

// Work the first frame needs that can run beside the UI thread, on a thread of its own: reading the system's
// font configuration, and once the application object has its platform, listing the installed fonts into Qt's
// font database and connecting to the session bus (the accessibility bridge's first need). All of it
// otherwise happens on the UI thread while the first page is built. Call once at start, before the
// application object exists; later users find the work done, or wait for it. The thread is joined when the
// event loop quits, before the platform goes.
void startFirstFrameWarmUp();
