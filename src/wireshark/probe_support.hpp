#pragma once
// Pieces the probe commands share: starting tshark, output folders and files, exit
// status texts and a line reader over tshark's stdout.

#include "common/result.hpp"
#include "common/subprocess.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan::probe {

inline constexpr size_t kReadBuffer = size_t{1} << 20;

// tshark with `args` (stdin inherited, stdout and stderr piped); fails with
// "Failed to spawn tshark at '{}'" over the operating system's error.
Result<Subprocess> spawn_tshark(const std::string& tshark, const std::vector<std::string>& args);

// The exit code in the form the error messages show: "Some(2)", or "None" after a signal.
std::string exit_code_text(const ExitStatus& status);

// Creates the output's parent folder and its ancestors when the path has one.
// `quoted` writes the folder in double quotes with backslash escapes.
Status create_output_parent(const std::string& output, bool quoted = false);

// The --input and --output of `fields` and `protocols`: both required (here or in the
// configuration), the capture must exist, and the output's folder is created.
struct ProbeFiles {
    std::string input;
    std::string output;
};
Result<ProbeFiles> require_probe_files(const std::optional<std::string>& input,
                                       const std::optional<std::string>& output, bool quoted_parent = false);

// Writes `text` by file_io::write_through (atomically, through links, straight into a
// device or FIFO); a failure becomes `headline` over the operating system's error.
Status write_output(const std::string& path, std::string_view text, std::string headline);
// The same; a failure is the operating system's error alone
// ("Permission denied (os error 13)").
Status write_output_os_error(const std::string& path, std::string_view text);

// For a tshark whose output is kept: when it ended with an error after `packets`
// packets of `input`, warns on stderr that the answer is not the whole capture's.
void warn_if_ended_early(const ExitStatus& status, uint64_t packets, std::string_view input);

// The (trimmed) text of a stderr, decoded with invalid bytes replaced by U+FFFD.
std::string trimmed_lossy(std::string_view raw);

// Lines of a descriptor through a 1 MiB buffer, "\r\n" taken as "\n"; a line that is
// not UTF-8 or a read error ends the reading with an error.
class LineReader {
public:
    explicit LineReader(int fd);
    // False at the end of input or on an error (then error() holds its text).
    bool next(std::string_view& line);
    const std::string& error() const { return error_; }

private:
    bool fill();
    int fd_;
    std::unique_ptr<char[]> buf_;
    size_t cap_ = kReadBuffer;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    std::string error_;
};

}  // namespace trellisan::probe
