#pragma once
// Names of the files a writer keeps beside their final place until they are
// whole: "<target>.tmp-<pid>-<n>-<token><extension>", the token being twelve
// hexadecimal digits drawn once per process. The token makes the shape one a
// person would never give a file of their own, so a sweep never mistakes
// theirs for ours. Whether the writer is still at work is told by a lock it
// holds on what it writes (lock_as_writer), which the kernel lets go when
// the writer ends however it ends; a process number says nothing once it is
// given to another process. Earlier versions wrote
// "<target>.tmp-<pid>-<n><extension>" and held no lock: that shape is too
// close to names people choose, is only ever removed in folders that hold
// nothing of the user's, and by its writer's number.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace cvt::platform {

// target's path with ".tmp-<this process>-<n>-<token>" and extension
// appended ("clip.mp4" gives "clip.mp4.tmp-812-0-3f9a0c1b7d2e.mp4" with
// extension ".mp4"). The same arguments give the same name for the life of
// the process.
std::filesystem::path temporary_name(const std::filesystem::path& target, unsigned n, std::string_view extension = {});

// The writer's process number of a file name of that shape; nothing for any
// other name, and nothing for a number no process can have on this system.
std::optional<pid_t> temporary_name_writer(std::string_view file_name);

// The same for the shape earlier versions wrote.
std::optional<pid_t> earlier_temporary_name_writer(std::string_view file_name);

// No process of that number exists any more.
bool process_gone(pid_t pid);

// Takes the writer's lock on what fd holds, just made at path: kept for as
// long as fd stays open (fd must be close-on-exec, so that no child keeps
// it after the editor). False when the name is no longer the writer's: a
// sweep that found it unlocked took it first, and the writer must take
// another name. Where the file system has no locks, the write goes on
// unlocked (and no sweep there removes anything).
bool lock_as_writer(int fd, const std::filesystem::path& path);

// Which names a sweep takes: ours alone, or also those of earlier versions
// (only where nothing of the user's can lie).
enum class Shapes { current, with_earlier };

// For the editor's own folders (the data folder, the cache, a batch's
// folders): removes the regular files of this user in folder (not below it)
// whose name has the shape and whose writer is gone, and such folders with
// all they hold (a writer whose tool leaves companions beside its file gives
// the tool a folder of that name). One whose writer's lock is held is left,
// whatever process now has the number in its name.
void remove_dead_temporaries(const std::filesystem::path& folder, Shapes shapes = Shapes::current);

// For a folder the user chose: removes, beside target, only what dead
// writers left under target's own temporary names: files, and folders with
// all in them (an update unpacks into a folder named so). A link at such a
// name is left, never followed.
void remove_dead_temporaries_of(const std::filesystem::path& target, Shapes shapes = Shapes::current);

// For a folder the user chose whose writer names its file only once it is
// whole, after the span or the version it turned out to hold (a stretch of
// a broadcast): removes what dead writers left there under names of this
// version's shape whose target `is_target` takes for one of that writer's,
// as remove_dead_temporaries_of does for one known target. Nothing else.
void remove_dead_temporaries_where(const std::filesystem::path& folder,
                                   const std::function<bool(std::string_view target)>& is_target);

}  // namespace cvt::platform
