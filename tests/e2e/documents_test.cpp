// The installed documents hold up against the program: their templates validate, the
// annotation guide's example applies cleanly, every command and option they name exists,
// every command line they show runs as a reader follows them and the validation codes'
// examples raise their codes, the manual is a real PDF the program opens whose glyphs are
// whole and whose pages never end with a heading, and an install lays all of it out where
// the program looks, with `mcp config` pointing other clients to the installed MCP guide.

#include "common/shell_words.hpp"
#include "e2e/e2e_support.hpp"
#include "e2e/serve_support.hpp"
#include "e2e/template_check_support.hpp"
#include "unit/pdf/pdf_tools.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

fs::path source_documents() { return fs::path(TRELLISAN_SOURCE_DIR) / "documents"; }

// The bodies of the fenced blocks opened with "```" + `info`.
std::vector<std::string> fenced_blocks(const std::string& text, const std::string& info) {
    std::vector<std::string> blocks;
    const std::string open = "```" + info + "\n";
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        std::size_t end = text.find("```", at);
        if (end == std::string::npos) break;
        blocks.push_back(text.substr(at, end - at));
        at = end + 3;
    }
    return blocks;
}

// Every fenced block in order, whatever its info string, read line by line so that an
// opening fence is never taken for a closing one.
std::vector<std::string> every_fenced_block(const std::string& text) {
    std::vector<std::string> blocks;
    std::optional<std::string> open;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
        if (line.compare(indent, 3, "```") == 0) {
            if (open) {
                blocks.push_back(std::move(*open));
                open.reset();
            } else {
                open.emplace();
            }
            continue;
        }
        if (open) *open += line.substr(indent) + "\n";
    }
    return blocks;
}

// Runs a tool found on PATH.
trellisan::Result<trellisan::CapturedRun> run_tool(std::vector<std::string> argv, const std::string& cwd = "") {
    if (const char* path = std::getenv("PATH")) {
        std::istringstream dirs(path);
        for (std::string d; std::getline(dirs, d, ':');)
            if (!d.empty() && ::access((d + "/" + argv[0]).c_str(), X_OK) == 0) {
                argv[0] = d + "/" + argv[0];
                break;
            }
    }
    trellisan::SpawnOptions o;
    o.argv = std::move(argv);
    if (!cwd.empty()) o.cwd = cwd;
    return trellisan::run_captured(o);
}

using Documents = e2e::QuietScratch;

TEST_F(Documents, EveryTemplateOfTheSyntaxReferenceValidates) {
    auto blocks = fenced_blocks(read_file(source_documents() / "FXT_SYNTAX_REFERENCE.md"), "xml");
    ASSERT_GE(blocks.size(), 10u);
    e2e::TemplateChecker checker;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::string name = "example" + std::to_string(i) + ".fxt.xml";
        for (const auto& issue : checker.issues(name, blocks[i], work()))
            ADD_FAILURE() << issue << "\n" << blocks[i];
    }
}

TEST_F(Documents, AnnotationGuideExampleAppliesWithoutUnmatchedSections) {
    auto blocks = fenced_blocks(read_file(source_documents() / "ANNOTATION_GUIDE.md"), "markdown");
    ASSERT_FALSE(blocks.empty());
    write_file(fs::path(work()) / "call.remarks/explore.remarks.md", blocks.front());
    const std::string fixtures = std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures";
    auto g = run({"generate", "-i", fixtures + "/captures/sip_call_udp.pcap", "-f",
                  fixtures + "/pipeline/sip_explore.fxt.xml", "-o", "output", "--format", "ndjson"});
    ASSERT_EQ(g.status, 0) << g.out << g.err;
    auto r = run({"apply-remarks", "--input", "output/sip_call_udp/sip_call_udp.ndjson", "--remarks",
                  "call.remarks/explore.remarks.md", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"patched\":5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"unmatched\":[]"), std::string::npos) << r.out;
}

