// Writes the writer's movies and hostile files into the folder given, one file each.
#include "svga_writer.h"

#include <QDir>
#include <QFile>

#include <cstdio>

// Returns 2 for a wrong argument count, 1 when the folder or a file can't be made, and 0 once all
// are written. A failure stops the run and leaves the files already written in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Making "." creates the folder itself with any missing parents, and succeeds if it already
    // exists.
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    svgawriter::MovieSpec small;
    small.frames = 4;
    small.imageSize = QSize(8, 8);
    svgawriter::MovieSpec arcs = small;
    // Mixes relative commands with tightly packed numbers: "l-3-3" is -3, -3, and the arc from
    // 10,10 by 40,0 ends at 50,10.
    arcs.path = "M10 10a20 10 30 1 0 40 0s5 5 10 0t10 10h5v5l-3-3zM0 0c1 2 3 4 5 6";
    const std::pair<const char*, QByteArray> files[] = {
        {"three_seconds.svga", svgawriter::threeSecondMovie()},
        {"small.svga", svgawriter::movie(small)},
        {"arcs.svga", svgawriter::movie(arcs)},
        // The message alone: the fuzz target compresses each input as well.
        {"small.message", svgawriter::movieMessage(small)},
        {"arcs.message", svgawriter::movieMessage(arcs)},
        {"many_sprites.svga", svgawriter::manySprites(600)},
        {"huge_image_header.svga", svgawriter::hugeImageHeader()},
        {"truncated.svga", svgawriter::truncatedMovie()},
        {"version1.svga", svgawriter::version1Zip()},
    };
    for (const auto& [name, bytes] : files) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        // Opening truncates an older file of that name; a short write or -1 differs from the size
        // and counts as failure.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", name);
            return 1;
        }
    }
    return 0;
}
