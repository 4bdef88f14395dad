// What the gate takes from files beside captures and MCP callers: only what it knows to be
// decoding, read as tshark 4.0.17 reads it.
#include "wireshark/tshark_arg_gate.hpp"

#include "test_support.hpp"

#include "common/subprocess.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace trellisan;
using namespace trellisan::testing_support;

namespace {
using Words = std::vector<std::string>;
using Items = std::vector<std::pair<std::string, std::string>>;

Items items(const Words& words) {
    Items out;
    for (const auto& r : gate_tshark_args(words)) out.emplace_back(r.item, r.why);
    return out;
}

constexpr const char* kWrites = "it writes files";
constexpr const char* kPrograms = "it starts programs";
constexpr const char* kNetwork = "it queries the network";
constexpr const char* kNotDecoding = "it is not a decoding option";
constexpr const char* kLog = "it is a log option, and tshark takes it wherever it stands";
constexpr const char* kProfile = "it reads tshark's configuration from another profile";
constexpr const char* kFifo = "it is a FIFO, not a regular file";
constexpr const char* kKernel = "it is a file of the kernel's own (/proc, /sys or the like), not an ordinary file";

class TsharkArgGate : public ::testing::Test {
protected:
    TempDir dir;
    std::string file, fifo, big, folder, hostile, mate, protos;
    void SetUp() override {
        file = dir / "keys.log";
        write_text(file, "CLIENT_RANDOM 00 00\n");
        fifo = dir / "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Key logs of real size are larger than the side files the program reads itself (it
        // starts as a hosts file, for -H).
        big = dir / "big";
        write_text(big, "127.0.0.1 gate\n");
        int fd = ::open(big.c_str(), O_WRONLY, 0600);
        ASSERT_EQ(::ftruncate(fd, (5 << 20) + 1), 0);
        ::close(fd);
        folder = dir / "ef";
        std::filesystem::create_directories(folder + "/sub");
        write_text(folder + "/a.ewh", "x");
        hostile = dir / "hostile";
        std::filesystem::create_directories(hostile);
        write_text(hostile + "/a.ewh", "x");
        ASSERT_EQ(::mkfifo((hostile + "/b.ewh").c_str(), 0600), 0);
        mate = dir / "m.cfg";
        write_text(mate, "Pdu sip_pdu Proto sip Transport ip { Extract addr From ip.addr; };\n");
        protos = dir / "protos";
        std::filesystem::create_directories(protos + "/b");
        write_text(protos + "/a.proto", "syntax = \"proto3\";\nimport public \"b/c.proto\";\nmessage A { int32 importance = 1; }\n");
        write_text(protos + "/b/c.proto", "syntax = \"proto3\";\n// import \"x.proto\";\nmessage C {}\n");
    }
    // {F} a regular file, {P} a FIFO, {B} a 5 MiB file (a hosts file too), {D} a folder of regular files,
    // {X} a folder holding a FIFO, {M} a MATE configuration, {T} a tree of protobuf files.
    std::vector<std::pair<std::string, std::string>> places() const {
        return {{"{F}", file}, {"{P}", fifo}, {"{B}", big}, {"{D}", folder}, {"{X}", hostile}, {"{M}", mate}, {"{T}", protos}};
    }
    Words filled(Words words) const {
        for (auto& w : words)
            for (const auto& [key, value] : places())
                for (size_t at; (at = w.find(key)) != std::string::npos;) w.replace(at, 3, value);
        return words;
    }
    // Whether the installed tshark reads the first packet of a capture with these words,
    // and what it said; `files` receives every file it opened, when given.
    std::pair<bool, std::string> tshark_takes(const Words& words, std::string* files = nullptr) const {
        Words argv{"tshark"};
        const std::string trace = dir / "trace";
        if (files) argv = {"strace", "-f", "-e", "trace=openat", "-o", trace, "tshark"};
        argv.insert(argv.end(), words.begin(), words.end());
        argv.insert(argv.end(), {"-r", capture("sip_udp_one.pcap"), "-c", "1"});
        SpawnOptions o{argv};
        o.env_set = {{"HOME", dir.path()}};
        auto run = run_captured(o);
        EXPECT_TRUE(run.ok());
        if (!run.ok()) return {false, ""};
        if (files) *files = read_text(trace);
        return {run->status.code == 0, run->err};
    }
    // The reasons with the places written back as their keys, for comparing.
    Items named(const Words& words) const {
        Items out = items(filled(words));
        for (auto& [item, why] : out)
            for (const auto& [key, value] : places())
                for (size_t at; (at = why.find(value)) != std::string::npos;) why.replace(at, value.size(), key);
        return out;
    }
};

TEST_F(TsharkArgGate, TakesDecodingOnlyReadAsTsharkReadsIt) {
    struct Case { Words in; Items refused; };
    const Case cases[] = {
        // Decoding, in every form getopt reads: clusters, attached and separate values,
        // abbreviated long options.
        {{"-2", "-n", "-nN", "mtdv", "-d", "udp.port==5060,sip", "-dtcp.port==1,http", "--enable-heuristic", "rtp_udp",
          "--disable-heuristic=x", "--enable-p", "sip", "--disable-protocol", "x", "-X",
          "read_format:Wireshark/tcpdump/... - pcap", "-Xstdin_descr:x", "-K", "{F}", "-H{B}"},
         {}},
        {{"-o", "tls.keylog_file:{F}", "-ossl.keylog_file: {F}", "-o", "TLS.keylog_file:{F}", "-o",
          "kerberos.file:{F}", "-o", "nas-5gs.null_decipher:TRUE", "-o", "etch.file:{D}", "-o", "sip.tls.port:5061"},
         {}},
        // An empty file or folder name names nothing tshark opens.
        {{"-o", "kerberos.file:", "-o", "tls.keylog_file: ", "-o", "etch.file:"}, {}},
        {{"-o", "uat:esp_sa:\"IPv4\",\"*\",\"*\",\"*\",\"NULL\",\"\",\"NULL\",\"\"", "-o",
          "uat:80211_keys:\"wpa-pwd\",\"x\"", "-o", "uat:custom_sip_header_fields:\"X-A\",\"a\"", "-o",
          "uat:ESP SAs:\"IPv4\",\"*\",\"*\",\"*\",\"NULL\",\"\",\"NULL\",\"\"", "-o", "uat: wg_keys:\"k\",\"\"", "-o",
          "uat:rsa_keys:\"{F}\",\"\"", "-o", "uat:ssl_keys:\"1.1.1.1\",\"443\",\"http\",\"{F}\",\"\"", "-o",
          "uat:protobuf_search_paths:\"{D}\",\"FALSE\"", "-o", "uat:rsa_keys:\"\",\"\""},
         {}},
        // Log options are taken out first, wherever they stand, with their values: the
        // profile folder behind them is what -C would get.
        {{"-C", "--log-level", "debug", "../x"}, {{"--log-level", kLog}, {"-C", kProfile}}},
        {{"-C", "--log-level=debug", "../x"}, {{"--log-level", kLog}, {"-C", kProfile}}},
        {{"-C", "--log-file", "x", "../x"},
         {{"--log-file", "it writes files, and tshark takes it wherever it stands"}, {"-C", kProfile}}},
        {{"--log-domain", "x", "--log-domains=x", "--log-noisy", "x", "--log-debug=x", "--log-fatal", "critical"},
         {{"--log-domain", kLog}, {"--log-domain", kLog}, {"--log-noisy", kLog}, {"--log-debug", kLog},
          {"--log-fatal", kLog}}},
        {{"-Y", "--log-file=x"}, {{"--log-file", "it writes files, and tshark takes it wherever it stands"},
                                  {"-Y", "its value would be the next word from elsewhere"}}},
        // Not log options: getopt then meets an option it does not know.
        {{"--log-levelx"}, {{"--log-levelx", "it is not an option of this tshark"}}},
        {{"-nC", "x"}, {{"-C", kProfile}}},
        {{"-C", "Classic"}, {{"-C", kProfile}}},
        {{"-G", "currentprefs"}, {{"-G", "it prints tshark's glossaries and starts every extcap program"}}},
        {{"-r", "other.pcap"}, {{"-r", "it reads another capture"}}},
        {{"-w", "v", "-nwv", "--export-tls=v", "-i", "lo", "-Y", "sip", "-e", "ip.src", "-T", "pdml", "-z", "io,stat,0"},
         {{"-w", kWrites}, {"-w", kWrites}, {"--export-tls", kWrites}, {"-i", kPrograms}, {"-Y", kNotDecoding},
          {"-e", kNotDecoding}, {"-T", kNotDecoding}, {"-z", kNotDecoding}}},
        // A row read as tshark's table reader reads it: a row it would read otherwise is not taken.
        {{"-o", "uat:rsa_keys:\"a\\\",\"\""},
         {{"-o uat:rsa_keys", "its row does not read as the table's fields"}}},
        // Preferences and tables that write, run, load or reach out; names tshark does not
        // know (tables are found by their exact names, "uat" is lower case).
        {{"-o", "snort.binary:/bin/sh", "-o", "SNORT.alerts_source:x", "-o", "extcap.sshdump.remotehost:h", "-o",
          "tls.debug_file:v", "-o", "ssl.debug_file:v", "-o", "kip.key_info_file:v", "-o", "nameres.network_name:TRUE",
          "-o", "nameres.use_external_name_resolver:TRUE", "-o", "nameres.use_custom_dns_servers:TRUE"},
         {{"-o snort.binary", kPrograms}, {"-o SNORT.alerts_source", kPrograms},
          {"-o extcap.sshdump.remotehost", kPrograms}, {"-o tls.debug_file", kWrites}, {"-o ssl.debug_file", kWrites},
          {"-o kip.key_info_file", kWrites}, {"-o nameres.network_name", kNetwork},
          {"-o nameres.use_external_name_resolver", kNetwork}, {"-o nameres.use_custom_dns_servers", kNetwork}}},
        {{"-o", "uat:pkcs11_libs:\"/x.so\"", "-o", "uat:PKCS #11 Provider Libraries:\"/x.so\"", "-o",
          "uat:MaxMind Database Paths:\"{D}\"", "-o", "uat:addr_resolve_dns_servers:\"1.1.1.1\",\"53\",\"53\"", "-o",
          "uat:esp sas:x", "-o", "UAT:esp_sa:x", "-o", "no.such_pref:1", "-o", " tls.keylog_file:{F}", "-o",
          "sip.tls.port:", "-o", "tls.debug_file:", "-X", "lua_script:x.lua", "-X", "read_only:1", "-X",
          "read_format:pcap", "-N", "n", "-N", "dN"},
         {{"-o uat:pkcs11_libs", "it loads code"},
          {"-o uat:PKCS #11 Provider Libraries", "it loads code"},
          {"-o uat:MaxMind Database Paths", kPrograms},
          {"-o uat:addr_resolve_dns_servers", kNetwork},
          {"-o uat:esp sas", "this tshark has no uat: table of that name"},
          {"-o UAT", "this tshark has no preference of that name"},
          {"-o no.such_pref", "this tshark has no preference of that name"},
          {"-o  tls.keylog_file", "this tshark has no preference of that name"},
          {"-o sip.tls.port", "tshark reads no preference from it"},
          {"-o tls.debug_file", kWrites},
          {"-X lua_script", "it loads code"},
          {"-X read_only", "it is not an extension option that only picks how the capture is read"},
          {"-X read_format:pcap", "this tshark has no capture file format of that name"},
          {"-N n", kNetwork},
          {"-N dN", kNetwork}}},
        // Unread words: tshark stops reading options at the first word that is none, at
        // "--", at an unknown or ambiguous option; a value missing at the end would be
        // the next source's first word.
        {{"-n", "x", "-w", "v"}, {{"x", "it is no option, and tshark reads no option after it"}}},
        {{"tls.keylog_file:/secret"}, {{"tls.keylog_file:…", "it is no option, and tshark reads no option after it"}}},
        {{"--", "-w", "v"}, {{"--", "tshark reads no option after it"}}},
        {{"-k", "-w", "v"}, {{"-k", "it is not an option of this tshark"}}},
        {{"--dis", "x"}, {{"--dis", "it is not an option of this tshark"}}},
        {{"--color=x"}, {{"--color", "it is not an option of this tshark"}}},
        {{"-n", "-o"}, {{"-o", "its value would be the next word from elsewhere"}}},
        {{"--enable-protocol"}, {{"--enable-protocol", "its value would be the next word from elsewhere"}}},
        // A value is the next word whatever it looks like.
        {{"--enable-heuristic", "-w", "-d", "-C"}, {{"-d -C", "it does not read as <layer type>==<selector>,<protocol>"}}},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& w : c.in) label += w + " ";
        EXPECT_EQ(named(c.in), c.refused) << label;
    }
}

