// The project document: its exact text, its reading rules and fault texts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "projectfile/project_file.h"

namespace pf = cvt::projectfile;

namespace {

// The four keys a document cannot do without.
constexpr const char* kMinimal = R"({"version":1,"source_path":"a.mp4","project":{"tracks":[]},"segments":[]})";

// Replaces the first occurrence of `from` in the minimal document.
std::string minimal_with(const std::string& from, const std::string& to) {
    // The result differs from the 73-character minimal document only at the replaced text. Cases
    // that add a key replace the empty segments list with itself plus the new key, so the added
    // key starts at column 74.
    std::string s = kMinimal;
    auto at = s.find(from);
    // An expectation rather than an assertion, because the fatal form needs a function that
    // returns void. The check below then skips the replacement, since replacing at npos would
    // throw, and the caller gets the unchanged document along with a recorded failure.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

std::string fault(const std::string& text) {
    auto r = pf::read_project_file(text);
    // The marker stands for a successful read. A case that expects a fault but is accepted then
    // fails with a readable difference, and no error is taken from a result that holds a value.
    return r ? std::string("(read)") : r.error();
}

// Every key and every embedded record, in the writer's own layout.
constexpr const char* kFull = R"({
  "version": 1,
  "source_path": "/videos/partida.mp4",
  "image_sources": [
    "/img/logo.png"
  ],
  "project": {
    "tracks": [
      {
        "items": [
          {
            "id": "video_1",
            "kind": {
              "type": "video",
              "source_id": "principal",
              "source_in_ms": 1500
            },
            "start_ms": 0,
            "duration_ms": 4000,
            "dest": {
              "x": -20,
              "y": 0,
              "width": 1080,
              "height": 1920
            },
            "source_rect": {
              "x": 0,
              "y": 0,
              "width": 1920,
              "height": 1080
            },
            "fit": "contain",
            "speed": 0.33333334
          },
          {
            "id": "texto_2",
            "kind": {
              "type": "text",
              "content": "¡Hola\n\"mundo\"\u001b",
              "font_path": null,
              "font_size": 96,
              "color_rgb": 16777215
            },
            "start_ms": 500,
            "duration_ms": 250,
            "dest": {
              "x": 10,
              "y": 20,
              "width": 300,
              "height": 100
            },
            "source_rect": null,
            "fit": "",
            "speed": 1.0
          }
        ],
        "visible": true
      },
      {
        "items": [
          {
            "id": "img_3",
            "kind": {
              "type": "image",
              "source_id": "/img/logo.png"
            },
            "start_ms": 0,
            "duration_ms": 1000,
            "dest": {
              "x": 0,
              "y": 0,
              "width": 200,
              "height": 200
            },
            "source_rect": null,
            "fit": "cover",
            "speed": 2.5
          }
        ],
        "visible": false
      }
    ]
  },
  "segments": [
    {
      "start_ms": 0,
      "end_ms": 4000
    }
  ],
  "mute_ranges": [
    {
      "start_ms": 1000,
      "end_ms": 1200
    }
  ],
  "audio_tracks": [
    {
      "index": 0,
      "label": "Juego",
      "muted": false,
      "gain_db": -14.0
    },
    {
      "index": 1,
      "label": "Micro",
      "muted": true,
      "gain_db": 3.5
    }
  ],
  "normalize": true,
  "fps": 60,
  "transcription_words": [
    {
      "start_ms": 100,
      "end_ms": 400,
      "text": "vamos",
      "removed": false
    },
    {
      "start_ms": 400,
      "end_ms": 700,
      "text": "ahí",
      "removed": true
    }
  ],
  "silences": [
    {
      "start_ms": 2000,
      "end_ms": 2600
    }
  ],
  "captions_enabled": true,
  "blurred_background": true,
  "music": {
    "path": "/music/fondo.mp3",
    "gain_db": -18.0,
    "duck": true
  },
  "conversation": [
    {
      "quien": "tu",
      "texto": "Corta el final",
      "estado": null
    },
    {
      "quien": "asistente",
      "texto": "Hecho",
      "estado": "aplicado"
    }
  ],
  "vod_metadata": {
    "schema_version": 1,
    "provider": "twitch",
    "video_id": "123",
    "broadcaster_id": "42",
    "broadcaster_login": "canal",
    "title": "Directo",
    "game_id": "509658",
    "game_name": "Just Chatting",
    "created_at": "2024-05-01T18:00:00Z",
    "duration_ms": 60000,
    "url": "https://example.invalid/videos/123",
    "quality": "1080",
    "media_path": "/videos/partida.mp4",
    "downloaded_at_unix_ms": 1714590000000,
    "markers": [
      {
        "description": "jugada",
        "position_ms": 45000
      }
    ],
    "chapters": [
      {
        "start_ms": 0,
        "end_ms": 90500,
        "category": "Just Chatting"
      }
    ],
    "origin_ms": 40000,
    "covers_ms": 60000
  },
  "caption_grouping": {
    "max_words": 3,
    "max_chars": 18,
    "gap_break_ms": 600,
    "max_duration_ms": 2500,
    "min_duration_ms": 400
  },
  "output_size": "1080p-h",
  "caption_style": {
    "font_name": "Inter",
    "font_size": 80,
    "color_rgb": 16777215,
    "highlight_rgb": 14241642,
    "outline_rgb": 0,
    "outline_width": 6,
    "bold": false,
    "margin_bottom": 420,
    "uppercase": true
  }
})";

}  // namespace

