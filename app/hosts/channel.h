#pragma once
// What the window and the loopback host share: the page's shell object (the
// script that carries the invoke key), the answer envelope, and the
// local-file URLs through which the page plays any video or image.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command.h"
#include "json/value.h"

namespace cvt::app::channel {

enum class Transport { Window, Serve };

// The page's start-up script: defines window.__CORVANTA__ {invoke, listen,
// fileUrl} and replaces window.alert and window.confirm by the native boxes
// (confirm answers a promise of the user's choice). In the window it also
// carries close(): the page's consent to a close it was asked about
// through the "shell://close-requested" event. `media_base` is where the
// window's fileUrl(path) points (the media server's base address).
//
// The loopback host's script holds no secret, so it may be served to
// anyone: the page takes the host's token from its start address once
// (keeping it for reloads in the tab's session storage) and drops it from
// the address bar; the token goes in a request header with every call, in
// the URL of the event stream, and is the call's key. fileUrl(path) names a
// file by the id its grant was given, learnt from the "media" list that
// call answers carry ([[path, id], ...], the grants from the message's
// "media_from" on). `invoke_key` is unused there.
std::string bridge_script(Transport transport, std::string_view invoke_key, std::string_view media_base = {});

// The request header that carries the loopback host's token.
inline constexpr std::string_view kTokenHeader = "x-corvanta-token";

// The longest message a host takes from the page: the largest project a
// save may send (any document opening accepts) with the envelope around it.
inline constexpr std::size_t kMaxMessageBytes = (64u << 20) + (1u << 20);
// The rejection of a longer one.
std::string message_too_large_text();

// {"ok":true,"value":ANSWER} or {"ok":false,"error":TEXT}.
std::string envelope(const Answer& answer);

// {"event":NAME,"payload":PAYLOAD}: an event as the loopback host streams it
// and the invoke host writes it, one per line. `payload` is JSON already.
std::string event_envelope(std::string_view event, const std::string& payload);

// One message from the page.
struct Message {
    enum class Kind { Invoke, Alert, Confirm, Close } kind = Kind::Invoke;
    std::string command;                    // Invoke
    json::Value args;                       // Invoke: the argument object
    std::string text;                       // Alert, Confirm
    std::optional<std::size_t> media_from;  // grants the page already knows
    std::string call;                       // the window's mark of the call, given back with its answer
};

// The longest mark of a call the window takes.
inline constexpr std::size_t kMaxCallMark = 64;

// Reads a message; nothing when it is malformed or its key is not `key`
// (compared in constant time).
std::optional<Message> read_message(std::string_view text, std::string_view key);
// The argument object is taken from `v`.
std::optional<Message> read_message(json::Value&& v, std::string_view key);

bool same_secret(std::string_view a, std::string_view b);

// Percent-decoding of a URL path or query value ("+" stays "+"); nothing
// when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view s);
std::string percent_encode_path(std::string_view path);

// A single "bytes=FIRST-[LAST]" or "bytes=-SUFFIX" range over a file of
// `size` bytes, as [first, last] inclusive; nothing for anything else or an
// unsatisfiable range.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size);

// The content type a local media file is served with, from its extension.
std::string_view media_mime(std::string_view path);

}  // namespace cvt::app::channel
