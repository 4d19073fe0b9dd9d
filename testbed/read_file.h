#pragma once
// The tests' one way to read a whole file (what a command wrote, a fixture,
// a stand-in's recording) and to write one. A file that cannot be opened
// reads as empty, which the comparison that follows reports.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace cvt::test {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the file's bytes with `bytes`.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace cvt::test
