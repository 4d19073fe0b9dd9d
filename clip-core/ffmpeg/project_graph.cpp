/*
 * Builds the FFmpeg command that renders a project. build_project_graph cuts the tracks into
 * slices, gives each a picture [vs{i}] and a sound [as{i}], joins them with concat, and adds
 * music, muting and captions to the joined streams. Source cuts are settled for all slices
 * beforehand, since a piece depends on its neighbours. Titles need earlier steps: title_texts
 * lists the texts that need files, title_measure_args makes a measuring run, and read_title_widths
 * reads its answer, which comes back in as TitleWidths. Input numbers are positions in
 * plan.sources, so source_table and command_inputs must follow the same order.
 */
#include "ffmpeg/project_graph.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "ffmpeg/export_command.h"
#include "ffmpeg/filter_text.h"
#include "ffmpeg/sound_chain.h"
#include "project/placement.h"
#include "project/geometry.h"

namespace cvt::ffmpeg {

using output::Slice;
using project::Item;

std::string ProjectGraphError::text() const {
    switch (kind) {
        case Kind::Empty: return "Empty";
        case Kind::UnknownSource: return "UnknownSource(" + output::debug_quoted(source) + ")";
        case Kind::MissingFont: return "MissingFont";
        case Kind::MissingTitleFile: break;
    }
    return "MissingTitleFile";
}

// Maps a source's id to its FFmpeg input number. When an id occurs twice, the later position wins.
SourceTable source_table(const std::vector<output::OutputSource>& sources) {
    SourceTable t;
    for (std::size_t i = 0; i < sources.size(); ++i) t[sources[i].id] = i;
    return t;
}

// Finds the stretch of source that an item plays during a slice; none for an item that is not a
// video or whose source is unknown. At an effective speed of 2, an item starting at 1000 with
// source_in_ms 5000, in a slice from 3000 lasting 500, is 2000 ms in, so it plays 1000 ms of
// source from 9000.
std::optional<VideoPiece> video_piece_source(const SourceTable& table, std::uint64_t slice_start_ms,
                                             std::uint64_t slice_length_ms, const Item& item) {
    const auto* v = std::get_if<project::VideoKind>(&item.kind);
    if (v == nullptr) return std::nullopt;
    const auto it = table.find(v->source_id);
    if (it == table.end()) return std::nullopt;
    const float s = Item::effective_speed(item.speed);
    const bool stored_valid = std::isfinite(item.speed) && item.speed > 0.0f;
    VideoPiece p;
    p.input = it->second;
    p.speed = s;
    // With a stored speed that is not finite and positive, the slice's length is taken as it is,
    // without scaling.
    p.source_length_ms = stored_valid ? project::round_u64(static_cast<float>(slice_length_ms) * s) : slice_length_ms;
    // The comparison keeps the unsigned subtraction from wrapping when the slice begins before the
    // item.
    const std::uint64_t into = slice_start_ms > item.start_ms ? slice_start_ms - item.start_ms : 0;
    p.source_start_ms = project::sat_add(v->source_in_ms, project::round_u64(static_cast<float>(into) * s));
    return p;
}

std::string tempo_text(float s) {
    if (std::fabs(s - 1.0f) < 0.001f) return {};
    if (s > 2.0f) return fmt::format("atempo=2.0,atempo={},", float_text(s * 0.5f));
    if (s < 0.5f) return fmt::format("atempo=0.5,atempo={},", float_text(s * 2.0f));
    return fmt::format("atempo={},", float_text(s));
}

// Each distinct text of the visible tracks once, in order of first appearance; titles with equal
// text share one file.
std::vector<std::string> title_texts(const output::OutputPlan& plan) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& t : plan.tracks) {
        if (!t.visible) continue;
        for (const auto& it : t.items)
            if (const auto* x = std::get_if<project::TextKind>(&it.kind); x && seen.insert(x->content).second)
                out.push_back(x->content);
    }
    return out;
}

namespace {

// Each look's width is printed as its position times this plus its width:
// drawtext's widths are ints, and the sum stays exact in the double that
// FFmpeg prints.
constexpr std::uint64_t kLookStride = 10'000'000'000ULL;

}  // namespace

