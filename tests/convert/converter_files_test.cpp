// The file side of both converters: images that cannot be read, outputs that
// already exist or are planted links, outputs that cannot be written.
#include "testing/file_size_limit.h"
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
std::string FileCaseName(const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; }

class ConverterFilesTest : public TempDirTest, public ::testing::WithParamInterface<FileCase> {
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
    EXPECT_TRUE(SameBytes(Slurp(image + std::string(out.suffix)), out.bytes)) << out.suffix;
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

// Each output in turn is blocked; the conversion names it and leaves every
// output's name as it was: the files that stood under the others keep their
// old bytes (the first output is not put in place before the last one is
// complete), and no temporary file stays. Each round has a folder of its own.
TEST_P(ConverterFilesTest, BlockedOutputIsReported) {
  const std::vector<convert::Output> outputs = Outputs();
  const Bytes old = {'o', 'l', 'd'};
  for (std::size_t blocked = 0; blocked < outputs.size(); ++blocked) {
    SCOPED_TRACE(outputs[blocked].suffix);
    const std::string round = "round" + std::to_string(blocked);
    fs::create_directory(PathOf(round));
    const std::string image = Put(round + "/game.nes", GetParam().image);
    std::set<std::string> expectedNames = {"game.nes"};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const std::string name = "game.nes" + std::string(outputs[i].suffix);
      expectedNames.insert(name);
      if (i == blocked)
        fs::create_directory(PathOf(round + "/" + name));  // a file cannot take a folder's place
      else
        Put(round + "/" + name, old);
    }
    const std::string blockedPath = image + std::string(outputs[blocked].suffix);

    const auto refusal = GetParam().converter(image);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->text, "Cannot write file " + blockedPath);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const std::string path = image + std::string(outputs[i].suffix);
      if (i != blocked) {
        EXPECT_TRUE(SameBytes(Slurp(path), old)) << path;
      }
    }
    EXPECT_EQ(Names(round), expectedNames);
    EXPECT_TRUE(fs::is_empty(blockedPath));
  }
}

// A symbolic link planted at an output's name, to a file or to nowhere, is
// replaced by the output; what it points to is neither written nor created.
TEST_P(ConverterFilesTest, PlantedLinkIsReplacedNotFollowed) {
  const std::string image = Put("game.nes", GetParam().image);
  const Bytes precious = {'k', 'e', 'e', 'p'};
  const std::string preciousPath = Put("precious.txt", precious);
  const std::vector<convert::Output> outputs = Outputs();
  std::set<std::string> expectedNames = {"game.nes", "precious.txt"};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::string output = image + std::string(outputs[i].suffix);
    std::error_code error;
    fs::create_symlink(i == 0 ? preciousPath : PathOf("nowhere.txt"), output, error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    expectedNames.insert("game.nes" + std::string(outputs[i].suffix));
  }

  EXPECT_FALSE(GetParam().converter(image).has_value());
  EXPECT_EQ(Slurp(preciousPath), precious);
  EXPECT_EQ(Names(), expectedNames);  // nowhere.txt was not created
  for (const auto& out : outputs) {
    const std::string output = image + std::string(out.suffix);
    EXPECT_FALSE(fs::is_symlink(output)) << output;
    EXPECT_TRUE(SameBytes(Slurp(output), out.bytes)) << output;
  }
}

#ifndef _WIN32
using testing::FileSizeLimit;

// An output that is created but whose bytes cannot be stored: refused with
// its name, and neither it nor its temporary file is left.
TEST_P(ConverterFilesTest, OutputThatCannotBeStoredIsReported) {
  const std::string image = Put("game.nes", GetParam().image);
  const std::string first = image + std::string(Outputs().front().suffix);
  std::optional<convert::Refusal> refusal;
  {
    const FileSizeLimit limit(1000);  // every output here is larger
    refusal = GetParam().converter(image);
  }
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->text, "Cannot write file " + first);
  EXPECT_EQ(Names(), std::set<std::string>{"game.nes"});
}
#endif

INSTANTIATE_TEST_SUITE_P(Converters, ConverterFilesTest,
                         ::testing::Values(FileCase{"NesToBin", &convert::ConvertNesToBin, &convert::NesToBin,
                                                    MakeImage(16 + 16384 + 8192, 1, 1, 0x40)},
                                           FileCase{"NromToMmc3", &convert::ExpandNromToMmc3, &convert::NromToMmc3,
                                                    MakeImage(40976, 2, 1, 0x00)}),
                         FileCaseName);

#ifndef _WIN32
// A small output stays in the stream's buffer until it is closed, so only
// the close can tell that it was not stored.
using NesToBinFileTest = TempDirTest;

TEST_F(NesToBinFileTest, ErrorSeenOnlyOnCloseIsReported) {
  const std::string image = Put("tiny.nes", MakeImage(116, 0, 0, 0x00));
  std::optional<convert::Refusal> refusal;
  {
    const FileSizeLimit limit(50);  // the output has 100 bytes
    refusal = convert::ConvertNesToBin(image);
  }
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->text, "Cannot write file " + image + ".bin");
  EXPECT_EQ(Names(), std::set<std::string>{"tiny.nes"});
}
#endif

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