// The guide's header markers, copied into a session's remarks file, pair it with that
// session: `generate` annotates the flow instead of skipping the file as another session's.
TEST_F(Documents, AnnotationGuideSessionHeaderPairsWithTheSession) {
    std::string header;
    for (const auto& block : every_fenced_block(read_file(source_documents() / "ANNOTATION_GUIDE.md")))
        if (block.rfind("<!-- pcap:", 0) == 0 && block.find("<!-- session-key:") != std::string::npos) header = block;
    ASSERT_FALSE(header.empty()) << "the guide shows no session-key header";
    const std::string fixtures = std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures";
    fs::copy_file(fixtures + "/captures/sip_call_udp.pcap", fs::path(work()) / "call.pcap");
    const std::vector<std::string> generate = {"generate", "-i", "call.pcap", "-f",
                                               fixtures + "/engine/sip_calls.fxt.xml", "-o", "output",
                                               "--format", "ndjson"};
    auto first = run(generate);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(fs::is_regular_file(fs::path(work()) / "output/call/call/success/00001.ndjson"));
    write_file(fs::path(work()) / "call.remarks/call/success/00001.remarks.md",
               header + "\n<!-- frame: 1 -->\nThe caller opens the call.\n");
    auto again = run(generate);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("Annotation skipped"), std::string::npos) << again.err;
    EXPECT_NE(again.out.find("Annotated 1 flow(s)"), std::string::npos) << again.out;
    EXPECT_NE(read_file(fs::path(work()) / "output/call/call/success/00001.annotated.ndjson")
                  .find("The caller opens the call."),
              std::string::npos);
}

// Every "trellisan CMD [SUB] ... --option" the documents show, checked against that
// command's own help; and every "--option" anywhere must belong to some command.
TEST_F(Documents, EveryCommandAndOptionTheyNameExists) {
    const std::set<std::string> with_subcommands = {"serve", "mcp"};
    std::map<std::string, std::string> help_of;
    auto help = [&](const std::string& command) -> const std::string& {
        auto it = help_of.find(command);
        if (it != help_of.end()) return it->second;
        std::vector<std::string> args;
        std::istringstream words(command);
        for (std::string w; words >> w;) args.push_back(w);
        args.push_back("--help");
        auto r = run(args);
        EXPECT_EQ(r.status, 0) << "trellisan " << command << " --help: " << r.err;
        return help_of[command] = r.out;
    };
    std::string all_help = help("");
    const std::regex invocation(R"(trellisan ([a-z][a-z-]*)((?: [^`|\n]*)?))");
    const std::regex option(R"((^|[\s`(])(--[a-z][a-z0-9-]*))");
    std::set<std::string> named_options;
    for (const auto& entry : fs::directory_iterator(source_documents())) {
        if (entry.path().extension() != ".md") continue;
        const std::string text = read_file(entry.path());
        for (std::sregex_iterator m(text.begin(), text.end(), invocation), end; m != end; ++m) {
            std::string command = (*m)[1];
            std::string rest = (*m)[2];
            if (command == "help") continue;
            std::istringstream words(rest);
            std::string first;
            words >> first;
            if (with_subcommands.count(command) && !first.empty() && first.rfind("-", 0) != 0 &&
                help(command).find("  " + first + " ") != std::string::npos)
                command += " " + first;
            const std::string& h = help(command);
            EXPECT_NE(all_help.find("  " + (*m)[1].str() + " "), std::string::npos)
                << entry.path().filename() << " names the command trellisan " << (*m)[1];
            for (std::sregex_iterator o(rest.begin(), rest.end(), option); o != end; ++o) {
                std::string name = (*o)[2];
                EXPECT_NE(h.find(name), std::string::npos)
                    << entry.path().filename() << ": trellisan " << command << " has no option " << name;
            }
        }
        for (std::sregex_iterator o(text.begin(), text.end(), option), end; o != end; ++o)
            named_options.insert((*o)[2]);
    }
    // Options of other programs that the documents mention: the build's and tshark's.
    for (const char* foreign : {"--build", "--install", "--prefix", "--export-objects", "--export-tls-session-keys",
                                "--log-file", "--temp-dir"})
        named_options.erase(foreign);
    std::string every_help = all_help;
    for (const char* command : {"generate", "validate", "convert", "apply-remarks", "analyze", "fields", "protocols",
                                "endpoints", "query-fields", "serve", "serve stop", "list", "new", "init", "clean",
                                "mcp install", "mcp uninstall", "mcp config"})
        every_help += help(command);
    for (const auto& name : named_options)
        EXPECT_NE(every_help.find(name), std::string::npos) << "the documents name the option " << name;
}

