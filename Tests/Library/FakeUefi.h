// A fake system table for library tests: pool and page memory with accounting and failure
// injection, variables, configuration tables, and the event calls UefiLib makes.
#pragma once
#include <Uefi.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct FAKE_VARIABLE {
  std::vector<uint8_t> Data;
  EFI_STATUS ReadStatus = EFI_SUCCESS;  // answered by the read that follows the size probe
};

struct FAKE_EVENT_CALL {
  std::string Service;
  EFI_EVENT Event;
};

class FAKE_UEFI {
 public:
  FAKE_UEFI();   // installs itself as gST/gBS/gRT
  ~FAKE_UEFI();  // restores the previous tables
  FAKE_UEFI(const FAKE_UEFI &) = delete;
  FAKE_UEFI &operator=(const FAKE_UEFI &) = delete;

  static FAKE_UEFI &Active();

  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data,
                   EFI_STATUS ReadStatus = EFI_SUCCESS);
  void AddConfigurationTable(const EFI_GUID &Guid, VOID *Table);

  // Pool and page blocks currently allocated, by address, with their sizes.
  std::map<const void *, size_t> Pools;
  std::map<const void *, size_t> Pages;
  std::vector<EFI_MEMORY_TYPE> PoolTypes;
  std::vector<EFI_MEMORY_TYPE> PageTypes;
  int FailAllocationAfter = -1;  // allocations that still succeed; -1: all succeed
  int FreeErrors = 0;            // frees of blocks that are not allocated
  std::vector<std::vector<uint8_t>> FreedPools;  // each freed pool block's bytes at its free

  std::map<std::pair<std::u16string, std::string>, FAKE_VARIABLE> Variables;
  int GetVariableCalls = 0;

  std::vector<EFI_CONFIGURATION_TABLE> Tables;

  std::vector<FAKE_EVENT_CALL> EventCalls;
  EFI_STATUS CreateEventStatus = EFI_SUCCESS;
  EFI_STATUS RegisterNotifyStatus = EFI_SUCCESS;
  UINT32 LastEventType = 0;
  EFI_TPL LastEventTpl = 0;
  EFI_EVENT_NOTIFY LastNotify = nullptr;
  VOID *LastNotifyContext = nullptr;
  EFI_GUID LastNotifyGuid = {};

  // HandleProtocol answers for the device-path protocol.
  std::map<EFI_HANDLE, VOID *> DevicePaths;

  EFI_SYSTEM_TABLE SystemTable = {};
  EFI_BOOT_SERVICES BootServices = {};
  EFI_RUNTIME_SERVICES RuntimeServices = {};

 private:
  EFI_SYSTEM_TABLE *SavedSt;
  EFI_BOOT_SERVICES *SavedBs;
  EFI_RUNTIME_SERVICES *SavedRt;
  int EventCounter = 0;
  friend struct FAKE_UEFI_SERVICES;
};
