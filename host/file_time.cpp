// FILETIME to the local date and time of the machine's time zone.
#include "host/file_time.h"

#include <ctime>

namespace {
constexpr long long kTicksPerSecond = 10000000;
constexpr long long kSecondsFrom1601To1970 = 11644473600LL;
}  // namespace

void FileTimeToDateTime(uint64_t fileTime, DateTime* out) {
  if (out == nullptr) return;
  *out = DateTime{};
  // Below 2^64 / 10^7 seconds, so the count fits a signed 64-bit time_t.
  std::time_t seconds =
      static_cast<std::time_t>(fileTime / kTicksPerSecond) - kSecondsFrom1601To1970;
  std::tm local;
  if (localtime_r(&seconds, &local) == nullptr) return;
  out->year = local.tm_year + 1900;
  out->month = local.tm_mon + 1;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second reads as :59
}