// The literal is already in the writer's layout, so one comparison covers key order, two-space
// indentation, number format and escapes. For floats it asks for the short text that still gives
// back the same 32-bit value, such as 0.33333334, and for a fraction even on whole numbers, as in
// 1.0 and -14.0.
TEST(ProjectFile, WrittenDocumentReadsAndWritesBackByteForByte) {
    auto file = pf::read_project_file(kFull);
    // Everything below dereferences the result, so a refused document has to end the test here.
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(pf::write_project_file(*file), kFull);

    // Spot checks that the values went through the records, not around them.
    EXPECT_EQ(file->fps, 60u);
    // The size is asserted first because the plain index on the next line is not bounds checked.
    ASSERT_EQ(file->audio_tracks.size(), 2u);
    EXPECT_EQ(file->audio_tracks[0].gain_db, -14.0f);
    ASSERT_TRUE(file->music);
    EXPECT_TRUE(file->music->duck);
    // The first message has a null estado and the second a text, so both states of the optional
    // take part in the round trip.
    EXPECT_EQ(file->conversation[1].estado, std::optional<std::string>("aplicado"));
    ASSERT_TRUE(file->vod_metadata);
    // Unlike the plain index, at() throws when the list is empty, which makes the test fail
    // instead of reading past the end.
    EXPECT_EQ(file->vod_metadata->chapters.at(0).end_ms, 90500u);
    // The kind is a variant chosen by the "type" key. std::get throws if the second item was not
    // read as text, so the alternative is checked together with its content.
    const auto& text = std::get<cvt::project::TextKindDto>(file->project.tracks[0].items[1].kind);
    // The document spells the line break, the quotes and the escape character as JSON escapes, and
    // they must arrive decoded. C2 A1 is the UTF-8 form of the inverted exclamation mark; the hex
    // escape ends there because the H that follows is not a hex digit.
    EXPECT_EQ(text.content, "\xC2\xA1Hola\n\"mundo\"\x1b");
    EXPECT_TRUE(file->transcription_words[1].removed);

    // The same value always gives the same text.
    EXPECT_EQ(pf::write_project_file(*file), pf::write_project_file(*file));
}

