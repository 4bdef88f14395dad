#pragma once
// A stand-in tshark for the link-type and radio probe tests. Every run appends its
// arguments to a log; its stdout is the file named after the kind of run:
//   "details"        a run with -V (the link-type check)
//   "<protocol>"     a run with a uat:user_dlts mapping to <protocol>
//   "l2"             the L2-over-UDP heuristics run
//   "other"          anything else
// A file "<kind>.status" makes that kind of run exit with its content as status.

#include "test_support.hpp"

#include <string>
#include <vector>

namespace trellisan::testing_support {

class FakeTshark {
public:
    FakeTshark()
        : script_(write_script(dir_ / "tshark", R"SH(d=$(dirname "$0")
for a in "$@"; do printf '%s\n' "$a" >> "$d/log"; done
echo '<end>' >> "$d/log"
kind=other
for a in "$@"; do
  case "$a" in
    -V) kind=details; break ;;
    uat:user_dlts:*) kind=$(printf '%s' "$a" | cut -d'"' -f4); break ;;
    --enable-heuristic) kind=l2 ;;
  esac
done
[ -f "$d/$kind" ] && cat "$d/$kind"
[ -f "$d/$kind.status" ] && exit "$(cat "$d/$kind.status")"
exit 0
)SH")),
          env_("TRELLISAN_TSHARK_PATH", script_) {}

    const std::string& path() const { return script_; }
    void output(const std::string& kind, const std::string& text) { write_text(dir_ / kind, text); }
    void status(const std::string& kind, int status) { write_text(dir_ / (kind + ".status"), std::to_string(status)); }

    // The argument lists of the runs so far, in order.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> out(1);
        std::istringstream in(read_text(dir_ / "log"));
        for (std::string line; std::getline(in, line);) {
            if (line == "<end>") out.emplace_back();
            else out.back().push_back(line);
        }
        out.pop_back();
        return out;
    }

private:
    TempDir dir_;
    std::string script_;
    ScopedEnv env_;
};

}  // namespace trellisan::testing_support
