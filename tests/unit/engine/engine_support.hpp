#pragma once
// Helpers of the engine tests: templates from text, PDML written compactly, and a
// pass over PDML held in memory.

#include "engine/filter_pipeline.hpp"
#include "engine/pdml_pass.hpp"
#include "engine/session.hpp"
#include "fxt/loading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace trellisan::engine::testing {

inline fxt::Fxt load(const std::string& text) {
    auto f = fxt::load_fxt_for_use(text);
    EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error().joined());
    return f.ok() ? std::move(f).value() : fxt::Fxt{};
}

inline std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

// <field name= show= [showname=]>children</field>, or an empty-element tag.
inline std::string F(const std::string& name, const std::string& show, const std::string& children = "",
                     const std::string& showname = "") {
    std::string head = "<field name=\"" + xml_escape(name) + "\" show=\"" + xml_escape(show) + "\"";
    if (!showname.empty()) head += " showname=\"" + xml_escape(showname) + "\"";
    if (children.empty()) return head + "/>";
    return head + ">" + children + "</field>";
}

inline std::string P(const std::string& name, const std::string& body) {
    return "<proto name=\"" + name + "\">" + body + "</proto>";
}

// A packet with geninfo, a frame proto holding its number and time, then `body`.
inline std::string packet(uint32_t frame, const std::string& epoch, const std::string& body) {
    return "<packet>" + P("geninfo", F("num", std::to_string(frame))) +
           P("frame", F("frame.number", std::to_string(frame)) + F("frame.time_epoch", epoch)) + body +
           "</packet>";
}

// IPv4 and UDP headers.
inline std::string ip_udp(const std::string& src, const std::string& sport, const std::string& dst,
                          const std::string& dport) {
    return P("ip", F("ip.src", src) + F("ip.dst", dst)) + P("udp", F("udp.srcport", sport) + F("udp.dstport", dport));
}

inline std::string pdml_doc(const std::vector<std::string>& packets) {
    std::string out = "<?xml version=\"1.0\"?>\n<pdml version=\"0\" creator=\"test\">\n";
    for (const auto& p : packets) out += p + "\n";
    return out + "</pdml>\n";
}

inline Result<SessionTracker> run_text(FilterPipeline& pipeline, const fxt::Fxt& fxt, const std::string& text,
                                       std::optional<std::string> label = std::nullopt) {
    pdml::Tokenizer tok{std::string_view(text)};
    return process_pdml_stream(tok, std::nullopt, pipeline, fxt, label);
}

// Builds the pipeline and runs the pass; fails the test on a pass error. With trees the
// spool goes to `trees_dir`, the test's temporary folder unless given.
inline SessionTracker run(const fxt::Fxt& fxt, const std::string& text, bool trees = false,
                          const std::string& trees_dir = ::testing::TempDir()) {
    FilterPipeline p = build_filter_pipeline(fxt);
    p.emit_trees = trees;
    p.trees_dir = trees_dir;
    auto t = run_text(p, fxt, text);
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().joined());
    return t.ok() ? std::move(t).value() : SessionTracker{};
}

inline std::string fxt_doc(const std::string& body, const std::string& attrs = "") {
    return "<FXT" + (attrs.empty() ? std::string() : " " + attrs) + ">" + body + "</FXT>";
}

inline std::vector<std::string> labels(const FlowMessage& m) {
    std::vector<std::string> out;
    for (const auto& o : m.occurrences) out.push_back(o.label);
    return out;
}

inline Timestamp ts(int64_t s, uint32_t ns = 0) { return Timestamp{s, ns}; }

// The JSON text of a message's packet tree as the pass spooled it; empty without one.
inline std::string tree_json(const SessionTracker& t, const FlowMessage& m) {
    if (!m.tree_ref || !t.trees) return {};
    std::string out;
    auto st = t.trees->read(*m.tree_ref, out);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().joined());
    return out;
}

}  // namespace trellisan::engine::testing
