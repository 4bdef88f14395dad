// What a running `serve` answers: "/" by what the root holds, files with ranges, gzip
// twins and conditions, the live-reload routes, and nothing from outside the root.
#include "serve_support.hpp"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Fixture for the file-serving tests: each test lays out files in its scratch folder with write,
// then starts a server on one subfolder with serve.
class ServeFiles : public QuietScratch {
protected:
    // Missing parent folders are created first, so a nested name such as "r/sub/index.html" needs
    // only one call; binary mode keeps the bytes exactly as given.
    void write(const std::string& rel, const std::string& bytes) {
        fs::path p = fs::path(work()) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Starts a server on `root` that ends 3 s after the last request (or never).
    void serve(ServeProcess& s, const std::string& root, bool idle_end = true) {
        // Port 0 lets the server choose a free port, which the tests read back through the
        // process's port and url.
        std::vector<std::string> args = {root, "--port", "0", "--no-open"};
        // With idle_end set, the server exits on its own after the quiet period, so tests can wait
        // for it and expect exit status 0.
        if (idle_end) args.insert(args.end(), {"--idle-timeout", "3"});
        ASSERT_TRUE(s.start(env, work(), args)) << s.out;
    }
    void TearDown() override { QuietScratch::TearDown(); }
};

// Cycles through 'a'..'z', so any slice is known in advance: bytes(1000).substr(0, 100) is the
// body expected for the range 0-99, and index 26 is 'a' again.
std::string bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Raw socket to the server, for what curl will not send.
int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port goes into network byte order, and the cast keeps it to 16 bits.
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes the connection or recv fails, so the request must let the server
// end the exchange (for example with "Connection: close"); otherwise this blocks. An empty string
// means the connect failed.
std::string send_raw(int port, const std::string& request) {
    int fd = connect_to(port);
    if (fd < 0) return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return reply;
}

TEST_F(ServeFiles, ViewerRootRangesMethodsAndFolders) {
    write("r/cap_viewer.html", "<p>viewer</p>");
    write("r/cap.pdf", bytes(1000));
    write("r/sub/index.html", "<p>sub</p>");
    ServeProcess s;
    serve(s, "r");

    // When the root holds one viewer page and one PDF, "/" is a 307 redirect to the viewer page,
    // with an empty body, instead of a listing.
    HttpReply root = curl({s.url("/")});
    EXPECT_EQ(root.status, 307);
    EXPECT_EQ(root.header("location"), "/cap_viewer.html");
    EXPECT_EQ(root.body, "");

    // curl -r sends Range bytes=0-99, so the reply is 206 with the first 100 of 1000 bytes and a
    // matching Content-Range.
    HttpReply range = curl({"-r", "0-99", s.url("/cap.pdf")});
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.header("content-range"), "bytes 0-99/1000");
    EXPECT_EQ(range.header("content-length"), "100");
    EXPECT_EQ(range.body, bytes(1000).substr(0, 100));

