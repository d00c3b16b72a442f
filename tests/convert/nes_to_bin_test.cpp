// ConvertNesToBin on generated images: which path each header takes, the
// bytes that land in each output, the size limit and the short images.
#include "tests/convert/convert_fixture.h"

namespace quorvel::convert_test {
namespace {

using convert::kBinSuffix;
using convert::kChrSuffix;
using convert::kPrgSuffix;

constexpr std::size_t kHeader = 16;
constexpr std::size_t kPrg = 16384;
constexpr std::size_t kChr = 8192;

// The split path's two outputs: PRG from offset 16, CHR right after it.
std::vector<ExpectedOutput> Split(std::size_t prgBanks, std::size_t chrBanks) {
  return {{kPrgSuffix, {{kHeader, prgBanks * kPrg}}}, {kChrSuffix, {{kHeader + prgBanks * kPrg, chrBanks * kChr}}}};
}
// The single-file path's output: everything after the header.
std::vector<ExpectedOutput> Single(std::size_t size) { return {{kBinSuffix, {{kHeader, size - kHeader}}}}; }

using NesToBinTest = ConverterTableTest;

TEST_P(NesToBinTest, ConvertsOrRefuses) { Check(&convert::ConvertNesToBin); }

const std::string_view kSize = convert::kSizeMismatchText;
const std::string_view kShort = convert::kTooShortText;

INSTANTIATE_TEST_SUITE_P(Table, NesToBinTest,
                         ::testing::Values(
                             // The size limit, on both paths; the split image fills it exactly.
                             ConverterCase{"LargestSingle", 786448, 1, 1, 0x00, {}, Single(786448)},
                             ConverterCase{"LargestSplit", 786448, 32, 32, 0x40, {}, Split(32, 32)},
                             ConverterCase{"OneOverLimit", 786449, 1, 1, 0x00, kSize, {}},
                             ConverterCase{"OneOverLimitSplit", 786449, 1, 1, 0x40, kSize, {}},
                             // Byte 6 exactly 0x40 (MMC3) or 0x10 (MMC1) splits.
                             ConverterCase{"SplitMmc3", 16 + 262144 + 131072, 16, 16, 0x40, {}, Split(16, 16)},
                             ConverterCase{"SplitMmc1", 16 + 2 * kPrg + kChr, 2, 1, 0x10, {}, Split(2, 1)},
                             ConverterCase{"SplitWithoutChr", 16 + 2 * kPrg, 2, 0, 0x10, {}, Split(2, 0)},
                             ConverterCase{"SplitDropsSurplus", 16 + kPrg + kChr + 1000, 1, 1, 0x40, {}, Split(1, 1)},
                             // Any other byte 6 keeps everything after the header, whatever
                             // bytes 4 and 5 claim.
                             ConverterCase{"Single00", 16 + kPrg + kChr, 1, 1, 0x00, {}, Single(16 + kPrg + kChr)},
                             ConverterCase{"Single01", 5000, 1, 1, 0x01, {}, Single(5000)},
                             ConverterCase{"Single41", 5000, 2, 2, 0x41, {}, Single(5000)},
                             ConverterCase{"Single42", 40000, 2, 1, 0x42, {}, Single(40000)},
                             ConverterCase{"Single12", 17, 9, 9, 0x12, {}, Single(17)},
                             ConverterCase{"HeaderOnly", 16, 1, 1, 0x00, {}, Single(16)},
                             ConverterCase{"SplitNoBanks", 16, 0, 0, 0x40, {}, Split(0, 0)},
                             // Shorter than the header, or than the banks a split copies.
                             ConverterCase{"Empty", 0, 0, 0, 0x00, kShort, {}},
                             ConverterCase{"ShorterThanHeader", 15, 1, 1, 0x00, kShort, {}},
                             ConverterCase{"SplitHeaderOnly", 16, 1, 0, 0x10, kShort, {}},
                             ConverterCase{"SplitOneByteShort", 16 + kPrg + kChr - 1, 1, 1, 0x40, kShort, {}},
                             ConverterCase{"SplitClaimsMoreThanLimit", 786448, 255, 255, 0x40, kShort, {}}),
                         CaseName);

}  // namespace
}  // namespace quorvel::convert_test
