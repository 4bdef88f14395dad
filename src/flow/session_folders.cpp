/*
 * Maps session type names to folder slugs, computed once over all of a tracker's sessions so that
 * names which slugify alike stay apart, and builds each session's output folder from that one map.
 */
#include "flow/session_folders.hpp"

#include "cli/paths.hpp"
#include "common/file_io.hpp"

namespace trellisan {

SessionFolders::SessionFolders(const engine::SessionTracker& tracker) {
    std::vector<std::string> names;
    for (const engine::Session* s : engine::collect_sessions(tracker)) names.emplace_back(s->type_name());
    slugs_ = session_type_slugs(names);
}

std::string SessionFolders::type_slug(std::string_view type) const {
    auto it = slugs_.find(std::string(type));
    // A type the tracker did not hold gets the plain slug of its name, without the separation the
    // shared map gives.
    return it != slugs_.end() ? it->second : trellisan::type_slug(type);
}

Result<std::string> SessionFolders::folder(const std::string& output_dir, std::string_view type,
                                           std::string_view outcome) const {
    std::string folder = file_io::join_path(file_io::join_path(output_dir, type_slug(type)), outcome_slug(outcome));
    TRY(check_output_path(output_dir, folder));
    return folder;
}

}  // namespace trellisan
