#pragma once
// Runs the built trellisan binary as a user would, in a scratch directory with a fresh HOME.

#include "common/subprocess.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace e2e {

// Shell text for stand-in programs, which match whole words and never pieces of the joined
// words (a path may hold any text): `has_words W NEXT "$@"` is true when the word W is
// directly followed by the word NEXT.
inline constexpr const char* kStandInWordTests =
    "has_words() { w=$1; n=$2; shift 2; p=; for a in \"$@\"; do [ \"$p\" = \"$w\" ] && [ \"$a\" = \"$n\" ] && "
    "return 0; p=$a; done; return 1; }\n";

// The JSON summary among the lines of a run's stdout.
inline nlohmann::json summary_of(const std::string& out) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("{")) return nlohmann::json::parse(line);
    ADD_FAILURE() << "no summary in: " << out;
    return {};
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class Scratch : public ::testing::Test {
protected:
    std::string dir, home;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> env_remove = {"TRELLISAN_NO_WELCOME", "CLICOLOR_FORCE"};

    void SetUp() override {
        char t1[] = "/tmp/trellisan-e2e-XXXXXX";
        dir = ::mkdtemp(t1);
        home = dir + "/home";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(dir + "/work");
        env = {{"HOME", home}, {"NO_COLOR", "1"}};
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    Outcome run(std::vector<std::string> args, std::string cwd = "") {
        trellisan::SpawnOptions o;
        o.argv = {TRELLISAN_BINARY};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env_set = env;
        o.env_remove = env_remove;
        o.cwd = cwd.empty() ? dir + "/work" : cwd;
        auto r = trellisan::run_captured(o);
        EXPECT_TRUE(r.ok());
        if (!r.ok()) return {};
        return {r->status.code, r->out, r->err};
    }
    std::string work() const { return dir + "/work"; }
};

// Runs without the first-run welcome, whose text would mix into stdout checks.
class QuietScratch : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        env.emplace_back("TRELLISAN_NO_WELCOME", "1");
        std::erase(env_remove, "TRELLISAN_NO_WELCOME");
    }
};

}  // namespace e2e
