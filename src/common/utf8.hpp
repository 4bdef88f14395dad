#pragma once
// UTF-8 checks and conversions on byte strings.

#include <cstdint>
#include <string>
#include <string_view>

namespace trellisan::utf8 {

bool is_valid(std::string_view bytes);

// Replaces every maximal invalid sequence by U+FFFD, as lossy decoders do.
std::string to_valid(std::string_view bytes);

// Text from outside (a file name, a setting) as a console line may quote it: control
// characters (C0, DEL, C1) shown as `\n`, `\t`, `\r` or `\xHH`, invalid UTF-8 as U+FFFD, so
// that it can neither steer the terminal nor start a line of its own.
std::string visible(std::string_view bytes);
// The same, with line feeds and tabs kept: for text that is laid out in lines by nature (a
// tool's stderr), whose lines a reader may take apart again.
std::string visible_keeping_lines(std::string_view bytes);

// Decodes the code point starting at `pos` and advances `pos`. Invalid bytes decode
// as U+FFFD and advance by one.
char32_t decode(std::string_view s, size_t& pos);

void append(std::string& out, char32_t cp);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// Unicode White_Space property.
bool is_white_space(char32_t cp);
// Removes leading and trailing White_Space characters.
std::string_view trim(std::string_view s);

// Terminal columns the text takes: East Asian wide and fullwidth characters two,
// combining marks, format and control characters none, everything else one.
size_t display_width(std::string_view s);

}  // namespace trellisan::utf8
