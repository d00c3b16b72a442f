// The soak on the in-memory simulated cartridge: a long random sequence of
// operations, faults injected into a random share of them, and after each one
// the outcome checked against the wire record, the dump against the shadow,
// and the cartridge's memory against the shadow.
#include "bench/soak_memory.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>

#include "bench/heap_meter.h"
#include "bench/soak_game.h"
#include "convert/game_dump.h"
#include "fileio/file_io.h"
#include "ops/cart_operations.h"
#include "ops/game_operations.h"
#include "ops/save_vault.h"
#include "testing/file_size_limit.h"
#include "testing/recording_host.h"
#include "testing/simulated_cartridge.h"
#include "testing/temp_folder.h"

namespace quorvel::soak {

using link::CartLink;
using link::cmdEraseChr;
using link::cmdErasePrg;
using link::cmdEraseSram;
using link::cmdReadChr;
using link::cmdReadPrg;
using link::cmdReadSram;
using link::cmdWriteChr;
using link::cmdWritePrg;
using link::cmdWriteSram;
using link::kBlockSize;
using link::kFallbackDevicePath;
using link::kFlashSize;
using link::kPacketSize;
using link::kSramBankCount;
using link::kSramBankSize;
using link::Storage;
using link::TraitsOf;
using ops::CartOperations;
using ops::Failure;
using ops::kSavesKeptPrefix;
using ops::OperationRequest;
using ops::Outcome;
using ops::Result;
using ops::SaveVault;
namespace {

// The order carries meaning: kOpNames and the counters are indexed by these values, and IsGameWork
// takes every value from kFlash on. A new operation on the game has to go after kFlash, and kCount
// stays last because it sizes the arrays.
enum class Op {
  kDetect,
  kRead,
  kErase,
  kWrite,
  kVerify,
  kFlash,
  kDump,
  kBackUpSaves,
  kRestoreSaves,
  kBlankCheck,
  kIdentify,
  kCount
};
// In the order of Op. The array takes its size from kCount, so a missing name would compile as a
// null pointer at the end and break the descriptions and the tally built from it.
constexpr std::array<const char*, static_cast<int>(Op::kCount)> kOpNames = {
    "Detect", "Read",          "Erase",         "Write",       "Verify",  "Flash",
    "Dump",   "Back Up Saves", "Restore Saves", "Blank Check", "Identify"};
constexpr bool IsGameWork(Op op) { return op >= Op::kFlash; }

// kCancel stands last before kFaultCount on purpose: DrawFaults draws below kFaultCount - 1, which
// leaves it out, and then draws the cancel separately, so it can join any other fault.
enum Fault {
  kOpenFailure,
  kFailureAfter,
  kTimeoutAfter,
  kShortReads,
  kChangedEcho,
  kUnplug,
  kSeveralDevices,
  kHiddenDevice,
  kLongPath,
  kFolderFull,
  kFolderReadOnly,
  kImageChanged,
  kFileSizeLimit,
  kVaultReadOnly,
  kCancel,
  kFaultCount
};
// In the order of Fault. The names become the keys of the tally's faults, so two equal names would
// merge into one count.
constexpr std::array<const char*, kFaultCount> kFaultNames = {"open failure",
                                                              "failure after N transfers",
                                                              "timeout after N transfers",
                                                              "short reads",
                                                              "changed echo byte",
                                                              "unplug",
                                                              "several devices",
                                                              "hidden device",
                                                              "long path",
                                                              "output folder full",
                                                              "output folder read-only",
                                                              "image changed on disk",
                                                              "file size limit",
                                                              "save vault read-only",
                                                              "cancel at a pump or sleep"};

// Indexed by the numeric value of ops::Result, so it must follow that enum's order. The inner
// arrays of Counters::outcomes have the same four places.
constexpr const char* kResultNames[] = {"done", "cancelled", "refused", "failed"};

// The same vendor and product ids as the long path built in ApplyFault, with another serial part.
// Pipes opened on it do not start with the simulated cartridge's path, so Run reports such a step
// as not connected.
constexpr const char* kOtherCartPath = "\\\\?\\usb#vid_0a3c&pid_0004#OTHER0002#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Counters without heap, so that the heap at the end compares with the start.
struct Counters {
  // Indexed by Op and counted when the operation is drawn, before it runs.
  std::array<std::int64_t, static_cast<int>(Op::kCount)> operations{};
  // Indexed by Op, then by Result.
  std::array<std::array<std::int64_t, 4>, static_cast<int>(Op::kCount)> outcomes{};
  std::array<std::int64_t, kFaultCount> faults{};
  // Failed checks where the program claimed a success, or a kept copy, that the cartridge or the
  // files contradict. The caller fails the run on these as well as on problems.
  std::int64_t falseSuccesses = 0;
  std::int64_t bytesCompared = 0;
  std::int64_t powerCycles = 0;
  // Steps that ended with a command still waiting while power cycling is off. The same waiting
  // command is counted again after each step it survives.
  std::int64_t leftWaiting = 0;
  std::int64_t outOfStepRefusals = 0;
};

// What the wire record shows: commands whose payload moved whole.
struct Wire {
  // Pairs of a one-byte write command and a payload of exactly kBlockSize bytes. This is what the
  // checks hold against the bytes the operation says it did.
  std::int64_t writeBlocks = 0;
  std::int64_t readBlocks = 0;
  std::int64_t erases = 0;
  // Some incoming transfer had neither the size of a block nor that of a packet. Run treats it
  // like a failed transfer, so the operation must then report a failure.
  bool shortRead = false;
};

// Walks the record pairing each one-byte outgoing transfer with the transfer after it. A pair
// counts when direction and size fit the command, and the payload is then skipped. For example,
// write command, full block, write command, write command, full block gives two write blocks: the
// middle command has no payload and adds nothing.
Wire ParseWire(const std::vector<testing::Transfer>& transfers) {
  Wire wire;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const testing::Transfer& t = transfers[i];
    if (t.pipe == testing::Transfer::kIn && t.bytes.size() != kBlockSize && t.bytes.size() != kPacketSize)
      wire.shortRead = true;
    // A command byte at the very end of the record has no payload to judge, so it is passed over.
    // That is what a failure between a command and its payload looks like.
    if (t.pipe != testing::Transfer::kOut || t.bytes.size() != 1 || i + 1 >= transfers.size()) continue;
    const testing::Transfer& payload = transfers[i + 1];
    const std::uint8_t command = t.bytes[0];
    const bool out = payload.pipe == testing::Transfer::kOut;
    switch (command) {
      case cmdWritePrg:
      case cmdWriteChr:
      case cmdWriteSram:
        // The index moves past the payload only when the pair matched. Otherwise the next transfer
        // is looked at again, as it may be a command itself.
        if (out && payload.bytes.size() == kBlockSize) ++wire.writeBlocks, ++i;
        break;
      case cmdReadPrg:
      case cmdReadChr:
      case cmdReadSram:
        if (!out && payload.bytes.size() == kBlockSize) ++wire.readBlocks, ++i;
        break;
      case cmdErasePrg:
      case cmdEraseChr:
      case cmdEraseSram:
        if (out && payload.bytes.size() == kPacketSize) ++wire.erases, ++i;
        break;
      default: break;
    }
  }
  return wire;
}

class MemorySoak {
 public:
  // The folder for the read-only dump fault is made once and loses its write permission here. The
  // path members are built from temp_, which is declared before them.
  MemorySoak(std::uint64_t seed, Tally& tally, bool powerCycle)
      : seed_(seed), random_(seed), tally_(tally), powerCycle_(powerCycle) {
    // ParseWire and the count of failed transfers in Run both work from this record; without it
    // every transfer would look like a failed one.
    sim_.recordTransfers = true;
    host_.recordEverything = false;
    std::filesystem::create_directories(readOnly_);
    chmod(readOnly_.c_str(), 0555);
  }
  // The write permission comes back before temp_ is destroyed, so that the folder can be emptied
  // and removed.
  ~MemorySoak() { chmod(readOnly_.c_str(), 0755); }

  // Runs one step; false when a check failed (the problem is in the tally).
  bool Step(std::int64_t step);
  // Compares the whole memory with the shadow.
  bool CompareAll(std::int64_t step);
  // Copies the counters out before the soak is destroyed, since the caller measures the heap after
  // that and fills the tally later still.
  void Finish(Counters& counters) { counters = counters_; }
  const std::string& Description() const { return description_; }
  // Ends the link, which closes its pipes; the pipes still open after that.
  std::size_t Disconnect() {
    // The link goes while the cartridge still exists, so any handle left in the list is one the
    // link did not close.
    front_.reset();
    return sim_.OpenHandles().size();
  }

