// analyze through the built binary on real tshark: where the Field Navigator page goes,
// what the summary says, protocol filtering, hostile values and the browser opener.
#include "common/file_io.hpp"
#include "e2e_support.hpp"

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>

using e2e::QuietScratch;
using trellisan::file_io::read_file;
using trellisan::file_io::write_atomic;
namespace fs = std::filesystem;

namespace {

const std::string kCaptures = std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/captures";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Overlapping matches are counted, because each search restarts one character past the previous
// hit. For example, "aa" occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The string table of a page, read back as JSON.
nlohmann::json table_of(const std::string& page) {
    // 7 is the length of "\nvar D=", so the parsed text starts right after the equals sign and
    // stops before ";\nvar T=". If either marker is missing the result is JSON null, which the
    // caller's is_array check rejects. If the text between the markers is not valid JSON, parse
    // throws.
    size_t start = page.find("\nvar D=");
    size_t end = page.find(";\nvar T=", start);
    if (start == std::string::npos || end == std::string::npos) return nullptr;
    return nlohmann::json::parse(page.substr(start + 7, end - start - 7));
}

}  // namespace

class Analyze : public QuietScratch {
protected:
    // The fields `fields --compact` lists for a capture, each with at least one example or not.
    std::vector<std::string> listed_fields(const std::string& capture) {
        // The "--exclude-empty false" option makes the list include fields that have no example.
        // WritesPageBesideCaptureWithSummary then expects analyze to report exactly this many
        // fields.
        auto r = run({"fields", "--input", capture, "--output", "f.json", "--compact", "--exclude-empty", "false"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> names;
        auto text = read_file(work() + "/f.json");
        // When the output file is missing, the text parses as an empty object. Then j["fields"] is
        // null, which iterates as an empty range, so no names come back. The status expectation
        // above has already reported the failure.
        auto j = nlohmann::json::parse(text.ok() ? *text : std::string("{}"));
        for (auto& [name, examples] : j["fields"].items()) names.push_back(name);
        return names;
    }
    // Copies a fixture into a subfolder of the work folder under the given name and returns the
    // path relative to that folder. The binary is handed this relative form and echoes output
    // paths in the same form. copy_file throws if the target already exists, so each folder and
    // name pair can be used only once per test.
    std::string capture_in(const std::string& folder, const std::string& name,
                           const std::string& fixture = "sip_call_udp.pcap") {
        fs::create_directories(work() + "/" + folder);
        std::string path = folder + "/" + name;
        fs::copy_file(kCaptures + "/" + fixture, work() + "/" + path);
        return path;
    }
};

TEST_F(Analyze, WritesPageBesideCaptureWithSummary) {
    std::string cap = capture_in("cap", "capture.pcapng");
    size_t fields = listed_fields(cap).size();
    // Requiring more than 20 fields keeps an empty or cut-short field list from making the
    // equality checks below pass trivially.
    ASSERT_GT(fields, 20u);

    auto r = run({"analyze", cap, "--no-open"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "   Extracting fields from PCAP...\n")) << r.out;
    // The printed count must match the `fields` listing. The page is written next to the capture
    // as the capture's stem plus "_fields.html", and its path is shown relative to the working
    // folder.
    EXPECT_TRUE(has(r.out, fmt::format("\n   {} fields from 7 packets\n   Output: cap/capture_fields.html\n", fields)))
        << r.out;
    EXPECT_FALSE(has(r.err, "would open")) << r.err;

    auto page = read_file(work() + "/cap/capture_fields.html");
    ASSERT_TRUE(page.ok());
    EXPECT_TRUE(page->starts_with("<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"auto\">\n<head>\n"));
    EXPECT_TRUE(has(*page, "<title>Field Navigator — capture.pcapng</title>"));
    EXPECT_TRUE(has(*page, fmt::format("<span class=\"root-path\">capture.pcapng</span> &middot; {} fields from 7 "
                                       "packets",
                                       fields)));
    EXPECT_FALSE(has(*page, "/__qzreload.js"));
    // Only the temporary file's rename reached the folder.
    size_t entries = 0;
    // The folder must hold exactly two entries, the copied capture and the page, so a leftover
    // temporary file would make the count three.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(work() + "/cap")) ++entries;
    EXPECT_EQ(entries, 2u);

    // The default opener step: the would-open line names the page.
    env.emplace_back("TRELLISAN_INTERNAL_NO_BROWSER", "1");
    // Without --no-open, the environment variable set above makes the binary print the page it
    // would open on stderr instead of starting anything.
    auto opened = run({"analyze", cap});
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_TRUE(has(opened.err, "[qz:no-browser] would open: cap/capture_fields.html\n")) << opened.err;
}

TEST_F(Analyze, ProtocolListsAreSplitTrimmedAndMayKeepNothing) {
    std::string cap = capture_in("cap", "c.pcap");
    size_t sip = 0;
    // Adding the bool counts the names that begin with "sip.". The "sip, rtp," case expects
    // exactly this number, so rtp adds no fields in this capture.
    for (const auto& f : listed_fields(cap)) sip += f.starts_with("sip.");
    ASSERT_GT(sip, 5u);
    struct Case {
        std::string protocols;
        size_t fields;
    };
    // Spaces and a trailing comma are dropped when the list is split. A list of only commas, or an
    // empty list, keeps no fields yet still succeeds and writes a page. udp is never named, so
    // udp.srcport is absent in every case.
    for (const Case& c : {Case{"sip, rtp,", sip}, Case{",,", 0}, Case{"", 0}}) {
        auto r = run({"analyze", cap, "--no-open", "--protocols", c.protocols, "-o", "p.html"});
        ASSERT_EQ(r.status, 0) << c.protocols << r.err;
        EXPECT_TRUE(has(r.out, fmt::format("\n   {} fields from 7 packets\n", c.fields))) << c.protocols << r.out;
        auto page = read_file(work() + "/p.html");
        ASSERT_TRUE(page.ok());
        EXPECT_EQ(has(*page, "\"udp.srcport\""), false) << c.protocols;
        EXPECT_EQ(has(*page, "\"sip.Method\""), c.fields > 0) << c.protocols;
    }
}

TEST_F(Analyze, OutputInMissingFoldersCreatesThem) {
    std::string cap = capture_in("cap", "c.pcap");
    auto r = run({"analyze", cap, "--no-open", "-o", "deep/er/nav.html"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "   Output: deep/er/nav.html\n")) << r.out;
    EXPECT_TRUE(fs::is_regular_file(work() + "/deep/er/nav.html"));
}

TEST_F(Analyze, FailuresNameTheirCauseAndLeaveNoPage) {
    // A stand-in tshark that records its arguments: the version check may run it, the
    // field collection must not.
    std::string log = dir + "/tshark.log";
    std::string fake = dir + "/fake-tshark";
    // The script appends its arguments to the log and exits 3. If field collection ran through it,
    // it would fail and leave "pdml" in the log.
    ASSERT_TRUE(write_atomic(fake, "#!/bin/sh\necho \"$@\" >> '" + log + "'\nexit 3\n").ok());
    ::chmod(fake.c_str(), 0755);
    // The variable is set only for this one run and then popped, so the later runs fall back to
    // the default tool.
    auto missing = [&] {
        env.emplace_back("TRELLISAN_TSHARK_PATH", fake);
        auto r = run({"analyze", "nope.pcap", "--no-open"});
        env.pop_back();
        return r;
    }();
    // A missing input is refused before any extraction starts: the status is 1, the error names
    // the path, and no progress line is printed.
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(has(missing.err, "Error: 🛑 Input file does not exist: nope.pcap\n")) << missing.err;
    auto ran = read_file(log);
    EXPECT_FALSE(has(ran.ok() ? *ran : std::string(), "pdml"));
    EXPECT_FALSE(has(missing.out, "Extracting")) << missing.out;

    ASSERT_TRUE(write_atomic(work() + "/junk.pcap", "this is not a capture\n").ok());
    // A file that is not a capture makes tshark fail. The error carries tshark's exit status, and
    // no page appears under the default name derived from junk.pcap.
    auto junk = run({"analyze", "junk.pcap", "--no-open"});
    EXPECT_EQ(junk.status, 1);
    EXPECT_TRUE(has(junk.err, "Error: Failed to extract fields from junk.pcap\n")) << junk.err;
    EXPECT_TRUE(has(junk.err, "tshark exited with status")) << junk.err;
    EXPECT_FALSE(fs::exists(work() + "/junk_fields.html"));

    std::string cap = capture_in("cap", "c.pcap");
    ASSERT_TRUE(write_atomic(work() + "/plain", "x").ok());
    // "plain" is a regular file, so creating plain/sub fails, and the error names that folder
    // rather than the page.
    auto blocked = run({"analyze", cap, "--no-open", "-o", "plain/sub/nav.html"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_TRUE(has(blocked.err, "Error: Failed to create output directory: plain/sub\n")) << blocked.err;

    // A page over an existing page is replaced whole; over a folder it fails and the folder stays.
    fs::create_directories(work() + "/taken.html");
    auto onto_dir = run({"analyze", cap, "--no-open", "-o", "taken.html"});
    EXPECT_EQ(onto_dir.status, 1);
    EXPECT_TRUE(has(onto_dir.err, "Error: Failed to write HTML to taken.html\n")) << onto_dir.err;
    EXPECT_TRUE(fs::is_directory(work() + "/taken.html"));
    // When the write fails, the Output line is not printed either.
    EXPECT_FALSE(has(onto_dir.out, "Output:")) << onto_dir.out;
}

TEST_F(Analyze, HostileValuesStayStringsInsideTheScript) {
    // The file name mixes HTML-special characters, and this fixture holds a SIP subject that tries
    // to close the script element.
    std::string cap = capture_in("cap", "<b>&'x.pcap", "sip_hostile_subject.pcap");
    auto r = run({"analyze", cap, "--no-open", "-o", "h.html"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto page = read_file(work() + "/h.html");
    ASSERT_TRUE(page.ok());
    // Two script elements (data and page script, theme toggle) and nothing a value opened.
    EXPECT_EQ(count_of(*page, "<script>"), 2u);
    EXPECT_EQ(count_of(*page, "</script>"), 2u);
    EXPECT_TRUE(has(*page, "<title>Field Navigator — &lt;b&gt;&amp;'x.pcap</title>"));
    // Both places escape <, > and &. The title leaves the apostrophe raw, while the span turns it
    // into &#39;.
    EXPECT_TRUE(has(*page, "<span class=\"root-path\">&lt;b&gt;&amp;&#39;x.pcap</span>"));

    nlohmann::json table = table_of(*page);
    ASSERT_TRUE(table.is_array());
    const std::string subject = "</script><script>alert(1)</script>\"'\\";
    bool found = false;
    for (const auto& s : table) found = found || has(s.get<std::string>(), subject);
    EXPECT_TRUE(found);
    EXPECT_TRUE(has(*page, "\\u003c/script>\\u003cscript>alert(1)\\u003c/script>\\\"'\\\\"));
}

TEST_F(Analyze, OpensThePageUnlessTold) {
    std::string cap = capture_in("cap", "c.pcap");
    std::string bin = dir + "/bin";
    fs::create_directories(bin);
    std::string record = dir + "/opened.txt";
    ASSERT_TRUE(write_atomic(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n").ok());
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // The folder holding the recording xdg-open comes first on PATH, so the opener writes down the
    // page path instead of launching anything. A fixed PATH is used if none is set.
    env.emplace_back("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));

    // This --no-open run must add nothing to the record, which is why the record must end up
    // holding exactly one path.
    auto quiet = run({"analyze", cap, "--no-open"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    auto r = run({"analyze", cap});
    ASSERT_EQ(r.status, 0) << r.err;
    // The opener is not waited for.
    for (int i = 0; i < 100 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto opened = read_file(record);
    EXPECT_EQ(opened.ok() ? *opened : std::string(), "cap/c_fields.html\n");

    // An opener that cannot start changes nothing.
    fs::remove(bin + "/xdg-open");
    // PATH now holds only the emptied bin folder, so no opener can be found. The tshark path is
    // set explicitly because this PATH would no longer find tshark.
    env.back().second = bin;
    std::string tshark = "/usr/bin/tshark";
    env.emplace_back("TRELLISAN_TSHARK_PATH", tshark);
    auto none = run({"analyze", cap});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_TRUE(has(none.out, "   Output: cap/c_fields.html\n")) << none.out;
}
