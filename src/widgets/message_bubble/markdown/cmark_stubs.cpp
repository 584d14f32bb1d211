// The client does not link cmark-gfm or its extensions library, so that starting it loads neither: these
// are the library functions the program calls, under their own names and with their headers' signatures,
// each forwarding to the library loaded on first use (cmark_library.h). MarkdownDocument::parse checks that
// both load before it calls any of them.

#include "widgets/message_bubble/markdown/cmark_library.h"

#include "utils/lazy_library.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

namespace {

// A stub must name the library that exports its function: `core()` for cmark-gfm.h and the
// extension API, `extensionsLibrary()` for the core extensions header at the end.
LazyLibrary& core() {
    return cmarkLibrary();
}
LazyLibrary& extensionsLibrary() {
    return cmarkExtensionsLibrary();
}

} // namespace

// cmark-gfm.h: memory, lists
cmark_mem* cmark_get_default_mem_allocator() {
    return PELORA_FORWARD_TO(core(), cmark_get_default_mem_allocator)();
}
// Returns the list's head. With a null `head` the new element becomes the head, which is how
// `makeExtension` builds its list of one character.
cmark_llist* cmark_llist_append(cmark_mem* mem, cmark_llist* head, void* data) {
    return PELORA_FORWARD_TO(core(), cmark_llist_append)(mem, head, data);
}

// cmark-gfm.h: creating, destroying and walking nodes
cmark_node* cmark_node_new_with_mem(cmark_node_type type, cmark_mem* mem) {
    // The node starts detached; the matchers return theirs to the inline parser, which links it
    // into the tree.
    return PELORA_FORWARD_TO(core(), cmark_node_new_with_mem)(type, mem);
}
// Frees the children too. MarkdownDocument::parse calls it on the root only after the Builder has
// copied what it needs into QStrings.
void cmark_node_free(cmark_node* node) {
    PELORA_FORWARD_TO(core(), cmark_node_free)(node);
}
// Null after the last sibling, which ends the Builder's loops over blocks, rows and cells.
cmark_node* cmark_node_next(cmark_node* node) {
    return PELORA_FORWARD_TO(core(), cmark_node_next)(node);
}
cmark_node* cmark_node_first_child(cmark_node* node) {
    return PELORA_FORWARD_TO(core(), cmark_node_first_child)(node);
}

// cmark-gfm.h: the iterator, which walks a tree of any depth without recursion
cmark_iter* cmark_iter_new(cmark_node* root) {
    // The caller owns the iterator and must release it with `cmark_iter_free`.
    return PELORA_FORWARD_TO(core(), cmark_iter_new)(root);
}
void cmark_iter_free(cmark_iter* iter) {
    PELORA_FORWARD_TO(core(), cmark_iter_free)(iter);
}
// A node that can hold children gives an ENTER and an EXIT event, a leaf such as text only ENTER,
// and the walk ends with DONE. `Builder::inlines` drops a style again on EXIT.
cmark_event_type cmark_iter_next(cmark_iter* iter) {
    return PELORA_FORWARD_TO(core(), cmark_iter_next)(iter);
}
cmark_node* cmark_iter_get_node(cmark_iter* iter) {
    return PELORA_FORWARD_TO(core(), cmark_iter_get_node)(iter);
}
// With the EXIT event, the walk goes on after `current` and skips its children. The Builder uses
// this once it has handled a whole subtree, such as a picture's alternative text.
void cmark_iter_reset(cmark_iter* iter, cmark_node* current, cmark_event_type event_type) {
    PELORA_FORWARD_TO(core(), cmark_iter_reset)(iter, current, event_type);
}

// cmark-gfm.h: accessors
cmark_node_type cmark_node_get_type(cmark_node* node) {
    return PELORA_FORWARD_TO(core(), cmark_node_get_type)(node);
}
// Node types of extensions have no constants in cmark-gfm.h, so `isType` compares this name, for
// example "table" or "tasklist".
const char* cmark_node_get_type_string(cmark_node* node) {
    return PELORA_FORWARD_TO(core(), cmark_node_get_type_string)(node);
}
// The pointer belongs to the node and can be null for a type without a literal, so callers check
// it and copy the text.
const char* cmark_node_get_literal(cmark_node* node) {
    return PELORA_FORWARD_TO(core(), cmark_node_get_literal)(node);
}
// Returns 0 for node types that carry no literal. `newNode` therefore uses it for text and code
// only and gives other types string content.
int cmark_node_set_literal(cmark_node* node, const char* content) {
    return PELORA_FORWARD_TO(core(), cmark_node_set_literal)(node, content);
}
int cmark_node_get_heading_level(cmark_node* node) {
    return PELORA_FORWARD_TO(core(), cmark_node_get_heading_level)(node);
}
cmark_list_type cmark_node_get_list_type(cmark_node* node) {
    return PELORA_FORWARD_TO(core(), cmark_node_get_list_type)(node);
}
// The Builder stores this as the list's `level`: an ordered list starting at 3 gets 3, while a
// bullet list gets -1 without asking.
int cmark_node_get_list_start(cmark_node* node) {
    return PELORA_FORWARD_TO(core(), cmark_node_get_list_start)(node);
}
// The whole info string: for `cpp demo` the Builder keeps only `cpp` as the language.
const char* cmark_node_get_fence_info(cmark_node* node) {
    return PELORA_FORWARD_TO(core(), cmark_node_get_fence_info)(node);
}
const char* cmark_node_get_url(cmark_node* node) {
    return PELORA_FORWARD_TO(core(), cmark_node_get_url)(node);
}
const char* cmark_node_get_title(cmark_node* node) {
    return PELORA_FORWARD_TO(core(), cmark_node_get_title)(node);
}

