/*
 * Checks how a tshark version line becomes an upgrade warning, how reading "tool -v" reports each
 * kind of failure, and that check_wireshark_version writes only that warning to stderr. It also
 * covers the field registry: which command-line options are passed on to the "-G fields" report,
 * loading from the machine's real tshark, choosing between "-" and "_" spellings of a protocol by
 * field count, and refusing reports that list too few names. Several tests depend on the installed
 * tshark, which check_wireshark_version's test expects to be 4.0.17.
 */
#include "wireshark/commands.hpp"
#include "wireshark/field_registry.hpp"
#include "wireshark/version.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace trellisan;
using namespace trellisan::testing_support;

// The cases give these traces. "4.4" fills the missing patch with 0 to give 4.4.0. A leading "v"
// is accepted. A line without "(Wireshark)" gives no warning. An oversized minor gives no warning,
// while an oversized patch becomes 0. Text that is not a version after the first "(Wireshark)"
// leaves the line alone, even with a later version.
TEST(WiresharkVersion, WarnsBelowFourSix) {
    struct Case { const char* line; const char* numbers; };  // nullptr: no warning
    const Case cases[] = {
        {"TShark (Wireshark) 4.2.2 (packaged as 4.2.2-1).", "4.2.2"},
        {"TShark (Wireshark) 4.6.0.", nullptr},
        {"TShark (Wireshark) 5.0", nullptr},
        {"TShark (Wireshark) 3.10.1", "3.10.1"},
        {"TShark (Wireshark) 4.4", "4.4.0"},
        {"TShark 4.2.2", nullptr},
        {"TShark (Wireshark) 4.99999999999.1", nullptr},
        {"TShark (Wireshark) 4.2.99999999999", "4.2.0"},
        {"TShark (Wireshark) v4.0.17 (Git v4.0.17 packaged as 4.0.17-0+deb12u3).", "4.0.17"},
        {"x (Wireshark) unknown (Wireshark) 4.2.0", nullptr},
        // Other decimal digits take part in the match but do not parse: the line is left
        // alone, not read from a later number; in the patch they only give 0.
        {"TShark (Wireshark) \u0664.2.2", nullptr},
        {"TShark (Wireshark) 4.2.\u0663", "4.2.0"},
    };
    for (const auto& c : cases) {
        auto w = wireshark_version_warning(c.line);
        // A warning must appear exactly when a version is expected. The line is streamed so a
        // failing case names itself.
        ASSERT_EQ(w.has_value(), c.numbers != nullptr) << c.line;
        if (!w) continue;
        // Only the parsed numbers vary inside a fixed message.
        EXPECT_EQ(*w, std::string("⚠️  Wireshark ") + c.numbers +
                          " detected. Trellisan recommends Wireshark 4.6 or newer — older releases omit dissector "
                          "fields that some templates need, so messages or sessions can silently drop from "
                          "diagrams. Upgrade: https://www.wireshark.org/download.html");
    }
}

