/*
 * Turns a list of command-line words into a ParseResult by walking a CommandSpec tree. It also
 * renders the help, usage and error texts that the parse can return. A Parser keeps a cursor into
 * the words that all its methods share, so each word is consumed exactly once as parse_command
 * recurses into subcommands. finish then checks a command's conflicts, groups and required
 * arguments, and fills its defaults. Every step returns false to stop the walk, having already set
 * result.outcome to Error, Help or Version along with its text; only a parse that runs to the end
 * yields Matches.
 */
#include "cli/parser.hpp"

#include "common/utf8.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>

namespace trellisan::cli {

// Linear search by exact name: the first subcommand with that name wins, and nullptr means no such
// subcommand.
const CommandSpec* CommandSpec::find_subcommand(std::string_view n) const {
    for (const auto& s : subcommands)
        if (s.name == n) return &s;
    return nullptr;
}

// Same linear lookup by id; callers that dereference the result rely on group and conflict ids
// naming arguments of this command.
const ArgSpec* CommandSpec::find_arg(std::string_view id) const {
    for (const auto& a : args)
        if (a.id == id) return &a;
    return nullptr;
}

namespace {

constexpr const char* kHelpSubcommandAbout = "Print this message or the help of the given subcommand(s)";

// "--fxt <FXT>", "-o <OUTPUT>" style names as errors show them.
std::string display_name(const ArgSpec& a) {
    // A positional shows only its value name, e.g. "<FILE>", with "..." when it takes a list.
    if (a.positional()) {
        std::string s = "<" + a.value_name + ">";
        if (a.occurs == Occurs::List) s += "...";
        return s;
    }
    // The long flag is preferred; the short flag is used only when the long one is empty, so "-o
    // <OUTPUT>" appears only for short-only options.
    std::string s = a.long_flag.empty() ? std::string("-") + a.short_flag : "--" + a.long_flag;
    if (a.takes_value()) {
        s += " <" + a.value_name + ">";
        if (a.occurs == Occurs::List) s += "...";
    }
    return s;
}

// Left column of an option in help: "  -i, --input <INPUT>..." / "      --axis <AXIS>".
std::string help_left(const ArgSpec& a) {
    // Without a short flag, six spaces stand in for "  -x, " so that every long flag starts in the
    // same column.
    if (a.positional()) return "  " + display_name(a);
    std::string s = a.short_flag ? fmt::format("  -{}, ", a.short_flag) : std::string("      ");
    s += a.long_flag.empty() ? std::string() : "--" + a.long_flag;
    if (a.takes_value()) {
        s += " <" + a.value_name + ">";
        if (a.occurs == Occurs::List) s += "...";
    }
    return s;
}

using utf8::display_width;

// A word of the command line as an error line quotes it: it may come from a file name.
std::string lossy(std::string_view s) { return utf8::visible(s); }

// Jaro similarity, to suggest a near value or subcommand.
double jaro(std::string_view a, std::string_view b) {
    // Two empty words count as identical, while one empty word matches nothing.
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    // The match window is half the longer length minus one, floored at zero; for "fast" against
    // "fats", 4/2-1 gives a window of 1.
    size_t range = std::max(a.size(), b.size()) / 2;
    range = range > 0 ? range - 1 : 0;
    std::vector<bool> am(a.size()), bm(b.size());
    size_t matches = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        size_t lo = i > range ? i - range : 0, hi = std::min(b.size(), i + range + 1);
        for (size_t j = lo; j < hi; ++j)
            if (!bm[j] && a[i] == b[j]) { am[i] = bm[j] = true; ++matches; break; }
    }
    if (!matches) return 0.0;
    size_t t = 0, k = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!am[i]) continue;
        while (!bm[k]) ++k;
        if (a[i] != b[k]) ++t;
        ++k;
    }
    double m = static_cast<double>(matches);
    // t counts matched characters that are out of order, and halving it gives the transpositions;
    // "fast"/"fats" has 4 matches and t=2, so (1+1+3/4)/3 ≈ 0.917.
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - static_cast<double>(t) / 2) / m) / 3;
}

