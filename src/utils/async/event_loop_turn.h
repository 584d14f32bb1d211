#pragma once

#include <QCoro/QCoroTask>

// Long work that must run on the UI thread is cut into slices with this between them, so the window keeps
// painting and taking input. It is no timing rule: it waits for nothing but one turn of the event loop.
QCoro::Task<> nextEventLoopTurn();
