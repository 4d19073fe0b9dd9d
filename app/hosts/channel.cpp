/*
 * Builds the script that gives the page its __CORVANTA__ object, and reads and writes the messages
 * that pass between page and host. A call leaves the page as JSON with a key; read_message checks
 * it and yields a Message, and the answer returns through envelope, which the script unwraps into
 * a value or a thrown error. Events travel through event_envelope or straight to __deliver. The
 * remaining helpers serve file requests: path encoding, byte ranges and MIME types.
 */
#include "hosts/channel.h"

#include <charconv>

#include "json/writer.h"
#include "projectfile/project_file.h"
#include "text/ascii.h"

namespace cvt::app::channel {

namespace {

// The part both transports share. TRANSPORT defines post(message) -> promise
// of the envelope text, fileUrl(path) and startEvents(deliver).
constexpr std::string_view kBridgeHead = R"JS((() => {
  "use strict";
  const key = __KEY__;
  const handlers = new Map();
  const encodePath = (p) => String(p).split("/").map(encodeURIComponent).join("/");
)JS";

// The promise is registered under its id before the message is posted, so even an immediate answer
// finds it. settle removes the entry first, which makes a second answer for the same id harmless,
// and a late refusal rejects only a call still waiting. Answer text that is not JSON becomes a
// failed envelope, so the caller is not left hanging.
constexpr std::string_view kWindowTransport = R"JS(
  // The window takes a message at once and answers it later through
  // __answer, as it delivers events. A call is known by this page's own
  // mark and its number: an answer meant for an earlier page of the view
  // is none of this page's.
  const pageMark = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join("");
  let calls = 0;
  const waiting = new Map();
  const settle = (id, env) => {
    const done = waiting.get(id);
    if (!done) return;
    waiting.delete(id);
    done(env);
  };
  const post = (msg) =>
    new Promise((resolve, reject) => {
      calls += 1;
      const id = pageMark + "-" + calls;
      waiting.set(id, resolve);
      const refused = (err) => {
        if (waiting.delete(id)) reject(err);
      };
      try {
        window.webkit.messageHandlers.cvt.postMessage(JSON.stringify(Object.assign({ call: id }, msg))).then(
          // Empty once taken; a message refused on arrival is answered here.
          (taken) => { if (typeof taken === "string" && taken !== "") settle(id, JSON.parse(taken)); },
          refused);
      } catch (err) {
        refused(err);
      }
    });
  const answer = (id, text) => {
    let env;
    try {
      env = JSON.parse(text);
    } catch (err) {
      env = { ok: false, error: String(err) };
    }
    settle(id, env);
  };
  const fileUrl = (path) => __MEDIA__ + encodePath(path.startsWith("/") ? path : "/" + path);
  const startEvents = () => {};
  const closable = true;
  const host = "window";
)JS";

// Read before anything else runs: the token leaves the address bar (and so
// the history and any shared link) at once.
constexpr std::string_view kServeToken = R"JS((() => {
    const url = new URL(location.href);
    const given = url.searchParams.get("token");
    if (given === null) {
      try { return sessionStorage.getItem("cvt_token") ?? ""; } catch { return ""; }
    }
    url.searchParams.delete("token");
    history.replaceState(history.state, "", url.pathname + url.search + url.hash);
    try { sessionStorage.setItem("cvt_token", given); } catch {}
    return given;
  })())JS";

// Replies bring pairs of path and media id. mediaKnown rises only for a path not seen before, so
// it equals the map's size and tells the host, as media_from, how many the page already has.
// fileUrl can name a file only after a reply has brought its id; until then it uses "-".
// EventSource cannot send custom headers, so the token goes in its URL.
constexpr std::string_view kServeTransport = R"JS(
  const mediaIds = new Map();
  let mediaKnown = 0;
  const post = async (msg) => {
    const r = await fetch("/__cvt/call", {
      method: "POST",
      credentials: "omit",
      headers: { "Content-Type": "application/json", "X-Corvanta-Token": key },
      body: JSON.stringify(Object.assign({ media_from: mediaKnown }, msg)),
    });
    const text = await r.text();
    if (!r.ok) {
      // A refusal the host explains (a body too large) reaches the caller as
      // its own text.
      let refused = null;
      try { refused = JSON.parse(text); } catch {}
      if (refused && refused.ok === false) return refused;
      throw new Error("HTTP " + r.status);
    }
    const env = JSON.parse(text);
    for (const [path, id] of env.media ?? []) {
      if (!mediaIds.has(path)) {
        mediaIds.set(path, id);
        mediaKnown += 1;
      }
    }
    return env;
  };
  const fileUrl = (path) =>
    "/__cvt/media/" + encodeURIComponent(mediaIds.get(String(path)) ?? "-") + "?token=" + encodeURIComponent(key);
  const startEvents = (deliver) => {
    const source = new EventSource("/__cvt/events?token=" + encodeURIComponent(key));
    source.onmessage = (e) => {
      const m = JSON.parse(e.data);
      deliver(m.event, m.payload);
    };
  };
  const answer = null;
  const closable = false;
  const host = "browser";
)JS";

