/*
 * Finds a session's message count by reading the bucket JSON file for its type and outcome folders
 * and taking the record whose vp equals the session's relative path. session_message_count splits
 * the path, builds the bucket file name and reads the file under a size limit.
 * message_count_in_bucket runs nlohmann's SAX parser with BucketReader, which checks every record
 * as it walks and remembers the mc of the first match. A fault anywhere in the file, even after a
 * match, gives nothing.
 */
#include "serve/session_message_count.hpp"

#include "backend/session_index.hpp"
#include "common/file_io.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <vector>

namespace trellisan::serve {

namespace {

// Member bits of one record.
enum Member : unsigned {
    // Each known member has its own bit, so seen_ can record which members a record has held and
    // catch repeats.
    kSeq = 1u << 0,
    kKey = 1u << 1,
    kMc = 1u << 2,
    kTs = 1u << 3,
    kDur = 1u << 4,
    kVp = 1u << 5,
    kRc = 1u << 6,
    kSk = 1u << 7,
    kAc = 1u << 8,
    // Zero, so an unknown member never sets a bit in seen_.
    kUnknown = 0,
};
// rc, sk and ac may be absent. The other six must appear in every record.
constexpr unsigned kRequired = kSeq | kKey | kMc | kTs | kDur | kVp;

// A linear search over nine names. Any other name, including a different letter case, is unknown.
Member member_of(const std::string& name) {
    static const std::pair<std::string_view, Member> table[] = {
        {"seq", kSeq}, {"key", kKey}, {"mc", kMc}, {"ts", kTs}, {"dur", kDur},
        {"vp", kVp},   {"rc", kRc},   {"sk", kSk}, {"ac", kAc},
    };
    for (const auto& [n, m] : table)
        if (n == name) return m;
    return kUnknown;
}

// A strict reader of the bucket array: every record an object with the required members
// of the right types, no member twice, unknown members (with whatever they hold) skipped.
// It stops at the first fault; the first matching record's count is kept meanwhile.
class BucketReader {
public:
    // Keeps only a view of page_path, so the caller's string must outlive the reader, as it does
    // inside message_count_in_bucket.
    explicit BucketReader(std::string_view page_path) : page_path_(page_path) {}

    std::optional<uint64_t> result() const { return found_; }

    bool null() { return scalar(Kind::Null); }
    bool boolean(bool) { return scalar(Kind::Other); }
    // Each number is stashed in integer_ or unsigned_ before scalar checks it against the member
    // whose key came last.
    bool number_integer(int64_t v) {
        integer_ = v;
        return scalar(Kind::Signed);
    }
    bool number_unsigned(uint64_t v) {
        unsigned_ = v;
        return scalar(Kind::Unsigned);
    }
    bool number_float(double, const std::string&) { return scalar(Kind::Float); }
    // The string is moved into text_; for vp it is copied on from there.
    bool string(std::string& v) {
        text_ = std::move(v);
        return scalar(Kind::String);
    }
    // Any binary value fails the parse.
    bool binary(nlohmann::json::binary_t&) { return false; }