 private:
  // Returns ok unchanged, so calls can be chained with && or folded into a running result with &=.
  // falseSuccess marks a failure where the program claimed more than it did.
  bool Check(bool ok, std::int64_t step, const std::string& what, bool falseSuccess = false);
  bool CompareStorage(Storage storage, std::int64_t step);
  void ApplyFault(Fault fault);
  void ClearFaults();

  // What one step drew: the operation, its settings, its image and where its
  // dump goes.
  struct Drawn {
    Op op = Op::kDetect;
    Storage storage = Storage::kPrg;
    int bank = 0;
    bool eraseOnWriting = false;
    std::int64_t capacity = 0;
    std::vector<std::uint8_t> image;
    // Set when the drawn image is empty or larger than the capacity. CheckWrite and CheckVerify
    // then expect this refusal instead of a result.
    std::optional<Failure> expectedRefusal;
    // Where the Save dialog's answer points. DrawFaults sets it to the usual dump file and may
    // then redirect it to /dev/full or the read-only folder.
    std::string dumpPath;
    bool readOnlyFolder = false;
    // The game work's: the game and how it is flashed, the banks of a saves
    // backup or restore and the restore's bytes, a dump's save, a file size
    // limit while the work runs, the vault folder made read-only.
    SoakGame game;
    ops::FlashOptions flashOptions;
    // In the order the saves file holds them: one drawn bank, or all banks from 0 up.
    std::vector<int> banks;
    Bytes saves;
    bool savesRefused = false;
    bool dumpSaves = false;
    std::optional<rlim_t> fileSizeLimit;
    bool vaultReadOnly = false;
  };
  // What the step's run left: its outcome, the wire and the state around it.
  struct Observed {
    Outcome outcome;
    Wire wire;
    // The cartridge's error count runs on over the whole soak, so a step is judged by whether it
    // moved from this value.
    int protocolErrorsBefore = 0;
    int descriptorsBefore = 0;
    // A command was already waiting for its payload before the operation began. No operation may
    // report done in that state, and protocol errors are then expected.
    bool outOfStep = false;
    // The drawn SRAM bank as the shadow had it before the operation, for comparison with the
    // vault's copy. Empty for PRG and CHR.
    Bytes bankBefore;
    // At least one transfer failed or came back short. The outcome must then be kFailed.
    bool blockFailed = false;
    // Pipes were opened, in pairs, and all of them on the simulated cartridge's own path. When
    // false, the operation may have reached no cartridge or another one, so the shadow must not
    // take its writes or erases from the outcome.
    bool connected = false;
    bool done = false;
    std::int64_t blocksDone = 0;
    bool echoChanged = false;
    // The game work's: a file refused before the work began, the images
    // flashed, the erase commands each flash got, what the work returned.
    bool fileRefused = false;
    // Starts true and is cleared only when an opened file gives other bytes or banks than were
    // drawn.
    bool fileAsDrawn = true;
    int prgErases = 0;
    int chrErases = 0;
    ops::GameResult game;
    ops::SavesResult saves;
    ops::BlankCount blank;
  };
  Drawn DrawOperation();
  void DrawImage(Drawn& d);
  void DrawFaults(Drawn& d);
  void ChangeImageAtPumpOrSleep();
  void CancelAtPumpOrSleep();
  Observed Run(const Drawn& d);
  bool CheckAnyOperation(const Drawn& d, const Observed& o, std::int64_t step);
  // ok: the checks so far, as the dump is compared only while they hold.
  bool CheckRead(const Drawn& d, const Observed& o, std::int64_t step, bool ok);
  bool CheckWrite(const Drawn& d, const Observed& o, std::int64_t step);
  bool CheckVerify(const Drawn& d, const Observed& o, std::int64_t step);
  void DrawGameWork(Drawn& d);
  Outcome RunGameWork(const Drawn& d, Observed& o);
  bool CheckGameWork(const Drawn& d, const Observed& o, std::int64_t step);
  bool CheckFlash(const Drawn& d, const Observed& o, std::int64_t step);
  bool CheckDump(const Drawn& d, const Observed& o, std::int64_t step);
  bool CheckSaves(const Drawn& d, const Observed& o, std::int64_t step);
  bool CheckBlankCheck(const Drawn& d, const Observed& o, std::int64_t step);
  bool CheckIdentify(const Drawn& d, const Observed& o, std::int64_t step);

