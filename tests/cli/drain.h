// The in-process command tests give the commands temporary files for their
// streams and read them back afterwards.
#pragma once

#include <cstdio>
#include <string>

namespace quorvel::cli {

// Everything written to the temporary file, which is then closed.
inline std::string Drain(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text;
}

}  // namespace quorvel::cli
