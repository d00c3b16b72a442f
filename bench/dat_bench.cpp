/*
 * Writes two generated DAT files into a temporary folder, reads each back with convert::ReadDat
 * for the given number of rounds, and prints the median time and how far resident memory rose.
 * WriteDat frames what a generator function prints with the DAT's header and closing tag, and each
 * file is written once, outside the timed part. The memory figures come from /proc/self and need a
 * fixed order: reset the peak, note the resident size, read the DAT, then ask for the peak. The
 * folder is removed at the end.
 */
#include "bench/dat_bench.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "bench/link_loop.h"
#include "convert/dat.h"

namespace quorvel::bench {

namespace {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 where there is
// none.
std::uint64_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The colon keeps a field from matching a longer name that begins alike. std::stoull skips the
  // blanks and stops at the unit, and the kernel counts in kB: "VmRSS:   2048 kB" gives 2048 *
  // 1024 = 2097152.
  while (std::getline(status, line))
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// Starts the process's peak of resident memory anew from what it holds now;
// false where the system cannot.
bool ResetResidentPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The stream buffers the digit, so the kernel sees it only here; without the flush, good() would
  // answer before the write could fail.
  clear.flush();
  return clear.good();
}

void WriteDat(const std::string& path, const std::function<void(std::FILE*)>& games) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  std::fputs(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n<header><name>Bench</name></header>\n",
      file);
  games(file);
  std::fputs("</datafile>\n", file);
  std::fclose(file);
}

// 10,000 games of 100 entries that give a size and a CRC32 each.
void SmallEntries(std::FILE* file) {
  std::uint32_t crc = 0x2265b1f5;
  std::uint64_t size = 24576;
  for (int game = 0; game < 10000; ++game) {
    std::fprintf(file, "<game name=\"g%d\">", game);
    // Both values run on from game to game. The sizes climb 24576, 32768 and so on to
    // 8,192,016,384 for the last of the million entries, which is past 32 bits; the CRC's
    // arithmetic wraps modulo 2^32.
    for (int rom = 0; rom < 100; ++rom, crc = crc * 1664525 + 1013904223, size += 8192)
      std::fprintf(file, "<rom size=\"%" PRIu64 "\" crc=\"%08" PRIx32 "\"/>", size, crc);
    std::fputs("</game>\n", file);
  }
}

// 40,000 games with a description and one entry of every checksum and a
// status, as No-Intro writes them.
void NoIntroGames(std::FILE* file) {
  std::uint32_t seed = 1;
  const auto hex = [&](int digits) {
    std::string text;
    // The top four bits of the state pick the digit (0 to 15), and the state then moves on, so
    // successive checksums continue one sequence instead of repeating.
    for (int i = 0; i < digits; ++i, seed = seed * 1664525 + 1013904223) text += "0123456789ABCDEF"[seed >> 28];
    return text;
  };
  for (int game = 0; game < 40000; ++game) {
    const std::string name = "Some Game Title Number " + std::to_string(game) + " (USA) (Rev 1)";
    std::fprintf(file,
                 "\t<game name=\"%s\">\n\t\t<description>%s</description>\n\t\t<rom name=\"%s.nes\" size=\"%d\" "
                 "crc=\"%s\" md5=\"%s\" sha1=\"%s\" status=\"verified\"/>\n\t</game>\n",
                 name.c_str(), name.c_str(), name.c_str(), 40960 + game, hex(8).c_str(), hex(32).c_str(),
                 hex(40).c_str());
  }
}

}  // namespace

void RunDatBench(int rounds) {
  if (!convert::DatSupported()) return;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvel-bench-dat";
  std::filesystem::create_directories(dir);
  const struct {
    const char* what;
    std::string path;
    void (*games)(std::FILE*);
  } dats[] = {{"1,000,000 small entries", (dir / "small.dat").string(), SmallEntries},
              {"40,000 No-Intro games", (dir / "games.dat").string(), NoIntroGames}};
  std::printf("DAT read, median of %d rounds; peak resident memory above the start\n", rounds);
  for (const auto& dat : dats) {
    WriteDat(dat.path, dat.games);
    const auto fileSize = static_cast<double>(std::filesystem::file_size(dat.path));
    std::vector<double> seconds;
    double peak = 0;
    std::size_t entries = 0;
    for (int round = 0; round < rounds; ++round) {
      const bool resets = ResetResidentPeak();
      const auto before = static_cast<double>(StatusBytes("VmRSS"));
      const double start = Now();
      const auto read = convert::ReadDat(dat.path);
      seconds.push_back(Now() - start);
      // Taken from the first round alone: memory that the allocator keeps after a read would raise
      // the starting size of later rounds and hide part of the growth. With 20 MB before and a
      // peak of 320 MB, a file of 100 MB is reported as 300.0 MB and 3.00 times the file. Where
      // the peak cannot be reset, it stays 0.
      if (resets && round == 0) peak = static_cast<double>(StatusBytes("VmHWM")) - before;
      if (const auto* entriesRead = std::get_if<convert::Dat>(&read)) {
        entries = entriesRead->roms().size();
      } else {
        std::fprintf(stderr, "%s\n", std::get<convert::DatError>(read).text.c_str());
      }
    }
    std::printf("  %s (%.1f MB, %zu entries read): %.3f s, peak %.1f MB, %.2f times the file\n", dat.what,
                fileSize / 1e6, entries, Median(seconds), peak / 1e6, peak / fileSize);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace quorvel::bench
