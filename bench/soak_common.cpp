/*
 * Predicts memory contents, draws random images and sizes, prints the tally and handles the
 * process's capabilities and counts for the soak runs. A Shadow changes only through its own calls
 * and the reference Memory returns, so a caller has to repeat on it what the cartridge was asked
 * to do before comparing a Region. Random draws all come from one engine, so the same seed and the
 * same order of calls give the same run.
 */
#include "bench/soak_common.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "link/commands.h"

namespace quorvel::soak {

using link::kBlockSize;
using link::kFlashSize;
using link::kSramBankCount;
using link::kSramBankSize;
using link::SramBankAddress;
using link::Storage;
using link::TraitsOf;

Shadow::Shadow()
    : prg_(kFlashSize, 0xFF),
      chr_(kFlashSize, 0xFF),
      sram_(static_cast<std::size_t>(kSramBankSize) * kSramBankCount, 0) {}

std::vector<std::uint8_t>& Shadow::Memory(Storage storage) {
  switch (storage) {
    case Storage::kChr: return chr_;
    case Storage::kSram: return sram_;
    case Storage::kPrg:
    default: return prg_;
  }
}

// The bank matters for SRAM alone; flash operations start at 0 whatever bank is passed.
std::uint32_t Shadow::Start(Storage storage, int bank) { return storage == Storage::kSram ? SramBankAddress(bank) : 0; }

void Shadow::Erase(Storage storage, int bank) {
  std::vector<std::uint8_t>& memory = Memory(storage);
  const std::size_t start = Start(storage, bank);
  const std::size_t length = static_cast<std::size_t>(TraitsOf(storage).size);
  std::fill_n(memory.begin() + static_cast<std::ptrdiff_t>(start), length, std::uint8_t{0xFF});
}

// The range start to start + bytes.size() must lie within the storage, as it is not checked here.
// In flash, a cell of 0xF0 programmed with 0x3C becomes 0x30; in SRAM it becomes 0x3C.
void Shadow::Program(Storage storage, std::uint32_t start, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t>& memory = Memory(storage);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint8_t& cell = memory[start + i];
    cell = storage == Storage::kSram ? bytes[i] : static_cast<std::uint8_t>(cell & bytes[i]);
  }
}

std::span<const std::uint8_t> Shadow::Region(Storage storage, int bank) {
  const std::vector<std::uint8_t>& memory = Memory(storage);
  return std::span<const std::uint8_t>(memory).subspan(Start(storage, bank),
                                                       static_cast<std::size_t>(TraitsOf(storage).size));
}

std::vector<std::uint8_t> PaddedToBlocks(std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> padded(image.begin(), image.end());
  // Rounds up to whole blocks: with blocks of 2048, 5000 bytes become 6144. An exact multiple
  // stays as it is and an empty image stays empty.
  padded.resize((image.size() + kBlockSize - 1) / kBlockSize * kBlockSize, 0xFF);
  return padded;
}

std::int64_t FirstDifference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t length = std::min(a.size(), b.size());
  // The whole length at once first: nearly every comparison finds none.
  if (a.size() == b.size() && (length == 0 || std::memcmp(a.data(), b.data(), length) == 0)) return -1;
  const auto difference = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(length), b.begin());
  if (difference.first != a.begin() + static_cast<std::ptrdiff_t>(length)) return difference.first - a.begin();
  // When one is the start of the other, the difference is where the shorter ends: lengths 10 and
  // 12 give 10.
  return a.size() == b.size() ? -1 : static_cast<std::int64_t>(length);
}

std::vector<std::uint8_t> Random::Bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // Runs of one value between stretches of random bytes, so that
  // AND-programming over them leaves patterns that a dropped, doubled or
  // misplaced block disturbs.
  std::size_t at = 0;
  while (at < size) {
    // Each stretch is 1 to 300 bytes long, cut to what is left, so at ends exactly on size.
    const std::size_t length = std::min<std::size_t>(size - at, static_cast<std::size_t>(Below(300)) + 1);
    if (Chance(0.3)) {
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), length, Byte());
    } else {
      for (std::size_t i = 0; i < length; i += 8) {
        // One draw supplies eight bytes, lowest first; a stretch of 20 takes three draws and uses
        // half of the third.
        const std::uint64_t word = engine_();
        for (std::size_t j = 0; j < 8 && i + j < length; ++j)
          bytes[at + i + j] = static_cast<std::uint8_t>(word >> (8 * j));
      }
    }
    at += length;
  }
  return bytes;
}

std::size_t Random::ImageSize(std::int64_t capacity, std::size_t largestUsual) {
  // Bounds the usual sizes only; the draw for the whole storage ignores largestUsual.
  const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(capacity), largestUsual);
  switch (Below(10)) {
    case 0: return static_cast<std::size_t>(capacity);                                 // the whole storage
    case 1: return static_cast<std::size_t>(Below(static_cast<int>(kBlockSize))) + 1;  // less than a block
    case 2:
    case 3:  // whole blocks
      // Needs a limit of at least one block, since Below takes a count of 1 or more. A limit of
      // ten blocks gives one to ten of them.
      return (static_cast<std::size_t>(Below(static_cast<int>(limit / kBlockSize))) + 1) * kBlockSize;
    default: return static_cast<std::size_t>(Below(static_cast<int>(limit))) + 1;  // any length, short last block
  }
}

