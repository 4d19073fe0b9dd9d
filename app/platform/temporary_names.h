#pragma once
// Names of the files a writer keeps beside their final place until they are
// whole: "<target>.tmp-<pid>-<n><extension>". The writer's process number in
// the name lets a later run tell the leftovers of a killed editor from the
// files of one still at work.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace cvt::platform {

// target's path with ".tmp-<this process>-<n>" and extension appended
// ("clip.mp4" gives "clip.mp4.tmp-812-0.mp4" with extension ".mp4").
std::filesystem::path temporary_name(const std::filesystem::path& target, unsigned n, std::string_view extension = {});

// The writer's process number of a file name of that shape; nothing for any
// other name.
std::optional<pid_t> temporary_name_writer(std::string_view file_name);

// No process of that number exists any more.
bool process_gone(pid_t pid);

// Removes the regular files of this user in folder (not below it) whose name
// has that shape and whose writer is gone, and such folders with all they
// hold (a writer whose tool leaves companions beside its file gives the tool
// a folder of that name). A process number taken again by
// another program keeps its files: they are left rather than guessed at.
void remove_dead_temporaries(const std::filesystem::path& folder);

// Removes, beside target, what dead writers left under target's own
// temporary names: files, and folders with all in them (an update unpacks
// into a folder named so). A link at such a name is left, never followed.
void remove_dead_temporaries_of(const std::filesystem::path& target);

}  // namespace cvt::platform
