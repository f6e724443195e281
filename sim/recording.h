// SPDX-License-Identifier: MIT
// Recordings: the bytes of a session with their arrival times (docs/recording.md).
// A file that does not start with the recording's magic is a raw capture, read
// as it stands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zarn::sim {

inline constexpr char kRecordingMagic[8] = {'Z', 'A', 'R', 'N', 'R', 'E', 'C', '\n'};
inline constexpr std::uint32_t kRecordingVersion = 1;
inline constexpr std::size_t kRecordingHeaderBytes = 20;  // magic, version, wall clock
inline constexpr std::size_t kChunkHeaderBytes = 12;      // time, length
inline constexpr std::uint32_t kMaxChunkBytes = 1u << 20;
// A chunk's time, microseconds since the first byte, is below 2^45 (407 days),
// so that no sum or conversion of it can overflow.
inline constexpr std::uint64_t kMaxChunkTimeUs = (std::uint64_t{1} << 45) - 1;

// Writes a recording. Open() at the start, so that a bad path fails at once;
// the header follows with the first chunk, which carries the wall clock.
class RecordingWriter {
  public:
    RecordingWriter() = default;
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    bool Open(const std::string& path, std::string& error);
    // `time_us` since the first byte, `wall_us` the first byte's wall-clock
    // time (microseconds since the Unix epoch, 0 if unknown). False with
    // `error` for the write that fails; later ones are dropped quietly.
    bool Write(std::string_view bytes, std::uint64_t time_us, std::int64_t wall_us,
               std::string& error);
    // False with `error` if any write failed.
    bool Close(std::string& error);

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool headerDone_ = false;
    bool failed_ = false;
};

// Reads a recording or a raw capture ("-" = standard input).
class CaptureReader {
  public:
    CaptureReader() = default;
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // Opens the file and reads enough to tell a recording from a raw capture.
    bool Open(const std::string& path, std::string& error);
    bool IsRecording() const { return recording_; }
    std::int64_t WallClockUs() const { return wallUs_; }

    // Up to `max` bytes into `out`; for a recording, from one chunk, with its
    // time in `time_us`. 0 at the end; -1 with `error` on a read error or a
    // malformed recording, whose message names the byte where it breaks off.
    // A chunk cut short hands out the bytes it has before the error.
    long Read(char* out, std::size_t max, std::uint64_t& time_us, std::string& error);

  private:
    // Exactly n bytes unless the file ends: returns how many came.
    long ReadFully(char* out, std::size_t n, std::string& error);

    std::string name_;
    int fd_ = -1;
    bool recording_ = false;
    std::int64_t wallUs_ = 0;
    std::string head_;  // bytes read while sniffing, still to be handed out (raw)
    std::uint64_t chunkTimeUs_ = 0;
    std::uint64_t chunkLeft_ = 0;
    std::uint64_t lastTimeUs_ = 0;
    std::uint64_t chunks_ = 0;
    std::uint64_t offset_ = 0;  // in the file, of the next byte to read
    std::string cutError_;      // the chunk was cut short: said at the next Read
};

}  // namespace zarn::sim
