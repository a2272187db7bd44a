// Implementation of the machine facts declared in sysinfo.h.
#include "platform/sysinfo.h"

#include <sched.h>
#include <sys/sysinfo.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace lumora {

namespace {

// When the file can't be opened or is empty, value keeps what the caller put in it, so callers
// preload a fallback and may ignore the result.
bool read_int_file(const std::string& path, int& value) {
  std::ifstream in(path);
  return static_cast<bool>(in >> value);
}

}  // namespace

std::uint64_t SystemTotalPhysicalMemory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes; widening it first keeps the product in 64 bits even
  // where unsigned long has 32.
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

std::uint64_t SystemAvailablePhysicalMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kib = 0;
    // The key is read with its colon, and the figure is in KiB: "MemAvailable: 2048 kB" gives
    // 2097152.
    if (fields >> key >> kib && key == "MemAvailable:") return kib * 1024;
  }
  // Reached only if no MemAvailable line was parsed; freeram leaves out reclaimable page cache, so
  // this estimate tends to be lower.
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  return static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
}

int SystemProcessorCoreCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 0;
  // Hardware threads of one core share (package, core id); count each core once.
  std::set<std::pair<int, int>> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    // Without readable topology a CPU counts as a core of its own, as its number stands in for the
    // core id. Two CPUs that both read (0, 0) add one entry.
    int package = 0, core = cpu;
    read_int_file(topology + "physical_package_id", package);
    read_int_file(topology + "core_id", core);
    cores.emplace(package, core);
  }
  return static_cast<int>(cores.size());
}

std::string SystemTempDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
  // dir can't be empty here, because an empty TMPDIR was replaced by /tmp, so back() is valid.
  if (dir.back() != '/') dir += '/';
  return dir;
}

bool SystemHasMMX() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("mmx");
#else
  return false;
#endif
}

}  // namespace lumora
