// Detect, Read and Write through the real libusb backend against the emulated
// cartridge, and the failures an operation must report: a cartridge that
// stops answering, one unplugged between operations, one the user may not open.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "emulated_fixture.h"

namespace quorvel::usb {

using link::kBlockSize;
using link::kFlashSize;
using link::kSramBankSize;
using link::Storage;
using ops::Failure;
using ops::kTransferErrorLine;
namespace {

using testing::CartridgeModel;

// Takes from the calling thread the capabilities that let root open any file,
// so that file permissions apply to it as to any user; gives them back at
// the end of the scope. For a user other than root there is nothing to take.
class FilePermissionsApply {
 public:
  FilePermissionsApply() {
    if (geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;  // this thread
    if (syscall(SYS_capget, &header_, saved_) != 0) {
      ok_ = false;
      return;
    }
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ok_ = syscall(SYS_capset, &header_, reduced) == 0;
    restore_ = ok_;
  }
  ~FilePermissionsApply() {
    if (restore_) syscall(SYS_capset, &header_, saved_);
  }
  FilePermissionsApply(const FilePermissionsApply&) = delete;
  FilePermissionsApply& operator=(const FilePermissionsApply&) = delete;

  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = true;
  bool restore_ = false;
};

TEST_F(EmulatedTest, DetectFindsTheCartridge) {
  Start();
  EXPECT_TRUE(ops->Detect().done());
  EXPECT_EQ(host.log, (Lines{"Quorvel is present!", ""}));
  EXPECT_EQ(cart->GetCounts().protocolErrors, 0);
}

TEST_F(EmulatedTest, DumpsAreTheCartridgeMemoryByteForByte) {
  Start();
  const Bytes prg = Pattern(kFlashSize, 1);
  const Bytes sram = Pattern(CartridgeModel::kSramSize, 3);
  cart->WithModel([&](CartridgeModel& model) {
    model.prg = prg;
    model.sram = sram;
  });

  request.storage = Storage::kSram;
  request.sramBank = 5;
  const std::string bankPath = PathOf("bank5.srm");
  host.saveAnswers = {bankPath};
  EXPECT_TRUE(ops->Read(request).done());
  constexpr std::size_t kBank5 = 5 * kSramBankSize;
  EXPECT_EQ(ReadFile(bankPath), Bytes(sram.begin() + kBank5, sram.begin() + kBank5 + kSramBankSize));

  request.storage = Storage::kPrg;
  const std::string prgPath = PathOf("prg.bin");
  host.saveAnswers = {prgPath};
  EXPECT_TRUE(ops->Read(request).done());
  EXPECT_TRUE(ReadFile(prgPath) == prg) << "the PRG dump differs from the cartridge's flash";
  EXPECT_EQ(host.log.end()[-3], "Read size 8388608 is done.");
  EXPECT_EQ(cart->GetCounts().protocolErrors, 0);
}

TEST_F(EmulatedTest, WriteLandsInTheCartridge) {
  Start();
  const Bytes image = Pattern(kSramBankSize, 9);
  request.storage = Storage::kSram;
  request.sramBank = 2;
  request.eraseOnWriting = true;
  host.openAnswers = {WriteFile("bank2.srm", image)};

  EXPECT_TRUE(ops->WriteFile(request).outcome.done());
  cart->WithModel([&](CartridgeModel& model) {
    constexpr std::size_t kBank2 = 2 * kSramBankSize;
    EXPECT_EQ(Bytes(model.sram.begin() + kBank2, model.sram.begin() + kBank2 + kSramBankSize), image);
    EXPECT_EQ(model.sramErases, 1);
  });
  EXPECT_EQ(cart->GetCounts().protocolErrors, 0);
}

TEST_F(EmulatedTest, CartridgeThatStopsAnsweringFailsTheDump) {
  Start({}, kShortTimeoutMs);
  const Bytes prg = Pattern(kFlashSize, 4);
  cart->WithModel([&](CartridgeModel& model) { model.prg = prg; });
  // Before the fourth block the cartridge goes silent.
  host.onPump = [this](int pump) {
    if (pump == 3) cart->SetAnswering(false);
  };
  request.storage = Storage::kPrg;
  const std::string path = PathOf("prg.bin");
  host.saveAnswers = {path};

  EXPECT_EQ(ops->Read(request).failure, Failure::kTimeout);
  EXPECT_NE(std::find(host.log.begin(), host.log.end(), kTransferErrorLine), host.log.end());
  EXPECT_NE(std::find(host.log.begin(), host.log.end(), "Read size 6144 is done."), host.log.end());
  // The file holds the three good blocks and nothing else.
  EXPECT_EQ(ReadFile(path), Bytes(prg.begin(), prg.begin() + 3 * kBlockSize));
}

TEST_F(EmulatedTest, CartridgeUnpluggedBetweenOperationsIsNotFound) {
  Start();
  ASSERT_TRUE(ops->Detect().done());
  cart->Unplug();
  host.log.clear();

  EXPECT_FALSE(ops->Detect().done());
  EXPECT_EQ(host.log, (Lines{"Quorvel is not found!", ""}));
}

TEST_F(EmulatedTest, CartridgeWithoutPermissionGivesTheUdevHint) {
  Start();
  ASSERT_EQ(chmod(cart->DevNodeFile().c_str(), 0), 0);
  const FilePermissionsApply permissions;
  if (!permissions.ok()) GTEST_SKIP() << "cannot make file permissions apply to this root process";

  EXPECT_EQ(ops->Detect().failure, Failure::kAccessDenied);
  EXPECT_EQ(host.log, (Lines{"Quorvel is not found!",
                             "No permission to open the cartridge: install the udev rule (see README).", ""}));
}

}  // namespace
}  // namespace quorvel::usb
