/*
 * Pairs each command name with the function that answers it and with the way that function is run.
 * A row gives the name, whether the command is a task, the text that goes before the reason if its
 * work dies, the handler, and optionally the mark for a worker of its own. In these rows a
 * synchronous command has an empty text, and only synchronous commands carry the mark. The rows
 * are built once and shared by every caller.
 */
#include "commands.h"
#include "dispatcher.h"

namespace cvt::app {

namespace {

// What a task command answers, before the reason, when its work dies.
constexpr std::string_view kExportInterrupted = "La exportación se interrumpió: ";
// Each of these texts ends in a colon and a space because the reason follows it directly; without
// the space the two would run together.
constexpr std::string_view kRewrapInterrupted = "El arreglo se interrumpió: ";
// Used by save_thumbnail alone: save_project is synchronous, so its row has no such text.
constexpr std::string_view kSaveInterrupted = "El guardado se interrumpió: ";
// Covers transcribe_clip but not download_whisper_model, which is synchronous and runs on its own
// worker.
constexpr std::string_view kTranscriptionEnded = "La tarea de transcripción terminó inesperadamente: ";
constexpr std::string_view kWebcamSearchInterrupted = "La búsqueda de la webcam se interrumpió: ";
constexpr std::string_view kHudReadInterrupted = "La lectura del HUD se interrumpió: ";
// Shared by momentos_por_sonido and twitch_stream_moments, so the wording must suit both a local
// file and a stream.
constexpr std::string_view kAnalysisInterrupted = "El análisis se interrumpió: ";
constexpr std::string_view kAudioReadInterrupted = "La lectura del audio se interrumpió: ";
// Both halves of the login, start and finish, answer with this, so the user reads the same
// sentence whichever half dies.
constexpr std::string_view kLoginInterrupted = "El inicio de sesión se interrumpió: ";
// Shared by the clip, the broadcast and the audio-only download; a change here shows in all three.
constexpr std::string_view kDownloadInterrupted = "La descarga se interrumpió: ";
// Serves two unrelated commands, twitch_recent_streams and assistant_ask_once, so it has to stay
// neutral about what was asked.
constexpr std::string_view kQueryInterrupted = "La consulta se interrumpió: ";
constexpr std::string_view kBatchInterrupted = "El lote se interrumpió: ";
// Belongs to assistant_install; install_update is a task too, but its row leaves the text empty.
constexpr std::string_view kInstallInterrupted = "La instalación se interrumpió: ";
constexpr std::string_view kTestInterrupted = "La prueba se interrumpió: ";
constexpr std::string_view kPairingInterrupted = "La vinculación se interrumpió: ";
// Belongs to pavilo_precheck; the tasks check_update and pavilo_link_status have an empty text
// instead.
constexpr std::string_view kCheckInterrupted = "La comprobación se interrumpió: ";
// Shared by pavilo_send_clip and send_to_pavilo.
constexpr std::string_view kSendInterrupted = "El envío se interrumpió: ";

// Synchronous commands that answer from a worker of their own (see
// CommandSpec::own_worker).
constexpr bool kOwnWorker = true;

}  // namespace

// The static local is filled on the first call, and C++ makes that safe when several threads call
// at once. Values are matched to CommandSpec by position, so a new field in the middle would shift
// every row. The quoted name is the command's own and may differ from its handler: "mp4_rehacer"
// runs cmd::mp4_rewrap and "hud_en_tramo" runs cmd::hud_in_range, so renaming a function leaves
// the command name as it was. The three cancel_ commands and assistant_stop all carry kOwnWorker.
const std::vector<CommandSpec>& command_table() {
    static const std::vector<CommandSpec> table = {
        {"list_templates", false, "", cmd::list_templates},
        {"apply_template", false, "", cmd::apply_template},
        {"list_output_sizes", false, "", cmd::list_output_sizes},
        {"list_thumbnail_targets", false, "", cmd::list_thumbnail_targets},
        {"apply_cut", false, "", cmd::apply_cut},
        {"cut_word", false, "", cmd::cut_word},
        {"project_magnets", false, "", cmd::project_magnets},
        {"project_apply", false, "", cmd::project_apply},
        {"project_op_catalog", false, "", cmd::project_op_catalog},
        {"list_platform_zones", false, "", cmd::list_platform_zones},
        {"check_platform_overlaps", false, "", cmd::check_platform_overlaps},
        {"save_project", false, "", cmd::save_project},
        {"open_project", false, "", cmd::open_project},
        {"export_clip", true, kExportInterrupted, cmd::export_clip},
        {"export_project", true, kExportInterrupted, cmd::export_project},
        {"cancel_export", false, "", cmd::cancel_export, kOwnWorker},
        {"probe_clip", false, "", cmd::probe_clip, kOwnWorker},
        {"mp4_revisar", false, "", cmd::mp4_check},
        {"mp4_rehacer", true, kRewrapInterrupted, cmd::mp4_rewrap},
        {"espera_al_abrir_video", false, "", cmd::video_opening_wait},
        {"save_thumbnail", true, kSaveInterrupted, cmd::save_thumbnail},
        {"pick_clip", false, "", cmd::pick_clip},
        {"pick_image", false, "", cmd::pick_image},
        {"pick_audio", false, "", cmd::pick_audio},
        {"list_fonts", false, "", cmd::list_fonts},
        {"startup_clip", false, "", cmd::startup_clip},
        {"engine_status", false, "", cmd::engine_status, kOwnWorker},
        {"check_update", true, "", cmd::check_update},
        {"install_update", true, "", cmd::install_update},
        {"changelog", false, "", cmd::changelog, kOwnWorker},
        {"whisper_models", false, "", cmd::whisper_models},
        {"download_whisper_model", false, "", cmd::download_whisper_model, kOwnWorker},
        {"transcribe_clip", true, kTranscriptionEnded, cmd::transcribe_clip},
        {"caption_cues", false, "", cmd::caption_cues},
        {"caption_style_default", false, "", cmd::caption_style_default},
        {"propose_webcam", true, kWebcamSearchInterrupted, cmd::propose_webcam},
        {"hud_en_tramo", true, kHudReadInterrupted, cmd::hud_in_range},
        {"momentos_por_sonido", true, kAnalysisInterrupted, cmd::find_loud_moments},
        {"waveform_peaks", true, kAudioReadInterrupted, cmd::waveform_peaks},
        {"twitch_status", false, "", cmd::twitch_status},
        {"twitch_start_login", true, kLoginInterrupted, cmd::twitch_start_login},
        {"twitch_finish_login", true, kLoginInterrupted, cmd::twitch_finish_login},
        {"twitch_disconnect", false, "", cmd::twitch_disconnect, kOwnWorker},
        {"parse_twitch_url", false, "", cmd::parse_twitch_url},
        {"open_twitch_url", false, "", cmd::open_twitch_url},
        {"download_twitch_clip", true, kDownloadInterrupted, cmd::download_twitch_clip},
        {"twitch_recent_streams", true, kQueryInterrupted, cmd::twitch_recent_streams},
        {"twitch_stream_moments", true, kAnalysisInterrupted, cmd::twitch_stream_moments},
        {"cached_twitch_vod", false, "", cmd::cached_twitch_vod},
        {"pick_vod_folder", false, "", cmd::pick_vod_folder},
        {"plan_twitch_vod_download", false, "", cmd::plan_twitch_vod_download},
        {"download_twitch_vod", true, kDownloadInterrupted, cmd::download_twitch_vod},
        {"cancel_twitch_vod_download", false, "", cmd::cancel_twitch_vod_download, kOwnWorker},
        {"descargar_audio_vod", true, kDownloadInterrupted, cmd::download_vod_audio},
        {"montage_batch", true, kBatchInterrupted, cmd::montage_batch},
        {"cancel_montage_batch", false, "", cmd::cancel_montage_batch, kOwnWorker},
        {"assistant_connectors", false, "", cmd::assistant_connectors, kOwnWorker},
        {"assistant_install", true, kInstallInterrupted, cmd::assistant_install},
        {"assistant_selftest", true, kTestInterrupted, cmd::assistant_selftest},
        {"assistant_ask_once", true, kQueryInterrupted, cmd::assistant_ask_once},
        {"assistant_open", false, "", cmd::assistant_open},
        {"assistant_send", false, "", cmd::assistant_send, kOwnWorker},
        {"assistant_close", false, "", cmd::assistant_close},
        {"assistant_stop", false, "", cmd::assistant_stop, kOwnWorker},
        {"assistant_status", false, "", cmd::assistant_status},
        {"assistant_brief", false, "", cmd::assistant_brief},
        {"assistant_check_ranges", false, "", cmd::assistant_check_ranges},
        {"assistant_check_captions", false, "", cmd::assistant_check_captions},
        {"assistant_apply_corrections", false, "", cmd::assistant_apply_corrections},
        {"save_pavilo_settings", false, "", cmd::save_pavilo_settings},
        {"pavilo_status", false, "", cmd::pavilo_status},
        {"pavilo_pair", true, kPairingInterrupted, cmd::pavilo_pair},
        {"pavilo_link_status", true, "", cmd::pavilo_link_status},
        {"pavilo_precheck", true, kCheckInterrupted, cmd::pavilo_precheck},
        {"pavilo_send_clip", true, kSendInterrupted, cmd::pavilo_send_clip},
        {"send_to_pavilo", true, kSendInterrupted, cmd::send_to_pavilo},
    };
    // Callers get a reference to the one table, which is const and never grows, so a pointer to a
    // row stays good for as long as the program runs its normal work.
    return table;
}

}  // namespace cvt::app
