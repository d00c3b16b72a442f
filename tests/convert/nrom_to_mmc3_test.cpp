// ExpandNromToMmc3 on generated images: the bank layout of both outputs for
// one and two PRG banks, the header bytes that count and those that do not,
// and the images it refuses.
#include "tests/convert/convert_fixture.h"

namespace quorvel::convert_test {
namespace {

using convert::kMmc3ChrSuffix;
using convert::kMmc3PrgSuffix;

// One PRG bank (16400 bytes in: the CHR bank): bank 0 in all eight slots.
const std::vector<ExpectedOutput> kFromOneBank = {{kMmc3PrgSuffix, Repeated({16, 16384}, 8)},
                                                  {kMmc3ChrSuffix, Repeated({16400, 8192}, 16)}};

// Two PRG banks: bank 0 in the first seven slots, bank 1 in the last; the
// CHR bank follows bank 1.
std::vector<ExpectedOutput> FromTwoBanks() {
  std::vector<Slice> prg = Repeated({16, 16384}, 7);
  prg.push_back({16400, 16384});
  return {{kMmc3PrgSuffix, prg}, {kMmc3ChrSuffix, Repeated({32784, 8192}, 16)}};
}

using NromToMmc3Test = ConverterTableTest;

TEST_P(NromToMmc3Test, ExpandsOrRefuses) { Check(&convert::ExpandNromToMmc3); }

const std::string_view kNotNrom = convert::kNotNromText;
const std::string_view kPrgSize = convert::kPrgSizeText;
const std::string_view kShort = convert::kTooShortText;

INSTANTIATE_TEST_SUITE_P(
    Table, NromToMmc3Test,
    ::testing::Values(ConverterCase{"OneBank", 24592, 1, 1, 0x00, {}, kFromOneBank},
                      ConverterCase{"TwoBanks", 40976, 2, 1, 0x00, {}, FromTwoBanks()},
                      ConverterCase{"VerticalMirroring", 24592, 1, 1, 0x01, {}, kFromOneBank},
                      ConverterCase{"TwoBanksVertical", 40976, 2, 1, 0x01, {}, FromTwoBanks()},
                      // Byte 5 is not read; what follows the first CHR bank is ignored.
                      ConverterCase{"ByteFiveIgnored", 24592, 1, 0, 0x00, {}, kFromOneBank},
                      ConverterCase{"SecondChrBankIgnored", 24592 + 8192, 1, 2, 0x00, {}, kFromOneBank},
                      ConverterCase{"SurplusIgnored", 40976 + 100000, 2, 7, 0x01, {}, FromTwoBanks()},
                      // Not mapper 0 with plain mirroring, on images that would expand.
                      ConverterCase{"Flags02", 24592, 1, 1, 0x02, kNotNrom, {}},
                      ConverterCase{"Flags04", 24592, 1, 1, 0x04, kNotNrom, {}},
                      ConverterCase{"Flags10", 24592, 1, 1, 0x10, kNotNrom, {}},
                      ConverterCase{"Flags40", 24592, 1, 1, 0x40, kNotNrom, {}},
                      ConverterCase{"NotNromHeaderOnly", 16, 1, 1, 0x40, kNotNrom, {}},
                      // A PRG size the layout has no place for.
                      ConverterCase{"NoPrgBank", 24592, 0, 1, 0x00, kPrgSize, {}},
                      ConverterCase{"ThreePrgBanks", 65552, 3, 1, 0x00, kPrgSize, {}},
                      ConverterCase{"MaxPrgBanks", 24592, 255, 1, 0x00, kPrgSize, {}},
                      // Too short for the header or for the banks that are copied.
                      ConverterCase{"Empty", 0, 0, 0, 0x00, kShort, {}},
                      ConverterCase{"ShorterThanHeader", 15, 1, 1, 0x00, kShort, {}},
                      ConverterCase{"HeaderOnly", 16, 1, 1, 0x00, kShort, {}},
                      ConverterCase{"OneBankByteShort", 24591, 1, 1, 0x00, kShort, {}},
                      ConverterCase{"TwoBanksByteShort", 40975, 2, 1, 0x00, kShort, {}},
                      ConverterCase{"TwoBanksSizedForOne", 24592, 2, 1, 0x00, kShort, {}}),
    CaseName);

}  // namespace
}  // namespace quorvel::convert_test
