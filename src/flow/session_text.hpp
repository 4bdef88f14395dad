#pragma once
// The two lines that open every output of one session (its key and how it ended), and
// the title of a diagram drawn later from a flow file.

#include "engine/flow_message.hpp"
#include "engine/session.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace trellisan {

// "Session key: {key}", then " ({type})" when the session has a type.
std::string session_key_line(const engine::Session& session);

// "Session Result: {category}", the reason and the span; a timeout reads with an em dash
// and an "active span".
std::string session_result_line(std::string_view category, const std::optional<std::string>& reason,
                                std::optional<double> span_seconds);

std::string session_result_line_for_session(const engine::Session& session);

// From a flow file's `session_result` text, else from a fallback category (the folder
// name), else nothing.
std::optional<std::string> session_result_line_for_flow(std::span<const engine::FlowMessage> messages,
                                                        const std::optional<std::string>& result_text,
                                                        const std::optional<std::string>& fallback_category);

struct DiagramTitle {
    std::string title;
    std::optional<std::string> folder;
};

// "type / outcome / stem" from the last folders of a flow or PDF path, else the stem.
DiagramTitle diagram_title_from_path(std::string_view path);

}  // namespace trellisan
