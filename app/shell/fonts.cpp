/*
 * Lists the installed fonts, one file per family, and decides which of a project's font files the
 * page may read. installed_fonts asks fontconfig for the faces, marks those under the user's own
 * folders and hands them to pick_fonts, which keeps the face nearest to regular in each family and
 * sorts the families. Separately, grant_title_fonts walks a project's titles and grants a path
 * only after is_web_font_file has looked at the file itself. No state is kept here between calls.
 */
#include "shell/fonts.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <variant>

#include "io/unique_fd.h"
#include "media_grants.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "text/ascii.h"

namespace cvt::app::shell {

namespace {

// The extension of a file's name, lower-cased; empty when it has none.
std::string extension_of(const std::string& file) {
    // Only the part after the last slash counts, so the dot in "/a.b/font" gives no extension.
    auto slash = file.rfind('/');
    std::string name = file.substr(slash == std::string::npos ? 0 : slash + 1);
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file: ".ttf" has no extension, while "A.TTF" gives "ttf".
    if (dot == std::string::npos || dot == 0) return {};
    return text::ascii_lower(name.substr(dot + 1));
}

bool is_font_file(const std::string& file) {
    const std::string ext = extension_of(file);
    return ext == "ttf" || ext == "otf";
}

// Unicode default lower-casing (full mappings, final sigma).
std::string lower(const std::string& s) {
    // g_utf8_strdown needs valid UTF-8, so other bytes come back unchanged.
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
    gchar* l = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out(l);
    g_free(l);
    return out;
}

// A slant costs 1000, more than fontconfig's named weights and widths can add up to, so an upright
// face beats an italic one of the same family. Upright bold scores |200 - 80| = 120, a regular
// italic 1000, and an upright regular face of width 75 scores 25 * 4 = 100.
int distance_from_regular(const FontFace& f) {
    return std::abs(f.weight - FC_WEIGHT_REGULAR) + (f.slant != FC_SLANT_ROMAN ? 1000 : 0) +
           std::abs(f.width - FC_WIDTH_NORMAL) * 4;
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<FontEntry> pick_fonts(std::vector<FontFace> faces) {
    // Best face per family, keeping the order in which families first appear.
    std::vector<FontFace> best;
    // Maps a family to its index in best. An index stays good when best grows, where a pointer
    // could dangle.
    std::map<std::string, std::size_t> at;
    for (auto& f : faces) {
        if (f.family.empty() || !is_font_file(f.file)) continue;
        // The name is copied as the key here, so f can be moved from afterwards.
        auto [it, fresh] = at.try_emplace(f.family, best.size());
        if (fresh) {
            best.push_back(std::move(f));
            continue;
        }
        FontFace& kept = best[it->second];
        int d = distance_from_regular(f), dk = distance_from_regular(kept);
        // The better face takes over the slot, so the family keeps its place. On equal distance a
        // system face replaces a user's one; otherwise the earlier face stays.
        if (d < dk || (d == dk && kept.user && !f.user)) kept = std::move(f);
    }
    std::vector<std::pair<std::string, FontEntry>> keyed;
    keyed.reserve(best.size());
    // Braces evaluate left to right, so the sort key is made before the family name is moved away.
    for (auto& f : best) keyed.push_back({lower(f.family), FontEntry{std::move(f.family), std::move(f.file)}});
    // Only the keys are compared: families that differ just in case stay in order of first
    // appearance.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FontEntry> out;
    out.reserve(keyed.size());
    for (auto& [key, e] : keyed) out.push_back(std::move(e));
    return out;
}

std::vector<FontEntry> installed_fonts() {
    // A fresh configuration per call: fonts installed while the editor runs
    // show up, and nothing is kept between calls.
    std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(FcInitLoadConfigAndFonts(), &FcConfigDestroy);
    if (!config) return {};
    // An empty pattern matches every font; the object set names the properties each listed face
    // carries.
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), &FcPatternDestroy);
    std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(
        FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_FILE, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr),
        &FcObjectSetDestroy);
    std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> set(FcFontList(config.get(), pattern.get(), objects.get()),
                                                                &FcFontSetDestroy);
    if (!set) return {};