// startEvents comes last because deliver uses call, which is defined after it. deliver walks a
// copy of the handlers, so one may unsubscribe while running, and one that throws does not stop
// the others. A failed call throws the envelope's error text itself, not an Error object. The
// replaced alert and confirm return promises: a page must await confirm, since the promise itself
// is always truthy.
constexpr std::string_view kBridgeTail = R"JS(
  const deliver = (event, payload) => {
    const set = handlers.get(event);
    // A page that does not take part in closing lets the window close.
    if (event === "shell://close-requested" && !(set && set.size)) {
      call({ kind: "close" });
      return;
    }
    if (!set) return;
    for (const h of [...set]) {
      try { h(payload); } catch (err) { console.error(err); }
    }
  };
  const call = (msg) =>
    post(Object.assign({ key }, msg)).then((reply) => {
      const env = typeof reply === "string" ? JSON.parse(reply) : reply;
      if (env.ok) return env.value;
      throw env.error;
    });
  const shell = Object.freeze({
    invoke: (command, args) => call({ kind: "invoke", command: String(command), args: args ?? {} }),
    listen: (event, handler) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return () => handlers.get(event)?.delete(handler);
    },
    fileUrl,
    host,
    ...(closable ? { close: () => call({ kind: "close" }) } : {}),
    ...(answer ? { __answer: answer } : {}),
    __deliver: deliver,
  });
  Object.defineProperty(window, "__CORVANTA__", { value: shell, enumerable: false });
  window.alert = (text) => call({ kind: "alert", text: String(text ?? "") }).then(() => undefined);
  window.confirm = (text) => call({ kind: "confirm", text: String(text ?? "") }).then((v) => v === true);
  startEvents(deliver);
})();
)JS";

}  // namespace

// The head opens the function that the tail closes, so the three pieces must be joined in this
// order. The window's script carries the key as a quoted string; the browser's gets an expression
// that finds the token when the page loads, and invoke_key goes unused.
std::string bridge_script(Transport transport, std::string_view invoke_key, std::string_view media_base) {
    std::string quoted;
    json::append_escaped(quoted, invoke_key);
    std::string head(kBridgeHead);
    head.replace(head.find("__KEY__"), 7, transport == Transport::Window ? quoted : std::string(kServeToken));
    std::string body(transport == Transport::Window ? kWindowTransport : kServeTransport);
    // Only the window transport has this placeholder; 9 is its length, as 7 is that of __KEY__.
    if (auto at = body.find("__MEDIA__"); at != std::string::npos) {
        std::string base;
        json::append_escaped(base, media_base);
        body.replace(at, 9, base);
    }
    return head + body + std::string(kBridgeTail);
}

static_assert(kMaxMessageBytes > cvt::projectfile::kMaxProjectBytes + 4096,
              "a message holds the largest project that opening accepts");

// The shift turns bytes into whole units of 1,048,576: 67,108,864 bytes would read as 64 MB.
std::string message_too_large_text() {
    return "La petición es demasiado grande: el editor acepta hasta " + std::to_string(kMaxMessageBytes >> 20) +
           " MB de una vez.";
}

// A successful answer is inserted as it is, so it must already be valid JSON: 5 gives
// {"ok":true,"value":5}. An error is plain text and is quoted and escaped here.
std::string envelope(const Answer& answer) {
    if (answer) return "{\"ok\":true,\"value\":" + *answer + "}";
    std::string out = "{\"ok\":false,\"error\":";
    json::append_escaped(out, answer.error());
    out += "}";
    return out;
}

// The event name is escaped, but the payload must already be JSON.
std::string event_envelope(std::string_view event, const std::string& payload) {
    std::string out = "{\"event\":";
    json::append_escaped(out, event);
    out += ",\"payload\":" + payload + "}";
    return out;
}

// Different lengths fail at once. With equal lengths every byte is compared, so the time taken
// does not show where the first difference lies.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<Message> read_message(std::string_view text, std::string_view key) {
    auto v = json::parse(text);
    if (!v) return std::nullopt;
    return read_message(std::move(*v), key);
}

