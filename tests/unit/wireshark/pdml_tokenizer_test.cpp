/*
 * Tests for pdml::Tokenizer, a pull tokenizer that yields one token per next() call, either over
 * an in-memory string_view or by reading a file descriptor through a buffer of given size. render
 * flattens the token stream into one text line per token, showing attribute values raw, so
 * entities stay encoded; decoded_value is tested separately. The tests check that prolog,
 * comments, doctype and CDATA produce no tokens, and that streaming through buffers as small as
 * one byte gives identical output. They also cover error messages with byte offsets, the last
 * token repeating once reached, and the limits on tag size, nesting depth and the total length of
 * open element names.
 */
#include "common/pdml_tokenizer.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace trellisan;

namespace {

// One line per token: kind, name and the attributes as name=[raw].
std::string render(pdml::Tokenizer& tok) {
    std::string out;
    while (true) {
        // render stops at End or Error; the other three kinds print their name, and only start and
        // empty tags print attributes.
        pdml::Token t = tok.next();
        switch (t) {
            case pdml::Token::StartTag: out += "start "; break;
            case pdml::Token::EmptyTag: out += "empty "; break;
            case pdml::Token::EndTag: out += "end "; break;
            case pdml::Token::End: return out + "END";
            case pdml::Token::Error: return out + "ERROR " + tok.error();
        }
        // The name and attributes belong to the token just returned, so they are read before the
        // next call to next().
        out += std::string(tok.name());
        if (t != pdml::Token::EndTag)
            for (const auto& a : tok.attributes()) out += " " + std::string(a.name) + "=[" + std::string(a.raw) + "]";
        out += "\n";
    }
}

// Streams `doc` through a pipe into a tokenizer with a tiny buffer.
std::string render_streamed(const std::string& doc, size_t buffer) {
    int fds[2];
    // The writer thread feeds the pipe while this thread tokenizes; closing the write end is what
    // lets the reader see end of input and return End.
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        // Small writes, so tokens arrive split at every possible place.
        for (size_t i = 0; i < doc.size(); i += 3) (void)!::write(fds[1], doc.data() + i, std::min<size_t>(3, doc.size() - i));
        ::close(fds[1]);
    });
    pdml::Tokenizer tok(fds[0], buffer);
    std::string out = render(tok);
    writer.join();
    ::close(fds[0]);
    return out;
}

// Covers an XML declaration, a stylesheet instruction, a comment holding tags, a DOCTYPE,
// single-quoted values, CR LF inside a value and CDATA holding a fake end tag.
const std::string kDoc =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<?xml-stylesheet type=\"text/xsl\" href=\"pdml2html.xsl\"?>\n"
    "<!-- a comment with <tags> inside -->\n"
    "<!DOCTYPE pdml>\n"
    "<pdml version=\"0\">\n"
    "<packet>\n"
    "  <proto name=\"sip\" showname='Session &amp; more'>\n"
    "    <field name=\"sip.msg_hdr\" show=\"Via: a\r\nTo: &lt;b&gt;\r\n\" size=\"2\"/>\n"
    "    <field name=\"x\" show=\"1 &gt; 0\"><![CDATA[ </not-a-tag> ]]></field>\n"
    "  </proto>\n"
    "</packet>\n"
    "</pdml>\n";

// None of the prolog, comment, doctype or CDATA appear, and values keep their entities and CR LF
// byte for byte.
const std::string kRendered =
    "start pdml version=[0]\n"
    "start packet\n"
    "start proto name=[sip] showname=[Session &amp; more]\n"
    "empty field name=[sip.msg_hdr] show=[Via: a\r\nTo: &lt;b&gt;\r\n] size=[2]\n"
    "start field name=[x] show=[1 &gt; 0]\n"
    "end field\n"
    "end proto\n"
    "end packet\n"
    "end pdml\n"
    "END";

}  // namespace

TEST(PdmlTokenizer, ReportsElementsAndKeepsValuesByteForByte) {
    pdml::Tokenizer tok{std::string_view(kDoc)};
    EXPECT_EQ(render(tok), kRendered);
}

TEST(PdmlTokenizer, StreamingThroughTinyBuffersGivesTheSameTokens) {
    // Sizes run from one byte to 1 MiB; identical output shows that tokens crossing buffer refills
    // are joined correctly.
    for (size_t buffer : {1, 7, 64, 1 << 20}) EXPECT_EQ(render_streamed(kDoc, buffer), kRendered) << buffer;
}

TEST(PdmlTokenizer, MalformedInput) {
    struct Case { std::string doc; std::string expected; };
    const Case cases[] = {
        // Input ending between tokens ends the document, open elements or not.
        {"<pdml><packet>", "start pdml\nstart packet\nEND"},
        {"<pdml><packet><field name=\"a", "start pdml\nstart packet\nERROR unexpected end of input inside a tag at byte 14"},
        {"<pdml></packet>", "start pdml\nERROR end tag </packet> does not match the open element <pdml>"},
        {"</pdml>", "ERROR unexpected end tag </pdml> with no element open"},
        {"<a b=c/>", "ERROR malformed tag <a> at byte 5"},
        {"<a><!-- never closed", "start a\nERROR unexpected end of input inside a tag at byte 3"},
        {"<>", "ERROR expected a tag name at byte 0"},
    };
    for (const auto& c : cases) {
        pdml::Tokenizer tok{std::string_view(c.doc)};
        EXPECT_EQ(render(tok), c.expected) << c.doc;
        // The last token repeats.
        EXPECT_EQ(tok.next(), c.expected.ends_with("END") ? pdml::Token::End : pdml::Token::Error) << c.doc;
    }
}

