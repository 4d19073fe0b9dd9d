#pragma once
// Safe writes. A file of our own beside a target, for safe replacement:
// created exclusively under the first free name (an existing file or symlink
// is never taken over, followed or removed); removed when dropped unless it
// was moved over the target, which happens in one rename after a flush to
// disk. While reserved it holds the writer's lock (lock_as_writer in
// platform/temporary_names.h), also while a child writes into it by its
// name, so no sweep of leftovers takes it while it is being written.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "io/unique_fd.h"

namespace cvt::platform {

// The system calls that make a replacement durable. They stand apart so a
// test can make one of them fail as a crash or a full disk would; a call
// answers -1 with errno set on failure, as the system does.
struct DurableSteps {
    std::function<int(int fd)> fsync;
    std::function<int(const char* from, const char* to)> rename;
    static DurableSteps system();
};

class ReservedFile {
public:
    using NameFn = std::function<std::filesystem::path(unsigned attempt)>;

    ReservedFile() = default;
    ReservedFile(const ReservedFile&) = delete;
    ReservedFile& operator=(const ReservedFile&) = delete;
    ~ReservedFile() { remove(); }

    // Tries name(0), name(1), ... up to 100 names. The error is
    // "<first name>: <system error>".
    tl::expected<void, std::string> reserve(const NameFn& name, mode_t mode);
    // Makes a file already created at path ours (removed when dropped).
    void adopt(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }
    void remove();
    // fsync, rename over the target, fsync of the folder (a folder that
    // cannot be synced, EINVAL, is no failure). On failure before the rename
    // the file stays reserved (and is removed when dropped) and the target is
    // untouched. The error is the system's error number.
    tl::expected<void, int> commit(const std::filesystem::path& target,
                                   const DurableSteps& steps = DurableSteps::system());
    // commit() with the system's description of a failure.
    tl::expected<void, std::string> replace(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
    io::UniqueFd lock_;
};

// A folder of our own beside a target, for a tool that leaves companions
// beside its file or writes many: made with mkdir under the first free name
// (nothing standing there is taken over), holding the writer's lock while
// reserved, and removed with all it holds when dropped unless released.
class ReservedFolder {
public:
    ReservedFolder() = default;
    ReservedFolder(ReservedFolder&& o) noexcept;
    ReservedFolder& operator=(ReservedFolder&& o) noexcept;
    ReservedFolder(const ReservedFolder&) = delete;
    ReservedFolder& operator=(const ReservedFolder&) = delete;
    ~ReservedFolder() { remove(); }

    // Tries name(0), name(1), ... up to 100 names. The error is
    // "<first name>: <system error>", errno set.
    tl::expected<void, std::string> reserve(const ReservedFile::NameFn& name, mode_t mode = 0700);
    const std::filesystem::path& path() const { return path_; }
    // Removes the folder with all it holds (links inside it, never what they
    // point to).
    void remove();
    // The folder is no longer ours to remove or to hold (it was moved into
    // its final place).
    void release();

private:
    std::filesystem::path path_;
    io::UniqueFd lock_;
};

// Where a safe write puts its bytes before they take the target's name.
struct PartName {
    ReservedFile::NameFn name;  // tried with 0, 1, ... for the first free name
    mode_t mode = 0600;         // a new target's permissions; a replaced one keeps its own
};

struct SafeWriteError {
    enum class Step { reserve, write, commit } step = Step::write;
    int code = 0;              // the system's error number
    std::string reserve_text;  // reserve: "<name>: <system error>"
    // reserve_text, else the system's description of code.
    std::string message() const;
};

// Writes bytes to the temporary file beside target, closes it, and commits
// it over target. On any failure the temporary file is gone and the target
// untouched (unless the process itself died, or only the folder's sync failed).
tl::expected<void, SafeWriteError> write_file_safely(const std::filesystem::path& target, std::string_view bytes,
                                                     const PartName& part,
                                                     const DurableSteps& steps = DurableSteps::system());

// Gives the finished file at `from` the name `to` in the same folder, never
// over anything already there: EEXIST then, with both left as they were.
// Drives differ in what they offer for that (a rename that refuses to
// replace, a link; exFAT, FAT32 and many network shares have neither), so
// where neither is offered the name is first claimed with an empty file made
// O_CREAT|O_EXCL|O_NOFOLLOW, and the file is renamed onto that claim, which
// is ours to replace. A failure after the claim removes the claim, and only
// while the name still holds it. The error is the system's error number.
tl::expected<void, int> place_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The file a write aimed at `target` lands in: where the chain of symbolic
// links at its last name ends, so that a link the user chose stays a link
// and the file it names is the one replaced. A link whose file is not there
// yet names where that file is made; a name that is no link is its own file.
// Fails with ELOOP for a chain that never ends (a loop, or more links than
// the system follows in a path); other trouble (a folder missing, no
// permission) is left to the write, which reports it.
tl::expected<std::filesystem::path, int> link_destination(const std::filesystem::path& target);

// Puts a finished file's data on disk, so that a record written about it
// afterwards cannot survive a crash that the file itself does not. Best
// effort: a file that cannot be opened or flushed is left as it is.
void flush_file_to_disk(const std::filesystem::path& path);

}  // namespace cvt::platform