// The key is checked before any other field is looked at, and a missing or wrong one gives the
// same empty result as a malformed message. Optional fields of the wrong type or size are ignored
// instead, leaving the Message's defaults.
std::optional<Message> read_message(json::Value&& parsed, std::string_view key) {
    const json::Value* v = &parsed;
    if (!v->is_object()) return std::nullopt;
    const json::Value* k = v->find("key");
    if (!k || !k->is_string() || !same_secret(k->as_string(), key)) return std::nullopt;
    const json::Value* kind = v->find("kind");
    if (!kind || !kind->is_string()) return std::nullopt;
    Message m;
    if (const json::Value* call = v->find("call");
        call && call->is_string() && call->as_view().size() <= kMaxCallMark) {
        m.call = call->as_string();
    }
    if (const json::Value* from = v->find("media_from"); from && from->is_number()) {
        const double n = from->as_number();
        // The bounds come before the cast, because converting a negative or oversized double to an
        // integer is undefined.
        if (n >= 0 && n <= 1e9) m.media_from = static_cast<std::size_t>(n);
    }
    if (kind->as_string() == "invoke") {
        const json::Value* c = v->find("command");
        if (!c || !c->is_string()) return std::nullopt;
        m.kind = Message::Kind::Invoke;
        m.command = c->as_string();
        // Taken, not copied: a save's arguments are the whole project.
        m.args = json::Value::object();
        auto members = parsed.members();
        // Searches from the back, so the last "args" counts if the object holds several. If that
        // one is not an object, the command still runs, with empty arguments.
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
            if (it->first != "args") continue;
            if (it->second.is_object()) m.args = std::move(it->second);
            break;
        }
        return m;
    }
    if (kind->as_string() == "close") {
        m.kind = Message::Kind::Close;
        return m;
    }
    // The kinds left both need a text, so close, which has none, must be handled above.
    const json::Value* t = v->find("text");
    if (!t || !t->is_string()) return std::nullopt;
    m.text = t->as_string();
    if (kind->as_string() == "alert") {
        m.kind = Message::Kind::Alert;
        return m;
    }
    if (kind->as_string() == "confirm") {
        m.kind = Message::Kind::Confirm;
        return m;
    }
    return std::nullopt;
}

// Fails as a whole on a broken escape or a NUL byte, whether raw or written as %00, so a C call
// cannot see a shorter path than the one checked. A plus sign stays a plus sign.
std::optional<std::string> percent_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" fails, while "%4A" gives 4 * 16 + 10 =
            // 74, the letter J.
            if (i + 2 >= s.size()) return std::nullopt;
            int h = hex(s[i + 1]), l = hex(s[i + 2]);
            if (h < 0 || l < 0) return std::nullopt;
            c = static_cast<char>(h * 16 + l);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

// Works on bytes, so "ñ" in UTF-8 becomes %C3%B1. Slashes stay plain to keep the path's segments,
// and a percent sign is itself escaped, so percent_decode restores the path. The unsigned type
// keeps the table index between 0 and 15 for bytes above 127.
std::string percent_encode_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Accepts a single range and returns both ends inclusive, always within the file. An empty file
// has no valid range, and refusing it here also keeps size - 1 from wrapping round. Several
// ranges, stray characters and numbers that overflow give nothing.
std::optional<ByteRange> parse_range(std::string_view h, std::uint64_t size) {
    constexpr std::string_view kPrefix = "bytes=";
    if (h.substr(0, kPrefix.size()) != kPrefix || size == 0) return std::nullopt;
    h.remove_prefix(kPrefix.size());
    auto dash = h.find('-');
    if (dash == std::string_view::npos || h.find(',') != std::string_view::npos) return std::nullopt;
    auto num = [](std::string_view t, std::uint64_t& out) {
        if (t.empty()) return false;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        return ec == std::errc() && p == t.data() + t.size();
    };
    std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
    ByteRange r;
    if (a.empty()) {
        std::uint64_t suffix = 0;
        if (!num(b, suffix) || suffix == 0) return std::nullopt;
        // A suffix asks for the last bytes: in a file of 1000, "bytes=-200" gives 800 to 999, and
        // "bytes=-5000" gives the whole file.
        r.first = suffix >= size ? 0 : size - suffix;
        r.last = size - 1;
        return r;
    }
    if (!num(a, r.first) || r.first >= size) return std::nullopt;
    if (b.empty()) {
        r.last = size - 1;
    } else {
        if (!num(b, r.last) || r.last < r.first) return std::nullopt;
        // An end past the file is cut, not refused: with 1000 bytes, "bytes=900-2000" gives 900 to
        // 999.
        if (r.last >= size) r.last = size - 1;
    }
    return r;
}

// Judges by the text after the last dot of the whole path, ignoring ASCII case. A dot in a folder
// name does no harm: "/a.b/clip" yields "b/clip", which matches nothing and falls through to the
// generic type.
std::string_view media_mime(std::string_view path) {
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string ext = text::ascii_lower(path.substr(dot + 1));
    if (ext == "mp4" || ext == "m4v") return "video/mp4";
    if (ext == "webm") return "video/webm";
    if (ext == "mkv") return "video/x-matroska";
    if (ext == "mov") return "video/quicktime";
    if (ext == "m4a") return "audio/mp4";
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "wav") return "audio/wav";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "ttf") return "font/ttf";
    if (ext == "otf") return "font/otf";
    if (ext == "woff") return "font/woff";
    if (ext == "woff2") return "font/woff2";
    return "application/octet-stream";
}

}  // namespace cvt::app::channel
