// What both soak runs share: the shadow of the cartridge's memory that the
// checks compare against, the random draws, the tally of what a run did, and
// the process counts (descriptors, threads, heap) taken at its start and end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "link/storage.h"

namespace quorvel::soak {

// What the cartridge should hold, kept from what was asked of it and from the
// rules of its memory alone: flash comes erased (0xFF), an erase sets it all
// to 0xFF again, and programming can only clear bits (the old byte AND the
// new one); SRAM starts zeroed, a bank erase sets the bank to 0xFF, a write
// stores the bytes as they are.
class Shadow {
 public:
  Shadow();

  std::vector<std::uint8_t>& Memory(link::Storage storage);
  // Where one operation on the storage starts: 0, or the bank's address.
  static std::uint32_t Start(link::Storage storage, int bank);

  void Erase(link::Storage storage, int bank);
  void Program(link::Storage storage, std::uint32_t start, std::span<const std::uint8_t> bytes);
  // The bytes one operation addresses: the whole flash, or the bank.
  std::span<const std::uint8_t> Region(link::Storage storage, int bank);

 private:
  std::vector<std::uint8_t> prg_, chr_, sram_;
};

// The image as the cartridge receives it: whole blocks, the last one filled
// with 0xFF past the image's end.
std::vector<std::uint8_t> PaddedToBlocks(std::span<const std::uint8_t> image);

// The first index at which the two differ, or -1.
std::int64_t FirstDifference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // 0 .. n - 1.
  int Below(int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(engine_)); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Below(256)); }
  std::vector<std::uint8_t> Bytes(std::size_t size);
  // An image size for a storage of this capacity: mostly a few blocks, often
  // with a short last block, sometimes exactly the capacity.
  std::size_t ImageSize(std::int64_t capacity, std::size_t largestUsual);
  // The same, drawn for a storage of this capacity up to largest, or now and
  // then an empty image or one larger than the capacity, which must be
  // refused.
  std::size_t ImageSizeOrRefused(std::int64_t capacity, std::int64_t largest, std::size_t largestUsual);

 private:
  std::mt19937_64 engine_;
};

// What a run did and found.
struct Tally {
  std::int64_t operations = 0;
  std::map<std::string, std::int64_t> operationsByKind;
  std::map<std::string, std::int64_t> faultsByKind;
  std::map<std::string, std::int64_t> outcomes;  // "Write failed", ...
  std::int64_t falseSuccesses = 0;
  std::int64_t bytesCompared = 0;
  std::int64_t leaks = 0;
  std::int64_t powerCycles = 0;  // the cartridge left waiting for a payload
  // With the power cycle off (--no-power-cycle): the times the cartridge was
  // left waiting and kept so, and the operations refused out of step.
  std::int64_t leftWaiting = 0;
  std::int64_t outOfStepRefusals = 0;
  std::vector<std::string> problems;

  void Print(std::FILE* out, const char* title) const;
};

// While it lives, this thread does without the capabilities that let root
// write where the permissions say no (CAP_DAC_OVERRIDE and its kin), so that
// a read-only folder refuses it as it refuses a user. Does nothing for a
// process that never had them.
class FilePermissionsHonoured {
 public:
  FilePermissionsHonoured();
  ~FilePermissionsHonoured();
  FilePermissionsHonoured(const FilePermissionsHonoured&) = delete;
  FilePermissionsHonoured& operator=(const FilePermissionsHonoured&) = delete;

 private:
  bool dropped_ = false;
};
// The same for good, for a child about to run a program: its bounding set
// loses them, so that the program does not get them back at exec.
void DropFileOverridesForExec();

// The process's open descriptors and threads, from /proc/self.
int OpenDescriptors();
int Threads();

// An operation's description and the check that failed, with what reproduces
// it, for the report.
std::string Reproduce(std::uint64_t seed, std::int64_t step, const std::string& what);

}  // namespace quorvel::soak