// Every command line the documents show runs as shown and ends with status 0, followed as a
// reader follows each document: from a fresh folder, in order, holding only what the reader
// brings (the capture `call.pcap`) and the files the text tells them to write, so a command
// that needs an earlier one's output fails when the text never has the reader make it.
// Each line of a fenced block that starts with "trellisan" runs in the document's folder (a
// "cd" line moves into a folder until the block ends); a block after "Save this as `NAME`:"
// is written to NAME. Each `trellisan …` code span of the text runs in a copy of the folder
// as it stands at that point, so that what it changes stays out of the walk; the bare
// `trellisan generate` and `trellisan clean`, and the other spans the text says run inside a
// project, run in a copy of the project the document has entered with "cd".
TEST_F(Documents, EveryCommandLineShownRuns) {
    const fs::path bin = fs::path(dir) / "bin";
    const fs::path readers = fs::path(dir) / "readers";
    fs::create_directories(dir + "/tmp");
    fs::create_directories(bin);
    {
        std::ofstream claude(bin / "claude");
        claude << "#!/bin/sh\n[ \"$1\" = --version ] && { echo 2.0.0; exit 0; }\necho done\n";
    }
    fs::permissions(bin / "claude", fs::perms::owner_all);
    env.emplace_back("TRELLISAN_INTERNAL_NO_BROWSER", "1");
    env.emplace_back("TMPDIR", dir + "/tmp");
    env.emplace_back("TRELLISAN_SERVE_NAMESPACE", "documents");
    env.emplace_back("PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    // Above the readers' folders, not in them: lets every server pick a free port.
    write_file(readers / "trellisan.toml", "[serve]\nport = 0\n");

    const std::string fixtures = std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures";
    // Names the text uses for "any sample" and "any capture".
    const std::map<std::string, std::string> placeholders = {{"SAMPLE", "sip-video"}, {"CAPTURE", "call.pcap"}};
    // What the text says a command prints.
    const std::map<std::string, std::string> stated = {
        {"trellisan apply-remarks --input output/call/call.ndjson --remarks call.remarks/explore.remarks.md",
         "remark(s); wrote "},
        {"trellisan --version", "Trellisan "}};
    const std::set<std::string> in_project = {"trellisan generate", "trellisan clean",
                                              "trellisan generate --fxt sessions.fxt.xml --format lazy"};
    static const std::regex save_as(R"([Ss]ave (?:this|it) as `([^`]+)`:\s*$)");
    static const std::regex span("`(trellisan [^`]*)`");

    int copies = 0;
    auto copy_of = [&](const fs::path& from) {
        fs::path to = readers / ("copy" + std::to_string(++copies));
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return to;
    };
    auto run_line = [&](const std::string& where, const std::string& line, fs::path& cwd) {
        auto words = trellisan::shell_words::split(line);
        ASSERT_TRUE(words && !words->empty()) << where << ": " << line;
        if ((*words)[0] == "cd") {
            ASSERT_EQ(words->size(), 2u) << line;
            cwd /= (*words)[1];
            ASSERT_TRUE(fs::is_directory(cwd)) << where << ": " << line;
            return;
        }
        std::vector<std::string> args(words->begin() + 1, words->end());
        for (auto& a : args)
            if (auto p = placeholders.find(a); p != placeholders.end()) a = p->second;
        const bool server = !args.empty() && args[0] == "serve" &&
                            (args.size() < 2 || (args[1] != "list" && args[1] != "stop" && args[1].rfind("-", 0) != 0));
        if (server) {  // runs until stopped: it must come up and serve
            e2e::ServeProcess s;
            std::vector<std::string> serve_args(args.begin() + 1, args.end());
            auto started = s.start(env, cwd.string(), serve_args);
            EXPECT_TRUE(started) << where << ": " << line << "\n" << s.out;
            if (started) {
                EXPECT_EQ(e2e::curl({s.url("/")}).status, 200) << where << ": " << line;
            }
            return;
        }
        auto r = run(args, cwd.string());
        EXPECT_EQ(r.status, 0) << where << ": " << line << "\n" << r.out << r.err;
        if (auto s = stated.find(line); s != stated.end()) {
            EXPECT_NE(r.out.find(s->second), std::string::npos) << where << ": " << line << " prints\n" << r.out;
        }
    };

    int lines = 0;
    for (const char* name : {"manual.md", "ANNOTATION_GUIDE.md", "FXT_SYNTAX_REFERENCE.md", "MCP_USAGE_GUIDE.md"}) {
        const std::string text = read_file(source_documents() / name);
        const fs::path folder = readers / fs::path(name).stem();
        fs::create_directories(folder);
        fs::copy_file(fixtures + "/captures/sip_call_udp.pcap", folder / "call.pcap");
        // The guide's reader brings a template of their own, and writes the remarks file at
        // its second step; the guide's example is one for this capture.
        const bool guide = name == std::string("ANNOTATION_GUIDE.md");
        if (guide) fs::copy_file(fixtures + "/pipeline/sip_explore.fxt.xml", folder / "explore.fxt.xml");
        fs::path project;  // the last folder a block entered

        auto run_prose = [&](const std::string& prose) {
            if (guide && prose.find("Write one remarks file") != std::string::npos)
                write_file(folder / "call.remarks/explore.remarks.md", fenced_blocks(text, "markdown").front());
            for (std::sregex_iterator m(prose.begin(), prose.end(), span), end; m != end; ++m) {
                std::string line;
                std::istringstream words((*m)[1].str());
                for (std::string w; words >> w;) line += (line.empty() ? "" : " ") + w;
                ++lines;
                const bool needs_project = in_project.count(line) > 0;
                if (needs_project && project.empty()) {
                    ADD_FAILURE() << name << ": " << line << " runs inside a project, and none was made before it";
                    continue;
                }
                fs::path cwd = copy_of(needs_project ? project : folder);
                run_line(std::string(name) + " (text)", line, cwd);
            }
        };
        auto run_block = [&](const std::string& block) {
            fs::path cwd = folder;
            std::istringstream in(block);
            for (std::string line; std::getline(in, line);) {
                line.erase(0, line.find_first_not_of(' '));
                // A line ending in "\" goes on on the next, as in the shell.
                for (std::string more; line.ends_with("\\") && std::getline(in, more);) {
                    line.pop_back();
                    line.erase(line.find_last_not_of(' ') + 1);
                    line += " " + more.substr(std::min(more.find_first_not_of(' '), more.size()));
                }
                if (line.rfind("trellisan ", 0) != 0 && line.rfind("cd ", 0) != 0) continue;
                ++lines;
                run_line(std::string(name) + " (block)", line, cwd);
                if (line.rfind("cd ", 0) == 0) project = cwd;
            }
        };

        // Fences may be indented under a list item; their lines lose that indent.
        std::string prose, block;
        std::optional<std::size_t> fence_indent;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
            if (line.compare(indent, 3, "```") == 0) {
                if (!fence_indent) {
                    run_prose(prose);
                    fence_indent = indent;
                    block.clear();
                } else {
                    std::smatch saved;
                    if (std::regex_search(prose, saved, save_as)) write_file(folder / saved[1].str(), block);
                    run_block(block);
                    prose.clear();
                    fence_indent.reset();
                }
                continue;
            }
            if (fence_indent)
                block += line.substr(std::min(indent, *fence_indent)) + "\n";
            else
                prose += line + "\n";
        }
        run_prose(prose);
    }
    EXPECT_GE(lines, 40);
    run({"serve", "stop", "--all"});  // servers started by `new` and `init`

    // The reference's table of validation codes, followed by its reader: every example of a
    // row, a whole template, is written and checked as the row says against the installed
    // tshark's fields, and raises the row's code and no other.
    const fs::path reference = readers / "FXT_SYNTAX_REFERENCE";
    std::istringstream table(read_file(source_documents() / "FXT_SYNTAX_REFERENCE.md"));
    static const std::regex row(R"(^\| (FXT-[A-Z0-9-]+) \| ([a-z ]+) \|)");
    static const std::regex whole_template("`(<FXT[^`]*)`");
    std::set<std::string> codes;
    for (std::string line; std::getline(table, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        const std::string code = m[1], severity = m[2];
        codes.insert(code);
        if (code == "FXT-IO") {  // the command line names the unreadable file instead
            auto r = run({"validate", "missing.fxt.xml"}, reference.string());
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("Failed to read FXT file at"), std::string::npos) << r.err;
            continue;
        }
        int examples = 0;
        for (std::sregex_iterator t(line.begin(), line.end(), whole_template), end; t != end; ++t, ++examples) {
            write_file(reference / "example.fxt.xml", (*t)[1].str() + "\n");
            std::vector<std::string> args = {"validate", "example.fxt.xml"};
            if (code == "FXT-TWO-PASS")
                args = {"generate", "--input", "call.pcap", "--fxt", "example.fxt.xml", "--output", "two-pass",
                        "--format", "ndjson"};
            auto r = run(args, reference.string());
            if (severity == "error")
                EXPECT_EQ(r.status, 1) << code << ": " << (*t)[1];
            else if (severity == "warning")
                EXPECT_EQ(r.status, 0) << code << ": " << (*t)[1] << "\n" << r.out << r.err;
            std::set<std::string> raised;
            const std::string said = r.out + r.err;
            static const std::regex tag(R"(\[(FXT-[A-Z0-9-]+)\])");
            for (std::sregex_iterator c(said.begin(), said.end(), tag), none; c != none; ++c) raised.insert((*c)[1]);
            EXPECT_EQ(raised, std::set<std::string>{code}) << code << " example " << (*t)[1] << " gives\n" << said;
        }
        EXPECT_GT(examples, 0) << code << " has no example template";
    }
    EXPECT_GE(codes.size(), 19u);
}

