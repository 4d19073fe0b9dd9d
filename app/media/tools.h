#pragma once
// What every media operation starts with: finding FFmpeg/ffprobe, choosing
// the H.264 encoder, and temporary files that go away with their guard.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <tl/expected.hpp>

#include "ffmpeg/encoder.h"
#include "platform/child_ref.h"

namespace cvt::app::media {

using ffmpeg::EncoderKind;

// The folder of the running executable, from /proc/self/exe; none when that
// cannot be read (never the working folder).
std::optional<std::filesystem::path> program_dir();

// vendor/ffmpeg/<name> beside the executable when it is a regular file
// (links followed), as a full path; else the bare name when "<name>
// -version" found on the PATH exits with 0; else none. The working folder is
// never searched.
std::optional<std::string> locate_tool(std::string_view name);

// How long a tool's version question may take: a Python start on a busy
// machine takes seconds; a tool that never answers is taken as missing.
inline constexpr std::chrono::seconds kToolQuestionBound{15};

// Where a cancel finds a tool question's child while it runs (see
// platform::CaptureLimits).
using ChildShare = std::function<void(std::optional<platform::ChildRef>)>;

// Whether "<program> <version_flag>" exits with 0 within kToolQuestionBound.
// A binary that once did (same path, size and modification time) is taken
// at its word from the cache folder without being run again.
bool program_answers(const std::string& program, std::string_view version_flag, const ChildShare& share = {});

// The first hardware encoder that FFmpeg lists and that passes a one-frame
// trial encode, else libx264. The answer is kept per binary (path, size,
// modification time) for the process and in the user's cache folder, and a
// remembered answer is used without running anything. Never fails.
EncoderKind probe_encoder(const std::string& ffmpeg);

// libx264's preset for an export: medium, or the preset a test run names in
// CORVANTA_X264_PRESET (its exports check pictures and times, not sizes).
std::string x264_preset();

// Forgets the answer for that FFmpeg, here and in the cache folder: its
// encoder has just failed, so the next export asks the trials again.
void drop_encoder(const std::string& ffmpeg);

// At start-up: finds FFmpeg and, when its encoder comes from the cache
// folder, runs the trials again and keeps their answer. Joined when dropped.
std::jthread recheck_encoder_in_background();

// Forgets every encoder probed so far, so the next probe runs the trials
// again. For tests that change which FFmpeg a path names within one process.
void forget_probed_encoders();

// The major version of that FFmpeg ("ffmpeg version 5.1.6-..." gives 5), or
// none when it cannot be run or read. "-version" runs once per binary per
// process, for this and for locate_tool together.
std::optional<int> ffmpeg_major_version(const std::string& ffmpeg);

// Owns one temporary file's path; deletes the file when dropped, ignoring
// every failure. Move-only, so each path is deleted once.
class TempFile {
public:
    TempFile() = default;
    explicit TempFile(std::filesystem::path p) : path_(std::move(p)) {}
    TempFile(TempFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    TempFile& operator=(TempFile&& o) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A local file as FFmpeg and ffprobe must be given it: "file:" and its
// absolute path. Otherwise a name is read as an address ("http://…" is
// fetched, "concat:…" and "subfile:…" read other files); this way such a
// name is only ever a file of that name.
std::string local_input(std::string_view path);

// The arguments with every input ("-i X") given as local_input(X), except a
// lavfi graph ("-f lavfi") and a pipe ("-", "pipe:…").
std::vector<std::string> inputs_as_local_files(std::vector<std::string> args);

// FFmpeg's words about the inputs of `args` (as given, before
// inputs_as_local_files) with each input named as the user named it.
std::string inputs_as_given(std::string text, const std::vector<std::string>& args);

// The process's own temporary folder: made once, mode 0700, under $TMPDIR
// (else /tmp), so no other user can plant or read files in it. Its name,
// corvanta-<pid>-XXXXXX, tells which process it belongs to.
tl::expected<std::filesystem::path, std::string> private_temp_dir();

// Removes the private temporary folder with whatever is still in it: for an
// editor told to stop, whose own guards will not run.
void remove_private_temp_dir_now();

// Removes the private temporary folders (of this user, under the same base)
// whose owner process has ended without removing its own.
void remove_stale_temp_dirs();

// corvanta-<stem>-<pid>-<n><suffix> inside the private temporary folder, n
// from a process-wide counter starting at 0. Creates nothing.
TempFile temp_path(std::string_view stem, std::string_view suffix);

// The refusal of write_temp_file; the system's reason follows.
inline constexpr std::string_view kTempFileNotMadeText = "No se pudo crear el archivo temporal: ";

// A new file (created exclusively, mode 0600, links not followed) holding
// contents. Error: kTempFileNotMadeText and the reason.
tl::expected<TempFile, std::string> write_temp_file(std::string_view stem, std::string_view suffix,
                                                    std::string_view contents);

}  // namespace cvt::app::media