// Four keys are given and fifteen are filled in: six lists become empty, five optional records or
// texts become null, three switches become false and fps becomes 30. The writer leaves no key out
// because it holds a default, so changing a default changes this text.
TEST(ProjectFile, MinimalDocumentIsWrittenWithAllNineteenKeysAtTheirDefaults) {
    auto file = pf::read_project_file(kMinimal);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(pf::write_project_file(*file), R"({
  "version": 1,
  "source_path": "a.mp4",
  "image_sources": [],
  "project": {
    "tracks": []
  },
  "segments": [],
  "mute_ranges": [],
  "audio_tracks": [],
  "normalize": false,
  "fps": 30,
  "transcription_words": [],
  "silences": [],
  "captions_enabled": false,
  "blurred_background": false,
  "music": null,
  "conversation": [],
  "vod_metadata": null,
  "caption_grouping": null,
  "output_size": null,
  "caption_style": null
})");
}

// Besides leaving keys out, the document puts them in an unusual order: segments before project,
// visible before items, and content before the type that selects the kind. Reading must not depend
// on the order, so the fields of a kind have to be usable even when its type comes last.
TEST(ProjectFile, AbsentOptionalKeysOfEmbeddedRecordsTakeTheirDefaults) {
    // Unknown keys sit at two depths, "extra" inside a word and "unknown" with nested values at
    // the top. Both must be skipped whole, including the null values inside them, without a fault.
    std::string doc = R"({"version":0,"source_path":"a","segments":[],"project":{"tracks":[{"visible":true,"items":[)"
                      R"({"id":"t","kind":{"content":"Hola","type":"text"},"start_ms":0,"duration_ms":1,)"
                      R"("dest":{"x":0,"y":0,"width":1,"height":1}}]}]},)"
                      R"("music":{"path":"m.mp3","gain_db":-3},)"
                      R"("transcription_words":[{"start_ms":1,"end_ms":2,"text":"hola","extra":null}],)"
                      R"("conversation":[{"quien":"tu","texto":"hola"}],)"
                      R"("vod_metadata":{"schema_version":7,"provider":"twitch","video_id":"1","broadcaster_id":"2",)"
                      R"("broadcaster_login":"l","title":"t","game_id":"","game_name":"","created_at":"c",)"
                      R"("duration_ms":5,"url":"u","quality":"720","media_path":"m","downloaded_at_unix_ms":0,)"
                      R"("markers":[]},)"
                      R"("caption_style":{"font_size":120},"output_size":null,"unknown":{"deep":[1,{"x":null}]}})";
    auto file = pf::read_project_file(doc);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->version, 0u);
    // An empty optional means the document may be opened. Version 0 is below the current one and
    // passes.
    EXPECT_FALSE(pf::version_refusal(*file));
    const auto& item = file->project.tracks[0].items[0];
    // A speed of 1 is the default for an item without that key, and the writer spells it out as
    // 1.0 on the next save.
    EXPECT_EQ(item.speed, 1.0f);
    EXPECT_EQ(item.fit, "");
    EXPECT_FALSE(item.source_rect);
    const auto& text = std::get<cvt::project::TextKindDto>(item.kind);
    EXPECT_EQ(text.font_size, 96u);
    // 0xFFFFFF is the 16777215 that appears in decimal in the full document.
    EXPECT_EQ(text.color_rgb, 0xFFFFFFu);
    EXPECT_FALSE(text.font_path);
    // The gain is written as the integer -3 and must be accepted where a float is expected. The
    // missing duck key reads as false. Comparing the optional with a plain record is also false
    // when the optional is empty, so presence needs no check of its own.
    EXPECT_EQ(file->music, (cvt::output::MusicDto{"m.mp3", -3.0f, false}));
    EXPECT_FALSE(file->transcription_words[0].removed);
    EXPECT_FALSE(file->conversation[0].estado);
    ASSERT_TRUE(file->vod_metadata);
    // The schema version of this record is kept as found. 7 is read without complaint, and the
    // document's version rule looks at another field.
    EXPECT_EQ(file->vod_metadata->schema_version, 7u);
    EXPECT_TRUE(file->vod_metadata->chapters.empty());
    // Zero stands for an absent origin_ms or covers_ms. Leaving these keys out is allowed, while
    // an explicit null for origin_ms is a fault, as the fault table below shows.
    EXPECT_EQ(file->vod_metadata->origin_ms, 0u);
    EXPECT_EQ(file->vod_metadata->covers_ms, 0u);
    // The expected style starts from the record's own defaults and changes only the size, so this
    // shows that one given key leaves the other fields at their defaults.
    cvt::captions::CaptionStyleDto style;
    style.font_size = 120;
    EXPECT_EQ(file->caption_style, style);
    // Spelled out because the comparison above takes its defaults from the same type and would not
    // notice if the default font changed.
    EXPECT_EQ(file->caption_style->font_name, "DejaVu Sans");
    EXPECT_FALSE(file->output_size);
    // Keys the document does not define are gone once it is written again.
    EXPECT_EQ(pf::write_project_file(*file).find("unknown"), std::string::npos);
    // This one was nested in a transcription word, so dropping unknown keys is checked inside
    // records as well as at the top level.
    EXPECT_EQ(pf::write_project_file(*file).find("extra"), std::string::npos);
}

