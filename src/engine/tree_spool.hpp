#pragma once
// Packet trees kept on disk while a capture is read: the pass appends each packet's tree
// once, as the JSON text the tree sidecar holds, and messages keep only where it is. So
// memory does not grow with the trees of a large capture, and a writer reads a flow's
// trees back when it needs them.

#include "common/result.hpp"
#include "engine/flow_message.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace trellisan::engine {

class TreeSpool {
public:
    // A spool in `folder` (the output folder, so that the trees count against the disk the
    // outputs go to). Its file is created exclusively under a hidden name and unlinked at
    // once: it has no name while in use, and nothing is left behind on any path, a killed
    // process included.
    static Result<std::shared_ptr<TreeSpool>> create(const std::string& folder);

    TreeSpool(const TreeSpool&) = delete;
    TreeSpool& operator=(const TreeSpool&) = delete;
    ~TreeSpool();

    Result<TreeRef> append(std::string_view json);
    // The text of one appended tree, into `out` (its old content replaced).
    Status read(const TreeRef& ref, std::string& out);
    // Bytes appended so far.
    uint64_t size() const { return flushed_ + pending_.size(); }

private:
    TreeSpool(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}
    Status flush();
    Error write_error(int err) const;

    int fd_ = -1;
    std::string folder_;
    std::string pending_;
    uint64_t flushed_ = 0;
};

}  // namespace trellisan::engine