    // The closing slash keeps a sibling such as ".fonts-old" from counting as the user's font
    // folder.
    std::vector<std::string> user_dirs;
    if (auto data = platform::user_data_home()) user_dirs.push_back((*data / "fonts").string() + "/");
    if (auto h = platform::env_value("HOME"); h && h->front() == '/') user_dirs.push_back(*h + "/.fonts/");

    std::vector<FontFace> faces;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8* file = nullptr;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
        // The English family name when the font names its families per language.
        FcChar8* family = nullptr;
        FcChar8* lang = nullptr;
        if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch) continue;
        FcChar8* en = nullptr;
        // Names and languages are paired by index. Without a name tagged exactly "en", the first
        // family name stands.
        for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &en) == FcResultMatch; ++k) {
            if (FcPatternGetString(p, FC_FAMILYLANG, k, &lang) == FcResultMatch &&
                std::string(reinterpret_cast<char*>(lang)) == "en") {
                family = en;
                break;
            }
        }
        // A property the pattern lacks leaves its field untouched, so FontFace's defaults (80, 0,
        // 100) then count as regular.
        FontFace f;
        f.family = reinterpret_cast<char*>(family);
        f.file = reinterpret_cast<char*>(file);
        FcPatternGetInteger(p, FC_WEIGHT, 0, &f.weight);
        FcPatternGetInteger(p, FC_SLANT, 0, &f.slant);
        FcPatternGetInteger(p, FC_WIDTH, 0, &f.width);
        f.user = std::any_of(user_dirs.begin(), user_dirs.end(), [&](const auto& d) { return starts_with(f.file, d); });
        if (!g_utf8_validate(f.family.data(), static_cast<gssize>(f.family.size()), nullptr)) continue;
        faces.push_back(std::move(f));
    }
    // System folders first, each in fontconfig's order.
    std::stable_partition(faces.begin(), faces.end(), [](const FontFace& f) { return !f.user; });
    return pick_fonts(std::move(faces));
}

bool is_web_font_file(const std::string& path) {
    const std::string ext = extension_of(path);
    if (ext != "ttf" && ext != "otf" && ext != "woff" && ext != "woff2") return false;
    // Opened without blocking, so a FIFO named like a font never holds the call.
    io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    // The type is asked of the open descriptor, not the path, so it describes the same file whose
    // bytes are read below.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::array<char, 4> head{};
    // A file shorter than four bytes gives a short read and is refused.
    if (::pread(fd.get(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return false;
    // TrueType (version 1.0 or Apple's "true"), OpenType with CFF, WOFF, WOFF2.
    static constexpr std::array<std::array<char, 4>, 5> kSignatures{{
        {'\0', '\1', '\0', '\0'},
        {'t', 'r', 'u', 'e'},
        {'O', 'T', 'T', 'O'},
        {'w', 'O', 'F', 'F'},
        {'w', 'O', 'F', '2'},
    }};
    // Any of the signatures will do for any of the extensions: a ".ttf" that begins with "OTTO"
    // passes.
    return std::find(kSignatures.begin(), kSignatures.end(), head) != kSignatures.end();
}

void grant_title_fonts(MediaGrants& grants, const project::ProjectDto& project) {
    for (const auto& track : project.tracks) {
        for (const auto& item : track.items) {
            const auto* title = std::get_if<project::TextKindDto>(&item.kind);
            // Items of other kinds and titles without a font path are passed over, and a path
            // already granted is not opened again.
            if (!title || !title->font_path || grants.granted(*title->font_path)) continue;
            if (is_web_font_file(*title->font_path)) grants.grant(*title->font_path);
        }
    }
}

}  // namespace cvt::app::shell
