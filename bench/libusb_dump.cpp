// quorvel-bench-libusb-dump: the least a program can do to dump the 8 MiB PRG
// flash through libusb, for the benchmark to measure quorvel-cli against: it
// opens the first device of the cartridge's vendor and product, claims
// interface 0, sends the address 0 and then, 4096 times, the read command and
// reads its block, writing each block to FILE as it comes (unbuffered, as
// quorvel-cli's dump does). No device paths, no checks beyond the transfer's
// own result, no log.
//
// Usage: quorvel-bench-libusb-dump FILE
#include <libusb.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::uint16_t kVendor = 0x0a3c;
constexpr std::uint16_t kProduct = 0x0004;
constexpr unsigned char kEndpointIn = 0x81;
constexpr unsigned char kEndpointOut = 0x02;
constexpr int kBlocks = 4096;
constexpr unsigned kTimeoutMs = 5000;

bool Bulk(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int size) {
  int moved = 0;
  return libusb_bulk_transfer(handle, endpoint, data, size, &moved, kTimeoutMs) == 0 && moved == size;
}

int Dump(libusb_device_handle* handle, std::FILE* file) {
  std::array<unsigned char, 64> address{};
  unsigned char command = 0xBA;  // set the address
  if (!Bulk(handle, kEndpointOut, &command, 1) || !Bulk(handle, kEndpointOut, address.data(), 64)) return 1;
  std::array<unsigned char, 2048> block{};
  for (int i = 0; i < kBlocks; ++i) {
    command = 0x1A;  // read a PRG block
    if (!Bulk(handle, kEndpointOut, &command, 1) || !Bulk(handle, kEndpointIn, block.data(), 2048)) return 1;
    if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: quorvel-bench-libusb-dump FILE\n", stderr);
    return 2;
  }
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return 1;
  libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, kVendor, kProduct);
  int status = 1;
  if (handle != nullptr) {
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (libusb_claim_interface(handle, 0) == 0) {
      if (std::FILE* file = std::fopen(argv[1], "wb")) {
        std::setvbuf(file, nullptr, _IONBF, 0);
        status = Dump(handle, file);
        if (std::fclose(file) != 0) status = 1;
      }
      libusb_release_interface(handle, 0);
    }
    libusb_close(handle);
  }
  libusb_exit(context);
  if (status != 0) std::fputs("quorvel-bench-libusb-dump: the dump failed\n", stderr);
  return status;
}
