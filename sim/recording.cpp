// SPDX-License-Identifier: MIT
#include "sim/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/text_util.h"

namespace zarn::sim {

namespace {

// Stores a serial session as timed chunks and reads it back; numbers are laid down low byte first
// and reassembled the same way. The writer puts a header before the first chunk, then each chunk
// as time, length and bytes. The reader sniffs the leading bytes when it opens its input: a match
// selects chunk-wise reading with checks, otherwise the sniffed bytes are kept and handed out
// ahead of the rest as raw data. What is left of a chunk is remembered between calls, so one chunk
// may be fetched in several reads. Reading needs a successful Open first, which settles the mode.
void PutLe(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

std::uint64_t GetLe(const char* in, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        // Through unsigned char first: where char is signed, a byte such as 0x80 would widen with
        // its upper bits set and spoil the higher bytes. The bytes 02 01 00 00 give 0x0102.
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    }
    return v;
}

}  // namespace

RecordingWriter::~RecordingWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool RecordingWriter::Open(const std::string& path, std::string& error) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot write the recording " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool RecordingWriter::Write(std::string_view bytes, std::uint64_t time_us, std::int64_t wall_us,
                            std::string& error) {
    // Empty input must not get as far as the header, which would fix the wall clock before the
    // first byte. After a failed write the file may end inside a chunk, so nothing more is put
    // behind it.
    if (file_ == nullptr || failed_ || bytes.empty()) {
        return true;
    }
    std::string out;
    if (!headerDone_) {
        out.append(kRecordingMagic, sizeof kRecordingMagic);
        PutLe(out, kRecordingVersion, 4);
        PutLe(out, static_cast<std::uint64_t>(wall_us), 8);
        headerDone_ = true;
    }
    // Past the reader's limit of time every chunk keeps the limit.
    time_us = std::min(time_us, kMaxChunkTimeUs);
    // Chunks stay below the reader's cap; one read of the port is far smaller.
    for (std::size_t at = 0; at < bytes.size(); at += kMaxChunkBytes) {
        // 2,500,000 bytes become chunks of 1,048,576, 1,048,576 and 402,848, all with the same
        // time; the reader accepts equal times and refuses only a step back.
        const std::string_view piece = bytes.substr(at, kMaxChunkBytes);
        PutLe(out, time_us, 8);
        PutLe(out, piece.size(), 4);
        out.append(piece);
    }
    // Flushed chunk by chunk: a session that is killed keeps what it had.
    if (std::fwrite(out.data(), 1, out.size(), file_) != out.size() || std::fflush(file_) != 0) {
        failed_ = true;
        error = "cannot write the recording " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool RecordingWriter::Close(std::string& error) {
    if (file_ == nullptr) {
        return true;
    }
    const bool closed = std::fclose(file_) == 0;
    // fclose ends the stream even when it fails, so the pointer is dropped before the result is
    // judged; otherwise the destructor would close it a second time.
    file_ = nullptr;
    if (failed_ || !closed) {
        error = "cannot write the recording " + path_;
        return false;
    }
    return true;
}

CaptureReader::~CaptureReader() {
    // Standard input is left open, and -1 means that nothing was opened.
    if (fd_ > STDIN_FILENO) {
        ::close(fd_);
    }
}

// Loops because one read may bring less than asked, as a pipe does. A count below n therefore
// means the end of the input; offset_ moves by the bytes that came, and stays put on failure.
long CaptureReader::ReadFully(char* out, std::size_t n, std::string& error) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd_, out + done, n - done);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            error = "cannot read " + name_ + ": " + std::strerror(errno);
            return -1;
        }
        if (r == 0) {
            break;
        }
        done += static_cast<std::size_t>(r);
    }
    offset_ += done;
    return static_cast<long>(done);
}