// In array form the values are matched to fields by position, so the order of the fields in a
// record is part of the file format: [1000,2500] is start 1000 and end 2500. Reordering or
// inserting fields would change what such documents mean.
TEST(ProjectFile, CaptionRecordsAlsoReadInTheirArrayForm) {
    auto file = pf::read_project_file(minimal_with(R"("segments":[])",
                                                   R"("segments":[[1000,2500]],"caption_style":["Inter",80],)"
                                                   R"("caption_grouping":[0,0,0,0,0])"));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->segments.at(0), (cvt::project::SegmentDto{1000, 2500}));
    // The style array has two entries for nine fields. The first two are taken as font name and
    // size, and the rest keep their defaults, as the highlight colour below shows.
    EXPECT_EQ(file->caption_style->font_name, "Inter");
    EXPECT_EQ(file->caption_style->font_size, 80u);
    // The default highlight colour; the full document writes the same value as 14241642.
    EXPECT_EQ(file->caption_style->highlight_rgb, 0xD94F6Au);
    // All five numbers are given as zero and compare equal to a default-made record. In object
    // form a missing number is refused, as the case without min_duration_ms shows, so these zeros
    // are not filled in for absent keys.
    EXPECT_EQ(file->caption_grouping, cvt::captions::CaptionGroupingDto{});
}

