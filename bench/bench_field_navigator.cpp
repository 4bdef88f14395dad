// The Field Navigator page for 5,000 fields of 3 examples each: the pattern derivation
// over the field tree, and the page text built from its result (target: both within
// 50 ms). Fields nest up to four levels under 40 protocols, with example texts of the
// shapes tshark shows (labelled values with codes, bit fields, plain values).

#include "backend/field_navigator.hpp"
#include "wireshark/field_tree.hpp"
#include "wireshark/regex_derive.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

using namespace trellisan;

FieldMap make_fields(int count) {
    FieldMap fields;
    for (int i = 0; i < count; ++i) {
        int proto = i % 40, rest = i / 40;
        std::string name = fmt::format("proto{}.f{}", proto, rest % 25);
        if (rest >= 25) name += fmt::format(".g{}", (rest / 25) % 3);
        if (rest >= 100) name += fmt::format(".h{}", rest / 100);
        if (fields.contains(name)) name += fmt::format(".x{}", i);
        auto& ex = fields.insert(name);
        ex.push_back(fmt::format("Field {} code: Value {} ({})", i, i * 7, i % 256));
        ex.push_back(fmt::format(".... ..{}. = Flag {}: Set", i % 2, i % 13));
        ex.push_back(fmt::format("Type: entry-{} (0x{:04x})", i % 97, i % 65536));
    }
    return fields;
}

struct Fixture {
    FieldMap fields = make_fields(5000);
    BlueprintNode tree = std::move(build_blueprint_tree(fields)).value();
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_DeriveTree(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        StringTable table;
        auto nodes = derive_regexes_for_tree(f.tree, f.fields, table);
        benchmark::DoNotOptimize(nodes.data());
    }
    state.counters["fields"] = static_cast<double>(f.fields.size());
}
BENCHMARK(BM_DeriveTree)->Unit(benchmark::kMillisecond);

void BM_PageText(benchmark::State& state) {
    const auto& f = fixture();
    StringTable table;
    auto nodes = derive_regexes_for_tree(f.tree, f.fields, table);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string page = build_field_navigator_page(
            {.page_name = "bench.pcap", .field_count = f.fields.size(), .packet_count = 20000, .strings = &table, .nodes = &nodes});
        bytes = page.size();
        benchmark::DoNotOptimize(page.data());
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PageText)->Unit(benchmark::kMillisecond);

// Everything analyze does after the collection: tree, derivation and page text.
void BM_TreeDerivePage(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto tree = std::move(build_blueprint_tree(f.fields)).value();
        StringTable table;
        auto nodes = derive_regexes_for_tree(tree, f.fields, table);
        std::string page = build_field_navigator_page(
            {.page_name = "bench.pcap", .field_count = f.fields.size(), .packet_count = 20000, .strings = &table, .nodes = &nodes});
        benchmark::DoNotOptimize(page.data());
    }
}
BENCHMARK(BM_TreeDerivePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
