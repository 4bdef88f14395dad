/*
 * Builds tool argument words so each value is attached to its option, an empty value becomes a
 * separate empty word, and a capture becomes an absolute path or its held descriptor's path.
 */
#include "wireshark/tool_words.hpp"

namespace trellisan {

void append_option(std::vector<std::string>& words, std::string_view option, std::string_view value) {
    if (value.empty()) {
        words.emplace_back(option);
        words.emplace_back();
        return;
    }
    std::string word(option);
    word += value;
    words.push_back(std::move(word));
}

void append_capture(std::vector<std::string>& words, std::string_view capture) {
    // Standard input has no path to resolve, so "-" passes through unchanged and becomes the word
    // "-r-".
    if (capture == "-") return append_option(words, "-r", capture);
    int held = held_capture_descriptor(capture);
    append_option(words, "-r", held >= 0 ? descriptor_path(held) : absolute_tool_path(capture));
}

}  // namespace trellisan
