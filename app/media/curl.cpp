#include "media/curl.h"

#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "platform/process.h"
#include "text/unicode_space.h"

namespace cvt::app::media {

namespace {

// curl options that take a value, short and long forms. Anything else that
// starts with "-" is taken for a flag without a value.
struct ValueOption {
    std::string_view shrt;
    std::string_view lng;
};
constexpr ValueOption kValueOptions[] = {
    {"-X", "--request"},     {"-H", "--header"},       {"-d", "--data"},
    {"", "--data-raw"},      {"", "--data-binary"},    {"", "--data-urlencode"},
    {"", "--data-ascii"},    {"", "--json"},           {"-F", "--form"},
    {"", "--form-string"},   {"-u", "--user"},         {"", "--oauth2-bearer"},
    {"-A", "--user-agent"},  {"-e", "--referer"},      {"-b", "--cookie"},
    {"-c", "--cookie-jar"},  {"-m", "--max-time"},     {"", "--connect-timeout"},
    {"-o", "--output"},      {"-T", "--upload-file"},  {"", "--retry"},
    {"", "--retry-delay"},   {"", "--retry-max-time"}, {"", "--max-filesize"},
    {"", "--cacert"},        {"", "--capath"},         {"-E", "--cert"},
    {"", "--key"},           {"-x", "--proxy"},        {"", "--limit-rate"},
    {"-Y", "--speed-limit"}, {"-y", "--speed-time"},   {"-r", "--range"},
    {"-C", "--continue-at"}, {"", "--resolve"},        {"", "--connect-to"},
    {"", "--interface"},     {"-w", "--write-out"},    {"-D", "--dump-header"},
    {"", "--max-redirs"},    {"", "--proto"},          {"", "--proto-redir"},
    {"", "--url-query"},     {"", "--variable"},       {"", "--expect100-timeout"},
};

bool takes_value(std::string_view opt) {
    for (const auto& o : kValueOptions)
        if (opt == o.lng || (!o.shrt.empty() && opt == o.shrt)) return true;
    return false;
}

// A double-quoted config value; curl reads \\ \" \t \n \r \v back.
std::string quoted(std::string_view v) {
    std::string out = "\"";
    for (char c : v) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\v': out += "\\v"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

std::optional<std::uint16_t> parse_status(std::string_view s) {
    s = text::trim_ascii_space(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    std::uint16_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string talk_failed(const platform::Captured& c, std::string_view unreachable) {
    std::string msg(text::trim_ascii_space(text::utf8_lossy(c.err)));
    if (msg.empty())
        msg = fmt::format("curl terminó con código {}", c.status.signal ? 128 + c.status.signal : c.status.code);
    return std::string(unreachable) + msg;
}

void add_config_line(std::string& config, std::string_view option, std::string_view value) {
    config += option;
    config += ' ';
    config += quoted(value);
    config += '\n';
}

}  // namespace

tl::expected<CurlCommand, std::string> curl_config_for(const std::vector<std::string>& args, bool urls_on_stdin) {
    CurlCommand cmd;
    auto add_url = [&](const std::string& u) {
        if (urls_on_stdin) add_config_line(cmd.config, "--url", u);
        else cmd.urls.push_back(u);
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a.front() != '-') {
            add_url(a);
            continue;
        }
        if (a == "--url") {
            if (i + 1 == args.size()) return tl::unexpected(std::string("curl: --url sin valor"));
            add_url(args[++i]);
            continue;
        }
        if (takes_value(a)) {
            if (i + 1 == args.size()) return tl::unexpected(fmt::format("curl: {} sin valor", a));
            add_config_line(cmd.config, a, args[++i]);
        } else {
            cmd.config += a;
            cmd.config += '\n';
        }
    }
    return cmd;
}

tl::expected<CurlAnswer, std::string> curl_request(const std::vector<std::string>& args) {
    return curl_request(args, CurlRequestOptions{});
}

tl::expected<CurlAnswer, std::string> curl_request(const std::vector<std::string>& args,
                                                   const CurlRequestOptions& options) {
    auto cmd = curl_config_for(args, options.urls_on_stdin);
    if (!cmd) return tl::unexpected(cmd.error());
    std::vector<std::string> argv{"--silent", "--show-error", "--write-out", "\n%{http_code}", "--config", "-"};
    for (auto& u : cmd->urls) {
        argv.push_back("--url");
        argv.push_back(u);
    }
    auto run = platform::run_captured("curl", argv, cmd->config);
    if (!run) return tl::unexpected(fmt::format("No se pudo ejecutar curl: {}", run.error()));

    std::string out = text::utf8_lossy(run->out);
    auto nl = out.rfind('\n');
    if (nl == std::string::npos) return tl::unexpected(std::string("curl no devolvió el código de respuesta"));
    auto status = parse_status(std::string_view(out).substr(nl + 1));
    if (!status || *status == 0) return tl::unexpected(talk_failed(*run, options.unreachable));
    // A reply cut short still shows its status; curl's exit code tells.
    if (!run->status.success()) return tl::unexpected(talk_failed(*run, options.unreachable));
    out.resize(nl);
    return CurlAnswer{*status, std::move(out)};
}

}  // namespace cvt::app::media
