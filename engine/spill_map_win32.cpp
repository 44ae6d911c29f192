#include <atomic>
#include <string>

#include "engine/spill_map.h"
#include "engine/system_error_win32.h"
#include "finders/common/units.h"

namespace salvik {
namespace {

constexpr uint64_t GRANULE = 64 * KiB;  // views start and grow in such steps

class Win32SpillMap final : public SpillMap {
 public:
  explicit Win32SpillMap(HANDLE file) : file_(file) {}
  ~Win32SpillMap() override {
    unmap();
    // The file was opened to be deleted on its last close.
    CloseHandle(file_);
  }

  uint8_t* data() override { return view_; }
  uint64_t capacity() const override { return capacity_; }

  bool grow(uint64_t capacity) override {
    if (capacity <= capacity_) return true;
    capacity = (capacity + GRANULE - 1) / GRANULE * GRANULE;
    // Setting the end allocates the room on the disk now: a mapped page
    // that found no room when written would end the process, where a
    // refusal here only keeps the stretch in memory.
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(capacity);
    if (!SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(file_))
      return false;
    HANDLE mapping = CreateFileMappingW(
        file_, nullptr, PAGE_READWRITE, static_cast<DWORD>(capacity >> 32),
        static_cast<DWORD>(capacity & 0xFFFFFFFF), nullptr);
    if (mapping == nullptr) return false;
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0,
                               static_cast<SIZE_T>(capacity));
    if (view == nullptr) {
      CloseHandle(mapping);
      return false;
    }
    // Views of one local file are coherent, so the new view already shows
    // what was written through the old one.
    unmap();
    mapping_ = mapping;
    view_ = static_cast<uint8_t*>(view);
    capacity_ = capacity;
    return true;
  }

  // The system does not promise that views show what WriteFile wrote, so
  // the bytes go through the view.
  bool write(uint64_t, const uint8_t*, uint64_t) override { return false; }

  uint64_t copy_to(NewFile&, uint64_t, uint64_t) override { return 0; }

  void release(uint64_t from, uint64_t length) override {
    // Unlocking pages that are not locked takes them out of the working
    // set; the system writes them to the file and reads them back when
    // they are touched again. Whole pages inside the range only.
    constexpr uint64_t PAGE = 4096;
    const uint64_t first = (from + PAGE - 1) / PAGE * PAGE;
    const uint64_t last = (from + length) / PAGE * PAGE;
    if (last > first)
      VirtualUnlock(view_ + first, static_cast<SIZE_T>(last - first));
  }

  // The file is not sparse, so its room stays taken until the run ends.
  void discard(uint64_t from, uint64_t length) override {
    release(from, length);
  }

  // SetEndOfFile refuses a file while any view of it is mapped, and the
  // scan goes on reading the piece's pages through the window after it
  // is filed: the piece is copied out instead.
  std::unique_ptr<SpillMap> split(uint64_t, uint64_t) override {
    return nullptr;
  }
  Status link(const std::filesystem::path&) override {
    return Status::failed("the scratch file was not split");
  }

 private:
  void unmap() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    view_ = nullptr;
    mapping_ = nullptr;
  }

  HANDLE file_;
  HANDLE mapping_ = nullptr;
  uint8_t* view_ = nullptr;
  uint64_t capacity_ = 0;
};

}  // namespace

// The working set is not split by what backs its pages; the system trims
// it where memory runs short.
uint64_t SpillMap::resident_mapped() { return 0; }

std::unique_ptr<SpillMap> SpillMap::create(
    const std::filesystem::path& folder) {
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring name = L".salvik-spill-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial.fetch_add(1)) + L"-" +
                              std::to_wstring(GetTickCount64());
    // Deleted when its handle closes, however the run ends; hidden and
    // temporary so that the system keeps it in memory while it can.
    HANDLE file =
        CreateFileW((folder / name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN |
                        FILE_FLAG_DELETE_ON_CLOSE,
                    nullptr);
    if (file != INVALID_HANDLE_VALUE)
      return std::make_unique<Win32SpillMap>(file);
    if (GetLastError() != ERROR_FILE_EXISTS) return nullptr;
  }
  return nullptr;
}

}  // namespace salvik
