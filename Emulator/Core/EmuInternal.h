// Internal state of an emulated boot, shared by the service implementations of the core.
#pragma once

#include "Emulator.h"

#include <deque>
#include <list>

// Raised by the Exit boot service; StartImage of that image catches it.
struct EMU_IMAGE_EXIT {
  EFI_HANDLE ImageHandle;
  EFI_STATUS Status;
};

struct EMU_OPEN_RECORD {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};

struct EMU_INTERFACE {
  EFI_GUID Protocol;
  VOID *Interface;
  std::vector<EMU_OPEN_RECORD> Opens;
  UINT64 InstallOrder;  // LocateProtocol and ByProtocol searches answer in this order
};

struct EMU_HANDLE {
  UINT64 Signature;
  UINT64 Serial;                        // creation order
  std::vector<EMU_INTERFACE> Interfaces; // installation order
};
inline constexpr UINT64 EMU_HANDLE_SIGNATURE = SIGNATURE_64('E', 'M', 'U', 'H', 'A', 'N', 'D', 'L');

struct EMU_NOTIFY_REGISTRATION {
  UINT64 Signature;
  EFI_GUID Protocol;
  EFI_EVENT Event;
  std::deque<std::pair<EFI_HANDLE, VOID *>> Pending;  // installed since the last locate
};
inline constexpr UINT64 EMU_REGISTRATION_SIGNATURE = SIGNATURE_64('E', 'M', 'U', 'R', 'E', 'G', 'N', 'T');

struct EMU_EVENT {
  UINT64 Signature;
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY NotifyFunction;
  VOID *NotifyContext;
  std::optional<EFI_GUID> Group;
  bool Signaled = false;
  bool Queued = false;
  UINT64 QueueOrder = 0;
  // Timer
  UINT64 TriggerTime = 0;  // virtual 100 ns ticks; 0 = not armed
  UINT64 Period = 0;
};
inline constexpr UINT64 EMU_EVENT_SIGNATURE = SIGNATURE_64('E', 'M', 'U', 'E', 'V', 'E', 'N', 'T');

struct EMU_IMAGE {
  std::string Name;
  std::string ModulePath;   // the private copy that was dlopen()ed
  void *Module = nullptr;
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage{};
  std::vector<UINT8> FilePath;          // relative to the device (FW-file or file-path node)
  std::vector<UINT8> FullPath;          // the loaded-image device path
  bool Started = false;
  bool Running = false;
  std::vector<CHAR16> ExitData;
};

struct EMU_POOL_BLOCK {
  UINTN Size;
  EFI_MEMORY_TYPE Type;
};

struct EMU_PAGE_BLOCK {
  UINTN Pages;
  EFI_MEMORY_TYPE Type;
};

struct EMU_BOOT_STATE {
  EMU_BOOT_STATE(EMU_MACHINE &M, EMU_BOOT &B) : Machine(M), Boot(B) {}

  EMU_MACHINE &Machine;
  EMU_BOOT &Boot;
  bool Running = true;
  std::optional<EMU_RESET_RECORD> Reset;
  EMU_LOG Log;

  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};
  std::vector<EFI_CONFIGURATION_TABLE> ConfigTables;
  std::vector<CHAR16> FirmwareVendor;

  // Memory
  std::map<void *, EMU_POOL_BLOCK> Pool;
  std::map<EFI_PHYSICAL_ADDRESS, EMU_PAGE_BLOCK> Pages;
  UINTN MemoryMapKey = 1;
  bool KeepFreedMemory = false;
  std::vector<std::vector<UINT8>> FreedMemory;  // last contents of freed blocks (KeepFreedMemory)

  // Handles and protocols
  std::list<std::unique_ptr<EMU_HANDLE>> Handles;  // creation order
  UINT64 NextHandleSerial = 1;
  std::list<std::unique_ptr<EMU_NOTIFY_REGISTRATION>> Registrations;
  EFI_HANDLE CoreHandle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL CoreLoadedImage{};
  EFI_HANDLE FvHandle = nullptr;
  std::vector<UINT8> FvDevicePath;
  unsigned InstallMultipleCalls = 0;

  // Events and TPL
  std::list<std::unique_ptr<EMU_EVENT>> Events;
  EFI_TPL Tpl = TPL_APPLICATION;
  UINT64 NextQueueOrder = 1;
  UINT64 VirtualTime = 0;  // 100 ns ticks since boot start

  // Images
  std::map<EFI_HANDLE, std::unique_ptr<EMU_IMAGE>> Images;
  std::vector<std::unique_ptr<EMU_IMAGE>> RetiredImages;  // failed starts: mapped until boot end
  std::vector<EFI_HANDLE> RunningImages;                  // StartImage nesting
  std::string ImageTempDir;

  // Console (ConOut, StdErr, ConIn and the extended input)
  std::unique_ptr<EMU_CONSOLE> Console;

  // Time and counters
  UINT32 MonotonicLow = 0;

  // Components
  std::vector<std::pair<std::string, std::shared_ptr<void>>> Attachments;
  std::vector<std::function<void()>> AtEnd;

  // Helpers used across the service files.
  EMU_HANDLE *ValidHandle(EFI_HANDLE Handle) const;
  EMU_EVENT *ValidEvent(EFI_EVENT Event) const;
  EMU_INTERFACE *FindInterface(EMU_HANDLE &Handle, const EFI_GUID &Protocol);
  bool Hidden(const EFI_GUID &Guid) const { return Machine.Faults().IsHidden(Guid); }
  EFI_STATUS InstallOne(EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface, bool Notify);
  EFI_STATUS UninstallOne(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface);
  void NotifyInstalled(const EFI_GUID &Protocol, EFI_HANDLE Handle, VOID *Interface);
  void SignalOne(EMU_EVENT &Event);
  void SignalGroup(const EFI_GUID &Group);
  void DispatchAbove(EFI_TPL Tpl);  // runs queued notifications whose TPL is above Tpl
  void AdvanceTime(UINT64 Ticks);
  EFI_STATUS Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);  // pool, with accounting
  void UpdateTableCrcs();
  [[noreturn]] void ResetNow(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, VOID *Data);
  void LogProtocol(const char *What, const EFI_GUID &Protocol, EFI_HANDLE Handle);
  std::string HandleName(EFI_HANDLE Handle) const;
  void EndBoot();
};

