/*
 * Every failure line goes through one flushing writer and is kept in the report without its
 * newline; a refusal is an ordinary failure plus a flag.
 */
#include "cli/output.h"

#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace quorvel::cli {

void Print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void SetBinaryMode([[maybe_unused]] std::FILE* stream) {
#ifdef _WIN32
  _setmode(_fileno(stream), _O_BINARY);
#endif
}

std::string ReasonOf(const std::error_code& error) {
  // A zero code's own message would speak of success in the middle of an error line.
  std::string reason = error ? error.message() : "unknown error";
  // Strips one character per turn, so "Denied.\r\n" ends as "Denied"; back() needs the empty check
  // first.
  while (!reason.empty() &&
         (reason.back() == '.' || reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
    reason.pop_back();
  return reason;
}

void Fail(CommandReport& report, std::FILE* stream, std::string kind, const std::string& line) {
  Print(stream, line + "\n");
  report.errorKind = std::move(kind);
  report.errorText = line;
}

void FailRefused(CommandReport& report, std::FILE* stream, std::string kind, const std::string& line) {
  Fail(report, stream, std::move(kind), line);
  report.refused = true;
}

}  // namespace quorvel::cli