// Every file a kept word makes tshark open is named as tshark reads the value and judged on
// what opening it reaches: a regular file of any size on an ordinary file system, or a
// folder of such files, but never what could hang tshark or never end.
TEST_F(TsharkArgGate, FilesAreCheckedAsTsharkOpensThem) {
    const std::string fifo_why = std::string("tshark would read {P}: ") + kFifo;
    struct Case { Words in; Items refused; };
    const Case cases[] = {
        // Taken: key logs and keytabs of real size, the keytab types that are files, key
        // list entries, a MATE configuration without includes, protobuf trees whose imports
        // stay below them, empty table fields.
        {{"-K", "{B}", "-H{B}", "-o", "tls.keylog_file:{B}", "-o", "kerberos.file:FILE:{F}", "-K", "WRFILE:{B}",
          "-K", "{F}", "-o", "tls.keys_list:127.0.0.2,443,http,{F}", "-o", "dtls.keys_list:1,2,3,{F},a,b;x,y",
          "-o", "ssl.keys_list:1,2", "-o", "mate.config:{M}", "-o", "etch.file:{D}",
          "-o", "uat:protobuf_search_paths:\"{T}\",\"TRUE\"", "-o", "uat:rsa_keys:\"\",\"\""},
         {}},
        // A FIFO, a file of the kernel's own and a device, however the value names them.
        {{"-H", "{P}", "-H", "/proc/self/pagemap", "-K", "/dev/zero", "-K", "FILE:{P}", "-o", "kerberos.file:FILE:{P}",
          "-o", "kerberos.file:WRFILE:/proc/kmsg", "-o", "tls.keylog_file:/proc/self/pagemap",
          "-o", "tls.keys_list:127.0.0.2,443,http,{P}", "-o", "dtls.keys_list:1,2,3,{F};1,2,3,{P},pw",
          "-o", "uat:rsa_keys:\"{P}\",\"\"", "-o", "uat:rsa_keys:2f70726f632f6b6d7367,\"\"",
          "-o", "uat:rsa_keys:\"\\x2fdev\\x2fzero\",\"\"", "-o", "uat:rsa_keys:\"{F}\",\"\"\n\"{P}\",\"\""},
         {{"-H", fifo_why},
          {"-H", std::string("tshark would read /proc/self/pagemap: ") + kKernel},
          {"-K", "tshark would read /dev/zero: it is a character device, not a regular file"},
          {"-K", fifo_why},
          {"-o kerberos.file", fifo_why},
          {"-o kerberos.file", std::string("tshark would read /proc/kmsg: ") + kKernel},
          {"-o tls.keylog_file", std::string("tshark would read /proc/self/pagemap: ") + kKernel},
          {"-o tls.keys_list", fifo_why},
          {"-o dtls.keys_list", fifo_why},
          {"-o uat:rsa_keys", fifo_why},
          {"-o uat:rsa_keys", std::string("tshark would read /proc/kmsg: ") + kKernel},
          {"-o uat:rsa_keys", "tshark would read /dev/zero: it is a character device, not a regular file"},
          {"-o uat:rsa_keys", fifo_why}}},
        // Folders are read entry by entry; names that are no file at all.
        {{"-o", "etch.file:{X}", "-o", "etch.file:{F}", "-o", "uat:protobuf_search_paths:\"{X}\",\"FALSE\"",
          "-H", "{D}", "-K", "MEMORY:x", "-K", "", "-o", "tls.keys_list:a\"b,1,2,{F}"},
         {{"-o etch.file", std::string("tshark would read {X}: its folder holds {X}/b.ewh: ") + kFifo},
          {"-o etch.file", "tshark would read {F}: it names no folder"},
          {"-o uat:protobuf_search_paths", std::string("tshark would search {X}: its folder holds {X}/b.ewh: ") + kFifo},
          {"-H", "tshark would read {D}: Is a directory (os error 21)"},
          {"-K", "it names a keytab of type MEMORY, not a keytab file"},
          {"-K", "it names no file"},
          {"-o tls.keys_list", "it holds a character that tshark would read as more than its fields"}}},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& w : c.in) label += w + " ";
        EXPECT_EQ(named(c.in), c.refused) << label;
    }
}

