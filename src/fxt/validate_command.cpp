/*
 * Implements the validate command: reads the template file, requires valid UTF-8, checks that an
 * optional input file exists, and loads a tshark field registry unless the check is turned off. It
 * then runs validate_fxt, prints every issue as a compiler-style line on stderr and fails if any
 * is an error; otherwise it prints a summary on stdout. A registry that fails to load only
 * produces a warning, and validation runs without the field check. The formatting helpers also
 * serve to attach issues to an Error.
 */
#include "fxt/validate_command.hpp"

#include "common/file_io.hpp"
#include "common/shell_words.hpp"
#include "common/utf8.hpp"
#include "config/sample_catalog.hpp"
#include "fxt/loading.hpp"
#include "fxt/unknown_fields.hpp"
#include "wireshark/version.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <unordered_set>

namespace trellisan {

namespace {

// Whole-file spans show only the path; other spans show "path:line:column". The issue overload
// below keeps the same rule.
std::string issue_location(const std::string& path, const fxt::SourceSpan& span) {
    if (span == fxt::SourceSpan::whole_file()) return path;
    return fmt::format("{}:{}:{}", path, span.line, span.column);
}

std::string issue_location(const std::string& path, const fxt::FxtIssue& issue) {
    if (issue.is_whole_file()) return path;
    return fmt::format("{}:{}:{}", path, issue.line, issue.column);
}

// Command line first, then the project's defaults, then a built-in sample's decode
// settings: the order tshark sees them in.
std::vector<std::string> registry_tshark_args(const ValidateArgs& args, const std::string& fxt_path,
                                              const std::string& samples_dir, const Config& config) {
    // Order: command-line arguments, the defaults' list, the defaults' string split into shell
    // words (skipped when splitting fails), then the sample's decode arguments.
    std::vector<std::string> out = args.tshark_arg;
    if (config.defaults) {
        out.insert(out.end(), config.defaults->tshark_arg.begin(), config.defaults->tshark_arg.end());
        if (config.defaults->tshark_args) {
            if (auto words = shell_words::split(*config.defaults->tshark_args))
                out.insert(out.end(), words->begin(), words->end());
        }
    }
    std::vector<std::string> sample = sample_decode_args_for_fxt(fxt_path, samples_dir);
    out.insert(out.end(), sample.begin(), sample.end());
    return out;
}

}  // namespace

// Example: "t.fxt.xml:3:5: error: unknown tshark field … [FXT-UNKNOWN-FIELD]".
std::string format_fxt_issue(const std::string& path, const fxt::FxtIssue& issue) {
    return fmt::format("{}: {}: {} [{}]", issue_location(path, issue), fxt::severity_text(issue.severity),
                       issue.message, fxt::issue_code_text(issue.code));
}

void add_fxt_issue_cause(Error& e, const std::string& path, const fxt::FxtIssue& issue) {
    // The location's byte length is passed with the text, marking where the location part ends.
    e.with_cause(format_fxt_issue(path, issue), issue_location(path, issue).size());
}

void print_fxt_issue(const std::string& path, const fxt::FxtIssue& issue) {
    // The location holds the template's name; the issue's text may run to hint lines.
    const size_t location = issue_location(path, issue).size();
    const std::string whole = format_fxt_issue(path, issue);
    std::string line = utf8::visible(std::string_view(whole).substr(0, location)) +
                       utf8::visible_keeping_lines(std::string_view(whole).substr(location)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Each note gets its own line and its own location.
    for (const auto& [text, span] : issue.notes) {
        std::string note = fmt::format("{}: note: {}\n", utf8::visible(issue_location(path, span)),
                                       utf8::visible_keeping_lines(text));
        std::fwrite(note.data(), 1, note.size(), stderr);
    }
    std::fflush(stderr);
}

void print_validation_summary(std::string_view text, FieldCheckMode mode, const FieldRegistry* registry) {
    std::string line;
    // Unchanged never reads the registry.
    if (mode == FieldCheckMode::Unchanged) {
        line = "✅ FXT validation passed (field names unchanged since the last check).\n";
    } else if (mode == FieldCheckMode::NotChecked || !registry) {
        line = "✅ FXT validation passed (field names not checked).\n";
    } else {
        size_t total = 0, resolved = 0;
        // Counts distinct names; if the template fails to load both stay 0, so the line reads "0/0
        // field names". Example: five distinct names with four registered gives "4/5".
        if (auto fxt = fxt::load_fxt_for_use(text); fxt.ok()) {
            std::unordered_set<std::string> names;
            for (auto& usage : fxt::collect_field_usages(*fxt)) names.insert(std::move(usage.name));
            total = names.size();
            for (const auto& n : names) resolved += registry->names.contains(n) ? 1 : 0;
        }
        std::string tool = "the installed Wireshark";
        if (!registry->tshark.empty()) {
            // A readable, non-empty version text replaces the generic wording, with one trailing
            // period dropped.
            if (auto version = read_tool_version(registry->tshark); version.ok() && !version->empty()) {
                tool = *version;
                if (tool.ends_with('.')) tool.pop_back();
                if (tool.empty()) tool = "the installed Wireshark";
            }
        }
        line = fmt::format("✅ FXT validation passed — schema, semantics, and {}/{} field {} resolved against {}.\n",
                           resolved, total, total == 1 ? "name" : "names", tool);
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

Status run_validate(const ValidateArgs& args, const std::string& samples_dir, const Config& config) {
    // The positional argument wins over the flag; neither gives an empty path.
    const std::string path = args.fxt ? *args.fxt : args.fxt_flag.value_or(std::string());

    auto read = file_io::read_side_file(path, file_io::kTemplateFileLimit);
    // The first cause is reported when there is one, otherwise the error's own message.
    if (!read.ok()) {
        const Error& e = read.error();
        return Error(fmt::format("Failed to read FXT file at '{}'", path))
            .with_cause(e.causes().empty() ? e.message() : e.causes().front());
    }
    const std::string& text = *read;
    if (!utf8::is_valid(text))
        return Error(fmt::format("Failed to read FXT file at '{}'", path))
            .with_cause("stream did not contain valid UTF-8");

    if (args.input) {
        struct stat st {};
        // The input file is only checked for existence here.
        if (::stat(args.input->c_str(), &st) != 0) return Error(fmt::format("🛑 Input file does not exist: {}", *args.input));
    }

    std::optional<FieldRegistry> registry;
    if (!args.no_field_check) {
        auto loaded = load_field_registry(filter_registry_tshark_args(registry_tshark_args(args, path, samples_dir, config)));
        if (loaded.ok()) {
            registry = std::move(loaded).value();
        } else {
            std::string warning =
                fmt::format("⚠️  Skipping FXT field-name check: {}\n", loaded.error().console_message());
            std::fwrite(warning.data(), 1, warning.size(), stderr);
            std::fflush(stderr);
        }
    }
    // Checked only when a registry actually loaded.
    FieldCheckMode mode = registry ? FieldCheckMode::Checked : FieldCheckMode::NotChecked;

    std::vector<fxt::FxtIssue> issues = fxt::validate_fxt(text, path, registry ? &*registry : nullptr);
    bool failed = false;
    // Every issue is printed, even after the first error; failure is decided only afterwards.
    for (const auto& issue : issues) {
        print_fxt_issue(path, issue);
        failed = failed || issue.severity == fxt::IssueSeverity::Error;
    }
    if (failed) return Error("FXT validation failed");
    // The summary appears only when no issue is an error.
    print_validation_summary(text, mode, registry ? &*registry : nullptr);
    return {};
}

}  // namespace trellisan