// Reading stops at the first fault met from left to right. Duplicate keys and wrong values are
// found on the way, while missing keys are noticed only at the closing brace. Music with duck
// given twice therefore reports the duplicate although path and gain_db are missing too, and a
// marker without its description is reported before the keys missing from the record around it.
TEST(ProjectFile, FaultsNameTheKeyAndThePlace) {
    struct Case {
        // Given as a complete text because the message depends on exact positions: one more space
        // before the fault moves the expected column by one.
        std::string doc;
        std::string message;
    };
    // The syntax cases at the end fix the edges. Empty input ends at column 0, since nothing was
    // read. A byte order mark is not skipped and fails at column 1. The minimal document ends at
    // column 73, so text right behind it is reported at 74, and at 75 when a space comes between.
    // Numbers are checked against the width of their field: 4294967296 is one more than an
    // unsigned 32-bit value can hold.
    const Case cases[] = {
        // Missing required keys, the first of version, source_path, project, segments named.
        {R"({"source_path":"a","project":{"tracks":[]},"segments":[]})", "missing field `version` at line 1 column 57"},
        {R"({"version":1,"project":{"tracks":[]},"segments":[]})", "missing field `source_path` at line 1 column 51"},
        {R"({"version":1,"source_path":"a","segments":[]})", "missing field `project` at line 1 column 45"},
        {R"({"version":1,"source_path":"a","project":{"tracks":[]}})", "missing field `segments` at line 1 column 55"},
        {"{}", "missing field `version` at line 1 column 2"},
        {"{\n  \"version\": 2,\n  \"source_path\": \"a\",\n  \"project\": {\n    \"tracks\": []\n  }\n}",
         "missing field `segments` at line 7 column 1"},
        // Wrong forms and widths.
        {minimal_with("\"version\":1", "\"version\":-1"),
         "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {minimal_with("\"version\":1", "\"version\":1.5"),
         "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
        {minimal_with("\"version\":1", "\"version\":4294967296"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {minimal_with("\"version\":1", "\"version\":\"1\""),
         "invalid type: string \"1\", expected u32 at line 1 column 14"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"fps\":null"),
         "invalid type: null, expected u32 at line 1 column 83"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"fps\":29.97"),
         "invalid type: floating point `29.97`, expected u32 at line 1 column 84"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"image_sources\":null"),
         "invalid type: null, expected a sequence at line 1 column 93"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"silences\":null"),
         "invalid type: null, expected a sequence at line 1 column 88"},
        {minimal_with("\"segments\":[]", "\"segments\":{}"),
         "invalid type: map, expected a sequence at line 1 column 70"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"normalize\":null"),
         "invalid type: null, expected a boolean at line 1 column 89"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"music\":5"),
         "invalid type: integer `5`, expected struct MusicDto at line 1 column 82"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"caption_style\":\"Inter\""),
         "invalid type: string \"Inter\", expected struct CaptionStyleDto at line 1 column 96"},
        {"[1]", "invalid length 1, expected struct ProjectFile with 19 elements at line 1 column 3"},
        {"\"proyecto\"", "invalid type: string \"proyecto\", expected struct ProjectFile at line 1 column 10"},
        // Embedded records.
        {minimal_with("\"segments\":[]", "\"segments\":[{\"start_ms\":1}]"),
         "missing field `end_ms` at line 1 column 85"},
        {minimal_with("\"segments\":[]", "\"segments\":[{\"start_ms\":-1,\"end_ms\":2}]"),
         "invalid value: integer `-1`, expected u64 at line 1 column 85"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"mute_ranges\":[\"x\"]"),
         "invalid type: string \"x\", expected struct SegmentDto at line 1 column 91"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"silences\":[{\"end_ms\":1}]"),
         "missing field `start_ms` at line 1 column 97"},
        {minimal_with("\"segments\":[]",
                      "\"segments\":[],\"audio_tracks\":[{\"index\":0,\"label\":\"a\",\"gain_db\":0}]"),
         "missing field `muted` at line 1 column 124"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"transcription_words\":[{\"start_ms\":0,\"end_ms\":1}]"),
         "missing field `text` at line 1 column 121"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"music\":{\"gain_db\":0}"),
         "missing field `path` at line 1 column 94"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"conversation\":[{\"quien\":\"tu\"}]"),
         "missing field `texto` at line 1 column 103"},
        {minimal_with("\"segments\":[]",
                      "\"segments\":[],\"caption_grouping\":{\"max_words\":1,\"max_chars\":1,\"gap_break_ms\":1,"
                      "\"max_duration_ms\":1}"),
         "missing field `min_duration_ms` at line 1 column 158"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"caption_style\":{\"bold\":1}"),
         "invalid type: integer `1`, expected a boolean at line 1 column 98"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"caption_style\":{\"font_size\":4294967296}"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 112"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"vod_metadata\":{\"markers\":[{\"position_ms\":1}]}"),
         "missing field `description` at line 1 column 117"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"vod_metadata\":{\"origin_ms\":null}"),
         "invalid type: null, expected u64 at line 1 column 105"},
        // A key twice: in the document and inside each kind of record.
        {minimal_with("\"segments\":[]", "\"segments\":[],\"version\":1"),
         "duplicate field `version` at line 1 column 82"},
        {minimal_with("\"segments\":[]", "\"segments\":[{\"start_ms\":1,\"start_ms\":2,\"end_ms\":3}]"),
         "duplicate field `start_ms` at line 1 column 95"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"transcription_words\":[{\"text\":\"a\",\"text\":\"b\"}]"),
         "duplicate field `text` at line 1 column 114"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"music\":{\"duck\":true,\"duck\":false}"),
         "duplicate field `duck` at line 1 column 100"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"audio_tracks\":[{\"muted\":true,\"muted\":true}]"),
         "duplicate field `muted` at line 1 column 110"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"conversation\":[{\"estado\":null,\"estado\":null}]"),
         "duplicate field `estado` at line 1 column 112"},
        {minimal_with("\"tracks\":[]", "\"tracks\":[{\"visible\":true,\"visible\":true}]"),
         "duplicate field `visible` at line 1 column 81"},
        // Floats: null is refused, and so is a magnitude no 32-bit float holds.
        {minimal_with(
             "\"segments\":[]",
             "\"segments\":[],\"audio_tracks\":[{\"index\":0,\"label\":\"a\",\"muted\":false,\"gain_db\":null}]"),
         "invalid type: null, expected f32 at line 1 column 140"},
        {minimal_with("\"segments\":[]", "\"segments\":[],\"music\":{\"path\":\"m\",\"gain_db\":1e39}"),
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 "
         "column 107"},
        // Syntax.
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n ", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF" + std::string(kMinimal), "expected value at line 1 column 1"},
        {std::string(kMinimal) + " x", "trailing characters at line 1 column 75"},
        {std::string(kMinimal) + "{}", "trailing characters at line 1 column 74"},
        {R"({"version":1)", "EOF while parsing an object at line 1 column 12"},
        {R"({"version":1 "source_path":"a"})", "expected `,` or `}` at line 1 column 14"},
    };
    // Expectations let the remaining cases run after a mismatch, and the document is printed
    // because the messages alone do not identify the case.
    for (const auto& c : cases) EXPECT_EQ(fault(c.doc), c.message) << c.doc;
}

