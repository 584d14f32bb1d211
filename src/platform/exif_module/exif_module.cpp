// The shared module that reads EXIF tags with exiv2. It is built apart from the client and loaded on first
// use (platform/exif_reader), so exiv2 never loads at start. One C entry point: it reports how many EXIF
// tags the picture carries and the printed values of the few tags the picture viewers show.

#include <exiv2/exiv2.hpp>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

namespace {

const char* const kKeys[] = {"Exif.Image.DateTime",       "Exif.Image.Model",       "Exif.Photo.ISOSpeedRatings",
                             "Exif.Photo.FNumber",        "Exif.Photo.ExposureTime", "Exif.Photo.FocalLength"};

char* copyOut(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) {
        std::memcpy(out, text.c_str(), text.size() + 1);
    }
    return out;
}

// One line per entry: tabs and line breaks inside a value would break the format.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

std::once_flag g_muted;

} // namespace

// Returns 0 with "<number of EXIF tags>\n" followed by "<key>\t<printed value>\n" lines in *out; 2 with the
// reason in *out when the bytes are no picture exiv2 reads. *out is freed with pelora_exif_free.
extern "C" __attribute__((visibility("default"))) int pelora_exif_read(const unsigned char* data,
                                                                       unsigned long size, char** out) {
    *out = nullptr;
    // The library's own warnings about odd files would flood the log; failures come back as exceptions.
    std::call_once(g_muted, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
    try {
        if (size == 0 || size > 0x7fffffffUL) {
            *out = copyOut("no picture data");
            return 2;
        }
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(data, static_cast<long>(size));
        if (!image.get()) {
            *out = copyOut("not a picture");
            return 2;
        }
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        std::string result = std::to_string(exif.count()) + '\n';
        for (const char* key : kKeys) {
            const Exiv2::ExifData::const_iterator found = exif.findKey(Exiv2::ExifKey(key));
            if (found == exif.end()) {
                continue;
            }
            result += std::string(key) + '\t' + oneLine(found->print(&exif)) + '\n';
        }
        *out = copyOut(result);
        return 0;
    } catch (const std::exception& error) {
        *out = copyOut(error.what());
        return 2;
    } catch (...) {
        // Reported to the caller through the return code and text.
        *out = copyOut("unknown failure");
        return 2;
    }
}

extern "C" __attribute__((visibility("default"))) void pelora_exif_free(char* text) {
    std::free(text);
}
