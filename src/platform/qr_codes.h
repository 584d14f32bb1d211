#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QImage;
class QObject;

// A QR code's modules: `size` × `size`, row by row, true for a dark module. No quiet zone.
struct QrMatrix {
    int size = 0;
    std::vector<bool> modules;

    bool dark(int x, int y) const { return modules[std::size_t(y) * std::size_t(size) + std::size_t(x)]; }
};

// Drawing QR codes and finding them in pictures. The encoder is the system's QR library and the decoder lives in
// our QR module; both load the first time they are used.
namespace QrCodes {

enum class Level { low, medium, quartile, high };

// The code of `text` (UTF-8) at the error correction `level`; none when the text is empty or too long for
// that level, or the library is missing (logged).
std::optional<QrMatrix> encode(const QString& text, Level level = Level::high);

// The texts of the QR codes found in `image`, in the order found; empty when there is none or the decoder is
// missing (logged). Blocks: for workers.
QStringList decode(const QImage& image);

// Reads the picture file and decodes it on a worker; empty when the file is no picture or holds no code.
QCoro::Task<QStringList> decodeFile(QString path);

} // namespace QrCodes

// The camera looking for QR codes. Frames are decoded on a worker, one at a time; frames that arrive while one
// is decoded are dropped. Like VideoEngine it carries no Qt signals across the module's boundary: the owner sets
// a listener and hears from it on the thread that owns the scanner.
class QrCameraScanner {
public:
    enum class Torch { off, on, unavailable };
    enum class Facing { front, back, other };

    struct Listener {
        // The texts of the codes in one frame, not empty.
        std::function<void(const QStringList& texts)> detected;
        // The camera stopped or could not start.
        std::function<void(const QString& error)> failed;
    };

    virtual ~QrCameraScanner() = default;

    virtual void setListener(Listener listener) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual Torch torch() const = 0;
    virtual void toggleTorch() = 0;
    virtual Facing facing() const = 0;
    // The next camera of the machine, when there is more than one.
    virtual void switchCamera() = 0;
    // The live picture, filling its area cropped to cover; a widget of the module handed through as a plain
    // object that the ui side casts back. Owned by the scanner until reparented, deleted with it in any case.
    virtual QObject* view() = 0;
};

// Makes scanners: from our QR module, or from a maker tests install. `create` gives null and the reason in
// `error` when there is no camera or the module is missing.
class QrCameraScanners {
public:
    using Maker = std::function<std::unique_ptr<QrCameraScanner>(QString& error)>;

    static std::unique_ptr<QrCameraScanner> create(QString& error);
    static void setMaker(Maker maker);
};
