/*
 * Holds the fixed table of connectors and turns what is known about each program on this machine
 * into the JSON list of the connectors view. Lookups hand out pointers and views into that one
 * table, which is built once and then only read, so they stay valid for good. For the list,
 * connectors_json joins a table row with the caller's install state in a ConnectorRow, whose
 * Record gives the keys. The remaining functions word the user's sentences and split a program's
 * text into lines.
 */
#include "assistant/connectors.h"

#include "json/read.h"
#include "text/unicode_space.h"

namespace cvt::assistant {

namespace {

// One connector as the connectors view reads it, keys in its order.
struct ConnectorRow {
    // The text members are views: they borrow from the table and from the caller's version
    // strings, so a row must be serialised before those rows go away.
    std::string_view id;
    std::string_view name;
    std::string_view good_for;
    std::optional<std::string_view> not_good_for;
    std::string_view auth;
    bool session = false;
    bool memory = false;
    bool installed = false;
    bool answers = false;
    std::optional<std::string_view> version;
    bool installable = false;
};

}  // namespace

}  // namespace cvt::assistant

namespace cvt::json {

// Specialisations of Record have to live in cvt::json and come before the first to_json of the
// type, hence the namespace closed and reopened around it.
template <>
struct Record<assistant::ConnectorRow> {
    static constexpr std::string_view name = "ConnectorRow";
    static const auto& fields() {
        using R = assistant::ConnectorRow;
        // The quoted keys are what the front end reads, so a C++ member can be renamed freely but
        // a key cannot.
        static const auto f = std::make_tuple(
            field("id", &R::id), field("nombre", &R::name), field("sirve_para", &R::good_for),
            field("no_vale_para", &R::not_good_for), field("auth", &R::auth), field("sesion", &R::session),
            field("memoria", &R::memory), field("instalado", &R::installed), field("responde", &R::answers),
            field("version", &R::version), field("instalable", &R::installable));
        return f;
    }
};

}  // namespace cvt::json

namespace cvt::assistant {

namespace {

// Built on first use and never destroyed: threads may read it until exit.
const std::vector<Connector>& table() {
    // Values are matched to Connector's members by position. The first two are both optional text,
    // so swapping them would still compile: the winget id comes first, then the drawback shown to
    // the user. A row with no winget id, such as gemini, is listed as not installable.
    static const auto* rows = new std::vector<Connector>{
        {"Anthropic.ClaudeCode",
         std::nullopt,
         "claude",
         "Claude",
         {"claude.cmd", "claude.exe", "claude"},
         "Usa tu propia suscripción de Claude. No se paga aparte, pero gasta de tus límites.",
         ConnectorAuth::subscription,
         ConnectorKind::claude},
        {"OpenAI.Codex",
         std::nullopt,
         "codex",
         "ChatGPT",
         {"codex.cmd", "codex.exe", "codex"},
         "Usa tu propia cuenta de ChatGPT. No se paga aparte, pero gasta de tus límites.",
         ConnectorAuth::subscription,
         ConnectorKind::codex},
        {"MoonshotAI.KimiCLI",
         std::nullopt,
         "kimi",
         "Kimi",
         {"kimi.exe", "kimi.cmd", "kimi"},
         "Entra con tu cuenta de Moonshot.",
         ConnectorAuth::subscription,
         ConnectorKind::other},
        {std::nullopt,
         "Hay que instalarlo a mano: necesita Node.",
         "gemini",
         "Gemini",
         {"gemini.cmd", "gemini.exe", "gemini"},
         "1.000 peticiones al día gratis con una cuenta de Google.",
         ConnectorAuth::subscription,
         ConnectorKind::other},
        {"Ollama.Ollama",
         "Vale para corregir texto; para lo demás se queda corto.",
         "ollama",
         "Modelo local",
         {"ollama.exe", "ollama"},
         "Nada sale de tu equipo.",
         ConnectorAuth::local,
         ConnectorKind::other},
    };
    return *rows;
}

}  // namespace

std::span<const Connector> connectors() { return table(); }

// A plain scan in table order. "claude" gives the first row, while "Claude" is a display name and
// gives null.
const Connector* find_connector(std::string_view id) {
    for (const auto& c : table()) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// With no default case, the compiler can warn when a new ConnectorAuth value has no word here.
std::string_view auth_word(ConnectorAuth a) {
    switch (a) {
        case ConnectorAuth::subscription: return "suscripcion";
        case ConnectorAuth::api_key: return "clave";
        case ConnectorAuth::local: return "local";
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer.
    return "suscripcion";
}

std::string connector_not_installed_text(std::string_view connector_name) {
    return std::string(connector_name) + " no está instalado";
}

std::string connector_start_failed_text(std::string_view connector_name, std::string_view why) {
    return "No se pudo arrancar " + std::string(connector_name) + ": " + std::string(why);
}

std::string connector_unreadable_text(std::string_view connector_name) {
    return std::string(connector_name) + " contestó algo que no se entiende";
}

std::string message_not_sent_text(std::string_view why) { return "No se pudo enviar: " + std::string(why); }

// Each row must carry a connector, since the pointer is followed without a test. Output keeps the
// order of the rows given, and an empty vector gives no rows.
std::string connectors_json(const std::vector<ConnectorInfo>& rows) {
    std::vector<ConnectorRow> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        const Connector& c = *r.connector;
        ConnectorRow& row = out.emplace_back();
        row.id = c.id;
        row.name = c.nombre;
        row.good_for = c.sirve_para;
        row.not_good_for = c.not_good_for;
        row.auth = auth_word(c.auth);
        row.session = c.kind == ConnectorKind::claude;
        // Codex counts as having memory though not a session: it resumes its own thread between
        // separate one-shot questions.
        row.memory = c.kind == ConnectorKind::claude || c.kind == ConnectorKind::codex;
        row.installed = r.instalado;
        // Installed but without a version means the program is there and did not answer: instalado
        // is true, responde false. A version on a row not marked installed is ignored.
        row.answers = r.instalado && r.version.has_value();
        // This view points into the caller's string. It holds because the loop takes each row by
        // reference; a copy would die at the end of the turn, before to_json reads it.
        if (r.instalado && r.version) row.version = *r.version;
        row.installable = c.winget_id.has_value();
    }
    return json::to_json(out);
}

// For "a\n\n b" from 0, the first call gives "a" and leaves from at 2. The second skips the empty
// line at 2, gives "b" and leaves from at 6, past the size of 5, so the third gives none.
std::optional<std::string> next_nonblank_line(std::string_view text, std::size_t& from) {
    while (from <= text.size()) {
        auto nl = text.find('\n', from);
        auto end = nl == std::string_view::npos ? text.size() : nl;
        auto line = text::trim_unicode_space(text.substr(from, end - from));
        // Stepping past the newline also ends the loop: on a last line without one, from becomes
        // size + 1. It must move before the return, or the next call would give the same line
        // again.
        from = end + 1;
        if (!line.empty()) return std::string(line);
    }
    return std::nullopt;
}

}  // namespace cvt::assistant
