#pragma once
// Runs the poppler and qpdf command-line tools on PDF bytes (argument arrays, no shell).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <regex>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace pdftest {

struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs `args` (args[0] found on PATH) and collects stdout.
inline ToolRun run_tool(const std::vector<std::string>& args) {
    ToolRun r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A scratch file holding the document, removed with the object.
struct PdfFile {
    std::filesystem::path path;
    explicit PdfFile(const std::string& bytes, const std::string& name = "doc") {
        char tmpl[] = "/tmp/textbox-test-XXXXXX";
        char* dir = mkdtemp(tmpl);
        path = std::filesystem::path(dir ? dir : "/tmp") / (name + ".pdf");
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~PdfFile() {
        std::error_code ec;
        std::filesystem::remove_all(path.parent_path(), ec);
    }
    std::string text() const { return run_tool({"pdftotext", "-layout", path.string(), "-"}).out; }
    std::string raw_text() const { return run_tool({"pdftotext", "-raw", path.string(), "-"}).out; }
};

// A word drawn on a page, with its horizontal extent and its top.
struct PdfWord {
    std::string text;
    float x0, x1, y;
};

// The words of the document at `pdf_path`, left to right per line. Poppler gives
// right-to-left text one letter at a time, in visual order; letters that touch are joined
// back into words.
inline std::vector<PdfWord> read_words(const std::string& pdf_path) {
    const std::string html = run_tool({"pdftotext", "-bbox", pdf_path, "-"}).out;
    std::vector<PdfWord> out;
    std::regex word(R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="[-0-9.]+">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
        const PdfWord w{(*it)[4], std::stof((*it)[1]), std::stof((*it)[3]), std::stof((*it)[2])};
        if (!out.empty() && std::abs(w.y - out.back().y) < 2 && w.x0 >= out.back().x1 && w.x0 - out.back().x1 < 1) {
            out.back().text += w.text;
            out.back().x1 = w.x1;
        } else {
            out.push_back(w);
        }
    }
    return out;
}

// The text with its characters in reverse order (extraction may give right-to-left words
// in either order).
inline std::string reversed_chars(const std::string& s) {
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
        chars.push_back(s.substr(i, n));
        i += n;
    }
    std::string out;
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
    return out;
}

inline const PdfWord* find_word(const std::vector<PdfWord>& words, const std::string& text) {
    for (const auto& w : words)
        if (w.text == text || w.text == reversed_chars(text)) return &w;
    return nullptr;
}


// A text run that reaches past the clip it is drawn in: its page, and the bottom and top of
// the run (from its descent to its ascent) and of the clip, in PDF points upwards.
struct TextPastClip {
    int page = 0;
    double low = 0, high = 0, clip_low = 0, clip_high = 0;
};

// The text runs of the document at `pdf_path` that a clip cuts: a run spans its font's
// ascent above the baseline and its descent below, taken as the largest of the document's
// fonts, and the clip as the box around its path. The page streams are read as qpdf
// decompresses cairo's output: paths and clips (re, m, l, c, W n), q/Q, cm, and text placed
// with Tm, Td, TD and T*.
inline std::vector<TextPastClip> text_past_clips(const std::string& pdf_path) {
    const std::string qdf = run_tool({"qpdf", "--qdf", "--object-streams=disable", pdf_path, "-"}).out;
    double ascent = 0, descent = 0;
    static const std::regex metric(R"(/(Ascent|Descent) (-?[0-9.]+))");
    for (auto it = std::sregex_iterator(qdf.begin(), qdf.end(), metric); it != std::sregex_iterator(); ++it) {
        const double v = std::stod((*it)[2]) / 1000;
        if ((*it)[1] == "Ascent") ascent = std::max(ascent, v);
        else descent = std::min(descent, v);
    }
    struct M {  // an affine matrix, points as rows: [x y 1] * M
        double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
        M then(const M& o) const {
            return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d,
                    e * o.a + f * o.c + o.e, e * o.b + f * o.d + o.f};
        }
        double y(double px, double py) const { return b * px + d * py + f; }
    };
    struct Box {
        double low, high;
    };
    struct State {
        M ctm;
        std::optional<Box> clip;
    };
    std::vector<TextPastClip> out;
    for (int page = 1;; ++page) {
        const std::size_t at = qdf.find("%% Contents for page " + std::to_string(page) + "\n");
        if (at == std::string::npos) break;
        const std::size_t begin = qdf.find("stream\n", at), end = qdf.find("\nendstream", at);
        if (begin == std::string::npos || end == std::string::npos) break;
        const std::string_view ops(qdf.data() + begin + 7, end - begin - 7);
        std::vector<State> stack(1);
        std::vector<double> nums;
        std::optional<Box> path;
        bool clip_next = false;
        M tm, lm;
        double size = 1, leading = 0;
        auto add_point = [&](double x, double y) {
            const double dy = stack.back().ctm.y(x, y);
            path = path ? Box{std::min(path->low, dy), std::max(path->high, dy)} : Box{dy, dy};
        };
        auto arg = [&](std::size_t k, std::size_t n) { return nums.size() >= n ? nums[nums.size() - n + k] : 0.0; };
        auto move_line = [&](double tx, double ty) {
            lm = M{1, 0, 0, 1, tx, ty}.then(lm);
            tm = lm;
        };
        for (std::size_t i = 0; i < ops.size();) {
            const char ch = ops[i];
            if (std::isspace(static_cast<unsigned char>(ch)) || ch == '[' || ch == ']') {
                ++i;
            } else if (ch == '(') {  // a string operand: skipped, with its escapes and nesting
                int depth = 0;
                for (; i < ops.size(); ++i) {
                    if (ops[i] == '\\') ++i;
                    else if (ops[i] == '(') ++depth;
                    else if (ops[i] == ')' && --depth == 0) break;
                }
                ++i;
            } else if (ch == '<' || ch == '>') {  // a hex string, or a dictionary's brackets
                i = ch == '<' && ops.substr(i, 2) != "<<" ? std::min(ops.find('>', i), ops.size()) + 1 : i + 1;
            } else if (ch == '/') {
                i = std::min(ops.find_first_of(" \n\r\t/[]()<>", i + 1), ops.size());
            } else if (ch == '-' || ch == '+' || ch == '.' || std::isdigit(static_cast<unsigned char>(ch))) {
                std::size_t used = 0;
                nums.push_back(std::stod(std::string(ops.substr(i, 32)), &used));
                i += used;
            } else {
                const std::size_t stop = std::min(ops.find_first_of(" \n\r\t/[]()<>", i + 1), ops.size());
                const std::string_view op = ops.substr(i, stop - i);
                i = stop;
                if (op == "ID") {  // an inline image's data, up to its end
                    i = std::min(ops.find("EI", i), ops.size());
                    continue;
                }
                if (op == "q") {
                    stack.push_back(stack.back());
                } else if (op == "Q") {
                    if (stack.size() > 1) stack.pop_back();
                } else if (op == "cm") {
                    const M m{arg(0, 6), arg(1, 6), arg(2, 6), arg(3, 6), arg(4, 6), arg(5, 6)};
                    stack.back().ctm = m.then(stack.back().ctm);
                } else if (op == "re") {
                    const double x = arg(0, 4), y = arg(1, 4), w = arg(2, 4), h = arg(3, 4);
                    for (double px : {x, x + w})
                        for (double py : {y, y + h}) add_point(px, py);
                } else if (op == "m" || op == "l" || op == "c" || op == "v" || op == "y") {
                    for (std::size_t k = 0; k + 1 < nums.size(); k += 2) add_point(nums[k], nums[k + 1]);
                } else if (op == "W" || op == "W*") {
                    clip_next = true;
                } else if (op == "n" || op == "f" || op == "f*" || op == "S" || op == "s" || op == "B" || op == "B*" ||
                           op == "b" || op == "b*") {
                    if (clip_next && path) {
                        auto& clip = stack.back().clip;
                        clip = clip ? Box{std::max(clip->low, path->low), std::min(clip->high, path->high)} : *path;
                    }
                    clip_next = false;
                    path.reset();
                } else if (op == "BT") {
                    tm = lm = M{};
                } else if (op == "Tm") {
                    tm = lm = M{arg(0, 6), arg(1, 6), arg(2, 6), arg(3, 6), arg(4, 6), arg(5, 6)};
                } else if (op == "Tf") {
                    size = arg(0, 1);
                } else if (op == "TL") {
                    leading = arg(0, 1);
                } else if (op == "Td" || op == "TD") {
                    if (op == "TD") leading = -arg(1, 2);
                    move_line(arg(0, 2), arg(1, 2));
                } else if (op == "T*" || op == "'" || op == "\"") {
                    move_line(0, -leading);
                }
                if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
                    const M r = tm.then(stack.back().ctm);
                    const double top = r.y(0, ascent * size), bottom = r.y(0, descent * size);
                    const Box run{std::min(top, bottom), std::max(top, bottom)};
                    const auto& clip = stack.back().clip;
                    if (clip && (run.low < clip->low - 0.01 || run.high > clip->high + 0.01))
                        out.push_back({page, run.low, run.high, clip->low, clip->high});
                }
                nums.clear();
            }
        }
    }
    return out;
}

}  // namespace pdftest
