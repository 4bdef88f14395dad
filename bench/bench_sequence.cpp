// Sequence-diagram pages: diagram rows per second, and the time of one 10,000-message
// flow (build, render with outline, finish) as the PDF output produces it.

#include <pdf/sequence.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

// The five lanes take the first five default palette colours, and a divider row comes before every
// message.
pdf::SequenceDiagram sip_flow(pdf::TextBox& box, int messages) {
    pdf::RenderConfig cfg;
    std::vector<pdf::Participant> lanes;
    for (int i = 0; i < 5; ++i)
        lanes.push_back({fmt::format("10.0.0.{}", i + 1), pdf::default_palette()[static_cast<std::size_t>(i)]});
    auto d = pdf::new_flat_diagram(cfg, std::move(lanes), box);
    static const char* methods[] = {"INVITE", "100 Trying", "180 Ringing", "200 OK", "ACK", "BYE"};
    pdf::push_divider(d, {"📁 **capture.pcap**", pdf::Rgb{255, 250, 205}, {0, 0, 0}});
    for (int i = 0; i < messages; ++i) {
        pdf::DiagramMessage m;
        m.label = fmt::format("{} sip:user{}@example.com", methods[i % 6], i % 97);
        m.from_lane = static_cast<std::uint64_t>(i % 5);
        // Every seventh message stays on its own lane: i = 14 goes from lane 4 to lane 4, while i
        // = 1 goes from lane 1 to lane 3.
        m.to_lane = static_cast<std::uint64_t>(i % 7 == 0 ? i % 5 : (i + 1 + i % 3) % 5);
        m.parameters = {pdf::ParamEntry::pair("Call-ID", fmt::format("{:08x}@10.0.0.{}", i * 2654435761u, i % 250)),
                        pdf::ParamEntry::pair("CSeq", fmt::format("{} {}", i, methods[i % 6]))};
        if (i % 10 == 0) m.remark = fmt::format("Remark for *frame {}*", i);
        m.bookmarked = i % 50 == 0;
        // Mostly solid arrows, as in real flows; every style appears.
        m.line_style = i % 20 == 0 ? pdf::LineStyle::Wave
                       : i % 9 == 0 ? static_cast<pdf::LineStyle>(1 + i % 3)
                                    : pdf::LineStyle::Regular;
        pdf::push_message(d, std::move(m));
    }
    return d;
}

void render_flow(pdf::TextBox& box, int messages) {
    auto d = sip_flow(box, messages);
    auto doc = pdf::PdfDocument::in_memory();
    std::vector<pdf::DiagramBookmark> bookmarks;
    // The render fills bookmarks and set_document_outline then reads them, so the outline has to
    // come after the render and before finish.
    pdf::render_sequence_diagram(bookmarks, d, *doc, {"**Flow** capture.pcap", "Page {page}", 25});
    pdf::set_document_outline(bookmarks, *doc);
    auto bytes = doc->finish();
    // Using the size keeps the finished bytes from being optimised away.
    benchmark::DoNotOptimize(bytes.bytes.size());
}

void BM_SequenceRows(benchmark::State& state) {
    // The text box is assembled once, outside the timed loop, and reused by every render.
    auto assembled = pdf::assemble_text_box(false, std::nullopt);
    std::int64_t rows = 0;
    for (auto _ : state) {
        render_flow(*assembled.box, 1000);
        rows += 1000;
    }
    state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SequenceRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TenThousandMessageFlow(benchmark::State& state) {
    auto assembled = pdf::assemble_text_box(false, std::nullopt);
    // Three iterations of the full build, render and finish, each one timed whole.
    for (auto _ : state) render_flow(*assembled.box, 10000);
}
BENCHMARK(BM_TenThousandMessageFlow)->Unit(benchmark::kMillisecond)->Iterations(3);

// A message whose label is one word of the given number of letters (no spaces), laid out
// over as many pages as it needs: the time must grow with the word's length, not its square.
void BM_HugeWordLabel(benchmark::State& state) {
    auto assembled = pdf::assemble_text_box(false, std::nullopt);
    static const char letters[] = "loremipsumdolorsitametconsecteturadipiscingelit";
    std::string word;
    // sizeof letters - 1 leaves out the terminating NUL, so the word only cycles through the
    // letters.
    for (std::int64_t i = 0; i < state.range(0); ++i) word.push_back(letters[i % (sizeof letters - 1)]);
    for (auto _ : state) {
        std::vector<pdf::Participant> lanes;
        // The lanes are rebuilt on each iteration because new_flat_diagram takes them by move.
        for (int i = 0; i < 3; ++i)
            lanes.push_back({fmt::format("Lane {}", i + 1), pdf::default_palette()[static_cast<std::size_t>(i)]});
        auto d = pdf::new_flat_diagram(pdf::RenderConfig{}, std::move(lanes), *assembled.box);
        pdf::DiagramMessage m;
        m.label = word;
        m.to_lane = 1;
        pdf::push_message(d, std::move(m));
        auto doc = pdf::PdfDocument::in_memory();
        std::vector<pdf::DiagramBookmark> bookmarks;
        pdf::render_sequence_diagram(bookmarks, d, *doc, {"Huge word", std::nullopt, 25});
        auto bytes = doc->finish();
        benchmark::DoNotOptimize(bytes.bytes.size());
    }
    // Reported as letters per second, so the two sizes, 16 times apart, can be compared: equal
    // rates mean the time grows linearly.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HugeWordLabel)->Arg(12500)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
