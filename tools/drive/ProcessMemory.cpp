/*
 * Finds a running process by its executable's file name with a Toolhelp snapshot, takes the first
 * module listed for it as the image base, and sums the address-space regions that belong to the
 * allocation starting there. ShowImageMemory chains these steps: process id, then base, then an
 * opened handle. A failure at any of them prints one "not found" line and returns 1.
 */
#include "ProcessMemory.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>

namespace drive {

namespace {

DWORD FindProcess(const std::string& exeName) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  // The name comparison ignores case, and the loop stops at the first match, so if several
  // processes share the name, the first one listed is used; 0 means none matched.
  for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
    if (lstrcmpiA(entry.szExeFile, exeName.c_str()) == 0) found = entry.th32ProcessID;
  CloseHandle(snapshot);
  return found;
}

// The executable is the first module the loader lists.
BYTE* ImageBase(DWORD processId) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  MODULEENTRY32 module = {};
  module.dwSize = sizeof module;
  BYTE* base = Module32First(snapshot, &module) ? module.modBaseAddr : nullptr;
  CloseHandle(snapshot);
  return base;
}

// Every region of the allocation that the loader made for the image, reserved
// or committed: what mapping the executable costs the process's address space.
SIZE_T ImageBytes(HANDLE process, BYTE* base) {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region;
  // The walk goes region by region and stops at the first region from another allocation, or when
  // the query fails. For example, regions of 0x1000 and 0x5000 bytes sharing the base give 0x6000.
  for (BYTE* at = base; VirtualQueryEx(process, at, &region, sizeof region) == sizeof region &&
                        region.AllocationBase == base;
       at += region.RegionSize)
    total += region.RegionSize;
  return total;
}

}  // namespace

int ShowImageMemory(const std::string& exeName) {
  const DWORD processId = FindProcess(exeName);
  BYTE* base = processId ? ImageBase(processId) : nullptr;
  const HANDLE process = base ? OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId) : nullptr;
  if (!process) {
    std::printf("not found: process \"%s\"\n", exeName.c_str());
    return 1;
  }
  PROCESS_MEMORY_COUNTERS counters = {};
  // If this call fails, the counters stay zero and the peak working set prints as 0.
  GetProcessMemoryInfo(process, &counters, sizeof counters);
  std::printf("image-base 0x%08lx\nimage-bytes %lu\npeak-working-set %lu\n",
              static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(base)),
              static_cast<unsigned long>(ImageBytes(process, base)),
              static_cast<unsigned long>(counters.PeakWorkingSetSize));
  CloseHandle(process);
  return 0;
}

}  // namespace drive
