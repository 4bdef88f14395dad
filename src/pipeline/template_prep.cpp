/*
 * Readies FXT templates for a generate run: reading and validating them, checking their field
 * names against tshark's field list, and refusing template lists whose outputs would collide. A
 * passed field check is remembered as a stamp file in the user config folder. Its name is a 64-bit
 * hash of the template text, the field-list tshark arguments and the resolved tshark binary's
 * path, mtime and size; a present stamp lets later runs skip loading the field list.
 * judge_templates checks a whole list up front with one shared registry, and prepare_template
 * readies a single template. The resolved-program table and the loaded registry persist for the
 * process.
 */
#include "pipeline/template_prep.hpp"

#include "cli/console.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/shell_words.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"
#include "fxt/loading.hpp"
#include "fxt/queries.hpp"
#include "fxt/validate.hpp"
#include "fxt/validate_command.hpp"
#include "pipeline/formats.hpp"
#include "pipeline/generate.hpp"
#include "pipeline/inputs.hpp"
#include "pipeline/merge.hpp"
#include "wireshark/field_registry.hpp"
#include "wireshark/tools.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan {

namespace {

// Each call here uses a count between 13 and 32, which keeps both shifts inside 1 to 63.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Hash state of four 64-bit words starting from fixed constants. round() is one add-rotate-xor
// mixing round, and block() folds one 8-byte word in before and after a single round.
struct Sip {
    uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
             v3 = 0x7465646279746573ULL;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    void block(uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Appends v as 8 bytes, least significant first, so numbers enter the hash stream at a fixed
// width.
void put_u64(std::string& s, uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Held only while reading or inserting, not during the PATH search. Two threads may resolve the
// same name at once; emplace keeps the first answer stored.
std::mutex g_program_mutex;
std::map<std::string, std::string>& program_table() {
    static std::map<std::string, std::string> table;
    return table;
}

bool is_regular(const std::string& p) {
    struct stat st {};
    // Uses stat, so a link to a regular file counts.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks for a "-2" word in the list form, then in the string form split on Unicode white space
// without quote handling. "-n -2" matches, but "-n2" and a quoted "-2" do not.
bool two_pass_requested(const GenerateArgs& args) {
    for (const auto& a : args.tshark_arg)
        if (a == "-2") return true;
    if (!args.tshark_args) return false;
    std::string_view t = *args.tshark_args;
    size_t pos = 0;
    while (pos < t.size()) {
        size_t p = pos;
        // decode advances p past one code point; white space moves pos on without starting a word.
        char32_t cp = utf8::decode(t, p);
        if (utf8::is_white_space(cp)) {
            pos = p;
            continue;
        }
        size_t start = pos;
        size_t end = pos;
        while (end < t.size()) {
            size_t q = end;
            if (utf8::is_white_space(utf8::decode(t, q))) break;
            end = q;
        }
        if (t.substr(start, end - start) == "-2") return true;
        pos = end;
    }
    return false;
}

}  // namespace

uint64_t siphash13(std::string_view data) {
    Sip s;
    size_t n = data.size();
    // Bytes are read as little-endian 8-byte words, one round each.
    size_t full = n & ~size_t{7};
    for (size_t i = 0; i < full; i += 8) {
        uint64_t m = 0;
        for (int b = 0; b < 8; ++b) m |= uint64_t(uint8_t(data[i + b])) << (8 * b);
        s.block(m);
    }
    // The last word holds the 0 to 7 leftover bytes plus the input length's low byte in its top
    // byte. A 10-byte input gives one full word, then a word with bytes 8 and 9 low and 10 on top.
    uint64_t last = uint64_t(n & 0xff) << 56;
    for (size_t i = full; i < n; ++i) last |= uint64_t(uint8_t(data[i])) << (8 * (i - full));
    s.block(last);
    // Finalisation xors v2 with 0xff and runs three more rounds before folding the four words
    // together.
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Joins the list form with the words of the string form and passes them through
// filter_registry_tshark_args. A string that shell_words::split rejects adds nothing.
std::vector<std::string> registry_tshark_args(const GenerateArgs& args) {
    std::vector<std::string> all = args.tshark_arg;
    if (args.tshark_args)
        if (auto words = shell_words::split(*args.tshark_args)) all.insert(all.end(), words->begin(), words->end());
    return filter_registry_tshark_args(all);
}

// Resolves a bare program name to the first regular file along PATH, remembering the answer per
// name for the process. Names with '/' or '\\', names not found, and an unset PATH keep the name
// as given.
std::string resolve_program_for_hash(const std::string& program) {
    {
        std::lock_guard lock(g_program_mutex);
        auto it = program_table().find(program);
        if (it != program_table().end()) return it->second;
    }
    std::string answer = program;
    if (program.find_first_of("/\\") == std::string::npos) {
        if (const char* path = std::getenv("PATH")) {
            std::string_view rest = path;
            while (true) {
                size_t colon = rest.find(':');
                std::string_view entry = rest.substr(0, colon);
                // An empty PATH entry tries the bare name itself, relative to the current folder.
                std::string candidate = entry.empty() ? program : std::string(entry) + "/" + program;
                if (is_regular(candidate)) {
                    answer = utf8::to_valid(candidate);
                    break;
                }
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
    }
    std::lock_guard lock(g_program_mutex);
    program_table().emplace(program, answer);
    return answer;
}

// Hashes one stream: the template text and 0xff, the argument count as 8 bytes, each argument
// followed by 0xff, then the tshark path and 0xff, then its mtime seconds and size as 8 bytes
// each. 0xff cannot occur in the validated UTF-8 text, so where the text ends is unambiguous. The
// count and separators keep {"ab"} and {"a","b"} apart.
uint64_t field_check_stamp_hash(std::string_view fxt_text, const std::vector<std::string>& registry_args,
                                const std::string& resolved_tshark) {
    std::string stream(fxt_text);
    stream.push_back('\xff');
    put_u64(stream, registry_args.size());
    for (const auto& a : registry_args) {
        stream += a;
        stream.push_back('\xff');
    }
    stream += resolved_tshark;
    stream.push_back('\xff');
    uint64_t mtime = 0, size = 0;
    struct stat st {};
    // A binary that cannot be stat'ed adds zeros, and a negative mtime adds 0, so a replaced or
    // updated tshark changes the stamp only through its mtime or size.
    if (::stat(resolved_tshark.c_str(), &st) == 0) {
        mtime = st.st_mtim.tv_sec > 0 ? uint64_t(st.st_mtim.tv_sec) : 0;
        size = uint64_t(st.st_size);
    }
    put_u64(stream, mtime);
    put_u64(stream, size);
    return siphash13(stream);
}

// The hash is written as 16 zero-padded hex digits, so hash 0x1f gives the prefix, then
// "000000000000001f.ok".
std::string field_check_stamp_name(uint64_t hash) { return fmt::format("{}{:016x}.ok", kStampVersionPrefix, hash); }

// Every ".ok" file is listed, whatever its prefix, with its mtime and whether it starts with
// prefix. Entries that cannot be stat'ed are skipped, and only a folder that cannot be opened is
// an error.
Result<std::vector<StampEntry>> list_field_check_stamps(const std::string& dir, std::string_view prefix) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return Error(file_io::os_error_cause(errno));
    std::vector<StampEntry> out;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (!name.ends_with(".ok")) continue;
        std::string path = file_io::join_path(dir, name);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        out.push_back({st.st_mtim.tv_sec, st.st_mtim.tv_nsec, name.starts_with(prefix), path});
    }
    ::closedir(d);
    return out;
}

// Keeps at most kStampKeep stamps and unlinks the rest, ignoring failures. An unreadable folder,
// or one with no more stamps than that, is left alone.
void prune_field_check_stamps(const std::string& dir) {
    auto stamps = list_field_check_stamps(dir, kStampVersionPrefix);
    if (!stamps || stamps->size() <= kStampKeep) return;
    std::stable_sort(stamps->begin(), stamps->end(), [](const StampEntry& a, const StampEntry& b) {
        // Current-version stamps sort first, and within each group the newest sorts first, so the
        // oldest and the stale-version stamps are the ones unlinked.
        if (a.current_version != b.current_version) return a.current_version;
        if (a.mtime_sec != b.mtime_sec) return a.mtime_sec > b.mtime_sec;
        return a.mtime_nsec > b.mtime_nsec;
    });
    for (size_t i = kStampKeep; i < stamps->size(); ++i) ::unlink((*stamps)[i].path.c_str());
}

std::string two_pass_message(const std::vector<std::string>& names) {
    std::string shown;
    // At most three names are shown and the rest are counted, so {"a","b","c","d","e"} gives "a,
    // b, c, +2 more".
    for (size_t i = 0; i < names.size() && i < 3; ++i) shown += (i ? ", " : "") + names[i];
    std::string more = names.size() > 3 ? fmt::format(", +{} more", names.size() - 3) : "";
    return fmt::format(
        "references two-pass-only field(s) ({}{}) that render empty without tshark two-pass — add `-2` to "
        "[defaults].tshark-arg in trellisan.toml (or pass --tshark-arg=-2)",
        shown, more);
}

namespace {

Result<std::string> read_template(const std::string& path) {
    // Reads at most kTemplateFileLimit. A read failure and invalid UTF-8 both name the path in the
    // same wording.
    auto read = file_io::read_side_file(path, file_io::kTemplateFileLimit);
    if (!read) return std::move(read).error().context(fmt::format("Failed to read FXT file at '{}'", path));
    if (!utf8::is_valid(*read))
        return Error(fmt::format("Failed to read FXT file at '{}'", path))
            .with_cause("stream did not contain valid UTF-8");
    return std::move(*read);
}

// "FXT validation failed", with each error among `issues` as a cause when `named`.
Status validation_outcome(const std::string& path, const std::vector<fxt::FxtIssue>& issues, bool named) {
    // Warnings alone pass. Each Error-severity issue becomes a cause only when named; otherwise
    // the error is bare.
    if (std::none_of(issues.begin(), issues.end(),
                     [](const fxt::FxtIssue& i) { return i.severity == fxt::IssueSeverity::Error; }))
        return {};
    Error e("FXT validation failed");
    if (named)
        for (const auto& issue : issues)
            if (issue.severity == fxt::IssueSeverity::Error) add_fxt_issue_cause(e, path, issue);
    return e;
}

// The field list of one tshark setting, loaded once for the process: a list of templates
// is checked against it before the first draws, and each then draws without loading it again.
Result<const FieldRegistry*> field_registry_for(const std::vector<std::string>& reg_args) {
    // One registry is cached, for the most recent argument list. Other arguments discard it and
    // load anew, and a failed load leaves nothing cached, so the next call tries again. The
    // pointer stays valid only until a call with other arguments.
    static std::optional<std::pair<std::vector<std::string>, FieldRegistry>> loaded;
    if (!loaded || loaded->first != reg_args) {
        loaded.reset();
        loaded.emplace(reg_args, TRY(load_field_registry(reg_args)));
    }
    return &loaded->second;
}

// Where the stamp of a template that passed the field check against this tshark is kept.
struct FieldCheckStamp {
    // Without a user config folder, dir and path stay empty, exists stays false, and no stamp is
    // ever written.
    std::optional<std::string> dir, path;
    bool exists = false;
};

FieldCheckStamp field_check_stamp(std::string_view text, const std::vector<std::string>& reg_args) {
    FieldCheckStamp stamp;
    // tshark is resolved along PATH first, so another binary or other arguments give the same
    // template a different stamp.
    uint64_t hash = field_check_stamp_hash(text, reg_args, resolve_program_for_hash(tshark_program()));
    if (auto config_dir = user_config_dir()) {
        stamp.dir = file_io::join_path(*config_dir, "field-check");
        stamp.path = file_io::join_path(*stamp.dir, field_check_stamp_name(hash));
        stamp.exists = is_regular(*stamp.path);
    }
    return stamp;
}

void write_field_check_stamp(const FieldCheckStamp& stamp, const std::string& template_path) {
    // Nothing is written without a config folder, or when the stamp already existed at lookup.
    if (!stamp.dir || stamp.exists) return;
    std::error_code ec;
    std::filesystem::create_directories(*stamp.dir, ec);
    if (ec) return;
    (void)file_io::write_atomic(*stamp.path, template_path + "\n");
    prune_field_check_stamps(*stamp.dir);
}

// The file of the first capture that a template of this kind writes whatever its sessions
// hold, relative to the capture's folder; nothing when that depends on what it finds.
std::optional<std::string> claimed_file(const std::vector<OutputFormat>& formats, bool sessions,
                                        const std::string& stem) {
    auto asked = [&](OutputFormat f) { return std::find(formats.begin(), formats.end(), f) != formats.end(); };
    // Lazy claims index.html whatever else was asked.
    if (asked(OutputFormat::Lazy)) return std::string("index.html");
    if (sessions) {
        // Every format but the flows and Markdown writes the Session Navigator.
        if (formats.empty() || asked(OutputFormat::Auto) || asked(OutputFormat::Pdf) || asked(OutputFormat::Html) ||
            asked(OutputFormat::Combined))
            return std::string("index.html");
        return std::nullopt;
    }
    // Without sessions only the first format counts: {Ndjson, Pdf} with stem "cap" gives
    // "cap.ndjson", while no formats or Auto gives "cap.pdf".
    switch (formats.empty() ? OutputFormat::Auto : formats.front()) {
        case OutputFormat::Html: return stem + ".html";
        case OutputFormat::Ndjson: return stem + ".ndjson";
        case OutputFormat::Markdown: return stem + ".md";
        default: return stem + ".pdf";
    }
}

// The first capture's folder and the stem of its files, as the run will name them.
std::pair<std::string, std::string> first_capture_place(const GenerateArgs& args, const std::string& output,
                                                        const std::vector<std::string>& inputs) {
    // With no captures, the folder and stem are the literal text "<capture>" under the output
    // folder.
    if (inputs.empty()) return {file_io::join_path(output, "<capture>"), "<capture>"};
    // Merged inputs share one series stem: a single input keeps its base name and its own
    // subfolder, and several get merged_output_stem directly under the output folder.
    if (args.merge_inputs) {
        std::string series = inputs.size() == 1 ? output_base_name(inputs[0]) : merged_output_stem(inputs);
        return {inputs.size() == 1 ? output_subdir_for(output, series) : file_io::join_path(output, series), series};
    }
    // Unmerged, the folder follows the first assigned output name, while the stem is the first
    // input's base name.
    std::string name = assign_output_names(inputs).front();
    return {inputs.size() == 1 ? output_subdir_for(output, name) : file_io::join_path(output, name),
            output_base_name(inputs[0])};
}

struct JudgedTemplate {
    std::string path;
    bool sessions = false;
};

// Two templates of a list that would write the same files for a capture: the one drawn
// second would replace, or clear away as stale, what the first drew.
Status refuse_shared_outputs(const GenerateArgs& args, const std::vector<JudgedTemplate>& judged,
                             const std::vector<std::string>& captures) {
    // Without an output folder there is nothing to share: the run says what is missing.
    auto output = required_output(args);
    if (!output) return {};
    const bool lazy = std::find(args.format.begin(), args.format.end(), OutputFormat::Lazy) != args.format.end();
    std::optional<std::pair<std::string, std::string>> place;
    // Every pair is compared, but only the first clashing pair is reported. The place is worked
    // out once, on the first pair that is compared.
    for (size_t a = 0; a < judged.size(); ++a) {
        for (size_t b = a + 1; b < judged.size(); ++b) {
            // A sessions template and a flow template write different files unless Lazy makes both
            // claim index.html.
            if (judged[a].sessions != judged[b].sessions && !lazy) continue;
            if (!place) place = first_capture_place(args, *output, captures);
            const auto& [folder, stem] = *place;
            // claimed_file is told sessions only when both templates use them; under Lazy a mixed
            // pair still gets index.html.
            auto file = claimed_file(args.format, judged[a].sessions && judged[b].sessions, stem);
            std::string what = file ? fmt::format("both write {}", file_io::join_path(folder, *file))
                                    : fmt::format("both keep their sessions in {}", folder);
            // The advice, pasted, draws in the formats that were asked for.
            std::string formats;
            for (auto f : args.format) formats += " --format " + format_name(f);
            return Error(fmt::format(
                "🛑 The templates {} and {} would {}: the one drawn second would replace what the first drew. "
                "Draw each to an --output of its own (trellisan generate --fxt {} --output DIR{}).",
                judged[a].path, judged[b].path, what, judged[b].path, formats));
        }
    }
    return {};
}

}  // namespace

Status judge_templates(const GenerateArgs& args, const std::vector<std::string>& paths,
                       const std::vector<std::string>& captures) {
    // Every template is read and its stamp looked up first. The field list is needed when any
    // template has field_check set or no stamp, and never with no_field_check.
    const auto reg_args = registry_tshark_args(args);
    std::vector<std::string> texts;
    std::vector<FieldCheckStamp> stamps;
    bool field_check = false;
    for (const auto& path : paths) {
        texts.push_back(TRY(read_template(path)));
        stamps.push_back(args.no_field_check ? FieldCheckStamp{} : field_check_stamp(texts.back(), reg_args));
        field_check |= !args.no_field_check && (args.field_check || !stamps.back().exists);
    }
    // Field names against tshark's own list, loaded once for them all; when it cannot be
    // loaded, each template's run says so as it would alone.
    const FieldRegistry* registry = nullptr;
    if (field_check)
        if (auto loaded = field_registry_for(reg_args)) registry = *loaded;
    std::vector<JudgedTemplate> judged;
    for (size_t i = 0; i < paths.size(); ++i) {
        // Templates are validated in order, and the first with errors stops the whole list.
        // Warnings of passing templates are not printed here.
        auto issues = fxt::validate_fxt(texts[i], paths[i], registry);
        // A template that fails says all it has to say, warnings too, as it would drawn alone.
        if (auto failed = validation_outcome(paths[i], issues, args.output_mode != OutputMode::Text); !failed) {
            for (const auto& issue : issues) print_fxt_issue(paths[i], issue);
            return failed;
        }
        // A stamp is written only when a registry was used and no unknown field was reported.
        if (registry && std::none_of(issues.begin(), issues.end(), [](const fxt::FxtIssue& x) {
                return x.code == fxt::IssueCode::UnknownField;
            }))
            write_field_check_stamp(stamps[i], paths[i]);
        // Parsed again only to learn whether the template uses sessions, which
        // refuse_shared_outputs compares.
        auto loaded = fxt::load_fxt_for_use(texts[i]);
        if (!loaded)
            return std::move(loaded).error().context(fmt::format("Failed to read FXT file at '{}'", paths[i]));
        judged.push_back({paths[i], fxt::fxt_uses_sessions(*loaded)});
    }
    return refuse_shared_outputs(args, judged, captures);
}

Result<PreparedTemplate> prepare_template(const GenerateArgs& args) {
    auto start = std::chrono::steady_clock::now();
    const std::string& path = *args.fxt;
    bool text_mode = args.output_mode == OutputMode::Text;
    std::string text = TRY(read_template(path));

    auto reg_args = registry_tshark_args(args);
    const FieldCheckStamp stamp = field_check_stamp(text, reg_args);

    // no_field_check gives NotChecked, field_check always loads, an existing stamp gives Unchanged
    // without loading, and anything else loads.
    FieldCheckMode mode = FieldCheckMode::NotChecked;
    bool load = false;
    if (args.no_field_check) mode = FieldCheckMode::NotChecked;
    else if (args.field_check) load = true;
    else if (stamp.exists) mode = FieldCheckMode::Unchanged;
    else load = true;

    const FieldRegistry* registry = nullptr;
    if (load) {
        auto r = field_registry_for(reg_args);
        if (r) {
            registry = *r;
            mode = FieldCheckMode::Checked;
        } else if (text_mode) {
            fmt::print(stderr, "⚠️  Skipping FXT field-name check: {}\n", r.error().console_message());
        }
    }

    // Every issue is printed before the outcome is decided, so warnings show even when errors
    // follow. A failure returns before the summary and the stamp.
    auto issues = fxt::validate_fxt(text, path, registry);
    bool unknown_field = false;
    for (const auto& issue : issues) {
        print_fxt_issue(path, issue);
        unknown_field |= issue.code == fxt::IssueCode::UnknownField;
    }
    // In JSON mode the error line is all a caller reads, so it names the reasons too.
    TRY(validation_outcome(path, issues, !text_mode));
    if (text_mode) print_validation_summary(text, mode, registry);

    if (registry && !unknown_field) write_field_check_stamp(stamp, path);

    auto loaded = fxt::load_fxt_for_use(text);
    if (!loaded)
        return std::move(loaded).error().context("parse_fxt_str succeeded inside validate_fxt above");
    PreparedTemplate out{std::move(*loaded), false, {}};

    // The two-pass notice is printed as a Warning with the span find_two_pass_fields gives, and
    // never fails preparation.
    if (!two_pass_requested(args)) {
        if (auto two = fxt::find_two_pass_fields(out.fxt)) {
            fxt::FxtIssue issue;
            issue.message = two_pass_message(two->names);
            issue.line = two->span.line;
            issue.column = two->span.column;
            issue.end_line = two->span.end_line;
            issue.end_column = two->span.end_column;
            issue.severity = fxt::IssueSeverity::Warning;
            issue.code = fxt::IssueCode::TwoPass;
            print_fxt_issue(path, issue);
        }
    }

    // A non-empty command-line filter replaces the template's outcome list, creating a filter when
    // the template has none, and keeps its other filter settings.
    if (args.session_filter && !args.session_filter->empty()) {
        if (!out.fxt.session_filter) out.fxt.session_filter.emplace();
        out.fxt.session_filter->outcome_in = *args.session_filter;
    }
    log_timing("FXT parse + validate", start);
    // sessions and the pipeline are derived after the filter override, so the pipeline sees the
    // overridden outcomes.
    out.sessions = fxt::fxt_uses_sessions(out.fxt);
    out.pipeline = engine::build_filter_pipeline(out.fxt);
    return out;
}

}  // namespace trellisan
