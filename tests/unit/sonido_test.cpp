/*
 * Checks the path from sound samples to ranked loud moments. Niveles takes 16-bit little-endian
 * bytes in pieces of any size and turns each 4000 samples into one level in dB, with terminar
 * closing a partial last block. The median, loud-run and bridging steps are tested singly on lists
 * of levels, and then momentos on whole lists, where one block stands for 500 ms. The progress
 * texts, the JSON answer and the ffmpeg arguments are pinned as exact values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "json/read.h"
#include "sonido/sonido.h"
#include "support/s16le.h"

namespace cvt::sonido {

// GoogleTest finds this through the argument's namespace, so it stands outside the unnamed one
// below. A failed comparison then shows the four fields in the order the tables use.
void PrintTo(const MomentoSonoro& m, std::ostream* os) {
    *os << "{" << m.desde_ms << ", " << m.hasta_ms << ", " << m.pico_ms << ", " << m.fuerza_db << "}";
}

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

using test::s16le;

// The level is 20 * log10(|sample| / 32768) for a constant block: 16384 is half of full scale,
// hence -6.0206. 328 / 32768 is just over 0.01, giving about -39.99, inside the 0.01 tolerance. A
// full block has its level without a call to terminar.
TEST(SonidoNiveles, BlockLevel) {
    struct Case {
        std::int16_t muestra;
        float nivel;
    };
    const Case cases[] = {{16384, -6.0206f}, {-16384, -6.0206f}, {-32768, 0.0f}, {328, -40.0f}, {0, -kInf}};
    for (const auto& c : cases) {
        Niveles n;
        n.alimentar(s16le(std::vector<std::int16_t>(4000, c.muestra)));
        ASSERT_EQ(n.niveles().size(), 1u);
        // Silence is compared exactly, since the difference of two infinities is NaN and has no
        // use in a tolerance check.
        if (std::isinf(c.nivel)) {
            EXPECT_EQ(n.niveles()[0], c.nivel);
        } else {
            EXPECT_NEAR(n.niveles()[0], c.nivel, 0.01f) << c.muestra;
        }
    }
}

TEST(SonidoNiveles, BlocksAndPartialLastBlock) {
    struct Case {
        std::size_t muestras;
        std::size_t bloques;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {3999, 1}, {4000, 1}, {4001, 2}, {24000, 6}};
    for (const auto& c : cases) {
        Niveles n;
        n.alimentar(s16le(std::vector<std::int16_t>(c.muestras, 1000)));
        n.terminar();
        EXPECT_EQ(n.niveles().size(), c.bloques) << c.muestras;
        // A partial block counts as a whole 500 ms: 4001 samples give 2 blocks and 1000 ms.
        EXPECT_EQ(n.ms_analizados(), c.bloques * 500) << c.muestras;
    }
    // The one-sample last block has that sample's own level.
    std::vector<std::int16_t> s(4000, 100);
    // The mean must be taken over the samples present. Spread over 4000, this one sample would
    // come out near -42 dB instead of -6.
    s.push_back(16384);
    Niveles n;
    n.alimentar(s16le(s));
    n.terminar();
    EXPECT_NEAR(n.niveles()[1], -6.0206f, 0.001f);
}

TEST(SonidoNiveles, SamplesSplitAcrossReads) {
    std::vector<std::int16_t> s;
    // Runs through values across the whole 16-bit range. 10000 samples make two full blocks and
    // one of 2000.
    for (int i = 0; i < 10000; ++i) s.push_back(static_cast<std::int16_t>((i * 7919) % 65536 - 32768));
    const auto bytes = s16le(s);
    Niveles entero;
    entero.alimentar(bytes);
    entero.terminar();
    // All three sizes are odd, so pieces end in the middle of a two-byte sample and the spare byte
    // has to be kept for the next call.
    for (std::size_t trozo : {1u, 3u, 4095u}) {
        Niveles partido;
        for (std::size_t i = 0; i < bytes.size(); i += trozo) {
            partido.alimentar(std::span(bytes).subspan(i, std::min(trozo, bytes.size() - i)));
        }
        partido.terminar();
        EXPECT_EQ(partido.niveles(), entero.niveles()) << trozo;
    }
}

// A notice comes when the whole-minute count has grown, and carries that count: 61000 and 119500
// are still minute 1, 125000 gives 2. The jump from 185000 to 400000 gives a single 6, without 4
// or 5.
TEST(SonidoNiveles, ListeningEventOncePerMinuteOfAudio) {
    RitmoDeAviso r;
    std::vector<std::uint64_t> minutos;
    for (std::uint64_t ms : {0, 30000, 59500, 60000, 61000, 119500, 125000, 150000, 185000, 400000}) {
        if (auto m = r.tras(ms)) minutos.push_back(*m);
    }
    EXPECT_EQ(minutos, (std::vector<std::uint64_t>{1, 2, 3, 6}));
    EXPECT_EQ(etapa_escuchando(2), "Escuchando · 2 min");
    EXPECT_EQ(etapa_final(0), "0 momentos");
}

// Silent blocks are left out before the middle is taken, and with no finite level there is no
// median. In the last row only -30 and -10 remain, and the upper one wins.
TEST(SonidoMomentos, MedianOfFiniteLevels) {
    EXPECT_EQ(mediana({}), std::nullopt);
    EXPECT_EQ(mediana({-kInf, -kInf}), std::nullopt);
    EXPECT_EQ(mediana({-30, -10, -20}), -20.0f);
    EXPECT_EQ(mediana({-30, -10, -20, -40}), -20.0f);  // the upper middle
    EXPECT_EQ(mediana({-kInf, -kInf, -kInf, -30, -10}), -10.0f);
}

TEST(SonidoMomentos, RunsAndBridging) {
    const std::vector<float> n = {-40, -20, -20, -40, -kInf, -20, -40, -40, -40, -40, -40, -40, -20};
    // Runs are pairs of first and last block, both included, so one loud block gives {5, 5}. A run
    // still open when the list ends is closed at the last block.
    const auto t = tramos_fuertes(n, -34.0f);
    EXPECT_EQ(t, (std::vector<Tramo>{{1, 2}, {5, 5}, {12, 12}}));
    // 5 -> bridged (5 <= 2 + 6); 12 -> a new run (12 > 5 + 6).
    EXPECT_EQ(unir_tramos(t), (std::vector<Tramo>{{1, 5}, {12, 12}}));
    EXPECT_EQ(tramos_fuertes({-kInf, -kInf}, -kInf), std::vector<Tramo>{});  // silence is never loud
}

// A quiet bed of `bloques` blocks at -40 dB with loud blocks written over it.
std::vector<float> lecho(std::size_t bloques, std::initializer_list<std::pair<std::size_t, std::size_t>> fuertes,
                         float nivel = -20.0f) {
    std::vector<float> v(bloques, -40.0f);
    // Both ends of each pair are included, and the last must be below bloques, as the write isn't
    // bounds-checked.
    for (auto [a, b] : fuertes) {
        for (std::size_t i = a; i <= b; ++i) v[i] = nivel;
    }
    return v;
}

// A range runs from 8 s before the loud stretch to 4 s after it, clamped to the file. For blocks
// 40 to 42 the sound lasts from 20000 to 21500 ms, hence 12000 to 25500. Strength is the peak less
// the median, here -20 - (-40) = 20, and a stretch needs three blocks to count.
TEST(SonidoMomentos, RangesAroundLoudStretches) {
    struct Case {
        const char* nombre;
        std::vector<float> niveles;
        std::vector<MomentoSonoro> esperados;
    };
    // Takes the list by value, so each row alters its own copy.
    auto pico = [](std::vector<float> v, std::size_t i, float nivel) {
        v[i] = nivel;
        return v;
    };
    // Ranges are held to 60 s. Blocks 100 to 219 would give 42000 to 114000; with the peak at
    // 90000 the range starts 30 s before it, at 60000. With the peak at 55000 that would be 25000,
    // before the usual start, so 42000 stands.
    const Case cases[] = {
        {"constant", std::vector<float>(100, -30.0f), {}},
        {"1000 ms burst is dropped", lecho(100, {{40, 41}}), {}},
        {"1500 ms burst", lecho(100, {{40, 42}}), {{12000, 25500, 20000, 20.0f}}},
        {"5 quiet blocks are bridged", lecho(100, {{40, 42}, {48, 50}}), {{12000, 29500, 20000, 20.0f}}},
        {"6 quiet blocks are not",
         lecho(100, {{40, 42}, {49, 51}}),
         {{12000, 25500, 20000, 20.0f}, {16500, 30000, 24500, 20.0f}}},
        {"near the start", lecho(100, {{2, 5}}), {{0, 7000, 1000, 20.0f}}},
        {"near the end", lecho(100, {{95, 99}}), {{39500, 50000, 47500, 20.0f}}},
        {"earliest of equal peaks", pico(lecho(100, {{40, 44}}), 43, -10.0f), {{12000, 26500, 21500, 30.0f}}},
        {"long stretch: 30 s before the peak",
         pico(lecho(400, {{100, 219}}), 180, -10.0f),
         {{60000, 120000, 90000, 30.0f}}},
        {"long stretch: 8 s before it when later",
         pico(lecho(400, {{100, 219}}), 110, -10.0f),
         {{42000, 102000, 55000, 30.0f}}},
        {"long stretch at the end of the file",
         pico(lecho(300, {{180, 299}}), 295, -10.0f),
         {{117500, 150000, 147500, 30.0f}}},
        {"silence never peaks nor counts",
         [] {
             auto v = lecho(100, {{40, 44}});
             // A silent block inside the stretch is bridged like a quiet one.
             v[42] = -kInf;
             for (std::size_t i = 60; i < 100; ++i) v[i] = -kInf;
             return v;
         }(),
         {{12000, 26500, 20000, 20.0f}}},
    };
    for (const auto& c : cases) EXPECT_EQ(momentos(c.niveles), c.esperados) << c.nombre;
}

TEST(SonidoMomentos, RankedByStrengthStablyAndCutAt40) {
    // 41 stretches, 10 blocks apart; strengths rise then one tie.
    std::vector<float> v(500, -40.0f);
    // Seven quiet blocks part the stretches, one more than bridging spans, and under half the list
    // is loud, so the median stays at -40. Strengths run from 10 to 29 dB, twice over, with k = 40
    // back at 10.
    for (std::size_t k = 0; k < 41; ++k) {
        for (std::size_t i = 0; i < 3; ++i) v[10 * k + i] = -30.0f + static_cast<float>(k % 20);
    }
    const auto m = momentos(v);
    ASSERT_EQ(m.size(), 40u);
    for (std::size_t i = 1; i < m.size(); ++i) {
        EXPECT_GE(m[i - 1].fuerza_db, m[i].fuerza_db);
        if (m[i - 1].fuerza_db == m[i].fuerza_db) {
            EXPECT_LT(m[i - 1].pico_ms, m[i].pico_ms);  // equal strengths keep their time order
        }
    }
    // The weakest (k = 0, 20 and 40 at +10 dB) lose one: the latest of them.
    EXPECT_EQ(m.back().pico_ms, 20u * 10 * 500);
    // k = 19 and k = 39 share the top: -11 - (-40) = 29.
    EXPECT_FLOAT_EQ(m.front().fuerza_db, 29.0f);
}

TEST(SonidoMomentos, AnswerJsonAndArguments) {
    EXPECT_EQ(json::to_json(std::vector<MomentoSonoro>{{0, 7000, 1000, 20.5f}}),
              R"([{"desde_ms":0,"hasta_ms":7000,"pico_ms":1000,"fuerza_db":20.5}])");
    // The whole list is compared, so order counts too. At 8000 samples a second in one channel,
    // the 4000 samples of a Niveles block last 500 ms.
    const std::vector<std::string> esperados = {"-v", "error", "-i",  "/a/b.m4a",      "-vn", "-ac", "1", "-ar",
                                                "8000", "-flush_packets", "0", "-f", "s16le", "-"};
    EXPECT_EQ(argumentos_ffmpeg("/a/b.m4a"), esperados);
}

}  // namespace
}  // namespace cvt::sonido