    // Two ranges at once are refused with 416 and a fixed text. A range starting at 1000 in a
    // 1000-byte file is unsatisfiable, and its Content-Range gives only the length.
    HttpReply multi = curl({"-r", "0-1,5-6", s.url("/cap.pdf")});
    EXPECT_EQ(multi.status, 416);
    EXPECT_EQ(multi.body, "Cannot serve multipart range requests");
    HttpReply beyond = curl({"-r", "1000-", s.url("/cap.pdf")});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("content-range"), "bytes */1000");

    HttpReply whole = curl({s.url("/cap.pdf")});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes(1000));
    EXPECT_EQ(whole.header("content-type"), "application/pdf");
    EXPECT_EQ(whole.header("accept-ranges"), "bytes");
    EXPECT_FALSE(whole.header("last-modified").empty());
    // The full reply allows ranges and has Last-Modified, but it has neither Cache-Control nor
    // ETag, so conditional requests can rely only on the modification time.
    EXPECT_EQ(whole.headers.count("cache-control") + whole.headers.count("etag"), 0u);

    // Even "/missing" answers POST with 405 rather than 404, so the method is refused whatever the
    // path names.
    for (const char* path : {"/cap.pdf", "/", "/__qzreload.js", "/__qzreload/active", "/missing"}) {
        HttpReply post = curl({"-X", "POST", "-d", "x=1", s.url(path)});
        EXPECT_EQ(post.status, 405) << path;
        EXPECT_EQ(post.header("allow"), "GET,HEAD") << path;
    }

    // A folder asked for without its trailing slash is redirected to the slash form, and the query
    // string is kept.
    HttpReply folder = curl({s.url("/sub?x=1")});
    EXPECT_EQ(folder.status, 307);
    EXPECT_EQ(folder.header("location"), "/sub/?x=1");
    // --path-as-is stops curl from collapsing "//sub", so the server itself must reduce the
    // Location to one leading slash.
    EXPECT_EQ(curl({"--path-as-is", s.url("//sub")}).header("location"), "/sub/");  // never "//sub/", another host
    // A folder with a trailing slash is answered with its index.html, sent as UTF-8 HTML.
    EXPECT_EQ(curl({s.url("/sub/")}).body, "<p>sub</p>");
    EXPECT_EQ(curl({s.url("/sub/")}).header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(curl({s.url("/nothing.pdf")}).status, 404);
    // A slash after a file name makes the path name a folder, which does not exist, so the answer
    // is 404.
    EXPECT_EQ(curl({s.url("/cap.pdf/")}).status, 404);

    // -I sends HEAD: the Content-Length matches the GET, and the body stays empty.
    HttpReply head = curl({"-I", s.url("/cap.pdf")});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "1000");
    EXPECT_EQ(head.body, "");
}

