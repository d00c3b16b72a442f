// Each operation's outcome carries the line it logged to say what went
// wrong, so that a front end reports that line and not whatever the log
// happened to end with ("Time: ...", an empty line).
#include <algorithm>
#include <functional>

#include "ops_fixture.h"

namespace quorvel::ops {

using link::kFlashSize;
using link::Storage;
namespace {

// Each row gets its own rig: arm sets up the fault or the dialog answers, run performs one
// operation, and the loop below compares result, failure and errorLine exactly. The line must also
// stand in the log, so an errorLine that was never logged fails as well.
TEST_F(OpsTest, TheOutcomeCarriesTheLineThatSaidWhatWentWrong) {
  const std::string missing = PathOf("missing.bin");
  const std::string image = WriteFile("image.bin", Bytes(4096, 0x11));
  // One byte more than the 8192 of an SRAM bank, the smallest size that is too large.
  const std::string tooLarge = WriteFile("large.srm", Bytes(8193, 0x22));
  const std::string dump = PathOf("dump.bin");
  const std::string noFolder = PathOf("none/dump.bin");
  struct Case {
    const char* name;
    std::function<void(OpsRig&)> arm;
    std::function<Outcome(OpsRig&)> run;
    Result result;
    Failure failure;
    std::string line;  // "": none, and none is expected
  } cases[] = {
      {"detect without cartridge", [](OpsRig& r) { r.sim.devices.clear(); }, [](OpsRig& r) { return r.ops.Detect(); },
       Result::kFailed, Failure::kNotFound, "Quorvel is not found!"},
      {"detect with a wrong echo", [](OpsRig& r) { r.sim.corruptEchoByte = 3; },
       [](OpsRig& r) { return r.ops.Detect(); }, Result::kFailed, Failure::kNoEcho, "Quorvel is not found!"},
      {"access denied, mendable by the rule",
       [](OpsRig& r) {
         // Only the opening of this one pipe is denied. The device stays listed, so the outcome is
         // kAccessDenied and not the kNotFound of the first row.
         r.sim.failOpen[std::string(testing::kSimulatedCartPath) + "\\PIPE00"] = usb::IoStatus::kAccessDenied;
         r.sim.accessDeniedMendable = true;
       },
       [](OpsRig& r) { return r.ops.Erase(r.request); }, Result::kFailed, Failure::kAccessDenied,
       std::string(kNoPermissionLine)},
      // The dump's closing lines and the time come after the error.
      {"read, cartridge unplugged mid-dump",
       [&](OpsRig& r) {
         r.host.saveAnswers = {dump};
         // The limit lets some transfers through first, so that the cartridge goes while the dump
         // is under way and not at the connection.
         r.sim.vanishAfterTransfers = 6;
       },
       [](OpsRig& r) { return r.ops.Read(r.request); }, Result::kFailed, Failure::kDeviceGone,
       std::string(kTransferErrorLine)},
      {"read into a missing folder", [&](OpsRig& r) { r.host.saveAnswers = {noFolder}; },
       [](OpsRig& r) { return r.ops.Read(r.request); }, Result::kFailed, Failure::kDumpNotCreated,
       "Error: file is not exists"},
      {"read without a file chosen", [](OpsRig&) {}, [](OpsRig& r) { return r.ops.Read(r.request); }, Result::kRefused,
       Failure::kNoFileChosen, "You should save file."},
      {"read cancelled",
       [&](OpsRig& r) {
         r.host.saveAnswers = {dump};
         // The stop is asked for from the pump, while the read runs. A cancelled read has no error
         // to report, so this row expects an empty line.
         r.host.onPump = [&r](int pump) {
           if (pump == 1) r.host.stop().Request(StopReason::kCancel);
         };
       },
       [](OpsRig& r) { return r.ops.Read(r.request); }, Result::kCancelled, Failure::kNone, ""},
      {"erase command times out", [](OpsRig& r) { r.sim.failAfterTransfers = 0; },
       [](OpsRig& r) {
         (void)r.link.ConnectCart();  // the pipes open; the transfers fail
         return r.ops.Erase(r.request);
       },
       Result::kFailed, Failure::kTimeout, std::string(kTransferErrorLine)},
      {"write from a missing file", [&](OpsRig& r) { r.host.openAnswers = {missing}; },
       [](OpsRig& r) { return r.ops.WriteFile(r.request).outcome; }, Result::kRefused, Failure::kImageUnreadable,
       "Error: cannot read file " + missing},
      {"write of an image larger than the bank",
       [&](OpsRig& r) {
         // The limit depends on the storage: 8193 bytes are refused for an SRAM bank, whose size
         // the message names.
         r.request.storage = Storage::kSram;
         r.host.openAnswers = {tooLarge};
       },
       [](OpsRig& r) { return r.ops.WriteFile(r.request).outcome; }, Result::kRefused, Failure::kImageTooLarge,
       "Error: " + tooLarge + " is larger than the storage (8192 bytes)."},
      // The erase's failure is the write's.
      {"write whose erase fails",
       [&](OpsRig& r) {
         // The image itself is readable, so the write gets past the file and fails at its first
         // transfer.
         r.host.openAnswers = {image};
         r.sim.failAfterTransfers = 0;
       },
       [](OpsRig& r) { return r.ops.WriteFile(r.request).outcome; }, Result::kFailed, Failure::kTimeout,
       std::string(kTransferErrorLine)},
      {"verify finds a difference",
       [&](OpsRig& r) {
         r.host.openAnswers = {image};
         // The image holds 0x11 in each byte and the flash now 0x00, so the first byte compared
         // already differs and the line names address 0x0.
         r.sim.model.prg.assign(kFlashSize, 0x00);
       },
       [](OpsRig& r) { return r.ops.VerifyFile(r.request); }, Result::kFailed, Failure::kMismatch,
       "Verify failed at address 0x0"},
      {"verify cancelled",
       [&](OpsRig& r) {
         // The bytes are 0xFF like the blank flash of a new rig, so no difference ends the verify
         // before the cancel does. At 8192 bytes the file is long enough for the stop to fall
         // inside it: the line reports 4096, half of it.
         r.host.openAnswers = {WriteFile("ff.bin", Bytes(8192, 0xFF))};
         r.host.onPump = [&r](int pump) {
           if (pump == 1) r.host.stop().Request(StopReason::kCancel);
         };
       },
       [](OpsRig& r) { return r.ops.VerifyFile(r.request); }, Result::kCancelled, Failure::kNone,
       "Verify cancelled after 4096 bytes."},
      {"blank check of a used bank", [](OpsRig& r) { r.request.storage = Storage::kSram; },
       [](OpsRig& r) { return r.ops.BlankCheck(r.request).outcome; }, Result::kFailed, Failure::kNotBlank,
       "SRAM is not blank: 8192 bytes are not 0xFF, the first at address 0x0."},
      {"read into bytes, cartridge stops answering", [](OpsRig& r) { r.sim.failAfterTransfers = 4; },
       [](OpsRig& r) {
         // The caller owns the buffer and sizes it for the whole flash before the read.
         Bytes bytes(kFlashSize);
         return r.ops.ReadInto(r.request, bytes);
       },
       Result::kFailed, Failure::kTimeout, std::string(kTransferErrorLine)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row, since arm leaves faults, answers and callbacks behind. Some
    // callbacks hold a reference to the rig, so it must live until run has returned.
    OpsRig rig;
    c.arm(rig);
    const Outcome outcome = c.run(rig);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.errorLine, c.line);
    // The log has empty lines of its own, so a search for an empty errorLine would prove nothing.
    if (!c.line.empty()) {
      EXPECT_NE(std::find(rig.host.log.begin(), rig.host.log.end(), c.line), rig.host.log.end()) << c.line;
    }
  }
}

}  // namespace
}  // namespace quorvel::ops
