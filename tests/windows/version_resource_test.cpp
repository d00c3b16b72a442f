// The version resource of each shipped program, read back as Explorer's
// Properties read it: the fixed version numbers and the strings of the
// translation the resource names.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct ProgramCase {
  const char* name;
  const char* path;  // from the top of the build folder
  const char* description;
};

void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The build folder's top: this program lies in tests/windows/ below it.
std::filesystem::path BuildTop() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path().parent_path().parent_path();
}

class VersionResourceTest : public ::testing::TestWithParam<ProgramCase> {
 protected:
  void SetUp() override {
    const std::wstring path = (BuildTop() / GetParam().path).wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0U) << "no version resource in " << GetParam().path;
    info_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info_.data()));
  }

  // A string of the first translation the resource lists; nothing when
  // there is none of that name.
  std::optional<std::string> String(const char* name) {
    struct Translation {
      WORD language;
      WORD codePage;
    };
    Translation* translations = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info_.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &length) ||
        length < sizeof(Translation))
      return std::nullopt;
    wchar_t block[64];
    swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translations->language, translations->codePage);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(info_.data(), (block + Wide(name)).c_str(), reinterpret_cast<void**>(&value), &length) ||
        length == 0)
      return std::nullopt;
    const std::wstring wide(value, length - 1);    // without its closing zero
    return std::string(wide.begin(), wide.end());  // the values are ASCII
  }

  std::vector<char> info_;
};

TEST_P(VersionResourceTest, NamesTheProductAndTheBuildsVersion) {
  EXPECT_EQ(String("ProductName"), "Quorvel cartridge tool");
  EXPECT_EQ(String("ProductVersion"), QUORVEL_VERSION);
  EXPECT_EQ(String("FileVersion"), QUORVEL_VERSION);
  EXPECT_EQ(String("FileDescription"), GetParam().description);
  EXPECT_EQ(String("OriginalFilename"), std::filesystem::path(GetParam().path).filename().string());
  const std::optional<std::string> copyright = String("LegalCopyright");
  ASSERT_TRUE(copyright.has_value());
  EXPECT_TRUE(copyright->starts_with("Copyright (c) ")) << *copyright;

  // The numbers the file's Details show, from the same version.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, QUORVEL_VERSION);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

INSTANTIATE_TEST_SUITE_P(Programs, VersionResourceTest,
                         ::testing::Values(ProgramCase{"Window", QUORVEL_WINDOW_PATH, "Quorvel cartridge tool"},
                                           ProgramCase{"CommandLine", QUORVEL_CLI_PATH,
                                                       "Quorvel cartridge tool from a command prompt"}),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) { return info.param.name; });

}  // namespace
