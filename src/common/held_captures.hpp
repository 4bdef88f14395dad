#pragma once
// Captures read through the descriptor they were judged on. A capture's path is looked up
// again by every tool run that reads it, and by then it may name a FIFO, on which tshark
// waits for ever. So a capture judged fit is held open, and each run of this thread that
// would read it by path is told "/dev/fd/N" instead: that opens the very file that was
// judged. Messages still name the capture's path.

#include "common/file_io.hpp"
#include "common/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// `path` taken from the working directory when it is relative, without resolving links
// or "..", so that it names the same file; an empty path stays empty.
std::string absolute_tool_path(std::string_view path);

// The name under which a child reads our descriptor `fd` handed to it: "/dev/fd/{fd}".
// Reading it opens the very file the descriptor holds, whatever its path names by then.
std::string descriptor_path(int fd);

// `text` (a tool's message) with each mention of descriptor_path(fd) replaced by `name`,
// so that the user reads the capture's own name.
std::string name_descriptor(std::string text, int fd, std::string_view name);

// The captures one call or command holds, for the runs of the thread that holds them;
// each is let go (and closed) when this goes.
class HeldCaptures {
public:
    HeldCaptures() = default;
    HeldCaptures(HeldCaptures&& o) noexcept : held_(std::move(o.held_)) {}
    HeldCaptures& operator=(HeldCaptures&& o) noexcept;
    HeldCaptures(const HeldCaptures&) = delete;
    HeldCaptures& operator=(const HeldCaptures&) = delete;
    ~HeldCaptures() { release(); }

    // Opens `path` and judges it (file_io::open_for_reader); the descriptor now held, or the
    // reason alone (the program's own descriptor shortage as it is).
    Result<int> hold(const std::string& path);
    bool empty() const { return held_.empty(); }

private:
    void release();
    std::vector<file_io::Descriptor> held_;
};

// "Cannot read capture {path}: {reason}" ("flow" for `what` "flow")
Error unreadable_capture_error(const std::string& path, std::string_view reason, std::string_view what = "capture");

// Judges a capture the user named as a run will read it: fails with unreadable_capture_error
// when it is unfit or names nothing ("it does not exist"), and with the program's own
// descriptor shortage as it is (the capture may be fine). With `into`, a fit capture stays
// held there; else it is let go at once.
// `what` names the file in the failure: a flow the program reads itself is judged alike.
Status check_named_capture(const std::string& path, HeldCaptures* into = nullptr, std::string_view what = "capture");

// check_named_capture on each of `paths`, all held at once: for the one capture of a tool.
Result<HeldCaptures> hold_captures(const std::vector<std::string>& paths);
// check_named_capture on each of `paths` in turn, none kept: a batch of any size needs one
// descriptor at a time.
Status check_captures(const std::vector<std::string>& paths);

// The descriptor this thread holds for `path` (as written, or taken from the working
// directory), or -1.
int held_capture_descriptor(std::string_view path);

// Whether this process is a run the MCP server started (told by
// TRELLISAN_INTERNAL_HOLD_INPUTS): it holds its captures and reads none it does not hold.
bool reads_only_held_captures();

// The held descriptors that `argv` names: a word that is, or ends in, "/dev/fd/N".
std::vector<int> held_descriptors_named(const std::vector<std::string>& argv);

// `text` with each mention of a held descriptor replaced by its capture's path.
std::string name_held_captures(std::string text);

}  // namespace trellisan