// What a file names further is followed only where it can be read soundly here.
TEST_F(TsharkArgGate, IncludesAndImportsAreNotFollowedOutOfSight) {
    write_text(mate, "Action=Settings; DiscardPduData=TRUE;\n#include " + fifo + "\n");
    EXPECT_EQ(named({"-o", "mate.config:{M}"}),
              (Items{{"-o mate.config", "{M} includes further files, which are not followed"}}));
    write_text(mate, std::string(1 << 20, '#') + "x");
    EXPECT_EQ(named({"-o", "mate.config:{M}"}).at(0).second,
              "tshark would read {M}: the file is larger than 1 MiB");

    for (const char* import : {"import \"../x.proto\";", "import \"/etc/x.proto\";", "import \"a\" \"b.proto\";",
                               "import weak 'b.proto';", "import\n\"b/c\\x2e.proto\";"}) {
        write_text(protos + "/b/c.proto", std::string("syntax = \"proto3\";\n") + import + "\n");
        EXPECT_EQ(named({"-o", "uat:protobuf_search_paths:\"{T}\",\"TRUE\""}),
                  (Items{{"-o uat:protobuf_search_paths",
                          "tshark would search {T}: {T}/b/c.proto imports a file that is not plainly below its search paths"}}))
            << import;
    }
    std::filesystem::remove(protos + "/b/c.proto");
    ASSERT_EQ(::mkfifo((protos + "/b/c.proto").c_str(), 0600), 0);
    EXPECT_EQ(named({"-o", "uat:protobuf_search_paths:\"{T}\",\"TRUE\""}),
              (Items{{"-o uat:protobuf_search_paths", std::string("tshark would search {T}: its folder holds {T}/b/c.proto: ") + kFifo}}));
}

