#pragma once
// The files a batch run makes in the folder the user chose: the batch
// folder, one folder per clip, the clip's project document, and the probe
// that every file of a clip passes before it counts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "ffmpeg/media_info.h"
#include "projectfile/project_file.h"

namespace cvt::app::batch {

inline constexpr const char* kNoDestinationText = "Elige una carpeta de salida existente.";
inline constexpr const char* kBatchFolderFailedText = "No se pudo crear la carpeta del lote: {}";
inline constexpr const char* kNoFreeBatchFolderText = "No se pudo reservar una carpeta para el lote.";
inline constexpr const char* kSaveFailedText = "No se pudo guardar {}: {}";
inline constexpr const char* kNeedFfprobeText = "Hace falta ffprobe para montar clips automáticamente.";
inline constexpr const char* kNoDimensionsText = "El vídeo no tiene dimensiones o duración válidas.";

// Milliseconds since 1970 by the system clock, 0 before it.
std::uint64_t now_unix_ms();

// A new folder "clips-<unix_ms>-<n>" in destination, n from 0 up to 99: a
// name already taken (in the same millisecond) moves on to the next n.
tl::expected<std::filesystem::path, std::string> create_batch_folder(const std::filesystem::path& destination,
                                                                     std::uint64_t unix_ms);
tl::expected<std::filesystem::path, std::string> create_batch_folder(const std::filesystem::path& destination);

// The clip's own folder (one level, no parents), or the system's words.
tl::expected<std::filesystem::path, std::string> create_clip_folder(const std::filesystem::path& batch_folder,
                                                                    std::size_t index, std::uint64_t start_ms);

// Writes bytes beside target under a reserved temporary name
// ("{target}.tmp-{pid}-{n}-{token}.part") and renames it over target,
// so the target is whole or untouched. Error: kSaveFailedText with the target
// and the system's words.
tl::expected<void, std::string> save_batch_file(const std::filesystem::path& target, std::string_view bytes);

// The project document as the editor writes it, saved by save_batch_file.
tl::expected<void, std::string> save_batch_project(const std::filesystem::path& target,
                                                   const cvt::projectfile::ProjectFile& file);

// The probe of a clip's file: ffprobe's answer, which must have a picture
// size and a duration.
tl::expected<ffmpeg::MediaInfo, std::string> probe_batch_video(const std::string& path);

}  // namespace cvt::app::batch
