// What a tshark.env beside a capture may not pass to tshark.
#include "wireshark/tshark_arg_gate.hpp"
#include "wireshark/tools.hpp"

#include "test_support.hpp"

#include "common/subprocess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

using namespace trellisan;
using namespace trellisan::testing_support;

namespace {
using Words = std::vector<std::string>;

std::string notice(const std::string& item, const std::string& why) {
    return "⚠️  Ignoring " + item + " from /c/tshark.env: " + why +
           "; tshark arguments that write files, start programs or load code are not taken from files beside captures "
           "(give it with --tshark-arg on the command line to use it)";
}

TEST(TsharkArgGate, RefusesWhatWritesStartsOrLoadsAndKeepsDecoding) {
    const std::string code = "it loads code", programs = "it starts programs", writes = "it writes files";
    const std::string table =
        "of the uat: tables only the decoding tables user_dlts, protobuf_search_paths, rsa_keys, pdcp_lte_ue_keys and "
        "pdcp_nr_ue_keys are taken";
    struct Case { Words in, kept; std::vector<std::pair<std::string, std::string>> items; };
    const Case cases[] = {
        {{"-X", "lua_script:x.lua", "-n"}, {"-n"}, {{"-X lua_script:x.lua", code}}},
        {{"-Xlua_script:x.lua"}, {}, {{"-Xlua_script:x.lua", code}}},
        {{"-X", "lua_script2:arg"}, {}, {{"-X lua_script2:arg", code}}},
        // A cluster ending in X takes the next word as well.
        {{"-nX", "lua_script:x.lua"}, {}, {{"-nX lua_script:x.lua", code}}},
        // A bare word could be taken by an option at the end of another source.
        {{"lua_script:x.lua"}, {}, {{"lua_script:x.lua", code}}},
        {{"uat:pkcs11_libs:\"/d/p.so\""}, {}, {{"uat:pkcs11_libs", table}}},
        // Extension keys other than the two that pick a reader are not known to be harmless.
        {{"-X", "read_only:1"}, {}, {{"-X read_only:1", "it is not a tshark option this program knows"}}},
        // Preferences of modules that run programs, in every form getopt reads, named
        // without their values.
        {{"-o", "snort.alerts_source:From running Snort", "-osnort.binary:/d/x.sh", "-no", "SNORT.config:/d/s.conf"},
         {},
         {{"-o snort.alerts_source", programs}, {"-o snort.binary", programs}, {"-o SNORT.config", programs}}},
        {{"-o", "extcap.sshdump.remotepassword:secret", "-n"}, {"-n"}, {{"-o extcap.sshdump.remotepassword", programs}}},
        {{"-o", " snort.binary :x"}, {}, {{"-o snort.binary", programs}}},
        // uat: tables by file name and by display name, case and spaces folded; only the
        // decoding tables pass.
        {{"-o", "uat:pkcs11_libs:\"/d/p.so\"", "-ouat:PKCS #11 Provider Libraries:\"/d/p.so\"", "-o",
          "uat: MaxMind Database Paths:\"/d\"", "-o", "UAT:maxmind_db_paths:\"/d\"", "-o", "uat:esp_sa:x"},
         {},
         {{"-o uat:pkcs11_libs", table},
          {"-o uat:PKCS #11 Provider Libraries", table},
          {"-o uat:MaxMind Database Paths", table},
          {"-o uat:maxmind_db_paths", table},
          {"-o uat:esp_sa", table}}},
        {{"-o", "uat:user_dlts:\"User 0 (DLT=147)\",\"sip\",\"0\",\"\",\"0\",\"\"", "-o",
          "uat:User DLTs Table:\"User 1 (DLT=148)\",\"sip\",\"0\",\"\",\"0\",\"\"", "-o", "uat:rsa_keys:\"k.pem\",\"\"",
          "-o", "uat:PDCP UE security keys:x", "-o", "uat:Protobuf_Search_Paths:x"},
         {"-o", "uat:user_dlts:\"User 0 (DLT=147)\",\"sip\",\"0\",\"\",\"0\",\"\"", "-o",
          "uat:User DLTs Table:\"User 1 (DLT=148)\",\"sip\",\"0\",\"\",\"0\",\"\"", "-o", "uat:rsa_keys:\"k.pem\",\"\"",
          "-o", "uat:PDCP UE security keys:x", "-o", "uat:Protobuf_Search_Paths:x"},
         {}},
        // Path preferences tshark writes, under every module alias; those it reads pass.
        {{"-o", "tls.debug_file:/v", "-ossl.debug_file:/v", "-o", "DTLS.debug_file:/v", "-o", "ssh.debug_file:/v", "-o",
          "kip.key_info_file:/v"},
         {},
         {{"-o tls.debug_file", writes},
          {"-o ssl.debug_file", writes},
          {"-o DTLS.debug_file", writes},
          {"-o ssh.debug_file", writes},
          {"-o kip.key_info_file", writes}}},
        {{"-o", "tls.keylog_file:/k", "-o", "ssl.keylog_file:/k", "-o", "wg.keylog_file:/k", "-o", "kip.key_file:/k",
          "-o", "mate.config:/m", "-o", "giop.ior_txt:/i", "-o", "etch.file:/e"},
         {"-o", "tls.keylog_file:/k", "-o", "ssl.keylog_file:/k", "-o", "wg.keylog_file:/k", "-o", "kip.key_file:/k",
          "-o", "mate.config:/m", "-o", "giop.ior_txt:/i", "-o", "etch.file:/e"},
         {}},
        // Options that write files, in every form getopt and the log code read.
        {{"-w", "/v", "-wV", "-nw", "/v", "--export-tls-session-keys", "/v", "--export-t=/v", "--export-objects",
          "http,/d", "-b", "files:2", "-a", "duration:1", "--temp-dir", "/d"},
         {},
         {{"-w", writes},
          {"-w", writes},
          {"-w", writes},
          {"--export-tls-session-keys", writes},
          {"--export-t", writes},
          {"--export-objects", writes},
          {"-b", writes},
          {"-a", writes},
          {"--temp-dir", writes}}},
        // The log code takes --log-file from any word, even one getopt gives another option.
        {{"--log-file", "/v", "--log-file=/v", "-Y", "--log-file", "/v"},
         {},
         {{"--log-file", writes}, {"--log-file", writes}, {"--log-file", writes},
          {"-Y", "it would take its value from elsewhere"}}},
        {{"--log-level", "debug", "-n"}, {"--log-level", "debug", "-n"}, {}},
        // A long option's value is its next word, whatever it looks like: "-w" here is a
        // filter, and the "-w" after it is an option.
        {{"--enable-heuristic", "-w", "-w", "/v"}, {"--enable-heuristic", "-w"}, {{"-w", writes}}},
        // A profile given as a path loads another folder's preferences; a name does not.
        {{"-C", "../../x/prof", "-C/x", "-C", "..", "-C", "work"},
         {"-C", "work"},
         {{"-C ../../x/prof", "it reads tshark's configuration from elsewhere"},
          {"-C/x", "it reads tshark's configuration from elsewhere"},
          {"-C ..", "it reads tshark's configuration from elsewhere"}}},
        // Live capture and interface lists run dumpcap and the extcap programs.
        {{"-i", "eth0", "-D", "-nL", "--list-interfaces", "--inter=lo", "-n", "-f", "port 1"},
         {"-n"},
         {{"-i", programs},
          {"-D", programs},
          {"-L", programs},
          {"--list-interfaces", programs},
          {"--inter", programs},
          {"-f", "it captures live traffic"}}},
        // Options this tshark does not have, and ambiguous abbreviations.
        {{"-k", "--frobnicate", "--export"},
         {},
         {{"-k", "it is not a tshark option this program knows"},
          {"--frobnicate", "it is not a tshark option this program knows"},
          {"--export", "it is not a tshark option this program knows"}}},
        // A last option that takes a value would take the next source's first word.
        {{"-n", "-o"}, {"-n"}, {{"-o", "it would take its value from elsewhere"}}},
        {{"-nC"}, {}, {{"-nC", "it would take its value from elsewhere"}}},
        {{"-n", "--enable-protocol"}, {"-n"}, {{"--enable-protocol", "it would take its value from elsewhere"}}},
        {{"-Y", "-o"}, {"-Y", "-o"}, {}},
        // Decoding stays: preferences, heuristics, Decode As, statistics, key files, output.
        {{"-o", "tls.keylog_file:/d/k", "--enable-heuristic", "mac_lte_udp", "--disable-protocol", "x", "-d",
          "udp.port==5060,sip", "-z", "io,stat,0", "-K", "/d/keytab", "-o", "kerberos.file:/d/keytab", "-X",
          "read_format:pcap", "-2", "-c", "10", "-T", "pdml", "-Y", "sip", "-N", "d", "--color", "-F", "pcapng"},
         {"-o", "tls.keylog_file:/d/k", "--enable-heuristic", "mac_lte_udp", "--disable-protocol", "x", "-d",
          "udp.port==5060,sip", "-z", "io,stat,0", "-K", "/d/keytab", "-o", "kerberos.file:/d/keytab", "-X",
          "read_format:pcap", "-2", "-c", "10", "-T", "pdml", "-Y", "sip", "-N", "d", "--color", "-F", "pcapng"},
         {}},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& w : c.in) label += w + " ";
        std::vector<std::string> notices;
        EXPECT_EQ(drop_refused_tshark_args(c.in, "/c/tshark.env", notices), c.kept) << label;
        std::vector<std::string> expected;
        for (const auto& [item, why] : c.items) {
            auto n = notice(item, why);
            if (std::find(expected.begin(), expected.end(), n) == expected.end()) expected.push_back(n);
        }
        EXPECT_EQ(notices, expected) << label;
    }
    // A hostile item is named in part only.
    std::vector<std::string> notices;
    drop_refused_tshark_args({"lua_script:" + std::string(5000, 'a')}, "f", notices);
    EXPECT_LT(notices.at(0).size(), 500u);
    EXPECT_NE(notices[0].find("(5011 bytes)"), std::string::npos);
}

