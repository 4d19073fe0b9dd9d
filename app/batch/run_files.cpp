/*
 * Puts a batch on disk and turns system errors into sentences for the user. Folders are claimed by
 * mkdir itself, without a look beforehand, and files go through one writer that fills a temporary
 * file and renames it. Since a killed run can leave such temporaries, making a new batch folder
 * first sweeps the earlier ones in the same destination.
 */
#include "batch/run_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "batch/run_plan.h"
#include "media/probe.h"
#include "platform/reserved_file.h"
#include "platform/temporary_names.h"

namespace fs = std::filesystem;

namespace cvt::app::batch {

std::uint64_t now_unix_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge
    // number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

// symlink_status does not follow links, so a link to a folder is no real folder and the sweep
// stays inside the destination. An error also reads as no.
bool real_folder(const fs::directory_entry& e) {
    std::error_code ec;
    return fs::symlink_status(e.path(), ec).type() == fs::file_type::directory;
}

// What batches of killed editors left in the earlier batch folders here and
// in their clip folders.
void remove_dead_batch_temporaries(const fs::path& destination) {
    std::error_code ec;
    // The sweep is best effort: an error ends the walk quietly and the new batch goes on.
    for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
        // rfind from position 0 tests the prefix only; other folders of the user are left alone.
        if (it->path().filename().string().rfind("clips-", 0) != 0 || !real_folder(*it)) continue;
        platform::remove_dead_temporaries(it->path());
        std::error_code inner;
        // One level down is enough, because clip folders are made directly inside the batch
        // folder.
        for (fs::directory_iterator c(it->path(), inner); !inner && c != end; c.increment(inner))
            if (real_folder(*c)) platform::remove_dead_temporaries(c->path());
    }
}

}  // namespace

tl::expected<fs::path, std::string> create_batch_folder(const fs::path& destination, std::uint64_t unix_ms) {
    std::error_code ec;
    // is_directory follows links, so a destination that is a link to a folder is accepted.
    if (destination.empty() || !fs::is_directory(destination, ec))
        return tl::unexpected(std::string(kNoDestinationText));
    remove_dead_batch_temporaries(destination);
    for (unsigned n = 0; n < 100; ++n) {
        const fs::path dir = destination / cvt::batch::batch_folder_name(unix_ms, n);
        // mkdir tests and takes the name in one step, so two batches in the same millisecond
        // cannot share a folder: the second gets EEXIST for n = 0 and tries n = 1. Any other error
        // ends the search, since another name would not cure it.
        if (::mkdir(dir.c_str(), 0755) == 0) return dir;
        if (errno == EEXIST) continue;
        return tl::unexpected(fmt::format(fmt::runtime(kBatchFolderFailedText), std::strerror(errno)));
    }
    return tl::unexpected(std::string(kNoFreeBatchFolderText));
}

tl::expected<fs::path, std::string> create_batch_folder(const fs::path& destination) {
    return create_batch_folder(destination, now_unix_ms());
}

tl::expected<fs::path, std::string> create_clip_folder(const fs::path& batch_folder, std::size_t index,
                                                       std::uint64_t start_ms) {
    const fs::path dir = batch_folder / cvt::batch::clip_folder_name(index, start_ms);
    // No other name is tried here: an existing folder is an error like the rest.
    if (::mkdir(dir.c_str(), 0755) != 0) return tl::unexpected(std::string(std::strerror(errno)));
    return dir;
}

tl::expected<void, std::string> save_batch_file(const fs::path& target, std::string_view bytes) {
    const fs::path folder = target.parent_path();
    // Should a file be at the name, the next free one: nothing there is ever
    // written through.
    const platform::PartName part{[&](unsigned n) { return platform::temporary_name(target, n, ".part"); }, 0644};
    // The name maker in part holds target by reference, which is fine because it is used only
    // during this call.
    if (auto r = platform::write_file_safely(target, bytes, part); !r)
        return tl::unexpected(fmt::format(fmt::runtime(kSaveFailedText), target.string(), r.error().message()));
    return {};
}

tl::expected<void, std::string> save_batch_project(const fs::path& target, const cvt::projectfile::ProjectFile& file) {
    return save_batch_file(target, cvt::projectfile::write_project_file(file));
}

tl::expected<ffmpeg::MediaInfo, std::string> probe_batch_video(const std::string& path) {
    auto probed = media::probe_media(path);
    if (!probed) return tl::unexpected(probed.error());
    // The probe can succeed and still hold nothing; that case is answered as a missing ffprobe,
    // apart from a probe that failed.
    if (!*probed) return tl::unexpected(std::string(kNeedFfprobeText));
    const ffmpeg::MediaInfo& info = **probed;
    // A file with sound but no picture has no width or height and is refused here.
    if (info.duration_ms == 0 || info.width == 0 || info.height == 0)
        return tl::unexpected(std::string(kNoDimensionsText));
    return info;
}

}  // namespace cvt::app::batch
