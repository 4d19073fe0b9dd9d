#pragma once
// The fonts a title or a caption can use. Titles name a font by its file and
// captions by its family (libass and the page match family names), so each
// entry carries both: the family and the file of its regular face.

#include <string>
#include <vector>

#include "project/dto.h"

namespace cvt::app {
class MediaGrants;
}

namespace cvt::app::shell {

struct FontEntry {
    std::string name;  // the family name, as fontconfig reports it
    std::string path;  // the file of the family's most regular face
};

// One face as fontconfig lists it.
struct FontFace {
    std::string family;
    std::string file;
    int weight = 80;    // fontconfig scale: 80 regular, 200 bold
    int slant = 0;      // 0 roman
    int width = 100;    // 100 normal
    bool user = false;  // from the user's own font folders
};

// TrueType and OpenType files only (extension ttf or otf in any case); one
// entry per family, from its face closest to regular (system folders first
// on a tie); sorted by the lower-cased family name, stable.
std::vector<FontEntry> pick_fonts(std::vector<FontFace> faces);

// The fonts installed for all users and for this user (fontconfig's folders).
std::vector<FontEntry> installed_fonts();

// A file the page may load as a title's font: a regular file whose
// extension (ttf, otf, woff, woff2) and first bytes both say it is one.
bool is_web_font_file(const std::string& path);

// The preview draws each title in the font the export will use, so the page
// may read the font files of a project's titles, and only those that are
// font files: a project names any path it likes.
void grant_title_fonts(MediaGrants& grants, const project::ProjectDto& project);

}  // namespace cvt::app::shell
