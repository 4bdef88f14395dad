/*
 * Tests two helpers for listing samples. compare_sample_categories acts as a strict less-than that
 * puts known category headings in a fixed order before any other text and sorts unknown texts by
 * bytes. dir_entry_file_names takes the last component of each path, keeps the input order and
 * drops entries that have no usable name.
 */
#include "project/sample_list.hpp"

#include <gtest/gtest.h>

using namespace trellisan;

namespace {

TEST(SampleCategories, KnownOrderThenUnknownInByteOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool before;
    };
    // Each case asks whether a sorts before b. Equal texts give false, as std::sort needs. The
    // known order seen here puts 5G NR before 4G/LTE, 4G/LTE before Tutorial, and IMS & VoIP
    // before Core & Signaling.
    const Case cases[] = {
        {"📡 Telecom — 5G NR", "📱 Telecom — 4G/LTE", true},
        {"📱 Telecom — 4G/LTE", "🎓 Tutorial", true},
        {"🎓 Tutorial", "📡 Telecom — 5G NR", false},
        {"📞 Telecom — IMS & VoIP", "📟 Telecom — Core & Signaling", true},
        {"📟 Telecom — Core & Signaling", "Aardvark", true},  // any known text before any other
        {"Aardvark", "🗄️ Database & Cache", false},
        {"Aardvark", "Zebra", true},
        {"Zebra", "Aardvark", false},
        {"Zeb", "Zebra", true},  // a proper prefix is smaller
        {"Zebra", "Zebra", false},
        {"🎓 Tutorial", "🎓 Tutorial", false},
        // near spellings are unknown texts: no variation selector, a plain hyphen, case
        {"⚙ Network Services", "Aardvark", false},
        {"📡 Telecom - 5G NR", "Aardvark", false},
        {"🎓 tutorial", "🎓 Tutorial", false},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_sample_categories(c.a, c.b), c.before) << c.a << " / " << c.b;
}

TEST(SampleDirNames, LastComponentsInOrderSkippingUnusable) {
    // A trailing slash is ignored, so rel/c/ gives c. "/" and ".." give nothing. A name holding
    // the byte 0xFF, which is not valid UTF-8, is dropped, while é is kept.
    EXPECT_EQ(dir_entry_file_names({"/s/b", "/s/a", "rel/c/", "d", "/", "/s/bad\xff", "/s/..", "/s/é"}),
              (std::vector<std::string>{"b", "a", "c", "d", "é"}));
}

}  // namespace
