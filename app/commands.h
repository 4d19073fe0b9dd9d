/*
 * Gives the command bodies one shape, the one Body in command.h points to, so that they can be
 * called alike. A body reads its arguments from Args, which throws ArgError when a required one is
 * missing or one has the wrong type, and answers with JSON text or a sentence for the user. A new
 * body has to keep this signature even if it has no use for the App; hud_in_range and
 * waveform_peaks leave that parameter unnamed.
 */
#pragma once
// Every command body of the channel, by the subsystem that carries it out.

#include "command.h"

namespace cvt::app::cmd {

// project (app/commands/project.cpp)
Answer list_templates(App& app, const Args& args);
Answer apply_template(App& app, const Args& args);
Answer list_output_sizes(App& app, const Args& args);
Answer list_thumbnail_targets(App& app, const Args& args);
Answer apply_cut(App& app, const Args& args);
Answer cut_word(App& app, const Args& args);
Answer project_magnets(App& app, const Args& args);
Answer project_apply(App& app, const Args& args);
Answer project_op_catalog(App& app, const Args& args);
Answer list_platform_zones(App& app, const Args& args);
Answer check_platform_overlaps(App& app, const Args& args);

// projectfile (app/commands/projectfile.cpp)
Answer save_project(App& app, const Args& args);
Answer open_project(App& app, const Args& args);

// export (app/commands/export.cpp)
Answer export_clip(App& app, const Args& args);
Answer export_project(App& app, const Args& args);
Answer cancel_export(App& app, const Args& args);

// media (app/commands/media.cpp)
Answer probe_clip(App& app, const Args& args);
Answer mp4_check(App& app, const Args& args);
Answer mp4_rewrap(App& app, const Args& args);
Answer video_opening_wait(App& app, const Args& args);
Answer save_thumbnail(App& app, const Args& args);
Answer pick_clip(App& app, const Args& args);
Answer pick_image(App& app, const Args& args);
Answer pick_audio(App& app, const Args& args);

// shell (app/commands/shell.cpp)
Answer list_fonts(App& app, const Args& args);
Answer startup_clip(App& app, const Args& args);
Answer engine_status(App& app, const Args& args);
Answer check_update(App& app, const Args& args);
Answer install_update(App& app, const Args& args);
Answer changelog(App& app, const Args& args);

// transcription (app/commands/transcription.cpp)
Answer whisper_models(App& app, const Args& args);
// A batch with captions does not wait for a model: check_speech refuses it with kNoModelText
// unless the model's file is already installed.
Answer download_whisper_model(App& app, const Args& args);
Answer transcribe_clip(App& app, const Args& args);
Answer caption_cues(App& app, const Args& args);
Answer caption_style_default(App& app, const Args& args);

// analysis (app/commands/analysis.cpp)
Answer propose_webcam(App& app, const Args& args);
// Takes path, desdeMs, hastaMs, ancho and alto. The end must lie after the start, so an empty
// range is refused.
Answer hud_in_range(App& app, const Args& args);
// Takes only path, which must be a regular file.
Answer find_loud_moments(App& app, const Args& args);
// Takes path and buckets, and passes both on as they come.
Answer waveform_peaks(App& app, const Args& args);

// twitch (app/commands/twitch.cpp)
Answer twitch_status(App& app, const Args& args);
Answer twitch_start_login(App& app, const Args& args);
Answer twitch_finish_login(App& app, const Args& args);
Answer twitch_disconnect(App& app, const Args& args);
Answer parse_twitch_url(App& app, const Args& args);
Answer open_twitch_url(App& app, const Args& args);
Answer download_twitch_clip(App& app, const Args& args);
Answer twitch_recent_streams(App& app, const Args& args);
Answer twitch_stream_moments(App& app, const Args& args);

// vod (app/commands/vod.cpp)
Answer cached_twitch_vod(App& app, const Args& args);
Answer pick_vod_folder(App& app, const Args& args);
Answer plan_twitch_vod_download(App& app, const Args& args);
// While the running flag of the VOD download state is set, run_montage_batch refuses to start a
// batch.
Answer download_twitch_vod(App& app, const Args& args);
Answer cancel_twitch_vod_download(App& app, const Args& args);
Answer download_vod_audio(App& app, const Args& args);

// montage (app/commands/montage.cpp)
Answer montage_batch(App& app, const Args& args);
// The batch loop looks at the cancel state before each clip, so clips already finished stay ready
// and those not begun end as cancelled. Starting a batch clears the flag, so a cancel left over
// from before has no effect on it.
Answer cancel_montage_batch(App& app, const Args& args);

// assistant (app/commands/assistant.cpp)
Answer assistant_connectors(App& app, const Args& args);
Answer assistant_install(App& app, const Args& args);
Answer assistant_selftest(App& app, const Args& args);
Answer assistant_ask_once(App& app, const Args& args);
Answer assistant_open(App& app, const Args& args);
Answer assistant_send(App& app, const Args& args);
Answer assistant_close(App& app, const Args& args);
Answer assistant_stop(App& app, const Args& args);
Answer assistant_status(App& app, const Args& args);
Answer assistant_brief(App& app, const Args& args);
Answer assistant_check_ranges(App& app, const Args& args);
Answer assistant_check_captions(App& app, const Args& args);
Answer assistant_apply_corrections(App& app, const Args& args);

// pavilo (app/commands/pavilo.cpp)
Answer save_pavilo_settings(App& app, const Args& args);
Answer pavilo_status(App& app, const Args& args);
Answer pavilo_pair(App& app, const Args& args);
Answer pavilo_link_status(App& app, const Args& args);
Answer pavilo_precheck(App& app, const Args& args);
Answer pavilo_send_clip(App& app, const Args& args);
Answer send_to_pavilo(App& app, const Args& args);

}  // namespace cvt::app::cmd
