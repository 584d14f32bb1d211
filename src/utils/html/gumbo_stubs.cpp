// The client does not link gumbo, so that starting it does not load it: these are the library functions the
// program calls, under their own names and with gumbo.h's signatures, each forwarding to the library loaded
// on first use (gumbo_library.h). parseAllowedHtml checks that it loads before it calls any of them. The
// default options are data, which no stub can forward; allowed_html.cpp reads them from the library.

#include "utils/html/gumbo_library.h"

#include "utils/lazy_library.h"

#include <gumbo.h>

// Tags
const char* gumbo_normalized_tagname(GumboTag tag) {
    return PELORA_FORWARD_TO(gumboLibrary(), gumbo_normalized_tagname)(tag);
}
void gumbo_tag_from_original_text(GumboStringPiece* text) {
    PELORA_FORWARD_TO(gumboLibrary(), gumbo_tag_from_original_text)(text);
}

// Parsing
GumboOutput* gumbo_parse_with_options(const GumboOptions* options, const char* buffer, size_t buffer_length) {
    return PELORA_FORWARD_TO(gumboLibrary(), gumbo_parse_with_options)(options, buffer, buffer_length);
}
void gumbo_destroy_output(const GumboOptions* options, GumboOutput* output) {
    PELORA_FORWARD_TO(gumboLibrary(), gumbo_destroy_output)(options, output);
}