    // depth_ counts open containers: 0 is outside everything, 1 is inside the bucket array, 2 is
    // inside a record, and anything deeper is inside an unknown member's value. Entering a record
    // resets its per-record state.
    bool start_object(size_t) {
        if (depth_ == 1) {
            // a record
            seen_ = 0;
            unknown_names_.clear();
            mc_ = 0;
            vp_.clear();
            ++depth_;
            return true;
        }
        if (depth_ == 0) return false;  // the whole text must be an array
        if (depth_ == 2 && current_ != kUnknown) return false;  // a known member is never an object
        ++depth_;
        return true;
    }
    // Closing a record (depth back to 1) first demands every required member. Then its mc is kept
    // if vp matches and no earlier record matched. For example, two records with the same vp and
    // mc 3 then 7 give 3.
    bool end_object() {
        --depth_;
        if (depth_ == 1) {
            if ((seen_ & kRequired) != kRequired) return false;
            if (!found_ && vp_ == page_path_) found_ = mc_;
        }
        return true;
    }
    // At depth 0 only an array may open. Deeper down, an array is allowed only as, or inside, an
    // unknown member's value.
    bool start_array(size_t) {
        if (depth_ == 0) {
            ++depth_;
            return true;
        }
        if (depth_ == 1) return false;  // records are objects
        if (depth_ == 2 && current_ != kUnknown) return false;
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    // Only a record's own keys are checked. A repeated name, known or unknown, fails the parse.
    // current_ tells scalar which member the next value belongs to.
    bool key(std::string& name) {
        if (depth_ != 2) return true;  // inside an unknown member
        Member m = member_of(name);
        if (m == kUnknown) {
            for (const auto& n : unknown_names_)
                if (n == name) return false;
            unknown_names_.push_back(name);
        } else {
            if (seen_ & m) return false;
            seen_ |= m;
        }
        current_ = m;
        return true;
    }
    // A syntax error ends the parse with failure instead of an exception.
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Kind { Null, Signed, Unsigned, Float, String, Other };

    // Checks a value against the current member. For example, seq 4294967296 fails because it
    // exceeds uint32, ts -5 passes, and ts 2^63 fails because it does not fit int64.
    bool scalar(Kind kind) {
        if (depth_ <= 1) return false;  // a bare value or a record that is not an object
        if (depth_ > 2) return true;    // inside an unknown member
        switch (current_) {
            case kUnknown: return true;
            case kSeq: return kind == Kind::Unsigned && unsigned_ <= std::numeric_limits<uint32_t>::max();
            case kMc:
                if (kind != Kind::Unsigned) return false;
                mc_ = unsigned_;
                return true;
            case kTs:
                return kind == Kind::Signed ||
                       (kind == Kind::Unsigned && unsigned_ <= uint64_t(std::numeric_limits<int64_t>::max()));
            // dur accepts any number, whether integer or floating.
            case kDur: return kind == Kind::Signed || kind == Kind::Unsigned || kind == Kind::Float;
            case kKey: return kind == Kind::String;
            case kVp:
                if (kind != Kind::String) return false;
                vp_ = text_;
                return true;
            case kRc: return kind == Kind::String;
            // sk and ac may hold null as well as their own type.
            case kSk: return kind == Kind::String || kind == Kind::Null;
            case kAc: return kind == Kind::Unsigned || kind == Kind::Null;
        }
        return false;
    }

    std::string_view page_path_;
    std::optional<uint64_t> found_;
    int depth_ = 0;
    unsigned seen_ = 0;
    Member current_ = kUnknown;
    std::vector<std::string> unknown_names_;
    uint64_t mc_ = 0;
    std::string vp_;
    // Scratch slots filled by the SAX callbacks just before scalar reads them.
    int64_t integer_ = 0;
    uint64_t unsigned_ = 0;
    std::string text_;
};

}  // namespace

// The final true makes sax_parse strict, so text after the array fails. Exceptions from the parser
// or from allocation give nothing, the same as a failed parse.
std::optional<uint64_t> message_count_in_bucket(std::string_view bucket_json, std::string_view page_path) {
    BucketReader reader(page_path);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(bucket_json.begin(), bucket_json.end(), &reader,
                                       nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Even a successful parse gives nothing when no record's vp matched.
    if (!ok) return std::nullopt;
    return reader.result();
}

// Example: "web/ok/s1.pdf" splits into web, ok and s1.pdf. The bucket file is _bucket_data/
// followed by the stem for (web, ok) and .json, and the whole path is the vp searched for. Longer
// paths use their last three segments, and empty segments from doubled slashes stay as they are.
std::optional<uint64_t> session_message_count(const std::string& folder, std::string_view relative_path) {
    std::vector<std::string_view> segments;
    size_t pos = 0;
    while (true) {
        size_t slash = relative_path.find('/', pos);
        if (slash == std::string_view::npos) {
            segments.push_back(relative_path.substr(pos));
            break;
        }
        segments.push_back(relative_path.substr(pos, slash - pos));
        pos = slash + 1;
    }
    // With fewer than three segments there is no type and outcome folder to name a bucket.
    if (segments.size() < 3) return std::nullopt;
    std::string_view type = segments[segments.size() - 3];
    std::string_view outcome = segments[segments.size() - 2];
    std::string bucket = file_io::join_path(folder, "_bucket_data/" + bucket_file_stem(type, outcome) + ".json");
    // The file is read under kBucketFileLimit; a read failure or an oversized file gives nothing.
    auto text = file_io::read_side_file(bucket, file_io::kBucketFileLimit);
    if (!text.ok()) return std::nullopt;
    return message_count_in_bucket(*text, relative_path);
}

}  // namespace trellisan::serve