// Space, tab, carriage return and line feed are the four characters JSON counts as white space.
// They are allowed on both sides, whereas other characters after the document are refused as
// trailing.
TEST(ProjectFile, WhiteSpaceAroundTheDocumentIsAccepted) {
    EXPECT_TRUE(pf::read_project_file(std::string(" \t\r\n") + kMinimal + "\r\n\t "));
}

// These five keys are the ones the writer puts out as null when they are empty, so null has to be
// readable here or a saved default document could not be opened again. Lists, switches and numbers
// such as silences, normalize and fps refuse null.
TEST(ProjectFile, NullOptionalRecordsReadAsNone) {
    auto file = pf::read_project_file(
        minimal_with("\"segments\":[]", R"("segments":[],"music":null,"vod_metadata":null,"caption_grouping":null,)"
                                        R"("output_size":null,"caption_style":null)"));
    ASSERT_TRUE(file) << file.error();
    // One value that is present makes the whole condition true, so a failure here does not tell
    // which of the five it was.
    EXPECT_FALSE(file->music || file->vod_metadata || file->caption_grouping || file->output_size ||
                 file->caption_style);
}

// The rule is a separate call on a record that already exists, so it can be tested without any
// document text. Only the version is set here.
TEST(ProjectFile, VersionRuleRefusesOnlyNewerDocuments) {
    pf::ProjectFile file;
    for (std::uint32_t v : {0u, 1u}) {
        file.version = v;
        EXPECT_FALSE(pf::version_refusal(file)) << v;
    }
    // The first version above the supported one. The message must name both numbers, the
    // document's and the application's, and is compared in full because it is shown as it stands.
    file.version = 2;
    EXPECT_EQ(pf::version_refusal(file),
              std::optional<std::string>("El proyecto es de una versión más nueva (v2) que esta aplicación (v1). "
                                         "Actualiza el editor para abrirlo."));
}

// JSON has no spelling for infinity or NaN, so the writer falls back to null. The reader does not
// accept null for a float, which means a document saved in this state cannot be opened again.
// Callers have to keep speeds and gains finite before writing.
TEST(ProjectFile, NonFiniteFloatIsWrittenAsNullAndThenRefused) {
    auto file = pf::read_project_file(kFull);
    ASSERT_TRUE(file);
    // Both kinds of non-finite value are covered, infinity here and NaN in the next line, in two
    // different records.
    file->project.tracks[0].items[0].speed = std::numeric_limits<float>::infinity();
    file->audio_tracks[1].gain_db = std::nanf("");
    std::string text = pf::write_project_file(*file);
    EXPECT_NE(text.find("\"speed\": null"), std::string::npos);
    EXPECT_NE(text.find("\"gain_db\": null"), std::string::npos);
    auto again = pf::read_project_file(text);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "invalid type: null, expected f32 at line 33 column 25");
}