// cmark-gfm.h: parsing
cmark_parser* cmark_parser_new(int options) {
    return PELORA_FORWARD_TO(core(), cmark_parser_new)(options);
}
void cmark_parser_free(cmark_parser* parser) {
    PELORA_FORWARD_TO(core(), cmark_parser_free)(parser);
}
// `len` counts bytes of UTF-8, not characters.
void cmark_parser_feed(cmark_parser* parser, const char* buffer, size_t len) {
    PELORA_FORWARD_TO(core(), cmark_parser_feed)(parser, buffer, len);
}
// Inline parsing runs inside this call, and with it the matchers, so `t_knownName` must stay set
// until it returns. The tree is the caller's and is freed apart from the parser.
cmark_node* cmark_parser_finish(cmark_parser* parser) {
    return PELORA_FORWARD_TO(core(), cmark_parser_finish)(parser);
}

// cmark-gfm-extension_api.h: syntax extensions
cmark_syntax_extension* cmark_find_syntax_extension(const char* name) {
    // Null when no extension of that name is registered; the `Extensions` constructor then leaves
    // it out.
    return PELORA_FORWARD_TO(core(), cmark_find_syntax_extension)(name);
}
cmark_syntax_extension* cmark_syntax_extension_new(const char* name) {
    return PELORA_FORWARD_TO(core(), cmark_syntax_extension_new)(name);
}
// The type value is handed out at run time, so it cannot be a `case` label; the Builder compares
// ours with `if`. Each call makes another type, hence one call per type and process.
cmark_node_type cmark_syntax_extension_add_node(int is_inline) {
    return PELORA_FORWARD_TO(core(), cmark_syntax_extension_add_node)(is_inline);
}
void cmark_syntax_extension_set_match_inline_func(cmark_syntax_extension* extension,
                                                  cmark_match_inline_func func) {
    PELORA_FORWARD_TO(core(), cmark_syntax_extension_set_match_inline_func)(extension, func);
}
// The inline parser stops at these characters to ask the matchers. Each list element is the
// character itself cast to a pointer, not an address.
void cmark_syntax_extension_set_special_inline_chars(cmark_syntax_extension* extension,
                                                     cmark_llist* special_chars) {
    PELORA_FORWARD_TO(core(), cmark_syntax_extension_set_special_inline_chars)(extension, special_chars);
}
void cmark_syntax_extension_set_get_type_string_func(cmark_syntax_extension* extension,
                                                     cmark_get_type_string_func func) {
    PELORA_FORWARD_TO(core(), cmark_syntax_extension_set_get_type_string_func)(extension, func);
}

// cmark-gfm-extension_api.h: parsers, nodes and the inline parser as extensions see them
int cmark_parser_attach_syntax_extension(cmark_parser* parser, cmark_syntax_extension* extension) {
    // Attaching counts for this one parser, which lets a parse leave out `autolink` for a single
    // text.
    return PELORA_FORWARD_TO(core(), cmark_parser_attach_syntax_extension)(parser, extension);
}
const char* cmark_node_get_string_content(cmark_node* node) {
    return PELORA_FORWARD_TO(core(), cmark_node_get_string_content)(node);
}
// Mention and formula nodes keep their text here, and `content` reads it back.
int cmark_node_set_string_content(cmark_node* node, const char* content) {
    return PELORA_FORWARD_TO(core(), cmark_node_set_string_content)(node, content);
}
int cmark_inline_parser_get_offset(cmark_inline_parser* parser) {
    return PELORA_FORWARD_TO(core(), cmark_inline_parser_get_offset)(parser);
}
// A matcher that returns a node must first move past what it consumed: for "@bob " at offset 0 the
// new offset is 4, the space.
void cmark_inline_parser_set_offset(cmark_inline_parser* parser, int offset) {
    PELORA_FORWARD_TO(core(), cmark_inline_parser_set_offset)(parser, offset);
}
struct cmark_chunk* cmark_inline_parser_get_chunk(cmark_inline_parser* parser) {
    return PELORA_FORWARD_TO(core(), cmark_inline_parser_get_chunk)(parser);
}

// cmark-gfm-core-extensions.h, in the extensions library
void cmark_gfm_core_extensions_ensure_registered(void) {
    // Must run before `cmark_find_syntax_extension` can find "table", "strikethrough", "autolink"
    // or "tasklist".
    PELORA_FORWARD_TO(extensionsLibrary(), cmark_gfm_core_extensions_ensure_registered)();
}
uint16_t cmark_gfm_extensions_get_table_columns(cmark_node* node) {
    return PELORA_FORWARD_TO(extensionsLibrary(), cmark_gfm_extensions_get_table_columns)(node);
}
// One byte per column, 'l', 'c', 'r' or 0 for none; the array belongs to the table node.
uint8_t* cmark_gfm_extensions_get_table_alignments(cmark_node* node) {
    return PELORA_FORWARD_TO(extensionsLibrary(), cmark_gfm_extensions_get_table_alignments)(node);
}
bool cmark_gfm_extensions_get_tasklist_item_checked(cmark_node* node) {
    return PELORA_FORWARD_TO(extensionsLibrary(), cmark_gfm_extensions_get_tasklist_item_checked)(node);
}