std::optional<std::string> best_match(std::string_view given, const std::vector<std::string>& options) {
    std::optional<std::string> best;
    // Only scores strictly above 0.7 are suggested; when scores tie, the earlier option is kept,
    // and nullopt means nothing is close enough.
    double best_score = 0.7;
    for (const auto& o : options) {
        double s = jaro(given, o);
        if (s > best_score) { best_score = s; best = o; }
    }
    return best;
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += sep;
        out += v[i];
    }
    return out;
}

std::vector<std::string> choice_names(const ArgSpec& a) {
    std::vector<std::string> names;
    for (const auto& c : a.choices) names.push_back(c.name);
    return names;
}

// Builds the command prefix shown in usage, e.g. bin "tool" with path {"a","b"} gives "tool a b".
std::string bin_path(const std::string& bin, const std::vector<std::string>& path) {
    std::string s = bin;
    for (const auto& p : path) s += " " + p;
    return s;
}

// An empty path yields the root itself, and any unknown name on the way yields nullptr.
const CommandSpec* resolve(const CommandSpec& root, const std::vector<std::string>& path) {
    const CommandSpec* c = &root;
    for (const auto& p : path) {
        c = c->find_subcommand(p);
        if (!c) return nullptr;
    }
    return c;
}

// Any command that has subcommands also lists an implicit "help" subcommand.
bool has_help_subcommand(const CommandSpec& c) { return !c.subcommands.empty(); }

std::string usage_body(const CommandSpec& c, const std::string& prefix) {
    std::string line = prefix;
    bool has_options = false;
    for (const auto& a : c.args)
        if (!a.positional() && !a.required) has_options = true;
    // The standard help flag makes every command have options.
    has_options = true;
    // "[OPTIONS]" therefore appears in every usage line, right after the prefix.
    if (has_options) line += " [OPTIONS]";
    std::set<std::string> in_groups;
    // Each required group is shown once as "<A|--b <B>>", and its members are remembered so that
    // they are not printed again below.
    for (const auto& g : c.groups) {
        if (!g.required) continue;
        std::vector<std::string> parts;
        for (const auto& id : g.args) {
            in_groups.insert(id);
            const ArgSpec* a = c.find_arg(id);
            parts.push_back(a->positional() ? a->value_name : display_name(*a));
        }
        line += " <" + join(parts, "|") + ">";
    }
    // Required options come next; optional ones are covered by "[OPTIONS]".
    for (const auto& a : c.args) {
        if (a.positional() || !a.required || in_groups.count(a.id)) continue;
        line += " " + display_name(a);
    }
    // Positionals come last in declaration order, with optional ones bracketed, e.g. "[FILE]..."
    // for an optional list.
    for (const auto& a : c.args) {
        if (!a.positional() || in_groups.count(a.id)) continue;
        if (a.required) line += " " + display_name(a);
        else if (a.occurs == Occurs::List) line += " [" + a.value_name + "]...";
        else line += " [" + a.value_name + "]";
    }
    return line;
}

std::string render_usage(const CommandSpec& c, const std::string& prefix) {
    // A leaf command gets a single usage line.
    if (c.subcommands.empty()) return "Usage: " + usage_body(c, prefix);
    bool own_args = !c.args.empty();
    // A command with subcommands but no arguments of its own shows only the "<COMMAND>" form.
    if (!own_args) return "Usage: " + prefix + " <COMMAND>";
    std::string s = "Usage: " + usage_body(c, prefix);
    // Seven spaces line the second form up under the text that follows "Usage: ".
    s += "\n       " + prefix + " <COMMAND>";
    return s;
}

// Whether --help would show more than -h for this command.
bool has_long_help(const CommandSpec& c) {
    // Long help is counted as differing only when it is non-empty and unlike the short form; any
    // choice that carries help also counts.
    if (!c.long_about.empty() && c.long_about != c.about) return true;
    for (const auto& a : c.args) {
        if (!a.long_help.empty() && a.long_help != a.help) return true;
        for (const auto& ch : a.choices)
            if (!ch.help.empty()) return true;
    }
    return false;
}