// Every preference of the installed tshark: the gate refuses exactly those that write
// files or belong to a module that starts programs.
TEST(TsharkArgGate, EveryPreferenceOfTheInstalledTshark) {
    auto run = run_captured(SpawnOptions{{"tshark", "-G", "defaultprefs"}});
    ASSERT_TRUE(run.ok());
    std::set<std::string> refused, paths;
    std::string last_type;
    size_t seen = 0;
    std::istringstream lines(run->out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("# A path to a")) last_type = "path";
        if (!line.starts_with("#") || line.starts_with("# ") || line.find(':') == std::string::npos) continue;
        std::string name = line.substr(1, line.find(':') - 1);
        if (name.find('.') == std::string::npos) continue;
        ++seen;
        if (last_type == "path") paths.insert(name);
        last_type.clear();
        if (!gate_tshark_args({"-o", name + ":x"}).empty()) {
            std::string module = name.substr(0, name.find('.'));
            refused.insert(module == "extcap" || module == "snort" ? module + ".*" : name);
        }
    }
    EXPECT_GT(seen, 1000u);
    EXPECT_EQ(paths.size(), 18u);
    EXPECT_EQ(refused, (std::set<std::string>{"dtls.debug_file", "extcap.*", "kip.key_info_file", "snort.*",
                                              "ssh.debug_file", "tls.debug_file"}));
}

