// Windows services. The functions that may be missing on older systems
// (shcore's SetProcessDpiAwareness, shell32's IsUserAnAdmin, user32's
// SetProcessDPIAware) are looked up at run time, so that their absence leads
// to the documented fall-back instead of a program that will not start.
// Our headers come before windows.h, which defines DRIVE_REMOVABLE as a
// macro that would otherwise rewrite our constant of the same name.
#include "platform/platform_services.h"
#include "platform/relaunch_params.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

namespace salvik {
namespace {

// The value 2 of PROCESS_DPI_AWARENESS, from shellscalingapi.h.
constexpr int PROCESS_PER_MONITOR_DPI_AWARE = 2;

using IsUserAnAdminFn = BOOL(WINAPI*)();
using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);
using SetProcessDPIAwareFn = BOOL(WINAPI*)();

// The exported function `name` of `library`, or nullptr when the library
// does not load or lacks it. The library stays loaded for the process's
// life, as the functions are called during start-up only.
template <typename Fn>
Fn load_function(const wchar_t* library, const char* name) {
  HMODULE module = LoadLibraryW(library);
  if (module == nullptr) return nullptr;
  FARPROC proc = GetProcAddress(module, name);
  // Through a generic function pointer, which any function pointer type
  // converts to and from without a warning.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

std::vector<std::wstring> argument_vector() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return {};
  std::vector<std::wstring> args(argv, argv + argc);
  LocalFree(argv);
  return args;
}

std::wstring own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(),
                                 static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
}

}  // namespace

bool is_admin() {
  auto is_user_an_admin =
      load_function<IsUserAnAdminFn>(L"shell32.dll", "IsUserAnAdmin");
  return is_user_an_admin != nullptr && is_user_an_admin() != FALSE;
}

void relaunch_as_admin() {
  const std::wstring exe = own_executable();
  const std::wstring params = relaunch_parameters(argument_vector());
  // The answer is not looked at: a refused prompt and a failed start end
  // this process just as a successful start does.
  ShellExecuteW(nullptr, L"runas", exe.c_str(), params.c_str(), nullptr,
                SW_SHOWNORMAL);
  ExitProcess(0);
}

void request_dpi_awareness() {
  auto per_monitor = load_function<SetProcessDpiAwarenessFn>(
      L"shcore.dll", "SetProcessDpiAwareness");
  if (per_monitor != nullptr) {
    // A refusal (for instance when scaling was set already) counts as done.
    per_monitor(PROCESS_PER_MONITOR_DPI_AWARE);
    return;
  }
  auto system_wide =
      load_function<SetProcessDPIAwareFn>(L"user32.dll", "SetProcessDPIAware");
  if (system_wide != nullptr) system_wide();
}

std::vector<DriveEntry> list_drives() {
  return drive_entries(GetLogicalDrives(), [](const std::wstring& root) {
    return static_cast<unsigned>(GetDriveTypeW(root.c_str()));
  });
}

std::string no_drive_message() {
  return "No USB drive detected. Plug it in, then click Refresh.";
}

// Start-up has relaunched the program elevated, with the rights every
// volume needs.
std::string source_access_help(const std::string&) { return {}; }

}  // namespace salvik