  std::uint64_t seed_;
  Random random_;
  // Holds problems as they are found. The counts are kept in counters_ instead, so that a run
  // without problems adds no heap to the tally before the final measurement.
  Tally& tally_;
  bool powerCycle_;
  Counters counters_;
  // What the cartridge's memory should hold. The checks of a step compare against it as it was
  // before the operation, then update it, so an update moved ahead of its comparison would make
  // that comparison worthless.
  Shadow shadow_;
  testing::TempFolder temp_{"quorvel-soak"};
  const std::string imagePath_ = temp_.PathOf("image.bin");
  const std::string dumpPath_ = temp_.PathOf("dump.bin");
  const std::string readOnly_ = temp_.PathOf("read-only");
  const std::string gamePath_ = temp_.PathOf("game.nes");
  const std::string savePath_ = temp_.PathOf("game.sav");
  const std::string savesPath_ = temp_.PathOf("saves.srm");
  const std::string vaultPath_ = temp_.PathOf("vault");
  // The last drawn game that was not to be refused. DrawGame gets it along with the shadow's PRG
  // and CHR when it makes up the next one.
  SoakGame lastGame_;
  // Built up during a step: operation, settings, faults, then the outcome. Check puts it in front
  // of each problem, and --trace prints it.
  std::string description_;
  bool cancelled_ = false;  // the drawn cancel was pressed
  // Declared in this order: the link closes its pipes on the cartridge.
  testing::SimulatedCartridge sim_;
  testing::RecordingHost host_;
  // What the step's operation acts on, as a window's selectors give it.
  OperationRequest request_;
  // The operations as the windows run them: with a save vault, here in the
  // soak's own folder.
  struct Front {
    // The members are built in the order they are declared, so the link exists before the
    // operations that use it. The operations keep a pointer to this object's own vault, so a Front
    // must stay at its address; the soak holds it by unique_ptr and never moves it.
    Front(testing::SimulatedCartridge& sim, testing::RecordingHost& host, const std::string& vaultFolder)
        : link(sim), ops(host, link), vault(vaultFolder), game(ops) {
      ops.SetVault(&vault);
    }
    CartLink link;
    CartOperations ops;
    SaveVault vault;
    ops::GameOperations game;
  };
  // Held by pointer so that Disconnect can end the link early, while the cartridge is still there
  // to be asked for its open handles.
  std::unique_ptr<Front> front_ = std::make_unique<Front>(sim_, host_, vaultPath_);
};

// Steps count from 0, so reproducing step 41 needs 42 operations. The emulated part is switched
// off in the command, and --no-power-cycle is repeated when it was given, because it changes the
// state that later steps start from.
bool MemorySoak::Check(bool ok, std::int64_t step, const std::string& what, bool falseSuccess) {
  if (ok) return true;
  if (falseSuccess) ++counters_.falseSuccesses;
  tally_.problems.push_back(Reproduce(seed_, step, description_ + ": " + what) + " (reproduce: scripts/soak --seed " +
                            std::to_string(seed_) + " --operations " + std::to_string(step + 1) +
                            " --emulated-operations 0" + (powerCycle_ ? "" : " --no-power-cycle") + ")");
  return false;
}

// Looks straight into the cartridge model instead of reading through the link, so a fault in the
// reading code cannot hide a wrong byte. FirstDifference gives a negative value when the two are
// equal.
bool MemorySoak::CompareStorage(Storage storage, std::int64_t step) {
  const std::vector<std::uint8_t>& held = storage == Storage::kPrg   ? sim_.model.prg
                                          : storage == Storage::kChr ? sim_.model.chr
                                                                     : sim_.model.sram;
  const std::vector<std::uint8_t>& expected = shadow_.Memory(storage);
  counters_.bytesCompared += static_cast<std::int64_t>(held.size());
  const std::int64_t at = FirstDifference(held, expected);
  return Check(at < 0, step,
               std::string(TraitsOf(storage).name) + " memory differs from the shadow at " + std::to_string(at));
}

// Stops at the first storage that differs, so one divergence makes one problem.
bool MemorySoak::CompareAll(std::int64_t step) {
  return CompareStorage(Storage::kPrg, step) && CompareStorage(Storage::kChr, step) &&
         CompareStorage(Storage::kSram, step);
}

// Sets one fault on the simulated cartridge and notes it in the description. Faults that concern
// files or folders are not set here; DrawFaults deals with those and passes on the rest.
void MemorySoak::ApplyFault(Fault fault) {
  ++counters_.faults[fault];
  // An absolute transfer count, because transferCount is never reset between steps. With 500
  // transfers made and 10 drawn, the limit is 510 and the description says @10. Seven in ten
  // limits fall within the first 24 transfers, the others anywhere below 9000, so both the start
  // and the middle of long work get hit.
  const int after = sim_.transferCount + (random_.Chance(0.7) ? random_.Below(24) : random_.Below(9000));
  // A reference, so an open failure drawn after a long path is set on the long path and not on the
  // one it replaced.
  const std::string& cart = sim_.cartPath;
  switch (fault) {
    case kOpenFailure: {
      constexpr usb::IoStatus kStatuses[] = {usb::IoStatus::kNotFound, usb::IoStatus::kAccessDenied,
                                             usb::IoStatus::kOther, usb::IoStatus::kBusy};
      // Either pipe may fail. When it is the second, the first is already open, and the handle
      // check shows whether it is given back.
      sim_.failOpen[cart + (random_.Chance(0.5) ? "\\PIPE00" : "\\PIPE01")] =
          kStatuses[random_.Below(static_cast<int>(std::size(kStatuses)))];
      description_ += " +open failure";
      break;
    }
    case kFailureAfter:
    case kTimeoutAfter:
      sim_.failAfterTransfers = after;
      sim_.failStatus = fault == kTimeoutAfter ? usb::IoStatus::kTimeout
                                               : (random_.Chance(0.5) ? usb::IoStatus::kOther : usb::IoStatus::kShort);
      description_ += std::string(" +") + kFaultNames[fault] + "@" + std::to_string(after - sim_.transferCount);
      break;
    case kShortReads:
      sim_.shortReadsAfterTransfers = after;
      description_ += " +short reads@" + std::to_string(after - sim_.transferCount);
      break;
    case kChangedEcho:
      sim_.corruptEchoByte = random_.Below(static_cast<int>(kPacketSize));
      description_ += " +echo byte " + std::to_string(*sim_.corruptEchoByte);
      break;
    case kUnplug:
      sim_.vanishAfterTransfers = after;
      description_ += " +unplug@" + std::to_string(after - sim_.transferCount);
      break;
    case kSeveralDevices:
      if (random_.Chance(0.5)) {
        // Listed first, the other cartridge may be the one that gets opened. The step then counts
        // as not connected, and the checks of a Write or Erase leave the shadow as it is.
        sim_.devices.insert(sim_.devices.begin(), {kOtherCartPath, "OTHER0002", {}});
        description_ += " +another cartridge listed first";
      } else {
        sim_.devices.push_back({kOtherCartPath, "OTHER0002", {}});
        description_ += " +another cartridge listed after";
      }
      break;
    case kHiddenDevice:
      // With an empty list the link can find the cartridge only by a path it tries on its own. The
      // one hidden path is either the fallback path or the cartridge's usual one.
      sim_.devices.clear();
      sim_.hiddenPaths = {random_.Chance(0.5) ? std::string(kFallbackDevicePath) : cart};
      description_ += " +unlisted, hidden " + sim_.hiddenPaths[0].substr(0, 30);
      break;
    case kLongPath:
      // 230 to 269 letters stand where the serial would be, which makes the whole path 295 to 334
      // characters, past the 260 of the classic Windows path limit.
      sim_.cartPath = "\\\\?\\usb#vid_0a3c&pid_0004#" + std::string(230 + random_.Below(40), 'L') +
                      "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
      // The list is made again after the path changes, so that the listed device and the path that
      // opens agree.
      sim_.devices = {sim_.CartDevice()};
      description_ += " +path of " + std::to_string(sim_.cartPath.size()) + " characters";
      break;
    default: break;  // the folder and image faults are set where the files are
  }
}

// Runs before a step's faults are drawn and again at the end of Run. What a fault left visible,
// such as the changed echo byte, must therefore be read before the second call.
void MemorySoak::ClearFaults() {
  sim_.failOpen.clear();
  sim_.failAfterTransfers.reset();
  sim_.shortReadsAfterTransfers.reset();
  sim_.corruptEchoByte.reset();
  sim_.vanishAfterTransfers.reset();
  // The path comes back before the device entry is made from it; the other way round the list
  // would keep the entry of the long path.
  sim_.cartPath = testing::kSimulatedCartPath;
  sim_.devices = {sim_.CartDevice()};
  sim_.hiddenPaths.clear();
  // A replug power-cycles the cartridge: whatever command waited is gone.
  if (sim_.Unplugged()) {
    sim_.Replug();
    sim_.model.pendingCommand.reset();
  }
  // The hooks carry values drawn for one step, so they must not fire in the next.
  host_.onPump = nullptr;
  host_.onSleep = nullptr;
}

// Draws the operation and its settings in a fixed order. Every draw takes from the one seeded
// sequence, so adding, removing or reordering a draw changes what each existing seed produces from
// there on.
MemorySoak::Drawn MemorySoak::DrawOperation() {
  Drawn d;
  // The game work takes a quarter of the draws.
  const int opDraw = random_.Below(100);
  // Running upper bounds out of 100: the first bound above the draw wins. A draw of 30 passes 8
  // and 27 and stops at 36, which is an Erase. Write has the span from 36 to 61, so 26 draws in
  // 100. The last bound must stay 100, or find_if could return the end, which is then
  // dereferenced.
  constexpr std::pair<int, Op> kShares[] = {{8, Op::kDetect},      {27, Op::kRead},        {36, Op::kErase},
                                            {62, Op::kWrite},      {75, Op::kVerify},      {84, Op::kFlash},
                                            {88, Op::kDump},       {91, Op::kBackUpSaves}, {95, Op::kRestoreSaves},
                                            {98, Op::kBlankCheck}, {100, Op::kIdentify}};
  d.op = std::find_if(std::begin(kShares), std::end(kShares), [&](const auto& share) {
           return opDraw < share.first;
         })->second;
  const Op op = d.op;
  const int storageDraw = random_.Below(10);
  // Two in ten each for PRG and CHR and six in ten for SRAM, the storage with banks and with the
  // vault's rules to check.
  const Storage storage = storageDraw < 2 ? Storage::kPrg : storageDraw < 4 ? Storage::kChr : Storage::kSram;
  const int bank = random_.Below(kSramBankCount);
  const bool eraseOnWriting = random_.Chance(0.5);
  // The fields of the request are kept in Drawn too, so the checks judge by what was drawn, not by
  // what the operation was handed.
  request_ = OperationRequest{storage, bank, eraseOnWriting, std::nullopt};
  d.storage = storage;
  d.bank = bank;
  d.eraseOnWriting = eraseOnWriting;
  d.capacity = TraitsOf(storage).size;
  description_ = std::string(kOpNames[static_cast<int>(op)]) + " " + std::string(TraitsOf(storage).name);
  if (storage == Storage::kSram) description_ += " bank " + std::to_string(bank);
  if (op == Op::kWrite) description_ += eraseOnWriting ? " with erase" : " without erase";
  ++counters_.operations[static_cast<int>(op)];
  if (op == Op::kWrite || op == Op::kVerify) DrawImage(d);
  if (IsGameWork(op)) DrawGameWork(d);
  return d;
}

// Replaces the description DrawOperation began, since most game work does not act on the drawn
// storage. Files that the work opens are written here, before any fault is drawn.
void MemorySoak::DrawGameWork(Drawn& d) {
  description_ = kOpNames[static_cast<int>(d.op)];
  switch (d.op) {
    case Op::kFlash:
      d.game = DrawGame(random_, shadow_.Memory(Storage::kPrg), shadow_.Memory(Storage::kChr), lastGame_,
                        std::size_t{256} * 1024);
      // A game to be refused never reaches the cartridge, so it must not count as the last one.
      if (!d.game.refused) lastGame_ = d.game;
      d.flashOptions = ops::FlashOptions{.forceErase = random_.Chance(0.15), .verify = random_.Chance(0.8)};
      temp_.WriteFile("flash.nes", d.game.file);
      description_ += " " + d.game.kind + " game, PRG " + std::to_string(d.game.prg.size()) + " CHR " +
                      std::to_string(d.game.chr.size()) + " bytes" + (d.flashOptions.forceErase ? ", --erase" : "") +
                      (d.flashOptions.verify ? "" : ", --no-verify");
      break;
    case Op::kDump:
      d.dumpSaves = random_.Chance(0.5);
      if (d.dumpSaves) description_ += " with the save of bank " + std::to_string(d.bank);
      break;
    case Op::kBackUpSaves:
    case Op::kRestoreSaves:
      if (random_.Chance(0.5)) {
        d.banks = {d.bank};
        description_ += " bank " + std::to_string(d.bank);
      } else {
        // Ascending order matters: the restore's check compares this list with the banks that
        // OpenSavesFile returns, element by element.
        for (int bank = 0; bank < kSramBankCount; ++bank) d.banks.push_back(bank);
        description_ += " all banks";
      }
      if (d.op == Op::kRestoreSaves) {
        // Now and then a file of another size, which must be refused.
        std::size_t size = d.banks.size() * kSramBankSize;
        d.savesRefused = random_.Chance(0.08);
        // One to 100 bytes too long, or any shorter length, which can be 0. The size used for the
        // file stays the drawn one otherwise: one bank's size times the number of banks.
        if (d.savesRefused)
          size = random_.Chance(0.5) ? size + 1 + static_cast<std::size_t>(random_.Below(100))
                                     : static_cast<std::size_t>(random_.Below(static_cast<int>(size)));
        d.saves = random_.Bytes(size);
        temp_.WriteFile("saves.srm", d.saves);
        description_ += ", file of " + std::to_string(size) + " bytes";
      }
      break;
    case Op::kBlankCheck:
      description_ += " " + std::string(TraitsOf(d.storage).name);
      if (d.storage == Storage::kSram) description_ += " bank " + std::to_string(d.bank);
      break;
    default: break;
  }
}

// Draws a size that may be empty or too large, chooses the bytes, and notes the refusal to expect.
// The file and the Open dialog's answer are set up at the end, so the operation gets the image the
// same way a user would give it.
void MemorySoak::DrawImage(Drawn& d) {
  // The image of a Write or Verify, as it is when the operation reads it.
  const std::size_t size = random_.ImageSizeOrRefused(d.capacity, d.capacity, std::size_t{64} * 1024);
  // Six in ten Verify images of a valid size are copied from the shadow. Random bytes would almost
  // never match, and the successful path of Verify would go untested.
  if (d.op == Op::kVerify && size > 0 && size <= static_cast<std::size_t>(d.capacity) && random_.Chance(0.6)) {
    // What the cartridge should hold, so that a match is expected.
    const std::span<const std::uint8_t> region = shadow_.Region(d.storage, d.bank);
    d.image.assign(region.begin(), region.begin() + static_cast<std::ptrdiff_t>(size));
  } else {
    d.image = random_.Bytes(size);
  }
  // Size 0 and a size above the capacity exclude each other, so at most one refusal is expected.
  // An image of exactly the capacity is accepted.
  if (size == 0) d.expectedRefusal = Failure::kImageEmpty;
  if (size > static_cast<std::size_t>(d.capacity)) d.expectedRefusal = Failure::kImageTooLarge;
  temp_.WriteFile("image.bin", d.image);
  host_.openAnswers = {imagePath_};
  description_ += " image " + std::to_string(size) + " bytes";
}

// Needs the finished draw of the operation, as most file faults apply to certain operations only.
// Clears the last step's faults and files first, so a file found afterwards was made by this step.
void MemorySoak::DrawFaults(Drawn& d) {
  ClearFaults();
  d.dumpPath = dumpPath_;
  std::filesystem::remove(dumpPath_);
  // The game work's output files: whether one appears is part of its checks.
  if (d.op != Op::kRestoreSaves) std::filesystem::remove(savesPath_);
  std::filesystem::remove(gamePath_);
  std::filesystem::remove(savePath_);
  // Half the steps get no fault, 35 in 100 one draw and 15 in 100 two. A drawn fault that does not
  // fit the operation is dropped without a new draw, so a step may end up with fewer.
  const int faultCount = random_.Chance(0.5) ? 0 : random_.Chance(0.7) ? 1 : 2;
  for (int i = 0; i < faultCount; ++i) {
    const Fault fault = static_cast<Fault>(random_.Below(kFaultCount - 1));
    if (fault == kChangedEcho && d.op != Op::kDetect) continue;
    if ((fault == kFolderFull || fault == kFolderReadOnly) && d.op != Op::kRead) continue;
    if (fault == kImageChanged && d.op != Op::kWrite && d.op != Op::kVerify) continue;
    if (fault == kFileSizeLimit && d.op != Op::kDump && d.op != Op::kBackUpSaves) continue;
    // A read-only vault says something only where a copy is due: a restore, or a Write or Erase on
    // SRAM.
    const bool changesSram =
        d.op == Op::kRestoreSaves || (d.storage == Storage::kSram && (d.op == Op::kWrite || d.op == Op::kErase));
    if (fault == kVaultReadOnly && !changesSram) continue;
    if (fault == kFolderFull) {
      ++counters_.faults[fault];
      // On Linux this device opens normally and every write to it fails as if the disk were full,
      // so the error comes after the file is open.
      d.dumpPath = "/dev/full";
      description_ += " +dump to /dev/full";
    } else if (fault == kFolderReadOnly) {
      ++counters_.faults[fault];
      d.dumpPath = readOnly_ + "/dump.bin";
      d.readOnlyFolder = true;
      description_ += " +dump in a read-only folder";
    } else if (fault == kImageChanged) {
      ChangeImageAtPumpOrSleep();
    } else if (fault == kFileSizeLimit) {
      // Past the save of a dump and short of its game, now and then.
      ++counters_.faults[fault];
      d.fileSizeLimit = static_cast<rlim_t>(random_.Below(64 * 1024));
      description_ += " +file size limit " + std::to_string(*d.fileSizeLimit);
    } else if (fault == kVaultReadOnly) {
      ++counters_.faults[fault];
      d.vaultReadOnly = true;
      description_ += " +save vault read-only";
    } else {
      ApplyFault(fault);
    }
  }
  // Set after the loop because a fault may have changed the path.
  if (d.op == Op::kRead) host_.saveAnswers = {d.dumpPath};
  // Drawn apart from the other faults and after them, so the cancel can wrap a hook that changes
  // the image.
  if (random_.Chance(0.15)) CancelAtPumpOrSleep();
}

// Overwrites the image file at a drawn pump or sleep, 0 to 11. The checks still expect the drawn
// image, so an operation that went back to the file for more bytes would be caught. If the
// operation ends before that number, the file stays as it was.
void MemorySoak::ChangeImageAtPumpOrSleep() {
  ++counters_.faults[kImageChanged];
  const int at = random_.Below(12);
  const std::vector<std::uint8_t> other = random_.Bytes(static_cast<std::size_t>(random_.Below(20000)));
  const bool atSleep = random_.Chance(0.3);
  // The new bytes and the number are captured by value, since the hook runs after this function
  // has returned.
  auto change = [this, other, at](int number) {
    if (number == at) temp_.WriteFile("image.bin", other);
  };
  if (atSleep)
    host_.onSleep = change;
  else
    host_.onPump = change;
  description_ += std::string(" +image changed at ") + (atSleep ? "sleep " : "pump ") + std::to_string(at);
}

void MemorySoak::CancelAtPumpOrSleep() {
  ++counters_.faults[kCancel];
  // Half the cancels fall within the first four calls, where an operation is starting up; the
  // others are spread over the first 60.
  const int at = random_.Below(random_.Chance(0.5) ? 4 : 60);
  const bool atSleep = random_.Chance(0.3);
  // The hook already set on the same side is kept and called first. Assigning over it would lose
  // an image change drawn for this step.
  auto previous = atSleep ? host_.onSleep : host_.onPump;
  auto cancel = [this, previous, at](int number) {
    if (previous) previous(number);
    if (number != at) return;
    host_.stop().Request(ops::StopReason::kCancel);
    // Set when the hook fires, not when the cancel is drawn: an operation may finish earlier, and
    // a cancelled outcome is accepted only if the cancel was really pressed.
    cancelled_ = true;
  };
  if (atSleep)
    host_.onSleep = cancel;
  else
    host_.onPump = cancel;
  description_ += std::string(" +cancel at ") + (atSleep ? "sleep " : "pump ") + std::to_string(at);
}

// Resets the records, takes the state before, runs the operation, and gathers what the checks
// need. The shadow is not touched here, so the checks still see the memory as it was before the
// step.
MemorySoak::Observed MemorySoak::Run(const Drawn& d) {
  cancelled_ = false;
  sim_.transfers.clear();
  sim_.openedNames.clear();
  sim_.closedHandles.clear();
  host_.log.clear();
  host_.events.clear();
  host_.phases.clear();
  host_.pumps = 0;
  host_.sleeps = 0;
  Observed o;
  // Copied because ClearFaults puts the usual path back, while the opened names must be compared
  // with the path this step used.
  const std::string cartPath = sim_.cartPath;
  const int transfersBefore = sim_.transferCount;
  o.protocolErrorsBefore = sim_.protocolErrors;
  // Left waiting for a payload by an earlier step, and not power-cycled.
  o.outOfStep = sim_.model.pendingCommand.has_value();
  o.descriptorsBefore = OpenDescriptors();
  // What the vault must keep of an SRAM bank that the operation changes.
  if (d.storage == Storage::kSram) {
    const std::span<const std::uint8_t> region = shadow_.Region(d.storage, d.bank);
    o.bankBefore.assign(region.begin(), region.begin() + kSramBankSize);
  }
  // A cancel pressed in an earlier step would otherwise stop this operation before it began.
  host_.stop().Clear();
  // The erase counts run on over the soak, so the number for this step is a difference.
  const int prgErasesBefore = sim_.model.prgErases;
  const int chrErasesBefore = sim_.model.chrErases;
  if (d.vaultReadOnly) {
    // The folder may not exist yet if no step has kept a copy so far, and chmod would then have
    // nothing to change.
    std::filesystem::create_directories(vaultPath_);
    chmod(vaultPath_.c_str(), 0555);
  }
  {
    std::optional<FilePermissionsHonoured> honoured;
    // Held only around the operation, and only when a folder is read-only, since root would
    // otherwise write there regardless of its mode.
    if (d.readOnlyFolder || d.vaultReadOnly) honoured.emplace();
    switch (d.op) {
      case Op::kDetect: o.outcome = front_->ops.Detect(); break;
      case Op::kRead: o.outcome = front_->ops.Read(request_); break;
      case Op::kErase: o.outcome = front_->ops.Erase(request_); break;
      case Op::kWrite: o.outcome = front_->ops.WriteFile(request_).outcome; break;
      case Op::kVerify: o.outcome = front_->ops.VerifyFile(request_); break;
      default: o.outcome = RunGameWork(d, o); break;
    }
  }
  // Undone at once, before any check, so that later steps can keep their copies again.
  if (d.vaultReadOnly) chmod(vaultPath_.c_str(), 0755);
  o.prgErases = sim_.model.prgErases - prgErasesBefore;
  o.chrErases = sim_.model.chrErases - chrErasesBefore;
  const Outcome& outcome = o.outcome;
  ++counters_.outcomes[static_cast<int>(d.op)][static_cast<int>(outcome.result)];
  description_ +=
      std::string(" -> ") + kResultNames[static_cast<int>(outcome.result)] + " " + std::to_string(outcome.bytesDone);

  // What happened.
  o.wire = ParseWire(sim_.transfers);
  // The cartridge counts every transfer but records only those that went through, so the
  // difference is the number that failed. Ten counted and nine recorded means one failure.
  const int faulted = sim_.transferCount - transfersBefore - static_cast<int>(sim_.transfers.size());
  o.blockFailed = faulted > 0 || o.wire.shortRead;
  // One connection opens two pipes. An odd number means a connection was only half made, and none
  // means it was never tried or failed at the first pipe.
  o.connected = !sim_.openedNames.empty() && sim_.openedNames.size() % 2 == 0;
  for (const std::string& name : sim_.openedNames) o.connected &= name.starts_with(cartPath + "\\PIPE");
  // RunGameWork has already set done from the work's own result, which must not be replaced by the
  // plain outcome; a refused file leaves it false.
  o.done = IsGameWork(d.op) ? o.done : outcome.done();
  o.blocksDone = outcome.bytesDone / static_cast<std::int64_t>(kBlockSize);
  // Must be read before ClearFaults resets the byte.
  o.echoChanged = sim_.corruptEchoByte.has_value();
  ClearFaults();
  if (outcome.failure == Failure::kOutOfStep) ++counters_.outOfStepRefusals;
  if (sim_.model.pendingCommand) {
    // A transfer failed between a command byte and its payload: the cartridge
    // still waits for the payload, and only a power cycle brings it back.
    // Without it, the next operations meet a cartridge out of step.
    if (powerCycle_) {
      ++counters_.powerCycles;
      sim_.model.pendingCommand.reset();
    } else {
      ++counters_.leftWaiting;
    }
  }
  return o;
}

// Runs the drawn game work as the windows' Game tab does: the file opened
// first, the work on the operations; o.done says whether the work was done.
Outcome MemorySoak::RunGameWork(const Drawn& d, Observed& o) {
  // The limit lasts until this function returns, so it covers making the output files as well as
  // writing and committing them.
  std::optional<testing::FileSizeLimit> limit;
  if (d.fileSizeLimit) limit.emplace(*d.fileSizeLimit);
  // Takes done from the work's result while handing back the outcome, so each case below fills
  // both in one return.
  const auto took = [&o](const ops::WorkResult& result) {
    o.done = result.done();
    return result.outcome;
  };
  switch (d.op) {
    case Op::kFlash: {
      const ops::OpenedGame opened = ops::OpenGameFile(temp_.PathOf("flash.nes"));
      // A file that does not open as a game ends the work before the cartridge is used. CheckFlash
      // then decides whether the refusal was right.
      if (!opened.images) {
        o.fileRefused = true;
        return Outcome::Refused(Failure::kNone, opened.refusal);
      }
      o.fileAsDrawn = opened.images->prg == d.game.prg && opened.images->chr == d.game.chr;
      return took(front_->game.FlashGame(*opened.images, "flash.nes", d.flashOptions));
    }
    case Op::kDump: {
      // Both files are made before the cartridge is read, as the front ends do.
      fileio::AtomicFile game(gamePath_);
      std::optional<fileio::AtomicFile> save;
      if (d.dumpSaves) save.emplace(savePath_);
      o.game =
          front_->game.DumpGame({}, d.dumpSaves ? std::optional(d.bank) : std::nullopt, game, save ? &*save : nullptr);
      return took(o.game);
    }
    case Op::kBackUpSaves: {
      // Handed to BackUpSaves to write the file. An empty return means it was stored; a failure
      // carries the message and the code for a dump that cannot be written.
      const auto store = [this](std::span<const std::uint8_t> saves, std::string& path) {
        path = savesPath_;
        return fileio::WriteWholeFile(path, saves)
                   ? std::nullopt
                   : std::optional(ops::SaveFailure{Failure::kDumpUnwritable, "Error: cannot write file " + path, {}});
      };
      o.saves = front_->game.BackUpSaves(d.banks, store);
      return took(o.saves);
    }
    case Op::kRestoreSaves: {
      // One drawn bank is named to the opener; for all banks it gets none and has to work out the
      // banks itself, which the comparison below checks.
      const ops::OpenedSaves opened =
          ops::OpenSavesFile(savesPath_, d.banks.size() == 1 ? std::optional(d.banks.front()) : std::nullopt);
      if (!opened.refusal.empty()) {
        o.fileRefused = true;
        return Outcome::Refused(Failure::kNone, opened.refusal);
      }
      o.fileAsDrawn = opened.saves == d.saves && opened.banks == d.banks;
      return took(front_->game.RestoreSaves(opened.saves, opened.banks, "saves.srm"));
    }
    case Op::kBlankCheck: {
      const ops::BlankCheckWork checked = front_->game.BlankCheck(request_);
      o.blank = checked.count;
      return took(checked);
    }
    default: o.game = front_->game.Identify({}, false); return took(o.game);
  }
}

// Rules that hold whatever the operation was. The first block is one && chain, so a step that
// breaks several rules reports the first one only, and Step does not go on to the operation's own
// checks.
bool MemorySoak::CheckAnyOperation(const Drawn& d, const Observed& o, std::int64_t step) {
  const Outcome& outcome = o.outcome;
  const Wire& wire = o.wire;
  const bool done = o.done;
  bool ok = Check(!(done && o.blockFailed), step, "done although a transfer failed", true) &&
            Check(!(done && o.outOfStep), step, "done although the cartridge was out of step", true) &&
            // A cartridge out of step takes what it is sent for something else.
            Check(sim_.protocolErrors == o.protocolErrorsBefore || o.outOfStep, step,
                  "the cartridge got a transfer it did not expect") &&
            Check(!o.blockFailed || outcome.result == Result::kFailed, step,
                  "a failed transfer was not reported as a failure") &&
            Check(outcome.result != Result::kCancelled || cancelled_, step, "cancelled without a cancel") &&
            Check(!host_.busy, step, "the busy controls stayed") &&
            Check(sim_.OpenHandles().size() <= 2, step, "more pipes open than one connection's two") &&
            Check(OpenDescriptors() == o.descriptorsBefore, step, "a file descriptor was left open") &&
            Check(outcome.bytesDone % static_cast<std::int64_t>(kBlockSize) == 0 || d.op == Op::kDetect, step,
                  "bytes done is no whole number of blocks");
  if (!ok) return false;
  if (outcome.result == Result::kRefused)
    ok &= Check(wire.writeBlocks == 0 && wire.erases == 0, step, "erased or wrote after a refusal");
  // No SRAM bank changes without its copy in the vault, as it was before.
  if (!IsGameWork(d.op) && d.storage == Storage::kSram && (wire.erases > 0 || wire.writeBlocks > 0)) {
    // Looks for the log line that announces the kept copy; the rest of that line after the prefix
    // is the file's path. The content is then compared too, so a logged copy with wrong bytes does
    // not pass.
    const auto kept = std::find_if(host_.log.begin(), host_.log.end(),
                                   [](const std::string& line) { return line.starts_with(kSavesKeptPrefix); });
    ok &= Check(kept != host_.log.end(), step, "SRAM changed without a copy in the vault", true);
    if (kept != host_.log.end()) {
      const std::string path = kept->substr(kSavesKeptPrefix.size());
      // Reads one byte more than a bank, so a copy that is too long shows up as different. A file
      // that cannot be read gives an empty copy, which fails as well.
      const Bytes copy = fileio::ReadFileUpTo(path, kSramBankSize + 1).value_or(Bytes{});
      counters_.bytesCompared += static_cast<std::int64_t>(copy.size());
      ok &= Check(copy == o.bankBefore, step, "the vault's copy differs from the bank before the change", true);
    }
  }
  return ok;
}

// Holds the wire, the reported bytes and the dump file against one another. A partial dump after a
// failure or a cancel is checked as well: it must hold exactly the bytes reported, and they must
// match the start of the region.
bool MemorySoak::CheckRead(const Drawn& d, const Observed& o, std::int64_t step, bool ok) {
  const Outcome& outcome = o.outcome;
  const bool done = o.done;
  // When writing the dump fails, the block has been read but is not in bytes done. With five
  // blocks written and the sixth failing, the wire shows six and the outcome five.
  const std::int64_t unwritten = outcome.failure == Failure::kDumpUnwritable ? 1 : 0;
  ok &= Check(
      o.wire.readBlocks == o.blocksDone + unwritten, step,
      "blocks read " + std::to_string(o.wire.readBlocks) + " but bytes done " + std::to_string(outcome.bytesDone));
  ok &= Check(!done || outcome.bytesDone == d.capacity, step, "done short of the storage's size", true);
  if (d.dumpPath == "/dev/full") {
    ok &= Check(!done, step, "a dump to a full disk reported done", true);
  } else if (d.readOnlyFolder && geteuid() == 0) {
    // Once the dialog has answered, the file's create is what fails.
    const bool asked = std::any_of(host_.events.begin(), host_.events.end(),
                                   [](const std::string& event) { return event.starts_with("save@"); });
    ok &= Check(!done && (!asked || outcome.failure == Failure::kDumpNotCreated), step,
                "a dump in a read-only folder was not refused", done);
  } else if (outcome.failure != Failure::kDumpNotCreated && outcome.failure != Failure::kNoFileChosen &&
             std::filesystem::exists(d.dumpPath)) {
    // One byte above the flash size, so that a dump that is too long is not cut down to a length
    // that looks right.
    const std::vector<std::uint8_t> dump = fileio::ReadFileUpTo(d.dumpPath, kFlashSize + 1).value_or(Bytes{});
    ok &= Check(static_cast<std::int64_t>(dump.size()) == outcome.bytesDone, step,
                "the dump holds " + std::to_string(dump.size()) + " bytes", done);
    // Needs ok because the length must already agree before it is used to cut the region, and
    // connected because bytes from another cartridge prove nothing.
    if (o.connected && ok) {
      const std::span<const std::uint8_t> region = shadow_.Region(d.storage, d.bank);
      counters_.bytesCompared += static_cast<std::int64_t>(dump.size());
      const std::int64_t at = FirstDifference(dump, region.first(dump.size()));
      ok &= Check(at < 0, step, "the dump differs from the cartridge at " + std::to_string(at), done);
    }
  }
  return ok;
}

// Checks the erase and the blocks sent against the wire, then replays on the shadow what the
// operation says it did. Step compares the memory with the shadow afterwards, and that is where a
// wrong byte on the cartridge comes out.
bool MemorySoak::CheckWrite(const Drawn& d, const Observed& o, std::int64_t step) {
  const Outcome& outcome = o.outcome;
  const Wire& wire = o.wire;
  const bool done = o.done;
  bool ok = true;
  // The log line is the operation's own claim that it erased. The wire must show exactly one erase
  // command with it and none without it.
  const std::string erasedLine = std::string(TraitsOf(d.storage).name) + " Erasing is done.";
  const bool erased = std::find(host_.log.begin(), host_.log.end(), erasedLine) != host_.log.end();
  ok &= Check(wire.erases == (erased ? 1 : 0), step, "erase commands " + std::to_string(wire.erases), done);
  ok &= Check(!erased || d.eraseOnWriting, step, "erased with erase-on-writing off");
  ok &= Check(
      wire.writeBlocks == o.blocksDone, step,
      "blocks sent " + std::to_string(wire.writeBlocks) + " but bytes done " + std::to_string(outcome.bytesDone), done);
  if (d.expectedRefusal) {
    ok &= Check(!done && wire.writeBlocks == 0 && wire.erases == 0, step, "an image to refuse was written", done);
    // (A failed echo first comes before the image is looked at.)
    if (o.connected && outcome.result == Result::kRefused)
      ok &= Check(outcome.failure == *d.expectedRefusal, step, "refused for another reason");
    return ok;
  }
  // The cartridge takes whole blocks, so the last one is compared and replayed with its padding. A
  // block and a half of image counts as two blocks done.
  const std::vector<std::uint8_t> padded = PaddedToBlocks(d.image);
  ok &= Check(!done || outcome.bytesDone == static_cast<std::int64_t>(padded.size()), step, "done short of the image",
              true);
  if (o.connected) {
    // Erase first, then program, the order in which the operation changes the cartridge. Only the
    // first bytes done are programmed, so a write that failed after three blocks leaves three
    // blocks in the shadow.
    if (erased) shadow_.Erase(d.storage, d.bank);
    shadow_.Program(d.storage, Shadow::Start(d.storage, d.bank),
                    std::span<const std::uint8_t>(padded).first(static_cast<std::size_t>(outcome.bytesDone)));
  }
  return ok;
}

// A Verify has to be right in both directions: it may not report a match over a difference, and a
// mismatch must name the first differing address.
bool MemorySoak::CheckVerify(const Drawn& d, const Observed& o, std::int64_t step) {
  const Outcome& outcome = o.outcome;
  const bool done = o.done;
  bool ok = true;
  if (d.expectedRefusal) {
    // The refusal must come whatever faults were drawn, so the image has to be judged before
    // anything that can fail on the connection. CheckWrite is less strict here.
    return Check(outcome.result == Result::kRefused && outcome.failure == *d.expectedRefusal, step,
                 "an image to refuse was compared", done);
  }
  const std::vector<std::uint8_t> padded = PaddedToBlocks(d.image);
  // The block with the difference was read but does not count as done, so the wire shows one block
  // more.
  const std::int64_t mismatchBlock = outcome.failure == Failure::kMismatch ? 1 : 0;
  ok &= Check(o.wire.readBlocks == o.blocksDone + mismatchBlock, step,
              "blocks read " + std::to_string(o.wire.readBlocks), done);
  if (!o.connected) {
    ok &= Check(!done, step, "verified without the cartridge", true);
    return ok;
  }
  const std::int64_t differs = FirstDifference(padded, shadow_.Region(d.storage, d.bank).first(padded.size()));
  counters_.bytesCompared += static_cast<std::int64_t>(padded.size());
  ok &=
      Check(!done || differs < 0, step, "Verify OK although the cartridge differs at " + std::to_string(differs), true);
  const std::uint32_t start = Shadow::Start(d.storage, d.bank);
  if (outcome.failure == Failure::kMismatch) {
    // The reported address counts from the start of the storage, while the offset found here
    // counts from the start of the region, so the bank's start is added.
    ok &= Check(differs >= 0 && outcome.firstDifference == start + static_cast<std::uint32_t>(differs), step,
                "Verify named the wrong address");
  } else if (differs >= 0) {
    // The division rounds down to the start of the differing block. With the first difference in
    // the third block, at most two blocks may be counted as done, even if the operation stopped
    // for another reason.
    ok &= Check(
        outcome.bytesDone <= differs / static_cast<std::int64_t>(kBlockSize) * static_cast<std::int64_t>(kBlockSize),
        step, "Verify went past a differing block");
  }
  return ok;
}

// The checks every piece of game work shares, then its own; the shadow then
// takes what the work was found to leave on the cartridge.
bool MemorySoak::CheckGameWork(const Drawn& d, const Observed& o, std::int64_t step) {
  // The memory as it is after the work; the shadow beside it still has the memory from before, and
  // the vault check needs both.
  const Bytes& sram = sim_.model.sram;
  const std::optional<std::string> vault = VaultProblem(host_.log, shadow_.Memory(Storage::kSram), sram,
                                                        d.op == Op::kRestoreSaves ? "Step: write SRAM bank" : "");
  if (!Check(!vault, step, vault.value_or(""), true)) return false;
  switch (d.op) {
    case Op::kFlash: return CheckFlash(d, o, step);
    case Op::kDump: return CheckDump(d, o, step);
    case Op::kBackUpSaves:
    case Op::kRestoreSaves: return CheckSaves(d, o, step);
    case Op::kBlankCheck: return CheckBlankCheck(d, o, step);
    default: return CheckIdentify(d, o, step);
  }
}

// Judges what is on both storages by the memory before, the image and whether an erase happened.
// This also covers a flash that failed or was cancelled midway; the stricter demands apply only to
// one reported as done.
bool MemorySoak::CheckFlash(const Drawn& d, const Observed& o, std::int64_t step) {
  // The drawn expectation and the opener's answer must agree. Either way the work ends here with
  // the shadow unchanged.
  if (d.game.refused || o.fileRefused)
    return Check(d.game.refused == o.fileRefused, step,
                 d.game.refused ? "a game file to refuse was opened for flashing" : "the game file was refused", true);
  bool ok = Check(o.fileAsDrawn, step, "the images to flash are not the game's") &&
            Check(o.prgErases <= 1 && o.chrErases <= 1, step, "a flash erased a storage twice");
  if (!ok) return false;
  struct Part {
    Storage storage;
    const Bytes& image;
    bool erased;
  };
  // The erase flags come from the cartridge's own counters, not from the log, so an unannounced
  // erase is seen.
  const Part parts[] = {{Storage::kPrg, d.game.prg, o.prgErases > 0}, {Storage::kChr, d.game.chr, o.chrErases > 0}};
  std::int64_t blocksToSend = 0;
  for (const Part& part : parts) {
    // Refers to the shadow itself, not a copy. All comparisons have to be over before the second
    // loop changes the shadow.
    const Bytes& before = shadow_.Memory(part.storage);
    const Bytes& after = part.storage == Storage::kPrg ? sim_.model.prg : sim_.model.chr;
    const std::string name(TraitsOf(part.storage).name);
    const std::optional<std::string> left = FlashLeftProblem(before, after, part.image, part.erased);
    ok &= Check(!left, step, name + ": " + left.value_or(""), o.done);
    // The decision: no erase where the game fits and nothing lies past it.
    ok &= Check(!part.erased || d.flashOptions.forceErase || !FitsWithBlankTail(before, part.image), step,
                name + " was erased although the game fits over what it holds");
    // (Another cartridge listed first takes the work, unseen here.)
    ok &= Check(!o.done || !o.connected || part.erased || !d.flashOptions.forceErase, step,
                name + " not erased with --erase", true);
    blocksToSend += BlocksToSend(before, part.image, part.erased);
  }
  if (o.done && o.connected) {
    const std::optional<std::string> holds = HoldsGameProblem(d.game, sim_.model.prg, sim_.model.chr);
    ok &= Check(!holds, step, "flash done, but " + holds.value_or(""), true);
    // A flash skips blocks the storage already holds, so the number sent must be exact: fewer
    // would mean missing data, more would mean needless writes.
    ok &= Check(o.wire.writeBlocks == blocksToSend, step,
                "flash sent " + std::to_string(o.wire.writeBlocks) + " blocks, " + std::to_string(blocksToSend) +
                    " differ from what the flashes held");
  }
  // The shadow takes what the flash left, found above to be what it may.
  for (const Part& part : parts) {
    // Taken from the real memory, since a flash that stopped midway may have left any allowed part
    // of the image. Only the span of the padded image is copied, so a stray byte beyond it still
    // shows in CompareAll.
    if (part.erased) shadow_.Erase(part.storage, 0);
    const Bytes& after = part.storage == Storage::kPrg ? sim_.model.prg : sim_.model.chr;
    shadow_.Program(part.storage, 0, std::span<const std::uint8_t>(after).first(PaddedToBlocks(part.image).size()));
  }
  return ok;
}

bool MemorySoak::CheckDump(const Drawn& d, const Observed& o, std::int64_t step) {
  Bytes game;
  const std::optional<Finding> finding = DumpFilesProblem(
      o.done, gamePath_, savePath_, d.dumpSaves ? std::optional(shadow_.Region(Storage::kSram, d.bank)) : std::nullopt,
      shadow_.Memory(Storage::kPrg), shadow_.Memory(Storage::kChr), counters_.bytesCompared, game);
  if (finding) return Check(false, step, finding->problem, finding->falseSuccess);
  // The file and the image in the result are separate products of the dump, so a file that matches
  // the cartridge can still differ from what was reported.
  return Check(!o.done || game == o.game.image, step, "the game file is not the image the dump reported");
}

bool MemorySoak::CheckSaves(const Drawn& d, const Observed& o, std::int64_t step) {
  const Bytes& before = shadow_.Memory(Storage::kSram);
  if (d.op == Op::kBackUpSaves) {
    const bool file = std::filesystem::exists(savesPath_);
    // The saves file was removed while the faults were drawn, so one found here was left by this
    // unfinished backup.
    if (!o.done) return Check(!file, step, "a backup not done left its file");
    const Bytes saves = fileio::ReadFileUpTo(savesPath_, before.size() + 1).value_or(Bytes{});
    counters_.bytesCompared += static_cast<std::int64_t>(saves.size());
    // Compared with the shadow for truth first, then with the reported bytes, so that the first
    // problem named is the one that loses data.
    return Check(saves == BanksOf(before, d.banks), step, "the backup differs from SRAM", true) &&
           Check(saves == o.saves.saves, step, "the backup file is not the saves the backup reported");
  }
  if (d.savesRefused || o.fileRefused)
    return Check(d.savesRefused == o.fileRefused, step,
                 d.savesRefused ? "a saves file of a wrong size was taken" : "the saves file was refused", true);
  bool ok = Check(o.fileAsDrawn, step, "the saves to restore are not the file's");
  const std::optional<std::string> left = RestoreLeftProblem(before, sim_.model.sram, d.banks, d.saves, o.done);
  ok &= Check(!left, step, left.value_or(""), o.done);
  // Runs after the judgement above, also for a restore that stopped midway. From here on the
  // shadow follows the cartridge, so CompareAll cannot find a restore's mistake;
  // RestoreLeftProblem has to.
  shadow_.Program(Storage::kSram, 0, sim_.model.sram);
  return ok;
}

// Recounts the region in the shadow. A result of blank must be true, and a result of not blank
// must give the exact count and first address; other failures and cancels claim nothing and pass.
bool MemorySoak::CheckBlankCheck(const Drawn& d, const Observed& o, std::int64_t step) {
  const BlankTruth truth = BlankTruthOf(shadow_.Region(d.storage, d.bank), Shadow::Start(d.storage, d.bank));
  bool ok = Check(!o.done || truth.blank, step, "blank check done, but the storage is not blank", true);
  if (o.outcome.failure == Failure::kNotBlank)
    ok &=
        Check(!truth.blank && o.blank.notBlank == truth.notBlank && o.blank.firstNotBlank == truth.firstNotBlank, step,
              "blank check found " + std::to_string(o.blank.notBlank) + " bytes not blank, there are " +
                  std::to_string(truth.notBlank) + " from " + std::to_string(truth.firstNotBlank));
  return ok;
}

// Identify changes nothing, so a run that is not done has nothing to check. Otherwise blankness,
// sizes and checksums are worked out again from the shadow and compared in that order.
bool MemorySoak::CheckIdentify(const Drawn& d, const Observed& o, std::int64_t step) {
  (void)d;
  if (!o.done) return true;
  const Bytes& prg = shadow_.Memory(Storage::kPrg);
  const Bytes& chr = shadow_.Memory(Storage::kChr);
  const bool blank = convert::IsBlank(prg);
  if (!Check(o.game.blank == blank, step, blank ? "identify named a game on a blank PRG" : "identify found PRG blank",
             true))
    return false;
  // A blank PRG has no game, so there are no sizes or checksums to compare.
  if (blank) return true;
  const convert::GameSizes sizes = SizesOnCartridge(prg, chr);
  bool ok =
      Check(o.game.sizes == sizes, step,
            "identify gives PRG " + std::to_string(o.game.sizes.prg) + " CHR " + std::to_string(o.game.sizes.chr) +
                " bytes, the cartridge holds " + std::to_string(sizes.prg) + " and " + std::to_string(sizes.chr),
            true);
  // Checked before the loop below, which reads both entries by index.
  ok = ok && Check(o.game.checksums.size() == 2, step, "identify gave no checksums", true);
  if (!ok) return false;
  const ops::GameChecksums wanted[] = {ops::ChecksumsOf("PRG", std::span(prg).first(sizes.prg)),
                                       ops::ChecksumsOf("CHR", std::span(chr).first(sizes.chr))};
  for (std::size_t i = 0; i < 2; ++i)
    ok &= Check(o.game.checksums[i].crc32 == wanted[i].crc32 && o.game.checksums[i].sha1 == wanted[i].sha1, step,
                "identify's " + wanted[i].what + " checksums are not the cartridge's", true);
  return ok;
}

// One full step: draw, set faults, run, check, and bring the shadow up to date. The order is
// fixed, as faults depend on the operation and the checks need the shadow from before it.
bool MemorySoak::Step(std::int64_t step) {
  Drawn drawn = DrawOperation();
  DrawFaults(drawn);
  const Observed observed = Run(drawn);
  bool ok = CheckAnyOperation(drawn, observed, step);
  if (!ok) return false;
  switch (drawn.op) {
    case Op::kDetect:
      // A changed echo must never pass as a found cartridge, and neither may an answer from a path
      // that is not the simulated one.
      ok &= Check(!observed.done || (observed.connected && !observed.echoChanged), step,
                  "Detect done without the echo coming back", true);
      break;
    case Op::kRead: ok = CheckRead(drawn, observed, step, ok); break;
    case Op::kErase:
      // A cancelled erase must show one command as well, so a cancel may be reported only once the
      // command has gone out whole. A refused or failed erase must show none.
      ok &=
          Check(observed.wire.erases ==
                    (observed.outcome.result == Result::kDone || observed.outcome.result == Result::kCancelled ? 1 : 0),
                step, "erase commands " + std::to_string(observed.wire.erases), observed.done);
      if (observed.connected && observed.wire.erases > 0) shadow_.Erase(drawn.storage, drawn.bank);
      break;
    case Op::kWrite: ok &= CheckWrite(drawn, observed, step); break;
    case Op::kVerify: ok &= CheckVerify(drawn, observed, step); break;
    // Game work can touch more than the drawn storage, so all three are compared.
    default: return ok && CheckGameWork(drawn, observed, step) && CompareAll(step);
  }
  // Only the drawn storage is compared, to keep a step cheap. Damage to another storage is found
  // by the full comparison that RunMemorySoak makes every 500 steps.
  return ok && CompareStorage(drawn.storage, step);
}

}  // namespace

