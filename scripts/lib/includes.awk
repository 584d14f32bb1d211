# Shared by scripts/check-layers and scripts/folder-graph: reads the layer table and resolves the project's
# includes the way the compiler does (a quoted name in the including file's folder first, then below src/; an
# angle-bracket name below src/ only), so both see the same edges. Run from src/ with the file list as the
# variable "files" and the table as "table"; each input file is a source file.

function normalise(path,    n, parts, out, i, k) {
    n = split(path, parts, "/")
    k = 0
    for (i = 1; i <= n; i++) {
        if (parts[i] == "." || parts[i] == "") continue
        if (parts[i] == "..") { if (k > 0) k--; continue }
        out[++k] = parts[i]
    }
    path = ""
    for (i = 1; i <= k; i++) path = path (i > 1 ? "/" : "") out[i]
    return path
}
function dirOf(path) { return sub(/\/[^\/]*$/, "", path) ? path : "." }
function layerOf(path,    i, best, bestLen) {
    best = ""; bestLen = -1
    for (i = 1; i <= nPrefix; i++)
        if (index(path, prefix[i]) == 1 && length(prefix[i]) > bestLen) { best = prefixLayer[i]; bestLen = length(prefix[i]) }
    return best
}
# The table folder that holds a file (the longest prefix), which is the unit of the folder rules.
function tableFolderOf(path,    i, best, bestLen) {
    best = ""; bestLen = -1
    for (i = 1; i <= nPrefix; i++)
        if (index(path, prefix[i]) == 1 && length(prefix[i]) > bestLen) { best = prefix[i]; bestLen = length(prefix[i]) }
    sub(/\/$/, "", best)
    return best
}
# The project file an include line names, or "" for a system or unknown header.
function resolvedInclude(line, file,    name, quoted, candidate) {
    quoted = (line ~ /^[ \t]*#[ \t]*include[ \t]*"/)
    name = line
    sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", name)
    sub(/[">].*$/, "", name)
    if (quoted) {
        candidate = normalise(dirOf(file) "/" name)
        if (candidate in known) return candidate
    }
    candidate = normalise(name)
    return (candidate in known) ? candidate : ""
}
function readTable(    line, w, n, i) {
    while ((getline line < table) > 0) {
        n = split(line, w, /[ \t]+/)
        if (w[1] == "layer") {
            rank[w[2]] = ++nLayer; side[w[2]] = w[3]
            for (i = 4; i <= n; i++) { prefix[++nPrefix] = w[i]; prefixLayer[nPrefix] = w[2] }
        } else if (w[1] == "pair") {
            pairLine[++nPair] = w[2] SUBSEP w[3]
            pairReason[nPair] = (n >= 4)
        }
    }
    close(table)
}
function readFiles(    line) {
    while ((getline line < files) > 0) known[line] = 1
    close(files)
}
