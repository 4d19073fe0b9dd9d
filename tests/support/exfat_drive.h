#pragma once
// A real exFAT drive for a test: an image made with mkfs.exfat (sparse, so
// it costs only what is written), on a loop device, mounted through
// exfat-fuse in a folder of the test's. exFAT has no links and no rename
// that refuses to replace, as FAT32 and many network shares. The drive is
// unmounted when dropped, however the test ends; the loop device goes with
// its last user, the file system's process.
//
//   ExfatDrive drive(dir);
//   CVT_MACHINE_ALLOWS(drive.may_mount(), drive.refusal());
//   CVT_REQUIRE(ExfatDrive::tools_missing().empty(), ExfatDrive::tools_missing());
//   CVT_MACHINE_ALLOWS(drive.mount(), drive.refusal());
//   ... drive.path() ...

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/requirements.h"
#include "testbed/run_process.h"

namespace cvt::test {

class ExfatDrive {
public:
    explicit ExfatDrive(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ExfatDrive(const ExfatDrive&) = delete;
    ExfatDrive& operator=(const ExfatDrive&) = delete;
    ~ExfatDrive() { unmount(); }

    // The programs a mount needs that are not on the PATH; empty when all are.
    static std::string tools_missing() {
        std::string missing;
        for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "fusermount"})
            if (!have_program(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
        return missing.empty() ? missing : missing + " (not on the PATH; scripts/install-deps.sh installs them)";
    }

    // This process may mount a drive through FUSE, or why not (refusal()).
    bool may_mount() {
        if (::geteuid() != 0) return refuse("mounting a drive takes root");
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return refuse("/dev/fuse cannot be opened");
        return true;
    }

    // Mounted, or why the machine would not (refusal()).
    bool mount() {
        if (!may_mount()) return false;
        std::filesystem::create_directories(dir_);
        const auto image = dir_ / "exfat.img";
        if (!make_image(image)) return false;
        // exfat-fuse run by root mounts a block device only.
        const auto loop = run_process({"losetup", "--find", "--show", image.string()});
        if (loop.code != 0) return refuse("no loop device: " + last_line(loop.err));
        const std::string device = last_line(loop.out);
        std::filesystem::create_directories(dir_ / "mnt");
        const auto mounted = run_process({"mount.exfat-fuse", device, (dir_ / "mnt").string()});
        // Let go now: the device stays until the file system's process ends.
        run_process({"losetup", "--detach", device});
        if (mounted.code != 0) return refuse("exfat-fuse was refused: " + last_line(mounted.err));
        mounted_ = true;
        return true;
    }

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path path() const { return dir_ / "mnt"; }
    const std::string& refusal() const { return refusal_; }

    void unmount() {
        if (!mounted_) return;
        mounted_ = false;
        if (run_process({"fusermount", "-u", path().string()}).code != 0)
            run_process({"umount", "--lazy", path().string()});
    }

private:
    bool make_image(const std::filesystem::path& image) {
        // Room for the download plan's reserve and the low-space stop
        // (512 and 256 MiB) with a stretch besides.
        constexpr off_t kImageBytes = off_t{1} << 30;
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, kImageBytes) == 0;
        if (fd >= 0) ::close(fd);
        // Neither is the machine's refusal: the test fails.
        if (!sized) ADD_FAILURE() << "the image could not be made in " << dir_;
        const auto made = sized ? run_process({"mkfs.exfat", image.string()}) : ProcessResult{};
        if (sized && made.code != 0) ADD_FAILURE() << "mkfs.exfat failed: " << made.err << made.out;
        return sized && made.code == 0 ? true : refuse("no image");
    }
    bool refuse(std::string why) {
        refusal_ = std::move(why);
        return false;
    }

    std::filesystem::path dir_;
    std::string refusal_;
    bool mounted_ = false;
};

}  // namespace cvt::test
