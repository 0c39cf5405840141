// The table of configuration fields: one row per named field of the
// record, with its kind, its offset and the range the configuration editor
// enforces. The configuration tool shows and sets fields through it; the
// rules for texts (a stored line feed, tidy welcome lines, a path that must
// parse) are the editor's own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/cfg_file.h"

enum cfg_field_kind {
    FIELD_HEADER,        // identification text, not editable
    FIELD_CALL,          // station call sign; sets the session calls too
    FIELD_DERIVED_CALL,  // a session call derived from the station call
    FIELD_MACRO,         // function-key macro, shown and set as macro text
    FIELD_PATH_TEXT,     // beacon path: text that must parse as a path
    FIELD_LINE_TEXT,     // beacon message: a non-empty text ends with a line feed
    FIELD_WELCOME_LINE,  // welcome line: as a line text, then the lines are tidied
    FIELD_COUNT,         // a count the editor computes, not editable
    FIELD_DECIMAL,       // 16-bit number shown in decimal
    FIELD_HEX,           // 8- or 16-bit number shown in hex (ports, masks, colours)
    FIELD_FLAG,          // 16-bit flag shown as YES or NO
    FIELD_DRIVES,        // drive mask shown and set as letters
};

struct cfg_field {
    std::string name;
    size_t offset;
    uint16_t size;
    cfg_field_kind kind;
    uint32_t min;
    uint32_t max;
};

// Every field, in record order.
const std::vector<cfg_field> &cfg_fields();
// The field of that name, or nullptr.
const cfg_field *find_cfg_field(const std::string &name);
// The field's value as text.
std::string cfg_field_text(const config_record &rec, const cfg_field &f);
// Sets the field from text with the editor's checks; 0 with `error` set when
// the value is refused (the record is then unchanged).
int set_cfg_field(config_record &rec, const cfg_field &f, const std::string &value,
                  std::string &error);
// Reads a number as the editor's number entry does: 0x hex, leading 0
// octal, else decimal. 0 when the text is not a number of that form.
int parse_cfg_number(const std::string &text, uint32_t &value);
// The welcome-screen tidy: n_welcome_lines becomes the number of the last
// non-empty line and the empty lines before it a single line feed.
void tidy_welcome_lines(config_record &rec);