TEST(PdmlTokenizer, DecodesEntitiesAndRefusesUnknownOnes) {
    struct Case { std::string raw; std::optional<std::string> decoded; };
    const Case cases[] = {
        {"plain", "plain"},
        {"&lt;a&gt; &amp; &quot;q&quot; &apos;", "<a> & \"q\" '"},
        {"Don&#x27;t &#233;&#x1F600;", "Don't \xC3\xA9\xF0\x9F\x98\x80"},
        {"line\r\nbreak", "line\r\nbreak"},
        {"&nbsp;", std::nullopt},
        {"a & b", std::nullopt},
        {"&#xD800;", std::nullopt},
        {"&#0;", std::nullopt},
        {"&#;", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string scratch;
        std::string_view value;
        bool ok = pdml::decoded_value(c.raw, scratch, value);
        EXPECT_EQ(ok, c.decoded.has_value()) << c.raw;
        if (ok && c.decoded) {
            EXPECT_EQ(value, *c.decoded) << c.raw;
        }
    }
}

TEST(PdmlTokenizer, EndlessTagsAndNestingStopAtTheLimits) {
    // A producer that never stops: the tokenizer must give up, not grow.
    auto endless = [](std::string head, std::string repeat, pdml::Limits limits) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::thread writer([&] {
            if (::send(fds[1], head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
            while (::send(fds[1], repeat.data(), repeat.size(), MSG_NOSIGNAL) > 0) {
            }
        });
        pdml::Tokenizer tok(fds[0], 4096);
        tok.set_limits(limits);
        pdml::Token t;
        while ((t = tok.next()) != pdml::Token::Error && t != pdml::Token::End) {
        }
        ::shutdown(fds[0], SHUT_RDWR);
        writer.join();
        ::close(fds[0]);
        ::close(fds[1]);
        return tok.error();
    };
    // A 64 KiB tag limit and a depth limit of 50 keep the endless inputs short.
    const pdml::Limits small{.max_tag_bytes = 64 << 10, .max_depth = 50};
    EXPECT_EQ(endless("<pdml><packet><field show=\"", std::string(1000, 'a'), small),
              "a tag at byte 14 is larger than 65536 bytes");
    // An unending comment counts as a tag too, starting at byte 6.
    EXPECT_EQ(endless("<pdml>", "<!--" + std::string(1000, '-'), small), "a tag at byte 6 is larger than 65536 bytes");
    // Each proto tag is 16 bytes after a 14-byte head; pdml and packet are depth 1 and 2, so the
    // 49th proto, at 14 + 48 × 16 = 782, would be depth 51.
    EXPECT_EQ(endless("<pdml><packet>", "<proto name=\"x\">", small),
              "elements nested deeper than 50 levels at byte 782");
    // Each tag is 2002 bytes; pdml's 4 bytes plus 33 names of 2000 make 66004, over 65536, so the
    // 33rd tag, at 6 + 32 × 2002 = 64070, fails; the bound matches max_tag_bytes here.
    EXPECT_EQ(endless("<pdml>", "<" + std::string(2000, 'p') + ">", small),
              "names of the open elements longer than 65536 bytes in all at byte 64070");

    // Right up to the limits is fine.
    std::string deep = "<pdml>";
    // pdml plus 49 protos is exactly depth 50, and ending with elements open still yields End.
    for (int i = 1; i < 50; ++i) deep += "<proto>";
    // The field tag's 13-byte head, 65520 value bytes and 3-byte tail come to exactly 65536 bytes.
    std::string big_tag = "<pdml><field show=\"" + std::string((64 << 10) - 16, 'v') + "\"/>";
    for (const std::string& doc : {deep, big_tag}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // One large write may block until the tokenizer reads it, so it runs on its own thread.
        std::thread writer([&] {
            (void)!::write(fds[1], doc.data(), doc.size());
            ::close(fds[1]);
        });
        pdml::Tokenizer tok(fds[0], 4096);
        tok.set_limits(small);
        pdml::Token t;
        while ((t = tok.next()) != pdml::Token::Error && t != pdml::Token::End) {
        }
        writer.join();
        ::close(fds[0]);
        EXPECT_EQ(t, pdml::Token::End) << tok.error();
    }
    // The default limits are 256 MiB per tag and a depth of 10000.
    EXPECT_EQ(pdml::Limits{}.max_tag_bytes, size_t{256} << 20);
    EXPECT_EQ(pdml::Limits{}.max_depth, 10000u);
}