// Each sample's README shows `generate` lines: the templates and captures they name are
// files the sample ships ("YOUR_CAPTURE.pcap" stands for the reader's own). Running them, pasted
// into a shell, and comparing what they draw with the sample's project is the work of the
// SampleReadmeCommands tests.
TEST_F(Documents, SampleReadmeCommandsNameWhatTheSampleShips) {
    const fs::path samples = fs::path(TRELLISAN_SOURCE_DIR) / "samples";
    if (!fs::is_directory(samples)) GTEST_SKIP() << "no samples in this source tree";
    int readmes = 0;
    for (const auto& entry : fs::directory_iterator(samples)) {
        const fs::path readme = entry.path() / "README.md";
        if (!fs::is_regular_file(readme)) continue;
        ++readmes;
        const std::string sample = entry.path().filename().string();
        for (const auto& block : fenced_blocks(read_file(readme), "sh")) {
            std::istringstream lines(block);
            for (std::string line; std::getline(lines, line);) {
                auto words = trellisan::shell_words::split(line);
                if (!words || words->size() < 2 || (*words)[0] != "trellisan" || (*words)[1] != "generate") continue;
                for (std::size_t i = 2; i + 1 < words->size(); ++i) {
                    const std::string& w = (*words)[i];
                    if (w != "--fxt" && w != "-f" && w != "--input" && w != "-i") continue;
                    const std::string& named = (*words)[i + 1];
                    if (named == "YOUR_CAPTURE.pcap") continue;
                    EXPECT_TRUE(fs::is_regular_file(entry.path() / named))
                        << sample << "/README.md: " << line << "\n  names " << named << ", which the sample does not ship";
                }
            }
        }
    }
    EXPECT_GE(readmes, 10);
}

