// The client does not link libqrencode, so that starting it does not load it: these are the library functions
// the program calls, under their own names and with qrencode.h's signatures, each forwarding to the library
// loaded on first use (qrencode_library.h). QrCodes::encode checks that it loads before it calls either.

#include "platform/qrencode_library.h"

#include "utils/lazy_library.h"

#include <qrencode.h>

QRcode* QRcode_encodeString(const char* string, int version, QRecLevel level, QRencodeMode hint,
                            int casesensitive) {
    return PELORA_FORWARD_TO(qrencodeLibrary(), QRcode_encodeString)(string, version, level, hint,
                                                                     casesensitive);
}
void QRcode_free(QRcode* qrcode) {
    PELORA_FORWARD_TO(qrencodeLibrary(), QRcode_free)(qrcode);
}