// The distinct font, size and text combinations whose widths are to be measured. A look's position
// in this list is its number in the measuring run, so title_measure_args and read_title_widths
// must be given the same list. Titles without a font are passed over here and reported by
// item_chain.
std::vector<TitleLook> title_looks(const output::OutputPlan& plan) {
    std::vector<TitleLook> out;
    std::set<TitleLook> seen;
    for (const auto& t : plan.tracks) {
        if (!t.visible) continue;
        for (const auto& it : t.items) {
            const auto* x = std::get_if<project::TextKind>(&it.kind);
            if (x == nullptr || !x->font_path) continue;
            TitleLook look{*x->font_path, x->font_size, x->content};
            if (seen.insert(look).second) out.push_back(std::move(look));
        }
    }
    return out;
}

// Arguments for a one-frame run that prints the width of each look, or none when there is nothing
// to measure. Look 2 with a width of 350 prints 20000000350.000000, from which read_title_widths
// gets back 2 and 350. The 16x16 picture is enough because text_w does not depend on it.
std::vector<std::string> title_measure_args(const std::vector<TitleLook>& looks, const TitleFiles& title_files) {
    std::string chain;
    for (std::size_t k = 0; k < looks.size(); ++k) {
        const auto file = title_files.find(looks[k].text);
        // A look without a file is left out, but k still advances, so the numbers of the later
        // looks hold.
        if (file == title_files.end()) continue;
        if (!chain.empty()) chain += ',';
        // print() at the error level, the only one the run lets through.
        chain += fmt::format("drawtext=fontfile={}:textfile={}:expansion=none:fontsize={}:x=print({}+text_w\\,16)",
                             filter_path(looks[k].font_path), filter_path(file->second), looks[k].font_size,
                             k * kLookStride);
    }
    if (chain.empty()) return {};
    return {"-hide_banner", "-nostdin", "-v",        "error", "-f", "lavfi", "-i", "color=c=black:s=16x16:d=1",
            "-vf",          chain,      "-frames:v", "1",     "-f", "null",  "-"};
}

// Picks the widths out of the printed lines and skips lines of another form. A look that got no
// answer is absent from the result, and item_chain then draws it unsqueezed.
TitleWidths read_title_widths(const std::vector<TitleLook>& looks, std::string_view printed) {
    TitleWidths out;
    std::size_t at = 0;
    while (at < printed.size()) {
        std::size_t end = printed.find('\n', at);
        if (end == std::string_view::npos) end = printed.size();
        const std::string_view line = printed.substr(at, end - at);
        at = end + 1;
        // print()'s own form: digits, a point, six zeros.
        const std::size_t point = line.find('.');
        if (point == 0 || point == std::string_view::npos || line.substr(point + 1) != "000000") continue;
        std::uint64_t v = 0;
        const auto [p, ec] = std::from_chars(line.data(), line.data() + point, v);
        if (ec != std::errc() || p != line.data() + point) continue;
        const std::size_t k = v / kLookStride;
        // A stray number can have the right form and still name no look.
        if (k >= looks.size()) continue;
        // x is worked out more than once a frame; the widest answer stands.
        auto& w = out[looks[k]];
        w = std::max(w, v % kLookStride);
    }
    return out;
}

namespace {

// The operands are unsigned, so the smaller is always taken from the larger.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// A video item's stretch in one slice as the graph cuts it. A stretch that
// begins where the source jumps (a cut) begins with the frame the preview
// shows at its first instant, picture and sound moved back together to that
// frame's start; a stretch that carries on from the slice before keeps its
// move, so nothing is skipped or repeated at the joint. A stretch the next
// slice does not carry on ends its picture before the frame that shows at
// its end.
struct CutPiece {
    VideoPiece piece;
    std::uint64_t start_ms = 0;        // where its picture and sound begin
    std::uint64_t picture_end_ms = 0;  // where its picture ends
    // Inherited by pieces that carry on; 0 when a stretch of another source than input 0 begins.
    std::uint64_t moved_ms = 0;        // how far before the piece's own start