// The manual's tshark.env, written beside a capture in a folder whose name holds a space,
// with the key log it names: it is taken whole, and tshark gets its arguments with the key
// log's name read from the file's own folder, as one word, and its time zone, on the command
// line the manual shows after it.
TEST_F(Documents, ManualTsharkEnvExampleIsTakenWhole) {
    const std::string text = read_file(source_documents() / "manual.md");
    const auto blocks = every_fenced_block(text);
    std::string env_file, command;
    for (std::size_t i = 0; i + 1 < blocks.size() && env_file.empty(); ++i)
        if (blocks[i].find("TSHARK_ARGS=") != std::string::npos) {
            env_file = blocks[i];
            if (blocks[i + 1].rfind("trellisan generate", 0) == 0)
                command = blocks[i + 1].substr(0, blocks[i + 1].find('\n'));
        }
    ASSERT_FALSE(env_file.empty()) << "the manual shows no tshark.env";
    ASSERT_FALSE(command.empty()) << "the manual shows no command after its tshark.env";

    const fs::path folder = fs::path(work()) / "my captures";
    const std::string fixtures = std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures";
    fs::create_directories(folder);
    fs::copy_file(fixtures + "/captures/sip_call_udp.pcap", folder / "call.pcap");
    fs::copy_file(fixtures + "/pipeline/sip_explore.fxt.xml", folder / "explore.fxt.xml");
    write_file(folder / "keys.log", "# TLS key log\n");
    write_file(folder / "tshark.env", env_file);
    // tshark as the run starts it: its words, one a line, and its time zone.
    const fs::path logged = fs::path(dir) / "tshark-args.log";
    write_file(fs::path(dir) / "tshark", "#!/bin/sh\nprintf 'TZ=%s\\n' \"$TZ\" >> '" + logged.string() +
                                             "'\nprintf '%s\\n' \"$@\" >> '" + logged.string() +
                                             "'\nexec tshark \"$@\"\n");
    fs::permissions(fs::path(dir) / "tshark", fs::perms::owner_all);
    env.emplace_back("TRELLISAN_TSHARK_PATH", (fs::path(dir) / "tshark").string());

    auto words = trellisan::shell_words::split(command);
    ASSERT_TRUE(words && words->size() > 1) << command;
    auto r = run(std::vector<std::string>(words->begin() + 1, words->end()), folder.string());
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("⚙️ Using tshark.env from " + (folder / "tshark.env").string()), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Ignoring"), std::string::npos) << r.err;
    const std::string args = read_file(logged);
    EXPECT_NE(args.find("\ntls.keylog_file:" + (folder / "keys.log").string() + "\n"), std::string::npos) << args;
    EXPECT_NE(args.find("\nudp.port==5070,sip\n"), std::string::npos) << args;
    EXPECT_NE(args.find("TZ=UTC\n"), std::string::npos) << args;
}

