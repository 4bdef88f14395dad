/*
 * Unit tests for the command line's helpers. They cover duration formatting, the timing switch,
 * the file-busy message, output and folder naming, input size estimates for gzip captures, PDF and
 * gzip lookups, directory copying, data-folder search and protobuf search-path rewriting. The
 * Files fixture gives each test its own temporary folder and creates parent folders before each
 * write. It removes the whole folder afterwards by running rm as a subprocess. Tests that set
 * environment variables unset them before they end, so later tests see a clean environment.
 */
#include "cli/console.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/subprocess.hpp"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace trellisan;

// Below a second the unit shrinks to ms or µs, always with three decimals. From 60 s on, minutes
// and hours lead: 3725 s plus 500000000 ns is 3600 + 120 + 5.5 s, shown as 1h 2m 5.500s.
TEST(Console, FormatDuration) {
    struct Case {
        uint64_t s;
        uint32_t ns;
        const char* text;
    };
    const Case cases[] = {
        {0, 500000, "500.000µs"}, {0, 1000000, "1.000ms"},   {12, 345600000, "12.346s"},
        {60, 0, "1m 0.000s"},      {75, 250000000, "1m 15.250s"}, {3725, 500000000, "1h 2m 5.500s"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.s, c.ns), c.text);
    using std::chrono::nanoseconds;
    // Unlike format_duration, format_elapsed drops trailing zeros. 12500000 ns gives 12.5ms and
    // 3e9 ns a bare 3s, while 1000025000 ns keeps six decimals to show the 25 µs.
    EXPECT_EQ(format_elapsed(nanoseconds(12500000)), "12.5ms");
    EXPECT_EQ(format_elapsed(nanoseconds(3000000000)), "3s");
    EXPECT_EQ(format_elapsed(nanoseconds(1000025000)), "1.000025s");
    EXPECT_EQ(format_elapsed(nanoseconds(850000)), "850µs");
    // Zero is printed in nanoseconds rather than in a larger unit.
    EXPECT_EQ(format_elapsed(nanoseconds(0)), "0ns");
}

TEST(Console, TimingSwitchAndBusyMessage) {
    ::setenv("TRELLISAN_TIMING", "TRUE", 1);
    // TRUE in capitals turns timing on but on does not, so any newly accepted spelling needs its
    // own case here.
    EXPECT_TRUE(timing_enabled());
    ::setenv("TRELLISAN_TIMING", "on", 1);
    EXPECT_FALSE(timing_enabled());
    ::unsetenv("TRELLISAN_TIMING");

    std::string msg = file_busy_error("/out/run/trace.pdf");
    // rfind starting at position 0 checks for a prefix. The message must open with the bare file
    // name and, per the next line, end with the full path in parentheses.
    EXPECT_EQ(msg.rfind("🛑 Couldn't write trace.pdf — the file is open in another program.\n", 0), 0u);
    EXPECT_TRUE(msg.ends_with("\n   (/out/run/trace.pdf)"));
    // A path with no file name part, such as the root, gets the generic wording instead.
    EXPECT_NE(file_busy_error("/").find("Couldn't write a diagram file"), std::string::npos);
}

