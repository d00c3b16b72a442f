// quorvel-cli run as a process against the simulated cartridge: its output,
// its files and its exit status for each command.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "cli/output.h"
#include "convert/checksums.h"
#include "ops/save_vault.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#endif

namespace quorvel::cli_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Env = std::vector<std::pair<std::string, std::string>>;

// 8 MiB, the size of one flash: 1024 banks of 8 KiB, or 4096 of the 2048-byte blocks that the read
// counts below come in. The PRG and the CHR flash are both this large, as the byte count of the
// flash test near the end shows.
constexpr std::size_t kFlash = 8388608;
// The whole SRAM, 32 banks of 8192 bytes. --bank therefore takes 0 to 31, and 32 is tested as a
// usage error.
constexpr std::size_t kSram = 262144;

// The test-only program, built beside this test.
std::string SimulatedCli() {
#ifdef _WIN32
  // The Windows build knows just the program's file name, so its folder is taken from the path of
  // the running test. Moving the test without the simulated program beside it makes each child
  // fail to start.
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  return (fs::path(self).parent_path() / QUORVEL_CLI_SIMULATED_NAME).string();
#else
  return QUORVEL_CLI_SIMULATED;
#endif
}

// The content every preset storage and generated image is made of: no two
// 8 KiB banks alike, every byte value present.
std::uint8_t CartByte(std::size_t a) { return static_cast<std::uint8_t>(a * 131 + (a >> 8) * 7 + (a >> 13) * 29); }
// from is a storage address, not a seed: Pattern(3 * 8192, 8192) is what bank 3 holds in a storage
// preset with Pattern(0, kSram). At equal offsets a byte is 3 lower than in the bank before,
// modulo 256: CartByte(0) is 0 and CartByte(8192) is 0 + 224 + 29 = 253. The CRC32 and SHA-1
// constants in the tests depend on this formula, so a change to CartByte means working them all
// out again.
Bytes Pattern(std::size_t from, std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = CartByte(from + i);
  return bytes;
}

// Gives each test an empty folder and runs the child inside it, so that relative names in the
// arguments, preset dump names and stray temporary files all land where Files() can see them.
// State passes between two runs of one test through files here, since each Run is a new process
// that starts from the presets it is given.
class CliProcessTest : public ::testing::Test {
 protected:
  fs::path dir;  // the child's working folder

  void SetUp() override {
    // The test's name tells the folders of one run apart, and the clock count keeps a repeated or
    // parallel run of the same test from meeting a folder that is still there.
    dir = fs::temp_directory_path() /
          ("quorvel-cli-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
  }
  // This overload of remove_all throws when it fails, so a folder that cannot be removed shows up
  // as a failure of the test. A test that takes permissions away has to give them back before it
  // ends.
  void TearDown() override { fs::remove_all(dir); }

  // The stream is a temporary, destroyed at the end of its statement, so the file is flushed and
  // closed before the path is returned and a child can read it at once. An existing file of that
  // name is replaced. Folders inside name must exist already, and the result is the full path,
  // while most tests pass the child the bare name.
  std::string Put(const std::string& name, const Bytes& bytes) const {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  // Goes through ReadText and turns each char back into an unsigned byte, so values above 0x7F
  // compare equal to those of Pattern.
  Bytes Get(const std::string& name) const {
    const std::string text = ReadText(dir / name);
    return Bytes(text.begin(), text.end());
  }
  // Names directly in the folder, subfolders included but not what they hold. Sorted because
  // directory_iterator gives no particular order. A run that kept saves in the vault adds "data"
  // to the list, so an exact comparison with Files() also says that the vault was not touched.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The child keeps its save vault in the test's folder.
  ChildResult Run(const std::vector<std::string>& args, Env env = {}) const {
    // Both variables are set on every platform and the child uses the one its system knows. SRAM
    // erases and writes keep a copy of the old bank, which would otherwise go to the data folder
    // of whoever runs the tests. env is a copy, so the caller's case table stays as it was.
    env.push_back({"XDG_DATA_HOME", (dir / "data").string()});
    env.push_back({"LOCALAPPDATA", (dir / "data").string()});
    return RunChild(SimulatedCli(), args, env, dir);
  }
  // A file of the child's save vault.
  fs::path VaultFile(const std::string& name) const {
#ifdef _WIN32
    return dir / "data" / "Quorvel" / "Vault" / name;
#else
    // The folder names are lower case here and capitalised on Windows; on a file system that tells
    // case apart they must match the program's exactly.
    return dir / "data" / "quorvel" / "vault" / name;
#endif
  }
  // The presets a case names, as files in the working folder.
  std::string PresetSram() const { return Put("preset.sram", Pattern(0, kSram)); }
};

#ifndef _WIN32
// Polls the child's standard output until it holds text; false once the
// deadline has passed, so that a test that would hang fails instead.
bool AwaitOutput(const ChildProcess& child, std::string_view text,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  // The steady clock is unaffected when the system time is set. The text is looked for before the
  // deadline is checked, so output that is already there counts even with a deadline of zero. A
  // child that ended without printing the text is not noticed, and the wait then lasts the full
  // deadline.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (child.OutputSoFar().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
#endif

// Each item gets its own '\n', so an empty item stands for a blank line: Lines({"Verify: OK", ""})
// is "Verify: OK\n\n". That is how the tests expect the blank line that closes a log.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The lines of text, each without its '\n'; a last line without one counts.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    // Without a further '\n' find gives npos, which min cuts to the text's length; at then becomes
    // size + 1 and the loop ends. "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a" and
    // empty text gives no line at all.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Lower case, no padding and no "0x", which the callers put in front themselves: 3072 becomes
// "c00". The buffer has ample room for the 16 digits of a 64-bit value.
std::string Hex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", value);
  return text;
}

// A cartridge that is not found is an answer and a failure at once: the sentence goes to standard
// output as on success, standard error stays empty, and just the exit status tells the cases apart
// for a script.
TEST_F(CliProcessTest, Detect) {
  struct Case {
    const char* name;
    Env env;
    int status;
    std::string out;
  } cases[] = {
      {"present", {}, 0, "Quorvel is present!\n\n"},
      {"no cartridge", {{"QUORVEL_SIM_NO_CART", "1"}}, 1, "Quorvel is not found!\n\n"},
      // Detect is the echo: a cartridge that takes no pattern is not found.
      {"no answer", {{"QUORVEL_SIM_FAIL_AFTER", "0"}}, 1, "Quorvel is not found!\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = Run({"detect"}, c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliProcessTest, ReadEndsWithTheChecksumsOfTheDump) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    Bytes content;
    const char* crc32;
    const char* sha1;
  } cases[] = {
      // The preset name, in the child's folder; bank 3 of the preset SRAM.
      {{"read", "sram", "--bank", "3"},
       "Dump SRAM Bank 3.srm",
       Pattern(3 * 8192, 8192),
       "9806238b",
       "4434b791689d36d111f3c80cec0090c03b12293b"},
      // The whole PRG flash, erased, to a name of the user's.
      {{"read", "prg", "-o", "flash.bin"},
       "flash.bin",
       Bytes(kFlash, 0xFF),
       "3de23e27",
       "d3aae2a7e5c78fc3bf8e296392d8f893961d946f"},
  };
  // Both cases get the same SRAM preset. The PRG case gets no flash preset, so it reads the
  // simulated flash as it starts, erased to 0xFF, and the SRAM preset must have no influence on
  // it.
  const std::string sram = PresetSram();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ChildResult r = Run(c.args, {{"QUORVEL_SIM_SRAM", sram}});
    EXPECT_EQ(r.status, 0) << r.err;
    // The checksums are fixed constants instead of being computed with the program's own code, so
    // a mistake in that code cannot cancel itself out here. The times are equal because the
    // simulated program's clock stands still at 12:34:56.
    EXPECT_EQ(r.out, Lines({"Reading...", "Save file: " + c.file, "Time: 12:34:56",
                            "Read size " + std::to_string(c.content.size()) + " is done.", "Time: 12:34:56", "",
                            std::string("CRC32: ") + c.crc32, std::string("SHA-1: ") + c.sha1, ""}));
    EXPECT_EQ(r.err, "");
    // Compared inside EXPECT_TRUE, so a failure says that the contents differ without printing
    // bytes of an 8 MiB vector.
    EXPECT_TRUE(Get(c.file) == c.content);
  }
}

TEST_F(CliProcessTest, ReadToStandardOutputKeepsTheDumpApartFromTheLog) {
  const ChildResult r = Run({"read", "sram", "--bank", "3", "-o", "-"}, {{"QUORVEL_SIM_SRAM", PresetSram()}});
  EXPECT_EQ(r.status, 0) << r.err;
  // With "-o -" the standard output must be the 8192 bytes and nothing more. One log line in front
  // would shift the dump, and one behind would lengthen it; either fails this comparison.
  EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == Pattern(3 * 8192, 8192));
  // The checksums of the dump alone, as for the same bank dumped to a file.
  EXPECT_EQ(r.err, Lines({"Reading...", "Save file: -", "Time: 12:34:56", "Read size 8192 is done.", "Time: 12:34:56",
                          "", "CRC32: 9806238b", "SHA-1: 4434b791689d36d111f3c80cec0090c03b12293b", ""}));
  EXPECT_EQ(Files(), std::vector<std::string>{"preset.sram"});  // no file named "-"
}

// The system's reason as the program words it.
std::string Reason(std::errc error) { return cli::ReasonOf(std::make_error_code(error)); }

// A dump that does not complete leaves nothing under the name given, and a
// file that stood there keeps its bytes; one that cannot be created says
// where and why.
TEST_F(CliProcessTest, ReadThatDoesNotCompleteLeavesNoDumpAndHasNoChecksums) {
  const Bytes old = {'o', 'l', 'd'};
  fs::create_directory(dir / "folder");
  // QUORVEL_SIM_FAIL_AFTER n lets transfers 0 to n - 1 through. With 6 transfers before the data
  // and 2 for each block, 8 leaves one whole block, so the log says 2048 bytes, and 10 leaves two,
  // 4096 bytes. A change in the number of transfers of the echo or of the address moves these
  // figures.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    std::string out;
  } cases[] = {
      {"no cartridge", {"read", "chr", "-o", "old.bin"}, {{"QUORVEL_SIM_NO_CART", "1"}}, "Quorvel is not found!\n\n"},
      // Transfers 0-3 are the echo first, 4-5 set the address; block 0 is
      // 6-7, block 1 is 8-9.
      {"cartridge stops answering",
       {"read", "chr", "-o", "old.bin"},
       {{"QUORVEL_SIM_FAIL_AFTER", "8"}},
       Lines({"Reading...", "Save file: old.bin", "Time: 12:34:56", "Error: the cartridge stopped answering.",
              "Read size 2048 is done.", "Time: 12:34:56", "The dump is incomplete: nothing was saved as old.bin.",
              ""})},
      {"under the preset name",
       {"read", "chr"},
       {{"QUORVEL_SIM_FAIL_AFTER", "10"}},
       Lines({"Reading...", "Save file: Dump CHR.bin", "Time: 12:34:56", "Error: the cartridge stopped answering.",
              "Read size 4096 is done.", "Time: 12:34:56", "The dump is incomplete: nothing was saved as Dump CHR.bin.",
              ""})},
      {"missing folder",
       {"read", "sram", "-o", "no/such/folder/x.srm"},
       {},
       Lines({"Reading...", "Error: file is not exists",
              "Error: cannot create no/such/folder/x.srm: " + Reason(std::errc::no_such_file_or_directory), ""})},
      {"a folder's name",
       {"read", "prg", "-o", "folder"},
       {},
       Lines({"Reading...", "Error: file is not exists",
              "Error: cannot create folder: " + Reason(std::errc::is_a_directory), ""})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so damage done in one case is not blamed on the next. It also
    // stands there in the cases that name another file, which the exact file list below relies on.
    Put("old.bin", old);
    const ChildResult r = Run(c.args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(Get("old.bin") == old);
    // Exactly the two entries from before the run: no partial dump, no "Dump CHR.bin" and no
    // temporary file under some other name. The vault's "data" folder is missing too, since
    // reading keeps no saves.
    EXPECT_EQ(Files(), (std::vector<std::string>{"folder", "old.bin"}));  // no temporary file either
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
  }
#ifndef _WIN32
  // A folder that cannot be written to (not for root, whom nothing stops).
  fs::permissions(dir / "folder", fs::perms::owner_read | fs::perms::owner_exec);
  // Creating a file needs write permission on its folder, and root passes that check regardless.
  // As root the child would succeed and the expected error would not come, so the case is left
  // out.
  if (geteuid() != 0) {
    const ChildResult r = Run({"read", "sram", "-o", "folder/x.srm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Lines({"Reading...", "Error: file is not exists",
                            "Error: cannot create folder/x.srm: " + Reason(std::errc::permission_denied), ""}));
  }
  // Outside the if, so that the permissions come back for root as well and TearDown finds an
  // ordinary folder.
  fs::permissions(dir / "folder", fs::perms::owner_all);
#endif
}

TEST_F(CliProcessTest, WriteWithVerify) {
  // 3000 bytes take two blocks of 2048, so 4096 bytes are written and the last 1096 are 0xFF fill.
  // Address 0xc00 in the second case is 3072, past the image's end but inside the second block, so
  // that case fails only if the read-back covers the fill too.
  const Bytes shortImage = Pattern(100000, 3000);  // two blocks, the last one short
  const std::string preset = Put("preset.prg", Pattern(0, kFlash));
  // Without an erase, flash keeps the AND of old and new bytes: the first
  // image byte with a bit the preset lacks.
  std::size_t firstKept = 0;
  // Programming can clear bits but not set them, so a byte comes out right when old AND new equals
  // new. The loop stops at the first byte where it does not. With these patterns that is address
  // 0: the preset holds 0x00 there and the image 0xE6, and 0x00 AND 0xE6 is 0x00. Computing it
  // keeps the case right if either pattern changes.
  while (firstKept < shortImage.size() && (CartByte(firstKept) & shortImage[firstKept]) == shortImage[firstKept])
    ++firstKept;
  // If every image byte could be programmed over the preset, the third case would have no failure
  // to expect and firstKept would be an address behind the image.
  ASSERT_LT(firstKept, shortImage.size());

  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    int status;
    std::string verifyLine;
  } cases[] = {
      {"erased, programmed and read back",
       {"write", "prg", "--verify", "img"},
       {{"QUORVEL_SIM_PRG", preset}},
       0,
       "Verify: OK"},
      {"a byte of the 0xFF fill reads back wrong",
       {"write", "prg", "--verify", "img"},
       {{"QUORVEL_SIM_CORRUPT", "prg:0xc00"}},
       1,
       "Verify failed at address 0xc00"},
      {"programmed over old data",
       {"write", "prg", "--no-erase", "--verify", "img"},
       {{"QUORVEL_SIM_PRG", preset}},
       1,
       "Verify failed at address 0x" + Hex(firstKept)},
  };
  Put("img", shortImage);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The erase lines of the log are expected from the arguments, so the table need not repeat
    // them. The case with --no-erase must show neither "Erasing..." nor its closing line.
    const bool erases = std::find(c.args.begin(), c.args.end(), "--no-erase") == c.args.end();
    const ChildResult r = Run(c.args, c.env);
    EXPECT_EQ(r.status, c.status);
    std::string expected = Lines({"Open file: img", "Time is 12:34:56"});
    if (erases) expected += Lines({"Erasing...", "PRG Erasing is done.", ""});
    // The write size counts whole blocks, 4096 for the 3000-byte image. It is the same in the
    // failing cases, since the comparison comes after the writing is complete.
    expected += Lines({"Writing...", "Write size 4096 is done.", "Time is 12:34:56", "", c.verifyLine, ""});
    EXPECT_EQ(r.out, expected);
  }
}

