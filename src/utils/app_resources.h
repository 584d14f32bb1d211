#pragma once

// Registers the bundled files (":/assets/...", ":/icons/..."). They are compiled into the static client
// library, whose registration the linker drops unless something calls it. Safe to call often.
void initAppResources();
