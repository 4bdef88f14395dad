// Files from outside may nest without end. Each reader ends such a file with an error that
// names it, or reads what it can: never a signal.

#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Reserves the full size once, then appends. It builds the 100,000 to 400,000-level inputs below.
std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class DeepInputs : public e2e::QuietScratch {
protected:
    // Creates parent folders first, so p/trellisan.toml and lazy/.trellisan.json land inside their
    // own folders.
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(work() + "/" + rel).parent_path());
        std::ofstream(work() + "/" + rel) << text;
    }
};

TEST_F(DeepInputs, EndWithAnErrorOrAreReadNeverASignal) {
    const std::string call = TRELLISAN_SOURCE_DIR "/tests/fixtures/captures/sip_call_udp.pcap";
    const std::string explore = TRELLISAN_SOURCE_DIR "/samples/sip-rtp/explore.fxt.xml";
    // This flow feeds the apply-remarks case. The annotated flow that case writes is then the
    // input of the convert case, so the order of the cases matters.
    ASSERT_EQ(run({"generate", "-i", call, "-f", explore, "-o", "out", "--format", "ndjson"}).status, 0);
    const std::string flow = "out/sip_call_udp/sip_call_udp.ndjson";

    struct Case {
        std::string what, file, text;
        std::vector<std::string> args;
        int status;
        std::string said;  // on stderr
    };
    const Case cases[] = {
        {"a project file of 400,000 dotted-key parts", "p/trellisan.toml",
         "[generate]\na" + repeat(".a", 399999) + " = 1\n", {"serve", "list"}, 1,
         "trellisan.toml\n\nCaused by:\n    Nesting deeper than 128 levels at line 2"},
        {"a template of 200,000 levels", "deep.fxt.xml", "<FXT>" + repeat("<a>", 200000) + repeat("</a>", 200000) + "</FXT>",
         {"validate", "deep.fxt.xml", "--no-field-check"}, 1, "FXT validation failed"},
        {"a lazy folder's settings of 400,000 levels", "lazy/.trellisan.json", repeat("[", 400000) + repeat("]", 400000),
         {"serve", "lazy", "--no-open"}, 1, "recursion limit exceeded"},
        {"remarks of 100,000 levels", "r.md",
         "<!-- frame: 1 -->\n" + repeat("> ", 100000) + "x\n\n<!-- frame: 2 -->\n" + repeat("- ", 100000) +
             "y\n\n<!-- frame: 3 -->\n" + repeat("*", 100000) + "z" + repeat("*", 100000) + "\n",
         {"apply-remarks", "-i", flow, "--remarks", "r.md"}, 0, "Patched 3 of 3 remark(s)"},
        {"their flow drawn", "", "", {"convert", "out/sip_call_udp/sip_call_udp.annotated.ndjson", "--format", "pdf"}, 0,
         ""},
    };
    for (const auto& c : cases) {
        if (!c.file.empty()) write(c.file, c.text);
        // Only the project-file case runs inside p, where its trellisan.toml is read as the
        // project file.
        auto o = run(c.args, c.file.starts_with("p/") ? work() + "/p" : "");
        // Output is cut to 2000 bytes so a failure message stays readable despite the huge inputs.
        EXPECT_EQ(o.status, c.status) << c.what << "\n" << o.err.substr(0, 2000);
        EXPECT_NE((o.err + o.out).find(c.said), std::string::npos) << c.what << "\n" << o.err.substr(0, 2000);
    }
    // With no -o, convert writes the PDF of the annotated flow straight into the working folder.
    EXPECT_TRUE(fs::exists(work() + "/sip_call_udp.annotated.pdf"));
}

}  // namespace
