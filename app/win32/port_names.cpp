#include "port_names.h"

#include <windows.h>
// After windows.h:
#include <setupapi.h>

#include <memory>
#include <string>

#include "simple232.h"
#include "system_library_win.h"
#include "win_ui.h"

namespace zarn {
namespace {

// The device setup class "Ports (COM & LPT)".
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr DWORD kNameChars = 256;

// setupapi is not a KnownDLL on every Windows: loaded from System32 at run
// time, once. Without it the ports are named by their device path.
struct SetupApi {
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

    bool Usable() const {
        return getClassDevs != nullptr && enumDeviceInfo != nullptr && openDevRegKey != nullptr &&
               getDeviceRegistryProperty != nullptr && destroyDeviceInfoList != nullptr;
    }
};

const SetupApi& Api() {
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
    if (key.get() == INVALID_HANDLE_VALUE || !key) {
        key.release();
        return {};
    }
    wchar_t name[kNameChars] = {};
    DWORD bytes = sizeof name - sizeof name[0];
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                         &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return name;
}

std::string FriendlyName(std::uint8_t port) {
    const SetupApi& api = Api();
    if (!api.Usable()) {
        return {};
    }
    DeviceList list(api.getClassDevs(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT));
    if (list.get() == INVALID_HANDLE_VALUE || !list) {
        list.release();
        return {};
    }
    const std::wstring wanted = L"COM" + std::to_wstring(port);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; api.enumDeviceInfo(list.get(), i, &device) != FALSE; ++i) {
        if (_wcsicmp(DevicePortName(list.get(), device).c_str(), wanted.c_str()) != 0) {
            continue;
        }
        wchar_t name[kNameChars] = {};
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
    std::string name = FriendlyName(port);
    return name.empty() ? ComPortDevice(port) : name;
}

}  // namespace zarn
