// libFuzzer target over both conversions on bytes. Every input is given to
// NesToBin and to NromToMmc3, and each result is checked against what the
// header says it must be: refused exactly when the image cannot be
// converted, with the right text, and otherwise outputs of the sizes the
// header implies holding the image's bytes from the right places.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "convert/rom_image.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace quorvel::convert;

// How often each outcome was seen, printed when the fuzzer exits. Counting
// in separate branches also makes each outcome a coverage feature of its
// own, so the fuzzer keeps an input for each in its corpus.
struct Tally {
  std::size_t nesTooLarge = 0, nesNotInes = 0, nesTooShort = 0, nesSplit = 0, nesSingle = 0;
  std::size_t nromNotInes = 0, nromTooShort = 0, nromNotNrom = 0, nromPrgSize = 0, nromOneBank = 0, nromTwoBanks = 0;
  ~Tally() {
    std::fprintf(stderr,
                 "convert_fuzzer outcomes: NesToBin too large %zu, not iNES "
                 "%zu, too short %zu, split %zu, single %zu; NromToMmc3 not "
                 "iNES %zu, too short %zu, not NROM %zu, PRG size %zu, one "
                 "bank %zu, two banks %zu\n",
                 nesTooLarge, nesNotInes, nesTooShort, nesSplit, nesSingle, nromNotInes, nromTooShort, nromNotNrom,
                 nromPrgSize, nromOneBank, nromTwoBanks);
  }
} tally;

// The refusal text when refused, else empty and *outputs set; both point
// into conversion.
std::string_view Outcome(const Conversion& conversion, const std::vector<Output>** outputs) {
  if (const auto* refusal = std::get_if<Refusal>(&conversion)) {
    FUZZ_CHECK(!refusal->text.empty());
    return refusal->text;
  }
  *outputs = &std::get<std::vector<Output>>(conversion);
  FUZZ_CHECK(!(*outputs)->empty());
  return {};
}

// Whether one of the image's first four bytes differs from "NES" 0x1A;
// an image shorter than that is judged on the bytes it has.
bool BadSignature(std::span<const uint8_t> image) {
  static constexpr uint8_t kSignature[] = {'N', 'E', 'S', 0x1A};
  for (std::size_t i = 0; i < image.size() && i < sizeof kSignature; ++i) {
    if (image[i] != kSignature[i]) return true;
  }
  return false;
}

bool Holds(const Output& output, std::size_t at, std::span<const uint8_t> image, std::size_t from, std::size_t length) {
  if (at + length > output.bytes.size() || from + length > image.size()) return false;
  return length == 0 ||  // an empty output's data() may be null
         std::memcmp(output.bytes.data() + at, image.data() + from, length) == 0;
}

void CheckNesToBin(std::span<const uint8_t> image) {
  const std::vector<Output>* outputs = nullptr;
  const Conversion result = NesToBin(image);
  const std::string_view refusal = Outcome(result, &outputs);
  const std::size_t size = image.size();
  if (size > kMaxNesFileSize) {
    ++tally.nesTooLarge;
    FUZZ_CHECK(refusal == kSizeMismatchText);
    return;
  }
  if (BadSignature(image)) {
    ++tally.nesNotInes;
    FUZZ_CHECK(refusal == kNotInesText);
    return;
  }
  if (size < kInesHeaderSize) {
    ++tally.nesTooShort;
    FUZZ_CHECK(refusal == kTooShortText);
    return;
  }
  const uint8_t flags = image[6];
  if (flags == 0x40 || flags == 0x10) {
    const std::size_t prg = image[4] * std::size_t{16384};
    const std::size_t chr = image[5] * std::size_t{8192};
    if (size < 16 + prg + chr) {
      ++tally.nesTooShort;
      FUZZ_CHECK(refusal == kTooShortText);
      return;
    }
    ++tally.nesSplit;
    FUZZ_CHECK(refusal.empty() && outputs->size() == 2);
    const Output& prgOut = (*outputs)[0];
    const Output& chrOut = (*outputs)[1];
    FUZZ_CHECK(prgOut.suffix == kPrgSuffix && prgOut.bytes.size() == prg);
    FUZZ_CHECK(chrOut.suffix == kChrSuffix && chrOut.bytes.size() == chr);
    FUZZ_CHECK(Holds(prgOut, 0, image, 16, prg));
    FUZZ_CHECK(Holds(chrOut, 0, image, 16 + prg, chr));
    return;
  }
  ++tally.nesSingle;
  FUZZ_CHECK(refusal.empty() && outputs->size() == 1);
  const Output& bin = (*outputs)[0];
  FUZZ_CHECK(bin.suffix == kBinSuffix && bin.bytes.size() == size - 16);
  FUZZ_CHECK(Holds(bin, 0, image, 16, size - 16));
}

void CheckNromToMmc3(std::span<const uint8_t> image) {
  const std::vector<Output>* outputs = nullptr;
  const Conversion result = NromToMmc3(image);
  const std::string_view refusal = Outcome(result, &outputs);
  const std::size_t size = image.size();
  if (BadSignature(image)) {
    ++tally.nromNotInes;
    FUZZ_CHECK(refusal == kNotInesText);
    return;
  }
  if (size < 16) {
    ++tally.nromTooShort;
    FUZZ_CHECK(refusal == kTooShortText);
    return;
  }
  if (image[6] != 0x00 && image[6] != 0x01) {
    ++tally.nromNotNrom;
    FUZZ_CHECK(refusal == kNotNromText);
    return;
  }
  const std::size_t banks = image[4];
  if (banks != 1 && banks != 2) {
    ++tally.nromPrgSize;
    FUZZ_CHECK(refusal == kPrgSizeText);
    return;
  }
  const std::size_t chrAt = 16 + banks * 16384;
  if (size < chrAt + 8192) {
    ++tally.nromTooShort;
    FUZZ_CHECK(refusal == kTooShortText);
    return;
  }
  if (banks == 1) {
    ++tally.nromOneBank;
  } else {
    ++tally.nromTwoBanks;
  }
  FUZZ_CHECK(refusal.empty() && outputs->size() == 2);
  const Output& prgOut = (*outputs)[0];
  const Output& chrOut = (*outputs)[1];
  FUZZ_CHECK(prgOut.suffix == kMmc3PrgSuffix && prgOut.bytes.size() == 131072);
  FUZZ_CHECK(chrOut.suffix == kMmc3ChrSuffix && chrOut.bytes.size() == 131072);
  for (std::size_t slot = 0; slot < 8; ++slot) {
    const std::size_t bank = slot == 7 ? banks - 1 : 0;
    FUZZ_CHECK(Holds(prgOut, slot * 16384, image, 16 + bank * 16384, 16384));
  }
  for (std::size_t slot = 0; slot < 16; ++slot) FUZZ_CHECK(Holds(chrOut, slot * 8192, image, chrAt, 8192));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> image(data, size);
  CheckNesToBin(image);
  CheckNromToMmc3(image);
  return 0;
}
