// The file side of both converters: images that cannot be read, outputs that
// already exist, outputs that cannot be written.
#include "tests/convert/convert_fixture.h"

namespace quorvel::convert_test {
namespace {

namespace fs = std::filesystem;

struct FileCase {
  const char* name;
  FileConverter converter;
  convert::Conversion (*core)(std::span<const std::uint8_t>);
  Bytes image;  // one the converter accepts
};

void PrintTo(const FileCase& row, std::ostream* os) { *os << row.name; }
std::string FileCaseName(const ::testing::TestParamInfo<FileCase>& info) {
  return info.param.name;
}

class ConverterFilesTest : public TempDirTest,
                           public ::testing::WithParamInterface<FileCase> {
 protected:
  // The image's outputs, as the conversion on bytes makes them.
  std::vector<convert::Output> Outputs() const {
    convert::Conversion conversion = GetParam().core(GetParam().image);
    return std::get<std::vector<convert::Output>>(std::move(conversion));
  }
};

TEST_P(ConverterFilesTest, MissingImageIsNotRead) {
  const auto refusal = GetParam().converter(PathOf("missing.nes"));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->text, convert::kCannotReadText);
  EXPECT_TRUE(Names().empty());
}

TEST_P(ConverterFilesTest, DirectoryIsNotRead) {
  fs::create_directory(PathOf("folder.nes"));
  const auto refusal = GetParam().converter(PathOf("folder.nes"));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->text, convert::kCannotReadText);
  EXPECT_EQ(Names(), std::set<std::string>{"folder.nes"});
}

TEST_P(ConverterFilesTest, ExistingOutputsAreReplaced) {
  const std::string image = Put("game.nes", GetParam().image);
  const Bytes stale(300000, 0xEE);  // longer than any output here
  for (const auto& out : Outputs()) Put("game.nes" + std::string(out.suffix), stale);

  EXPECT_FALSE(GetParam().converter(image).has_value());
  for (const auto& out : Outputs()) {
    EXPECT_TRUE(SameBytes(Slurp(image + std::string(out.suffix)), out.bytes))
        << out.suffix;
  }
}

// Files that do not begin with "NES" 0x1A are refused before any output,
// whatever their length and header bytes say; one that begins with a part
// of it is merely too short.
TEST_P(ConverterFilesTest, FileWithoutInesSignatureIsRefused) {
  Bytes textLikeImage = GetParam().image;  // header bytes that would convert
  textLikeImage[0] = 'n';
  Bytes lastByteWrong = GetParam().image;
  lastByteWrong[3] = 0x1B;
  const struct {
    const char* name;
    Bytes content;
    std::string_view refusal;
  } kCases[] = {
      {"TextFile", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'f', 'r', 'o', 'm', ' ',
                         'a', ' ', 't', 'e', 'x', 't', ' ', 'f', 'i', 'l', 'e'},
       convert::kNotInesText},
      {"LowerCaseSignature", textLikeImage, convert::kNotInesText},
      {"EofMarkWrong", lastByteWrong, convert::kNotInesText},
      {"ShorterThanSignatureAndWrong", Bytes{'N', 'X'}, convert::kNotInesText},
      {"SignaturePartOnly", Bytes{'N', 'E', 'S'}, convert::kTooShortText},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const std::string name = std::string(row.name) + ".nes";
    const std::string image = Put(name, row.content);
    const auto refusal = GetParam().converter(image);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->text, row.refusal);
    EXPECT_EQ(Names(), std::set<std::string>{name});
    fs::remove(image);
  }
}

// Each output in turn is blocked; the conversion names it and writes none
// after it.
TEST_P(ConverterFilesTest, BlockedOutputIsReported) {
  const std::vector<convert::Output> outputs = Outputs();
  for (std::size_t blocked = 0; blocked < outputs.size(); ++blocked) {
    SCOPED_TRACE(outputs[blocked].suffix);
    const std::string image =
        Put("game" + std::to_string(blocked) + ".nes", GetParam().image);
    const std::string blockedPath =
        image + std::string(outputs[blocked].suffix);
    fs::create_directory(blockedPath);  // a folder cannot be opened as a file

    const auto refusal = GetParam().converter(image);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->text, "Cannot write file " + blockedPath);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const std::string path = image + std::string(outputs[i].suffix);
      if (i < blocked) {
        EXPECT_TRUE(SameBytes(Slurp(path), outputs[i].bytes)) << path;
      } else if (i > blocked) {
        EXPECT_FALSE(fs::exists(path)) << path;
      }
    }
  }
}

// An output that opens but whose bytes cannot be stored (a full device).
TEST_P(ConverterFilesTest, OutputOnFullDeviceIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string image = Put("game.nes", GetParam().image);
  const std::string last = image + std::string(Outputs().back().suffix);
  fs::create_symlink("/dev/full", last);

  const auto refusal = GetParam().converter(image);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->text, "Cannot write file " + last);
}

INSTANTIATE_TEST_SUITE_P(
    Converters, ConverterFilesTest,
    ::testing::Values(
        FileCase{"NesToBin", &convert::ConvertNesToBin, &convert::NesToBin,
                 MakeImage(16 + 16384 + 8192, 1, 1, 0x40)},
        FileCase{"NromToMmc3", &convert::ExpandNromToMmc3,
                 &convert::NromToMmc3, MakeImage(40976, 2, 1, 0x00)}),
    FileCaseName);

// A small output stays in the stream's buffer until it is closed, so only
// the close can tell that it was not stored.
using NesToBinFileTest = TempDirTest;

TEST_F(NesToBinFileTest, ErrorSeenOnlyOnCloseIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string image = Put("tiny.nes", MakeImage(116, 0, 0, 0x00));
  fs::create_symlink("/dev/full", image + ".bin");

  const auto refusal = convert::ConvertNesToBin(image);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->text, "Cannot write file " + image + ".bin");
}

// Only the bytes that can matter are read: an endless file is refused as
// it would be if it were merely long, and the call returns.
TEST(ConverterReadLimit, EndlessImageIsRefused) {
  if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero here";
  const auto tooLarge = convert::ConvertNesToBin("/dev/zero");
  ASSERT_TRUE(tooLarge.has_value());
  EXPECT_EQ(tooLarge->text, convert::kSizeMismatchText);
  // All zero: no signature.
  const auto noSignature = convert::ExpandNromToMmc3("/dev/zero");
  ASSERT_TRUE(noSignature.has_value());
  EXPECT_EQ(noSignature->text, convert::kNotInesText);
}

}  // namespace
}  // namespace quorvel::convert_test
