// The monitor: one readable line per command, each starting with the time since
// the first byte in milliseconds; optionally the raw bytes below it.
#pragma once

#include <cstdio>
#include <string_view>

namespace zarn::sim {

class Monitor {
  public:
    static constexpr std::size_t kHexBytesPerLine = 32;

    Monitor(std::FILE* out, bool hex) : out_(out), hex_(hex) {}

    void Line(double time_us, std::string_view text);
    void Error(double time_us, unsigned long long offset, std::string_view message);
    // The command's bytes as they came, when hex output is on.
    void Raw(std::string_view bytes);
    void Flush();

  private:
    std::FILE* out_;
    bool hex_;
};

}  // namespace zarn::sim
