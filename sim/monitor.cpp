#include "monitor.h"

#include <string>

#include "text_util.h"

namespace zarn::sim {

namespace {

constexpr const char* kRawIndent = "              ";  // under the text of a line

}  // namespace

void Monitor::Line(double time_us, std::string_view text) {
    std::fprintf(out_, "%9.3f ms  %.*s\n", time_us / 1000.0, static_cast<int>(text.size()),
                 text.data());
}

void Monitor::Error(double time_us, unsigned long long offset, std::string_view message) {
    std::fprintf(out_, "%9.3f ms  error at byte %llu: %.*s\n", time_us / 1000.0, offset,
                 static_cast<int>(message.size()), message.data());
}

void Monitor::Raw(std::string_view bytes) {
    if (!hex_) {
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); i += kHexBytesPerLine) {
        std::string line = HexBytes(bytes.substr(i, kHexBytesPerLine));
        std::fprintf(out_, "%s%s\n", kRawIndent, line.c_str());
    }
}

void Monitor::Flush() {
    std::fflush(out_);
}

}  // namespace zarn::sim
