#pragma once
// The AI command-line tools the assistant drives ("connectors"): a fixed
// table, constant for the life of the program, in the order of every listing.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvt::assistant {

enum class ConnectorAuth { subscription = 0, api_key = 1, local = 2 };

// claude keeps a conversation open; codex resumes its own thread between
// one-shot questions; the others answer one-shot questions only.
enum class ConnectorKind { claude, codex, other };

struct Connector {
    std::optional<std::string_view> winget_id;
    std::optional<std::string_view> not_good_for;
    std::string_view id;
    std::string_view nombre;
    std::vector<std::string_view> executables;  // tried in this order
    std::string_view sirve_para;
    ConnectorAuth auth = ConnectorAuth::subscription;
    ConnectorKind kind = ConnectorKind::other;
};

std::span<const Connector> connectors();

// The row whose id is exactly this text (case-sensitive), or null.
const Connector* find_connector(std::string_view id);

std::string_view auth_word(ConnectorAuth a);

// The user's sentences about a connector's program, by the connector's name.
std::string connector_not_installed_text(std::string_view connector_name);
std::string connector_start_failed_text(std::string_view connector_name, std::string_view why);
std::string connector_unreadable_text(std::string_view connector_name);
// Writing the user's message to the program failed.
std::string message_not_sent_text(std::string_view why);

// What the connectors view shows of one connector.
struct ConnectorInfo {
    const Connector* connector = nullptr;
    bool instalado = false;
    std::optional<std::string> version;  // only when the program answered
};

// The JSON array of the rows, keys in the order the front end reads them.
std::string connectors_json(const std::vector<ConnectorInfo>& rows);

// Over text split at "\n", from byte `from` (the start of a line): the next
// line that is not blank, trimmed; `from` moves past it. None when the lines
// run out.
std::optional<std::string> next_nonblank_line(std::string_view text, std::size_t& from);

}  // namespace cvt::assistant
