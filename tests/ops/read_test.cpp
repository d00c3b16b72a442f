// Read: dumps of each storage, the log lines, the wire, cancel and faults.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "ops_fixture.h"
#include "testing/file_size_limit.h"

namespace quorvel::ops {

using link::cmdReadChr;
using link::cmdReadPrg;
using link::cmdReadSram;
using link::cmdSetAddress;
using link::kBlockSize;
using link::kFlashSize;
using link::kSramBankSize;
using link::Storage;
namespace {

using testing::Transfer;

// address serves twice: it is the value expected in the address packet and the offset into the
// simulated storage where the dump must start. For SRAM it is the bank times 8192, so bank 3 gives
// 24576.
struct ReadCase {
  Storage storage;
  int bank;
  const char* preset;
  std::uint8_t command;
  std::uint32_t address;
  std::size_t size;
};

// Each storage gets a pattern with its own seed, so a dump taken from the wrong one doesn't match.
TEST_F(OpsTest, ReadDumpsEachStorageCompletely) {
  sim.model.prg = Pattern(kFlashSize, 1);
  sim.model.chr = Pattern(kFlashSize, 2);
  sim.model.sram = Pattern(testing::CartridgeModel::kSramSize, 3);
  // The flash rows carry bank 7 yet expect address 0: the SRAM bank in the request must have no
  // effect on a PRG or CHR read.
  const std::vector<ReadCase> cases = {
      {Storage::kPrg, 7, "Dump PRG.bin", cmdReadPrg, 0, kFlashSize},
      {Storage::kChr, 7, "Dump CHR.bin", cmdReadChr, 0, kFlashSize},
      {Storage::kSram, 3, "Dump SRAM Bank 3.srm", cmdReadSram, 3 * 8192, 8192},
      {Storage::kSram, 31, "Dump SRAM Bank 31.srm", cmdReadSram, 31 * 8192, 8192},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.preset);
    // The fixture's cartridge and host serve all four rows. Both records are emptied here, or the
    // transfer indexes, the command counts and the log below would include the previous row.
    host = {};
    sim.transfers.clear();
    request.storage = c.storage;
    request.sramBank = c.bank;
    const std::string path = PathOf(c.preset);
    host.saveAnswers = {path};

    const Outcome outcome = ops.Read(request);
    EXPECT_EQ(outcome.result, Result::kDone);
    EXPECT_EQ(outcome.bytesDone, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(host.savePresets, (Lines{c.preset}));
    EXPECT_EQ(host.log, (Lines{"Reading...", "Save file: " + path, "Time: 12:34:56",
                               "Read size " + std::to_string(c.size) + " is done.", "Time: 12:34:56", ""}));
    // Both conditionals yield one of the model's own vectors, so the reference binds to it without
    // a copy.
    const Bytes& storage = c.storage == Storage::kPrg   ? sim.model.prg
                           : c.storage == Storage::kChr ? sim.model.chr
                                                        : sim.model.sram;
    EXPECT_EQ(ReadFile(path), Bytes(storage.begin() + c.address, storage.begin() + c.address + c.size));

    // The wire: the address once, then one read command per block.
    ASSERT_GE(sim.transfers.size(), 2u);
    EXPECT_EQ(sim.transfers[0], (Transfer{Transfer::kOut, {cmdSetAddress}}));
    EXPECT_EQ(sim.transfers[1], (Transfer{Transfer::kOut, AddressPacket(c.address)}));
    EXPECT_EQ(CommandCount(c.command), static_cast<int>(c.size / kBlockSize));
    // Two transfers for the address, then a command out and the data in for each block. An SRAM
    // bank has 8192 / 2048 = 4 blocks, so 2 + 8 = 10 transfers.
    EXPECT_EQ(sim.transfers.size(), 2 + 2 * c.size / kBlockSize);
    EXPECT_EQ(sim.protocolErrors, 0);

    EXPECT_EQ(PhaseTrace(host), (Lines{"+reading", "-reading"}));
    // One report before each block, the last one before the last block.
    ASSERT_EQ(host.reports.size(), c.size / kBlockSize);
    EXPECT_EQ(host.reports.back().phase, Phase::kReading);
    // A report counts the bytes finished before its block, so the last one for an SRAM bank says
    // 6144 of 8192, which is 75 percent. The final 100 on the bar doesn't come from a report.
    EXPECT_EQ(host.reports.back().done, static_cast<std::int64_t>(c.size - kBlockSize));
    EXPECT_EQ(host.reports.back().total, static_cast<std::int64_t>(c.size));
    // The number after @ is how many log lines existed at that moment. The dialog opens while the
    // log is still empty, before "Reading...", and the window goes idle only after the sixth and
    // last line.
    EXPECT_EQ(host.events, (Lines{"busy@0", "save@0", "idle@6"}));
  }
}

// No answer is queued for the dialog, which counts as a cancel. By then the command and the packet
// for 3 * 8192 = 24576 have gone out, but no read command follows, and the bar stays at 0 instead
// of jumping to 100.
TEST_F(OpsTest, SramAddressGoesOutBeforeTheSaveDialog) {
  request.storage = Storage::kSram;
  request.sramBank = 3;
  const Outcome outcome = ops.Read(request);  // the dialog is cancelled
  EXPECT_EQ(outcome.result, Result::kRefused);
  EXPECT_EQ(outcome.failure, Failure::kNoFileChosen);
  EXPECT_EQ(host.log, (Lines{"You should save file.", ""}));
  EXPECT_EQ(sim.OutTransfers(), (std::vector<Bytes>{{cmdSetAddress}, AddressPacket(24576)}));
  EXPECT_EQ(host.progress, (std::vector<int>{0}));
}

TEST_F(OpsTest, ALostSramBankAddressEndsTheReadBeforeTheDialog) {
  // Only the address packet is lost: the cartridge would still answer, from
  // whatever bank it was at.
  request.storage = Storage::kSram;
  request.sramBank = 3;
  host.saveAnswers = {PathOf("bank3.srm")};
  // The failure is armed for the address packet alone and lifted at the next transfer. A Read that
  // overlooked the loss would therefore get its blocks without an error and save the wrong bank,
  // which the checks below would show.
  sim.onTransfer = [&](int transfer) {
    if (transfer == 1) sim.failAfterTransfers = 1;
    if (transfer == 2) sim.failAfterTransfers.reset();
  };
  EXPECT_EQ(ops.Read(request).failure, Failure::kTimeout);
  EXPECT_EQ(host.log, (Lines{"Error: the cartridge stopped answering.", ""}));
  EXPECT_TRUE(host.savePresets.empty());
  EXPECT_EQ(CommandCount(cmdReadSram), 0);
  EXPECT_FALSE(std::filesystem::exists(PathOf("bank3.srm")));
}

TEST(ReadToStream, TheDumpGoesToTheGivenStreamAndEachGoodBlockToTheObserver) {
  struct Case {
    const char* name;
    std::optional<int> failAfterTransfers;
    bool done;
    std::size_t blocks;
  } cases[] = {
      {"complete", std::nullopt, true, 4},
      // The address takes transfers 0 and 1; block k takes 2 + 2k and 3 + 2k.
      {"the third block is lost", 7, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    // The names bind to OpsRig's members by position, not by name, and refer to the rig itself. A
    // member added to or moved in OpsRig has to be followed here and in the other tests that
    // unpack a rig.
    auto& [sim, host, link, ops, request] = rig;
    sim.model.sram = testing::BlockPattern(sim.model.sram.size(), 8);
    // With 7, transfers 0 to 6 go through and transfer 7, the data of block 2, fails. Blocks 0 and
    // 1 are whole, so stream and observer must both hold 4096 bytes.
    sim.failAfterTransfers = c.failAfterTransfers;
    request.storage = Storage::kSram;
    request.sramBank = 2;
    host.saveAnswers = {"-"};
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    DumpTarget target;
    target.stream = stream;
    Bytes observed;
    // The blocks are appended in the order of the calls, so a block that is skipped, repeated or
    // out of order makes the comparison with the bank fail.
    target.onBlock = [&](std::span<const std::uint8_t, kBlockSize> block) {
      observed.insert(observed.end(), block.begin(), block.end());
    };

    EXPECT_EQ(ops.Read(request, target).done(), c.done);
    const Bytes expected(sim.model.sram.begin() + 2 * 8192, sim.model.sram.begin() + 2 * 8192 + c.blocks * kBlockSize);
    EXPECT_EQ(observed, expected);
    // Flushed and left open for its owner.
    std::rewind(stream);
    // One byte more than expected is asked for, so that a dump that is too long shows up; fread's
    // count then cuts the buffer to what was really there.
    Bytes written(expected.size() + 1);
    written.resize(std::fread(written.data(), 1, written.size(), stream));
    std::fclose(stream);
    EXPECT_EQ(written, expected);
    // The log reads as for a file; nothing is created under the dialog's answer.
    EXPECT_EQ(host.log[1], "Save file: -");
    // Counted from the end because the failed run has an extra error line before this one. The
    // size line, a time line and the empty line close the log in both runs.
    EXPECT_EQ(host.log.end()[-3], "Read size " + std::to_string(expected.size()) + " is done.");
    EXPECT_FALSE(std::filesystem::exists("-"));
  }
}

// A file the front end makes: Read asks for it by the chosen path, writes
// the good blocks to it, and tells at the end whether the dump is complete.
TEST(ReadToMadeFile, TheFrontEndMakesTheFileAndHearsWhetherTheDumpIsComplete) {
  // Each row pairs what the front end answers with what it must be told. A file that was created
  // gets exactly one verdict, true or false; one that was not created gets none.
  struct Case {
    const char* name;
    std::optional<int> failAfterTransfers;
    bool created;
    bool finishes;  // what finishFile answers
    Result result;
    Failure failure;
    std::optional<bool> complete;  // what finishFile was told; nothing: not called
    Lines tail;                    // the log from "Save file:" on, without the time lines
    std::string line;              // the outcome's
  } cases[] = {
      {"complete", std::nullopt, true, true, Result::kDone, Failure::kNone, true, {"Read size 8192 is done.", ""}, ""},
      // The address takes transfers 0 and 1; block k takes 2 + 2k and 3 + 2k.
      {"the third block is lost",
       7,
       true,
       true,
       Result::kFailed,
       Failure::kDeviceGone,
       false,
       {"Error: the cartridge stopped answering.", "Read size 4096 is done.", ""},
       "Error: the cartridge stopped answering."},
      {"complete, but the file cannot be put in place",
       std::nullopt,
       true,
       false,
       Result::kFailed,
       Failure::kDumpUnwritable,
       true,
       {"Read size 8192 is done.", "Error: cannot write file bank.srm", ""},
       "Error: cannot write file bank.srm"},
      {"not created",
       std::nullopt,
       false,
       true,
       Result::kFailed,
       Failure::kDumpNotCreated,
       std::nullopt,
       {"Error: file is not exists", "Error: cannot create bank.srm: no room", ""},
       "Error: cannot create bank.srm: no room"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    auto& [sim, host, link, ops, request] = rig;
    sim.model.sram = testing::BlockPattern(sim.model.sram.size(), 9);
    // The status chosen here is what turns the lost block into kDeviceGone; the log line is the
    // same as for a timeout.
    sim.failStatus = usb::IoStatus::kDeviceGone;
    sim.failAfterTransfers = c.failAfterTransfers;
    request.storage = Storage::kSram;
    request.sramBank = 1;
    host.saveAnswers = {"bank.srm"};
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    std::vector<std::string> asked;
    // Left empty until finishFile is called, which keeps "not called" apart from "called with
    // false".
    std::optional<bool> told;
    DumpTarget target;
    // A null stream means the file was not made, and the text beside it becomes the outcome's
    // error line. It is logged after Read's own "Error: file is not exists".
    target.createFile = [&](const std::string& path) {
      asked.push_back(path);
      return c.created ? DumpFile{stream, ""} : DumpFile{nullptr, "Error: cannot create bank.srm: no room"};
    };
    // The answer can still spoil a complete dump: false after 8192 good bytes gives
    // kDumpUnwritable, with the error logged after the size line. When a block was lost the
    // callback hears false, and its own true doesn't hide the failure.
    target.finishFile = [&](bool complete) {
      told = complete;
      return c.finishes;
    };

    const Outcome outcome = ops.Read(request, target);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(asked, (Lines{"bank.srm"}));
    EXPECT_EQ(told, c.complete);
    Lines tail;
    for (const std::string& line : host.log)
      if (line != "Reading..." && !line.starts_with("Save file: ") && !line.starts_with("Time: ")) tail.push_back(line);
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(outcome.errorLine, c.line);
    // The blocks that came, and no more.
    std::rewind(stream);
    Bytes written(8193);
    written.resize(std::fread(written.data(), 1, written.size(), stream));
    std::fclose(stream);
    // Despite its name this is a number of bytes: 4096 when the third block is lost, 8192 for a
    // whole bank. Without a created file the stream must have stayed empty.
    const std::size_t blocks = c.created ? static_cast<std::size_t>(outcome.bytesDone) : 0;
    EXPECT_EQ(written, Bytes(sim.model.sram.begin() + 8192, sim.model.sram.begin() + 8192 + blocks));
  }
}

// A request that names its file is its answer: no dialog is shown, and the
// operation goes on as with the file chosen in one.
TEST_F(OpsTest, ARequestThatNamesItsFileShowsNoDialog) {
  const Bytes image = Pattern(3 * kBlockSize, 4);
  const std::string path = WriteFile("named.bin", image);
  const std::string dumpPath = PathOf("dump.srm");
  struct Case {
    const char* name;
    std::string path;
    std::function<Outcome(OpsRig&)> run;
    std::string line;  // the log line that names the file
  };
  // Each run gets a fresh rig already set to CHR and to the row's path; the read row changes the
  // storage to SRAM itself.
  const Case cases[] = {
      {"read", dumpPath,
       [](OpsRig& r) {
         r.request.storage = Storage::kSram;
         return r.ops.Read(r.request);
       },
       "Save file: " + dumpPath},
      {"write", path,
       [](OpsRig& r) {
         r.request.eraseOnWriting = false;
         const Outcome outcome = r.ops.WriteFile(r.request).outcome;
         EXPECT_EQ(Bytes(r.sim.model.chr.begin(), r.sim.model.chr.begin() + 3 * kBlockSize),
                   Pattern(3 * kBlockSize, 4));
         return outcome;
       },
       "Open file: " + path},
      {"verify", path,
       [&image](OpsRig& r) {
         // The image is placed in the cartridge beforehand, as Verify only compares and would
         // otherwise find differences.
         std::copy(image.begin(), image.end(), r.sim.model.chr.begin());
         return r.ops.VerifyFile(r.request);
       },
       std::string(kVerifyOkLine)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    rig.request.storage = Storage::kChr;
    rig.request.path = c.path;
    EXPECT_TRUE(c.run(rig).done());
    // A dialog would leave an event of its own between these two, as "save@0" does in a read
    // without a path. Idle must also come after the last log line, whatever the operation logs.
    EXPECT_EQ(rig.host.events, (Lines{"busy@0", "idle@" + std::to_string(rig.host.log.size())}));
    EXPECT_NE(std::find(rig.host.log.begin(), rig.host.log.end(), c.line), rig.host.log.end());
  }
}

TEST_F(OpsTest, ReadWithoutCartridgeShowsNoDialog) {
  sim.devices.clear();
  EXPECT_EQ(ops.Read(request).failure, Failure::kNotFound);
  EXPECT_EQ(host.log, (Lines{"Quorvel is not found!", ""}));
  EXPECT_TRUE(host.savePresets.empty());
  EXPECT_EQ(host.progress, (std::vector<int>{0}));
  // A refusal this early begins the phase but doesn't end it, so a front end can't wait for the
  // end of a phase to know that the operation is over; going idle tells it.
  EXPECT_EQ(PhaseTrace(host), (Lines{"+reading"}));
  EXPECT_EQ(host.events, (Lines{"busy@0", "idle@2"}));
}

// A cancel takes effect between blocks, so the file ends on a whole block. Pumps and blocks both
// count from 0: blocks 0 to 9 are dumped, 10 * 2048 = 20480 bytes.
TEST_F(OpsTest, CancelStopsTheDumpAfterTheBlockUnderWay) {
  sim.model.prg = Pattern(kFlashSize);
  const std::string path = PathOf("cancelled.bin");
  host.saveAnswers = {path};
  // The pump before block 9 sees the click; block 9 is still read and written.
  host.onPump = [&](int pump) {
    if (pump == 9) host.stop().Request(StopReason::kCancel);
  };
  const Outcome outcome = ops.Read(request);
  EXPECT_EQ(outcome.result, Result::kCancelled);
  EXPECT_EQ(outcome.bytesDone, static_cast<std::int64_t>(10 * kBlockSize));
  EXPECT_EQ(ReadFile(path), Bytes(sim.model.prg.begin(), sim.model.prg.begin() + 10 * kBlockSize));
  // The cancelled dump closes like a complete one: size, time and an empty line, with no error
  // line, six lines in all. Only the result and the size tell them apart, since the bar goes to
  // 100 here as well.
  EXPECT_EQ(host.log[3], "Read size 20480 is done.");
  EXPECT_EQ(host.log.size(), 6u);
  EXPECT_EQ(host.progress.back(), 100);
  EXPECT_EQ(CommandCount(cmdReadPrg), 10);
}

struct ReadFault {
  const char* name;
  std::function<void(testing::SimulatedCartridge&)> inject;
  Failure failure;
};

TEST(ReadFaults, ABrokenTransferEndsTheDumpWithOnlyGoodBytes) {
  // The address takes transfers 0 and 1; block k takes 2 + 2k and 3 + 2k.
  const int afterThreeBlocks = 2 + 2 * 3;
  // afterThreeBlocks is 8, so transfers 0 to 7 succeed. The unplugging strikes at transfer 8, the
  // command of block 3; the other two faults wait for transfer 9, its data, when the command has
  // already gone out. Either way three blocks were good: 3 * 2048 = 6144 bytes.
  const std::vector<ReadFault> cases = {
      {"cartridge unplugged", [&](auto& s) { s.vanishAfterTransfers = afterThreeBlocks; }, Failure::kDeviceGone},
      {"read times out", [&](auto& s) { s.failAfterTransfers = afterThreeBlocks + 1; }, Failure::kTimeout},
      {"short read", [&](auto& s) { s.shortReadsAfterTransfers = afterThreeBlocks + 1; }, Failure::kShortTransfer},
  };
  for (const ReadFault& c : cases) {
    SCOPED_TRACE(c.name);
    // An injected fault stays in the cartridge, so each case needs a rig of its own.
    OpsRig rig;
    auto& [sim, host, link, ops, request] = rig;
    sim.model.prg.assign(kFlashSize, 0x42);
    testing::TempFolder temp("quorvel-read-fault");
    const std::string path = temp.PathOf("dump.bin");
    host.saveAnswers = {path};
    c.inject(sim);

    const Outcome outcome = ops.Read(request);
    EXPECT_EQ(outcome.result, Result::kFailed);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.bytesDone, 6144);
    // The three faults give the same log; only the outcome's failure tells them apart.
    EXPECT_EQ(host.log,
              (Lines{"Reading...", "Save file: " + path, "Time: 12:34:56", "Error: the cartridge stopped answering.",
                     "Read size 6144 is done.", "Time: 12:34:56", ""}));
    EXPECT_EQ(std::filesystem::file_size(path), 6144u);
    EXPECT_EQ(host.progress.back(), 100);
    EXPECT_FALSE(host.busy);
  }
}

// The create fails before a read command goes out. Unlike a cancelled dialog, which leaves the bar
// at 0, this error takes it to 100.
TEST_F(OpsTest, AFileThatCannotBeCreatedIsAnError) {
  const std::vector<std::string> paths = {
      PathOf("no such folder/Dump PRG.bin"),
      dir.string(),  // exists, but as a folder: the create fails although the path is there
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    host = {};
    host.saveAnswers = {path};
    EXPECT_EQ(ops.Read(request).failure, Failure::kDumpNotCreated);
    EXPECT_EQ(host.log, (Lines{"Reading...", "Error: file is not exists", ""}));
    EXPECT_EQ(host.progress, (std::vector<int>{0, 100}));
    // The transfers are not cleared between the two paths, so this counts over both.
    EXPECT_EQ(CommandCount(cmdReadPrg), 0);
  }
}

// On Linux /dev/full opens normally but refuses what is written to it with a "no space" error, so
// the create succeeds and the first write fails.
TEST_F(OpsTest, AFullDiskStopsTheDump) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  host.saveAnswers = {"/dev/full"};
  EXPECT_EQ(ops.Read(request).failure, Failure::kDumpUnwritable);
  EXPECT_EQ(host.log, (Lines{"Reading...", "Save file: /dev/full", "Time: 12:34:56",
                             "Error: cannot write file /dev/full", "Read size 0 is done.", "Time: 12:34:56", ""}));
  // One command shows that the failure is noticed with the first block, not when the file is
  // closed after a full dump. That needs each block to be pushed out of the stream's buffer before
  // the next is read.
  EXPECT_EQ(CommandCount(cmdReadPrg), 1);
}

#ifndef _WIN32
using testing::FileSizeLimit;

TEST_F(OpsTest, ADiskThatFillsUpInsideABlockKeepsOnlyTheWholeBlocks) {
  const Bytes sram = Pattern(kSramBankSize, 9);
  std::copy(sram.begin(), sram.end(), sim.model.sram.begin());
  request.storage = Storage::kSram;
  const std::string path = PathOf("dump.srm");
  host.saveAnswers = {path};
  Outcome outcome;
  {
    // Room for two blocks and a part of the third.
    const FileSizeLimit limit(2 * kBlockSize + 1000);
    outcome = ops.Read(request);
  }
  EXPECT_EQ(outcome.failure, Failure::kDumpUnwritable);
  EXPECT_EQ(outcome.bytesDone, static_cast<std::int64_t>(2 * kBlockSize));
  EXPECT_NE(std::find(host.log.begin(), host.log.end(), "Read size 4096 is done."), host.log.end());
  // The part of the third block that fitted is gone.
  EXPECT_EQ(std::filesystem::file_size(path), 2 * kBlockSize);
  // The file must agree with bytesDone and the logged size, 4096 each, so the 1000 bytes that did
  // fit have to be cut off again after the failed write.
  EXPECT_EQ(ReadFile(path), Bytes(sram.begin(), sram.begin() + 2 * kBlockSize));
}
#endif

}  // namespace
}  // namespace quorvel::ops
