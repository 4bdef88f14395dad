#pragma once
// Where a run files its sessions: <output>/<type slug>/<outcome slug>. Every writer of a run
// (PDF, HTML, NDJSON, Markdown, viewers) takes the type slugs from the same sessions, so
// types whose names slugify alike ("a b", "a_b") get folders of their own and one session's
// files, and the Navigator's links to them, always share a folder.

#include "common/result.hpp"
#include "engine/session.hpp"

#include <map>
#include <string>
#include <string_view>

namespace trellisan {

class SessionFolders {
public:
    // Over the distinct type names of the sessions that collect_sessions() yields.
    explicit SessionFolders(const engine::SessionTracker& tracker);

    // The folder name of a session type; a type the tracker did not hold gets type_slug().
    std::string type_slug(std::string_view type) const;

    // <output_dir>/<type slug>/<outcome slug>, refused when it would lead out of
    // `output_dir` (a symbolic link on the way).
    Result<std::string> folder(const std::string& output_dir, std::string_view type, std::string_view outcome) const;

    const std::map<std::string, std::string>& slugs() const { return slugs_; }

private:
    std::map<std::string, std::string> slugs_;
};

}  // namespace trellisan