// Preference names as the installed tshark reads them: the module in any case, the rest
// exactly, the old "ssl" module name in lower case only. A name the gate takes is one
// tshark takes.
TEST_F(TsharkArgGate, PreferenceNamesAsTsharkReadsThem) {
    for (const char* name : {"tls.keylog_file", "TLS.keylog_file", "ssl.keylog_file", "SSL.keylog_file", "Ssl.keylog_file",
                             "tls.KEYLOG_FILE", "Kerberos.file", "kerberos.File", "ISOBUS.vt.object_ids", "SIP.tls.port",
                             "sip.TLS.port"}) {
        std::string word = std::string(name) + ":" + (std::string_view(name).ends_with("port") ? "5061" : file);
        auto [taken, said] = tshark_takes({"-o", word});
        EXPECT_EQ(items({"-o", word}).empty(), taken) << name << ": " << said;
    }
}

// Decode-as words as the installed tshark reads them: a layer type it has, a selector of
// that table's form and a protocol it lists for the table. A word the gate takes is one
// tshark takes, and the other way round; a typo ends every run of tshark with status 1.
TEST_F(TsharkArgGate, DecodeAsWordsAsTsharkReadsThem) {
    struct Case { std::string value; bool taken; };
    const Case cases[] = {
        {"udp.port==5073,sip", true},          {"udp.port==5073,sip#x", false},
        {"udp.port=5073,sip", true},           {" udp.port == 5073,  sip ", true},
        {"udp.port==5073-5080,sip", true},     {"udp.port==5073:3,sip", true},
        {"udp.port==0x13d1,sip", true},        {"udp.port==+5073,sip", true},
        {"udp.port==0-65535,sip", true},       {"udp.port==4294967295:1,sip", true},
        {"udp.port==5073 ,sip", false},        {"udp.port==-1,sip", false},
        {"udp.port==4294967296,sip", false},   {"udp.port==5080-5073,sip", false},
        {"udp.port==5073:0,sip", false},       {"udp.port==4294967295:2,sip", false},
        {"udp.port==09,sip", false},           {"udp.port==,sip", false},
        {"udp.port==5073-5080x,sip", false},   {"UDP.port==5073,sip", false},
        {"udp.port==5073", false},             {"udp.port", false},
        {"udp.port==5073,SIP", false},         {"udp.port==5073,http", false},
        {"udp.port==5073,sip,", false},        {"udp.port==5073,\tsip", false},
        {"udp.port==5073,s ip", false},        {"=udp.port==5073,sip", false},
        {"tcp.port==8888,http", true},         {"media_type==text/x-gate,json", true},
        {"media_type==,json", true},           {"can.subdissector=j1939", true},
        {"can.subdissector,j1939", true},      {"can.subdissector==0,j1939", false},
        {"acdr.media_type==1,sip", false},     {"dcerpc.uuid==1,sip", false},
    };
    for (const auto& c : cases) {
        auto [taken, said] = tshark_takes({"-d", c.value});
        ASSERT_EQ(taken, c.taken) << "tshark -d '" << c.value << "': " << said;
        EXPECT_EQ(items({"-d", c.value}).empty(), c.taken) << "-d '" << c.value << "'";
    }
    // Why, as the notices say it; the word is named whole, as tshark's own message would.
    EXPECT_EQ(items({"-d", "udp.port==5073,sip#x", "-dudp.port==x,sip", "-d", "udp.portx==1,sip", "-d", "dcerpc.uuid==1,sip",
                     "-d", "udp.port==5073", "-d", "udp.port==1, ", "-d", "udp.port==0-65536,sip", "-d", "x\ny==1,sip"}),
              (Items{{"-d udp.port==5073,sip#x", "this tshark has no protocol sip#x for the layer type udp.port"},
                     {"-d udp.port==x,sip", "its selector is not a number, nor a range of numbers"},
                     {"-d udp.portx==1,sip", "this tshark has no layer type udp.portx"},
                     {"-d dcerpc.uuid==1,sip", "tshark takes no selector for the layer type dcerpc.uuid"},
                     {"-d udp.port==5073", "it does not read as <layer type>==<selector>,<protocol>"},
                     {"-d udp.port==1, ", "it names no protocol"},
                     {"-d udp.port==0-65536,sip",
                      "its range spans 65537 selectors, more than the 65536 tshark can register in reasonable time"},
                     {"-d x?y==1,sip", "this tshark has no layer type x?y"}}));
}