std::string indent_lines(std::string_view text, size_t n) {
    // Every line is prefixed with n spaces, including the line after a trailing newline.
    std::string out(n, ' ');
    for (char ch : text) {
        out.push_back(ch);
        if (ch == '\n') out.append(n, ' ');
    }
    // Blank lines carry no trailing blanks.
    std::string cleaned;
    size_t i = 0;
    while (i < out.size()) {
        size_t nl = out.find('\n', i);
        std::string_view line = std::string_view(out).substr(i, nl == std::string::npos ? std::string::npos : nl - i);
        // A line made only of spaces becomes empty, so "a\n\nb" at n=2 gives "  a\n\n  b".
        if (line.find_first_not_of(' ') == std::string_view::npos) line = {};
        cleaned += line;
        if (nl == std::string::npos) break;
        cleaned += '\n';
        i = nl + 1;
    }
    return cleaned;
}

// One row of a help section: the left column, a one-line form for -h, and a form that may span
// several lines for --help.
struct HelpItem {
    std::string left;
    std::string text;       // short form
    std::string long_text;  // long form (may hold several lines)
};

HelpItem arg_item(const ArgSpec& a) {
    HelpItem it;
    it.left = help_left(a);
    it.text = a.help;
    // Without a long help text, the long form falls back to the short one.
    it.long_text = a.long_help.empty() ? a.help : a.long_help;
    std::string extra;
    if (a.default_value) extra += " [default: " + *a.default_value + "]";
    bool choice_help = false;
    for (const auto& c : a.choices) choice_help |= !c.help.empty();
    // The short form gains trailing notes, e.g. "Level [default: 1] [possible values: low, high]".
    if (!a.choices.empty()) extra += " [possible values: " + join(choice_names(a), ", ") + "]";
    it.text += extra;
    // When any choice carries help, the long form lists one choice per line instead of the
    // bracketed note; names are padded to the longest, so "a" beside "long" gets four spaces after
    // its colon.
    if (choice_help) {
        size_t w = 0;
        for (const auto& c : a.choices) w = std::max(w, c.name.size());
        std::string list = "\n\nPossible values:";
        for (const auto& c : a.choices) {
            list += "\n- " + c.name;
            if (!c.help.empty()) list += ":" + std::string(w - c.name.size() + 1, ' ') + c.help;
        }
        if (a.default_value) it.long_text += "\n\n[default: " + *a.default_value + "]";
        it.long_text += list;
    } else if (!extra.empty()) {
        // Otherwise the notes, minus their leading space, form their own paragraph after a blank
        // line.
        it.long_text += "\n\n" + extra.substr(1);
        // Several bracketed notes go on lines of their own.
        size_t p;
        while ((p = it.long_text.find("] [")) != std::string::npos) it.long_text.replace(p, 3, "]\n[");
    }
    return it;
}

// width is the widest left column over all sections; the short text starts two columns past it,
// e.g. width 20 and a left column of 12 give 10 spaces.
void render_items(std::string& out, const std::vector<HelpItem>& items, bool long_layout, size_t width) {
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& it = items[i];
        if (long_layout) {
            out += it.left + "\n";
            // Long layout puts the text under its name, indented 10 columns, with a blank line
            // between items but none after the last.
            if (!it.long_text.empty()) out += indent_lines(it.long_text, 10) + "\n";
            if (i + 1 < items.size()) out += "\n";
        } else {
            out += it.left;
            if (!it.text.empty()) {
                out.append(width - display_width(it.left) + 2, ' ');
                out += it.text;
            }
            out += "\n";
        }
    }
}

}  // namespace

