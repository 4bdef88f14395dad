// The installed sample catalogue and the decoding arguments of a sample's templates.

#include "config/sample_catalog.hpp"
#include "config_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace trellisan {
namespace {

using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Points at a sample tree holding the catalogue and two sample folders, found through the
// source-root macro.
const std::string kSamples = std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/config/samples";

// The catalogue has exactly two entries. An optional field left out of an entry is unset, and
// capture_file keeps the order in which it was written.
TEST(SampleCatalog, ReadsEveryEntry) {
    auto catalog = read_sample_catalog(kSamples);
    ASSERT_EQ(catalog.size(), 2u);
    const SampleMeta& sip = catalog.at("sip-rtp");
    EXPECT_EQ(sip.category, "VoIP");
    EXPECT_EQ(sip.description, "SIP call with RTP media");
    EXPECT_TRUE(sip.tshark_args);
    EXPECT_FALSE(sip.capture_url);
    EXPECT_THAT(sip.capture_file, ElementsAre("call-1.pcap", "call-2.pcap"));
    EXPECT_EQ(sip.capture_note, "two halves of one call");
    const SampleMeta& dns = catalog.at("dns-basic");
    EXPECT_EQ(dns.capture_url, "https://example.org/dns.pcap");
    EXPECT_THAT(dns.capture_file, ElementsAre("dns.pcap"));
    EXPECT_FALSE(dns.tshark_args);
}

TEST(SampleCatalog, AnyBadEntryEmptiesTheCatalog) {
    // Each bad text is followed by a valid [ok] entry: a missing description, a wrong type, a bad
    // list element, a non-table entry, and text that is not TOML.
    const char* bad[] = {
        "[a]\ncategory = \"c\"\n",                                          // description missing
        "[a]\ncategory = \"c\"\ndescription = 5\n",                         // wrong type
        "[a]\ncategory = \"c\"\ndescription = \"d\"\ncapture_file = [1]\n",  // bad list element
        "a = \"not a table\"\n",
        "[a\n",  // not TOML
    };
    for (const char* text : bad) {
        TempDir t;
        t.write("catalog.toml", std::string(text) + "\n[ok]\ncategory = \"c\"\ndescription = \"d\"\n");
        // The result is still empty, so one bad entry discards the whole catalogue instead of just
        // being skipped.
        EXPECT_THAT(read_sample_catalog(t.path()), IsEmpty()) << text;
    }
    TempDir t;
    t.write("catalog.toml", "[a]\ncategory = \"c\"\ndescription = \"d\"\n");
    // capture_file may be left out and then reads as an empty list; a missing folder also gives an
    // empty catalogue, not an error.
    EXPECT_THAT(read_sample_catalog(t.path()).at("a").capture_file, IsEmpty());
    EXPECT_THAT(read_sample_catalog(t / "missing"), IsEmpty());
}

TEST(SampleCatalog, ListsSampleDirectories) {
    // Listing order is not relied on, so the result is sorted before it is compared.
    auto dirs = list_sample_dirs(kSamples);
    ASSERT_TRUE(dirs.ok());
    std::sort(dirs->begin(), dirs->end());
    EXPECT_THAT(*dirs, ElementsAre(kSamples + "/dns-basic", kSamples + "/sip-rtp"));

    auto missing = list_sample_dirs(kSamples + "/missing");
    ASSERT_FALSE(missing.ok());
    // Unlike the catalogue reader, listing a missing folder is an error, and it carries the
    // system's message as its cause.
    EXPECT_EQ(missing.error().message(), "Failed to read trellisan examples directory");
    EXPECT_THAT(missing.error().causes(), ElementsAre(HasSubstr("No such file or directory")));
}

// A bare key-file name is prefixed with the sample's folder, a name with a directory part is kept
// as written, and other -o options pass through unchanged. A sample without such options, a
// template below a sample's top folder, and a template outside the sample root all get no
// arguments.
TEST(SampleCatalog, DecodeArgumentsOfASampleTemplate) {
    // Bare decryption file names point into the sample folder as given; a file named
    // with a directory part is kept.
    EXPECT_THAT(sample_decode_args_for_fxt(kSamples + "/sip-rtp/explore.fxt.xml", kSamples),
                ElementsAre("-o", "tls.keylog_file:" + kSamples + "/sip-rtp/keys.log", "-o",
                            "kerberos.file:sub/k.keytab", "-o", "gui.column.format:\"No.\",\"%m\""));
    EXPECT_THAT(sample_decode_args_for_fxt(kSamples + "/dns-basic/explore.fxt.xml", kSamples), IsEmpty());
    EXPECT_THAT(sample_decode_args_for_fxt(kSamples + "/sip-rtp/extra/explore.fxt.xml", kSamples), IsEmpty());
    EXPECT_THAT(sample_decode_args_for_fxt("explore.fxt.xml", kSamples), IsEmpty());

    // A project folder that happens to bear a sample's name is not that sample.
    TempDir t;
    // The copy lies in a temporary folder, so the match depends on where the file lies under the
    // sample root, not on the folder's name.
    std::string copy = t.write("sip-rtp/explore.fxt.xml", "<fxt/>\n");
    EXPECT_THAT(sample_decode_args_for_fxt(copy, kSamples), IsEmpty());
}

TEST(SampleCatalog, RebaseDecodeFilePaths) {
    // A relative name gains the base folder, even an empty one, which becomes "/s/". A name
    // containing a backslash counts as having a directory part and is kept.
    EXPECT_THAT(rebase_decode_file_paths("-o kerberos.file: -o 'tls.keylog_file:a\\b.log'", "/s"),
                ElementsAre("-o", "kerberos.file:/s/", "-o", "tls.keylog_file:a\\b.log"));
    EXPECT_THAT(rebase_decode_file_paths("-o tls.keylog_file:/abs/k.log", "/s"),
                ElementsAre("-o", "tls.keylog_file:/abs/k.log"));
    // An unbalanced quote makes the whole text unreadable, and the result is an empty list.
    EXPECT_THAT(rebase_decode_file_paths("-o 'tls.keylog_file:k.log", "/s"), IsEmpty());
}

}  // namespace
}  // namespace trellisan