#ifndef _WIN32
TEST_F(CliProcessTest, WriteWithVerifyFromAPipeComparesWhatWasSent) {
  // <(cat img) can be read once: a check that opened it again would read
  // nothing and find nothing wrong.
  Put("img", Pattern(0, 5000));
  struct Case {
    const char* name;
    Env env;
    int status;
    std::string verifyLine;
  } cases[] = {
      {"programmed as sent", {}, 0, "Verify: OK"},
      {"a byte reads back wrong", {{"QUORVEL_SIM_CORRUPT", "prg:0x10"}}, 1, "Verify failed at address 0x10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Process substitution needs bash, a plain sh need not have it. The word after the script
    // becomes $0, which spares quoting the program's path inside the script. exec replaces the
    // shell, so the status and the output are the program's own.
    const ChildResult r = RunChild(
        "/bin/bash", {"-c", "exec \"$0\" write prg --no-erase --verify <(cat img)", SimulatedCli()}, c.env, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Just the end is compared, because the first line names the path bash made up for the pipe.
    // The 5000 bytes take three blocks, hence 6144.
    EXPECT_TRUE(r.out.ends_with(Lines({"Write size 6144 is done.", "Time is 12:34:56", "", c.verifyLine, ""})))
        << r.out;
  }
}
#endif

TEST_F(CliProcessTest, WriteRefusesAnImageThatDoesNotFitItsStorage) {
  const std::string sram = PresetSram();
  // The limit for SRAM is the chosen bank, not the whole storage: 9000 bytes are refused for bank
  // 0 although bank 1 follows, and 10240 for bank 31, where they would run past the end of SRAM.
  // /dev/zero has no end, so the program has to give up once it has more than the storage holds
  // instead of looking for the file's size. C.bin is created in that case too, but not used.
  struct Case {
    std::vector<std::string> args;  // the image is C.bin unless the last word says otherwise
    std::size_t size;
    std::string line;
  } cases[] = {
      {{"write", "sram", "--bank", "0", "C.bin"}, 9000, "Error: C.bin is larger than the storage (8192 bytes)."},
      {{"write", "sram", "--bank", "31", "C.bin"}, 10240, "Error: C.bin is larger than the storage (8192 bytes)."},
      {{"write", "prg", "C.bin"}, kFlash + 1, "Error: C.bin is larger than the storage (8388608 bytes)."},
      {{"write", "chr", "--verify", "C.bin"}, 0, "Error: C.bin is empty."},
#ifndef _WIN32
      {{"write", "prg", "/dev/zero"}, 0, "Error: /dev/zero is larger than the storage (8388608 bytes)."},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Zeros would show up in either storage if something were written: the SRAM preset is a
    // pattern and the flash starts as 0xFF.
    Put("C.bin", Bytes(c.size, 0x00));
    // The _OUT variables name files in which the simulated cartridge leaves its storage when the
    // program ends. They are the test's view of what really happened to the cartridge, independent
    // of the log.
    const ChildResult r = Run(c.args, {{"QUORVEL_SIM_SRAM", sram},
                                       {"QUORVEL_SIM_SRAM_OUT", (dir / "sram.after").string()},
                                       {"QUORVEL_SIM_PRG_OUT", (dir / "prg.after").string()}});
    EXPECT_EQ(r.status, 1);
    // The image is the last word in each case, so args.back() is the name that the first line
    // shows. The refusal comes after the file is opened and before any "Erasing...".
    EXPECT_EQ(r.out, Lines({"Open file: " + c.args.back(), "Time is 12:34:56", c.line, ""}));
    // Nothing erased, nothing programmed.
    EXPECT_TRUE(Get("sram.after") == Pattern(0, kSram));
    // No PRG preset is given, so an untouched flash is 0xFF throughout. An erase would look the
    // same here; the exact log above and the SRAM comparison are what rule that out.
    EXPECT_TRUE(Get("prg.after") == Bytes(kFlash, 0xFF));
  }
}

TEST_F(CliProcessTest, WriteProgramsTheChosenSramBank) {
  const Bytes image = Pattern(8192, 777);
  const ChildResult r = Run({"write", "sram", "--bank", "2", "--no-erase", Put("save.srm", image)},
                            {{"QUORVEL_SIM_SRAM", PresetSram()}, {"QUORVEL_SIM_SRAM_OUT", (dir / "after").string()}});
  EXPECT_EQ(r.status, 0);
  Bytes expected = Pattern(0, kSram);
  // Bank 2 starts at 2 * 8192 = 16384. Even with --no-erase the image bytes replace the old ones,
  // as SRAM has no AND of old and new like flash.
  std::copy(image.begin(), image.end(), expected.begin() + 2 * 8192);
  // The 777 bytes fill one block of 2048 with 1271 bytes of 0xFF behind them, addresses 17161 to
  // 18431. The rest of bank 2 and all other banks keep the preset, which the comparison of the
  // whole SRAM checks.
  std::fill_n(expected.begin() + 2 * 8192 + image.size(), 2048 - image.size(), 0xFF);
  EXPECT_TRUE(Get("after") == expected);
}

TEST_F(CliProcessTest, Verify) {
  const std::string sram = PresetSram();
  // Addresses in the messages count from the start of the storage, not of the bank or the file:
  // the 3000-byte image in bank 1 first differs at 8192 + 3000 = 11192, 0x2bb8. Transfers 0-7
  // cover the echo, the address and the first block, so failing after 9 stops inside the second.
  // Without --bank the limit for SRAM is still one bank, so 8193 bytes are too many.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Bytes file;
    Env env;
    int status;
    std::string out;
  } cases[] = {
      {"bank 1 as it is",
       {"verify", "sram", "--bank", "1", "f"},
       Pattern(8192, 8192),
       {{"QUORVEL_SIM_SRAM", sram}},
       0,
       "Verify: OK\n\n"},
      // The rest of the last block is expected to read 0xFF; the preset has other bytes there.
      {"image ends inside a block",
       {"verify", "sram", "--bank", "1", "f"},
       Pattern(8192, 3000),
       {{"QUORVEL_SIM_SRAM", sram}},
       1,
       "Verify failed at address 0x" + Hex(8192 + 3000) + "\n\n"},
      {"erased flash, short image of 0xFF", {"verify", "chr", "f"}, Bytes(3000, 0xFF), {}, 0, "Verify: OK\n\n"},
      {"a byte reads back wrong",
       {"verify", "prg", "f"},
       Bytes(8192, 0xFF),
       {{"QUORVEL_SIM_CORRUPT", "prg:0x1234"}},
       1,
       "Verify failed at address 0x1234\n\n"},
      {"cartridge stops answering",
       {"verify", "prg", "f"},
       Bytes(8192, 0xFF),
       {{"QUORVEL_SIM_FAIL_AFTER", "9"}},  // the second block, after the echo first and the address
       1,
       "Error: the cartridge stopped answering.\n\n"},
      {"no cartridge",
       {"verify", "prg", "f"},
       Bytes(8192, 0xFF),
       {{"QUORVEL_SIM_NO_CART", "1"}},
       1,
       "Quorvel is not found!\n\n"},
      {"no such file", {"verify", "prg", "missing"}, {}, {}, 1, "Error: cannot read file missing\n\n"},
      {"empty file", {"verify", "prg", "f"}, {}, {}, 1, "Error: f is empty.\n\n"},
      {"larger than the bank",
       {"verify", "sram", "f"},
       Bytes(8193, 0xFF),
       {},
       1,
       "Error: f is larger than the storage (8192 bytes).\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "f" is written for each case, also for the one that names "missing", where it is simply not
    // used. An empty Bytes gives an empty file, which is a different error from a file that does
    // not exist.
    Put("f", c.file);
    const ChildResult r = Run(c.args, c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(CliProcessTest, Erase) {
  const std::string sram = PresetSram();
  const std::string prg = Put("preset.prg", Pattern(0, kFlash));
  // The expected SRAM after the second case: bank 4, addresses 32768 to 40959, reads 0xFF and the
  // other 31 banks keep the preset. An erase that reaches into a neighbouring bank fails the
  // comparison.
  Bytes bank4Erased = Pattern(0, kSram);
  std::fill_n(bank4Erased.begin() + 4 * 8192, 8192, 0xFF);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string storageFile;
    Bytes after;
  } cases[] = {
      {{"erase", "prg"}, 0, "Erasing...\nPRG Erasing is done.\n\n", "QUORVEL_SIM_PRG_OUT", Bytes(kFlash, 0xFF)},
      {{"erase", "sram", "--bank", "4"},
       0,
       "Saves kept: " + VaultFile("SIM0001 2026-01-02 03-04-05 bank 4.srm").string() +
           "\nErasing...\nSRAM Erasing is done.\n\n",
       "QUORVEL_SIM_SRAM_OUT",
       bank4Erased},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // The variable name itself comes from the case, so "after" receives the storage which that
    // case erases. Both presets go to both runs, and as each run is a new process, the PRG erase
    // of the first case does not carry over to the second.
    const ChildResult r =
        Run(c.args, {{"QUORVEL_SIM_PRG", prg}, {"QUORVEL_SIM_SRAM", sram}, {c.storageFile, (dir / "after").string()}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(Get("after") == c.after);
  }
  // The bank as it was before the erase.
  const std::string kept = ReadText(VaultFile("SIM0001 2026-01-02 03-04-05 bank 4.srm"));
  // The vault file's name is known beforehand because the simulated program has a fixed serial
  // number and a fixed clock. Its content must be bank 4 with the old bytes, which shows that the
  // copy was made before the erase and not after it.
  EXPECT_TRUE(Bytes(kept.begin(), kept.end()) == Pattern(4 * 8192, 8192));
  const ChildResult none = Run({"erase", "chr"}, {{"QUORVEL_SIM_NO_CART", "1"}});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "Quorvel is not found!\n\n");
}

// An iNES image: header bytes 4, 5, 6, 7 (and 8, 9), then data from CartByte.
Bytes InesImage(std::size_t size, std::uint8_t prg, std::uint8_t chr, std::uint8_t flags6, std::uint8_t flags7 = 0,
                std::uint8_t byte8 = 0, std::uint8_t byte9 = 0) {
  // The header is laid over the pattern, so the data behind it starts with CartByte(16), not
  // CartByte(0). size is independent of the sizes that the header states, which lets a test build
  // images that are cut short or too long, but it must be at least 16 for the copy to fit. The
  // header bytes that are not listed are zero.
  Bytes image = Pattern(0, size);
  const std::uint8_t header[16] = {'N', 'E', 'S', 0x1A, prg, chr, flags6, flags7, byte8, byte9};
  std::copy(std::begin(header), std::end(header), image.begin());
  return image;
}

TEST_F(CliProcessTest, Conversions) {
  // The upper half of flags 6 is the lower half of the mapper number, so 0x40 makes this mapper 4
  // and 0x01 below makes mapper 0. PRG ROM counts in 16 KiB units and CHR ROM in 8 KiB units, so 2
  // and 1 mean 32768 and 8192 bytes behind the 16-byte header.
  const Bytes mmc3 = InesImage(16 + 32768 + 8192, 2, 1, 0x40);
  const Bytes nrom = InesImage(16 + 16384 + 8192, 1, 1, 0x01);
  Bytes nromPrg, nromChr;
  // The converter fills 128 KiB for each chip by repetition: 8 copies of the 16 KiB PRG ROM and 16
  // copies of the 8 KiB CHR ROM. Offset 16400 is the header plus 16384, where the CHR ROM starts.
  for (int i = 0; i < 8; ++i) nromPrg.insert(nromPrg.end(), nrom.begin() + 16, nrom.begin() + 16400);
  for (int i = 0; i < 16; ++i) nromChr.insert(nromChr.end(), nrom.begin() + 16400, nrom.end());

  struct Case {
    const char* command;
    Bytes image;
    int status;
    std::string err;
    std::vector<std::pair<std::string, Bytes>> outputs;  // every file besides the image
  } cases[] = {
      {"nes2bin",
       mmc3,
       0,
       "",
       {{"game.nes CHR.bin", Bytes(mmc3.begin() + 32784, mmc3.end())},
        {"game.nes PRG.bin", Bytes(mmc3.begin() + 16, mmc3.begin() + 32784)}}},
      {"nrom2mmc3", nrom, 0, "", {{"game.nes MMC3 CHR.bin", nromChr}, {"game.nes MMC3 PRG.bin", nromPrg}}},
      {"nrom2mmc3", mmc3, 1, "Error file: ROM is not NROM type\n", {}},
      {"nes2bin", InesImage(786449, 2, 1, 0x00), 1, "Error file: ROM size does'n match\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.err);
    // Clears what the case before left, or its outputs would count as unexpected files here.
    // Files() has returned a finished list by then, so removing entries while looping over it is
    // no problem.
    for (const std::string& name : Files()) fs::remove(dir / name);
    Put("game.nes", c.image);
    const ChildResult r = Run({c.command, "game.nes"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // The complete list of files, not just the presence of the outputs, so that a refused image
    // must leave nothing behind but itself.
    std::vector<std::string> expectedFiles{"game.nes"};
    for (const auto& [name, bytes] : c.outputs) {
      expectedFiles.push_back(name);
      EXPECT_TRUE(Get(name) == bytes) << name;
    }
    // Files() returns sorted names, while the outputs stand in the order of the table behind
    // "game.nes"; both sides need the same order to be compared.
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(Files(), expectedFiles);
  }
  const ChildResult missing = Run({"nes2bin", "absent.nes"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error file: Cannot read ROM file\n");
}

TEST_F(CliProcessTest, InfoShowsTheHeader) {
  // The same words follow a size in the ROM line and explain the checksum that was not read, so
  // they are kept in one place for all the cases that use them.
  const std::string kImpossible = "more than a cartridge or a file can hold";
  // Flags 6 of 0x43 are mapper 4, battery (bit 1) and vertical mirroring (bit 0). In the NES 2.0
  // case the mapper comes from three places: 1 from 0x1C, 2 from 0x28 and 1 from the lower half of
  // 0x31, together 0x121, and the upper half of 0x31 is submapper 3. With 0xF in its half of byte
  // 9 a size byte is an exponent and a multiplier: 0xF0 is 2^60 x 1 and 0xFF is 2^63 x 7.
  struct Case {
    const char* name;
    Bytes image;
    int status;
    std::string out;
  } cases[] = {
      {"iNES", InesImage(16 + 32768 + 8192, 2, 1, 0x43), 0,
       Lines({"File: game.nes", "NES 2.0: no", "PRG ROM: 32768 bytes (32 KiB)", "CHR ROM: 8192 bytes (8 KiB)",
              "Mapper: 4", "Mirroring: vertical", "Battery: yes", "Trainer: no", "PRG CRC32: 4fdad846",
              "CHR CRC32: 68d6f181"})},
      // Mapper 289 (0x121) with submapper 3, four-screen, a trainer, CHR RAM.
      {"NES 2.0", InesImage(16 + 512 + 32768, 2, 0, 0x1C, 0x28, 0x31), 0,
       Lines({"File: game.nes", "NES 2.0: yes", "PRG ROM: 32768 bytes (32 KiB)", "CHR ROM: none (CHR RAM)",
              "Mapper: 289", "Submapper: 3", "Mirroring: four-screen", "Battery: no", "Trainer: yes (512 bytes)",
              "PRG CRC32: e694da46", "CHR CRC32: none"})},
      {"cut short in the PRG ROM", InesImage(16 + 1000, 1, 1, 0x00), 1,
       Lines({"File: game.nes", "NES 2.0: no", "PRG ROM: 16384 bytes (16 KiB)", "CHR ROM: 8192 bytes (8 KiB)",
              "Mapper: 0", "Mirroring: horizontal", "Battery: no", "Trainer: no",
              "PRG CRC32: incomplete, the file holds 1000 of its 16384 bytes",
              "CHR CRC32: incomplete, the file holds 0 of its 8192 bytes"})},
      // Exponent form 2^60 x 1: shown as the number it is, and not read.
      {"PRG ROM no cartridge or file holds", InesImage(16 + 4096, 0xF0, 0, 0x00, 0x08, 0, 0x0F), 1,
       Lines({"File: game.nes", "NES 2.0: yes", "PRG ROM: 1152921504606846976 bytes (" + kImpossible + ")",
              "CHR ROM: none (CHR RAM)", "Mapper: 0", "Submapper: 0", "Mirroring: horizontal", "Battery: no",
              "Trainer: no", "PRG CRC32: not read, the size is " + kImpossible, "CHR CRC32: none"})},
      // 2^63 x 7 does not fit 64 bits; the CHR ROM after it cannot be found.
      {"PRG ROM too large to count", InesImage(16 + 4096, 0xFF, 1, 0x00, 0x08, 0, 0x0F), 1,
       Lines({"File: game.nes", "NES 2.0: yes", "PRG ROM: too large to count (" + kImpossible + ")",
              "CHR ROM: 8192 bytes (8 KiB)", "Mapper: 0", "Submapper: 0", "Mirroring: horizontal", "Battery: no",
              "Trainer: no", "PRG CRC32: not read, the size is " + kImpossible, "CHR CRC32: not read"})},
      {"CHR ROM too large to count", InesImage(16 + 16384, 1, 0xFF, 0x00, 0x08, 0, 0xF0), 1,
       Lines({"File: game.nes", "NES 2.0: yes", "PRG ROM: 16384 bytes (16 KiB)",
              "CHR ROM: too large to count (" + kImpossible + ")", "Mapper: 0", "Submapper: 0", "Mirroring: horizontal",
              "Battery: no", "Trainer: no", "PRG CRC32: 8594fd47", "CHR CRC32: not read, the size is " + kImpossible})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("game.nes", c.image);
    const ChildResult r = Run({"info", "game.nes"});
    // Status 1 means that a checksum could not be worked out. The header's lines are printed all
    // the same, on standard output, and standard error stays empty.
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliProcessTest, InfoRefusesWhatIsNoInesImage) {
  // The first image has the right signature but 6 of the 16 header bytes, so the length has to be
  // checked separately. The second is long enough but starts with CartByte(0), which is 0 and not
  // 'N'.
  struct Case {
    const char* name;
    Bytes image;
    std::string err;
  } cases[] = {
      {"shorter than the header", Bytes{'N', 'E', 'S', 0x1A, 1, 1},
       "Error: not an iNES image: x.nes (shorter than the 16-byte header)\n"},
      {"no signature", Pattern(0, 40000),
       "Error: not an iNES image: x.nes (it does not start with \"NES\" and 0x1A)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("x.nes", c.image);
    const ChildResult r = Run({"info", "x.nes"});
    // Unlike an image that is cut short, a file that is no iNES image prints nothing on standard
    // output: the error goes to standard error alone.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  const ChildResult missing = Run({"info", "absent.nes"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: cannot read file absent.nes\n");
}

// A usage error is three lines or fewer: the message, the synopsis of the
// command that was meant and where its help is; words that name no command
// get only the overview's help.
TEST_F(CliProcessTest, UsageErrorsExitWithTwoAndAShortHint) {
  // Where a known command comes first, its synopsis is expected even if the mistake is in a later
  // word, such as an unknown storage, a bank of 32 or an option without its value. "flush" names
  // no command and gets just the general hint.
  const struct Case {
    std::vector<std::string> args;
    std::string command;  // the one whose synopsis follows; empty: none
  } cases[] = {
      {{}, ""},
      {{"flush"}, ""},
      {{"flash"}, "flash"},
      {{"read"}, "read"},
      {{"read", "rom"}, "read"},
      {{"read", "sram", "--bank", "32"}, "read"},
      {{"read", "sram", "--bank"}, "read"},
      {{"read", "prg", "--bank", "1"}, "read"},
      {{"read", "prg", "-o"}, "read"},
      {{"read", "prg", "extra"}, "read"},
      {{"erase", "prg", "--verify"}, "erase"},
      {{"write", "prg"}, "write"},
      {{"write", "prg", "--force", "img"}, "write"},
      {{"verify", "chr"}, "verify"},
      {{"nes2bin"}, "nes2bin"},
      {{"info", "a.nes", "b.nes"}, "info"},
      {{"detect", "--no-erase"}, "detect"},
      {{"saves", "restore", "--check", "x.srm"}, "saves restore"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // With no cartridge attached, a command that got as far as looking for one would end with 1.
    // Status 2 shows that the arguments were refused before that.
    const ChildResult r = Run(c.args, {{"QUORVEL_SIM_NO_CART", "1"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = SplitLines(r.err);
    // An ASSERT, because lines[0] is read right below and does not exist when standard error is
    // empty.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("quorvel-cli: ")) << r.err;
    if (c.command.empty()) {
      // lines[0] is compared with itself, so what this checks is that there are exactly two lines
      // and that the second is the general hint. The first line's start was checked above.
      EXPECT_EQ(lines, (std::vector<std::string>{lines[0], "Try 'quorvel-cli --help'."}));
    } else {
      ASSERT_EQ(lines.size(), 3u) << r.err;
      // The space after the command is part of the prefix, so the usage of a command whose name
      // merely begins the same way does not pass. For "saves restore" both words are expected.
      EXPECT_TRUE(lines[1].starts_with("Usage: quorvel-cli " + c.command + " ")) << lines[1];
      EXPECT_EQ(lines[2], "Try 'quorvel-cli " + c.command + " --help'.");
    }
  }
  // The synopsis is the one the command's help begins with.
  EXPECT_EQ(Run({"write", "prg", "--force", "img"}).err,
            "quorvel-cli: unknown option: --force\n"
            "Usage: quorvel-cli write prg|chr|sram [--bank N] [--no-erase] [--verify] [--no-vault] FILE "
            "[--device SERIAL|NUMBER] [--all] [--json]\n"
            "Try 'quorvel-cli write --help'.\n");
  // A group's word alone: the synopsis of each of its commands.
  EXPECT_EQ(Run({"saves", "copy"}).err,
            "quorvel-cli: unknown saves action: copy (backup, restore or vault)\n"
            "Usage: quorvel-cli saves backup [--bank N] [-o FILE] [--device SERIAL|NUMBER] [--all] [--json]\n"
            "       quorvel-cli saves restore [--bank N] [--no-vault] FILE [--device SERIAL|NUMBER] [--all] [--json]\n"
            "       quorvel-cli saves vault [--json]\n"
            "Try 'quorvel-cli --help'.\n");
  // None of the runs above may create a dump, a backup or the vault's "data" folder.
  EXPECT_TRUE(Files().empty());  // nothing ran
}

TEST_F(CliProcessTest, HelpAndVersion) {
  const ChildResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: quorvel-cli detect\n"));
  // Just the parts of the help that scripts depend on are pinned, the table of exit statuses with
  // its first and its Ctrl-C entry, so the other wording can change freely.
  EXPECT_NE(help.out.find("Exit status:\n  0 "), std::string::npos);
  EXPECT_NE(help.out.find("  130  interrupted by Ctrl-C\n"), std::string::npos);
  EXPECT_EQ(help.err, "");

  const ChildResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  // QUORVEL_VERSION is a string literal from the build and is joined with its neighbours at
  // compile time, so a new version needs no change here.
  EXPECT_EQ(version.out, "quorvel-cli " QUORVEL_VERSION "\n");
#ifndef _WIN32
  // The shipped program too: its main() wires the same commands.
  const ChildResult shipped = RunChild(QUORVEL_CLI, {"--version"}, {}, dir);
  EXPECT_EQ(shipped.status, 0);
  EXPECT_EQ(shipped.out, version.out);
  EXPECT_EQ(RunChild(QUORVEL_CLI, {"read", "rom"}, {}, dir).status, 2);
#endif
}

#ifndef _WIN32
TEST_F(CliProcessTest, CtrlCDuringAReadEndsItLikeCancelAndLeavesNoDump) {
  // About a millisecond per transfer: a whole flash would take seconds.
  ChildProcess child(SimulatedCli(), {"read", "prg", "-o", "dump.bin"}, {{"QUORVEL_SIM_DELAY_MS", "1"}}, dir);
  // The line with the time comes once the dump has been opened and reading begins. Interrupting
  // earlier could hit the program during its start and test something else.
  ASSERT_TRUE(AwaitOutput(child, "Time: ")) << "the read never started: " << child.OutputSoFar();
  // Lets some blocks through first. 8 MiB take 4096 blocks of two transfers each, more than 8
  // seconds at a millisecond a transfer, so after 200 ms the read is still far from its end.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  child.Interrupt();
  const std::optional<ChildResult> ended = child.WaitFor(std::chrono::seconds(20));
  ASSERT_TRUE(ended) << "the read went on after Ctrl-C: " << child.OutputSoFar();
  const ChildResult& r = *ended;

  EXPECT_EQ(r.status, 130);
  const std::string head = "Reading...\nSave file: dump.bin\nTime: 12:34:56\nRead size ";
  const std::string tail = " is done.\nTime: 12:34:56\nThe dump is incomplete: nothing was saved as dump.bin.\n\n";
  // The size condition matters: head and tail could both match while overlapping in a shorter
  // text, and the subtraction below would then wrap around. With it at least one character lies
  // between them.
  ASSERT_TRUE(r.out.starts_with(head) && r.out.ends_with(tail) && r.out.size() > head.size() + tail.size()) << r.out;
  const std::string count = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
  // Digits alone, so that stoul has a plain number to convert and no sign or space goes unnoticed.
  ASSERT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << r.out;
  const std::size_t size = std::stoul(count);
  // Less than the whole flash shows that the read really was cut short. The count must also be a
  // multiple of 2048, because only complete blocks are counted; zero blocks would be accepted too.
  EXPECT_LT(size, kFlash);
  EXPECT_EQ(size % 2048, 0u);
  EXPECT_TRUE(Files().empty());  // neither the dump cut short nor its temporary file
  EXPECT_NE(r.err.find("Interrupted during: read\n"), std::string::npos) << r.err;
}

TEST_F(CliProcessTest, SecondCtrlCQuitsAtOnce) {
  // Each transfer takes ten seconds: only a hard exit ends the run soon.
  ChildProcess child(SimulatedCli(), {"read", "prg", "-o", "dump.bin"}, {{"QUORVEL_SIM_DELAY_MS", "10000"}}, dir);
  ASSERT_TRUE(AwaitOutput(child, "Time: ")) << "the read never started: " << child.OutputSoFar();
  child.Interrupt();
  // Two signals of the same kind that are pending at once are delivered as one. The pause gives
  // the first time to arrive, so that the program sees two.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  child.Interrupt();
  // Well before the transfer under way would end by itself.
  const std::optional<ChildResult> ended = child.WaitFor(std::chrono::seconds(5));
  ASSERT_TRUE(ended) << "the second Ctrl-C did not end the program";
  const ChildResult& r = *ended;
  // 130 is 128 plus the number of SIGINT, what a shell reports for a program ended by Ctrl-C. The
  // status is the same as after an orderly cancel; the missing closing lines below are what tells
  // the two apart.
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "Reading...\nSave file: dump.bin\nTime: 12:34:56\n");  // no closing lines
  EXPECT_TRUE(Files().empty());                                           // not even the dump's temporary file
}

// A named pipe in the folder, fed from a thread as a download or a
// decompressor would feed it: the bytes given, then zeros in 4 KiB writes,
// one each pause, until the reader goes away or the object ends.
class FifoFeeder {
 public:
  FifoFeeder(const fs::path& path, Bytes head, std::chrono::microseconds pause) {
    // By default a write to a pipe without a reader kills the process, here the whole test
    // program. Ignored, write returns -1 and Feed ends its loop. The setting is for the whole
    // process and stays after the object is gone.
    std::signal(SIGPIPE, SIG_IGN);  // a reader that leaves is the expected end
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + path.string());
    // The thread gets its own copies of path and head, as the constructor's arguments may be gone
    // before it uses them. It also holds this, so the object must stay where it is until the
    // destructor has joined the thread; the atomic members rule out copying and moving it.
    thread_ = std::thread([this, path, head = std::move(head), pause] { Feed(path, head, pause); });
  }
  ~FifoFeeder() {
    // Feed looks at stop_ on each pass and its descriptor does not block, so join returns after at
    // most about one pause, even when no reader ever came. Setting the flag after join would wait
    // for a thread that nobody stops.
    stop_ = true;
    thread_.join();
  }
  std::uint64_t Written() const { return written_; }

 private:
  void Feed(const fs::path& path, const Bytes& head, std::chrono::microseconds pause) {
    int fd = -1;
    // Opening a pipe for writing without blocking fails as long as nobody has it open for reading,
    // so it is tried again each millisecond. A blocking open would hang here, and with it the
    // destructor, if the child never started. When stop_ ends the loop instead, fd is still
    // negative and the rest is skipped.
    while (!stop_ && (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0)  // no reader yet
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Bytes zeros(4096, 0);
    for (std::size_t sent = 0; fd >= 0 && !stop_;) {
      // Takes up a partial write where it ended: after 10 of 16 head bytes, the next write starts
      // at offset 10 with 6 to go. Once the head is out, each write starts at the beginning of the
      // zeros, where an offset would make no difference.
      const Bytes& from = sent < head.size() ? head : zeros;
      const std::size_t at = sent < head.size() ? sent : 0;
      const ssize_t n = write(fd, from.data() + at, from.size() - at);
      // EAGAIN means that the pipe is full because the reader is slower; the same bytes are tried
      // again after the pause. Other errors end the feeding.
      if (n < 0 && errno != EAGAIN) break;  // the reader has gone
      if (n > 0) {
        // Past the head, sent needs to say no more than "done", so it stays at head.size() + 1:
        // with a 16-byte head it goes from 0 to 16 to 17 and stays there. written_ is the running
        // total, counting the bytes the pipe accepted, which is what the tests watch.
        sent = std::min(sent + static_cast<std::size_t>(n), head.size() + 1);
        written_ += static_cast<std::uint64_t>(n);
      }
      std::this_thread::sleep_for(pause);
    }
    // Closing the last writing end is what lets a reader that is still there see the end of the
    // stream.
    if (fd >= 0) close(fd);
  }

  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> written_{0};
  std::thread thread_;
};

TEST_F(CliProcessTest, InfoOnAStreamReadsNoMoreThanTheHeaderNeeds) {
  // A header claiming 2^60 bytes of PRG ROM, and zeros without end behind it.
  FifoFeeder feeder(dir / "stream.nes", InesImage(16, 0xF0, 0, 0x00, 0x08, 0, 0x0F), std::chrono::microseconds(0));
  // Declared after the feeder, so it is destroyed before it and the pipe still has its writer
  // while the child is there. The same order is used in the next test.
  ChildProcess child(SimulatedCli(), {"info", "stream.nes"}, {}, dir);
  const std::optional<ChildResult> r = child.WaitFor(std::chrono::seconds(20));
  // The stream has no end, so a program that believed the header would read until the deadline.
  // The number of bytes in the message tells a program that reads on from one that hangs without
  // reading.
  ASSERT_TRUE(r) << "info still reads, " << feeder.Written() << " bytes so far";
  EXPECT_EQ(r->status, 1);
  EXPECT_NE(r->out.find("\nPRG ROM: 1152921504606846976 bytes (more than a cartridge or a file can hold)\n"),
            std::string::npos)
      << r->out;
}

TEST_F(CliProcessTest, CtrlCStopsInfoWhileItReads) {
  // The largest PRG ROM the plain form states, 0xEFF x 16 KiB, fed at about
  // 4 MB/s: some 15 seconds to read in full.
  FifoFeeder feeder(dir / "stream.nes", InesImage(16, 0xFF, 0, 0x00, 0x08, 0, 0x0E), std::chrono::milliseconds(1));
  ChildProcess child(SimulatedCli(), {"info", "stream.nes"}, {}, dir);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A pipe holds far less than 256 KiB by default, so when that much has been accepted the child
  // must have been reading for a while. This is more certain than a fixed pause, which could end
  // before the child has started.
  while (feeder.Written() < 256 * 1024 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(feeder.Written(), 256 * 1024u) << "info does not read its stream";
  child.Interrupt();
  const std::optional<ChildResult> r = child.WaitFor(std::chrono::seconds(5));
  ASSERT_TRUE(r) << "info went on reading after Ctrl-C";
  EXPECT_EQ(r->status, 130);
  // 0xEFF is 3839, and 3839 x 16384 is 62898176 bytes, or 61424 KiB. The header's lines must be
  // there although the reading was interrupted, and the PRG checksum says why it is missing.
  // Without CHR ROM there is nothing further to interrupt.
  EXPECT_TRUE(r->out.starts_with("File: stream.nes\nNES 2.0: yes\nPRG ROM: 62898176 bytes (61424 KiB)\n")) << r->out;
  EXPECT_TRUE(r->out.ends_with("\nPRG CRC32: interrupted\nCHR CRC32: none\n")) << r->out;
}

TEST_F(CliProcessTest, ControlCharactersInNamesArePrintedEscaped) {
  // A name that would print a fake line and an escape sequence.
  const std::string name = "x\nPRG CRC32: 00000000\x1b[2J.nes";
  // The same name as the program has to show it: the newline as backslash and n, the escape
  // character as \x1b, everything on one line.
  const std::string shown = "x\\nPRG CRC32: 00000000\\x1b[2J.nes";
  Put(name, InesImage(16 + 16384, 1, 0, 0x00));
  // The names differ in where they are printed: in a normal line, in an error about a missing
  // file, as the name of a dump and as a surplus argument. The write case is refused in the end,
  // as 16400 bytes do not fit a bank, but the line that names the file comes before that. The exit
  // status is not looked at here.
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the line that names the file
    bool onErr;
  } cases[] = {
      {{"info", name}, "File: " + shown, false},
      {{"info", name + "\r"}, "Error: cannot read file " + shown + "\\r", true},
      {{"write", "sram", "--no-erase", name}, "Open file: " + shown, false},
      {{"read", "sram", "-o", name + ".srm"}, "Save file: " + shown + ".srm", false},
      {{"verify", "sram", name + "\t"}, "Error: cannot read file " + shown + "\\t", false},
      {{"info", name, "\x07"}, "quorvel-cli: unexpected argument: \\x07", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ChildResult r = Run(c.args);
    const std::string& text = c.onErr ? r.err : r.out;
    // The '\n' put in front lets the first line of the text match as well. With one on each side
    // the whole line must be equal, not just a part of it.
    EXPECT_NE(("\n" + text).find("\n" + c.line + "\n"), std::string::npos) << text;
    // Both streams are searched, whichever one the expected line is on: the raw name must not slip
    // out through a second message elsewhere.
    for (const std::string* stream : {&r.out, &r.err}) {
      EXPECT_EQ(stream->find('\x1b'), std::string::npos) << *stream;
      EXPECT_EQ(stream->find("\nPRG CRC32: 00000000"), std::string::npos) << *stream;
    }
  }
}
#endif

TEST_F(CliProcessTest, SavesBackupNeverReplacesABackup) {
  const std::string sram = PresetSram();
  const std::string first = "Saves 2026-01-02 03-04-05.srm";
  const std::string second = "Saves 2026-01-02 03-04-05 (2).srm";
  // The simulated clock stands still, so both runs want the same name, and the second has to step
  // aside to " (2)". Each pass checks the file it has just written.
  for (const std::string& name : {first, second}) {
    SCOPED_TRACE(name);
    const ChildResult r = Run({"saves", "backup"}, {{"QUORVEL_SIM_SRAM", sram}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(Lines({"Saves file: " + name, "32 banks, 262144 bytes.", "CRC32: fd7fd4ac",
                                       "SHA-1: 149e51b5d7e38b894b0cff9d1b6cb87472d8d5f7", ""})))
        << r.out;
    EXPECT_TRUE(Get(name) == Pattern(0, kSram));
  }
  // In the sorted list the second backup comes first, because the space before "(2)" sorts ahead
  // of the dot in ".srm". The list is complete, so a backup leaves no temporary file and puts
  // nothing in the vault.
  EXPECT_EQ(Files(), (std::vector<std::string>{"Saves 2026-01-02 03-04-05 (2).srm", first, "preset.sram"}));
}

TEST_F(CliProcessTest, SavesBackupToStandardOutputKeepsTheSavesApartFromTheLog) {
  const ChildResult r = Run({"saves", "backup", "--bank", "3", "-o", "-"}, {{"QUORVEL_SIM_SRAM", PresetSram()}});
  EXPECT_EQ(r.status, 0) << r.err;
  // The bytes and both checksums are those that "read sram --bank 3" gives, so the two commands
  // must agree about which part of SRAM bank 3 is.
  EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == Pattern(3 * 8192, 8192));
  // The checksums of bank 3, as read prints them.
  EXPECT_EQ(r.err, Lines({"Step: read SRAM bank 3", "Saves file: -", "1 bank, 8192 bytes.", "CRC32: 9806238b",
                          "SHA-1: 4434b791689d36d111f3c80cec0090c03b12293b", ""}));
  EXPECT_EQ(Files(), std::vector<std::string>{"preset.sram"});
}

// Each kind of mistake has its message in arguments_test; here, that the
// program exits with 2 and the usage.
TEST_F(CliProcessTest, CartridgeWorkMistakesEndWithTheUsage) {
  const struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"saves"}, "missing saves action: backup, restore or vault"},
      {{"flash", "--verify", "game.nes"}, "option --verify is not for flash"},
      {{"erase", "prg", "--check", "--check"}, "option --check given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ChildResult r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    // The message must be the complete first line with the usage right behind it. The wording of
    // the synopsis is left to the usage test above.
    EXPECT_TRUE(r.err.starts_with("quorvel-cli: " + c.message + "\nUsage: ")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace quorvel::cli_test

namespace quorvel::cli_test {
namespace {

// With --json standard output holds exactly one object, on one line, whose
// exit status is the program's; the log moves to standard error.
nlohmann::json OnlyReport(const ChildResult& r) {
  EXPECT_TRUE(r.out.ends_with("}\n")) << r.out;
  // Together with the ending checked above, one '\n' in all means that the object stands on a
  // single line with no log line before or after it.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  // The last argument turns exceptions off: text that is no JSON gives a discarded value, reported
  // with the output in the message. The caller then gets an empty object, and a call of at() on it
  // fails by throwing, which ends that test as a failure.
  nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << r.out;
  if (report.is_discarded()) return nlohmann::json::object();
  // A missing field reads as -1, which no exit status of a finished program equals, so its absence
  // fails as well.
  EXPECT_EQ(report.value("exit_status", -1), r.status);
  // For every command: done exactly when the program succeeded.
  EXPECT_TRUE(report.at("outcome").is_object()) << r.out;
  if (report.at("outcome").is_object()) {
    // Holds in both directions: a failed run must not say "done", and a successful one must not
    // say anything else.
    EXPECT_EQ(report.at("outcome").value("result", "?") == "done", r.status == 0) << r.out;
  }
  return report;
}

TEST_F(CliProcessTest, JsonReportOfEachKindOfCommand) {
  const std::string sram = PresetSram();
  Put("game.nes", InesImage(16 + 32768 + 8192, 2, 1, 0x43));
  // Flags 6 of 0x20 make this mapper 2, which flash does not support. The size is right for its
  // header, so the mapper is the one reason to refuse it.
  Put("m2.nes", InesImage(16 + 32768 + 8192, 2, 1, 0x20));
  Put("big.srm", Bytes(8193, 0xFF));
  Put("f", Bytes(8192, 0xFF));
  // An empty errorText is not compared at all, it does not mean that the report's text is empty;
  // an empty logStart likewise matches any log. command is empty where the words name no complete
  // command, as with "bogus" or "saves" alone. The 10 transfers of the kept bank in the restore
  // case are 2 for the address and 2 for each of its 4 blocks.
  struct Case {
    std::vector<std::string> args;
    Env env;
    int status;
    std::string command;
    std::string errorKind;  // "": none
    std::string errorText;
    std::string logStart;  // what standard error starts with
  } cases[] = {
      {{"detect", "--json"}, {}, 0, "detect", "", "", "Quorvel is present!\n"},
      {{"detect", "--json"},
       {{"QUORVEL_SIM_NO_CART", "1"}},
       1,
       "detect",
       "not-found",
       "Quorvel is not found!",
       "Quorvel is not found!\n"},
      {{"verify", "prg", "--json", "f"},
       {{"QUORVEL_SIM_CORRUPT", "prg:0x1234"}},
       1,
       "verify",
       "mismatch",
       "Verify failed at address 0x1234",
       "Verify failed at address 0x1234\n"},
      {{"write", "sram", "--json", "big.srm"},
       {},
       1,
       "write",
       "file-too-large",
       "Error: big.srm is larger than the storage (8192 bytes).",
       "Open file: big.srm\n"},
      {{"erase", "sram", "--bank", "2", "--json"}, {}, 0, "erase", "", "", "Saves kept: "},
      // The failure of each command that has one besides those above.
      {{"read", "chr", "--json"},
       {{"QUORVEL_SIM_FAIL_AFTER", "8"}},
       1,
       "read",
       "timeout",
       "Error: the cartridge stopped answering.",
       "Reading...\n"},
      {{"erase", "prg", "--json"},
       {{"QUORVEL_SIM_NO_CART", "1"}},
       1,
       "erase",
       "not-found",
       "Quorvel is not found!",
       "Quorvel is not found!\n"},
      {{"nrom2mmc3", "--json", "game.nes"}, {}, 1, "nrom2mmc3", "refused", "Error file: ROM is not NROM type", ""},
      {{"list", "--json", "extra"}, {}, 2, "list", "usage", "", "quorvel-cli: "},
      // The echo first (4 transfers) and the bank kept (10); the write's
      // second block fails.
      {{"saves", "restore", "--bank", "0", "--json", "f"},
       {{"QUORVEL_SIM_FAIL_AFTER", "19"}},
       1,
       "saves restore",
       "timeout",
       "Error: the cartridge stopped answering.",
       "Step: keep SRAM bank 0\n"},
      {{"erase", "sram", "--check", "--json"},
       {{"QUORVEL_SIM_CORRUPT", "sram:0x10"}},
       1,
       "erase",
       "not-blank",
       "SRAM is not blank: 1 bytes are not 0xFF, the first at address 0x10.",
       "Saves kept: "},
      {{"nes2bin", "--json", "absent.nes"}, {}, 1, "nes2bin", "file-unreadable", "", "Error file: "},
      {{"info", "--json", "absent.nes"},
       {},
       1,
       "info",
       "file-unreadable",
       "Error: cannot read file absent.nes",
       "Error: cannot read file absent.nes\n"},
      {{"read", "rom", "--json"},
       {},
       2,
       "read",
       "usage",
       "quorvel-cli: unknown storage: rom (prg, chr or sram)",
       "quorvel-cli: unknown storage: rom"},
      {{"bogus", "--json"}, {}, 2, "", "usage", "quorvel-cli: unknown command: bogus", "quorvel-cli: unknown command"},
      {{"--version", "--json"}, {}, 0, "version", "", "", "quorvel-cli " QUORVEL_VERSION "\n"},
      {{"read", "--help", "--json"}, {}, 0, "help", "", "", "Usage: quorvel-cli read "},
      // The commands of several steps, each with the same tokens.
      {{"flash", "--json", "--no-verify", "game.nes"}, {}, 0, "flash", "", "", "Game: game.nes, mapper 4"},
      {{"flash", "--json", "m2.nes"},
       {},
       1,
       "flash",
       "refused",
       "Error: cannot flash m2.nes: mapper 2 is not supported; flash takes mappers 0, 1 and 4",
       "Error: cannot flash m2.nes"},
      {{"flash", "--json", "absent.nes"},
       {},
       1,
       "flash",
       "file-unreadable",
       "Error: cannot read file absent.nes",
       "Error: cannot read file absent.nes\n"},
      {{"flash", "--json", "--device", "9", "game.nes"},
       {},
       1,
       "flash",
       "no-such-device",
       "quorvel-cli: no cartridge matches --device 9 (1 attached; see quorvel-cli list)",
       "quorvel-cli: no cartridge"},
      {{"saves", "backup", "--json", "-o", "all.srm"}, {}, 0, "saves backup", "", "", "Step: read SRAM bank 0\n"},
      {{"saves", "backup", "--json", "--bank", "1", "-o", "no/such/folder.srm"},
       {},
       1,
       "saves backup",
       "dump-not-created",
       "Error: cannot create no/such/folder.srm: " + Reason(std::errc::no_such_file_or_directory),
       "Step: read SRAM bank 1\n"},
      {{"saves", "restore", "--json", "big.srm"}, {}, 1, "saves restore", "refused", "", "Error: big.srm holds 8193"},
      {{"saves", "--json"},
       {},
       2,
       "",
       "usage",
       "quorvel-cli: missing saves action: backup, restore or vault",
       "quorvel-cli: missing saves action"},
      {{"blank-check", "prg", "--json"}, {}, 0, "blank-check", "", "", ""},
      {{"blank-check", "sram", "--json"},
       {},
       1,
       "blank-check",
       "not-blank",
       "SRAM is not blank: 8192 bytes are not 0xFF, the first at address 0x0.",
       ""},
      {{"erase", "sram", "--check", "--json"}, {}, 0, "erase", "", "", "Saves kept: "},
      {{"erase", "sram", "--no-vault", "--json"},
       {},
       0,
       "erase",
       "",
       "",
       std::string(ops::kVaultOffLine) + "\nErasing...\n"},
  };
  for (const Case& c : cases) {
    // Each case needs at least two arguments for this line; a new one with a single word would
    // read past the end of the vector.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ChildResult r = Run(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    const nlohmann::json report = OnlyReport(r);
    EXPECT_EQ(report.value("command", "?"), c.command);
    if (c.errorKind.empty()) {
      // The error field is there in a successful report too, as null. at() throws if it is
      // missing, so leaving it out does not pass.
      EXPECT_TRUE(report.at("error").is_null()) << r.out;
    } else {
      EXPECT_EQ(report.at("error").at("kind"), c.errorKind) << r.out;
      if (!c.errorText.empty()) {
        EXPECT_EQ(report.at("error").at("text"), c.errorText) << r.out;
      }
    }
    EXPECT_TRUE(r.err.starts_with(c.logStart)) << r.err;
    EXPECT_TRUE(report.at("seconds").is_number());
  }
}

TEST_F(CliProcessTest, JsonReportCarriesTheChecksumsAndCounts) {
  const ChildResult read = Run({"read", "sram", "--bank", "3", "--json"}, {{"QUORVEL_SIM_SRAM", PresetSram()}});
  EXPECT_EQ(read.status, 0) << read.err;
  const nlohmann::json dump = OnlyReport(read);
  EXPECT_EQ(dump.at("bytes"), 8192);
  EXPECT_EQ(dump.at("device"), "SIM0001");
  EXPECT_EQ(dump.at("outcome").at("result"), "done");
  // The outer json::array keeps the list a list: exactly one entry, with exactly these four
  // fields. The bytes are numbers and the checksums are strings.
  EXPECT_EQ(dump.at("checksums"), (nlohmann::json::array({{{"what", "dump"},
                                                           {"bytes", 8192},
                                                           {"crc32", "9806238b"},
                                                           {"sha1", "4434b791689d36d111f3c80cec0090c03b12293b"}}})));
  EXPECT_TRUE(read.err.ends_with("CRC32: 9806238b\nSHA-1: 4434b791689d36d111f3c80cec0090c03b12293b\n\n")) << read.err;

  // A write and its read-back both count.
  Put("save.srm", Pattern(0, 5000));
  const ChildResult written = Run({"write", "sram", "--verify", "--json", "save.srm"});
  EXPECT_EQ(written.status, 0) << written.err;
  // 5000 bytes take three blocks, 6144 bytes with the fill. They go to the cartridge once and come
  // back once, so the report counts 12288 and not the size of the file.
  EXPECT_EQ(OnlyReport(written).at("bytes"), 2 * 6144);

  Put("game.nes", InesImage(16 + 32768 + 8192, 2, 1, 0x43));
  const ChildResult info = Run({"info", "--json", "game.nes"});
  EXPECT_EQ(info.status, 0) << info.err;
  const nlohmann::json header = OnlyReport(info);
  EXPECT_EQ(header.at("header").at("mapper"), 4);
  EXPECT_EQ(header.at("header").at("prg_rom"), 32768);
  EXPECT_EQ(header.at("header").at("mirroring"), "vertical");
  ASSERT_EQ(header.at("checksums").size(), 2u);
  EXPECT_EQ(header.at("checksums")[0].at("what"), "PRG");
  EXPECT_EQ(header.at("checksums")[1].at("crc32"), "68d6f181");
  // A command without a cartridge has an outcome of its own.
  EXPECT_EQ(header.at("outcome").at("result"), "done");
  // The bytes worked through are the two ROMs, 40960, without the 16 bytes of the header.
  EXPECT_EQ(header.at("outcome").at("bytes_done"), 32768 + 8192);
  // The blank check's own fields: the SRAM comes all zero.
  const ChildResult checked = Run({"blank-check", "sram", "--bank", "3", "--json"});
  EXPECT_EQ(checked.status, 1) << checked.err;
  const nlohmann::json blank = OnlyReport(checked);
  EXPECT_EQ(blank.at("blank"), false);
  EXPECT_EQ(blank.at("bytes_checked"), 8192);
  EXPECT_EQ(blank.at("bytes_not_blank"), 8192);
  // An address in the whole SRAM, 24576 for bank 3, while the two counts above cover just the bank
  // that was checked.
  EXPECT_EQ(blank.at("first_not_blank"), 3 * 8192);
  EXPECT_EQ(blank.at("bytes"), 8192);

  // flash counts every byte it read before writing (where the game goes in
  // each flash twice, the rest of each blank flash once), wrote and read
  // back, with the checksums of both images.
  const ChildResult flashed = Run({"flash", "--json", "game.nes"});
  EXPECT_EQ(flashed.status, 0) << flashed.err;
  const nlohmann::json flash = OnlyReport(flashed);
  EXPECT_EQ(flash.at("mapper"), 4);
  ASSERT_EQ(flash.at("checksums").size(), 2u);
  EXPECT_EQ(flash.at("checksums")[0].at("what"), "PRG");
  EXPECT_EQ(flash.at("checksums")[1].at("what"), "CHR");
  EXPECT_EQ(flash.at("checksums")[1].at("crc32"), "68d6f181");
  // The 40960 bytes of the game count four times: read twice beforehand, written and read back.
  // The remaining 8355840 bytes of PRG flash and 8380416 of CHR flash are read once each, 16900096
  // bytes in all. A change in how often flash reads or checks something shows up here.
  EXPECT_EQ(flash.at("bytes"), 4 * (32768 + 8192) + (8388608 - 32768) + (8388608 - 8192));
}

TEST_F(CliProcessTest, InfoNamesTheGameFromADat) {
  const Bytes image = InesImage(16 + 32768 + 8192, 2, 1, 0x43);
  Put("game.nes", image);
  convert::Checksums game;
  // The DAT entry describes the game without its iNES header, so the first 16 bytes are left out.
  // What remains is the 40960 bytes stated as size below.
  game.Update(std::span(image).subspan(16));
  // The element is left open on purpose of the cases: each closes it itself, and the bad dump puts
  // its status attribute in before that.
  const std::string entry =
      "<rom name=\"g.nes\" size=\"40960\" crc=\"" + game.crc32.Hex() + "\" sha1=\"" + game.sha1.Hex() + "\"";
  // Replaces nes.dat each time, so just the games of the current case are in it.
  const auto dat = [&](const std::string& games) {
    const std::string text = "<?xml version=\"1.0\"?>\n<datafile>\n" + games + "</datafile>\n";
    return Put("nes.dat", Bytes(text.begin(), text.end()));
  };
  struct Case {
    const char* name;
    std::string games;
    int status;
    std::string lines;  // after the header's lines
  } cases[] = {
      {"found", "<game name=\"Test Game (World)\">" + entry + "/></game>\n", 0, "Game: Test Game (World)\n"},
      {"not in it", "<game name=\"Other\"><rom name=\"o.nes\" size=\"16\" crc=\"01234567\"/></game>\n", 0,
       "Game: not in nes.dat\n"},
      {"bad dump", "<game name=\"Test Game (Bad)\">" + entry + " status=\"baddump\"/></game>\n", 0,
       "Warning: Test Game (Bad) is marked as a bad dump in the DAT\nGame: Test Game (Bad)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dat(c.games);
    const ChildResult r = Run({"info", "--dat", "nes.dat", "game.nes"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.out.ends_with("CHR CRC32: 68d6f181\n" + c.lines)) << r.out;
    // flash names the game the same way before its first step.
    const ChildResult flashed = Run({"flash", "--no-verify", "--dat", "nes.dat", "game.nes"});
    EXPECT_EQ(flashed.status, 0) << flashed.err;
    // The same lines that info prints last come first here, before the program says what it will
    // flash, so the user sees a warning about a bad dump at the very start.
    EXPECT_TRUE(flashed.out.starts_with(c.lines + "Game: game.nes, mapper 4")) << flashed.out;
  }
  // The last case left the bad dump in nes.dat, so the good entry is written again for the report.
  dat("<game name=\"Test Game (World)\">" + entry + "/></game>\n");
  const nlohmann::json report = OnlyReport(Run({"info", "--dat", "nes.dat", "--json", "game.nes"}));
  EXPECT_EQ(report.at("dat"), (nlohmann::json{{"game", "Test Game (World)"}, {"in_dat", true}, {"bad_dump", false}}));

  Put("broken.dat", Bytes{'<', 'x'});
  const ChildResult broken = Run({"info", "--dat", "broken.dat", "game.nes"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("Error: broken.dat is not a DAT file: ")) << broken.err;
  // A DAT that cannot be read stops flash before the cartridge is opened.
  const ChildResult brokenFlash = Run({"flash", "--dat", "broken.dat", "--json", "game.nes"});
  EXPECT_EQ(brokenFlash.status, 1);
  EXPECT_TRUE(brokenFlash.err.starts_with("Error: broken.dat is not a DAT file: ")) << brokenFlash.err;
  // The log names each step on the cartridge with "Step:", so its absence shows that none was
  // begun. The device being null in the report below says the same.
  EXPECT_EQ(brokenFlash.err.find("Step:"), std::string::npos) << brokenFlash.err;
  const nlohmann::json flashReport = OnlyReport(brokenFlash);
  EXPECT_EQ(flashReport.at("error").at("kind"), "dat");
  EXPECT_TRUE(flashReport.at("device").is_null());
}

TEST_F(CliProcessTest, ListAndEachCommandsHelp) {
  const ChildResult listed = Run({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "1 SIM0001 \\\\?\\usb#vid_0a3c&pid_0004#SIM0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}\n");
  // An empty list is an answer and not a failure, so the status is 0, unlike that of the commands
  // that need a cartridge. The remark goes to standard error, so a script that counts lines on
  // standard output gets none.
  const ChildResult none = Run({"list"}, {{"QUORVEL_SIM_NO_CART", "1"}});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "No cartridge attached.\n");
  // The report's fields are each the line's own: the serial number is not the
  // path, which holds it.
  const ChildResult json = Run({"list", "--json"});
  EXPECT_EQ(json.status, 0);
  const std::string path = "\\\\?\\usb#vid_0a3c&pid_0004#SIM0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  EXPECT_EQ(OnlyReport(json).value("cartridges", nlohmann::json()),
            nlohmann::json::array({nlohmann::json{{"number", 1}, {"serial", "SIM0001"}, {"path", path}}}));
  // With no cartridge the field is an empty array, not missing and not null: the fallback given to
  // value() is null and would not compare equal.
  EXPECT_EQ(OnlyReport(Run({"list", "--json"}, {{"QUORVEL_SIM_NO_CART", "1"}})).value("cartridges", nlohmann::json()),
            nlohmann::json::array());

  for (const std::string command : {"detect", "read", "erase", "write", "verify", "nes2bin", "nrom2mmc3", "info",
                                    "list", "flash", "saves backup", "saves restore", "blank-check"}) {
    SCOPED_TRACE(command);
    // A command of two words is asked for as two words.
    std::vector<std::string> words;
    // For "saves backup" the first pass finds the space at 5 and takes "saves"; the second starts
    // at 6, finds none and takes the rest. substr cuts the oversized length, and space being npos
    // then ends the loop.
    for (std::size_t start = 0, space = 0; space != std::string::npos; start = space + 1) {
      space = command.find(' ', start);
      words.push_back(command.substr(start, space - start));
    }
    words.push_back("--help");
    const ChildResult help = Run(words);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: quorvel-cli " + std::string(command))) << help.out;
    const std::size_t example = help.out.find("\nExample:\n");
    ASSERT_NE(example, std::string::npos) << help.out;
    // Searched from the heading on, since the usage lines above it contain the command too. The
    // example must start a line with the command itself.
    EXPECT_NE(help.out.find("\nquorvel-cli " + std::string(command), example), std::string::npos) << help.out;
  }
}

#ifndef _WIN32
// Every file under folder, by its path inside it, with its bytes.
std::map<std::string, std::string> TreeOf(const fs::path& folder) {
  // Just regular files are kept, so an empty folder that one run leaves and another does not goes
  // unnoticed. The map orders by path, so two trees compare with == whatever order the iterator
  // gave.
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) tree[fs::relative(entry.path(), folder).string()] = ReadText(entry.path());
  return tree;
}

// A command started with one of its standard descriptors closed (a script's
// ">&-") behaves as with all three open: what it writes to the others, its
// exit status and every file it leaves, the save vault's included, are the
// same. Without the guard at start, the first file the command opens would
// take the closed descriptor, and a dump or backup would hold the log.
TEST_F(CliProcessTest, EveryCommandRunsAsUsualWithAStandardDescriptorClosed) {
  fs::create_directories(dir / "in");
  const std::string image = (dir / "in" / "image.bin").string();
  const std::string game = (dir / "in" / "game.nes").string();
  const std::string nrom = (dir / "in" / "nrom.nes").string();
  const std::string saves = (dir / "in" / "bank.srm").string();
  Put("in/image.bin", Pattern(5, 5000));
  Put("in/game.nes", InesImage(16 + 32768 + 8192, 2, 1, 0x40));
  Put("in/nrom.nes", InesImage(16 + 16384 + 8192, 1, 1, 0x01));
  Put("in/bank.srm", Pattern(9, 8192));
  // A game on the cartridge, for dump and identify.
  const Env cartridge = {{"QUORVEL_SIM_PRG", Put("in/prg.bin", Pattern(0, 32768))},
                         {"QUORVEL_SIM_CHR", Put("in/chr.bin", Pattern(1, 8192))}};
  struct Case {
    std::string program;
    std::vector<std::string> args;
  };
  const std::string sim = SimulatedCli();
  const std::vector<Case> cases = {
      {sim, {"detect"}},
      {sim, {"read", "sram", "--bank", "3", "-o", "dump.srm"}},
      {sim, {"read", "sram", "-o", "-"}},
      {sim, {"erase", "sram", "--bank", "1", "--check"}},
      {sim, {"write", "sram", "--bank", "2", "--verify", image}},
      {sim, {"verify", "sram", image}},
      {sim, {"blank-check", "sram"}},
      {sim, {"flash", game}},
      {sim, {"dump", "--saves", "dx.nes"}},
      {sim, {"identify"}},
      {sim, {"saves", "backup"}},
      {sim, {"saves", "backup", "--bank", "4", "-o", "-"}},
      {sim, {"saves", "restore", "--bank", "3", saves}},
      {sim, {"saves", "vault"}},
      {sim, {"list", "--json"}},
      {sim, {"read", "rom"}},
      {sim, {"nes2bin", game}},
      {sim, {"nrom2mmc3", nrom}},
      {sim, {"info", game}},
      {sim, {"--version"}},
      // The shipped program's own start, on what needs no cartridge.
      {QUORVEL_CLI, {"nrom2mmc3", nrom}},
      {QUORVEL_CLI, {"info", "--json", game}},
  };
  // Each run in a folder of its own (one name, so that the log's paths are
  // the same), its vault inside it; the converters write beside their image,
  // so each run gets its own copy of it.
  const fs::path work = dir / "work";
  // Runs one case from a clean start and returns the result with all files it left. An empty
  // redirection gives the usual run that the others are measured against.
  const auto runIn = [&](const Case& c, const char* redirection) {
    fs::remove_all(work);
    fs::create_directories(work);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      // Only the two games are copied, and the argument changed to the copy. The other inputs are
      // just read and stay in "in", outside the folder whose files are compared.
      if (arg != nrom && arg != game) continue;
      fs::copy_file(arg, work / fs::path(arg).filename());
      arg = (work / fs::path(arg).filename()).string();
    }
    // The shell closes the descriptor and then becomes the program through exec, so the program
    // starts with it closed and its status is returned directly. The program's path is $0 and its
    // arguments are "$@", passed on unchanged even if they contain spaces.
    std::vector<std::string> words = {"-c", std::string("exec \"$0\" \"$@\" ") + redirection, c.program};
    words.insert(words.end(), args.begin(), args.end());
    Env env = cartridge;
    env.push_back({"XDG_DATA_HOME", (work / "data").string()});
    ChildResult r = RunChild("/bin/sh", words, env, work);
    // The one thing a report holds that differs from run to run.
    const std::string seconds = "\"seconds\":";
    // Cuts out the number but leaves the key, so "seconds":0.012 becomes "seconds": and a report
    // that lost the field would still differ. The search goes on behind the place just handled.
    for (std::size_t at = r.out.find(seconds); at != std::string::npos; at = r.out.find(seconds, at + 1)) {
      const std::size_t from = at + seconds.size();
      r.out.erase(from, r.out.find_first_not_of("-+.e0123456789", from) - from);
    }
    return std::make_pair(r, TreeOf(work));
  };
  for (const Case& c : cases) {
    std::string name = c.program == sim ? "simulated" : "shipped";
    for (const std::string& arg : c.args) name += " " + arg;
    const auto [usual, usualFiles] = runIn(c, "");
    if (c.args[0] == "dump") {
      // Two runs that fail in the same way compare equal, so dump must be seen to succeed once for
      // its comparisons to mean anything.
      ASSERT_EQ(usual.status, 0) << usual.err;
    }
    for (const char* redirection : {"0<&-", "1>&-", "2>&-"}) {
      SCOPED_TRACE(name + " " + redirection);
      const auto [closed, closedFiles] = runIn(c, redirection);
      EXPECT_EQ(closed.status, usual.status) << closed.err;
      // The first character of the redirection is the number of the closed descriptor. What would
      // have gone there cannot be collected, so that one stream is left out and the other is
      // compared.
      if (redirection[0] != '1') {
        EXPECT_TRUE(closed.out == usual.out) << closed.out;
      }
      if (redirection[0] != '2') {
        EXPECT_EQ(closed.err, usual.err);
      }
      // Names and contents together: a log line that ended up in a dump, a backup or a vault file
      // changes its bytes, and a file written under another name changes the keys.
      EXPECT_TRUE(closedFiles == usualFiles);
    }
  }
}
#endif

}  // namespace
}  // namespace quorvel::cli_test