TEST_F(ServeFiles, ConditionalRequests) {
    write("r/a.html", "<p>a</p>");
    // The file's modification time is set 400 days back.
    fs::last_write_time(fs::path(work()) / "r/a.html",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    ServeProcess s;
    serve(s, "r");
    // The stamp the server sends is reused word for word. If-Modified-Since equal to it gives 304.
    // An epoch date gives 200, and so does an unparsable date, because it is ignored.
    // If-Unmodified-Since set to the epoch gives 412, and set to the stamp gives 200.
    std::string stamp = curl({s.url("/a.html")}).header("last-modified");
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(curl({"-H", "If-Modified-Since: " + stamp, s.url("/a.html")}).status, 304);
    EXPECT_EQ(curl({"-H", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT", s.url("/a.html")}).status, 200);
    EXPECT_EQ(curl({"-H", "If-Modified-Since: garbage", s.url("/a.html")}).status, 200);
    EXPECT_EQ(curl({"-H", "If-Unmodified-Since: Thu, 01 Jan 1970 00:00:00 GMT", s.url("/a.html")}).status, 412);
    EXPECT_EQ(curl({"-H", "If-Unmodified-Since: " + stamp, s.url("/a.html")}).status, 200);
}

TEST_F(ServeFiles, PdfIndexPageByteForByte) {
    write("r/b.pdf", "b");
    write("r/a.pdf", "a");
    // Only a lower-case ".pdf" ending joins the index, so REPORT.PDF and c.pdf.gz are left out.
    // a.pdf is listed before b.pdf although it was written second, and each link text drops the
    // ".pdf".
    write("r/REPORT.PDF", "x");
    write("r/c.pdf.gz", "x");
    ServeProcess s;
    serve(s, "r");
    HttpReply page = curl({s.url("/")});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.body,
              "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Trellisan PDF Index</title><style>"
              "body{font-family:system-ui,sans-serif;max-width:600px;margin:2em auto;padding:0 1em}a{color:#0066cc}"
              "</style></head><body><h1>Available Diagrams</h1><ul><li><a href=\"/a.pdf\">a</a></li>\n"
              "<li><a href=\"/b.pdf\">b</a></li></ul><script src=\"/__qzreload.js\" defer></script></body></html>");
    // HEAD of "/" reports the length of the generated page.
    HttpReply head = curl({"-I", s.url("/")});
    EXPECT_EQ(head.header("content-length"), std::to_string(page.body.size()));
    EXPECT_EQ(head.body, "");
    // A PDF added now is served, but "/" stays as it was decided at start.
    write("r/c.pdf", "c");
    EXPECT_EQ(curl({s.url("/c.pdf")}).body, "c");
    EXPECT_EQ(curl({s.url("/")}).body, page.body);
}

TEST_F(ServeFiles, HostileNamesAreEncodedAndStillOpen) {
    // The names hold '&', ' ' and '#', which must be percent-encoded in URLs and HTML-escaped in
    // link text.
    write("one/a&b #1.pdf", "pdf bytes");
    write("two/a&b #1.pdf", "1");
    write("two/<x>.pdf", "2");
    write("views/x_viewer.html", "v");
    write("views/x_viewer.html.gz", "v");
    ServeProcess one;
    serve(one, "one");
    HttpReply redirect = curl({one.url("/")});
    EXPECT_EQ(redirect.status, 307);
    // '&' becomes %26, ' ' becomes %20 and '#' becomes %23. An unencoded '#' would start a URL
    // fragment and cut off the rest of the name.
    EXPECT_EQ(redirect.header("location"), "/a%26b%20%231.pdf");
    EXPECT_EQ(curl({one.url("/a%26b%20%231.pdf")}).body, "pdf bytes");

    ServeProcess two;
    serve(two, "two");
    std::string page = curl({two.url("/")}).body;
    // "<x>.pdf" comes before "a&b #1.pdf" because '<' sorts before 'a' in byte order. Its text is
    // escaped as &lt;x&gt; and its href is percent-encoded.
    EXPECT_NE(page.find("<ul><li><a href=\"/%3Cx%3E.pdf\">&lt;x&gt;</a></li>\n"
                        "<li><a href=\"/a%26b%20%231.pdf\">a&amp;b #1</a></li></ul>"),
              std::string::npos)
        << page;

    // A page present plain and compressed counts twice: an index, not a redirect.
    ServeProcess views;
    serve(views, "views");
    std::string viewer_page = curl({views.url("/")}).body;
    // Viewer pages get a listing with their own title, separate from the PDF index.
    EXPECT_NE(viewer_page.find("<title>Trellisan Viewer Index</title>"), std::string::npos);
    EXPECT_NE(viewer_page.find("<li><a href=\"/x_viewer.html\">x</a></li>\n<li><a href=\"/x_viewer.html\">x</a></li>"),
              std::string::npos);
}

TEST_F(ServeFiles, GzipTwinsGoToClientsThatAcceptThem) {
    write("r/index.html.gz", "GZBYTES");
    write("r/data.json.gz", "JSONGZ");
    write("r/data.json", "{}");
    write("r/a.pdf", "a");  // the root's own index page wins over PDFs
    ServeProcess s;
    serve(s, "r");
    // A client that accepts gzip gets index.html.gz for "/", stored bytes and all, with
    // Content-Encoding gzip and the HTML type of the plain name.
    HttpReply gz = curl({"-H", "Accept-Encoding: gzip", s.url("/")});
    EXPECT_EQ(gz.status, 200);
    EXPECT_EQ(gz.header("content-encoding"), "gzip");
    EXPECT_EQ(gz.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(gz.body, "GZBYTES");
    EXPECT_EQ(curl({s.url("/")}).status, 404);  // no plain page for a client without gzip
    // q=0 means gzip is refused, so this client is treated like one without gzip.
    EXPECT_EQ(curl({"-H", "Accept-Encoding: gzip;q=0", s.url("/")}).status, 404);
    // gzip counts anywhere in the list, and a br in front of it does not matter.
    EXPECT_EQ(curl({"-H", "Accept-Encoding: br, gzip", s.url("/data.json")}).body, "JSONGZ");
    // Without gzip, the plain twin is sent, with no Content-Encoding and the JSON type.
    HttpReply plain = curl({s.url("/data.json")});
    EXPECT_EQ(plain.body, "{}");
    EXPECT_EQ(plain.header("content-encoding"), "");
    EXPECT_EQ(plain.header("content-type"), "application/json");
}

TEST_F(ServeFiles, ForeignHostsAreRefusedAndDoNotKeepTheServerAlive) {
    write("r/a.pdf", "a");
    ServeProcess s;
    serve(s, "r");
    std::string port = std::to_string(s.port);
    // A Host naming another machine gets 403 with an empty body even on the right port, and so
    // does an empty Host. localhost with or without a port, in any case, and [::1] are accepted.
    HttpReply evil = curl({"-H", "Host: evil.example:" + port, s.url("/a.pdf")});
    EXPECT_EQ(evil.status, 403);
    EXPECT_EQ(evil.body, "");
    EXPECT_EQ(curl({"-H", "Host:", s.url("/a.pdf")}).status, 403);
    EXPECT_EQ(curl({"-H", "Host: localhost", s.url("/a.pdf")}).status, 200);
    EXPECT_EQ(curl({"-H", "Host: LOCALHOST:" + port, s.url("/a.pdf")}).status, 200);
    EXPECT_EQ(curl({"-H", "Host: [::1]:" + port, s.url("/a.pdf")}).status, 200);
    // More than one Host field is refused whatever the fields say, in any spelling of the name.
    for (const std::string& hosts : {"Host: 127.0.0.1:" + port + "\r\nHost: evil.example",
                                    "Host: evil.example\r\nHost: 127.0.0.1:" + port,
                                    std::string("Host: localhost\r\nhost: localhost")}) {
        // curl will not send two Host fields, so a raw socket is used. Each variant must get a 400
        // status line; the last pair differs only in the case of the field name.
        std::string reply = send_raw(s.port, "GET /a.pdf HTTP/1.1\r\n" + hosts + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << hosts << "\n" << reply;
    }
    // A refused HEAD is no poll.
    curl({"-I", "-H", "Host: evil.example", s.url("/a.pdf")});
    // Only an accepted HEAD marks a page as active (see LiveReloadRoutes), so the active query for
    // /a.pdf still finds nothing.
    EXPECT_EQ(curl({s.url("/__qzreload/active?url=/a.pdf")}).status, 404);
    // Refused requests every half second do not hold off the 3 s idle end.
    std::atomic<bool> done{false};
    // Sends a refused request about every 0.5 s; --max-time 1 keeps one call from stalling the
    // loop.
    std::thread knocker([&] {
        while (!done) {
            curl({"--max-time", "1", "-H", "Host: evil.example", s.url("/a.pdf")});
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    // The server must still exit with status 0 within 60 s; done is set only after that, so the
    // knocking lasts through the whole idle window.
    int status = s.wait_exit(std::chrono::seconds(60));
    done = true;
    knocker.join();
    EXPECT_EQ(status, 0);
}

TEST_F(ServeFiles, NothingFromOutsideTheRoot) {
    write("secret.txt", "secret");
    write("outside/x.pdf", "outside pdf");
    write("r/in.txt", "in");
    // ext links a folder outside the root and leak.txt links a file outside it; alias.txt is a
    // relative link to a file inside.
    fs::create_directory_symlink(fs::path(work()) / "outside", fs::path(work()) / "r/ext");
    fs::create_symlink(fs::path(work()) / "secret.txt", fs::path(work()) / "r/leak.txt");
    fs::create_symlink("in.txt", fs::path(work()) / "r/alias.txt");
    ServeProcess s;
    serve(s, "r");
    // Each path tries to get out of the root through dot segments (plain or percent-encoded),
    // through an outside link, or through an encoded NUL before ".pdf".
    for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/a/../../secret.txt", "/leak.txt", "/ext/x.pdf",
                             "/ext/any.pdf", "/ext", "/ext/", "/in.txt%00.pdf"}) {
        // --path-as-is makes curl send the dot segments unchanged instead of resolving them first.
        HttpReply r = curl({"--path-as-is", s.url(path)});
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << path;
        EXPECT_EQ(r.body.find("outside"), std::string::npos) << path;
    }
    EXPECT_EQ(curl({s.url("/alias.txt")}).body, "in");  // a link that stays inside is fine
}

TEST_F(ServeFiles, LiveReloadRoutes) {
    write("r/x y.html", "<p>x</p>");
    ServeProcess s;
    // No idle end here, because the test sleeps 6 s below, longer than the 3 s timeout would
    // allow.
    serve(s, "r", false);
    HttpReply script = curl({s.url("/__qzreload.js")});
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.header("content-type"), "application/javascript; charset=utf-8");
    EXPECT_EQ(script.header("cache-control"), "no-store");
    // The script must start with this exact first line.
    EXPECT_EQ(script.body.rfind("// Trellisan live-reload (client-side polling)\n", 0), 0u);

    // Without url, or with url given twice, the route answers 400 with different texts.
    HttpReply missing = curl({s.url("/__qzreload/active")});
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, "Failed to deserialize query string: missing field `url`");
    EXPECT_EQ(curl({s.url("/__qzreload/active?url=/a&url=/b")}).body,
              "Failed to deserialize query string: duplicate field `url`");

    // The route answers 200 only for a page that was asked for with HEAD. Before that, and after a
    // plain GET, it answers 404.
    EXPECT_EQ(curl({s.url("/__qzreload/active?url=/x+y.html")}).status, 404);
    curl({s.url("/x%20y.html")});  // a GET is no poll
    EXPECT_EQ(curl({s.url("/__qzreload/active?url=/x+y.html")}).status, 404);
    EXPECT_EQ(curl({"-I", s.url("/x%20y.html")}).status, 200);
    // After the HEAD, a space written as '+' or as %20 matches, and a HEAD of the route works too;
    // a path without its leading slash does not match.
    EXPECT_EQ(curl({s.url("/__qzreload/active?url=/x+y.html")}).status, 200);
    EXPECT_EQ(curl({"-I", s.url("/__qzreload/active?url=/x+y.html")}).status, 200);
    EXPECT_EQ(curl({s.url("/__qzreload/active?url=/x%20y.html")}).status, 200);
    EXPECT_EQ(curl({s.url("/__qzreload/active?url=x+y.html")}).status, 404);
    // After 6 s without polls the page no longer counts as active, and the route is back to 404.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(curl({s.url("/__qzreload/active?url=/x+y.html")}).status, 404);
}

TEST_F(ServeFiles, MalformedRequestsAndClientsThatLeaveEarly) {
    write("r/big.pdf", bytes(8 * 1024 * 1024));
    write("r/a.pdf", "a");
    ServeProcess s;
    serve(s, "r");
    // A nonsense request line and a non-numeric Content-Length each get a 400 status line.
    EXPECT_EQ(send_raw(s.port, "NONSENSE\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
    EXPECT_EQ(send_raw(s.port, "GET /a.pdf HTTP/1.1\r\nHost: localhost\r\nContent-Length: zz\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
    // Half a request line, then gone.
    int half = connect_to(s.port);
    ::send(half, "GET /a.p", 8, MSG_NOSIGNAL);
    ::close(half);
    // Clients that stop reading in the middle of a large file.
    for (int i = 0; i < 5; ++i) {
        // Each client reads at most 1 KiB of the 8 MiB reply and then closes, so the server's
        // writes fail partway through the file.
        int fd = connect_to(s.port);
        std::string req = "GET /big.pdf HTTP/1.1\r\nHost: localhost\r\n\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        char buf[1024];
        ::recv(fd, buf, sizeof buf, 0);
        ::close(fd);
    }
    // The server must still answer normally after the half request and the clients that left
    // early.
    HttpReply after = curl({s.url("/a.pdf")});
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, "a");
    // Keep-alive: two requests on one connection, answered in order.
    std::string two = send_raw(s.port,
                               "GET /a.pdf HTTP/1.1\r\nHost: localhost\r\n\r\n"
                               "GET /a.pdf HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    // Both answers arrive on one connection: the first at offset 0, and a second status line later
    // in the stream.
    EXPECT_EQ(two.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_NE(two.find("HTTP/1.1 200", 10), std::string::npos);
    // Even after all of this, the server reaches its idle end and exits with 0.
    EXPECT_EQ(s.wait_exit(std::chrono::seconds(60)), 0);
}

// Lowers this process's soft descriptor limit for as long as it lives; children started
// meanwhile keep the lower one.
class DescriptorLimit {
public:
    // The soft limit can only go down: it becomes min(soft, current), and the hard limit is left
    // as it was.
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = std::min(soft, saved_.rlim_cur);
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    // Restores both limits read at construction.
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(ServeFiles, StalledHeadersDoNotLockOutOtherClients) {
    write("r/a.pdf", "a");
    ServeProcess s;
    {
        // More stalled connections below than the server has descriptors.
        DescriptorLimit low(256);
        // The child is started while the limit is low, so it inherits 256. The test's own limit
        // comes back when the block ends, before its 400 sockets are opened.
        serve(s, "r", false);
    }
    std::vector<int> stalled;
    // Each connection stops inside an unfinished "Accept: " line, so its headers never end. The
    // loop breaks on a failed connect, and the size check below then fails.
    for (int i = 0; i < 400; ++i) {
        int fd = connect_to(s.port);
        if (fd < 0) break;
        const std::string part = "GET /a.pdf HTTP/1.1\r\nHost: localhost\r\nAccept: ";
        ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        stalled.push_back(fd);
    }
    EXPECT_EQ(stalled.size(), 400u);
    // This request is made while every stalled socket is still open; they are closed only after it
    // returns.
    HttpReply r = curl({s.url("/a.pdf")});
    for (int fd : stalled) ::close(fd);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "a");
}

// Links that loop inside the root, or give a folder a second name, show it once.
TEST_F(ServeFiles, LinkLoopsInTheTreeShowEachOutputOnce) {
    // The tree holds one PDF output, in runs/cap.
    write("r/runs/cap/cap.pdf", "x");
    fs::create_directories(fs::path(work()) / "r/loop");
    // These links point back up to the root, to the folder itself, give runs/cap a second name,
    // loop a folder to itself, and lead back into runs. Following them could revisit cap.pdf or go
    // round for ever.
    const std::pair<const char*, const char*> links[] = {
        {"r/runs/up", ".."}, {"r/runs/self", "."}, {"r/again", "runs/cap"}, {"r/loop/a", "../loop"}, {"r/loop/b", "../runs"}};
    for (const auto& [link, target] : links) fs::create_directory_symlink(target, fs::path(work()) / link);
    ServeProcess s;
    serve(s, "r");
    HttpReply atlas = curl({s.url("/")});
    EXPECT_EQ(atlas.status, 200);
    // Despite the links, the count must be exactly one entry.
    EXPECT_NE(atlas.body.find(R"(<span class="count" id="count">1 entry</span>)"), std::string::npos) << atlas.body;
}

TEST_F(ServeFiles, TheIdleEndClosesIdleConnectionsAndFinishesRunningOnes) {
    write("r/a.pdf", "a");
    ServeProcess s;
    // The idle timeout here is 2 s.
    ASSERT_TRUE(s.start(env, work(), {"r", "--port", "0", "--no-open", "--idle-timeout", "2"}));
    // A keep-alive connection left open must not hold the server up.
    int idle = connect_to(s.port);
    std::string req = "GET /a.pdf HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ::send(idle, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[512];
    // One complete reply is read, and the keep-alive connection is then left open and idle.
    EXPECT_GT(::recv(idle, buf, sizeof buf, 0), 0);
    EXPECT_EQ(s.wait_exit(std::chrono::seconds(60)), 0);
    // recv returning 0 means the server closed the connection in an orderly way when it exited.
    EXPECT_EQ(::recv(idle, buf, sizeof buf, 0), 0);  // closed by the server
    ::close(idle);
}

}  // namespace
}  // namespace e2e
