// The message count of a session read from its Navigator bucket file: strict decoding,
// the first record whose page path matches, and nothing for every kind of fault.
#include "serve/session_message_count.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace trellisan::serve {
namespace {

namespace fs = std::filesystem;

std::string record(std::string_view vp, int mc, std::string_view extra = R"(,"ts":1700000000000)") {
    return fmt::format(R"({{"seq":7,"key":"abc","mc":{},"dur":1.5,"vp":"{}"{},"rc":"result-success","sk":null,"ac":null}})",
                       mc, vp, extra);
}

TEST(SessionMessageCount, BucketTextsDecodeStrictly) {
    const std::string vp = "SIP/success/00007.pdf";
    struct Case {
        std::string text;
        std::optional<uint64_t> count;
    };
    const Case cases[] = {
        {"[" + record(vp, 42) + "]", 42},
        {"[" + record("SIP/success/00001.pdf", 3) + "," + record(vp, 42) + "]\n  ", 42},
        // the first of two records for one page
        {"[" + record(vp, 5) + "," + record(vp, 6) + "]", 5},
        // unknown members, whatever they hold, are skipped
        {"[" + record(vp, 9, R"(,"ts":-4,"extra":{"ts":"x","a":[1,{"b":null}]})") + "]", 9},
        // "dur" may be written as an integer; "sk" may hold a reason
        {R"([{"seq":1,"key":"k","mc":2,"ts":0,"dur":3,"vp":"SIP/success/00007.pdf","sk":"why"}])", 2},
        {"[]", std::nullopt},
        {"[" + record("sip/success/00007.pdf", 42) + "]", std::nullopt},  // letter case differs
        // one record without "ts" spoils the whole file
        {"[" + record(vp, 42) + "," + record("SIP/success/00008.pdf", 1, "") + "]", std::nullopt},
        {"[" + record(vp, 42, R"(,"ts":1,"ts":2)") + "]", std::nullopt},       // a member twice
        {"[" + record(vp, 42, R"(,"ts":1,"zz":1,"zz":2)") + "]", std::nullopt},  // also an unknown one
        {"[" + record(vp, 42) + "] x", std::nullopt},                            // trailing text
        {"[" + record(vp, 42) + "][]", std::nullopt},
        {"[" + record(vp, -1) + "]", std::nullopt},                              // "mc" negative
        {"[" + record(vp, 42, R"(,"ts":1.5)") + "]", std::nullopt},              // "ts" not an integer
        {"[" + record(vp, 42, R"(,"ts":9223372036854775808)") + "]", std::nullopt},
        {R"([{"seq":4294967296,"key":"k","mc":2,"ts":0,"dur":3,"vp":"SIP/success/00007.pdf"}])", std::nullopt},
        {R"([{"seq":1,"key":null,"mc":2,"ts":0,"dur":3,"vp":"SIP/success/00007.pdf"}])", std::nullopt},
        {R"([{"seq":1,"key":"k","mc":2,"ts":0,"dur":3,"vp":"SIP/success/00007.pdf","rc":5}])", std::nullopt},
        {R"({"seq":1})", std::nullopt},
        {"[[1]]", std::nullopt},
        {"[" + record(vp, 42), std::nullopt},
        {"", std::nullopt},
        {"[\"\xff\"]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(message_count_in_bucket(c.text, vp), c.count) << c.text;
}

class BucketFolder : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char t[] = "/tmp/trellisan-bucket-XXXXXX";
        dir = ::mkdtemp(t);
        fs::create_directories(dir + "/_bucket_data");
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/_bucket_data/" + name, std::ios::binary) << text;
    }
};

TEST_F(BucketFolder, FileFoundFromTheTwoFoldersOfThePath) {
    write("SIP_success.json", "[" + record("SIP/success/00007.pdf", 42) + "," + record("x/SIP/success/00009.pdf", 8) + "]");
    EXPECT_EQ(session_message_count(dir, "SIP/success/00007.pdf"), 42u);
    // the last three steps name the bucket; "vp" must still match the whole path
    EXPECT_EQ(session_message_count(dir, "x/SIP/success/00009.pdf"), 8u);
    for (const char* rel : {"a.pdf", "success/00007.pdf", "SIP/failure/00007.pdf", "SIP/success/00001.pdf", ""})
        EXPECT_FALSE(session_message_count(dir, rel).has_value()) << rel;
}

TEST_F(BucketFolder, CompressedBucketIsNotRead) {
    write("SIP_success.json.gz", "[" + record("SIP/success/00007.pdf", 42) + "]");
    EXPECT_FALSE(session_message_count(dir, "SIP/success/00007.pdf").has_value());
}

TEST_F(BucketFolder, FifoInPlaceOfTheBucketGivesNoCount) {
    ASSERT_EQ(::mkfifo((dir + "/_bucket_data/SIP_success.json").c_str(), 0600), 0);
    EXPECT_FALSE(session_message_count(dir, "SIP/success/00007.pdf").has_value());
}

}  // namespace
}  // namespace trellisan::serve
