// Reading live data: a plaza page of room cards and a run of "live_gift" room events, each against parsing
// the same JSON text. Budget: reading takes at most as long as the parse it follows, and grows linearly from
// 1,000 to 10,000 items. Events are read as the room's messaging hands them over: each data map moved out
// of its freshly parsed envelope into a LiveImEvent, then read by LiveGiftEvent::fromIm.

#include "live/live_economy_models.h"
#include "live/live_models.h"
#include "utils/json/json_parse.h"

#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// summarise rebuilds the benchmark names from these two values, so a size given to Arg must also
// be known there and in textOf.
constexpr int kSmall = 1'000;
constexpr int kLarge = 10'000;

// Each card follows from its index alone, so every run reads the same text. Card 15, for example,
// has roomId 1015, onlineCount 105, isRecommend true (15 % 5 is 0) and isLiving false (15 % 3 is
// 0).
std::string cardsText(int count) {
    Json items = Json::array();
    for (int i = 0; i < count; ++i) {
        items.push_back(
            Json{{"roomId", 1000 + i},
                 {"title", "周五夜聊 " + std::to_string(i)},
                 {"coverUrl", "image/live/cover_" + std::to_string(i) + ".png"},
                 {"onlineCount", i * 7},
                 {"isRecommend", i % 5 == 0},
                 {"isLiving", i % 3 != 0},
                 {"host", {{"id", 10000 + i}, {"nickName", "主播" + std::to_string(i)}, {"avatar", ""}}}});
    }
    return Json{{"hasMore", true}, {"items", items}}.dump();
}

// The events form a bare top-level array, where the cards sit under "items". Every third one is a
// luxury gift with an animation: event 5 has giftId 3, "svga" and a url, while event 0 has giftId
// 1, "none" and a null url. Ten events in a row share a comboId, so 0 to 9 are all "c0".
std::string eventsText(int count) {
    Json events = Json::array();
    for (int i = 0; i < count; ++i) {
        events.push_back(Json{{"type", "live_gift"},
                              {"data",
                               {{"giftLogId", "g" + std::to_string(i)},
                                {"senderId", std::to_string(10002 + i % 50)},
                                {"senderName", "柏文"},
                                {"senderAvatar", ""},
                                {"giftId", 1 + i % 3},
                                {"giftName", "玫瑰"},
                                {"giftIcon", "image/live/gift_rose.png"},
                                {"giftType", i % 3 == 2 ? "luxury" : "combo"},
                                {"animationType", i % 3 == 2 ? "svga" : "none"},
                                {"animationUrl", i % 3 == 2 ? Json("live/gift_rocket.svga") : Json()},
                                {"count", 1 + i % 9},
                                {"comboId", "c" + std::to_string(i / 10)},
                                {"senderLevel", i % 10},
                                {"levelUp", i % 97 == 0}}}});
    }
    return events.dump();
}

// The first call builds all four texts and later calls return a reference into the same array.
// Each benchmark calls this before its loop, which keeps the building out of the timing.
const std::string& textOf(bool events, int count) {
    static const std::string texts[] = {cardsText(kSmall), cardsText(kLarge), eventsText(kSmall),
                                        eventsText(kLarge)};
    // Events at 10,000 give 2 + 1 = 3, the last entry. A count other than kLarge falls to the
    // small text, so a third size would need its own entry.
    return texts[(events ? 2 : 0) + (count == kLarge ? 1 : 0)];
}

void BM_ParseCards(benchmark::State& state) {
    const std::string& text = textOf(false, int(state.range(0)));
    for (auto _ : state) {
        // The tree dies at the end of each pass, so the time covers freeing it as well as parsing.
        Json tree = JsonParse::parse(text);
        benchmark::DoNotOptimize(tree);
    }
}