// Only the last extension of the file name is replaced, so final.corte.cvtclip keeps final.corte.
// A leading dot belongs to the name, which is why .cvtclip gains a second .cvtclip. Dots in a
// directory name do not count, and the lone dot at the end of "partida." is an empty extension
// that is replaced as well.
TEST(ProjectFile, PartPathReplacesTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/clips/proyecto.cvtclip", "/clips/proyecto.cvtclip.part"},
        {"/clips/partida.json", "/clips/partida.cvtclip.part"},
        {"/clips/final.corte.cvtclip", "/clips/final.corte.cvtclip.part"},
        {"/clips/partida", "/clips/partida.cvtclip.part"},
        {"/clips/.cvtclip", "/clips/.cvtclip.cvtclip.part"},
        {"/my.clips/partida", "/my.clips/partida.cvtclip.part"},
        {"proyecto.cvtclip", "proyecto.cvtclip.part"},
        {"partida.", "partida.cvtclip.part"},
    };
    // The part file stays in the target's directory, since the folder part of each path is
    // unchanged.
    for (const auto& [target, part] : cases)
        EXPECT_EQ(pf::part_path(target), std::optional<std::string>(part)) << target;
    // None of these ends in a file name: empty, root, parent and current directory. There is
    // nothing to attach the extension to, so the result is empty.
    for (const char* target : {"", "/", "/clips/..", "."}) EXPECT_FALSE(pf::part_path(target)) << target;
}

// The count is taken on the text: commas in strings (escaped quotes too) are
// no elements, and only the document's own image_sources count as images.
TEST(ProjectFile, ElementCountIsTakenOnTheText) {
    using cvt::projectfile::element_refusal;
    using cvt::projectfile::kMaxElements;
    using cvt::projectfile::kMaxImageSources;
    // Builds a JSON list of n equal items, with a comma before each item but the first.
    auto list = [](std::size_t n, const std::string& item) {
        std::string out = "[";
        for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
        return out + "]";
    };
    // Both limits give this same text. The images case is still told apart from the general one,
    // because a deeper list of the same length is accepted.
    const std::string refused(cvt::projectfile::kTooManyElementsText);
    struct Case {
        const char* what;
        // These texts lack the required keys of a document, so the count cannot rely on a
        // successful read.
        std::string text;
        bool refused;
    };
    // An object's member counts as well as a list's entries. The key "a" is one element, so a list
    // of kMaxElements - 1 zeros reaches the limit exactly and one more zero passes it. In the last
    // case the string begins with an escaped quote; taking it for the end of the string would turn
    // the commas after it into elements.
    const Case cases[] = {
        {"as many images as allowed", R"({"image_sources":)" + list(kMaxImageSources, R"("a")") + "}", false},
        {"one image more", R"({"image_sources":)" + list(kMaxImageSources + 1, R"("a")") + "}", true},
        {"a deeper list of that name", R"({"project":{"image_sources":)" + list(kMaxImageSources + 1, R"("a")") + "}}",
         false},
        {"a string of that name", R"({"k":"image_sources","other":)" + list(kMaxImageSources + 1, "0") + "}", false},
        {"as many elements as allowed", "{\"a\":" + list(kMaxElements - 1, "0") + "}", false},
        {"one element more", "{\"a\":" + list(kMaxElements, "0") + "}", true},
        {"commas in a string", R"({"a":"\")" + std::string(kMaxElements + 1, ',') + "\"}", false},
    };
    // No refusal is mapped to an empty text, so one comparison serves both outcomes. The flag in
    // the case and the message outside it share the name refused. On failure the short label is
    // printed instead of the very long text.
    for (const auto& c : cases) EXPECT_EQ(element_refusal(c.text).value_or(""), c.refused ? refused : "") << c.what;
}