TEST(TsharkArgGate, TsharkEnvKeepsVariablesThatPointTsharkElsewhereOut) {
    std::vector<std::string> notices;
    auto env = parse_tshark_env(
        "HOME={DIR}\nXDG_CONFIG_HOME=.\nWIRESHARK_PLUGIN_DIR=p\nLUA_INIT=os.exit()\nSSLKEYLOGFILE={DIR}/k\n"
        "HOMEPAGE=x\nLD_PRELOAD=/x.so\nKRB5_TRACE={DIR}/t\nTSHARK_ARGS=-X lua_script:{DIR}/x.lua -Y sip\n",
        "/c", "/c/tshark.env", notices);
    EXPECT_EQ(env.env, (std::vector<std::pair<std::string, std::string>>{{"HOMEPAGE", "x"}}));
    EXPECT_EQ(env.args, (Words{"-Y", "sip"}));
    ASSERT_EQ(notices.size(), 8u);
    EXPECT_EQ(notices[0], "⚠️  Ignoring HOME from /c/tshark.env: variables that move tshark's configuration, plugin "
                          "or script folders are not taken from files beside captures (set it in your own "
                          "environment, or give options with --tshark-arg on the command line)");
    EXPECT_EQ(notices[4], "⚠️  Ignoring SSLKEYLOGFILE from /c/tshark.env: variables that point tshark or its libraries "
                          "at files, programs or libraries are not taken from files beside captures (set it in your "
                          "own environment to use it)");
    EXPECT_EQ(notices[5], "⚠️  Ignoring LD_PRELOAD from /c/tshark.env: loader variables are not passed to tshark");
    EXPECT_EQ(notices[7].rfind("⚠️  Ignoring -X lua_script:/c/x.lua from /c/tshark.env: ", 0), 0u) << notices[7];

    // The families, by name (any case) and, for locales and time zones, by a value that is a path.
    struct Case { std::string name, value; bool refused; };
    const Case cases[] = {
        {"KRB5_CONFIG", "/x", true},      {"KRB5CCNAME", "FILE:/x", true}, {"krb5_trace", "/x", true},
        {"GCONV_PATH", "/x", true},       {"GETCONF_DIR", "/x", true},     {"HOSTALIASES", "/x", true},
        {"LOCALDOMAIN", "x", true},       {"LOCPATH", "/x", true},         {"MALLOC_TRACE", "/x", true},
        {"NIS_PATH", "/x", true},         {"NLSPATH", "/x", true},         {"RESOLV_HOST_CONF", "/x", true},
        {"RES_OPTIONS", "x", true},       {"TMPDIR", "/x", true},          {"TZDIR", "/x", true},
        {"GLIBC_TUNABLES", "x", true},    {"PATH", "/x", true},            {"LD_LIBRARY_PATH", "/x", true},
        {"GNUTLS_SYSTEM_PRIORITY_FILE", "/x", true},                       {"OPENSSL_CONF", "/x", true},
        {"SSL_CERT_FILE", "/x", true},    {"P11_KIT_DEBUG", "all", true},  {"GIO_EXTRA_MODULES", "/x", true},
        {"SMIPATH", "/x", true},          {"ICU_DATA", "/x", true},        {"XDG_DATA_HOME", "/x", true},
        {"LC_ALL", "/tmp/x", true},       {"LANG", "../x", true},          {"TZ", "/etc/passwd", true},
        {"TZ", ":../../x", true},         {"TZ", "UTC", false},            {"TZ", ":Europe/Paris", false},
        {"LANG", "C.UTF-8", false},       {"G_DEBUG", "fatal-warnings", false},
        {"SOME_SETTING", "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refused_tshark_env_notice(c.name, c.value, "/c/tshark.env").has_value(), c.refused) << c.name;
}

}  // namespace
