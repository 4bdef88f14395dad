// A full template loaded for use and dumped, compared with the checked-in dump.
// Set TRELLISAN_UPDATE_GOLDEN=1 to rewrite the dump after an intended change.

#include "common/file_io.hpp"
#include "fxt/loading.hpp"
#include "fxt/queries.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace trellisan::fxt {
namespace {

// Text is quoted and absence prints as "-", so an empty value shows as two quotes and stays
// distinct from an absent one.
std::string opt(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; }
std::string opt(const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "-"; }
// Prints as line:column-end_line:end_column.
std::string span(const SourceSpan& s) {
    return fmt::format("{}:{}-{}:{}", s.line, s.column, s.end_line, s.end_column);
}

// Flags are appended only when set, so default values add nothing to the dump.
std::string fet(const FieldExtractionTemplate& t) {
    std::string out = "\"" + t.text + "\"";
    if (t.display == DisplayMode::Brief) out += " brief";
    if (t.match) out += " match=" + opt(t.match);
    if (t.replace) out += " replace=" + opt(t.replace);
    if (t.required) out += " required";
    if (t.skip_inner) out += fmt::format(" skip-inner={}", t.skip_inner);
    return out;
}

// Prints the opcode, then each param either as a named pair of templates or as a single field.
// After that come the remark, if any, and one line holding every message attribute.
void dump_fields(const MessageFields& m, std::string& out) {
    out += fmt::format("    opcode {}\n", fet(m.opcode));
    for (const auto& p : m.param) {
        if (const auto* n = p.named()) {
            out += fmt::format("    param name {} value {}\n", fet(n->name), fet(n->value));
        } else {
            out += fmt::format("    param {}\n", fet(p.field()->field));
        }
    }
    if (m.remark) out += fmt::format("    remark {}\n", fet(*m.remark));
    out += fmt::format(
        "    style={} filter={} bookmark={} priority={} extends={} session-type={} start={} stop={} result={}\n",
        opt(m.style), opt(m.filter), opt(m.bookmark), m.priority, opt(m.extends), opt(m.session_type),
        opt(m.session_start), opt(m.session_stop), opt(m.session_result));
}

// Everything is printed in vector order, so reordering entries in the fixture changes the dump
// even when their content does not. Each session type and template also carries its source span.
std::string dump(const Fxt& f) {
    std::string out = fmt::format("multi-match={} auto-v6={} uses-sessions={}\n", f.multi_match, f.auto_v6,
                                  fxt_uses_sessions(f));
    if (f.session_filter) out += fmt::format("session-filter outcome-in={}\n", opt(f.session_filter->outcome_in));
    for (size_t i = 0; i < f.session_types.size(); ++i) {
        const SessionType& t = f.session_types[i];
        out += fmt::format("session-type {} \"{}\" at {} agnostic={} default={} auto-start={}", i, t.name,
                           span(f.session_type_span(i)), t.direction_agnostic, t.default_, t.auto_start);
        if (t.max_duration) out += fmt::format(" max-duration={}", *t.max_duration);
        if (t.idle_timeout) out += fmt::format(" idle-timeout={}", *t.idle_timeout);
        out += "\n";
        for (const Qualify& q : t.qualify) {
            out += fmt::format("  qualify {}\n", q.logic == QualifyLogic::Or ? "or" : "and");
            for (const auto& fl : q.field) {
                out += fmt::format("    field \"{}\" value={} min={} max={} regex={}\n", fl.text, opt(fl.value),
                                   opt(fl.value_min), opt(fl.value_max), opt(fl.value_regex));
            }
            for (const auto& n : q.not_exists) out += fmt::format("    not-exists \"{}\"\n", n.text);
        }
        auto key = [&](const char* label, const SessionKey& k) {
            auto group = [&](const char* g, const SessionKeyGroup& kg) {
                // A key group with no fields and no fallback is left out entirely, not printed
                // empty.
                if (kg.field.empty() && !kg.fallback) return;
                out += fmt::format("    {}{}", g, kg.fallback ? " fallback" : "");
                for (const auto& sf : kg.field) {
                    out += fmt::format(" \"{}\"", sf.text);
                    if (sf.skip) out += fmt::format(" skip={}", sf.skip);
                    // skip_inner is optional here and is printed whenever it is present.
                    if (sf.skip_inner) out += fmt::format(" skip-inner={}", *sf.skip_inner);
                }
                out += "\n";
            };
            out += fmt::format("  {}\n", label);
            group("source", k.source);
            group("destination", k.destination);
            group("protocol", k.protocol);
        };
        key("key", t.key);
        if (t.fallback_key) key("fallback-key", *t.fallback_key);
    }
    for (const MessageBase& b : f.message_bases) {
        out += fmt::format("message-base \"{}\" style={} params={} remark={}\n", b.name, opt(b.style),
                           b.param.size(), b.remark ? fet(*b.remark) : "-");
    }
    for (size_t i = 0; i < f.templates.size(); ++i) {
        const TemplateItem& item = f.templates[i];
        out += fmt::format("template {} {} at {}\n", i, item.name(), span(f.template_span(i)));
        // Only plain messages have source and destination lines, while protocol messages may add
        // single-stack.
        if (const Message* m = item.message()) {
            out += fmt::format("    source {}{}\n", fet(m->source.address),
                               m->source.port ? " port " + fet(*m->source.port) : "");
            out += fmt::format("    destination {}{}\n", fet(m->destination.address),
                               m->destination.port ? " port " + fet(*m->destination.port) : "");
        }
        if (const ProtocolMessage* p = item.protocol_message(); p && p->single_stack) out += "    single-stack\n";
        dump_fields(*item.fields(), out);
    }
    // The two-pass line appears only when the lookup finds such fields.
    if (auto two = find_two_pass_fields(f)) {
        out += fmt::format("two-pass {} at {}\n", fmt::join(two->names, ", "), span(two->span));
    }
    return out;
}

// Loads the fixture for use, dumps it and compares the dump with the stored text. The variable
// must be exactly "1" to rewrite the stored dump.
TEST(FxtGolden, FullTemplateLoadedForUse) {
    const std::string dir = std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/fxt/";
    auto text = file_io::read_file(dir + "full.fxt.xml");
    ASSERT_TRUE(text.ok()) << text.error().message();
    auto loaded = load_fxt_for_use(*text);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    std::string actual = dump(*loaded);

    const char* update = std::getenv("TRELLISAN_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        ASSERT_TRUE(file_io::write_atomic(dir + "full.dump.txt", actual).ok());
    }
    // The expected text is read back even after a rewrite, so the comparison runs against the file
    // just written.
    auto expected = file_io::read_file(dir + "full.dump.txt");
    ASSERT_TRUE(expected.ok()) << expected.error().message();
    EXPECT_EQ(actual, *expected);
}

}  // namespace
}  // namespace trellisan::fxt
