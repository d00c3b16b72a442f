// The cartridge's command set and the sizes of its transfers.
//
// Each command is one byte sent on the outgoing pipe as a transfer of its own,
// followed by exactly one payload transfer. The high hexadecimal digit names
// the storage (1 PRG, 2 CHR, 3 SRAM), the low digit the action (A read,
// 5 write, E erase).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::link {

inline constexpr std::size_t kBlockSize = 2048;  // every data transfer
inline constexpr std::size_t kPacketSize = 64;   // every control transfer

inline constexpr std::uint32_t kSramBankSize = 8192;
inline constexpr int kSramBankCount = 32;
inline constexpr std::uint32_t kFlashSize = 8 * 1024 * 1024;  // PRG and CHR each, as addressed

// 64 out: bytes 0-3 the address, little-endian; 4-63 zero.
inline constexpr std::uint8_t cmdSetAddress = 0xBA;
// 64 out: the cartridge keeps them. 64 in: it returns them unchanged.
inline constexpr std::uint8_t cmdEchoLoad = 0xDA;
inline constexpr std::uint8_t cmdEchoFetch = 0xCA;
// 2048 in from the current address, which then advances by 2048.
inline constexpr std::uint8_t cmdReadPrg = 0x1A;
inline constexpr std::uint8_t cmdReadChr = 0x2A;
inline constexpr std::uint8_t cmdReadSram = 0x3A;
// 2048 out, programmed at the current address, which then advances by 2048.
inline constexpr std::uint8_t cmdWritePrg = 0x15;
inline constexpr std::uint8_t cmdWriteChr = 0x25;
inline constexpr std::uint8_t cmdWriteSram = 0x35;
// 64 out, all zero: erases the whole flash within 45 seconds.
inline constexpr std::uint8_t cmdErasePrg = 0x1E;
inline constexpr std::uint8_t cmdEraseChr = 0x2E;
// 64 out, the address packet of the cmdSetAddress just before: erases the
// SRAM bank at that address within 2 seconds.
inline constexpr std::uint8_t cmdEraseSram = 0x3E;

}  // namespace quorvel::link