bool CaptureReader::Open(const std::string& path, std::string& error) {
    if (path == "-") {
        fd_ = STDIN_FILENO;
        name_ = "standard input";
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        name_ = path;
        if (fd_ < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    char magic[sizeof kRecordingMagic];
    const long n = ReadFully(magic, sizeof magic, error);
    if (n < 0) {
        return false;
    }
    if (n < static_cast<long>(sizeof magic) ||
        std::memcmp(magic, kRecordingMagic, sizeof magic) != 0) {
        // A file shorter than the magic, even an empty one, comes here too. The bytes are kept
        // because a pipe cannot be rewound to read them again.
        head_.assign(magic, static_cast<std::size_t>(n));
        return true;
    }
    recording_ = true;
    char rest[kRecordingHeaderBytes - sizeof kRecordingMagic];
    if (ReadFully(rest, sizeof rest, error) != static_cast<long>(sizeof rest)) {
        // A short count leaves the error as the caller passed it, so this text needs a string that
        // was empty on entry; a read failure keeps its own message.
        if (error.empty()) {
            error = name_ + ": the recording's header is cut short";
        }
        return false;
    }
    const auto version = static_cast<std::uint32_t>(GetLe(rest, 4));
    if (version != kRecordingVersion) {
        error = Printf("%s: recording version %u; this program reads version %u", name_.c_str(),
                       version, kRecordingVersion);
        return false;
    }
    wallUs_ = static_cast<std::int64_t>(GetLe(rest + 4, 8));
    return true;
}

long CaptureReader::Read(char* out, std::size_t max, std::uint64_t& time_us, std::string& error) {
    if (!recording_) {
        time_us = 0;
        // The sniffed bytes go out by themselves, without a read that might wait for more input,
        // so the first call returns at most eight bytes.
        if (!head_.empty()) {
            const std::size_t n = std::min(max, head_.size());
            std::memcpy(out, head_.data(), n);
            head_.erase(0, n);
            return static_cast<long>(n);
        }
        for (;;) {
            const ssize_t r = ::read(fd_, out, max);
            if (r >= 0) {
                return static_cast<long>(r);
            }
            if (errno != EINTR && errno != EAGAIN) {
                error = "cannot read " + name_ + ": " + std::strerror(errno);
                return -1;
            }
        }
    }
    if (!cutError_.empty()) {
        error = cutError_;
        return -1;
    }
    if (chunkLeft_ == 0) {
        char header[kChunkHeaderBytes];
        // Taken before the header is read, because ReadFully moves offset_ and the messages name
        // where the chunk begins.
        const std::uint64_t at = offset_;
        const long n = ReadFully(header, sizeof header, error);
        // Zero bytes here means the file ended exactly between two chunks, the regular end; 1 to
        // 11 bytes are a header cut short.
        if (n <= 0) {
            return n;
        }
        const auto chunk = static_cast<unsigned long long>(chunks_ + 1);
        const auto where = [&] {
            return Printf("%s: chunk %llu at byte %llu", name_.c_str(), chunk,
                          static_cast<unsigned long long>(at));
        };
        if (n < static_cast<long>(sizeof header)) {
            error = where() + ": the recording ends inside its header (cut short?)";
            return -1;
        }
        const std::uint64_t t = GetLe(header, 8);
        const std::uint64_t length = GetLe(header + 8, 4);
        // A chunk of length 0 would make this call return 0, which means the end of the recording.
        if (length == 0 || length > kMaxChunkBytes) {
            error = where() + Printf(" holds %llu bytes (1 to %u allowed)",
                                     static_cast<unsigned long long>(length), kMaxChunkBytes);
            return -1;
        }
        if (chunks_ == 0 && t != 0) {
            error = where() + Printf(": time %llu us; the first chunk is at 0",
                                     static_cast<unsigned long long>(t));
            return -1;
        }
        if (t > kMaxChunkTimeUs) {
            error = where() + Printf(": time %llu us, above the limit of %llu us",
                                     static_cast<unsigned long long>(t),
                                     static_cast<unsigned long long>(kMaxChunkTimeUs));
            return -1;
        }
        if (t < lastTimeUs_) {
            error = where() + Printf(": time %llu us goes back from %llu us",
                                     static_cast<unsigned long long>(t),
                                     static_cast<unsigned long long>(lastTimeUs_));
            return -1;
        }
        // Counted only once the header has passed its checks, so chunks_ is the number of the
        // chunk now being read, starting from 1.
        ++chunks_;
        chunkTimeUs_ = lastTimeUs_ = t;
        chunkLeft_ = length;
    }
    // A chunk of 100 bytes read with a max of 64 gives 64 bytes, then 36, both with the same time;
    // the next call reads a new header.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(max, chunkLeft_));
    const long n = ReadFully(out, want, error);
    if (n < 0) {
        return -1;
    }
    if (n < static_cast<long>(want)) {
        cutError_ = Printf("%s: the recording ends at byte %llu, inside chunk %llu (cut short?)",
                           name_.c_str(), static_cast<unsigned long long>(offset_),
                           static_cast<unsigned long long>(chunks_));
        // If 30 bytes are left where 64 are wanted, this call returns the 30 and the next one
        // fails. With none left the error must come now, since 0 would pass for a regular end.
        if (n == 0) {
            error = cutError_;
            return -1;
        }
    }
    chunkLeft_ -= static_cast<std::uint64_t>(n);
    time_us = chunkTimeUs_;
    return n;
}

}  // namespace zarn::sim