// The boot whose services are being called (one at a time per process).
EMU_BOOT_STATE &EmuActive();
EMU_BOOT_STATE *EmuActiveOrNull();
void EmuSetActive(EMU_BOOT_STATE *State);

// Fill the slots of the tables, per service area.
void EmuInitMemoryServices(EFI_BOOT_SERVICES &Bs);
void EmuInitProtocolServices(EFI_BOOT_SERVICES &Bs);
void EmuInitEventServices(EFI_BOOT_SERVICES &Bs);
void EmuInitImageServices(EFI_BOOT_SERVICES &Bs);
void EmuInitMiscServices(EFI_BOOT_SERVICES &Bs);
void EmuInitRuntimeServices(EFI_RUNTIME_SERVICES &Rt);
void EmuInitConsole(EMU_BOOT_STATE &State);

// Images
EFI_STATUS EmuLoadImageFile(EMU_BOOT_STATE &State, EFI_HANDLE Parent, const std::string &ModulePath,
                            const std::string &Name, EFI_HANDLE DeviceHandle, const std::vector<UINT8> &FilePath,
                            EFI_HANDLE *ImageHandle);
EFI_STATUS EmuStartImage(EMU_BOOT_STATE &State, EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
void EmuUnloadAllImages(EMU_BOOT_STATE &State);
// The module of a name or path (EmuFindImageFile) and the image name it gives; empty when absent.
std::string EmuResolveImagePath(const std::string &NameOrPath, std::string *Name, std::string *Error = nullptr);
std::string EmuResolveImageGuid(const EFI_GUID &FileGuid, std::string *Name);

// Variables (UEFI rules over the machine's store)
EFI_STATUS EmuGetVariable(EMU_BOOT_STATE &State, CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                          VOID *Data);
EFI_STATUS EmuSetVariable(EMU_BOOT_STATE &State, CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                          VOID *Data);

// Why SetVariable could never have stored a variable with these attributes; empty when it could.
std::string EmuStoredAttributesProblem(UINT32 Attributes);

// Store file. A symbolic link is followed: the file it names is the one replaced.
bool EmuWriteStoreFile(const std::string &Path, const EMU_VARIABLE_STORE &Store, const std::array<UINT8, 256> &Cmos,
                       EMU_FAULTS &Faults, std::string &Error);
// FALSE with a message when the file is unreadable, not a regular file, empty or corrupt, or
// missing and CreateIfMissing is not set (a missing file with it set is an empty store).
// Removes temporary files that interrupted writes of this store left behind.
bool EmuReadStoreFile(const std::string &Path, bool CreateIfMissing, EMU_VARIABLE_STORE &Store,
                      std::array<UINT8, 256> &Cmos, std::string &Error);

// A profile number: a JSON number or a string ("0x1F"); throws std::runtime_error naming What.
UINT64 EmuProfileNumber(const nlohmann::json &Value, const char *What);

// Built-in profile text.
extern const char *const gEmuDefaultProfileJson;
