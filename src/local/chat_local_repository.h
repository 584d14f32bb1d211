#pragma once

// The local chat repository lives with the other repositories; this path stays for its earlier callers.
#include "repositories/chat_local_repository.h"