TEST(Names, OutputBaseNameSlugAndDots) {
    const std::pair<const char*, const char*> bases[] = {
        {"caps/call.pcapng.gz", "call"}, {"trace.PCAP", "trace.PCAP"}, {"x.cap.gz", "x"}, {"dump.pdml", "dump"},
        {"run.pcap.pcap", "run.pcap"},  {".pcap", "output"},           {"/", "output"},   {"a.gz", "a"},
    };
    // Suffixes are stripped in layers, first gz, then one capture extension, and case matters:
    // trace.PCAP keeps its suffix and run.pcap.pcap loses only one. A name left empty, as for
    // .pcap or /, becomes output.
    for (auto [in, out] : bases) EXPECT_EQ(output_base_name(in), out) << in;
    // Each space, colon and dot becomes its own underscore, so ": " after Session yields two.
    // Non-ASCII letters and hyphens pass through unchanged.
    EXPECT_EQ(slugify("SIP Session: 1.2"), "SIP_Session__1_2");
    EXPECT_EQ(slugify("café-東京_x"), "café-東京_x");
    EXPECT_EQ(slugify(""), "");
    // Empty pieces are kept, so n dots always yield n + 1 parts, even for the empty string.
    EXPECT_EQ(split_dotted("a..b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split_dotted(""), (std::vector<std::string>{""}));
    EXPECT_EQ(split_dotted(".a."), (std::vector<std::string>{"", "a", ""}));
    EXPECT_EQ(parent_prefix(0), "");
    EXPECT_EQ(parent_prefix(2), "../../");
}

// Types whose names slugify alike each get a folder: the first in byte order keeps the slug.
TEST(Names, SessionTypeSlugsKeepTypesApart) {
    // In byte order, space (0x20) sorts before / (0x2F), which sorts before _ (0x5F). So "a b"
    // keeps the plain slug, "a/b" gets ~2 and "a_b" gets ~3, and the repeated "a_b" gives one
    // entry.
    auto slugs = session_type_slugs({"a_b", "a b", "a_b", "a/b", "SIP", "implicit"});
    EXPECT_EQ(slugs, (std::map<std::string, std::string>{
                         {"a b", "a_b"}, {"a/b", "a_b~2"}, {"a_b", "a_b~3"}, {"SIP", "SIP"}, {"implicit", "implicit"}}));
    // An empty name cannot name a folder: it takes the fallback, and a real "implicit" moves aside.
    EXPECT_EQ(session_type_slugs({"implicit", ""}),
              (std::map<std::string, std::string>{{"", "implicit"}, {"implicit", "implicit~2"}}));
}

class Files : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/trellisan-util-XXXXXX";
        // mkdtemp rewrites the XXXXXX inside the buffer, which is why tmpl must be a writable
        // local array.
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { (void)run_captured({.argv = {"rm", "-rf", dir}}); }
    void write(const std::string& rel, const std::string& data) {
        (void)run_captured({.argv = {"mkdir", "-p", (dir + "/" + rel).substr(0, (dir + "/" + rel).rfind('/'))}});
        ASSERT_TRUE(file_io::write_atomic(dir + "/" + rel, data).ok());
    }
    // A gzip-looking file of `length` bytes whose trailer claims `isize`.
    void write_gzip(const std::string& rel, size_t length, uint32_t isize) {
        std::string data(length, '\0');
        // The two gzip magic bytes, so the file is taken for gzip even though its body is zeros.
        data[0] = '\x1f';
        data[1] = '\x8b';
        // The gzip trailer stores the uncompressed size modulo 2^32, little-endian, in its last
        // four bytes.
        for (int i = 0; i < 4; ++i) data[length - 4 + i] = static_cast<char>((isize >> (8 * i)) & 0xFF);
        write(rel, data);
    }
};

TEST_F(Files, TotalInputSize) {
    // 1000000 exceeds the 200000-byte file, so the trailer's figure is used.
    write_gzip("big.pcap.gz", 200000, 1000000);
    write_gzip("wrapped.pcapng.gz", 200000, 1000);  // trailer smaller than the file: wrapped
    write("plain.pcap", std::string(1234, 'x'));
    write_gzip("other.cap.gz", 100, 1000000);       // only pcap/pcapng gzip trailers are read
    EXPECT_EQ(total_input_size({dir + "/big.pcap.gz"}), 1000000u);
    EXPECT_EQ(total_input_size({dir + "/wrapped.pcapng.gz"}), 200000u);
    // Plain and non-pcap files count by their own size: 1234 + 100 = 1334. The missing file adds
    // nothing.
    EXPECT_EQ(total_input_size({dir + "/plain.pcap", dir + "/other.cap.gz", dir + "/missing.pcap"}), 1334u);
    // Deflate expands at most 1032-fold: a trailer beyond that (a cut download) is capped there.
    write_gzip("cut.pcap.gz", 460, 3840u * 1024 * 1024);
    write_gzip("dense.pcap.gz", 1000, 1032000);
    // 460 × 1032 = 474720, far below the 3840 MiB the trailer claims, so the cap applies. dense
    // sits exactly at 1000 × 1032 and is kept as claimed.
    EXPECT_EQ(total_input_size({dir + "/cut.pcap.gz"}), 460u * 1032);
    EXPECT_EQ(total_input_size({dir + "/dense.pcap.gz"}), 1032000u);

    // A real gzip of a 24-byte pcap header: a few dozen bytes, counted as the larger number.
    write("hdr.pcap", std::string(24, 'p'));
    // Gzip of 24 bytes comes out larger than 24 bytes, so its trailer is below the file size and
    // the file size is what counts.
    ASSERT_TRUE(run_captured({.argv = {"gzip", "-k", dir + "/hdr.pcap"}})->status.success());
    struct stat st {};
    ::stat((dir + "/hdr.pcap.gz").c_str(), &st);
    EXPECT_EQ(total_input_size({dir + "/hdr.pcap.gz"}), static_cast<uint64_t>(st.st_size));
}

TEST_F(Files, PdfAndGzLookups) {
    write("b/z.pdf", "z");
    write("a/y.PDF", "y");
    write("top.pdf", "t");
    write(".pdf", "hidden");
    // Entries are visited in name order, descending into folders. So a/y.PDF, with its upper-case
    // suffix, comes before b/z.pdf and top.pdf, and a file named only .pdf is skipped.
    EXPECT_EQ(find_first_pdf(dir), dir + "/a/y.PDF");
    write("only/.pdf", "x");
    EXPECT_EQ(find_first_pdf(dir + "/only"), std::nullopt);
    // first_pdf_in_dir looks only at the folder itself, so it returns top.pdf.
    EXPECT_EQ(first_pdf_in_dir(dir), dir + "/top.pdf");
    write("web/index.html.gz", "g");
    // With no plain index.html present, its .gz twin is returned.
    EXPECT_EQ(find_file_or_gz(dir + "/web", "index.html"), dir + "/web/index.html.gz");
    EXPECT_EQ(find_file_or_gz(dir + "/web", "none.html"), std::nullopt);
}

TEST_F(Files, CopyDirSkipsOutputsAndKeepsLinks) {
    write("sample/a.txt", "a");
    write("sample/sub/output_explore/x.pdf", "x");
    write("sample/sub/keep.txt", "k");
    write("outside.txt", "secret");
    // One link points at its own folder and one leads outside the tree. The copy must recreate
    // both as links rather than follow them.
    ASSERT_EQ(::symlink(".", (dir + "/sample/loop").c_str()), 0);
    ASSERT_EQ(::symlink("../../outside.txt", (dir + "/sample/sub/out").c_str()), 0);
    ::chmod((dir + "/sample/a.txt").c_str(), 0750);
    ASSERT_TRUE(copy_dir_recursive(dir + "/sample", dir + "/copy/deep").ok());
    EXPECT_EQ(*file_io::read_file(dir + "/copy/deep/a.txt"), "a");
    EXPECT_EQ(*file_io::read_file(dir + "/copy/deep/sub/keep.txt"), "k");
    struct stat st {};
    // Folders named output_explore are left out of the copy.
    EXPECT_NE(::stat((dir + "/copy/deep/sub/output_explore").c_str(), &st), 0);
    ::stat((dir + "/copy/deep/a.txt").c_str(), &st);
    // Permission bits are carried over, so the 0750 set above survives.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    char target[256] = {};
    ASSERT_GT(::readlink((dir + "/copy/deep/sub/out").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../../outside.txt");
    // The looping link was copied as a link, which is also why copying it did not recurse without
    // end.
    ASSERT_GT(::readlink((dir + "/copy/deep/loop").c_str(), target, sizeof target - 1), 0);

    // Into a folder with the user's own entries: none is replaced, none written through.
    write("copy/deep/a.txt", "mine");
    ::unlink((dir + "/copy/deep/sub/keep.txt").c_str());
    // keep.txt is now a link leading outside the tree. Copying must not write through it, which
    // the check that outside.txt still holds secret confirms.
    ASSERT_EQ(::symlink("../../../outside.txt", (dir + "/copy/deep/sub/keep.txt").c_str()), 0);
    ::unlink((dir + "/copy/deep/sub/out").c_str());
    std::vector<std::string> kept;
    ASSERT_TRUE(copy_dir_keeping_existing(dir + "/sample", dir + "/copy/deep", kept).ok());
    std::sort(kept.begin(), kept.end());
    // kept lists the relative paths of entries that already existed and were left alone. sub/out
    // was removed beforehand, so it is recreated rather than listed.
    EXPECT_EQ(kept, (std::vector<std::string>{"a.txt", "loop", "sub/keep.txt"}));
    EXPECT_EQ(*file_io::read_file(dir + "/copy/deep/a.txt"), "mine");
    EXPECT_EQ(*file_io::read_file(dir + "/outside.txt"), "secret");
    ASSERT_GT(::readlink((dir + "/copy/deep/sub/out").c_str(), target, sizeof target - 1), 0);

    auto bad = copy_dir_recursive(dir + "/sample/a.txt", dir + "/x");
    // A regular file as the source is refused with an error naming it.
    EXPECT_EQ(bad.error().message(), "Source is not a directory: " + dir + "/sample/a.txt");
}

TEST_F(Files, FindDataDirOrder) {
    write("data/samples/.keep", "");
    write("file", "");
    ::setenv("TRELLISAN_SAMPLES_DIR", (dir + "/file").c_str(), 1);  // a file is ignored
    std::string found = find_data_dir("samples");
    EXPECT_NE(found, dir + "/file");
    ::setenv("TRELLISAN_SAMPLES_DIR", (dir + "/data/samples").c_str(), 1);
    EXPECT_EQ(find_data_dir("samples"), dir + "/data/samples");
    ::unsetenv("TRELLISAN_SAMPLES_DIR");
    // When no folder is found, the name comes back unchanged.
    EXPECT_EQ(find_data_dir("no-such-data-dir"), "no-such-data-dir");
}

TEST(Paths, ProtobufSearchPaths) {
    const std::string arg = "uat:protobuf_search_paths:\"./protos\",\"TRUE\"";
    // A relative first quoted field is joined to the base folder.
    EXPECT_EQ(resolve_protobuf_search_paths(arg, "/home/u/p"),
              "uat:protobuf_search_paths:\"/home/u/p/protos\",\"TRUE\"");
    // Absolute paths, an unterminated quote and arguments of another kind all give nullopt.
    EXPECT_EQ(resolve_protobuf_search_paths("uat:protobuf_search_paths:\"/abs/p\",\"TRUE\"", "/b"), std::nullopt);
    EXPECT_EQ(resolve_protobuf_search_paths("uat:protobuf_search_paths:\"./open", "/b"), std::nullopt);
    // A bare dot becomes the base folder itself, with no trailing slash or dot.
    EXPECT_EQ(resolve_protobuf_search_paths("uat:protobuf_search_paths:\".\",\"x\"", "/b"),
              "uat:protobuf_search_paths:\"/b\",\"x\"");
    EXPECT_EQ(resolve_protobuf_search_paths("-o x:y", "/b"), std::nullopt);
}
