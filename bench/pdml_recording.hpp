#pragma once
// PDML recorded from the SIP call fixture by the real tshark, its packets repeated to
// about 64 MiB, for the benchmarks of the PDML readers.

#include "common/subprocess.hpp"

#include <string>

namespace bench {

inline const std::string& recorded_pdml() {
    static const std::string doc = [] {
        constexpr size_t kTargetBytes = size_t{64} << 20;
        trellisan::SpawnOptions o;
        o.argv = {"tshark", "-n", "-T", "pdml", "-r",
                  std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/captures/sip_call_udp.pcap"};
        auto run = trellisan::run_captured(o);
        if (!run || !run->status.success()) return std::string();
        const std::string& pdml = run->out;
        size_t first = pdml.find("<packet>");
        size_t last = pdml.rfind("</packet>");
        if (first == std::string::npos || last == std::string::npos) return std::string();
        std::string packets = pdml.substr(first, last + 9 - first) + "\n";
        std::string out = pdml.substr(0, first);
        out.reserve(kTargetBytes + packets.size() + 16);
        while (out.size() < kTargetBytes) out += packets;
        return out + "</pdml>\n";
    }();
    return doc;
}

}  // namespace bench