// Returns an empty string when the path does not resolve; long_form selects the --help variant.
std::string render_help(const CommandSpec& root, const std::string& bin, const std::vector<std::string>& path,
                        bool long_form) {
    const CommandSpec* c = resolve(root, path);
    if (!c) return {};
    // The long layout is used only for --help and only when some text actually differs from -h.
    bool long_layout = long_form && has_long_help(*c);
    std::string out;
    std::string about = (long_form && !c->long_about.empty()) ? c->long_about : c->about;
    if (!about.empty()) out += about + "\n\n";
    out += render_usage(*c, bin_path(bin, path)) + "\n";

    // Sections: commands, arguments, then options under their headings in first-use order.
    std::vector<HelpItem> commands;
    for (const auto& s : c->subcommands) commands.push_back({"  " + s.name, s.about, s.about});
    if (has_help_subcommand(*c)) commands.push_back({"  help", kHelpSubcommandAbout, kHelpSubcommandAbout});

    std::vector<HelpItem> positionals;
    // "Options" is seeded first, so it always comes before any custom heading, which appears in
    // the order its first option is declared.
    std::vector<std::pair<std::string, std::vector<HelpItem>>> sections = {{"Options", {}}};
    for (const auto& a : c->args) {
        if (a.positional()) { positionals.push_back(arg_item(a)); continue; }
        std::string h = a.heading.empty() ? "Options" : a.heading;
        auto it = std::find_if(sections.begin(), sections.end(), [&](auto& s) { return s.first == h; });
        if (it == sections.end()) { sections.push_back({h, {}}); it = sections.end() - 1; }
        it->second.push_back(arg_item(a));
    }
    // The "see more" hint appears only under -h and only when --help would really add something.
    std::string help_text = (!long_form && has_long_help(*c)) ? "Print help (see more with '--help')" : "Print help";
    // The built-in help and version entries come after every declared option under "Options";
    // version appears only when this command sets one.
    sections[0].second.push_back({"  -h, --help", help_text, help_text});
    if (!c->version.empty()) sections[0].second.push_back({"  -V, --version", "Print version", "Print version"});

    // A single width across all sections keeps every help column aligned.
    size_t width = 0;
    for (const auto& it : commands) width = std::max(width, display_width(it.left));
    for (const auto& it : positionals) width = std::max(width, display_width(it.left));
    for (const auto& s : sections)
        for (const auto& it : s.second) width = std::max(width, display_width(it.left));

    if (!commands.empty()) {
        out += "\nCommands:\n";
        // Commands always use the short layout, even under --help.
        render_items(out, commands, false, width);
    }
    if (!positionals.empty()) {
        out += "\nArguments:\n";
        render_items(out, positionals, long_layout, width);
    }
    for (const auto& s : sections) {
        if (s.second.empty()) continue;
        out += "\n" + s.first + ":\n";
        render_items(out, s.second, long_layout, width);
    }
    if (!c->after_help.empty()) out += "\n" + c->after_help + "\n";
    return out;
}

// Fixed text for the help of "help" itself, shown by "help help".
std::string render_help_command_help(const std::string& bin_path) {
    return fmt::format("{}\n\nUsage: {} help [COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the "
                       "subcommand(s)\n",
                       kHelpSubcommandAbout, bin_path);
}

std::string render_error(const CommandSpec& root, const std::string& bin, const std::vector<std::string>& path,
                         const std::string& message) {
    // The usage block is left out when the path does not resolve.
    const CommandSpec* c = resolve(root, path);
    std::string out = "error: " + message + "\n\n";
    if (c) out += render_usage(*c, bin_path(bin, path)) + "\n\n";
    out += "For more information, try '--help'.\n";
    return out;
}

namespace {

// Holds references to the spec, the binary name and the words, so these must outlive the parse;
// pos is the shared cursor, and result is filled by whichever step stops the parse.
struct Parser {
    const CommandSpec& root;
    const std::string& bin;
    const std::vector<std::string>& args;
    size_t pos = 0;
    ParseResult result;

    // with_usage=false gives a shorter error, used for value problems, that leaves out the usage
    // lines.
    bool fail(const std::vector<std::string>& path, const std::string& message, bool with_usage = true) {
        result.outcome = Outcome::Error;
        if (with_usage) {
            result.text = render_error(root, bin, path, message);
        } else {
            result.text = "error: " + message + "\n\nFor more information, try '--help'.\n";
        }
        return false;
    }

    // Returns false so that callers stop parsing; the Help outcome marks this as a stop rather
    // than an error.
    bool show_help(const std::vector<std::string>& path, bool long_form) {
        result.outcome = Outcome::Help;
        result.text = render_help(root, bin, path, long_form);
        return false;
    }

