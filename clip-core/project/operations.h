#pragma once
// The structural edits of a montage. A list of operations is one edit: it
// applies whole, in order, or not at all.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "project/model.h"
#include "project/op_dto.h"
#include "project/sizes.h"

namespace cvt::project {

// The internal form of an operation: the wire form with its rectangles,
// its item and its orientation words converted.
struct SetDestOp {
    std::string id;
    Rect rect;
};
struct SetSourceRectOp {
    std::string id;
    Rect rect;
};
struct InsertOp {
    std::uint64_t track = 0;
    Item item;
};
struct RefitOp {
    Orientation from = Orientation::Vertical;
    Orientation to = Orientation::Vertical;
};

// Same variant order as OpDto, so op_tag(op.index()) names it.
using Op = std::variant<SplitOpDto, SplitAllOpDto, RemoveItemOpDto, RemoveAndCloseOpDto, MoveItemOpDto, AddTrackOpDto,
                        RemoveTrackOpDto, MoveTrackOpDto, SetSpeedOpDto, TrimItemOpDto, SetDestOp, SetSourceRectOp,
                        SetTrackVisibleOpDto, InsertOp, RefitOp>;

// Converts the whole list before anything is applied; the first refit word
// that is neither "vertical" nor "horizontal" gives kUnknownOrientationText and the word.
tl::expected<std::vector<Op>, std::string> ops_from_dto(std::vector<OpDto> ops);

// Splits the item of that track that covers at_ms into two pieces of at least
// MIN_ITEM_MS; the second piece gets the first's id followed by "_b", with
// more "_b" appended while that id is taken anywhere in the project.
tl::expected<void, OpError> split(std::vector<Track>& tracks, std::uint64_t track, std::uint64_t at_ms);

// One operation on the tracks. On failure the tracks may be half changed:
// callers apply to a copy they drop on failure (apply_ops does).
tl::expected<void, OpError> apply_op(std::vector<Track>& tracks, const Op& op);

// Applies every operation in order to the project it is given (taken by
// value: the caller's own stays untouched). The first failure answers
// "La operación {n} («{op}») no se pudo aplicar: {reason}. No se cambió nada."
tl::expected<Project, std::string> apply_ops(Project project, const std::vector<Op>& ops);

// The body of project_apply: reads nothing, converts, applies, converts back.
tl::expected<ProjectDto, std::string> project_apply(ProjectDto project, std::vector<OpDto> ops);

}  // namespace cvt::project
