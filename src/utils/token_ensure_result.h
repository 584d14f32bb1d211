#pragma once

// The answer of every token check or renewal: (false, false) a failure, (true, false) a valid token left as
// it was, (true, true) a renewed token (the hub then binds its session to it again).
struct TokenEnsureResult {
    bool ok = false;
    bool changed = false;

    bool operator==(const TokenEnsureResult&) const = default;
};