TEST_F(Documents, ManualOpensAsARealPdf) {
    env.emplace_back("TRELLISAN_INTERNAL_NO_BROWSER", "1");
    auto r = run({"manual"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string marker = "📖 Opening User Manual: ";
    auto at = r.out.find(marker);
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string path = r.out.substr(at + marker.size(), r.out.find('\n', at) - at - marker.size());
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    auto info = run_tool({"pdfinfo", path});
    ASSERT_TRUE(info.ok()) << info.error().message();
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(info->out, pages, std::regex(R"(Pages:\s+(\d+))"))) << info->out;
    EXPECT_GE(std::stoi(pages[1]), 10);
    auto check = run_tool({"qpdf", "--check", path});
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(check->status.code, 0) << check->out;
    // Every glyph is whole: no clip cuts into the ascent or descent of a line (headings
    // that open a page, a page's last line, the footers).
    for (const auto& cut : pdftest::text_past_clips(path))
        ADD_FAILURE() << "page " << cut.page << ": text from " << cut.low << " to " << cut.high
                      << " is clipped to " << cut.clip_low << " to " << cut.clip_high;
    // The text reads as its Markdown says: a backslash in a code span is set, not taken
    // for an escape.
    auto text = run_tool({"pdftotext", path, "-"});
    ASSERT_TRUE(text.ok());
    const std::string words = std::regex_replace(text->out, std::regex(R"(\s+)"), " ");
    EXPECT_NE(words.find("written with \\, which is read as /)"), std::string::npos);

    // Every word is kept: each line of a code block reads whole on one line of the PDF, so
    // that a command copied from the manual runs; and no "..." stands for the end of a table
    // cell cut short. The page footers are left out, and the indentation of code, set as
    // no-break spaces, reads as spaces.
    auto raw = run_tool({"pdftotext", "-raw", path, "-"});
    ASSERT_TRUE(raw.ok());
    auto flatten = [](std::string text) {
        for (std::size_t at = text.find("\u00a0"); at != std::string::npos; at = text.find("\u00a0", at))
            text.replace(at, 2, " ");
        return std::regex_replace(std::regex_replace(text, std::regex(R"(\s+)"), " "), std::regex(R"(^ | $)"), "");
    };
    std::string body;
    std::vector<std::string> pdf_lines;
    std::istringstream raw_lines(raw->out);
    for (std::string line; std::getline(raw_lines, line);) {
        if (!line.empty() && line.front() == '\f') line.erase(0, 1);
        if (line.rfind("Trellisan User Manual — page", 0) == 0) continue;
        body += line + "\n";
        pdf_lines.push_back(flatten(line));
    }
    const std::string flat = flatten(body);
    const std::string manual = read_file(source_documents() / "manual.md");
    std::size_t code_lines = 0;
    for (const auto& block : every_fenced_block(manual)) {
        std::istringstream lines(block);
        for (std::string line; std::getline(lines, line);) {
            line = flatten(line);
            if (line.empty()) continue;
            ++code_lines;
            EXPECT_TRUE(std::any_of(pdf_lines.begin(), pdf_lines.end(),
                                    [&](const std::string& l) { return l.find(line) != std::string::npos; }))
                << "a code line is not whole on one line of the PDF: " << line;
        }
    }
    EXPECT_GT(code_lines, 20u);
    auto dots = [](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = text.find("..."); at != std::string::npos; at = text.find("...", at + 3)) ++n;
        return n;
    };
    EXPECT_LE(dots(flat), dots(manual)) << "the PDF holds a \"...\" that the manual does not";
    // An ellipsis set apart by a space keeps it ("'tshark' … Is"), and an item numbered 10
    // or more reads "10. Text" after the item before it.
    auto plain = [&](const std::string& md) { return flatten(std::regex_replace(md, std::regex("`|\\*\\*"), "")); };
    const std::string prose = plain(manual);
    const std::regex omission(R"(\S+ …\S*)");
    std::size_t omissions = 0;
    for (auto it = std::sregex_iterator(prose.begin(), prose.end(), omission); it != std::sregex_iterator(); ++it) {
        ++omissions;
        EXPECT_NE(flat.find(it->str()), std::string::npos) << "the space before an ellipsis is lost: " << it->str();
    }
    EXPECT_GT(omissions, 0u);
    const std::regex item(R"(\d+\. .*)"), long_item(R"(\d{2,}\. .*)");
    std::size_t long_items = 0;
    std::istringstream items(manual);
    for (std::string line, before; std::getline(items, line); before = line) {
        if (!std::regex_match(line, long_item) || !std::regex_match(before, item)) continue;
        ++long_items;
        const std::string pair = plain(before + "\n" + line);
        EXPECT_NE(flat.find(pair), std::string::npos) << "a list number runs into its text: " << pair;
    }
    EXPECT_GT(long_items, 0u);

    // No page ends with a heading: the last line above the footer is never one of the
    // manual's headings.
    std::set<std::string> headings;
    bool fence = false;
    std::istringstream source(read_file(source_documents() / "manual.md"));
    for (std::string line; std::getline(source, line);) {
        if (line.rfind("```", 0) == 0) fence = !fence;
        if (fence || line.rfind("#", 0) != 0) continue;
        std::string heading = line.substr(line.find_first_not_of('#'));
        heading.erase(std::remove(heading.begin(), heading.end(), '`'), heading.end());
        headings.insert(std::regex_replace(heading, std::regex(R"(^\s+|\s+$)"), ""));
    }
    ASSERT_GT(headings.size(), 20u);
    for (int page = 1; page <= std::stoi(pages[1]); ++page) {
        auto one = run_tool({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), path, "-"});
        ASSERT_TRUE(one.ok());
        std::string last;
        std::istringstream lines(one->out);
        for (std::string line; std::getline(lines, line);) {
            line = std::regex_replace(line, std::regex(R"(^\s+|\s+$|\f)"), "");
            if (!line.empty() && line.rfind("Trellisan User Manual — page", 0) != 0) last = line;
        }
        EXPECT_FALSE(headings.count(last)) << "page " << page << " ends with the heading " << last;
    }
}