    // Converts one raw value; false (with the error set) when refused.
    bool convert(const ArgSpec& a, const std::vector<std::string>& path, const std::string& raw, Value& out) {
        // Errors about a refused value carry a reason but no usage block.
        auto invalid = [&](const std::string& reason) {
            std::string msg = fmt::format("invalid value '{}' for '{}'", lossy(raw), display_name(a));
            if (!reason.empty()) msg += ": " + utf8::visible(reason);
            return fail(path, msg, false);
        };
        // Named, so that the user knows which file or word to rename.
        if (a.kind != ValueKind::Path && !utf8::is_valid(raw))
            return fail(path, fmt::format("invalid UTF-8 was detected in one or more arguments: '{}' for '{}'",
                                          lossy(raw), display_name(a)));
        switch (a.kind) {
            case ValueKind::Text:
            case ValueKind::Path: out = raw; return true;
            case ValueKind::Bool: {
                // Bool words are matched after ASCII lowercasing, so "YES" and "Off" are accepted.
                std::string l = utf8::ascii_lower(raw);
                if (l == "y" || l == "yes" || l == "t" || l == "true" || l == "on" || l == "1") { out = true; return true; }
                if (l == "n" || l == "no" || l == "f" || l == "false" || l == "off" || l == "0") { out = false; return true; }
                result.outcome = Outcome::Error;
                result.text = fmt::format("error: invalid value '{}' for '{}'\n  [possible values: true, false]\n\n"
                                          "For more information, try '--help'.\n",
                                          lossy(raw), display_name(a));
                return false;
            }
            case ValueKind::U16:
            case ValueKind::U32:
            case ValueKind::U64:
            case ValueKind::Usize: {
                std::string_view s = raw;
                // U16 and U32 accept a leading "-" so they can report the range, while U64 and
                // Usize accept only "+"; "-1" for a U64 fails as an invalid digit.
                bool ranged = a.kind == ValueKind::U16 || a.kind == ValueKind::U32;
                if (s.empty()) return invalid("cannot parse integer from empty string");
                // Counts take an optional "+" only; the ranged types read a signed decimal
                // and then check the range, so "-1" names the range it misses.
                bool negative = false;
                // "-0" is accepted as 0 for the ranged types, because only a nonzero negative is
                // refused.
                if (s[0] == '+' || (ranged && s[0] == '-')) { negative = s[0] == '-'; s.remove_prefix(1); }
                // A lone sign, such as "+", counts as an invalid digit.
                if (s.empty()) return invalid("invalid digit found in string");
                uint64_t v = 0;
                bool overflow = false;
                for (char ch : s) {
                    if (ch < '0' || ch > '9') return invalid("invalid digit found in string");
                    unsigned d = static_cast<unsigned>(ch - '0');
                    // After an overflow, v stops growing but the rest of the digits are still
                    // checked, so "99999999999999999999x" reports the invalid digit rather than
                    // the size.
                    if (v > (UINT64_MAX - d) / 10) overflow = true;
                    else v = v * 10 + d;
                }
                uint64_t max = a.kind == ValueKind::U16 ? 65535 : a.kind == ValueKind::U32 ? 4294967295ULL : UINT64_MAX;
                // E.g. "-1" for a U16 gives "-1 is not in 0..=65535".
                if (negative && v != 0) return invalid(fmt::format("{} is not in 0..={}", raw, max));
                if (overflow || v > max) {
                    // Ranged types name their range; U64 and Usize only say that the number is too
                    // large.
                    if (ranged) return invalid(fmt::format("{} is not in 0..={}", raw, max));
                    return invalid("number too large to fit in target type");
                }
                out = v;
                return true;
            }
            case ValueKind::Enum: {
                for (size_t i = 0; i < a.choices.size(); ++i) {
                    // Names and aliases match exactly and case-sensitively, and the value stored
                    // is the index of the choice, not its name.
                    if (a.choices[i].name == raw) { out = static_cast<int>(i); return true; }
                    for (const auto& al : a.choices[i].aliases)
                        if (al == raw) { out = static_cast<int>(i); return true; }
                }
                auto names = choice_names(a);
                std::string msg = fmt::format("error: invalid value '{}' for '{}'\n  [possible values: {}]\n",
                                              lossy(raw), display_name(a), join(names, ", "));
                // The suggestion is drawn from the primary names only, never from aliases.
                if (auto near = best_match(raw, names)) msg += fmt::format("\n  tip: a similar value exists: '{}'\n", *near);
                msg += "\nFor more information, try '--help'.\n";
                result.outcome = Outcome::Error;
                result.text = msg;
                return false;
            }
            case ValueKind::Custom: {
                std::string err;
                // The custom converter reports refusal with an empty optional and may leave its
                // reason in err.
                auto v = a.custom(raw, err);
                if (!v) return invalid(err);
                out = std::move(*v);
                return true;
            }
        }
        // Reached only for a kind outside the cases above, which counts as refused without setting
        // an error.
        return false;
    }