void BM_ReadCards(benchmark::State& state) {
    // One parse before the loop serves every pass, because reading a card leaves the tree as it
    // was. On a const tree operator[] cannot add a missing key, so "items" has to be there.
    const Json tree = JsonParse::parse(textOf(false, int(state.range(0))));
    for (auto _ : state) {
        QList<LiveRoomCard> cards;
        // With the room reserved, the timing holds one allocation for the list and no regrowth.
        cards.reserve(qsizetype(tree["items"].size()));
        for (const Json& item : tree["items"]) {
            cards.append(LiveRoomCard::fromJson(item));
        }
        // The size is compared first, so last() is not reached on an empty list. Looking at the
        // last card's name also catches cards that were made but not filled in.
        if (cards.size() != state.range(0) || cards.last().host.displayName().isEmpty()) {
            state.SkipWithError("the cards were not read");
            // SkipWithError only marks the run as failed; the loop has to be left by hand.
            break;
        }
        benchmark::DoNotOptimize(cards.data());
    }
}

void BM_ParseEvents(benchmark::State& state) {
    const std::string& text = textOf(true, int(state.range(0)));
    for (auto _ : state) {
        Json tree = JsonParse::parse(text);
        benchmark::DoNotOptimize(tree);
    }
}

void BM_ReadEvents(benchmark::State& state) {
    const Json parsed = JsonParse::parse(textOf(true, int(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        // Reading moves the data out of each envelope and leaves null behind, so every pass needs
        // a whole copy of the parsed tree. Copying happens with the timer paused, to keep it out
        // of the reading time.
        Json envelopes = parsed;
        state.ResumeTiming();
        QList<LiveGiftEvent> gifts;
        gifts.reserve(qsizetype(envelopes.size()));
        // The reference must not be const, or std::move below would quietly copy the data.
        for (Json& envelope : envelopes) {
            // get_ref reads the type without copying the string, and throws if the value is not a
            // string.
            const LiveImEvent event(QString::fromStdString(envelope["type"].get_ref<const std::string&>()),
                                    std::move(envelope["data"]));
            gifts.append(LiveGiftEvent::fromIm(event));
        }
        // The text holds counts from 1 to 9 (1 + i % 9), and the last event of either size has
        // exactly 1, since 999 and 9,999 both divide by 9. A value below 1 therefore cannot have
        // come from the text.
        if (gifts.size() != state.range(0) || gifts.last().count < 1) {
            state.SkipWithError("the events were not read");
            break;
        }
        benchmark::DoNotOptimize(gifts.data());
    }
}

// Arg adds "/1000" or "/10000" to the benchmark's name, which is how summarise finds each time.
// The unit has to stay microseconds, as the summary prints its figures as us.
BENCHMARK(BM_ParseCards)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadCards)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseEvents)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadEvents)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// Linear within half again: ten times the items in at most fifteen times the time.
constexpr double kLinearSlack = 1.5;

void summarise(const TimingReporter::Times& us, const char* what, const char* parse, const char* read) {
    for (int count : {kSmall, kLarge}) {
        const std::string suffix = "/" + std::to_string(count);
        const double parsing = timeOf(us, parse + suffix);
        const double reading = timeOf(us, read + suffix);
        // Both times must be above zero before they are divided; otherwise the line for this size
        // is left out.
        if (parsing > 0 && reading > 0) {
            std::printf("%d %s: read %.0f us = %.2f x the parse (%s the 1x budget)\n", count, what, reading,
                        reading / parsing, reading <= parsing ? "within" : "OVER");
        }
    }
    // The inner brackets make a std::string first; without them two char pointers would be added,
    // which does not compile.
    const double small = timeOf(us, read + ("/" + std::to_string(kSmall)));
    const double large = timeOf(us, read + ("/" + std::to_string(kLarge)));
    if (small > 0 && large > 0) {
        // With 200 us for the small size and 2,600 us for the large one, growth is 13.0, under the
        // limit of 15.
        const double growth = large / small;
        std::printf("%s: %d -> %d items read in %.1f x the time (%s linear)\n", what, kSmall, kLarge, growth,
                    growth <= double(kLarge) / kSmall * kLinearSlack ? "within" : "OVER");
    }
}

void printSummary(const TimingReporter::Times& us) {
    std::printf("\n");
    summarise(us, "plaza cards", "BM_ParseCards", "BM_ReadCards");
    summarise(us, "live_gift events", "BM_ParseEvents", "BM_ReadEvents");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TimingReporter reporter(printSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
