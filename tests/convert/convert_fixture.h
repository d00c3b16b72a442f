// What the converter tests share: generated images, a temporary folder for
// each test, and one check that runs a converter on a file and compares
// every file in the folder afterwards with what was expected.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "convert/converters.h"

namespace quorvel::convert_test {

using Bytes = std::vector<std::uint8_t>;
using FileConverter = std::optional<convert::Refusal> (*)(const std::string& imagePath);

// The byte at each offset of a generated image. Banks start at multiples of
// 8192 after the header, and two such offsets give different bytes here, so
// a bank taken from the wrong place, or one byte off, shows in the content.
// Every value occurs, 0x0A and 0x0D among them, so a text-mode write shows.
inline std::uint8_t ImageByte(std::size_t offset) {
  return static_cast<std::uint8_t>(offset * 131 + (offset >> 8) * 7 + (offset >> 13) * 29);
}

// An image of size bytes that begins with the iNES signature, with header
// bytes 4, 5 and 6 as given (those that fit) and every other byte from
// ImageByte.
inline Bytes MakeImage(std::size_t size, std::uint8_t prgBanks, std::uint8_t chrBanks, std::uint8_t flags) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = ImageByte(i);
  for (std::size_t i = 0; i < size && i < convert::kInesSignature.size(); ++i)
    image[i] = static_cast<std::uint8_t>(convert::kInesSignature[i]);
  if (size > convert::kPrgBanksOffset) image[convert::kPrgBanksOffset] = prgBanks;
  if (size > convert::kChrBanksOffset) image[convert::kChrBanksOffset] = chrBanks;
  if (size > convert::kFlagsOffset) image[convert::kFlagsOffset] = flags;
  return image;
}

// A run of bytes of the image; an expected output is a list of them.
struct Slice {
  std::size_t offset;
  std::size_t length;
};

inline std::vector<Slice> Repeated(Slice slice, std::size_t times) { return std::vector<Slice>(times, slice); }

inline Bytes Concat(const Bytes& image, const std::vector<Slice>& slices) {
  Bytes out;
  for (const Slice& s : slices) {
    out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(s.offset),
               image.begin() + static_cast<std::ptrdiff_t>(s.offset + s.length));
  }
  return out;
}

// Equal contents; on a difference, the sizes and the first differing offset
// rather than a dump of both.
inline ::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "size " << actual.size() << ", expected " << expected.size()
                                       << "; first difference at offset " << at;
}

// A fresh, empty folder of its own for each test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    do {
      dir_ = base / ("quorvel-convert-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(dir_));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string PathOf(std::string_view name) const { return (dir_ / std::string(name)).string(); }
  std::string Put(std::string_view name, const Bytes& bytes) const {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static Bytes Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // The names of everything in the folder, or in its subfolder sub.
  std::set<std::string> Names(std::string_view sub = {}) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / std::string(sub)))
      names.insert(entry.path().filename().string());
    return names;
  }

  std::filesystem::path dir_;
};

// One row of a converter's table: the image, then either the refusal text
// or each output's content as slices of the image.
struct ExpectedOutput {
  std::string_view suffix;
  std::vector<Slice> slices;
};
struct ConverterCase {
  const char* name;
  std::size_t size;
  std::uint8_t prgBanks;     // header byte 4
  std::uint8_t chrBanks;     // header byte 5
  std::uint8_t flags;        // header byte 6
  std::string_view refusal;  // empty when the image is converted
  std::vector<ExpectedOutput> outputs;
};

inline void PrintTo(const ConverterCase& row, std::ostream* os) { *os << row.name; }
inline std::string CaseName(const ::testing::TestParamInfo<ConverterCase>& info) { return info.param.name; }

class ConverterTableTest : public TempDirTest, public ::testing::WithParamInterface<ConverterCase> {
 protected:
  // Converts the row's image, named game.nes, and checks the result and
  // the whole folder: on a refusal it holds the image alone, otherwise the
  // image and exactly the expected outputs.
  void Check(FileConverter converter) {
    const ConverterCase& row = GetParam();
    const Bytes image = MakeImage(row.size, row.prgBanks, row.chrBanks, row.flags);
    const std::string imagePath = Put("game.nes", image);

    const std::optional<convert::Refusal> refusal = converter(imagePath);

    std::set<std::string> expectedNames = {"game.nes"};
    if (!row.refusal.empty()) {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_EQ(refusal->text, row.refusal);
    } else {
      EXPECT_FALSE(refusal.has_value()) << refusal->text;
      for (const ExpectedOutput& out : row.outputs) {
        const std::string name = "game.nes" + std::string(out.suffix);
        expectedNames.insert(name);
        EXPECT_TRUE(SameBytes(Slurp(PathOf(name)), Concat(image, out.slices))) << name;
      }
    }
    EXPECT_EQ(Names(), expectedNames);
  }
};

}  // namespace quorvel::convert_test
