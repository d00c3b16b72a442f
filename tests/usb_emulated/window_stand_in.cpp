// Stands in for the window under quorvel-virtual-cartridge: reaches the
// cartridge exactly as the window does (the system's backend, the link, the
// operations) and knows nothing of the emulation. Detects the cartridge,
// writes an SRAM bank from an image and reads it back; prints the log and
// exits with 0 only when everything went through and the bank came back
// unchanged. Its one argument is a folder for the image and the dump.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/cart_link.h"
#include "link/usb/system_platform.h"
#include "ops/cart_operations.h"
#include "testing/recording_host.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string image = std::string(argv[1]) + "/image.srm";
  const std::string dump = std::string(argv[1]) + "/dump.srm";
  std::vector<char> bytes(link::kSramBankSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 256);
  std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  const auto platform = usb::CreateSystemPipePlatform();
  testing::RecordingHost host;
  link::CartLink link(*platform);
  ops::CartOperations ops(host, link);
  ops::OperationRequest request;
  request.storage = link::Storage::kSram;
  request.sramBank = 7;
  host.openAnswers = {image};
  host.saveAnswers = {dump};
  const bool ok = ops.Detect().done() && ops.WriteFile(request).outcome.done() && ops.Read(request).done();

  for (const std::string& line : host.log) std::printf("%s\n", line.c_str());
  std::ifstream in(dump, std::ios::binary);
  const std::vector<char> back((std::istreambuf_iterator<char>(in)), {});
  return ok && back == bytes ? 0 : 1;
}
