// SPDX-License-Identifier: MIT
#include "app/win32/port_names.h"

#include <windows.h>
// After windows.h:
#include <setupapi.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "app/win32/win_ui.h"
#include "board/link_ports.h"
#include "serial/simple232.h"
#include "winapi/system_library_win.h"

namespace zarn {
namespace {

// The device setup class "Ports (COM & LPT)".
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// Buffer length in characters. The two device reads offer all but the last character, 510 of 512
// bytes, so a value stored without its terminator still ends at the zero the buffer was filled
// with.
constexpr DWORD kNameChars = 256;

// setupapi is not a KnownDLL on every Windows: loaded from System32 at run
// time, once. Without it the ports are named by their device path.
struct SetupApi {
    // Has to stay the first member: members are initialised in order of declaration, and each
    // lookup below calls into the library. It also lives exactly as long as the pointers taken
    // from it.
    win::TSystemLibrary library{L"setupapi.dll"};
    decltype(&SetupDiGetClassDevsW) getClassDevs =
        library.Function<decltype(&SetupDiGetClassDevsW)>("SetupDiGetClassDevsW");
    decltype(&SetupDiEnumDeviceInfo) enumDeviceInfo =
        library.Function<decltype(&SetupDiEnumDeviceInfo)>("SetupDiEnumDeviceInfo");
    decltype(&SetupDiOpenDevRegKey) openDevRegKey =
        library.Function<decltype(&SetupDiOpenDevRegKey)>("SetupDiOpenDevRegKey");
    decltype(&SetupDiGetDeviceRegistryPropertyW) getDeviceRegistryProperty =
        library.Function<decltype(&SetupDiGetDeviceRegistryPropertyW)>(
            "SetupDiGetDeviceRegistryPropertyW");
    decltype(&SetupDiDestroyDeviceInfoList) destroyDeviceInfoList =
        library.Function<decltype(&SetupDiDestroyDeviceInfoList)>("SetupDiDestroyDeviceInfoList");

    // FriendlyName checks this before anything else, so the deleter and DevicePortName can call
    // through the pointers without testing them.
    bool Usable() const {
        return getClassDevs != nullptr && enumDeviceInfo != nullptr && openDevRegKey != nullptr &&
               getDeviceRegistryProperty != nullptr && destroyDeviceInfoList != nullptr;
    }
};

const SetupApi& Api() {
    // Built on the first call and kept until the program exits, so the library is looked up at
    // most once.
    static const SetupApi api;
    return api;
}

struct DeviceListDeleter {
    void operator()(HDEVINFO list) const { Api().destroyDeviceInfoList(list); }
};
using DeviceList = std::unique_ptr<void, DeviceListDeleter>;

struct KeyDeleter {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyDeleter>;

// The "PortName" a port device's key names it by ("COM5").
std::wstring DevicePortName(HDEVINFO list, SP_DEVINFO_DATA& device) {
    UniqueKey key(Api().openDevRegKey(list, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
    // Failure comes back as INVALID_HANDLE_VALUE, which unique_ptr takes for a real key. Letting
    // go of it first keeps RegCloseKey from being called on it.
    if (key.get() == INVALID_HANDLE_VALUE || !key) {
        key.release();
        return {};
    }
    wchar_t name[kNameChars] = {};
    DWORD bytes = sizeof name - sizeof name[0];
    DWORD type = 0;
    // A value of another type is refused too, as its bytes need not be text.
    if (RegQueryValueExW(key.get(), L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                         &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return name;
}

// `wanted`: the port's own name, "COM5".
std::string FriendlyName(const std::wstring& wanted) {
    const SetupApi& api = Api();
    if (!api.Usable()) {
        return {};
    }
    DeviceList list(api.getClassDevs(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT));
    // As with the key: the failure value is not null, so it is released before the deleter could
    // hand it to setupapi.
    if (list.get() == INVALID_HANDLE_VALUE || !list) {
        list.release();
        return {};
    }
    SP_DEVINFO_DATA device{};
    // setupapi checks this size, so it has to be set before the first enumeration call.
    device.cbSize = sizeof device;
    // The index runs until the call returns FALSE, which ends the search both after the last
    // device and on an error.
    for (DWORD i = 0; api.enumDeviceInfo(list.get(), i, &device) != FALSE; ++i) {
        // A device without a readable PortName gives an empty string here, which cannot match a
        // wanted name such as "COM5".
        if (_wcsicmp(DevicePortName(list.get(), device).c_str(), wanted.c_str()) != 0) {
            continue;
        }
        wchar_t name[kNameChars] = {};
        // When the matching device has no friendly name the loop simply goes on, and the caller
        // ends up with an empty string.
        if (api.getDeviceRegistryProperty(list.get(), &device, SPDRP_FRIENDLYNAME, nullptr,
                                          reinterpret_cast<BYTE*>(name),
                                          sizeof name - sizeof name[0], nullptr) != FALSE) {
            return win::Narrow(name);
        }
    }
    return {};
}

}  // namespace

std::string PortDeviceName(std::uint8_t port) {
    // Through the device, which --port may have made another port than COM<port>.
    const std::string device = LinkPortDevice(port);
    const int number = ComPortNumber(device);
    // A device path that holds no COM number gives 0 and skips the device search. An empty result
    // from either way falls back to the path below.
    std::string name = number > 0 ? FriendlyName(L"COM" + std::to_wstring(number)) : "";
    return name.empty() ? device : name;
}

int ComPortNumber(const std::string& name) {
    std::string_view rest = name;
    if (rest.rfind(kWindowsDevicePrefix, 0) == 0) {
        rest.remove_prefix(kWindowsDevicePrefix.size());
    }
    // Four characters are the least that can match, "COM" and one digit; this also makes the read
    // of three characters and the later front() valid.
    if (rest.size() < 4 || _strnicmp(rest.data(), "COM", 3) != 0) {
        return 0;
    }
    rest.remove_prefix(3);
    int port = 0;
    const char* end = rest.data() + rest.size();
    const auto [stop, error] = std::from_chars(rest.data(), end, port);
    // The digits must fill the whole rest: "COM5x" stops early, "COM" with too many digits reports
    // an error, "COM05" has a leading zero and "COM-1" parses but is below 1. "\\.\COM12" loses
    // its prefix, then "COM", and gives 12.
    if (error != std::errc{} || stop != end || rest.front() == '0' || port < 1 ||
        port > kHighestComPort) {
        return 0;
    }
    return port;
}

std::string ComPortPath(int port) {
    return std::string(kWindowsDevicePrefix) + "COM" + std::to_string(port);
}

bool ComPortExists(int port) {
    // The DOS device name is what CreateFile resolves "\\.\COMn" through;
    // asking for it opens nothing.
    const std::wstring name = L"COM" + std::to_wstring(port);
    wchar_t target[kNameChars] = {};
    // A target too long for the buffer still proves that the name exists, so that error counts as
    // a yes.
    return QueryDosDeviceW(name.c_str(), target, kNameChars) != 0 ||
           GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

std::vector<int> HigherComPorts() {
    std::vector<int> ports;
    // Asks Windows about one number after the other, so the result is sorted and free of
    // duplicates.
    for (int port = kLastListedPort + 1; port <= kHighestComPort; ++port) {
        if (ComPortExists(port)) {
            ports.push_back(port);
        }
    }
    return ports;
}

}  // namespace zarn
