#pragma once
// Speech to text of one media file: FFmpeg makes a 16 kHz mono WAV and finds
// its silences, whisper-cli recognises the words.

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app.h"
#include "errors/error.h"
#include "whisper/result.h"

namespace cvt::app::whisper {

// The words (one per recogniser segment group), the language the recogniser
// reports and the silences, in milliseconds of the file. language is "auto",
// "es" or "en"; model is a catalogue id (absent or empty: the default). Sends
// "transcription://progress". Both temporary files (the WAV and the
// recogniser's result) are gone when it returns, whatever the outcome.
tl::expected<cvt::whisper::Transcription, Error> transcribe_clip_body(const app::App& app,
                                                                      const std::string& source_path,
                                                                      const std::string& language,
                                                                      const std::optional<std::string>& model);

// The silences FFmpeg's silencedetect finds in the audio file; empty when
// FFmpeg cannot be started. Never fails.
std::vector<project::SilenceDto> detect_silences(const std::string& ffmpeg, const std::string& audio_path);

}  // namespace cvt::app::whisper
