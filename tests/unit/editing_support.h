#pragma once
// Small helpers for the editing tests: a compact notation for montages and
// in-process calls of the command channel.

#include <memory>
#include <sstream>
#include <string>

#include "app.h"
#include "dispatcher.h"
#include "json/value.h"
#include "platform/dialogs.h"
#include "project/dto.h"
#include "project/model.h"

namespace cvt::test {

// "a:0-2000 b:2000-3000 | c:0-1000" -> two tracks of video items; a track
// written "!…" is hidden. Items read as given (no sorting).
inline project::ProjectDto montage(const std::string& text) {
    project::ProjectDto p;
    std::stringstream tracks(text);
    std::string track_text;
    while (std::getline(tracks, track_text, '|')) {
        project::TrackDto t;
        std::stringstream items(track_text);
        std::string tok;
        while (items >> tok) {
            if (tok == "!") {
                t.visible = false;
                continue;
            }
            auto colon = tok.find(':');
            auto dash = tok.find('-', colon);
            project::ItemDto i;
            i.id = tok.substr(0, colon);
            i.kind = project::VideoKindDto{"principal", 0};
            i.start_ms = std::stoull(tok.substr(colon + 1, dash - colon - 1));
            i.duration_ms = std::stoull(tok.substr(dash + 1)) - i.start_ms;
            i.dest = {0, 0, 1080, 1920};
            t.items.push_back(std::move(i));
        }
        p.tracks.push_back(std::move(t));
    }
    return p;
}

// The notation back: "a:0-2000 b:2000-3000 | c:0-1000" ("! " before a hidden track's items).
inline std::string notation(const project::ProjectDto& p) {
    std::string out;
    for (std::size_t t = 0; t < p.tracks.size(); ++t) {
        if (t) out += " | ";
        std::string items = p.tracks[t].visible ? "" : "!";
        for (const auto& i : p.tracks[t].items)
            items += (items.empty() ? "" : " ") + i.id + ":" + std::to_string(i.start_ms) + "-" +
                     std::to_string(i.start_ms + i.duration_ms);
        out += items;
    }
    return out;
}

// Calls a command in-process through the dispatcher; answers the JSON text or
// the rejection prefixed with "ERR ".
inline std::string call(const std::string& name, const std::string& args) {
    static app::App app(std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{}),
                        [](std::string_view, const std::string&) {});
    auto parsed = json::parse(args);
    if (!parsed) return "BAD TEST JSON";
    std::string out = "NOT TAKEN";
    app::command_dispatcher(app, name, std::move(*parsed), [&](app::Answer a) { out = a ? *a : "ERR " + a.error(); });
    return out;
}

}  // namespace cvt::test