    // The end before any move. Joints are judged by this and the piece's own start, so moving a
    // piece does not make a joint look like a cut.
    std::uint64_t source_end_ms() const { return project::sat_add(piece.source_start_ms, piece.source_length_ms); }
    // Only the main source's frames are known (input 0).
    std::string cut(const output::FrameTimes& frames, std::uint64_t ms) const {
        return piece.input == 0 ? cut_text(frames, ms) : seconds_text(ms);
    }
    // The sound keeps its full length after the move, even where the picture is ended earlier.
    std::uint64_t sound_end_ms() const { return project::sat_add(start_ms, piece.source_length_ms); }
    // This piece goes on where `before` ends, in the same source at the same speed.
    bool carries_on(const CutPiece& before) const {
        // One millisecond is allowed because starts and lengths are rounded separately. At speed
        // 1.5, from source time 0, a slice from 333 to 666 starts at 500 and lasts 500, ending at
        // 1000, while the next starts at 999.
        return piece.input == before.piece.input && piece.speed == before.piece.speed &&
               distance(before.source_end_ms(), piece.source_start_ms) <= 1;
    }
};

// Per slice, per item of the slice: the video items' pieces.
using CutPieces = std::vector<std::vector<std::optional<CutPiece>>>;

// Works in two passes. The first goes forward, because a piece that carries on copies the move of
// the one before it; the second sets picture ends and needs the next slice's pieces to be there
// already.
CutPieces cut_pieces(const std::vector<Slice>& slices, const SourceTable& table, const output::FrameTimes& frames) {
    CutPieces out(slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const Slice& s = slices[i];
        out[i].resize(s.items.size());
        for (std::size_t k = 0; k < s.items.size(); ++k) {
            const auto p = video_piece_source(table, s.start_ms, s.length_ms(), *s.items[k]);
            if (!p) continue;
            CutPiece c{*p, p->source_start_ms, 0, 0};
            const CutPiece* before = nullptr;
            // Every item of the previous slice is tried, not just the one at index k, since an
            // item's index can differ between slices. Two items that meet in the source count as
            // one stretch too.
            if (i > 0)
                for (const auto& b : out[i - 1])
                    if (b && c.carries_on(*b)) {
                        before = &*b;
                        break;
                    }
            const bool main = p->input == 0;
            // If the piece starts at 1010 and its frame at 1001, the move is 9 and picture and
            // sound start at 1001.
            c.moved_ms = before ? before->moved_ms
                         : main ? p->source_start_ms - frames.boundary_ms(p->source_start_ms)
                                : 0;
            // An inherited move could be larger than this start, so it is capped to keep the
            // subtraction from wrapping.
            c.start_ms = p->source_start_ms - std::min(c.moved_ms, p->source_start_ms);
            c.picture_end_ms = c.sound_end_ms();
            out[i][k] = c;
        }
    }
    for (std::size_t i = 0; i < slices.size(); ++i)
        for (auto& c : out[i]) {
            if (!c || c->piece.input != 0) continue;
            const bool carried =
                i + 1 < slices.size() && std::any_of(out[i + 1].begin(), out[i + 1].end(),
                                                     [&](const auto& n) { return n && n->carries_on(*c); });
            // The minimum lets the frame boundary shorten the picture but not lengthen it past the
            // sound.
            if (!carried) c->picture_end_ms = std::min(c->picture_end_ms, frames.boundary_ms(c->source_end_ms()));
        }
    return out;
}

struct SliceInfo {
    std::optional<CutPiece> main;  // the first video item with a known source
    // Stays true for the first slice and wherever there is no main picture on both sides to
    // compare.
    bool cut_at_start = true;
};

// Cuts a piece and fits it to the output rate; the trailing comma lets the caller add filters.
// Timestamps are divided by the speed before fps picks frames, so at speed 2 a second of source
// gives 15 frames at 30 fps. The last trim caps the frame count at the slice's.
std::string trim_text(const CutPiece& c, const output::FrameTimes& frames, std::uint32_t fps, std::uint64_t count) {
    return fmt::format("[{}:v]trim=start={}:end={},setpts=(PTS-STARTPTS)/{},fps={},trim=end_frame={},", c.piece.input,
                       c.cut(frames, c.start_ms), c.cut(frames, c.picture_end_ms), float_text(c.piece.speed), fps,
                       count);
}

using E = ProjectGraphError;

// Each slice's main picture, and whether it starts at a cut in its source
// (where its sound fades).
std::vector<SliceInfo> slice_infos(const CutPieces& pieces) {
    std::vector<SliceInfo> info(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        for (const auto& c : pieces[i])
            if (c) {
                info[i].main = c;
                break;
            }
        if (i == 0) continue;
        const auto& prev = info[i - 1].main;
        const auto& cur = info[i].main;
        // A different source, or none, on either side is a cut, so the default is kept.
        if (!prev || !cur || prev->piece.input != cur->piece.input) continue;
        // The counterpart of the 1 ms allowed in carries_on, but speed is not compared: a change
        // of speed at a continuous point gets no fade.
        info[i].cut_at_start = distance(prev->source_end_ms(), cur->piece.source_start_ms) >= 2;
    }
    return info;
}

// One slice as the steps below draw it.
struct SliceDraw {
    // Held by reference, like pieces and source_frames, so a SliceDraw must not outlive the slices
    // and plan it was made from.
    const Slice& s;
    std::size_t i = 0;
    std::uint64_t len = 0;
    // Counted from the slice's output start and end rather than from len; the picture chains of
    // the slice are all given this count.
    std::uint64_t frames = 0;
    std::uint32_t fps = 0;
    const std::vector<std::optional<CutPiece>>& pieces;  // per item
    const output::FrameTimes& source_frames;
};

// What a title is drawn on beyond its text's width on either side when it
// is squeezed: its border and whatever its first and last glyphs reach out.
std::uint64_t title_margin(std::uint32_t font_size) { return 6 + font_size / 2; }

struct Titles {
    const TitleFiles& files;
    const TitleWidths& widths;
};

// One item's picture as [m{i}_{k}] and how far left of its place it is laid
// (a squeezed title's margin).
struct ItemPicture {
    std::string chain;
    std::int64_t left = 0;
};

// Draws item k into the rectangle pl, or a title into its own box. Fails when the source, the font
// or the title's file is not found.
tl::expected<ItemPicture, E> item_chain(const SliceDraw& d, std::size_t k, const project::Rect& pl,
                                        const SourceTable& table, const Titles& titles) {
    const Item& it = *d.s.items[k];
    if (const auto* v = std::get_if<project::VideoKind>(&it.kind)) {
        const auto& piece = d.pieces[k];
        if (!piece) return tl::unexpected(E{E::Kind::UnknownSource, v->source_id});
        // With exact=1 FFmpeg keeps odd sizes and offsets instead of rounding them to the chroma
        // grid.
        const std::string crop = it.source_rect
                                     ? fmt::format("crop={}:{}:{}:{}:exact=1,", it.source_rect->width,
                                                   it.source_rect->height, it.source_rect->x, it.source_rect->y)
                                     : std::string();
        // Scaling with "increase" covers the whole rectangle and the crop takes the overflow off
        // evenly: 1920x1080 into 1080x1080 loses 420 on each side.
        return ItemPicture{fmt::format("{}{}scale={}:{}:force_original_aspect_ratio=increase,crop={}:{}[m{}_{}]",
                                       trim_text(*piece, d.source_frames, d.fps, d.frames), crop, pl.width, pl.height,
                                       pl.width, pl.height, d.i, k)};
    }
    // An image input repeats without end (command_inputs), so the trims here are what stop it.
    if (const auto* img = std::get_if<project::ImageKind>(&it.kind)) {
        const auto in = table.find(img->source_id);
        if (in == table.end()) return tl::unexpected(E{E::Kind::UnknownSource, img->source_id});
        return ItemPicture{fmt::format(
            "[{}:v]trim=start=0:end={},setpts=PTS-STARTPTS,fps={},trim=end_frame={},scale={}:{}:"
            "force_original_aspect_ratio=increase,crop={}:{}[m{}_{}]",
            in->second, seconds_text(d.len), d.fps, d.frames, pl.width, pl.height, pl.width, pl.height, d.i, k)};
    }
    // Any other kind must be a title: std::get throws otherwise, so a new kind needs its own
    // branch above.
    const auto& t = std::get<project::TextKind>(it.kind);
    if (!t.font_path) return tl::unexpected(E{E::Kind::MissingFont, {}});
    const auto file = titles.files.find(t.content);
    if (file == titles.files.end()) return tl::unexpected(E{E::Kind::MissingTitleFile, {}});
    // A transparent canvas with the text centred on it. Reading the text from a file with
    // expansion=none keeps its quotes, colons and percent signs from being taken as filter syntax.
    const auto drawn = [&](std::uint64_t canvas_width) {
        return fmt::format(
            "{},format=rgba,drawtext=fontfile={}:textfile={}:expansion=none:fontcolor=0x{:06X}:fontsize={}:"
            "borderw=6:bordercolor=black:x=(w-text_w)/2:y=(h-text_h)/2",
            color_source("black@0", static_cast<std::uint32_t>(canvas_width), it.dest.height, d.frames, d.fps),
            filter_path(*t.font_path), filter_path(file->second), t.color_rgb & 0xFFFFFFu, t.font_size);
    };
    const auto measured = titles.widths.find(TitleLook{*t.font_path, t.font_size, t.content});
    const std::uint64_t box = it.dest.width;
    // A text that was not measured is drawn as though it fitted. Past this point the width is
    // above the box, so it is at least 1 and can be divided by.
    if (measured == titles.widths.end() || measured->second <= box)
        return ItemPicture{fmt::format("{}[m{}_{}]", drawn(box), d.i, k)};
    // Drawn whole at its size with room around it, then narrowed so that the
    // text spans the box: the margin narrows with it and lies outside.
    const std::uint64_t text = measured->second;
    const std::uint64_t margin = title_margin(t.font_size);
    const std::uint64_t canvas = text + 2 * margin;
    // Scales by box / text, rounded to nearest. A text of 1000 at size 48 has a canvas of 1060;
    // for a box of 500 it becomes 530 wide and is laid 15 further left, so the text itself spans
    // the 500.
    const std::uint64_t squeezed = std::max<std::uint64_t>((canvas * box + text / 2) / text, 1);
    return ItemPicture{fmt::format("{},scale={}:{}[m{}_{}]", drawn(canvas), squeezed, it.dest.height, d.i, k),
                       static_cast<std::int64_t>((margin * box + text / 2) / text)};
}

// The slice's pictures, each laid over the one before from [bg{i}], ending
// in [vs{i}].
tl::expected<void, E> picture_chains(std::vector<std::string>& chains, const SliceDraw& d, const SourceTable& table,
                                     const Titles& titles) {
    struct Place {
        std::int64_t x = 0, y = 0;
    };
    std::vector<Place> places;
    for (std::size_t k = 0; k < d.s.items.size(); ++k) {
        const Item& it = *d.s.items[k];
        // Only a crop gives a picture size of its own; without one, placement gets the size of
        // dest.
        const std::uint32_t picture_w = it.source_rect ? it.source_rect->width : it.dest.width;
        const std::uint32_t picture_h = it.source_rect ? it.source_rect->height : it.dest.height;
        const project::Rect pl = project::placement(picture_w, picture_h, it.dest, it.fit_contain);
        auto picture = item_chain(d, k, pl, table, titles);
        if (!picture) return tl::unexpected(std::move(picture.error()));
        places.push_back(Place{pl.x - picture->left, pl.y});
        chains.push_back(std::move(picture->chain));
    }
    // Chains the overlays through their labels, later items on top. [vs{i}] comes out of the last
    // item's overlay, so a slice needs at least one item.
    std::string prev = fmt::format("[bg{}]", d.i);
    for (std::size_t k = 0; k < d.s.items.size(); ++k) {
        std::string out = k + 1 == d.s.items.size() ? fmt::format("[vs{}]", d.i) : fmt::format("[ov{}_{}]", d.i, k);
        chains.push_back(fmt::format("{}[m{}_{}]overlay={}:{}{}", prev, d.i, k, places[k].x, places[k].y, out));
        prev = std::move(out);
    }
    return {};
}

// Sound: every unmuted stream of every video item, faded only at cuts, as
// [as{i}]; silence when there is none.
template <class Tracks>
void sound_chains(std::vector<std::string>& chains, const SliceDraw& d, const Tracks& unmuted, bool cut_start,
                  bool cut_end) {
    std::vector<CutPiece> pieces;
    for (const auto& c : d.pieces)
        if (c) pieces.push_back(*c);
    // concat takes one sound per slice, so a slice without any still has to produce [as{i}].
    if (pieces.empty() || unmuted.empty()) {
        chains.push_back(silence_chain(d.len, fmt::format("[as{}]", d.i)));
        return;
    }
    // A quarter of the slice, at most 15 ms: 40 ms gives 10, and under 4 ms there is no fade.
    const std::uint64_t f = std::min<std::uint64_t>(d.len / 4, 15);
    std::string fade;
    if (f > 0) {
        if (cut_start) fade += fmt::format("afade=t=in:st=0:d={},", seconds_text(f));
        if (cut_end) fade += fmt::format("afade=t=out:st={}:d={},", seconds_text(d.len - f), seconds_text(f));
    }
    std::string inputs;
    std::size_t n = 0;
    for (const auto& c : pieces)
        for (const auto& tr : unmuted) {
            // The fade times count in the slice's output time, so timestamps are reset and the
            // tempo changed before the fades.
            chains.push_back(fmt::format("[{}:a:{}]atrim=start={}:end={},asetpts=PTS-STARTPTS,{}{}volume={}dB[a{}_{}]",
                                         c.piece.input, tr.get().index, c.cut(d.source_frames, c.start_ms),
                                         c.cut(d.source_frames, c.sound_end_ms()), tempo_text(c.piece.speed), fade,
                                         float_text(limited_gain_db(tr.get().gain_db)), d.i, n));
            inputs += fmt::format("[a{}_{}]", d.i, n);
            ++n;
        }
    chains.push_back(mix_chain(inputs, n, fmt::format("[as{}]", d.i)));
}

// The music under the joined sound, ducked under it when asked; the label
// of the audio that comes out.
tl::expected<std::string, E> music_chains(std::vector<std::string>& chains, const output::OutputPlan& plan,
                                          const SourceTable& table, std::uint64_t duration_ms) {
    if (!plan.music) return std::string("[ca]");
    // Music is looked up by path, so its source's id has to be that path.
    const auto in = table.find(plan.music->path);
    if (in == table.end()) return tl::unexpected(E{E::Kind::UnknownSource, plan.music->path});
    // The music lasts as long as the file, gaps left out.
    const std::uint64_t d = duration_ms;
    // The fade-out lasts 2 seconds, or half of a shorter file: 3000 ms gives 1500.
    const std::uint64_t f = std::min<std::uint64_t>(d / 2, 2000);
    chains.push_back(fmt::format("[{}:a]atrim=0:{},asetpts=PTS-STARTPTS,volume={}dB,afade=t=out:st={}:d={}[mus0]",
                                 in->second, seconds_text(d), float_text(plan.music->gain_db), seconds_text(d - f),
                                 seconds_text(f)));
    if (plan.music->duck) {
        // A label made in the graph can be read once, so the sound is split: [voz] is heard, and
        // [llave] only drives the compressor that lowers the music.
        chains.push_back("[ca]asplit=2[voz][llave]");
        chains.push_back("[mus0][llave]sidechaincompress=threshold=0.03:ratio=8:attack=20:release=400[mus]");
        // normalize=0 keeps amix from lowering both inputs, and duration=first ends the mix with
        // the project's own sound.
        chains.push_back("[voz][mus]amix=inputs=2:normalize=0:duration=first[amus]");
    } else {
        chains.push_back("[ca][mus0]amix=inputs=2:normalize=0:duration=first[amus]");
    }
    return std::string("[amus]");
}

std::vector<CommandInput> command_inputs(const std::vector<output::OutputSource>& sources) {
    std::vector<CommandInput> inputs;
    for (const auto& src : sources) {
        CommandInput in{{}, src.path};
        // Images and music repeat without end, so whatever reads them has to trim them, as
        // item_chain and music_chains do.
        if (src.kind == output::SourceKind::Image) in.options = {"-loop", "1"};
        if (src.kind == output::SourceKind::Music) in.options = {"-stream_loop", "-1"};
        inputs.push_back(std::move(in));
    }
    return inputs;
}

}  // namespace

