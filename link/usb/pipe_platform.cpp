/*
 * Turns a status into text held in string literals, so the returned view stays valid for the whole
 * run.
 */
#include "link/usb/pipe_platform.h"

namespace quorvel::usb {

std::string_view IoStatusName(IoStatus status) {
  switch (status) {
    case IoStatus::kOk: return "ok";
    case IoStatus::kTimeout: return "timeout";
    case IoStatus::kDeviceGone: return "device gone";
    case IoStatus::kAccessDenied: return "access denied";
    case IoStatus::kBusy: return "in use by another program";
    case IoStatus::kNotFound: return "not found";
    case IoStatus::kShort: return "short transfer";
    case IoStatus::kOther: return "error";
  }
  // Reached only by a value outside the enumerators, which then reads like kOther.
  return "error";
}

}  // namespace quorvel::usb