// A capture file format by its exact name in the installed tshark's list; any other name
// ends every run of tshark with status 1 and a page of format names.
TEST_F(TsharkArgGate, ReadFormatsAsTsharkNamesThem) {
    struct Case { std::string name; bool taken; };
    const Case cases[] = {{"MIME Files Format", true}, {"pcap", false}, {"mime files format", false}};
    for (const auto& c : cases) {
        auto [taken, said] = tshark_takes({"-X", "read_format:" + c.name});
        ASSERT_EQ(taken, c.taken) << "tshark -X 'read_format:" << c.name << "': " << said;
        EXPECT_EQ(items({"-X", "read_format:" + c.name}).empty(), c.taken) << c.name;
    }
    EXPECT_TRUE(items({"-X", "read_format:Wireshark/... - pcapng"}).empty());
    EXPECT_FALSE(items({"-X", "read_format:"}).empty());
}

// A hosts file is taken when tshark reads an entry from it: an address and a name on a line,
// before any comment. One without makes tshark end with "Can't read host entries".
TEST_F(TsharkArgGate, HostsFilesHoldAnEntryTsharkReads) {
    struct Case { std::string text; bool taken; };
    const Case cases[] = {
        {"# the lab's hosts, none yet\n\n", false},
        {"", false},
        {"1.2.3.4 gate\n", true},
        {"::ffff:1.2.3.4 gate", true},
        {"# first\n\t1.2.3.4\t\t gate # and a comment\n", true},
        {"bogus name\n1:2:3:4:5:6:7:8 gate\n", true},
        {"1.2.3.4\n", false},
        {"1.2.3.4 #gate\n", false},
        {"1.2.3.4#x gate\n", false},
        {"01.2.3.4 gate\n", false},
        {"fe80::1%eth0 gate\n", false},
        {"[::1] gate\n", false},
        {"1.2.3.4\rgate\n", false},
        {"\r1.2.3.4 gate\n", false},
        {"1.2.3.4 \r\n", false},
        {"1.2.3.4 gate\rx\n", true},
        {std::string("1.2.3.4\0 gate\n", 14), false},
        {"1.2.3.4\vgate\n", false},
        {"1.2.3.4 \vgate\n", true},
        // Far past what one read takes in.
        {"#" + std::string(200000, 'x') + "\n" + std::string(100000, ' ') + "1.2.3.4 gate\n", true},
    };
    const std::string hosts = dir / "hosts.txt";
    for (const auto& c : cases) {
        write_text(hosts, c.text);
        auto [taken, said] = tshark_takes({"-H", hosts});
        std::string label = c.text.substr(0, 40);
        ASSERT_EQ(taken, c.taken) << label << ": " << said;
        EXPECT_EQ(items({"-H", hosts}).empty(), c.taken) << label;
    }
    write_text(hosts, "# none\n");
    EXPECT_EQ(named({"-H", hosts}),
              (Items{{"-H", "tshark would read " + hosts + ": it holds no host entry (an address followed by a name)"}}));
}