TEST_F(Documents, InstallLaysOutDocumentsAndSamplesWhereTheProgramLooks) {
    const fs::path build = fs::path(TRELLISAN_BINARY).parent_path();
    const fs::path prefix = fs::path(dir) / "prefix";
    auto install = run_tool({"cmake", "--install", build.string(), "--prefix", prefix.string()});
    ASSERT_TRUE(install.ok());
    ASSERT_EQ(install->status.code, 0) << install->out << install->err;
    const fs::path docs = prefix / "share/trellisan/documents";
    for (const char* name : {"manual.pdf", "FXT_SYNTAX_REFERENCE.md", "ANNOTATION_GUIDE.md", "MCP_USAGE_GUIDE.md"})
        EXPECT_TRUE(fs::is_regular_file(docs / name)) << name;

    trellisan::SpawnOptions o;
    o.argv = {(prefix / "bin/trellisan").string(), "manual"};
    o.env_set = {{"HOME", home}, {"TRELLISAN_NO_WELCOME", "1"}, {"TRELLISAN_INTERNAL_NO_BROWSER", "1"}};
    o.env_remove = {"TRELLISAN_DOCUMENTS_DIR", "TRELLISAN_SAMPLES_DIR"};
    o.cwd = work();
    auto r = trellisan::run_captured(o);
    ASSERT_TRUE(r.ok());
    EXPECT_NE(r->out.find("📖 Opening User Manual: " + (docs / "manual.pdf").string()), std::string::npos)
        << r->out;
    if (fs::is_directory(fs::path(TRELLISAN_SOURCE_DIR) / "samples")) {
        EXPECT_TRUE(fs::is_regular_file(prefix / "share/trellisan/samples/catalog.toml"));
    }

    // The installed `mcp config` sends other MCP clients to a section of the installed MCP
    // guide, which names the settings of every client it lists.
    o.argv = {(prefix / "bin/trellisan").string(), "mcp", "config"};
    r = trellisan::run_captured(o);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->status.code, 0) << r->err;
    const fs::path guide = docs / "MCP_USAGE_GUIDE.md";
    const std::string pointer = "\"Registering the server\" in " + guide.string() + "\n";
    EXPECT_NE(r->out.find(pointer), std::string::npos) << r->out;
    const std::string text = read_file(guide);
    const std::size_t section = text.find("\n## Registering the server\n");
    ASSERT_NE(section, std::string::npos);
    const std::string body = text.substr(section, text.find("\n## ", section + 1) - section);
    std::smatch listed;
    ASSERT_TRUE(std::regex_search(r->out, listed, std::regex(R"(\(([^)]*Zed)\))"))) << r->out;
    std::istringstream names(listed[1].str());
    for (std::string name; std::getline(names, name, ',');)
        EXPECT_NE(body.find(std::regex_replace(name, std::regex(R"(^\s+)"), "")), std::string::npos) << name;
}

}  // namespace
