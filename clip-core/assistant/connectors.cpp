#include "assistant/connectors.h"

#include "json/writer.h"
#include "text/unicode_space.h"

namespace cvt::assistant {

namespace {

// Built on first use and never destroyed: threads may read it until exit.
const std::vector<Connector>& table() {
    static const auto* rows = new std::vector<Connector>{
        {"Anthropic.ClaudeCode", std::nullopt, "claude", "Claude", {"claude.cmd", "claude.exe", "claude"},
         "Usa tu propia suscripción de Claude. No se paga aparte, pero gasta de tus límites.",
         ConnectorAuth::subscription, ConnectorKind::claude},
        {"OpenAI.Codex", std::nullopt, "codex", "ChatGPT", {"codex.cmd", "codex.exe", "codex"},
         "Usa tu propia cuenta de ChatGPT. No se paga aparte, pero gasta de tus límites.",
         ConnectorAuth::subscription, ConnectorKind::codex},
        {"MoonshotAI.KimiCLI", std::nullopt, "kimi", "Kimi", {"kimi.exe", "kimi.cmd", "kimi"},
         "Entra con tu cuenta de Moonshot.", ConnectorAuth::subscription, ConnectorKind::other},
        {std::nullopt, "Hay que instalarlo a mano: necesita Node.", "gemini", "Gemini",
         {"gemini.cmd", "gemini.exe", "gemini"}, "1.000 peticiones al día gratis con una cuenta de Google.",
         ConnectorAuth::subscription, ConnectorKind::other},
        {"Ollama.Ollama", "Vale para corregir texto; para lo demás se queda corto.", "ollama", "Modelo local",
         {"ollama.exe", "ollama"}, "Nada sale de tu equipo.", ConnectorAuth::local, ConnectorKind::other},
    };
    return *rows;
}

void opt_string(json::Writer& w, const std::optional<std::string_view>& s) {
    if (s) w.string(*s);
    else w.null();
}

}  // namespace

std::span<const Connector> connectors() { return table(); }

const Connector* find_connector(std::string_view id) {
    for (const auto& c : table()) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

std::string_view auth_word(ConnectorAuth a) {
    switch (a) {
        case ConnectorAuth::subscription: return "suscripcion";
        case ConnectorAuth::api_key: return "clave";
        case ConnectorAuth::local: return "local";
    }
    return "suscripcion";
}

std::string connectors_json(const std::vector<ConnectorInfo>& rows) {
    json::Writer w;
    w.begin_array();
    for (const auto& r : rows) {
        const Connector& c = *r.connector;
        w.begin_object();
        w.key("id");
        w.string(c.id);
        w.key("nombre");
        w.string(c.nombre);
        w.key("sirve_para");
        w.string(c.sirve_para);
        w.key("no_vale_para");
        opt_string(w, c.no_vale_para);
        w.key("auth");
        w.string(auth_word(c.auth));
        w.key("sesion");
        w.boolean(c.kind == ConnectorKind::claude);
        w.key("memoria");
        w.boolean(c.kind == ConnectorKind::claude || c.kind == ConnectorKind::codex);
        w.key("instalado");
        w.boolean(r.instalado);
        w.key("responde");
        w.boolean(r.instalado && r.version.has_value());
        w.key("version");
        opt_string(w, r.instalado ? std::optional<std::string_view>(r.version) : std::nullopt);
        w.key("instalable");
        w.boolean(c.winget_id.has_value());
        w.end_object();
    }
    w.end_array();
    return w.take();
}

std::optional<std::string> next_nonblank_line(std::string_view text, std::size_t& from) {
    while (from <= text.size()) {
        auto nl = text.find('\n', from);
        auto end = nl == std::string_view::npos ? text.size() : nl;
        auto line = text::trim_unicode_space(text.substr(from, end - from));
        from = end + 1;
        if (!line.empty()) return std::string(line);
    }
    return std::nullopt;
}

}  // namespace cvt::assistant
