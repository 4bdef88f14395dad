// What a tshark.env beside a capture may not pass to tshark.
#include "wireshark/side_file_args.hpp"
#include "wireshark/tools.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace trellisan;
using namespace trellisan::testing_support;

namespace {
using Words = std::vector<std::string>;

TEST(SideFileArgs, ArgumentsThatLoadCodeAreDropped) {
    struct Case { Words in, kept, items; };
    const Case cases[] = {
        {{"-X", "lua_script:x.lua", "-n"}, {"-n"}, {"-X lua_script:x.lua"}},
        {{"-Xlua_script:x.lua"}, {}, {"-Xlua_script:x.lua"}},
        {{"-X", "lua_script2:arg"}, {}, {"-X lua_script2:arg"}},
        // A cluster ending in X takes the next word as well.
        {{"-nX", "lua_script:x.lua"}, {}, {"-nX lua_script:x.lua"}},
        // A bare word could be taken by an -X from another file or line.
        {{"lua_script:x.lua"}, {}, {"lua_script:x.lua"}},
        {{"-X", "read_only:1", "-o", "tls.keylog_file:k"}, {"-X", "read_only:1", "-o", "tls.keylog_file:k"}, {}},
        // Preferences of modules that run programs, in every form getopt reads, named
        // without their values.
        {{"-o", "snort.alerts_source:From running Snort", "-osnort.binary:/d/x.sh", "-no", "SNORT.config:/d/s.conf"},
         {},
         {"-o snort.alerts_source", "-o snort.binary", "-o SNORT.config"}},
        {{"-o", "extcap.sshdump.remotepassword:secret", "-n"}, {"-n"}, {"-o extcap.sshdump.remotepassword"}},
        {{"-o", " snort.binary :x"}, {}, {"-o snort.binary"}},
        // Tables that load libraries or start helpers; decoding tables stay.
        {{"-o", "uat:pkcs11_libs:\"/d/p.so\"", "-ouat:MaxMind_DB_Paths:\"/d\""},
         {},
         {"-o uat:pkcs11_libs", "-o uat:MaxMind_DB_Paths"}},
        {{"-o", "uat:user_dlts:\"User 0 (DLT=147)\",\"sip\",\"0\",\"\",\"0\",\"\"", "-o",
          "uat:rsa_keys:\"k.pem\",\"\""},
         {"-o", "uat:user_dlts:\"User 0 (DLT=147)\",\"sip\",\"0\",\"\",\"0\",\"\"", "-o",
          "uat:rsa_keys:\"k.pem\",\"\""},
         {}},
        // A profile given as a path loads another folder's preferences; a name does not.
        {{"-C", "../../x/prof", "-C/x", "-C", "..", "-C", "work"}, {"-C", "work"}, {"-C ../../x/prof", "-C/x", "-C .."}},
        // Live capture and interface lists run dumpcap and the extcap programs.
        {{"-i", "eth0", "-D", "-nL", "--list-interfaces", "--inter=lo", "-n"},
         {"-n"},
         {"-i", "-D", "-nL", "--list-interfaces", "--inter=lo"}},
        // A last -o, -X or -C would take the next file's first word; a value already given is fine.
        {{"-n", "-o"}, {"-n"}, {"-o"}},
        {{"-nC"}, {}, {"-nC"}},
        {{"-Y", "-o"}, {"-Y", "-o"}, {}},
        // Decoding stays: preferences, heuristics, Decode As, statistics, key files.
        {{"-o", "tls.keylog_file:/d/k", "--enable-heuristic", "mac_lte_udp", "--disable-protocol", "x", "-d",
          "udp.port==5060,sip", "-z", "io,stat,0", "-K", "/d/keytab", "-o", "kerberos.file:/d/keytab", "-X",
          "read_format:pcap"},
         {"-o", "tls.keylog_file:/d/k", "--enable-heuristic", "mac_lte_udp", "--disable-protocol", "x", "-d",
          "udp.port==5060,sip", "-z", "io,stat,0", "-K", "/d/keytab", "-o", "kerberos.file:/d/keytab", "-X",
          "read_format:pcap"},
         {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> notices;
        EXPECT_EQ(drop_code_loading_args(c.in, "/c/tshark.env", notices), c.kept);
        ASSERT_EQ(notices.size(), c.items.size());
        for (size_t i = 0; i < notices.size(); ++i)
            EXPECT_EQ(notices[i], "⚠️  Ignoring " + c.items[i] +
                                      " from /c/tshark.env: arguments that start programs or load code are not taken "
                                      "from files beside captures (give it with --tshark-arg on the command line to "
                                      "use it)");
    }
    // A hostile item is named in part only.
    std::vector<std::string> notices;
    drop_code_loading_args({"lua_script:" + std::string(5000, 'a')}, "f", notices);
    EXPECT_LT(notices.at(0).size(), 400u);
    EXPECT_NE(notices[0].find("(5011 bytes)"), std::string::npos);
}

TEST(SideFileArgs, TsharkEnvKeepsVariablesThatMoveTsharksFoldersOut) {
    std::vector<std::string> notices;
    auto env = parse_tshark_env(
        "HOME={DIR}\nXDG_CONFIG_HOME=.\nWIRESHARK_PLUGIN_DIR=p\nLUA_INIT=os.exit()\nSSLKEYLOGFILE={DIR}/k\n"
        "HOMEPAGE=x\nTSHARK_ARGS=-X lua_script:{DIR}/x.lua -Y sip\n",
        "/c", "/c/tshark.env", notices);
    EXPECT_EQ(env.env, (std::vector<std::pair<std::string, std::string>>{{"SSLKEYLOGFILE", "/c/k"}, {"HOMEPAGE", "x"}}));
    EXPECT_EQ(env.args, (Words{"-Y", "sip"}));
    ASSERT_EQ(notices.size(), 5u);
    EXPECT_EQ(notices[0], "⚠️  Ignoring HOME from /c/tshark.env: variables that move tshark's configuration, plugin "
                          "or script folders are not taken from files beside captures (set it in your own "
                          "environment, or give options with --tshark-arg on the command line)");
    EXPECT_EQ(notices[4].rfind("⚠️  Ignoring -X lua_script:/c/x.lua from /c/tshark.env: ", 0), 0u) << notices[4];
}

}  // namespace
