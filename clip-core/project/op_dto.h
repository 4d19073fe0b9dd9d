/*
 * Defines a plain record for each editing operation, the variant that holds any one of them, and
 * the field tables that the JSON reader uses to fill them. Reading a variant goes through Codec to
 * read_op, which picks the alternative by its tag and fills it from its Record. The records hold
 * raw wire values: indexes, ids, times and orientation words are checked later, when the
 * operations are converted and applied.
 */
#pragma once
// The wire form of one editing operation: an object whose key "op" names the
// operation and whose other keys are its fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/read.h"
#include "project/dto.h"

namespace cvt::project {

// Track positions count from 0 here, and times are milliseconds on the timeline.
struct SplitOpDto {
    std::uint64_t track = 0;
    std::uint64_t at_ms = 0;
};
// Cuts each track that has an item at at_ms and fails if there is none.
struct SplitAllOpDto {
    std::uint64_t at_ms = 0;
};
struct RemoveItemOpDto {
    std::string id;
};
// Unlike RemoveItemOpDto, this also pulls later items of the same track back by the removed
// duration.
struct RemoveAndCloseOpDto {
    std::string id;
};
struct MoveItemOpDto {
    std::string id;
    std::uint64_t start_ms = 0;
    std::optional<std::uint64_t> track;  // none: the item stays on its track
};
// Has no fields, so it gets no Record below and read_variant skips the field reading for it.
struct AddTrackOpDto {};
struct RemoveTrackOpDto {
    std::uint64_t index = 0;
};
// The index to is the position the track has once the move is done.
struct MoveTrackOpDto {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};
// A speed outside the allowed range is adjusted when applied, not refused.
struct SetSpeedOpDto {
    std::string id;
    float speed = 1.0f;
};
// Both values are the new ones, not offsets; for a video, a changed start also moves the entry
// point into the source.
struct TrimItemOpDto {
    std::string id;
    std::uint64_t start_ms = 0;
    std::uint64_t duration_ms = 0;
};
struct SetDestOpDto {
    std::string id;
    RectDto rect;
};
struct SetSourceRectOpDto {
    std::string id;
    RectDto rect;
};
struct SetTrackVisibleOpDto {
    std::uint64_t index = 0;
    bool visible = true;
};
struct InsertOpDto {
    std::uint64_t track = 0;
    ItemDto item;
};
// Orientation words, kept as text here and checked in ops_from_dto, so an unknown one is refused
// there and not while reading.
struct RefitOpDto {
    std::string from;
    std::string to;
};

// The variants in the order of the operation table; the index names the
// operation in messages (see op_tag).
using OpDto = std::variant<SplitOpDto, SplitAllOpDto, RemoveItemOpDto, RemoveAndCloseOpDto, MoveItemOpDto,
                           AddTrackOpDto, RemoveTrackOpDto, MoveTrackOpDto, SetSpeedOpDto, TrimItemOpDto, SetDestOpDto,
                           SetSourceRectOpDto, SetTrackVisibleOpDto, InsertOpDto, RefitOpDto>;

// Taken from the variant itself; it sizes the tag table and ends the recursion of read_variant.
inline constexpr std::size_t kOpCount = std::variant_size_v<OpDto>;
// "split", "split_all", ... "refit", by variant index.
std::string_view op_tag(std::size_t index);

void read_op(const json::Value& v, OpDto& out, const json::Ctx& c);

}  // namespace cvt::project

namespace cvt::json {

// R is an alias inside fields(), so the arguments can name members as &R::track whatever the
// record is. The arguments are variadic because each field is one more comma-separated entry of
// the tuple.
#define CVT_OP_RECORD(T, NAME, ...)                             \
    template <>                                                 \
    struct Record<project::T> {                                 \
        static constexpr std::string_view name = NAME;          \
        static const auto& fields() {                           \
            using R = project::T;                               \
            static const auto f = std::make_tuple(__VA_ARGS__); \
            return f;                                           \
        }                                                       \
    };

// The quoted keys are the names on the wire; renaming one changes the format, while renaming a
// member doesn't.
CVT_OP_RECORD(SplitOpDto, "SplitOpDto", field("track", &R::track), field("at_ms", &R::at_ms))
CVT_OP_RECORD(SplitAllOpDto, "SplitAllOpDto", field("at_ms", &R::at_ms))
CVT_OP_RECORD(RemoveItemOpDto, "RemoveItemOpDto", field("id", &R::id))
CVT_OP_RECORD(RemoveAndCloseOpDto, "RemoveAndCloseOpDto", field("id", &R::id))
CVT_OP_RECORD(MoveItemOpDto, "MoveItemOpDto", field("id", &R::id), field("start_ms", &R::start_ms),
              field("track", &R::track))
CVT_OP_RECORD(RemoveTrackOpDto, "RemoveTrackOpDto", field("index", &R::index))
CVT_OP_RECORD(MoveTrackOpDto, "MoveTrackOpDto", field("from", &R::from), field("to", &R::to))
CVT_OP_RECORD(SetSpeedOpDto, "SetSpeedOpDto", field("id", &R::id), field("speed", &R::speed))
CVT_OP_RECORD(TrimItemOpDto, "TrimItemOpDto", field("id", &R::id), field("start_ms", &R::start_ms),
              field("duration_ms", &R::duration_ms))
CVT_OP_RECORD(SetDestOpDto, "SetDestOpDto", field("id", &R::id), field("rect", &R::rect))
CVT_OP_RECORD(SetSourceRectOpDto, "SetSourceRectOpDto", field("id", &R::id), field("rect", &R::rect))
CVT_OP_RECORD(SetTrackVisibleOpDto, "SetTrackVisibleOpDto", field("index", &R::index), field("visible", &R::visible))
CVT_OP_RECORD(InsertOpDto, "InsertOpDto", field("track", &R::track), field("item", &R::item))
CVT_OP_RECORD(RefitOpDto, "RefitOpDto", field("from", &R::from), field("to", &R::to))

#undef CVT_OP_RECORD

template <>
struct Codec<project::OpDto> {
    static void read(const Value& v, project::OpDto& out, const Ctx& c) { project::read_op(v, out, c); }
};

}  // namespace cvt::json
