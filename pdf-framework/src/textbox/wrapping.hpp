#pragma once
// Greedy line filling one span at a time, so that a caller who needs only the first lines
// of a long text can stop feeding it.

#include <vector>

#include "pdf/textbox.hpp"

namespace pdf::detail {

class LineWrapper {
public:
    // With `code_breaks_at_spaces`, a code line wider than the line is wrapped at its spaces.
    LineWrapper(TextContext& ctx, float font_size, float max_width, bool code_breaks_at_spaces = false);
    void add(TextSpan span);
    // Ends the line being filled.
    void finish();
    // The spans of the line being filled, not yet in `lines`.
    const Line& open_line() const { return cur_; }

    std::vector<Line> lines;  // the finished lines, in order

private:
    // A span that opens a list item sets the indent of the item's lines.
    void open_item(const ListMarker& marker);
    void push_line();
    void end_flags();
    void place(std::vector<TextSpan>& pieces, float Z);
    std::vector<TextSpan> code_line_pieces(const TextSpan& span, float Z);

    TextContext& ctx_;
    float font_size_, max_width_, sw_;
    bool code_breaks_at_spaces_;
    Line cur_;
    float S_ = 0;
    float indent_ = 0;
    float X_;
};

}  // namespace pdf::detail