// Returns the whole argument list, or the first error met; no partial command comes out.
tl::expected<std::vector<std::string>, ProjectGraphError> build_project_graph(const output::OutputPlan& plan,
                                                                              const TitleFiles& title_files,
                                                                              const TitleWidths& title_widths) {
    const std::uint32_t W = plan.width;
    const std::uint32_t H = plan.height;
    const std::uint32_t fps = plan.fps;

    const std::vector<Slice> slices = output::slices_of(plan.tracks);
    if (slices.empty()) return tl::unexpected(E{E::Kind::Empty, {}});
    const output::OutputTimeline timeline(slices);
    const SourceTable table = source_table(plan.sources);
    const CutPieces pieces = cut_pieces(slices, table, plan.frames);
    const std::vector<SliceInfo> info = slice_infos(pieces);

    const auto unmuted = output::unmuted_tracks(plan.audio);
    std::vector<std::string> chains;
    std::string join;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const Slice& s = slices[i];
        const SliceDraw d{s,   i,         s.length_ms(), frame_count(fps, s.output_start_ms, s.output_end_ms()),
                          fps, pieces[i], plan.frames};
        // The blurred background uses the same trim as the main picture, which keeps the two in
        // step. It reads the input a second time, which FFmpeg allows for input streams without a
        // split. Slices with no main picture get black.
        if (plan.blurred_background && info[i].main)
            chains.push_back(
                fmt::format("{}scale={}:{}:force_original_aspect_ratio=increase,crop={}:{},gblur=sigma=24[bg{}]",
                            trim_text(*info[i].main, plan.frames, fps, d.frames), W, H, W, H, i));
        else chains.push_back(fmt::format("{}[bg{}]", color_source("black", W, H, d.frames, fps), i));
        if (auto drawn = picture_chains(chains, d, table, Titles{title_files, title_widths}); !drawn)
            return tl::unexpected(std::move(drawn.error()));
        // The sound fades out exactly where the next slice fades in, so both sides of a joint
        // agree; the last slice always fades out.
        const bool cut_end = i + 1 == slices.size() || info[i + 1].cut_at_start;
        sound_chains(chains, d, unmuted, info[i].cut_at_start, cut_end);
        // concat expects each slice's picture and sound side by side, in slice order.
        join += fmt::format("[vs{}][as{}]", i, i);
    }
    chains.push_back(fmt::format("{}concat=n={}:v=1:a=1[cv][ca]", join, slices.size()));

    // Comes after the join, since the music runs across slices and is measured against the whole
    // output.
    auto audio = music_chains(chains, plan, table, timeline.duration_ms());
    if (!audio) return tl::unexpected(std::move(audio.error()));
    // Given timeline.map so that ranges in project time can be placed in the joined output, where
    // gaps are left out.
    const std::string mixed =
        mute_and_level(chains, std::move(*audio), plan.audio,
                       [&](std::uint64_t from, std::uint64_t to) { return timeline.map(from, to); });

    std::string video = "[cv]";
    // Captions are drawn on the joined picture, so their times count from the start of the output.
    if (plan.captions_path) {
        chains.push_back(fmt::format("[cv]subtitles=filename={}[outv]", filter_path(*plan.captions_path)));
        video = "[outv]";
    }
    return export_command(command_inputs(plan.sources), chains, video, mixed, plan.encoder, plan.quality,
                          plan.x264_preset, plan.output_path);
}

}  // namespace cvt::ffmpeg
