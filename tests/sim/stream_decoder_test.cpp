// SPDX-License-Identifier: MIT
// The stream decoder against the grammar of the board link: every case names
// the events it must give, in order, with the offsets of faults; each case is
// also fed byte by byte and in odd chunks, which must change nothing.
#include "sim/stream_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/sim/recording_sink.h"
#include "tests/sim/stream_builder.h"

namespace zarn::sim::test {
namespace {

// Feeds byte streams to the stream decoder and compares what its sink recorded with the expected
// events. The table of hex cases runs through DecodeInChunks, once whole and then in small chunks,
// while the separate tests build their streams from the stream builder's helpers to check caps,
// messages, positions and recovery. The last test drives generated streams through three decoders,
// one for memory use and two to compare chunkings. A sink outlives the decoder that writes to it,
// and Finish has to run before a check can count on the error for a frame or run left open.
struct GrammarCase {
    const char* name;
    const char* input;  // hex
    std::vector<std::string> events;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GrammarCase; a failing case then prints its name instead of a dump of the struct.
void PrintTo(const GrammarCase& c, std::ostream* os) {
    *os << c.name;
}

// The chunk must be at least 1, or the loop would not advance. substr shortens the last piece by
// itself, and an empty stream gets no Feed at all, just Finish.
RecordingSink DecodeInChunks(const std::string& bytes, std::size_t chunk) {
    RecordingSink sink;
    StreamDecoder decoder(sink);
    for (std::size_t i = 0; i < bytes.size(); i += chunk) {
        decoder.Feed(std::string_view(bytes).substr(i, chunk));
    }
    decoder.Finish();
    return sink;
}

class SimDecoderGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(SimDecoderGrammar, GivesTheEventsInOrder) {
    const GrammarCase& c = GetParam();
    const std::string bytes = Hex(c.input);
    // A chunk as long as the stream puts it all in one Feed, the reference for the smaller chunks
    // below. The floor of 1 keeps the chunk valid for the empty stream.
    RecordingSink whole = DecodeInChunks(bytes, std::max<std::size_t>(bytes.size(), 1));
    EXPECT_EQ(whole.events, c.events);
    for (const auto& e : whole.errors) {
        EXPECT_FALSE(e.message.empty());
        // An offset counts from the start of the stream and has to point at a byte that was really
        // fed, even for a fault found only at Finish.
        EXPECT_LT(e.offset, std::max<std::size_t>(bytes.size(), 1));
    }
    // Chunk 1 parts every two-byte marker across two Feed calls, and the others shift where the
    // cuts fall. Comparing detailed instead of events also holds the end offsets and raw bytes
    // equal.
    for (std::size_t chunk : {1u, 2u, 3u, 5u}) {
        EXPECT_EQ(DecodeInChunks(bytes, chunk).detailed, whole.detailed) << "chunk " << chunk;
    }
}

// Offsets are zero-based and a frame's event leaves out its F1 address. In FrameThenRunThenFrame
// the first frame fills bytes 0 to 7 and the run 8 to 10, so the next frame is at 11. An item left
// open is reported at its own start, but a bad escape or line state at the offending bytes. In
// DroppedFrameKeepsEscapedPairs the 1B 1B at byte 5 still counts as a pair while skipping, so the
// 00 F1 after it does not open a frame.
const GrammarCase kGrammarCases[] = {
    {"Mute", "1B 00 F1 02 00 01 1B 01", {"frame@0 02 00 01"}},
    {"BurstWithDoubledEscape", "1B 00 F1 00 60 1B 1B 1B 01", {"frame@0 00 60 1B"}},
    {"TwoDoubledEscapesInARow", "1B 00 F1 1B 1B 1B 1B 1B 01", {"frame@0 1B 1B"}},
    {"EscapedZeroIsDataNotAStart", "1B 00 F1 1B 1B 00 1B 1B 01 1B 01", {"frame@0 1B 00 1B 01"}},
    {"AddressOnly", "1B 00 F1 1B 01", {"frame@0"}},
    {"CodecRun", "1B 88 89 04", {"run@0 8 9"}},
    {"CodecRunExtremeStates", "1B 8F 80 04", {"run@0 F 0"}},
    {"FrameThenRunThenFrame",
     "1B 00 F1 02 00 00 1B 01 1B 8C 04 1B 00 F1 02 00 01 1B 01",
     {"frame@0 02 00 00", "run@8 C", "frame@11 02 00 01"}},
    {"EmptyStream", "", {}},

    {"StrayBytesBeforeAFrame",
     "41 42 1B 00 F1 02 00 00 1B 01",
     {"error@0 stray-bytes", "frame@2 02 00 00"}},
    {"BytesBetweenFrames",
     "1B 00 F1 02 00 00 1B 01 00 55 1B 00 F1 02 00 01 1B 01",
     {"frame@0 02 00 00", "error@8 stray-bytes", "frame@10 02 00 01"}},
    {"StrayThenCodecRun", "41 1B 8C 04", {"error@0 stray-bytes", "run@1 C"}},
    {"UnknownEscapeOutside",
     "1B 05 41 1B 00 F1 02 00 00 1B 01",
     {"error@0 bad-escape", "frame@3 02 00 00"}},
    {"DoubledEscapeOutside", "1B 1B 00 1B 88 04", {"error@0 bad-escape", "run@3 8"}},
    {"FrameEndWithoutStart", "1B 01 1B 88 04", {"error@0 end-without-start", "run@2 8"}},
    {"EmptyCodecRun", "1B 04 1B 88 04", {"error@0 empty-run", "run@2 8"}},
    {"LoneEscapeAtTheEnd",
     "1B 00 F1 02 00 00 1B 01 1B",
     {"frame@0 02 00 00", "error@8 truncated-marker"}},
    {"SkippingEndsAtAFrameEnd", "1B 05 1B 01 41", {"error@0 bad-escape", "error@4 stray-bytes"}},

    {"UnknownEscapeInsideAFrame",
     "1B 00 F1 00 1B 05 33 1B 01 1B 00 F1 02 00 00 1B 01",
     {"error@4 bad-escape", "frame@9 02 00 00"}},
    {"RunEndInsideAFrame",
     "1B 00 F1 1B 04 1B 01 1B 00 F1 02 00 00 1B 01",
     {"error@3 bad-escape", "frame@7 02 00 00"}},
    {"DroppedFrameKeepsEscapedPairs",
     "1B 00 F1 1B 07 1B 1B 00 F1 1B 01 1B 00 F1 02 00 00 1B 01",
     {"error@3 bad-escape", "frame@11 02 00 00"}},
    {"EmptyFrame",
     "1B 00 1B 01 1B 00 F1 02 00 00 1B 01",
     {"error@0 empty-frame", "frame@4 02 00 00"}},
    {"UnknownAddress",
     "1B 00 22 02 00 00 1B 01 1B 00 F1 02 00 01 1B 01",
     {"error@0 unknown-address", "frame@8 02 00 01"}},
    {"FrameNotClosedBeforeNextStart",
     "1B 00 F1 02 1B 00 F1 02 00 01 1B 01",
     {"error@0 frame-not-closed", "frame@4 02 00 01"}},
    {"FrameNotClosedBeforeARun", "1B 00 F1 02 1B 88 04", {"error@0 frame-not-closed", "run@4 8"}},
    {"FrameOpenAtTheEnd", "1B 00 F1 02 00", {"error@0 frame-not-closed"}},
    {"FrameOpenAtTheEndAfterAnEscape", "1B 00 F1 1B", {"error@0 frame-not-closed"}},
    {"SecondFrameOpenAtTheEnd",
     "1B 00 F1 02 00 00 1B 01 1B 00 F1",
     {"frame@0 02 00 00", "error@8 frame-not-closed"}},

    {"RunWithoutEndBeforeAFrame",
     "1B 88 89 1B 00 F1 02 00 00 1B 01",
     {"error@0 run-not-ended", "frame@3 02 00 00"}},
    {"RunWithoutEndThenBadEscape", "1B 88 1B 05", {"error@0 run-not-ended", "error@2 bad-escape"}},
    {"RunWithANonStateByte", "1B 88 41 89 04 1B 88 04", {"error@2 bad-line-state", "run@5 8"}},
    {"RunEndedByDataByte", "1B 88 00 1B 8C 04", {"error@2 bad-line-state", "run@3 C"}},
    {"RunOpenAtTheEnd", "1B 88 89", {"error@0 run-not-ended"}},
};

// The case name becomes part of the test name, so GoogleTest needs it to be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, SimDecoderGrammar, ::testing::ValuesIn(kGrammarCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimDecoder, ErrorMessagesNameWhatWasFound) {
    RecordingSink sink;
    StreamDecoder decoder(sink);
    // Three faults in a row: a bad escape in a frame, a wrong address, and a data byte in a run.
    // The 1B 01 after 1B 05 closes the dropped frame and must not count as a fourth.
    decoder.Feed(Hex("1B 00 F1 1B 05 1B 01 1B 00 22 1B 01 1B 88 41"));
    decoder.Finish();
    // Asserted, not just expected, because the lines below index the first three errors.
    ASSERT_EQ(sink.errors.size(), 3u);
    EXPECT_NE(sink.errors[0].message.find("1B 05"), std::string::npos) << sink.errors[0].message;
    EXPECT_NE(sink.errors[1].message.find("0x22"), std::string::npos) << sink.errors[1].message;
    EXPECT_NE(sink.errors[2].message.find("0x41"), std::string::npos) << sink.errors[2].message;
}

// Nothing calls Finish here, so both items must be reported as soon as their last byte arrives.
// The end is one past the last byte: the frame covers 0 to 8, and the run starts at 9. The raw
// text keeps the doubled 1B that the payload holds once.
TEST(SimDecoder, FrameRawBytesAreTheBytesAsTheyCame) {
    RecordingSink sink;
    StreamDecoder decoder(sink);
    const std::string frame = Hex("1B 00 F1 00 60 1B 1B 1B 01");
    decoder.Feed(frame + Hex("1B 83 8C 04"));
    ASSERT_EQ(sink.detailed.size(), 2u);
    EXPECT_EQ(sink.detailed[0], "frame@0 00 60 1B end=9 raw=1B 00 F1 00 60 1B 1B 1B 01");
    EXPECT_EQ(sink.detailed[1], "run@9 3 C end=13 raw=1B 83 8C 04");
}

TEST(SimDecoder, PayloadAtTheCapPassesAndOneMoreIsDropped) {
    constexpr std::size_t kCap = 16;
    for (std::size_t size : {kCap, kCap + 1}) {
        RecordingSink sink;
        // The address counts towards the cap: F1 and 15 escape bytes make exactly 16.
        StreamDecoder decoder(sink, StreamDecoder::kDeviceAddress, kCap);
        // Escaped bytes count once: the cap is on the payload, not the wire.
        std::string payload = Hex("F1") + std::string(size - 1, '\x1B');
        decoder.Feed(Frame({payload}) + Mute(true));
        decoder.Finish();
        if (size == kCap) {
            ASSERT_EQ(sink.events.size(), 2u);
            // On the wire that is 2 for the start, 1 for the address, 30 for the doubled bytes and
            // 2 for the end, so the mute frame begins at 35.
            EXPECT_EQ(sink.events[1],
                      "frame@" + std::to_string(2 + 1 + 2 * (size - 1) + 2) + " 02 00 01");
        } else {
            ASSERT_EQ(sink.events.size(), 2u) << ::testing::PrintToString(sink.events);
            EXPECT_EQ(sink.events[0], "error@0 frame-too-long");
            // rfind with position 0 tests only the beginning of the text, so this asks for a frame
            // after the dropped one without fixing its offset.
            EXPECT_EQ(sink.events[1].rfind("frame@", 0), 0u);
        }
    }
}

TEST(SimDecoder, DefaultCapsHoldBackEndlessFramesAndRuns) {
    RecordingSink sink;
    StreamDecoder decoder(sink);
    // The filler 0x22 is no escape, so each byte adds one to the payload and the cap is passed
    // well before the end marker. The bytes beyond it must not raise further errors.
    const std::string hugeFrame =
        Hex("1B 00 F1") + std::string(StreamDecoder::kMaxPayload + 10, '\x22') + Hex("1B 01");
    const std::string hugeRun =
        Hex("1B") + std::string(StreamDecoder::kMaxStates + 10, '\x8C') + Hex("04");
    decoder.Feed(hugeFrame);
    decoder.Feed(hugeRun);
    decoder.Feed(Mute(false));
    decoder.Finish();
    // Both errors carry the offset where the item began, not where the cap was hit, so the run's
    // error sits right after the whole frame.
    const std::vector<std::string> expected{
        "error@0 frame-too-long", "error@" + std::to_string(hugeFrame.size()) + " run-too-long",
        "frame@" + std::to_string(hugeFrame.size() + hugeRun.size()) + " 02 00 00"};
    EXPECT_EQ(sink.events, expected);
    EXPECT_LE(decoder.BufferedBytes(), decoder.BufferBound());
}

TEST(SimDecoder, BoundHoldsForTheSmallestCaps) {
    RecordingSink sink;
    // With room for one payload byte and one state, the mute frame cannot fit. Only the memory
    // bound is checked, both on a fresh decoder and after the overflow.
    StreamDecoder decoder(sink, StreamDecoder::kDeviceAddress, 1, 1);
    EXPECT_LE(decoder.BufferedBytes(), decoder.BufferBound());
    decoder.Feed(Mute(true));
    EXPECT_LE(decoder.BufferedBytes(), decoder.BufferBound());
}

TEST(SimDecoder, ResumesAfterEveryKindOfFault) {
    // Each fault followed by one good frame: every good frame must come through.
    const std::vector<std::string> faults = {
        Hex("41"),
        Hex("1B 05"),
        Hex("1B 1B"),
        Hex("1B 01"),
        Hex("1B 04"),
        Hex("1B 00 1B 01"),
        Hex("1B 00 22 1B 01"),
        Hex("1B 00 F1 02"),
        Hex("1B 00 F1 1B 05"),
        Hex("1B 88"),
        Hex("1B 88 41"),
        Hex("1B 88 00"),
    };
    std::string stream;
    for (const auto& f : faults) {
        // A good frame directly after each fault means its 1B 00 is the first chance to resume,
        // including after faults that leave a frame or run open.
        stream += f + Mute(true);
    }
    RecordingSink sink;
    StreamDecoder decoder(sink);
    decoder.Feed(stream);
    decoder.Finish();
    std::size_t frames = 0;
    for (const auto& e : sink.events) {
        frames += e.rfind("frame@", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(frames, faults.size()) << ::testing::PrintToString(sink.events);
    // Equal counts also show that one fault gives one error, with no extra ones while the decoder
    // skips ahead.
    EXPECT_EQ(sink.errors.size(), faults.size()) << ::testing::PrintToString(sink.events);
}

TEST(SimDecoder, PositionCountsEveryByte) {
    RecordingSink sink;
    StreamDecoder decoder(sink);
    decoder.Feed(Hex("1B 00 F1"));
    decoder.Feed(Hex("02 00 01 1B"));
    // The seventh byte is a lone 1B still waiting for its partner, and it is counted already; the
    // 01 that follows completes the frame at 8.
    EXPECT_EQ(decoder.Position(), 7u);
    decoder.Feed(Hex("01"));
    EXPECT_EQ(decoder.Position(), 8u);
    EXPECT_EQ(sink.events, std::vector<std::string>{"frame@0 02 00 01"});
}

// A stream of pieces that are mostly near the grammar, with noise in between.
std::string RandomStream(std::mt19937& rng, std::size_t size) {
    std::string out;
    // Size is a minimum: it is tested only before a piece is added, so the last piece may run past
    // it, and the reserve leaves room for that.
    out.reserve(size + 70000);
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> len(0, 40);
    // A value listed twice is drawn twice as often. The byte(rng) in a list is drawn on each call,
    // even when another entry is picked, so editing a list changes the whole stream that follows.
    auto pick = [&](std::initializer_list<int> from) {
        std::uniform_int_distribution<std::size_t> i(0, from.size() - 1);
        return *(from.begin() + i(rng));
    };
    while (out.size() < size) {
        int k = kind(rng);
        // Out of 100 draws this gives about 35 whole frames, 20 runs, 25 marker fragments, 19
        // pieces of plain noise and 1 endless item.
        if (k < 35) {
            std::string payload = Hex("F1");
            for (int i = len(rng); i > 0; --i) {
                payload += static_cast<char>(pick({0x1B, 0x00, 0x01, 0x04, 0x80, byte(rng)}));
            }
            out += Frame({payload});
        } else if (k < 55) {
            std::vector<std::uint8_t> states;
            // At least one state, since a run without any is a fault in the grammar and this
            // branch is meant to give whole runs.
            for (int i = len(rng) + 1; i > 0; --i) {
                states.push_back(static_cast<std::uint8_t>(byte(rng) & 0x0F));
            }
            out += CodecRun(states);
        } else if (k < 80) {
            // Markers and fragments in random order.
            for (int i = len(rng); i > 0; --i) {
                out +=
                    static_cast<char>(pick({0x1B, 0x1B, 0x00, 0x01, 0x04, 0x88, 0xF1, byte(rng)}));
            }
        } else if (k < 99) {
            for (int i = len(rng); i > 0; --i) {
                out += static_cast<char>(byte(rng));
            }
        } else {
            // Now and then a frame or run that never ends.
            if (byte(rng) & 1) {
                // No end marker follows, and the length is past the cap, so the decoder must drop
                // the item and find its way back in whatever piece comes next.
                out += Hex("1B 00 F1") + std::string(StreamDecoder::kMaxPayload + 100, '\x33');
            } else {
                out += Hex("1B") + std::string(StreamDecoder::kMaxStates + 100, '\x85');
            }
        }
    }
    return out;
}

TEST(SimDecoder, LongRandomStreamKeepsMemoryFlatAndChunkingChangesNothing) {
    constexpr std::size_t kTotal = 20u << 20;    // bytes through the decoder
    constexpr std::size_t kPiece = 1u << 20;     // generated at a time
    constexpr std::size_t kCompared = 2u << 20;  // also decoded in random chunks
    // A fixed seed repeats the same stream on every run, so a failure can be reproduced. The chunk
    // sizes below come from the same generator, so changing how they are drawn changes the later
    // pieces too.
    std::mt19937 rng(20240613);

    // Counts only: the events of 20 MB would not be flat.
    class CountingSink : public DecoderSink {
      public:
        void OnFrame(const DecodedFrame& f) override {
            ++frames;
            EXPECT_LE(f.command.size(), StreamDecoder::kMaxPayload);
            EXPECT_LT(f.offset, f.end);
        }
        void OnCodecRun(const DecodedRun& r) override {
            ++runs;
            EXPECT_LE(r.states.size(), StreamDecoder::kMaxStates);
        }
        // An error may be reported long after its offset, but the offset must lie before the
        // position given with it.
        void OnError(const SimError& e, std::uint64_t at) override {
            log.Add(e);
            EXPECT_LT(e.offset, at);
        }
        std::uint64_t frames = 0;
        std::uint64_t runs = 0;
        ErrorLog log;
    } counting;
    StreamDecoder decoder(counting);

    RecordingSink whole;
    RecordingSink chunked;
    StreamDecoder wholeDecoder(whole);
    StreamDecoder chunkedDecoder(chunked);
    std::uniform_int_distribution<std::size_t> chunkSize(1, 700);

    std::size_t fed = 0;
    std::size_t peak = 0;
    while (fed < kTotal) {
        const std::string piece = RandomStream(rng, kPiece);
        for (std::size_t i = 0; i < piece.size(); i += 4096) {
            decoder.Feed(std::string_view(piece).substr(i, 4096));
            // Sampled after each slice of up to 4096 bytes, so the peak also catches buffers that
            // are filled and released within one piece.
            peak = std::max(peak, decoder.BufferedBytes());
        }
        // Two pieces of at least 1 MiB reach the limit, so the recording sinks stay small while
        // the counting one sees the whole stream.
        if (fed < kCompared) {
            wholeDecoder.Feed(piece);
            for (std::size_t i = 0; i < piece.size();) {
                // The draw is at least 1 and cut to what is left, so the loop ends exactly at the
                // end of the piece.
                std::size_t n = std::min(chunkSize(rng), piece.size() - i);
                chunkedDecoder.Feed(std::string_view(piece).substr(i, n));
                i += n;
            }
        }
        fed += piece.size();
    }
    decoder.Finish();
    wholeDecoder.Finish();
    chunkedDecoder.Finish();

    EXPECT_EQ(decoder.Position(), fed);
    EXPECT_LE(peak, decoder.BufferBound());
    EXPECT_LE(counting.log.Kept().size(), counting.log.Capacity());
    // Shows that the log really overflowed; otherwise the capacity check above would prove little.
    EXPECT_GT(counting.log.Dropped(), 0u);
    EXPECT_GT(counting.frames, 1000u);
    EXPECT_GT(counting.runs, 1000u);
    // Two empty records would compare equal, so the comparison needs this first.
    ASSERT_FALSE(whole.detailed.empty());
    // A plain boolean check keeps a failure from printing the contents of both long lists.
    EXPECT_TRUE(whole.detailed == chunked.detailed) << "chunked decoding differs";
}

}  // namespace
}  // namespace zarn::sim::test