// Of 100 equal draws, 0 to 3 give an empty image, 4 to 7 one that is 1 to 5000 bytes over the
// capacity, and the rest a size no larger than capacity or largest.
std::size_t Random::ImageSizeOrRefused(std::int64_t capacity, std::int64_t largest, std::size_t largestUsual) {
  const int kind = Below(100);
  if (kind < 4) return 0;
  if (kind < 8) return static_cast<std::size_t>(capacity) + 1 + static_cast<std::size_t>(Below(5000));
  return ImageSize(std::min(capacity, largest), largestUsual);
}

void Tally::Print(std::FILE* out, const char* title) const {
  std::fprintf(out, "%s: %lld operations\n", title, static_cast<long long>(operations));
  std::fprintf(out, "  operations by kind:");
  for (const auto& [kind, count] : operationsByKind)
    std::fprintf(out, " %s %lld;", kind.c_str(), static_cast<long long>(count));
  std::fprintf(out, "\n  outcomes:");
  for (const auto& [kind, count] : outcomes)
    std::fprintf(out, " %s %lld;", kind.c_str(), static_cast<long long>(count));
  std::fprintf(out, "\n  faults drawn, by kind:");
  for (const auto& [kind, count] : faultsByKind)
    std::fprintf(out, " %s %lld;", kind.c_str(), static_cast<long long>(count));
  std::fprintf(out, "\n  false successes: %lld\n", static_cast<long long>(falseSuccesses));
  std::fprintf(out, "  bytes compared: %lld\n", static_cast<long long>(bytesCompared));
  std::fprintf(out, "  leaks: %lld\n", static_cast<long long>(leaks));
  std::fprintf(out, "  cartridge left waiting for a payload (power-cycled): %lld\n",
               static_cast<long long>(powerCycles));
  std::fprintf(out, "  cartridge left waiting for a payload (not power-cycled): %lld\n",
               static_cast<long long>(leftWaiting));
  std::fprintf(out, "  operations refused out of step: %lld\n", static_cast<long long>(outOfStepRefusals));
  std::fprintf(out, "  problems: %zu\n", problems.size());
  for (const std::string& problem : problems) std::fprintf(out, "    %s\n", problem.c_str());
}

namespace {

constexpr int kFileOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

// Version 3 of the interface splits each set into two 32-bit words, hence two data elements. The
// pid of 0 in the header means the calling thread.
struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  bool Get() { return syscall(SYS_capget, &header, data) == 0; }
  bool Set() { return syscall(SYS_capset, &header, data) == 0; }
};

// Sets or clears the file overrides in the effective set; true when one of
// them was set before.
bool SetEffectiveOverrides(bool on) {
  Capabilities caps;
  if (!caps.Get()) return false;
  bool had = false;
  for (const int cap : kFileOverrides) {
    // The quotient by 32 picks the word and the remainder the bit: CAP_DAC_OVERRIDE is 1, so word
    // 0, bit value 2.
    const std::uint32_t bit = 1u << (cap % 32);
    had |= (caps.data[cap / 32].effective & bit) != 0;
    // The kernel refuses the whole call if an effective bit is not also permitted, so only
    // permitted ones are raised.
    if (on && (caps.data[cap / 32].permitted & bit) != 0) caps.data[cap / 32].effective |= bit;
    // The permitted set is left alone, which is what lets a later call raise the bits again.
    if (!on) caps.data[cap / 32].effective &= ~bit;
  }
  // A failed change also reports false, so the destructor then has nothing to restore.
  return caps.Set() && had;
}

int EntriesIn(const char* folder) {
  std::error_code error;
  int count = 0;
  // An error ends the count without throwing; a folder that cannot be opened counts as 0.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

}  // namespace

FilePermissionsHonoured::FilePermissionsHonoured() : dropped_(SetEffectiveOverrides(false)) {}

FilePermissionsHonoured::~FilePermissionsHonoured() {
  // An instance created while another is alive finds the bits already clear, so its end does not
  // restore them early. Capabilities belong to a thread, so the object must end on the thread that
  // made it.
  if (dropped_) SetEffectiveOverrides(true);
}

void DropFileOverridesForExec() {
  // The bounding set limits what an exec can grant; the caller's present effective set does not
  // change. A dropped entry cannot be put back.
  for (const int cap : kFileOverrides) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
}

// The iterator's own descriptor is among those it lists.
int OpenDescriptors() { return EntriesIn("/proc/self/fd") - 1; }
// Each thread of the process has one entry there, the main thread included.
int Threads() { return EntriesIn("/proc/self/task"); }

// Seed 7 and step 12 give "seed 7 step 12: " followed by the description.
std::string Reproduce(std::uint64_t seed, std::int64_t step, const std::string& what) {
  return "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what;
}

}  // namespace quorvel::soak
