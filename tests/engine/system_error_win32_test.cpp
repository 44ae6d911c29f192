// The system's error texts reach the log as UTF-8 in any language of
// Windows, not in the system's code page.
#include "engine/system_error_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace salvik {
namespace {

// True when `text` is well-formed UTF-8 (no overlong forms checked: the
// conversion never makes them).
bool valid_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    i += length;
  }
  return true;
}

TEST(SystemReason, TextsOfAGermanOrFrenchWindowsAreUtf8) {
  // Each language's texts for the errors a scan meets most: a full drive,
  // access denied, a missing file, a sharing violation, a bad parameter.
  const LANGID languages[] = {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN),
                              MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH),
                              MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)};
  const DWORD errors[] = {ERROR_DISK_FULL, ERROR_ACCESS_DENIED,
                          ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION,
                          ERROR_INVALID_PARAMETER};
  int beyond_ascii = 0;
  for (LANGID language : languages)
    for (DWORD err : errors) {
      const std::string text = system_reason(err, language);
      SCOPED_TRACE(text);
      EXPECT_TRUE(valid_utf8(text));
      EXPECT_FALSE(text.empty());
      EXPECT_NE(text.back(), '.');
      for (char c : text) beyond_ascii += static_cast<unsigned char>(c) >= 0x80;
    }
  // A Windows without the German and French texts answers in its own
  // language, maybe all ASCII; Wine has them ("Datenträger voll").
  if (beyond_ascii == 0)
    GTEST_SKIP() << "no text beyond ASCII in the languages this system has";
}

TEST(SystemReason, CodeWithoutTextIsGivenByNumber) {
  EXPECT_EQ(system_reason(0x2FFFFFFF), "error 805306367");
}

}  // namespace
}  // namespace salvik
