// The transcript brief and the checks of a model's proposals, through the
// command channel: what the panel sends and the exact answers it reads.

#include <gtest/gtest.h>

#include "assistant/review.h"
#include "editing_support.h"

namespace {

using cvt::test::call;

// The pointers own nothing. A row may point into a temporary string only while the full expression
// that builds the table is still running, so such tables are written directly inside the run_table
// call and not stored in a variable first.
struct Case {
    const char* command;
    const char* args;
    const char* answer;  // JSON, or "ERR " + rejection
};

// Answers are compared as whole strings, so key order, spacing and number format are part of what
// each row fixes. The command and its arguments are printed on a mismatch because the rows have no
// names.
void run_table(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
}

// Builds a JSON word list in which word i starts at i seconds and lasts 500 ms: the second of two
// words runs from 1000 to 1500. The texts are pasted in unescaped, so a quote or a backslash in
// one would break the JSON.
std::string words(std::initializer_list<const char*> texts) {
    std::string s = "[";
    int i = 0;
    for (const char* t : texts) {
        s += std::string(i ? "," : "") + "{\"start_ms\":" + std::to_string(i * 1000) +
             ",\"end_ms\":" + std::to_string(i * 1000 + 500) + ",\"text\":\"" + t + "\"}";
        ++i;
    }
    return s + "]";
}

// Both lists arrive as finished JSON and are spliced in as they are. The limit goes out as "tope";
// the default of 1200 is far above the word counts used here, so a test that cares about cutting
// has to pass its own.
std::string brief(const std::string& words_json, const std::string& gaps_json = "[]", int word_limit = 1200) {
    return "{\"palabras\":" + words_json + ",\"huecos\":" + gaps_json + ",\"tope\":" + std::to_string(word_limit) + "}";
}

// Tenths are cut off, not rounded: 999 ms gives 0.9 and not 1.0, so a time shown is never later
// than the real one. The decimal is kept for whole seconds too.
TEST(BriefSeconds, NeverRoundsUp) {
    EXPECT_EQ(cvt::assistant::brief_seconds(0), "0.0");
    EXPECT_EQ(cvt::assistant::brief_seconds(999), "0.9");
    EXPECT_EQ(cvt::assistant::brief_seconds(12345), "12.3");
    EXPECT_EQ(cvt::assistant::brief_seconds(60000), "60.0");
}

// Script lines carry the word's index from 0 and its start in seconds. Gaps are listed longest
// first: the two of 2500 ms precede the one of 700 ms even though that one starts earliest. The
// limit cuts both lists, so with 1 there remain one word and one gap, and with 0 neither.
// "palabras" counts the words that reached the script, not those received.
TEST(AssistantBrief, ScriptGapsAndSpeech) {
    const std::string three = words({"uno", "dos", "tres"});
    // Five gaps, of which three can survive: one has equal ends and one ends before it starts. The
    // two longest tie at 2500 ms, which is what shows that the sort is stable.
    const std::string gaps = R"([{"start_ms":1000,"end_ms":3500},{"start_ms":5000,"end_ms":5000},)"
                             R"({"start_ms":200,"end_ms":900},{"start_ms":9000,"end_ms":8000},)"
                             R"({"start_ms":7000,"end_ms":9500}])";
    run_table({
        {"assistant_brief",
         brief(R"([{"start_ms":0,"end_ms":400,"text":"hola"},{"start_ms":1234,"end_ms":1500,"text":"qué"}])").c_str(),
         R"({"guion":"0 [0.0] hola\n1 [1.2] qué","huecos":"","palabras":2,"habla":false})"},
        // Equal lengths keep their order of arrival; empty and reversed gaps go.
        {"assistant_brief", brief("[]", gaps).c_str(),
         R"j({"guion":"","huecos":"1.0 a 3.5 (2.5s sin voz)\n7.0 a 9.5 (2.5s sin voz)\n0.2 a 0.9 (0.7s sin voz)",)j"
         R"j("palabras":0,"habla":false})j"},
        {"assistant_brief", brief(three, gaps, 1).c_str(),
         R"j({"guion":"0 [0.0] uno","huecos":"1.0 a 3.5 (2.5s sin voz)","palabras":1,"habla":false})j"},
        {"assistant_brief", brief(three, gaps, 0).c_str(), R"({"guion":"","huecos":"","palabras":0,"habla":false})"},
    });
}

// Two counts decide. Words wholly inside brackets or asterisks, such as "(risas)", are not spoken,
// so four real words beside two of them stay below five. The different ones are counted by a key
// without case or punctuation: "¿Uno?", "UNO" and "uno." share one, which with dos and tres makes
// three and fails. "()" has no key but does count as spoken, so together with four different words
// it passes.
TEST(AssistantBrief, SpeechNeedsFiveSpokenWordsAndFourDifferentOnes) {
    struct {
        std::string words_json;
        bool speaks;
    } cases[] = {
        {words({"sí", "sí", "sí", "sí", "sí"}), false},
        {words({"uno", "dos", "tres", "cuatro", "(risas)"}), false},
        {words({"Uno", "uno", "dos", "tres", "cuatro"}), true},
        {words({"¿Uno?", "UNO", "uno.", "dos", "tres"}), false},  // punctuation and case do not count
        {words({"ÁRBOL", "árbol", "Árbol!", "dos", "tres"}), false},
        {words({"[música]", "*ruido*", "uno", "dos", "tres", "cuatro"}), false},
        {words({"()", "...", "uno", "dos", "tres"}), false},  // spoken but keyless
        {words({"()", "uno", "dos", "tres", "cuatro"}), true},
        // Judged on every word, past the script's limit.
        {words({"a1", "b2", "c3", "d4", "e5"}), true},
    };
    for (const auto& c : cases) {
        // A limit of 1 leaves a single word in the script, so a row that expects speech passes
        // only if the verdict is taken from the full list.
        auto out = call("assistant_brief", brief(c.words_json, "[]", 1));
        // Only the verdict is searched for, since the rest of the answer differs from row to row.
        // The output is added to the message because a rejection contains neither text and would
        // fail here as well.
        EXPECT_NE(out.find(c.speaks ? "\"habla\":true" : "\"habla\":false"), std::string::npos) << c.words_json << out;
    }
}

// Ranges hold word numbers from 0 with both ends included, while the sentences count from 1: desde
// 3, hasta 12 of 10 words is reported as word 13. Within a range the start is checked against the
// total, then the end, and only then their order. Accepted ranges are sorted and joined when they
// overlap or touch: 0-3 and 4-5 become 0-5, but 0-2 and 4-6 stay apart because word 3 lies between
// them.
TEST(AssistantCheckRanges, ValidatesSortsAndMerges) {
    // The last row never reaches the range checks: a negative number is refused while the
    // arguments are being read, so that answer names the argument and the command instead of a
    // word.
    run_table({
        {"assistant_check_ranges", R"({"tramos":[{"desde":3,"hasta":12}],"totalPalabras":10})",
         "ERR Señaló la palabra 13 y solo hay 10"},
        {"assistant_check_ranges", R"({"tramos":[{"desde":10,"hasta":12}],"totalPalabras":10})",
         "ERR Señaló la palabra 11 y solo hay 10"},
        {"assistant_check_ranges", R"({"tramos":[{"desde":5,"hasta":2}],"totalPalabras":10})",
         "ERR Propuso un tramo que acaba antes de empezar: de la palabra 6 a la 3"},
        // The first faulty range in the order given is the one reported.
        {"assistant_check_ranges", R"({"tramos":[{"desde":5,"hasta":2},{"desde":0,"hasta":99}],"totalPalabras":10})",
         "ERR Propuso un tramo que acaba antes de empezar: de la palabra 6 a la 3"},
        {"assistant_check_ranges", R"({"tramos":[],"totalPalabras":10})", "ERR No propuso ningún tramo"},
        {"assistant_check_ranges", R"({"tramos":[{"desde":0,"hasta":0}],"totalPalabras":0})",
         "ERR Señaló la palabra 1 y solo hay 0"},
        {"assistant_check_ranges",
         R"({"tramos":[{"desde":8,"hasta":9},{"desde":0,"hasta":3},{"desde":4,"hasta":5}],"totalPalabras":10})",
         R"([{"desde":0,"hasta":5},{"desde":8,"hasta":9}])"},
        {"assistant_check_ranges", R"({"tramos":[{"desde":0,"hasta":5},{"desde":2,"hasta":3}],"totalPalabras":10})",
         R"([{"desde":0,"hasta":5}])"},
        {"assistant_check_ranges", R"({"tramos":[{"desde":0,"hasta":2},{"desde":4,"hasta":6}],"totalPalabras":10})",
         R"([{"desde":0,"hasta":2},{"desde":4,"hasta":6}])"},
        {"assistant_check_ranges", R"({"tramos":[{"desde":12,"hasta":48},{"desde":40,"hasta":60}],"totalPalabras":61})",
         R"([{"desde":12,"hasta":60}])"},
        // The largest word number a model can name is printed counted from 1,
        // not wrapped round to 0.
        {"assistant_check_ranges", R"({"tramos":[{"desde":18446744073709551615,"hasta":2}],"totalPalabras":10})",
         "ERR Señaló la palabra 18446744073709551616 y solo hay 10"},
        {"assistant_check_ranges", R"({"tramos":[{"desde":2,"hasta":18446744073709551615}],"totalPalabras":10})",
         "ERR Señaló la palabra 18446744073709551616 y solo hay 10"},
        // Word numbers are unsigned integers.
        {"assistant_check_ranges", R"({"tramos":[{"desde":-1,"hasta":2}],"totalPalabras":10})",
         "ERR invalid args `tramos` for command `assistant_check_ranges`: invalid value: integer `-1`, expected u64"},
    });
}

// An empty caption on word 4 of 3 is refused for its position, which shows that check running
// first. Text is trimmed before it is judged and quoted, and word and length limits share one
// sentence: seven single letters fail on words, one long run of accented letters fails on length
// alone. Length is counted in characters, not bytes. Success carries no data, hence "null".
TEST(AssistantCheckCaptions, PositionThenEmptinessThenSize) {
    run_table({
        {"assistant_check_captions", R"({"rotulos":[{"en":0,"texto":"  "}],"totalPalabras":3})",
         "ERR El rótulo de la palabra 1 no dice nada"},
        {"assistant_check_captions", R"({"rotulos":[{"en":3,"texto":"  "}],"totalPalabras":3})",
         "ERR Puso un rótulo en la palabra 4 y solo hay 3"},
        {"assistant_check_captions", R"({"rotulos":[],"totalPalabras":3})", "ERR No propuso ningún rótulo"},
        {"assistant_check_captions", R"({"rotulos":[{"en":18446744073709551615,"texto":"x"}],"totalPalabras":3})",
         "ERR Puso un rótulo en la palabra 18446744073709551616 y solo hay 3"},
        {"assistant_check_captions", R"({"rotulos":[{"en":1,"texto":" a b c d e f g "}],"totalPalabras":3})",
         "ERR «a b c d e f g» no cabe en vertical sin tapar la cara. Máximo 6 palabras"},
        {"assistant_check_captions",
         R"({"rotulos":[{"en":1,"texto":"ááááááááááááááááááááááááááááááááááááááááááá"}],"totalPalabras":3})",
         "ERR «ááááááááááááááááááááááááááááááááááááááááááá» no cabe en vertical sin tapar la cara. Máximo 6 "
         "palabras"},
        // 42 characters (84 bytes) in six words pass.
        {"assistant_check_captions",
         R"({"rotulos":[{"en":0,"texto":"ñññññññ ñññññññ ñññññññ ññññññ ñññññ ñññññ"},{"en":2,"texto":"vale"}],)"
         R"("totalPalabras":3})",
         "null"},
    });
}

// One bad correction refuses the whole request: "ola" for word 1 is fine, yet nothing is returned
// because "de que" would split word 2. Naming a word twice is refused even when both texts agree.
// "cambiadas" counts real differences only, so replacing "hola" by "hola" adds nothing and the
// first row answers 1.
TEST(AssistantApplyCorrections, AllCheckedBeforeAnyChange) {
    run_table({
        {"assistant_apply_corrections",
         R"({"palabras":["hola","que"],"correcciones":[{"indice":1,"texto":" qué "},{"indice":0,"texto":"hola"}]})",
         R"({"palabras":["hola","qué"],"cambiadas":1})"},
        {"assistant_apply_corrections", R"({"palabras":["hola","que"],"correcciones":[]})",
         R"({"palabras":["hola","que"],"cambiadas":0})"},
        {"assistant_apply_corrections",
         R"({"palabras":["hola","que"],"correcciones":[{"indice":0,"texto":"ola"},{"indice":1,"texto":"de que"}]})",
         "ERR «de que» partiría la palabra 2 en varias, y cada palabra tiene sus tiempos"},
        {"assistant_apply_corrections",
         R"({"palabras":["hola","que"],"correcciones":[{"indice":0,"texto":"a"},{"indice":0,"texto":"a"}]})",
         "ERR Propuso dos cambios para la palabra 1"},
        {"assistant_apply_corrections", R"({"palabras":["hola"],"correcciones":[{"indice":1,"texto":"x"}]})",
         "ERR Propuso cambiar la palabra 2 y solo hay 1"},
        {"assistant_apply_corrections",
         R"({"palabras":["hola"],"correcciones":[{"indice":18446744073709551615,"texto":"x"}]})",
         "ERR Propuso cambiar la palabra 18446744073709551616 y solo hay 1"},
        {"assistant_apply_corrections", R"({"palabras":["hola"],"correcciones":[{"indice":0,"texto":" \u3000"}]})",
         "ERR Dejaría vacía la palabra 1. Para quitarla está el editor de transcripción"},
        {"assistant_apply_corrections", R"({"palabras":["hola"],"correcciones":[{"indice":0,"texto":"ho\u00a0la"}]})",
         "ERR «ho\u00a0la» partiría la palabra 1 en varias, y cada palabra tiene sus tiempos"},
    });
}

}  // namespace
