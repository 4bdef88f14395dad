// Text boxes as the diagram renderer uses them: per row, measure a label and its
// parameters, then lay out and draw both on a PDF page. Reports rows per second.

#include <pdf/pdf_document.hpp>
#include <pdf/textbox.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> labels(int n) {
    // Nine label forms, some with Markdown emphasis or code, cycled by i: i = 10 gives "100 Trying
    // (frame 1010)".
    static const char* methods[] = {"INVITE", "100 Trying", "180 Ringing", "200 OK", "ACK", "BYE", "REGISTER",
                                    "**401** Unauthorized", "OPTIONS `sip:alice@example.com`"};
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(fmt::format("{} (frame {})", methods[i % 9], 1000 + i));
    return out;
}

// Each parameter text is a three-item Markdown list whose values depend on i, so no two of the
// 4096 entries are alike.
std::vector<std::string> params(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(fmt::format("- Call-ID: `{:08x}-{:04x}@10.0.0.{}`\n- CSeq: {} INVITE\n- From: "
                                  "<sip:user{}@example.com>;tag={:x}",
                                  i * 2654435761u, i & 0xffff, i % 250, i, i % 97, i * 7919));
    return out;
}

void BM_DiagramRows(benchmark::State& state) {
    auto assembled = pdf::assemble_text_box(false, std::nullopt);
    pdf::TextBox& box = *assembled.box;
    // The texts are built once; the timed loop only measures, lays out and draws.
    const auto label_texts = labels(4096);
    const auto param_texts = params(4096);
    std::int64_t rows = 0;
    for (auto _ : state) {
        auto doc = pdf::PdfDocument::in_memory();
        pdf::PageSurface* page = nullptr;
        for (int i = 0; i < 1000; ++i) {
            // A new 842 by 595 page opens every 30 rows, and i = 0 opens the first one before page
            // is used.
            if (i % 30 == 0) page = &doc->begin_page(842, 595);
            // Adding rows moves the starting entry forward by 1000 each iteration, so later
            // iterations cycle through different parts of the 4096 texts.
            const std::string& label = label_texts[static_cast<std::size_t>(rows + i) % label_texts.size()];
            const std::string& param = param_texts[static_cast<std::size_t>(rows + i) % param_texts.size()];
            pdf::TextBoxSpec spec;
            spec.text_box = &box;
            spec.x = 100;
            // Row 29 sits at y = 20 + 29 * 18 = 542, inside the page's height of 595.
            spec.y = 20 + static_cast<float>(i % 30) * 18;
            spec.width = 260;
            spec.font_size = 9;
            spec.padding = 2;
            spec.align = 1;
            const float natural = pdf::measure_text_width(spec, label);
            // The label box shrinks to the label's measured width, capped at 260.
            spec.width = std::min(natural, 260.0f);
            pdf::layout_text_box(spec, *page, label, pdf::MarkdownContent{});
            // The note copies every label setting, the text box included, then overrides its
            // position, width, alignment, size and colours.
            pdf::TextBoxSpec note = spec;
            note.x = 420;
            note.width = 300;
            note.align = 0;
            note.font_size = 7;
            note.max_height = 60;
            note.background = pdf::Rgb{250, 250, 240};
            note.border = pdf::Rgb{120, 120, 120};
            // The fitted height is worked out before drawing, and its value is only kept alive.
            benchmark::DoNotOptimize(pdf::fit_text_height(note, param));
            pdf::layout_text_box(note, *page, param, pdf::MarkdownContent{});
        }
        auto bytes = doc->finish();
        benchmark::DoNotOptimize(bytes.bytes.size());
        rows += 1000;
    }
    state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DiagramRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One unbroken word of the given length (a hex dump pasted into a note), wrapped in a
// narrow box: the cost must grow with the word's length, not with its square.
void BM_HugeWord(benchmark::State& state) {
    auto assembled = pdf::assemble_text_box(false, std::nullopt);
    pdf::TextBox& box = *assembled.box;
    std::string word;
    // Hex digits with no spaces make the whole string one word that the wrapper has to break
    // inside the 200-wide box.
    for (std::int64_t i = 0; i < state.range(0); ++i) word.push_back("0123456789abcdef"[i % 16]);
    for (auto _ : state) {
        pdf::TextBoxSpec spec;
        spec.text_box = &box;
        spec.width = 200;
        spec.font_size = 9;
        spec.line_height = 1.4f;
        spec.padding = 2;
        benchmark::DoNotOptimize(pdf::fit_text_height(spec, word));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HugeWord)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One natural word of the given number of letters as a label: measured, then laid out and
// drawn in a narrow box, every piece but the last gaining a hyphen.
void BM_HugeLetterWord(benchmark::State& state) {
    auto assembled = pdf::assemble_text_box(false, std::nullopt);
    pdf::TextBox& box = *assembled.box;
    static const char letters[] = "loremipsumdolorsitametconsecteturadipiscingelit";
    std::string word;
    for (std::int64_t i = 0; i < state.range(0); ++i) word.push_back(letters[i % (sizeof letters - 1)]);
    for (auto _ : state) {
        auto doc = pdf::PdfDocument::in_memory();
        pdf::TextBoxSpec spec;
        spec.text_box = &box;
        spec.width = 120;
        spec.font_size = 10;
        spec.line_height = 1.4f;
        spec.padding = 2;
        spec.align = 1;
        benchmark::DoNotOptimize(pdf::measure_text_box(spec, word));
        // Measuring and drawing each take the whole word, and a new document on each iteration
        // keeps pages from piling up.
        pdf::layout_text_box(spec, doc->begin_page(842, 595), word, pdf::MarkdownContent{});
        benchmark::DoNotOptimize(doc->finish().bytes.size());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HugeLetterWord)->Arg(12500)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Malformed Markdown of the given length: link openings whose destinations never close.
void BM_UnclosedLinks(benchmark::State& state) {
    auto assembled = pdf::assemble_text_box(false, std::nullopt);
    pdf::TextBox& box = *assembled.box;
    std::string text;
    while (static_cast<std::int64_t>(text.size()) < state.range(0)) text += "[a](<b ";
    for (auto _ : state) {
        pdf::TextBoxSpec spec;
        spec.text_box = &box;
        spec.width = 400;
        spec.font_size = 9;
        spec.line_height = 1.4f;
        benchmark::DoNotOptimize(pdf::measure_text_width(spec, text));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Sizes from 2000 to 100000 bytes, a factor of 50, make any growth faster than linear stand out.
BENCHMARK(BM_UnclosedLinks)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
