#pragma once

#include <QtGlobal>

// Resident memory of this process (the client and the in-process local service together), read from /proc,
// for tests that bound what a hostile answer costs.
namespace ResidentMemory {

// Bytes resident now; -1 when unknown.
qint64 currentBytes();
// Of those, the bytes of the process's own data (heap, stacks), without the pages of libraries and files it
// has touched, which grow with every code path first taken; -1 when unknown.
qint64 anonymousBytes();
// The highest resident size since the last resetPeak(); -1 when unknown.
qint64 peakBytes();
// Starts a new peak at the current size (the kernel's high-water mark); false when the kernel refuses.
bool resetPeak();

} // namespace ResidentMemory
