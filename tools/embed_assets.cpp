// Writes a C++ source holding the front-end files, each compressed with
// Brotli, as the table the hosts serve from.
//   cvt_embed_assets OUT.cpp UI_DIR FILE...
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string mime_of(const std::string& path) {
    auto ends = [&](const char* s) {
        std::string e(s);
        return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".json")) return "application/json";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "uso: cvt_embed_assets SALIDA.cpp CARPETA ARCHIVO...\n";
        return 2;
    }
    std::string root = argv[2];
    if (!root.empty() && root.back() != '/') root += '/';
    std::ostringstream out;
    out << "// Generated at build time from the ui/ folder. Do not edit.\n"
           "#include \"hosts/assets.h\"\n\nnamespace cvt::app::assets {\nnamespace {\n";
    std::vector<std::pair<std::string, std::size_t>> entries;
    for (int i = 3; i < argc; ++i) {
        std::string file = argv[i];
        if (file.compare(0, root.size(), root) != 0) {
            std::cerr << "fuera de la carpeta: " << file << "\n";
            return 1;
        }
        std::ifstream in(file, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::cerr << "no se pudo leer " << file << "\n";
            return 1;
        }
        std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(data.size()) + 16);
        std::size_t packed_size = packed.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                                   reinterpret_cast<const std::uint8_t*>(data.data()), &packed_size, packed.data())) {
            std::cerr << "brotli falló con " << file << "\n";
            return 1;
        }
        out << "const unsigned char k" << entries.size() << "[] = {";
        for (std::size_t b = 0; b < packed_size; ++b) {
            if (b % 24 == 0) out << "\n";
            out << static_cast<unsigned>(packed[b]) << ",";
        }
        out << "};\n";
        // Appended rather than "/" + ...: GCC 12 at -O2 reports a false overlap
        // (-Wrestrict) in the operator+ that takes a C string first.
        std::string path = "/";
        path += file.substr(root.size());
        entries.emplace_back(std::move(path), packed_size);
    }
    out << "const Asset kTable[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "    {\"" << entries[i].first << "\", \"" << mime_of(entries[i].first) << "\", {k" << i << ", "
            << entries[i].second << "}},\n";
    }
    out << "};\n}  // namespace\n\nstd::span<const Asset> table() { return kTable; }\n\n}  // namespace "
           "cvt::app::assets\n";
    std::string text = out.str();
    std::ofstream f(argv[1], std::ios::binary | std::ios::trunc);
    f << text;
    return f.good() ? 0 : 1;
}