// A MATE configuration is judged by its directives: what its comments and quoted texts
// say about including is no include, and every include tshark follows is seen.
TEST_F(TsharkArgGate, MateIncludesAreReadAsMateReadsThem) {
    const std::string pdu = "Pdu sip_pdu Proto sip Transport ip { Extract addr From ip.addr; };\n";
    const std::string gop = "Gop g On sip_pdu Match (addr) { Start (addr=";
    write_text(dir / "inc.mate", pdu);
    struct Case { std::string text; bool includes; };
    const Case cases[] = {
        {"// This file does not include other files.\n" + pdu, false},
        {"/* Nor does it #include inc.mate, // here */\n" + pdu, false},
        {pdu + gop + "\"a\n#include inc.mate\n\"); };\n", false},
        {pdu + "/* an unclosed comment\n#include inc.mate\n", false},
        {"#include inc.mate\n", true},
        {"#include \"inc.mate\"\n", true},
        {"/* x **/#include inc.mate\n", true},
        {pdu + gop + "\"a\\\"); };\n#include inc.mate\n", true},
        {pdu + "// a comment\\\n#include inc.mate\n", true},
    };
    for (const auto& c : cases) {
        write_text(mate, c.text);
        std::string opened;
        auto [taken, said] = tshark_takes({"-o", "mate.config:" + mate}, &opened);
        ASSERT_EQ(opened.find("inc.mate") != std::string::npos, c.includes) << c.text << said;
        if (!c.includes) {
            EXPECT_TRUE(taken) << c.text << said;
        }
        EXPECT_EQ(items({"-o", "mate.config:" + mate}).empty(), !c.includes) << c.text;
    }
}

