#pragma once
// Errors of the editing model. Each variant's sentence is what the user reads.

#include <cstdint>
#include <string>

namespace cvt::project {

// The editing model's own refusals.
struct ProjectError {
    enum class Kind {
        TooManyTracks,
        TrackNotFound,  // index: the 0-based track, printed as index + 1
        Overlap,
        NothingToSplit,
        TooShort,
        ItemNotFound,  // id
        ZeroDuration,
        LastTrack,
        BeforeSourceStart,
    };
    Kind kind = Kind::Overlap;
    std::uint64_t index = 0;
    std::string id;

    static ProjectError of(Kind k) { return ProjectError{k, 0, {}}; }
    static ProjectError track_not_found(std::uint64_t i) { return ProjectError{Kind::TrackNotFound, i, {}}; }
    static ProjectError item_not_found(std::string id) { return ProjectError{Kind::ItemNotFound, 0, std::move(id)}; }
    std::string message() const;
};

// The error of one editing operation.
struct OpError {
    enum class Kind {
        Project,       // a ProjectError
        ItemMissing,   // no item with that id (look-ups through Project::item_mut)
        TrackMissing,  // index, printed as given (0-based)
        Invalid,       // id and reason
    };
    Kind kind = Kind::ItemMissing;
    std::string id;
    std::uint64_t index = 0;
    std::string reason;
    ProjectError project;

    static OpError item_missing(std::string id) { return OpError{Kind::ItemMissing, std::move(id), 0, {}, {}}; }
    static OpError track_missing(std::uint64_t i) { return OpError{Kind::TrackMissing, {}, i, {}, {}}; }
    static OpError invalid(std::string id, std::string reason) {
        return OpError{Kind::Invalid, std::move(id), 0, std::move(reason), {}};
    }
    static OpError from(ProjectError e) { return OpError{Kind::Project, {}, 0, {}, std::move(e)}; }
    OpError() = default;
    OpError(Kind k, std::string i, std::uint64_t idx, std::string r, ProjectError p)
        : kind(k), id(std::move(i)), index(idx), reason(std::move(r)), project(std::move(p)) {}
    OpError(ProjectError e) : kind(Kind::Project), project(std::move(e)) {}  // NOLINT: an editing error is an op error

    std::string message() const;
};

inline constexpr const char* kReasonSpeedVideoOnly = "solo el vídeo tiene velocidad";
inline constexpr const char* kReasonTitleNoSource = "un rótulo no recorta ningún origen";

}  // namespace cvt::project
