// Facts about the machine and the environment, read from Linux: physical memory from sysinfo(2)
// and /proc/meminfo, processor cores from the CPU topology in sysfs, the temporary directory from
// $TMPDIR, and the user's language from the POSIX locale variables.
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// Total installed physical memory in bytes; 0 when it cannot be read.
std::uint64_t SystemTotalPhysicalMemory();
// Memory available to new allocations without swapping (MemAvailable); 0 when unknown.
std::uint64_t SystemAvailablePhysicalMemory();
// Number of distinct processor cores (not hardware threads) this process may run on; 0 when the
// topology cannot be read.
int SystemProcessorCoreCount();
// The system's temporary directory ($TMPDIR when set, else /tmp), ending with a '/'.
std::string SystemTempDirectory();
// True when the processor has the MMX instruction set (always false off x86).
bool SystemHasMMX();

}  // namespace lumora
