/*
 * Builds the winget install arguments, turns a failed install's output into one Spanish sentence,
 * and cuts text by characters. The three functions are independent and keep no state.
 */
#include "assistant/selftest.h"

#include "assistant/connectors.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace cvt::assistant {

std::vector<std::string> winget_install_args(std::string_view winget_id) {
    return {"install",
            "--id",
            std::string(winget_id),
            "--exact",
            "--silent",
            "--accept-package-agreements",
            "--accept-source-agreements",
            "--disable-interactivity"};
}

std::string winget_failure_text(std::string_view winget_id, std::string_view out, std::string_view err, int code) {
    std::string_view said = text::trim_unicode_space(err);
    // The standard output is read only when the error output is blank; the two are never mixed.
    if (said.empty()) said = text::trim_unicode_space(out);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (auto line = next_nonblank_line(said, at)) lines.push_back(std::move(*line));
    std::string joined;
    auto first = lines.size() > 3 ? lines.size() - 3 : 0;
    for (auto i = first; i < lines.size(); ++i) {
        if (i > first) joined += " · ";
        joined += lines[i];
    }
    // The exit code appears only when winget printed nothing but blank space.
    if (!joined.empty()) return "winget no pudo instalar " + std::string(winget_id) + ": " + joined;
    return "winget no pudo instalar " + std::string(winget_id) + " y no dijo por qué (código " + std::to_string(code) +
           ")";
}

std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    // Stepping by whole characters leaves i on a character boundary: two characters of "año" are
    // the three bytes of "añ". A text shorter than n comes back whole.
    for (std::size_t k = 0; k < n && i < s.size(); ++k) text::next_char(s, i);
    return std::string(s.substr(0, i));
}

}  // namespace cvt::assistant
