#pragma once
// The folders a walk over the served tree has already been in, by device and inode, so
// that links looping back into the tree, or naming a folder seen under another name, do
// not make the walk see one folder twice. Safe to share between the walk's threads.

#include <mutex>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace trellisan::serve {

class VisitedFolders {
public:
    // True the first time a folder is offered: by its status, or by a descriptor open on it
    // (false when its status cannot be read).
    bool first_visit(const struct stat& st);
    bool first_visit(int fd);

private:
    std::mutex mutex_;
    std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace trellisan::serve
