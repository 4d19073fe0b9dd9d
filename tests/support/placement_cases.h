#pragma once
// What placing a finished file without replacing does on any drive: it takes
// a free name, and leaves what already stands at a taken one, and the file
// that was to go there, as they were. The same table runs on the usual drive
// and on exFAT, which offers neither links nor a rename that refuses to
// replace.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/reserved_file.h"
#include "testbed/read_file.h"

namespace cvt::test {

inline void check_placement_without_replacing(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path elsewhere = dir / "otro.txt";
    std::ofstream(elsewhere) << "otro";
    struct Case {
        std::string name;
        // Puts what stands at the name beforehand; false where the drive
        // cannot hold it (a link on exFAT).
        std::function<bool(const fs::path&)> taken;
        bool finished = true;  // the file to be placed is there
        int error = 0;
    } cases[] = {
        {"libre.mp4", [](const fs::path&) { return true; }},
        {"archivo.mp4",
         [](const fs::path& at) {
             std::ofstream(at) << "del usuario";
             return true;
         },
         true, EEXIST},
        {"carpeta.mp4",
         [](const fs::path& at) {
             fs::create_directories(at / "dentro");
             return true;
         },
         true, EEXIST},
        {"enlace.mp4",
         [&](const fs::path& at) {
             std::error_code ec;
             fs::create_symlink(elsewhere, at, ec);
             return !ec;
         },
         true, EEXIST},
        {"enlace-roto.mp4",
         [&](const fs::path& at) {
             std::error_code ec;
             fs::create_symlink(dir / "no-existe", at, ec);
             return !ec;
         },
         true, EEXIST},
        // Nothing to place: the name stays free, no claim of ours left on it.
        {"sin-origen.mp4", [](const fs::path&) { return true; }, false, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path to = dir / c.name;
        const fs::path from = dir / (c.name + ".hecho");
        if (!c.taken(to)) continue;
        const auto before = fs::symlink_status(to).type();
        const std::string stood = fs::is_regular_file(fs::symlink_status(to)) ? slurp(to) : "";
        if (c.finished) std::ofstream(from) << "tramo entero";

        const auto placed = platform::place_without_replacing(from, to);
        EXPECT_EQ(placed ? 0 : placed.error(), c.error);
        if (c.error == 0) {
            EXPECT_EQ(slurp(to), "tramo entero");
            EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
            continue;
        }
        EXPECT_EQ(fs::symlink_status(to).type(), before);
        if (before == fs::file_type::regular) {
            EXPECT_EQ(slurp(to), stood);
        }
        if (c.finished) {
            EXPECT_EQ(slurp(from), "tramo entero");
        }
    }
    EXPECT_EQ(slurp(elsewhere), "otro");
    EXPECT_TRUE(fs::exists(dir / "carpeta.mp4" / "dentro"));
}

}  // namespace cvt::test