TEST_F(TsharkArgGate, ASourceIsTakenWholeOrNotAtAll) {
    std::vector<std::string> notices;
    EXPECT_EQ(take_tshark_args({"-n", "-o", "tls.keylog_file:" + file}, "/p/trellisan.toml [defaults] tshark-arg", notices),
              (Words{"-n", "-o", "tls.keylog_file:" + file}));
    EXPECT_TRUE(notices.empty());
    // Dropping "--log-file x" would have joined "-C" and the folder: nothing is kept instead.
    EXPECT_EQ(take_tshark_args({"-C", "--log-file", "x", "/d", "-w", "a", "-w", "b"}, "f", notices), Words{});
    EXPECT_EQ(notices, (Words{
        "⚠️  Ignoring --log-file from f: it writes files, and tshark takes it wherever it stands; nothing of f is "
        "passed to tshark (give it with --tshark-arg on the command line to use it)",
        "⚠️  Ignoring -C from f: it reads tshark's configuration from another profile; nothing of f is passed to "
        "tshark (give it with --tshark-arg on the command line to use it)",
        "⚠️  Ignoring -w from f: it writes files; nothing of f is passed to tshark (give it with --tshark-arg on the "
        "command line to use it)"}));
    // A hostile item is named in part only, and a preference never with its value.
    notices.clear();
    take_tshark_args({std::string(5000, 'a')}, "f", notices);
    EXPECT_LT(notices.at(0).size(), 500u);
    EXPECT_NE(notices[0].find("(5000 bytes)"), std::string::npos);
    EXPECT_EQ(items({"-o", "tls.debug_file:SECRET"}).at(0).first, "-o tls.debug_file");
}

