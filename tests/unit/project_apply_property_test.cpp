// Random operation lists on random valid montages: every accepted list keeps
// the montage's invariants, and every refused one names the operation that
// failed and leaves the montage byte for byte as it was.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/read.h"
#include "project/operations.h"

namespace {

using namespace cvt::project;

// Drives apply_ops with random edits and checks what comes back. A seeded generator builds a valid
// montage, then lists of operations aimed at it, many of them deliberately out of range. An
// accepted list must pass the invariant check and its result becomes the montage for the next
// round; a refused list must leave the serialised montage unchanged and report the position of the
// failing operation. All draws come from one engine in sequence, so adding, removing or reordering
// a draw changes everything a seed produces afterwards.
struct Gen {
    std::mt19937_64 rng;
    explicit Gen(std::uint64_t seed) : rng(seed) {}
    // Both ends are inclusive and lo must not exceed hi, so a pick from a container needs size() -
    // 1 and a non-empty container.
    std::uint64_t u(std::uint64_t lo, std::uint64_t hi) {
        return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
    }
    bool chance(int percent) { return u(0, 99) < static_cast<std::uint64_t>(percent); }

    // A small pool of ids makes repeated ids (which the model allows) common.
    std::string id() {
        static const char* pool[] = {"a", "b", "c", "a_b", "v", "t"};
        return pool[u(0, 5)];
    }

    ItemKind kind() {
        switch (u(0, 2)) {
            case 0: return VideoKind{"principal", u(0, 3000)};
            case 1: return ImageKind{"img"};
            default: return TextKind{"Hola", std::nullopt, static_cast<std::uint32_t>(u(1, 200)), 0xFFFFFF};
        }
    }

    Item item(std::uint64_t start, std::uint64_t duration) {
        Item i;
        i.id = id();
        i.kind = kind();
        i.start_ms = start;
        i.duration_ms = duration;
        // The cast to signed comes before the subtraction, so x runs from -100 to 900; in unsigned
        // arithmetic a draw below 100 would wrap. Width and height may be 0.
        i.dest = Rect{static_cast<std::int64_t>(u(0, 1000)) - 100, static_cast<std::int64_t>(u(0, 1800)),
                      static_cast<std::uint32_t>(u(0, 1200)), static_cast<std::uint32_t>(u(0, 2000))};
        static const float speeds[] = {1.0f, 2.0f, 0.5f, 0.1f, -1.0f, 3.0f};
        i.speed = speeds[u(0, 5)];
        i.fit_contain = chance(30);
        return i;
    }

    Project project() {
        Project p;
        const std::uint64_t n = u(1, MAX_TRACKS);
        for (std::uint64_t t = 0; t < n; ++t) {
            Track tr;
            tr.visible = !chance(20);
            std::uint64_t at = u(0, 500);
            const std::uint64_t count = u(0, 6);
            for (std::uint64_t k = 0; k < count; ++k) {
                const std::uint64_t d = u(MIN_ITEM_MS, 3000);
                tr.items.push_back(item(at, d));
                // Starting each item at or after the end of the one before keeps the track sorted
                // without overlap. From 200 with a duration of 500, the next item starts at 700
                // when no gap is drawn, just touching.
                at += d + (chance(50) ? 0 : u(1, 1000));
            }
            p.tracks.push_back(std::move(tr));
        }
        return p;
    }

    // One time in twenty the value lies within 5000 of the largest 64-bit number, where adding a
    // duration can wrap around.
    std::uint64_t time() { return chance(5) ? UINT64_MAX - u(0, 5000) : u(0, 15000); }
    // The upper bound is size(), not size() - 1, so the index one past the last track comes up
    // regularly.
    std::uint64_t track(const Project& p) { return chance(10) ? u(0, 8) : u(0, p.tracks.size()); }

    // Ids mostly of items that exist, by a random pick over the montage.
    std::string existing_id(const Project& p) {
        std::vector<const Item*> all;
        for (const auto& t : p.tracks)
            for (const auto& i : t.items) all.push_back(&i);
        // "zz" is not in the pool that id() draws from. Testing for an empty montage first also
        // keeps size() - 1 below from wrapping.
        if (all.empty() || chance(10)) return "zz";
        return all[u(0, all.size() - 1)]->id;
    }

