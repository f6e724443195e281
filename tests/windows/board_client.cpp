// SPDX-License-Identifier: MIT
#include "tests/windows/board_client.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace zarn::test {
namespace {

constexpr const char* kAddressVariable = "ZARN_BOARD_ADDR";
// The board answers at once; RX waits at most as long as asked, plus this.
constexpr DWORD kReplySlackMs = 10000;
constexpr char kHexDigits[] = "0123456789abcdef";

std::string Hex(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0x0F];
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    throw std::runtime_error(std::string("board sent a bad hex digit: ") + c);
}

std::string Unhex(const std::string& hex) {
    if (hex.size() % 2 != 0) {
        throw std::runtime_error("board sent an odd number of hex digits");
    }
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out += static_cast<char>(HexValue(hex[i]) * 16 + HexValue(hex[i + 1]));
    }
    return out;
}

SOCKET AsSocket(std::uintptr_t s) {
    return static_cast<SOCKET>(s);
}

void SetReplyTimeout(SOCKET s, DWORD ms) {
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

}  // namespace

BoardClient::BoardClient() : socket_(static_cast<std::uintptr_t>(INVALID_SOCKET)) {
    const char* address = std::getenv(kAddressVariable);
    if (address == nullptr || *address == '\0') {
        throw std::runtime_error(std::string(kAddressVariable) +
                                 " is not set: run these tests through tools/test-windows.sh");
    }
    const std::string text(address);
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        throw std::runtime_error(std::string(kAddressVariable) + "=" + text + " is not host:port");
    }
    WSADATA wsa{};
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        throw std::runtime_error("WSAStartup failed");
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.substr(0, colon).c_str(), text.substr(colon + 1).c_str(), &hints,
                    &found) != 0 ||
        found == nullptr) {
        WSACleanup();
        throw std::runtime_error("cannot resolve board address " + text);
    }
    SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    const bool connected =
        s != INVALID_SOCKET &&
        connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != SOCKET_ERROR;
    freeaddrinfo(found);
    if (!connected) {
        if (s != INVALID_SOCKET) {
            closesocket(s);
        }
        WSACleanup();
        throw std::runtime_error("no board at " + text +
                                 " (is tests/windows/pty_board.py running?)");
    }
    socket_ = static_cast<std::uintptr_t>(s);
    SetReplyTimeout(s, kReplySlackMs);
}

BoardClient::~BoardClient() {
    closesocket(AsSocket(socket_));
    WSACleanup();
}

std::string BoardClient::Request(const std::string& line) {
    const SOCKET s = AsSocket(socket_);
    const std::string out = line + "\n";
    for (std::size_t sent = 0; sent < out.size();) {
        const int n = send(s, out.data() + sent, static_cast<int>(out.size() - sent), 0);
        if (n <= 0) {
            throw std::runtime_error("lost the board while sending: " + line.substr(0, 40));
        }
        sent += static_cast<std::size_t>(n);
    }
    std::size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
        char buf[4096];
        const int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) {
            throw std::runtime_error("no reply from the board to: " + line.substr(0, 40));
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
    std::string reply = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (reply.rfind("OK", 0) != 0) {
        throw std::runtime_error("board refused '" + line.substr(0, 40) + "': " + reply);
    }
    return reply.size() > 3 ? reply.substr(3) : std::string();
}

std::vector<int> BoardClient::Ports() {
    std::istringstream in(Request("PORTS"));
    std::vector<int> ports;
    for (int n; in >> n;) {
        ports.push_back(n);
    }
    return ports;
}

void BoardClient::Reset() {
    Request("RESET");
}

void BoardClient::Present(const std::vector<int>& ports) {
    std::string line = "PRESENT";
    for (int n : ports) {
        line += " " + std::to_string(n);
    }
    Request(line);
}

void BoardClient::Send(int port, const std::string& bytes) {
    Request("TX " + std::to_string(port) + " " + Hex(bytes));
}

std::string BoardClient::Received(int port, std::size_t atLeast,
                                  std::chrono::milliseconds timeout) {
    SetReplyTimeout(AsSocket(socket_), static_cast<DWORD>(timeout.count()) + kReplySlackMs);
    return Unhex(Request("RX " + std::to_string(port) + " " + std::to_string(atLeast) + " " +
                         std::to_string(timeout.count())));
}

std::map<std::string, long> BoardClient::Line(int port) {
    std::istringstream in(Request("LINE " + std::to_string(port)));
    std::map<std::string, long> line;
    for (std::string item; in >> item;) {
        const auto eq = item.find('=');
        if (eq != std::string::npos) {
            line[item.substr(0, eq)] = std::strtol(item.c_str() + eq + 1, nullptr, 10);
        }
    }
    return line;
}

void BoardClient::SetLine(int port, const std::string& settings) {
    Request("SETLINE " + std::to_string(port) + " " + settings);
}

void BoardClient::Stall(int port, bool stalled) {
    Request("STALL " + std::to_string(port) + (stalled ? " 1" : " 0"));
}

void BoardClient::Pace(int port, std::size_t chunk, std::chrono::milliseconds period) {
    Request("PACE " + std::to_string(port) + " " + std::to_string(chunk) + " " +
            std::to_string(period.count()));
}

void BoardClient::HangUp(int port) {
    Request("HANGUP " + std::to_string(port));
}

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i) {
        s += static_cast<char>(i);
    }
    return s;
}

}  // namespace zarn::test