// Every preference of the installed tshark is known to the gate; it refuses exactly those
// that write files, belong to a module that starts programs or ask the network, and takes a
// path preference only with a file (or folder) there.
TEST_F(TsharkArgGate, EveryPreferenceOfTheInstalledTshark) {
    SpawnOptions o{{"tshark", "-G", "defaultprefs"}};
    o.env_set = {{"HOME", dir.path()}};
    auto run = run_captured(o);
    ASSERT_TRUE(run.ok());
    std::set<std::string> refused;
    std::string kind;
    size_t seen = 0, paths = 0;
    std::istringstream lines(run->out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "# A path to a file") kind = file;
        if (line == "# A path to a directory") kind = folder;
        if (!line.starts_with("#") || line.starts_with("# ") || line.find(':') == std::string::npos) continue;
        std::string name = line.substr(1, line.find(':') - 1);
        if (name.find('.') == std::string::npos) continue;
        ++seen;
        paths += !kind.empty();
        auto found = items({"-o", name + ":" + (kind.empty() ? "1" : kind)});
        // A path preference with the wrong kind of path is never taken.
        if (!kind.empty()) {
            EXPECT_FALSE(items({"-o", name + ":" + fifo}).empty()) << name;
        }
        kind.clear();
        if (found.empty()) continue;
        EXPECT_NE(found[0].second, "this tshark has no preference of that name") << name;
        std::string module = name.substr(0, name.find('.'));
        refused.insert(module == "extcap" || module == "snort" ? module + ".*" : name);
    }
    EXPECT_GT(seen, 1000u);
    EXPECT_EQ(paths, 18u);
    EXPECT_EQ(refused, (std::set<std::string>{"dtls.debug_file", "extcap.*", "kip.key_info_file", "nameres.network_name",
                                              "nameres.use_custom_dns_servers", "nameres.use_external_name_resolver",
                                              "snort.*", "ssh.debug_file", "tls.debug_file"}));
}

// Every uat: table the installed tshark looks for in its personal folder is known to the
// gate; the decoding ones pass, by file name, and those that load code, start programs or
// ask the network do not.
TEST_F(TsharkArgGate, EveryTableOfTheInstalledTshark) {
    const std::string trace = dir / "trace";
    std::filesystem::create_directories(dir / "home");
    SpawnOptions o{{"strace", "-f", "-e", "trace=%file", "-o", trace, "tshark", "-r", capture("sip_udp_one.pcap"),
                    "-c", "1"}};
    o.env_set = {{"HOME", dir / "home"}};
    auto run = run_captured(o);
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run->status.code, 0) << run->err;
    // The personal folder's files that are not tables.
    const std::set<std::string> not_tables{
        "cfilters", "decode_as_entries", "disabled_protos", "dtds",    "enabled_protos", "enterprises.tsv",
        "ethers",   "filters",           "heuristic_protos", "hosts",  "init.lua",       "ipxnets",
        "plugins",  "preferences",       "services",         "ss7pcs", "subnets",        "vlans"};
    const std::string prefix = dir / "home/.config/wireshark/";
    std::set<std::string> tables, refused;
    std::istringstream lines(read_text(trace));
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("\"" + prefix);
        if (at == std::string::npos) continue;
        at += prefix.size() + 1;
        std::string name = line.substr(at, line.find('"', at) - at);
        if (name.empty() || name.find('/') != std::string::npos || not_tables.count(name)) continue;
        if (!tables.insert(name).second) continue;
        auto found = items({"-o", "uat:" + name + ":\"\""});
        if (found.empty()) continue;
        EXPECT_NE(found[0].second, "this tshark has no uat: table of that name") << name;
        refused.insert(name);
    }
    EXPECT_GT(tables.size(), 100u);
    EXPECT_TRUE(tables.count("esp_sa") && tables.count("80211_keys") && tables.count("custom_sip_header_fields"));
    EXPECT_EQ(refused, (std::set<std::string>{"addr_resolve_dns_servers", "maxmind_db_paths", "pkcs11_libs"}));
}

TEST(TsharkEnvVariables, OnlyLocaleAndTimeZoneNamesPass) {
    struct Case { std::string name, value; bool taken; };
    const Case cases[] = {
        {"LANG", "C.UTF-8", true},          {"LANGUAGE", "de:en", true},       {"LC_ALL", "C", true},
        {"LC_MESSAGES", "fr_FR.UTF-8", true}, {"TZ", "UTC", true},             {"TZ", ":Europe/Paris", true},
        {"TZ", "", true},                   {"LC_ALL", "/tmp/x", false},       {"LANG", "../x", false},
        {"TZ", "/etc/passwd", false},       {"TZ", ":/etc/passwd", false},     {"TZ", "Europe/../../x", false},
        {"TZ", "..", false},                {"LC_", "C", false},               {"lang", "C", false},
        {"BASH_ENV", "/d/x.sh", false},     {"PATH", "/d", false},             {"HOME", "/d", false},
        {"KRB5_CONFIG", "/x", false},       {"LD_PRELOAD", "/x.so", false},    {"SOME_SETTING", "1", false},
        {"", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!refused_tshark_env(c.name, c.value).has_value(), c.taken) << c.name << "=" << c.value;
}

}  // namespace