TEST(WiresharkVersion, ReadsOncePerToolAndReportsFailures) {
    TempDir dir;
    // The script logs to "runs" beside itself. Its output has leading spaces, a CRLF and a second
    // line, and the expected result is the trimmed first line.
    std::string counted = write_script(dir / "counted", "echo run >> \"$(dirname \"$0\")/runs\"\n"
                                                        "printf '  TShark (Wireshark) 4.6.0.\\r\\nsecond\\n'\n");
    for (int i = 0; i < 2; ++i) {
        auto v = read_tool_version(counted);
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(*v, "TShark (Wireshark) 4.6.0.");
    }
    // A single "run" line shows that the second read reused the first.
    EXPECT_EQ(read_text(dir / "runs"), "run\n");

    // The first output line is empty, so this counts as empty output even though the next line
    // holds a version.
    std::string blank = write_script(dir / "blank", "printf '\\nTShark (Wireshark) 4.6.0\\n'\n");
    // The stderr text " broken " comes back trimmed after the exit status.
    std::string failing = write_script(dir / "failing", "echo ' broken ' >&2; exit 3\n");
    // A process killed by a signal is reported as status -1, with nothing on stderr.
    std::string killed = write_script(dir / "killed", "kill -9 $$\n");
    struct Case { std::string tool, message; };
    const Case cases[] = {
        {blank, "'" + blank + " -v' returned empty output"},
        {failing, "'" + failing + " -v' exited with status 3: broken"},
        {killed, "'" + killed + " -v' exited with status -1: "},
        {dir / "missing", "failed to run '" + (dir / "missing") + " -v': No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto v = read_tool_version(c.tool);
        ASSERT_FALSE(v.ok()) << c.tool;
        EXPECT_EQ(v.error().message(), c.message);
    }
}

TEST(WiresharkVersion, CheckWarnsOnlyForOldTshark) {
    TempDir dir;
    {
        // This machine's tshark is older than 4.6.
        ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
        // With the override unset, the plain name "tshark" is used. This needs the machine's
        // tshark to be older than 4.6.
        auto line = read_tool_version("tshark");
        ASSERT_TRUE(line.ok());
        ConsoleCapture console;
        check_wireshark_version();
        // Exactly one line is expected: the warning for this line plus a newline.
        EXPECT_EQ(console.err(), *wireshark_version_warning(*line) + "\n");
        EXPECT_NE(console.err().find("⚠️  Wireshark 4.0.17 detected"), std::string::npos);
    }
    // Both a current version and output that is not a version line print nothing.
    for (const char* version : {"TShark (Wireshark) 4.6.0.", "garbage"}) {
        std::string fake = write_script(dir / (version[0] == 'T' ? "new" : "odd"), std::string("echo '") + version + "'\n");
        ScopedEnv t("TRELLISAN_TSHARK_PATH", fake);
        ConsoleCapture console;
        check_wireshark_version();
        EXPECT_EQ(console.err(), "");
    }
    // A tool that cannot be run is also passed over silently.
    ScopedEnv t("TRELLISAN_TSHARK_PATH", dir / "missing");
    ConsoleCapture console;
    check_wireshark_version();
    EXPECT_EQ(console.err(), "");
}

TEST(FieldRegistry, FiltersRegistryArgs) {
    using W = std::vector<std::string>;
    // Options that change the registry are kept together with their values: "-o",
    // "--disable-protocol" and "--enable-protocol=". The capture file, the display filter and "-C"
    // are dropped.
    EXPECT_EQ(filter_registry_tshark_args({"-r", "x.pcap", "-o", "tls.keylog_file:k.log", "-Y", "sip",
                                           "--disable-protocol", "rtp", "--enable-protocol=foo", "-C"}),
              (W{"-o", "tls.keylog_file:k.log", "--disable-protocol", "rtp", "--enable-protocol=foo"}));
    // A following "-X" is kept as the value of "-o".
    EXPECT_EQ(filter_registry_tshark_args({"-o", "-X"}), (W{"-o", "-X"}));
    // The attached "-ox:y" form and "-d" with its value are dropped. An empty "--enable-protocol="
    // is still kept.
    EXPECT_EQ(filter_registry_tshark_args({"-ox:y", "--enable-protocol=", "-d", "udp.port==1,sip"}),
              (W{"--enable-protocol="}));
    EXPECT_EQ(filter_registry_tshark_args({}), W{});
}

TEST(FieldRegistry, LoadsFromRealTshark) {
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    // Registry-changing options as the configuration hands them over: tshark refuses its
    // report option after any of them.
    using W = std::vector<std::string>;
    // The same checks run without options and with options that change the registry.
    for (const W& args : {W{}, W{"-o", "tcp.desegment_tcp_streams:FALSE", "--disable-protocol", "rtp"}}) {
        auto reg = load_field_registry(args);
        ASSERT_TRUE(reg.ok()) << reg.error().joined();
        // The tshark name recorded is the one used when the override is unset.
        EXPECT_EQ(reg->tshark, "tshark");
        EXPECT_GT(reg->names.size(), 5000u);
        for (const char* name : {"ip.src", "sip.Method", "sip", "addr.src", "addr.dst"})
            EXPECT_TRUE(reg->names.count(name)) << name;
        // Either spelling of a field whose protocol part changed between versions finds this tshark's.
        RegistrySpelling spelling(*reg);
        // Whichever spelling is asked for, field() returns a name that this tshark's registry
        // holds.
        for (const char* name : {"nas-5gs.mm.nas_sec_algo_enc", "nas_5gs.mm.nas_sec_algo_enc", "nas-eps.emm.toc"})
            EXPECT_TRUE(reg->names.count(spelling.field(name))) << name;
        // A protocol unknown in either spelling comes back unchanged.
        EXPECT_EQ(spelling.field("no-such.x_y"), "no-such.x_y");
    }
}

TEST(FieldRegistry, SpellingFollowsTheMostFields) {
    // tshark 4.0's NAS registry: most NAS-5GS fields under "nas_5gs.", four under "nas-5gs.".
    FieldRegistry reg;
    // The nas-5gs protocol has one field and nas_5gs has two, so nas_5gs wins. nas-eps has no
    // fields and nas_eps has one, so nas_eps wins. Only mac-lte has a field, so both spellings map
    // to it.
    reg.names = {"nas-5gs", "nas-5gs.a", "nas_5gs.b", "nas_5gs.c", "nas-eps", "nas_eps.d", "mac-lte.e", "sip.f"};
    RegistrySpelling spelling(reg);
    struct Case {
        const char* asked;
        const char* spelled;
    };
    // A trailing dot, an unknown name and the empty string all come back as asked.
    for (auto [asked, spelled] : {Case{"nas-5gs", "nas_5gs"}, Case{"nas_5gs.", "nas_5gs."}, Case{"nas-eps", "nas_eps"},
                                  Case{"mac_lte", "mac-lte"}, Case{"mac-lte", "mac-lte"}, Case{"sip", "sip"},
                                  Case{"no-such", "no-such"}, Case{"", ""}})
        EXPECT_EQ(spelling.protocol(asked), spelled) << asked;
    // Only the protocol part before the first dot is respoken; the rest of the field name is
    // untouched.
    EXPECT_EQ(spelling.field("nas-5gs.mm.nas_sec_algo_enc"), "nas_5gs.mm.nas_sec_algo_enc");
    EXPECT_EQ(spelling.field("frame"), "frame");
}

TEST(FieldRegistry, CountsAndRefusesSmallReports) {
    TempDir dir;
    // n distinct "F" lines named f0.. (with blanks around the name), plus noise lines.
    auto report = [&](const std::string& name, int n, const std::string& extra) {
        // The script refuses any arguments other than "-G fields" with exit 9. It prints n
        // tab-separated "F" lines with blank-padded names f0 to f(n-1), then a duplicate f0 and X,
        // FF and P lines. The test expects none of those last lines to add a name.
        return write_script(dir / name,
                            "[ \"$1 $2\" = \"-G fields\" ] || exit 9\n"
                            "awk 'BEGIN { for (i = 0; i < " + std::to_string(n) +
                                "; i++) printf \"F\\tField\\t f%d \\tFT_UINT8\\tp\\n\", i;"
                                " print \"F\\tdup\\tf0\"; print \"X\\tnot\\tcounted\"; print \"FF\\tno\\tcounted2\";"
                                " print \"P\\tshort\" }'\n" + extra);
    };
    struct Case { std::string tool; std::optional<std::string> error; size_t names; };
    std::string spaces = write_script(dir / "spaces", "awk 'BEGIN { for (i = 0; i < 6000; i++) printf \"F Field f%d FT\\n\", i }'\n");
    std::string failing = write_script(dir / "failing", "echo partial; echo ' no fields ' >&2; exit 1\n");
    std::string both = report("both", 4997, "printf 'F\\tx\\taddr.src\\nF\\tx\\taddr.dst\\n'\n");
    const Case cases[] = {
        {report("enough", 4998, ""), std::nullopt, 5000},
        {both, "'" + both + " -G fields' produced only 4999 names (expected at least 5000); refusing to trust this registry", 0},
        {spaces, "'" + spaces + " -G fields' produced only 2 names (expected at least 5000); refusing to trust this registry", 0},
        {failing, "'" + failing + " -G fields' failed: no fields", 0},
        {dir / "missing", "failed to run '" + (dir / "missing") + " -G fields': No such file or directory (os error 2)", 0},
    };
    for (const auto& c : cases) {
        ScopedEnv t("TRELLISAN_TSHARK_PATH", c.tool);
        auto reg = load_field_registry({});
        if (!c.error) {
            ASSERT_TRUE(reg.ok()) << reg.error().joined();
            EXPECT_EQ(reg->names.size(), c.names);
            // With n equal to 4998, f4997 is the last generated name, and the padding around names
            // has been trimmed.
            EXPECT_TRUE(reg->names.count("f0") && reg->names.count("f4997"));
        } else {
            ASSERT_FALSE(reg.ok()) << c.tool;
            EXPECT_EQ(reg.error().message(), *c.error);
        }
    }
}
