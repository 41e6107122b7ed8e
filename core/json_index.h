// A strict reading of a small JSON text that must hold one object: the
// syntax check behind the configuration files, and a flat index of every
// value in it, so that callers can say where a value sits ("a.b[2].c") and
// what the text around it holds without building a tree of their own.
//
// The grammar is RFC 8259's, with two allowances: a UTF-8 byte order mark
// before the object, and nothing else. Nesting deeper than
// json_max_depth is refused rather than followed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/alloc.h"

const uint32_t json_max_depth = 64;

enum class json_type : uint8_t { object, array, string, number, literal };

// One value of the text. Nodes stand in document order, a container before
// its children, so a node's children follow it and its whole subtree is the
// run of nodes up to the next one at its depth or above.
struct json_node {
    const char *value;     // its first character
    const char *end;       // one past its last character
    const char *name;      // a member: its key's first character inside the quotes; else null
    uint32_t name_length;  // bytes of the key as written (escapes not decoded)
    int32_t parent;        // index of the containing node; -1 for the top object
    uint32_t position;     // an array element: its index in the array; a member: its index among the members
    json_type type;
    // A member: its key as a JSON reader reads it (escapes decoded),
    // NUL-terminated, in the index's own storage; else null. A key that
    // would hold a control character or half of a surrogate pair stays as
    // written here, and name_fault points at that character in name.
    const char *key;
    uint32_t key_length;
    const char *name_fault;
};

struct json_index {
    heap_array<json_node> nodes;
    size_t count = 0;
    heap_array<char> keys;  // the members' keys, each NUL-terminated
};

// Where and why the text is not one JSON object: the line and column (both
// from 1; lines end at LF, CR LF or a lone CR; columns in characters, a byte
// order mark at the start not counted) of the first character that does not
// fit, and a few words.
//
// Two faults are placed by the value they stand in when the text is JSON
// but for them: a control character inside a text, written as it is (such
// as a tab), and a bare word where a value belongs (yes, NaN, True). Then
// node is the index of the value that holds the fault (for a control
// character in a key, the member it names) and the index is kept filled,
// so that the caller can say whose value it is; else node is -1.
enum class json_fault : uint8_t { other, control_character, bare_word };

struct json_syntax_error {
    uint64_t line = 0;
    uint64_t column = 0;
    const char *what = "";
    json_fault fault = json_fault::other;
    int64_t node = -1;
    bool in_name = false;    // the control character stands in the member's key
    uint32_t character = 0;  // the control character
};

enum class json_index_status : uint8_t { ok, syntax, out_of_memory };

// Checks the NUL-terminated text and, when it is one JSON object with blanks
// around it, fills index. On syntax, *error says where; index is then empty
// unless error->node places the fault (above).
json_index_status json_index_build(const char *text, json_index *index, json_syntax_error *error);

// Index of the node whose value starts at value, or -1.
int64_t json_index_find(const json_index &index, const char *value);

// Whether node `inner` lies inside node `outer` (or is it).
bool json_index_within(const json_index &index, size_t inner, size_t outer);

// The line and column of position p in text, as json_syntax_error counts them.
void json_text_position(const char *text, const char *p, uint64_t *line, uint64_t *column);

// The path of a node from the top object, into out (capacity bytes): the
// members' keys as read joined by '.', array elements as "[i]"; "" for the
// top object. Bytes that are not UTF-8 are shown as "\xHH", so the path is
// UTF-8 whatever the text holds; a path that does not fit is cut on a
// character and ends in "...".
void json_node_path(const json_index &index, size_t node, char *out, size_t capacity);

// The value's text as typed, for a message: blank runs outside its texts
// become one space, bytes that are not UTF-8 are shown as "\xHH", and a text
// longer than limit bytes is cut on a character boundary and ends in "...".
// NUL-terminated in out (capacity bytes, at least limit + 4).
void json_node_excerpt(const json_node &node, char *out, size_t capacity, size_t limit);