// Runs the steps until one fails, then looks for anything left behind. A leak is put in the tally
// as a problem too, so it fails the run like a broken check.
Tally RunMemorySoak(std::uint64_t seed, std::int64_t operations, bool progress, bool trace, bool powerCycle) {
  Tally tally;
  Counters counters;
  // Measured around everything the run allocates; the tally is filled from
  // counters without heap only after the end is measured.
  const std::size_t heapBefore = bench::HeapInUse();
  const int descriptorsBefore = OpenDescriptors();
  const int threadsBefore = Threads();
  std::int64_t stepsRun = 0;
  bool failed = false;
  std::size_t handlesLeft = 0;
  {
    MemorySoak soak(seed, tally, powerCycle);
    // The failed step is still counted, because the increment comes before the condition is tested
    // again. The tally's operations therefore include it.
    for (; stepsRun < operations && !failed; ++stepsRun) {
      failed = !soak.Step(stepsRun);
      if (trace)
        std::fprintf(stderr, "soak: step %lld: %s\n", static_cast<long long>(stepsRun), soak.Description().c_str());
      // After steps 499, 999 and so on, counted from 0. This limits how long a change in an
      // untouched storage can go unnoticed.
      if (!failed && stepsRun % 500 == 499) failed = !soak.CompareAll(stepsRun);
      if (progress && stepsRun % 10000 == 9999)
        std::fprintf(stderr, "soak: %lld operations in memory\n", static_cast<long long>(stepsRun) + 1);
    }
    // Covers the steps since the last full comparison. After a failure it is skipped, as the
    // memory and the shadow may already be apart.
    if (!failed) failed = !soak.CompareAll(stepsRun);
    soak.Finish(counters);
    // Both calls need the soak alive: the counters are copied out, then the link is ended and its
    // handles counted. The closing brace destroys the rest, folder included, before the heap is
    // measured.
    handlesLeft = soak.Disconnect();
  }
  const std::size_t heapAfter = bench::HeapInUse();
  // A failed check wrote its problem on the heap; the leak count is only
  // meaningful for a run that went through.
  const bool heapLeak = !failed && heapAfter != heapBefore;
  // Checked even after a failed step, unlike the heap, because recording a problem opens no
  // descriptor and starts no thread.
  const bool descriptorLeak = OpenDescriptors() != descriptorsBefore;
  const bool threadLeak = Threads() != threadsBefore;

  tally.operations = stepsRun;
  for (int op = 0; op < static_cast<int>(Op::kCount); ++op) {
    // Kinds that were never drawn stay in the tally with 0, whereas outcomes that never occurred
    // are left out.
    tally.operationsByKind[kOpNames[op]] = counters.operations[op];
    for (int result = 0; result < 4; ++result)
      if (counters.outcomes[op][result] > 0)
        tally.outcomes[std::string(kOpNames[op]) + " " + kResultNames[result]] = counters.outcomes[op][result];
  }
  for (int fault = 0; fault < kFaultCount; ++fault) tally.faultsByKind[kFaultNames[fault]] = counters.faults[fault];
  tally.falseSuccesses = counters.falseSuccesses;
  tally.bytesCompared = counters.bytesCompared;
  tally.powerCycles = counters.powerCycles;
  tally.leftWaiting = counters.leftWaiting;
  tally.outOfStepRefusals = counters.outOfStepRefusals;
  if (heapLeak) {
    ++tally.leaks;
    tally.problems.push_back("heap: " + std::to_string(heapAfter) + " bytes held at the end, " +
                             std::to_string(heapBefore) + " at the start");
  }
  if (descriptorLeak) {
    ++tally.leaks;
    tally.problems.push_back("file descriptors left open");
  }
  if (threadLeak) {
    ++tally.leaks;
    tally.problems.push_back("threads left running");
  }
  if (handlesLeft > 0) {
    ++tally.leaks;
    tally.problems.push_back("pipes left open: " + std::to_string(handlesLeft));
  }
  return tally;
}

}  // namespace quorvel::soak
