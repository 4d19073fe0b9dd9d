#pragma once
// A failure a caller can decide on by its kind, while the user still reads
// the text: rewording a sentence must never change what a caller does.

#include <string>
#include <utility>

namespace cvt {

enum class ErrorKind {
    // Every failure no caller tells apart: shown, and that is all.
    failed,
    // The recogniser heard no speech; a batch goes on without captions.
    no_speech,
    // The user (or the batch) cancelled; any partial result stays.
    cancelled,
};

struct Error {
    ErrorKind kind = ErrorKind::failed;
    std::string text;

    Error() = default;
    // Implicit so that a plain failure is still returned as its sentence.
    Error(std::string t) : text(std::move(t)) {}  // NOLINT(google-explicit-constructor)
    Error(ErrorKind k, std::string t) : kind(k), text(std::move(t)) {}
};

}  // namespace cvt
