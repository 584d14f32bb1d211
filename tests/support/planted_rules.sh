# Shared by the tests of the source checkers: each case copies screens/ and widgets/, plants one file, and runs
# the checker named in $checker (a script under scripts/) on the copy. Source it after setting root and checker.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fresh_copy() {
    rm -rf "$work/src"
    mkdir -p "$work/src"
    cp -a "$root/src/screens" "$root/src/widgets" "$work/src/"
}

plant() { printf '%s\n' "$2" >"$work/src/$1"; }

# fails <name> <file> <content> <message part>
fails() {
    local out
    fresh_copy
    plant "$2" "$3"
    if out=$("$root/scripts/$checker" "$work/src" 2>&1) || ! grep -qF -- "$4" <<<"$out"; then
        echo "FAIL $1: expected $checker to fail with: $4"
        echo "$out" | tail -5
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}

# passes <name> <file> <content>
passes() {
    local out
    fresh_copy
    plant "$2" "$3"
    if ! out=$("$root/scripts/$checker" "$work/src" 2>&1); then
        echo "FAIL $1: expected $checker to pass"
        echo "$out" | tail -5
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}

# Ends the test: fails when a case did.
finish() {
    if [ $failures -gt 0 ]; then
        echo "$failures case(s) failed"
        exit 1
    fi
}
