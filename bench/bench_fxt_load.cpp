// Loading a large template file for use: parse, spans, flattening, inheritance, twins.

#include "fxt/loading.hpp"
#include "fxt/parse.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace {

// 5,000 templates: a mix of kinds, groups, bases, params and session attributes.
std::string generated_fxt(int templates) {
    // The root element is opened here and closed only after the loop, so every template, group and
    // base below sits directly under one FXT element.
    std::string out = "<?xml version=\"1.0\"?>\n<FXT auto-v6=\"true\">\n";
    // This is the only session type, and every template group below names it through
    // session-type="call", so each group reference points at a declared type.
    out += "  <session-type name=\"call\" idle-timeout=\"30\"><key><protocol><field>sip.Call-ID</field>"
           "</protocol></key></session-type>\n";
    // There are twenty bases, base0 to base19, and templates extend base{n % 20}, so every extends
    // names an existing base. The colour is b * 4099 in six hex digits: b = 3 gives 12297, written
    // 003009.
    for (int b = 0; b < 20; ++b) {
        out += fmt::format("  <message-base name=\"base{}\" style=\"stroke: #{:06x}\"><param display=\"brief\">"
                           "sip.Call-ID</param><remark>sip.User-Agent</remark></message-base>\n",
                           b, b * 4099);
    }
    // n counts every template written, grouped or loose, so the loop ends after exactly
    // `templates` entries.
    int n = 0;
    while (n < templates) {
        // At each multiple of 50 a group opens and takes the next ten templates. For 5,000 that
        // gives 100 groups holding 1,000 templates, plus 4,000 loose ones. The inner n < templates
        // check stops a group early when the count runs out.
        if (n % 50 == 0) {
            out += "  <template-group session-type=\"call\" priority=\"5\" style=\"grp\">\n";
            for (int k = 0; k < 10 && n < templates; ++k, ++n) {
                out += fmt::format("    <tcp-message extends=\"base{}\"><opcode match=\"^M{}$\">sip.Method</opcode>"
                                   "<param required=\"true\" match=\"x\">sip.r-uri</param></tcp-message>\n",
                                   n % 20, n);
            }
            out += "  </template-group>\n";
            // This skips the ++n at the bottom, because the inner loop has already advanced n past
            // the grouped templates.
            continue;
        }
        // Loose templates rotate over four kinds by n % 4. After a group n is a multiple of ten,
        // so the first loose template of each run is case 2.
        switch (n % 4) {
            case 0:
                // The named capture group is written with &lt; and &gt; entities, so the parser
                // must decode them inside an attribute. The param is given as name and value child
                // elements instead of text.
                out += fmt::format("  <udp-message session-start=\"true\" extends=\"base{}\"><!-- t{} -->\n"
                                   "    <opcode match=\"^(?&lt;m&gt;[A-Z]+) {}\" display=\"brief\">sip.Method</opcode>\n"
                                   "    <param><name>sip.from.user</name><value>sip.from.host</value></param>\n"
                                   "  </udp-message>\n",
                                   n % 20, n, n);
                break;
            case 1:
                out += fmt::format("  <message priority=\"{}\"><opcode>dns.qry.name</opcode><param>dns.id</param>"
                                   "<source><address>ip.src</address><port>udp.srcport</port></source>"
                                   "<destination><address>ip.dst</address></destination></message>\n",
                                   n % 100);
                break;
            case 2:
                out += fmt::format("  <sctp-message single-stack=\"true\"><opcode match=\"{}\">diameter.cmd.code"
                                   "</opcode><remark>diameter.Session-Id</remark></sctp-message>\n",
                                   n);
                break;
            default:
                out += fmt::format("  <ip-message style=\"s&amp;{}\"><opcode>ip.proto</opcode></ip-message>\n", n);
        }
        ++n;
    }
    out += "</FXT>\n";
    return out;
}

// The text is generated on first use and shared by all benchmarks, so generation never falls
// inside a timed loop.
const std::string& text() {
    static const std::string t = generated_fxt(5000);
    return t;
}

void BM_LoadFxtForUse(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) {
        auto loaded = trellisan::fxt::load_fxt_for_use(t);
        // A failed load marks the run as an error, but the loop still runs every iteration.
        if (!loaded.ok()) state.SkipWithError(loaded.error().message().c_str());
        benchmark::DoNotOptimize(loaded);
    }
    // Iterations times input size lets the report show bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_LoadFxtForUse)->Unit(benchmark::kMillisecond);

void BM_ParseFxtStr(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) {
        auto parsed = trellisan::fxt::parse_fxt_str(t);
        if (!parsed.ok()) state.SkipWithError(parsed.error().message.c_str());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_ParseFxtStr)->Unit(benchmark::kMillisecond);

void BM_RecordTemplateSpans(benchmark::State& state) {
    const std::string& t = text();
    // The file is parsed once, untimed; each iteration records spans again on the same Fxt.
    trellisan::fxt::Fxt fxt = trellisan::fxt::parse_fxt_str(t).value();
    for (auto _ : state) {
        trellisan::fxt::record_template_spans(fxt, t);
        benchmark::DoNotOptimize(fxt);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_RecordTemplateSpans)->Unit(benchmark::kMillisecond);

// The same file written on one line: span columns must not cost a rescan of the line.
void BM_RecordTemplateSpansOneLine(benchmark::State& state) {
    std::string t = text();
    // Swapping each newline for a space keeps every offset and the length unchanged but puts the
    // whole file on one line, so a column found by scanning back to the line start would grow
    // quadratic.
    std::replace(t.begin(), t.end(), '\n', ' ');
    trellisan::fxt::Fxt fxt = trellisan::fxt::parse_fxt_str(t).value();
    for (auto _ : state) {
        trellisan::fxt::record_template_spans(fxt, t);
        benchmark::DoNotOptimize(fxt);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_RecordTemplateSpansOneLine)->Unit(benchmark::kMillisecond);

// A hostile tag with very many attributes: reading must stay linear in their number.
void BM_ParseManyAttributes(benchmark::State& state) {
    std::string t = "<FXT";
    // Each attribute gets a distinct name, a0, a1 and so on, so N attributes mean N separate
    // entries to read.
    for (int64_t i = 0; i < state.range(0); ++i) t += fmt::format(" a{}=\"1\"", i);
    t += "/>";
    for (auto _ : state) {
        auto parsed = trellisan::fxt::parse_fxt_str(t);
        if (!parsed.ok()) state.SkipWithError(parsed.error().message.c_str());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetComplexityN(state.range(0));
}
// With the library's default multiplier of 8 this runs N = 1024, 8192 and 65536, and Complexity()
// fits the times against the N set by SetComplexityN.
BENCHMARK(BM_ParseManyAttributes)->Range(1 << 10, 1 << 16)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