    Op op(const Project& p) {
        // The default label takes 14, so a new case needs this upper bound raised too, or it
        // displaces the refit.
        switch (u(0, 14)) {
            case 0: return SplitOpDto{track(p), time()};
            case 1: return SplitAllOpDto{time()};
            case 2: return RemoveItemOpDto{existing_id(p)};
            case 3: return RemoveAndCloseOpDto{existing_id(p)};
            case 4: {
                std::optional<std::uint64_t> t;
                if (chance(60)) t = track(p);
                return MoveItemOpDto{existing_id(p), time(), t};
            }
            case 5: return AddTrackOpDto{};
            case 6: return RemoveTrackOpDto{track(p)};
            case 7: return MoveTrackOpDto{track(p), track(p)};
            // Speeds run from -0.5 to 3.5 in steps of 0.1: a draw of 5 gives exactly 0, and lower
            // draws give negative speeds.
            case 8: return SetSpeedOpDto{existing_id(p), static_cast<float>(u(0, 40)) / 10.0f - 0.5f};
            case 9: return TrimItemOpDto{existing_id(p), time(), chance(10) ? u(0, 300) : u(MIN_ITEM_MS, 4000)};
            case 10: return SetDestOp{existing_id(p), Rect{-5, 7, 100, 200}};
            case 11: return SetSourceRectOp{existing_id(p), Rect{1, 2, 3, 4}};
            case 12: return SetTrackVisibleOpDto{track(p), chance(50)};
            case 13: return InsertOp{track(p), item(time(), chance(10) ? 0 : u(MIN_ITEM_MS, 3000))};
            default: {
                auto o = [&] { return chance(50) ? Orientation::Vertical : Orientation::Horizontal; };
                return RefitOp{o(), o()};
            }
        }
    }
};

std::string bytes(const Project& p) { return cvt::json::to_json(p.to_dto()); }

// Sorted and not overlapping on every track (touching allowed), at most
// MAX_TRACKS tracks and never none, every item at least MIN_ITEM_MS long.
::testing::AssertionResult keeps_invariants(const Project& p) {
    if (p.tracks.empty() || p.tracks.size() > MAX_TRACKS)
        return ::testing::AssertionFailure() << p.tracks.size() << " tracks";
    for (std::size_t t = 0; t < p.tracks.size(); ++t) {
        const auto& items = p.tracks[t].items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].duration_ms < MIN_ITEM_MS)
                return ::testing::AssertionFailure() << "short item " << items[i].id << " on track " << t;
            if (i && items[i - 1].start_ms > items[i].start_ms)
                return ::testing::AssertionFailure() << "unsorted track " << t;
            // Strictly greater, so an item may start exactly where its neighbour ends.
            if (i && items[i - 1].end_ms() > items[i].start_ms)
                return ::testing::AssertionFailure() << "overlap on track " << t << " at " << items[i].id;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(ApplyProperty, AcceptedListsKeepInvariantsRefusedListsChangeNothing) {
    std::size_t accepted = 0;
    std::size_t refused = 0;
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        Gen g(seed);
        Project current = g.project();
        ASSERT_TRUE(keeps_invariants(current)) << "generator, seed " << seed;
        for (int round = 0; round < 12; ++round) {
            std::vector<Op> ops;
            const std::uint64_t n = g.u(1, 6);
            // Every operation is drawn against the montage as it stands before the list, so later
            // ones may name tracks or items that earlier ones have already moved or removed.
            for (std::uint64_t k = 0; k < n; ++k) ops.push_back(g.op(current));
            const std::string before = bytes(current);
            auto result = apply_ops(current, ops);
            if (result) {
                ++accepted;
                ASSERT_TRUE(keeps_invariants(*result)) << "seed " << seed << " round " << round;
                current = std::move(*result);
                continue;
            }
            ++refused;
            ASSERT_EQ(bytes(current), before) << "seed " << seed << " round " << round;
            // The sentence names the first operation that fails: the list
            // without it is accepted.
            const std::string& text = result.error();
            const std::string head = "La operación ";
            ASSERT_EQ(text.rfind(head, 0), 0u) << text;
            // Positions count from 1. For "La operación 3 («…", stoul stops at the space and gives
            // 3, the tag is looked up for ops[2], and the prefix below holds the first two
            // operations.
            const std::size_t k = std::stoul(text.substr(head.size()));
            ASSERT_GE(k, 1u);
            ASSERT_LE(k, ops.size());
            const std::string named = " («" + std::string(op_tag(ops[k - 1].index())) + "»)";
            EXPECT_EQ(text.substr(head.size() + std::to_string(k).size(), named.size()), named);
            EXPECT_TRUE(text.ends_with(". No se cambió nada.")) << text;
            std::vector<Op> prefix(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(k - 1));
            // Acceptance here shows that nothing before position k fails. With k at 1 the prefix
            // is empty, so an empty list must be accepted as well.
            EXPECT_TRUE(apply_ops(current, prefix).has_value()) << text;
        }
    }
    // Both outcomes must be well represented for the property to mean anything.
    EXPECT_GT(accepted, 150u);
    // 60 seeds of 12 rounds give 720 lists, so changing the odds in the generator can tip either
    // count below its floor.
    EXPECT_GT(refused, 150u);
}

}  // namespace