    bool store(const ArgSpec& a, const std::vector<std::string>& path, ArgMatches& m, const std::string& raw) {
        std::vector<std::string> pieces;
        // With split_commas, "a,,b" yields three pieces, "a", "" and "b", and a trailing comma
        // yields an empty last piece; each piece is converted on its own.
        if (a.split_commas) {
            size_t start = 0;
            while (true) {
                size_t comma = raw.find(',', start);
                pieces.push_back(raw.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else {
            pieces.push_back(raw);
        }
        for (const auto& p : pieces) {
            Value v;
            if (!convert(a, path, p, v)) return false;
            m.values[a.id].push_back(std::move(v));
        }
        return true;
    }

    // Marks an occurrence; a second one of a single option or flag is refused.
    bool occur(const ArgSpec& a, const std::vector<std::string>& path, ArgMatches& m) {
        // explicit_ids records which arguments the user typed, so List options may repeat but
        // Single options and Flags may not.
        if (m.explicit_ids.count(a.id) && (a.occurs == Occurs::Single || a.occurs == Occurs::Flag))
            return fail(path, fmt::format("the argument '{}' cannot be used multiple times", display_name(a)));
        m.explicit_ids[a.id] = true;
        return true;
    }

    // A lone "-" is not an option, so it can serve as a value or positional, whereas "-1" does
    // count as one.
    static bool looks_like_option(const std::string& s) { return s.size() > 1 && s[0] == '-'; }

    bool missing_value(const ArgSpec& a, const std::vector<std::string>& path) {
        std::string msg = fmt::format("a value is required for '{}' but none was supplied", display_name(a));
        if (!a.choices.empty()) msg += fmt::format("\n  [possible values: {}]", join(choice_names(a), ", "));
        return fail(path, msg, false);
    }

    // Reads the value(s) of an option whose flag was just consumed.
    bool take_values(const ArgSpec& a, const std::vector<std::string>& path, ArgMatches& m,
                     std::optional<std::string> attached) {
        // The occurrence is counted before the value is read, so a repeat is refused even when it
        // carries a value.
        if (!occur(a, path, m)) return false;
        if (a.occurs == Occurs::Flag) {
            // A flag given a value, as in "--flag=x", is refused.
            if (attached)
                return fail(path, fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                              lossy(*attached), display_name(a)));
            m.values[a.id] = {Value(true)};
            return true;
        }
        if (attached) {
            if (!store(a, path, m, *attached)) return false;
        } else {
            // Without an attached value, the next word is used unless the words have run out, the
            // next word is "--", or it looks like an option and hyphen values are not allowed.
            if (pos >= args.size() || args[pos] == "--" || (looks_like_option(args[pos]) && !a.allow_hyphen_values))
                return missing_value(a, path);
            if (!store(a, path, m, args[pos++])) return false;
        }
        if (a.occurs == Occurs::List) {
            // A list keeps taking words up to the end, "--", or an option-like word, so "-i a b -o
            // x" gives i = [a, b]; these words are never tried as subcommands or positionals.
            while (pos < args.size() && args[pos] != "--" && !looks_like_option(args[pos]))
                if (!store(a, path, m, args[pos++])) return false;
        }
        return true;
    }

    bool finish(const CommandSpec& c, const std::vector<std::string>& path, ArgMatches& m) {
        for (const auto& a : c.args) {
            // Only the first conflicting pair is reported, and only arguments the user typed
            // count.
            if (a.conflicts_with.empty() || !m.explicit_ids.count(a.id) || !m.explicit_ids.count(a.conflicts_with))
                continue;
            const ArgSpec* other = c.find_arg(a.conflicts_with);
            return fail(path, fmt::format("the argument '{}' cannot be used with '{}'", display_name(a),
                                          display_name(*other)));
        }
        for (const auto& g : c.groups) {
            std::vector<const ArgSpec*> given;
            std::vector<std::string> names;
            for (const auto& id : g.args) {
                const ArgSpec* a = c.find_arg(id);
                names.push_back(a->positional() ? a->value_name : display_name(*a));
                if (m.explicit_ids.count(id)) given.push_back(a);
            }
            // A group accepts at most one of its members, and a required group needs exactly one.
            if (given.size() > 1)
                return fail(path, fmt::format("the argument '{}' cannot be used with '{}'", display_name(*given[0]),
                                              display_name(*given[1])));
            if (given.empty() && g.required)
                return fail(path, fmt::format("the following required arguments were not provided:\n  <{}>",
                                              join(names, "|")));
        }
        std::vector<std::string> missing;
        // All missing required arguments are reported together, one per line.
        for (const auto& a : c.args)
            if (a.required && !m.explicit_ids.count(a.id)) missing.push_back("  " + display_name(a));
        if (!missing.empty())
            return fail(path, "the following required arguments were not provided:\n" + join(missing, "\n"));
        // Defaults are filled only after the checks above and without marking explicit_ids, so a
        // default never triggers a conflict, a group or a repeat error.
        for (const auto& a : c.args) {
            if (m.values.count(a.id)) continue;
            if (a.occurs == Occurs::Flag) {
                m.values[a.id] = {Value(false)};
            } else if (a.default_value) {
                // A default goes through the same conversion and comma splitting as a typed value.
                if (!store(a, path, m, *a.default_value)) return false;
            }
        }
        return true;
    }

    bool parse_help_path(const CommandSpec& c, std::vector<std::string> path) {
        const CommandSpec* cur = &c;
        // Each word after "help" selects a deeper subcommand.
        while (pos < args.size()) {
            const std::string& w = args[pos++];
            // `help` is listed among the commands, so it explains itself too.
            if (w == "help" && pos == args.size()) {
                result.outcome = Outcome::Help;
                result.text = render_help_command_help(bin_path(bin, path));
                return false;
            }
            const CommandSpec* sub = cur->find_subcommand(w);
            // An unknown name stops the walk with an error that includes the usage of the last
            // command reached.
            if (!sub) return fail(path, fmt::format("unrecognized subcommand '{}'", lossy(w)));
            path.push_back(w);
            cur = sub;
        }
        // A help path that resolves is shown in its long form, as --help would show it.
        return show_help(path, true);
    }

    bool parse_command(const CommandSpec& c, std::vector<std::string> path, ArgMatches& m) {
        bool only_positionals = false;
        bool any_arg = false;
        size_t positional_index = 0;
        std::vector<const ArgSpec*> positionals;
        for (const auto& a : c.args)
            if (a.positional()) positionals.push_back(&a);

        while (pos < args.size()) {
            const std::string& tok = args[pos];
            // After "--", every remaining word is positional, including words that look like
            // options or subcommands.
            if (!only_positionals && tok == "--") {
                only_positionals = true;
                ++pos;
                continue;
            }
            if (!only_positionals && tok.size() > 2 && tok.compare(0, 2, "--") == 0) {
                ++pos;
                std::string name = tok.substr(2);
                std::optional<std::string> attached;
                // The name is split at the first "=", so "--out=a=b" gives the name "out" and the
                // value "a=b".
                if (auto eq = name.find('='); eq != std::string::npos) {
                    attached = name.substr(eq + 1);
                    name = name.substr(0, eq);
                }
                // "--help=x" is not treated as help, and fails unless an option is literally named
                // help.
                if (name == "help" && !attached) return show_help(path, true);
                if (name == "version" && !c.version.empty() && !attached) {
                    result.outcome = Outcome::Version;
                    // The version line pairs the root's name with the version of the current
                    // command.
                    result.text = root.name + " " + c.version + "\n";
                    return false;
                }
                const ArgSpec* a = nullptr;
                for (const auto& x : c.args)
                    if (!x.long_flag.empty() && x.long_flag == name) a = &x;
                if (!a) return fail(path, fmt::format("unexpected argument '{}' found", lossy(tok)));
                if (!take_values(*a, path, m, attached)) return false;
                any_arg = true;
                continue;
            }
            // A short word names one flag only, with no bundling: "-ab" reads "b" as the value of
            // -a, or is refused when -a takes no value.
            if (!only_positionals && tok.size() > 1 && tok[0] == '-') {
                ++pos;
                char f = tok[1];
                if (f == 'h' && tok.size() == 2) return show_help(path, false);
                if (f == 'V' && tok.size() == 2 && !c.version.empty()) {
                    result.outcome = Outcome::Version;
                    result.text = root.name + " " + c.version + "\n";
                    return false;
                }
                const ArgSpec* a = nullptr;
                for (const auto& x : c.args)
                    if (x.short_flag == f) a = &x;
                if (!a) return fail(path, fmt::format("unexpected argument '{}' found", lossy(tok)));
                std::optional<std::string> attached;
                if (tok.size() > 2) {
                    std::string rest = tok.substr(2);
                    // "-ofile" and "-o=file" both attach "file"; "-o=" attaches an empty value.
                    if (!rest.empty() && rest[0] == '=') rest.erase(0, 1);
                    if (!a->takes_value()) return fail(path, fmt::format("unexpected argument '{}' found", lossy(tok)));
                    attached = rest;
                }
                if (!take_values(*a, path, m, attached)) return false;
                any_arg = true;
                continue;
            }
            // A word: a subcommand (unless arguments exclude them), else a positional value.
            bool may_be_subcommand = !only_positionals && !c.subcommands.empty() &&
                                     !(c.args_exclude_subcommands && any_arg);
            if (may_be_subcommand) {
                if (tok == "help") {
                    ++pos;
                    return parse_help_path(c, path);
                }
                if (const CommandSpec* sub = c.find_subcommand(tok)) {
                    ++pos;
                    // The parent's checks and defaults run before the child starts, and the child
                    // consumes every remaining word, so parent options cannot follow a subcommand
                    // name.
                    if (!finish(c, path, m)) return false;
                    auto child = std::make_unique<ArgMatches>();
                    std::vector<std::string> sub_path = path;
                    sub_path.push_back(sub->name);
                    // A subcommand named as the last word, when it has help_when_empty set, shows
                    // its help as an error.
                    if (sub->help_when_empty && pos >= args.size()) return show_help_error(sub_path);
                    if (!parse_command(*sub, sub_path, *child)) return false;
                    m.subcommand_name = sub->name;
                    m.subcommand = std::move(child);
                    return true;
                }
                // An unknown word is an error only when this command has no positionals to receive
                // it.
                if (positionals.empty()) {
                    std::vector<std::string> names;
                    for (const auto& s : c.subcommands) names.push_back(s.name);
                    std::string msg = fmt::format("unrecognized subcommand '{}'", lossy(tok));
                    if (auto near = best_match(tok, names)) msg += fmt::format("\n\n  tip: a similar subcommand exists: '{}'", *near);
                    return fail(path, msg);
                }
            }
            ++pos;
            if (positional_index >= positionals.size())
                return fail(path, fmt::format("unexpected argument '{}' found", lossy(tok)));
            const ArgSpec* p = positionals[positional_index];
            // A List positional takes every later word, so any positionals declared after it are
            // never filled.
            if (p->occurs != Occurs::List) ++positional_index;
            // Positionals are marked directly rather than through occur, so repeated words for a
            // List are allowed.
            if (!m.explicit_ids.count(p->id)) m.explicit_ids[p->id] = true;
            if (!store(*p, path, m, tok)) return false;
            any_arg = true;
        }
        if (!finish(c, path, m)) return false;
        // A missing subcommand is reported after finish, and the list of names includes the
        // implicit "help".
        if (c.subcommand_required && !m.subcommand) {
            if (c.help_when_empty) return show_help_error(path);
            std::vector<std::string> names;
            for (const auto& s : c.subcommands) names.push_back(s.name);
            names.push_back("help");
            return fail(path, fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}]",
                                          bin_path(bin, path), join(names, ", ")));
        }
        return true;
    }

    // Gives the help text with an Error outcome, for commands that were called without the words
    // they need.
    bool show_help_error(const std::vector<std::string>& path) {
        result.outcome = Outcome::Error;
        result.text = render_help(root, bin, path, false);
        return false;
    }
};

}  // namespace

ParseResult parse(const CommandSpec& root, const std::string& bin, const std::vector<std::string>& args) {
    Parser p{root, bin, args, 0, {}};
    // A root with help_when_empty shows its help as an error when no words are given at all.
    if (root.help_when_empty && args.empty()) {
        p.show_help_error({});
        return std::move(p.result);
    }
    // The top-level matches are filled in place, and Matches is set only when the whole walk
    // succeeds; otherwise the outcome is whatever the stopping step set.
    if (p.parse_command(root, {}, p.result.matches)) p.result.outcome = Outcome::Matches;
    return std::move(p.result);
}

}  // namespace trellisan::cli
