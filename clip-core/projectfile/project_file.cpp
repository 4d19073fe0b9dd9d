/*
 * Reads and writes the project document and decides what may be opened or saved. Parsing and
 * printing are left to the json layer, driven by the Record of ProjectFile. The refusals return a
 * message for the user, or nothing when there is no objection, and save_refusal runs the same
 * element count as element_refusal so that both apply one limit.
 */
#include "projectfile/project_file.h"

namespace cvt::projectfile {

tl::expected<ProjectFile, std::string> read_project_file(std::string_view text) {
    return json::read_record_text<ProjectFile>(text);
}

tl::expected<ProjectFile, std::string> read_project_file(const json::Value& value) {
    return json::read_value<ProjectFile>(value);
}

std::string write_project_file(const ProjectFile& file) { return json::to_json_pretty(file); }

std::optional<std::string> version_refusal(const ProjectFile& file) {
    // Equal and older versions pass.
    if (file.version <= kCurrentVersion) return std::nullopt;
    return "El proyecto es de una versión más nueva (v" + std::to_string(file.version) + ") que esta aplicación (v" +
           std::to_string(kCurrentVersion) + "). Actualiza el editor para abrirlo.";
}

std::optional<std::string> element_refusal(std::string_view text) {
    // Every element but the first of a container follows a comma; the first
    // follows the bracket. Empty containers make it an upper bound, which is
    // all a limit needs.
    std::size_t elements = 0, images = 0;
    std::size_t depth = 0, string_start = 0;
    std::string_view last_string, key;  // the document's member being read
    bool in_string = false, in_images = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
                last_string = text.substr(string_start, i - string_start);
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                string_start = i + 1;
                continue;
            case ':':
                // Only a colon at depth 1 names a member of the document itself, so an
                // "image_sources" nested deeper is not counted as the image list.
                if (depth == 1) key = last_string;
                continue;
            case '[':
            case '{':
                // ++depth is the leftmost operand, so it runs for every opening bracket. In
                // {"version":1,"image_sources":["a","b"]} two openings and two commas make 4
                // elements, and the list's bracket and comma make 2 images.
                in_images = ++depth == 2 && c == '[' && key == "image_sources";
                images += in_images ? 1 : 0;
                break;
            case ']':
            case '}':
                if (depth == 2) in_images = false;
                // Unbalanced closers must not wrap the unsigned depth.
                if (depth > 0) --depth;
                continue;
            case ',': images += in_images && depth == 2 ? 1 : 0; break;
            default: continue;
        }
        // Only openings and commas get here; the other cases continue the outer loop.
        if (++elements > kMaxElements || images > kMaxImageSources) return std::string(kTooManyElementsText);
    }
    return std::nullopt;
}

std::optional<std::string> save_refusal(std::string_view bytes) {
    if (bytes.size() > kMaxProjectBytes) {
        // Rounded up to whole MiB, so one byte over 64 MiB reads as 65 and not as the limit
        // itself.
        return "El proyecto ocuparía " + std::to_string((bytes.size() + (1u << 20) - 1) >> 20) +
               " MB y el editor abre proyectos de hasta " + std::to_string(kMaxProjectBytes >> 20) +
               " MB, así que no se ha guardado.";
    }
    if (element_refusal(bytes)) return std::string(kTooManyElementsToSaveText);
    return std::nullopt;
}

std::optional<std::string> part_path(std::string_view target) {
    std::string path(target);
    // "clips/" names the component "clips", as the system's path type does.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::size_t slash = path.rfind('/');
    std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    // A view into path, which must not change while name is in use.
    std::string_view name = std::string_view(path).substr(name_at);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::size_t dot = name.rfind('.');
    // The dot is sought in the name alone: "/my.dir/clip" gives "/my.dir/clip.cvtclip.part", and
    // "a.tar.gz" gives "a.tar.cvtclip.part".
    if (dot == std::string_view::npos || dot == 0) return path + ".cvtclip.part";
    return path.substr(0, name_at + dot) + ".cvtclip.part";
}

}  // namespace cvt::projectfile
