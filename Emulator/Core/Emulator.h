// The emulated UEFI core: a persistent machine (profile, NV store, CMOS, CPU model) and the
// boots run on it. Host C++ only; images reach it through the tables of the system table.
//
// Typical test:
//   auto Machine = EMU_MACHINE::Create();              // default profile, in-memory store
//   auto Boot = Machine->StartBoot();                  // core services + components
//   EXPECT_EQ(Boot->RunImage("SetupPages"), EFI_SUCCESS);
//   Boot->SignalEndOfDxe();
//   EXPECT_EQ(Boot->Allocations().PoolCount, 0u);
//   Boot->End();                                       // or ~EMU_BOOT
//   auto Next = Machine->StartBoot();                  // NV variables and CMOS survive
#pragma once

#include <Uefi.h>
#include <Library/HostMachineBridge.h>

#include "EmuConsole.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class EMU_MACHINE;
class EMU_BOOT;

// ---------------------------------------------------------------------------------------------
// Small helpers shared by the core, its components and tests.

std::string EmuGuidToString(const EFI_GUID &Guid);                          // "8be4df61-93ca-..."
std::optional<EFI_GUID> EmuGuidFromString(const std::string &Text);
bool EmuGuidEqual(const EFI_GUID &A, const EFI_GUID &B);
struct EMU_GUID_LESS {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const;
};
// The name a GUID is known by in the log ("gEfiDevicePathProtocolGuid"), or its text form. The
// names are one table (GuidNames.cpp): every GUID our headers declare.
std::string EmuGuidName(const EFI_GUID &Guid);
const std::map<EFI_GUID, std::string, EMU_GUID_LESS> &EmuGuidNames();
std::string EmuStatusToString(EFI_STATUS Status);                            // "EFI_NOT_FOUND"
// Text for display, logs and arguments: the lossy rule of TextConversion.h (U+FFFD, never fails).
std::string EmuUtf8FromUcs2(const CHAR16 *Text);                             // NULL-safe
std::string EmuUtf8FromUcs2(const std::u16string &Text);
std::u16string EmuUcs2FromUtf8(const std::string &Text);
UINT32 EmuCrc32(const void *Data, size_t Size);                              // IEEE 802.3
std::string EmuHexBytes(const void *Data, size_t Size);                      // "4F 4B 5A A5"
std::string EmuVariableAttributesText(UINT32 Attributes);                    // "NV+RT+BS"
std::optional<UINT32> EmuVariableAttributesFromText(const std::string &Text); // "NV+BS+RT", any order
std::optional<std::vector<UINT8>> EmuBytesFromHex(const std::string &Text);  // "4F 4B", "0x4f4b"
// Lines of 16 bytes as the UEFI Shell dumps them: "00000000: 4F 4B ..-.. *OK..*".
std::string EmuHexDump(const void *Data, size_t Size, const std::string &Indent = "  ");
// Byte size of a device path including its end node; 0 when malformed within MaxSize.
size_t EmuDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t MaxSize = 0x10000);
std::vector<UINT8> EmuFileDevicePath(const EFI_GUID &FileGuid);              // FW-file node + end
std::vector<UINT8> EmuFilePathDevicePath(const std::u16string &Path);        // file-path node + end

// ---------------------------------------------------------------------------------------------
// Boot log.

enum class EMU_LOG_KIND { Image, Protocol, Variable, ConfigTable, Event, Reset, Console, Fault, Note };

struct EMU_LOG_ENTRY {
  EMU_LOG_KIND Kind;
  std::string Text;
};

class EMU_LOG {
public:
  void Add(EMU_LOG_KIND Kind, std::string Text);
  const std::vector<EMU_LOG_ENTRY> &Entries() const { return mEntries; }
  std::vector<std::string> Lines(EMU_LOG_KIND Kind) const;
  bool Contains(const std::string &Text) const;  // any entry containing Text
  std::string Text() const;                      // one line per entry, "[kind] text"
  // When set, every entry is also passed on as it is added (the CLI prints them).
  std::function<void(const EMU_LOG_ENTRY &)> Echo;

private:
  std::vector<EMU_LOG_ENTRY> mEntries;
};

const char *EmuLogKindName(EMU_LOG_KIND Kind);

// ---------------------------------------------------------------------------------------------
// Variable store (owned by the machine; survives boots; NV part persisted to a file).

struct EMU_VARIABLE {
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<UINT8> Data;
};

// Store file format (all integers little-endian), replaced atomically on every NV change:
//   "EMUNVS01"                     8-byte magic
//   UINT32 VariableCount
//   VariableCount times:
//     EFI_GUID Guid (16 bytes), UINT32 Attributes, UINT32 NameBytes (UCS-2 incl. NUL),
//     UINT32 DataSize, Name, Data
//   UINT32 CmosSize (256), CmosSize bytes of the extended CMOS bank
//   UINT32 Crc32 of every byte before it
class EMU_VARIABLE_STORE {
public:
  static constexpr size_t MaxVariableSize = 64 * 1024;      // name + data
  static constexpr size_t NvCapacity = 1024 * 1024;
  static constexpr size_t VolatileCapacity = 1024 * 1024;

  // Raw access without the UEFI rules (seeding and inspection from tests and tools). A pointer
  // that Find returns stays valid until the store next changes.
  const EMU_VARIABLE *Find(std::u16string_view Name, const EFI_GUID &Guid) const;
  // Adds or replaces, keeping the position of an existing one; hands back the one replaced.
  std::optional<EMU_VARIABLE> Put(EMU_VARIABLE Variable);
  bool Remove(std::u16string_view Name, const EFI_GUID &Guid);
  // Removes and hands back the variable, if there is one.
  std::optional<EMU_VARIABLE> Take(std::u16string_view Name, const EFI_GUID &Guid);
  // Creation order.
  const std::vector<EMU_VARIABLE> &All() const { return mVariables; }
  // The position of a variable in All(), or nullopt.
  std::optional<size_t> IndexOf(std::u16string_view Name, const EFI_GUID &Guid) const;
  size_t UsedBytes(bool NonVolatile) const { return mUsedBytes[NonVolatile ? 1 : 0]; }
  void DropVolatile();

private:
  // The lookup key.
  struct KEY {
    EFI_GUID Guid;
    std::u16string Name;
  };
  struct KEY_VIEW {
    const EFI_GUID &Guid;
    std::u16string_view Name;
  };
  struct KEY_HASH {
    using is_transparent = void;
    template <class K> size_t operator()(const K &Key) const {
      UINT64 Halves[2];
      std::memcpy(Halves, &Key.Guid, sizeof(Halves));
      return std::hash<std::u16string_view>{}(std::u16string_view(Key.Name)) ^ (Halves[0] * 31 + Halves[1]);
    }
  };
  struct KEY_EQUAL {
    using is_transparent = void;
    template <class A, class B> bool operator()(const A &Left, const B &Right) const {
      return std::u16string_view(Left.Name) == std::u16string_view(Right.Name) &&
             std::memcmp(&Left.Guid, &Right.Guid, sizeof(EFI_GUID)) == 0;
    }
  };
  static size_t Bytes(const EMU_VARIABLE &Variable);
  void Account(const EMU_VARIABLE &Variable, bool Add);
  void Reindex();

  std::vector<EMU_VARIABLE> mVariables;       // in creation order
  std::unordered_map<KEY, size_t, KEY_HASH, KEY_EQUAL> mIndex;  // position in mVariables
  size_t mUsedBytes[2] = {0, 0};              // volatile, non-volatile: names (with NUL) and data
};

// ---------------------------------------------------------------------------------------------
// Fault injection (held by the machine; armed faults fire once unless said otherwise).

enum class EMU_VARIABLE_OP { Get, Set };

// Services whose calls can be made to fail by count.
enum class EMU_FAULT_CALL {
  HiiNewPackageList,
  HiiUpdatePackageList,
  HiiNewString,
  HiiGetString,
  HiiSetString,
  SmbiosAdd,
  SmbiosUpdateString,
  CreateEvent,  // CreateEvent and CreateEventEx
  RegisterProtocolNotify,
};

class EMU_FAULTS {
public:
  // The Nth AllocatePool/AllocatePages call from now (1 = the next one) fails with
  // EFI_OUT_OF_RESOURCES.
  void FailAllocation(unsigned Nth) {
    mAllocationCountdown = Nth;
    mAllocationsStayFailed = false;
  }
  // From the Nth allocation on, every one fails: the machine stays out of memory.
  void FailAllocationsFrom(unsigned Nth) {
    mAllocationCountdown = Nth;
    mAllocationsStayFailed = true;
  }
  // AllocatePool/AllocatePages calls seen since the faults were last cleared.
  unsigned AllocationCalls() const { return mAllocationCalls; }
  // The Nth call of Call from now fails with Status without doing anything; with Persistent,
  // every later call fails too.
  void FailCall(EMU_FAULT_CALL Call, unsigned Nth, EFI_STATUS Status, bool Persistent = false);
  // Every GetVariable/SetVariable of Name (under Guid when given) returns Status.
  void FailVariable(EMU_VARIABLE_OP Op, const std::u16string &Name, EFI_STATUS Status,
                    std::optional<EFI_GUID> Guid = std::nullopt);
  // LocateProtocol, HandleProtocol, OpenProtocol, LocateHandle(Buffer) and ProtocolsPerHandle
  // behave as if no handle carries Guid; installing it signals no notification.
  void HideProtocol(const EFI_GUID &Guid) { mHidden.insert(Guid); }
  void UnhideProtocol(const EFI_GUID &Guid) { mHidden.erase(Guid); }
  // The Nth InstallMultipleProtocolInterfaces call from now fails with Status, installing nothing.
  void FailInstallMultiple(unsigned Nth, EFI_STATUS Status) {
    mInstallMultipleCountdown = Nth;
    mInstallMultipleStatus = Status;
  }
  // The next NV store write stops after the temporary file is written and before it replaces
  // the store (as a crash would); the write reports EFI_DEVICE_ERROR.
  void InterruptNextStoreWrite() { mInterruptStoreWrite = true; }
  // The next SetVariable of Name ends the boot as a power loss would (a reset out of the call):
  // before it changes anything, or with AfterWrite once the change is stored.
  void ResetAtSetVariable(const std::u16string &Name, bool AfterWrite) { mVariableResets.push_back({Name, AfterWrite}); }
  void Clear();

  // Used by the core.
  bool TakeAllocationFault();
  std::optional<EFI_STATUS> VariableFault(EMU_VARIABLE_OP Op, const CHAR16 *Name, const EFI_GUID &Guid) const;
  bool IsHidden(const EFI_GUID &Guid) const { return mHidden.count(Guid) != 0; }
  std::optional<EFI_STATUS> TakeInstallMultipleFault();
  bool TakeStoreWriteInterrupt();
  std::optional<EFI_STATUS> TakeCallFault(EMU_FAULT_CALL Call);
  std::optional<bool> TakeVariableReset(const CHAR16 *Name);  // AfterWrite of the armed reset

private:
  struct CALL_FAULT {
    EMU_FAULT_CALL Call;
    unsigned Countdown;
    EFI_STATUS Status;
    bool Persistent;
  };
  std::vector<CALL_FAULT> mCallFaults;
  bool mAllocationsStayFailed = false;
  bool mAllocationsFailing = false;
  unsigned mAllocationCalls = 0;
  struct VARIABLE_FAULT {
    EMU_VARIABLE_OP Op;
    std::u16string Name;
    std::optional<EFI_GUID> Guid;
    EFI_STATUS Status;
  };
  unsigned mAllocationCountdown = 0;
  std::vector<VARIABLE_FAULT> mVariableFaults;
  std::set<EFI_GUID, EMU_GUID_LESS> mHidden;
  unsigned mInstallMultipleCountdown = 0;
  EFI_STATUS mInstallMultipleStatus = EFI_SUCCESS;
  bool mInterruptStoreWrite = false;
  struct VARIABLE_RESET {
    std::u16string Name;
    bool AfterWrite;
  };
  std::vector<VARIABLE_RESET> mVariableResets;
};

// For services outside the core: the armed fault of Call on the machine that is booting, if any.
std::optional<EFI_STATUS> EmuTakeCallFault(EMU_FAULT_CALL Call);

// ---------------------------------------------------------------------------------------------
// The machine.

struct EMU_MACHINE_CONFIG {
  std::string ProfilePath;   // JSON profile file; empty: the built-in default profile
  std::string ProfileJson;   // profile text (wins over ProfilePath when set)
  std::string NvramPath;     // NV store file; empty: in memory only
  bool CreateStore = false;  // a missing NvramPath is a new, empty store (else an error)
  bool ReadOnlyStore = false;  // NvramPath is read but never written: NV changes stay in memory
  // setup-emu's console: ConOut/StdErr and the log also go to stdout, and when stdin and stdout
  // are terminals, keys come from the terminal (EMU_CONSOLE::UseTerminal).
  bool EchoConsole = false;
};

struct EMU_RESET_RECORD {
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
  std::vector<UINT8> Data;
};

// One tone of the PC speaker (PIT channel 2 gated through port 0x61), on the boot's virtual clock.
struct EMU_BEEP {
  UINT32 FrequencyHz;
  UINT64 DurationMicroseconds;
};

// A port handler answers reads and takes writes of one I/O port.
struct EMU_PORT_HANDLER {
  std::function<UINT8()> Read;
  std::function<void(UINT8)> Write;
};

// A machine profile that cannot be used: an unknown key, a value of the wrong JSON type, a
// number that does not fit its field, a string with a NUL. Pointer is the JSON pointer of the
// offending key ("/smbios/records/2/type"); what() names the file, line, key and value.
struct EMU_PROFILE_ERROR : std::runtime_error {
  EMU_PROFILE_ERROR(std::string PointerIn, const std::string &Message)
      : std::runtime_error(Message), Pointer(std::move(PointerIn)) {}
  std::string Pointer;
};

// Profile values for the loader and the components that read profile sections: a JSON number or a
// string ("0x1F", "31") no larger than Max, a string without NUL; EMU_PROFILE_ERROR otherwise.
UINT64 EmuProfileNumber(const nlohmann::json &Value, const std::string &Pointer, UINT64 Max = ~0ull);
std::string EmuProfileString(const nlohmann::json &Value, const std::string &Pointer);
// Object with only the keys listed (EMU_PROFILE_ERROR for another key or a non-object).
void EmuProfileCheckKeys(const nlohmann::json &Value, const std::string &Pointer,
                         std::initializer_list<const char *> Keys);

// A top-level profile key a component reads ("smbios"): Check throws EMU_PROFILE_ERROR (pointers
// from the profile's root) when the value is unusable, so a bad profile fails EMU_MACHINE::Create.
using EMU_PROFILE_CHECK_FN = std::function<void(const nlohmann::json &Value)>;
bool EmuRegisterProfileKey(const std::string &Key, EMU_PROFILE_CHECK_FN Check);

class EMU_MACHINE {
public:
  // Throws EMU_PROFILE_ERROR on an unusable profile, std::runtime_error on an unreadable profile
  // or store file, a corrupt store file, or a missing one without CreateStore.
  static std::unique_ptr<EMU_MACHINE> Create(const EMU_MACHINE_CONFIG &Config = {});
  ~EMU_MACHINE();
  EMU_MACHINE(const EMU_MACHINE &) = delete;
  EMU_MACHINE &operator=(const EMU_MACHINE &) = delete;

  // Starts a boot (only one at a time per process): volatile variables are dropped, the core
  // services are set up, then every registered boot component is installed.
  std::unique_ptr<EMU_BOOT> StartBoot();
  unsigned BootCount() const { return mBootCount; }

  const nlohmann::json &Profile() const { return mProfile; }
  const EMU_MACHINE_CONFIG &Config() const { return mConfig; }
  // The text modes of the console, from the profile's "consoleModes" (mode 0 is 80x25).
  const std::vector<std::optional<EMU_TEXT_MODE>> &ConsoleModes() const { return mConsoleModes; }
  // The board's platform feature bytes, from the profile's "platformFeatures": a hex string of
  // 32 bytes; absent: the platform's own defaults (std::nullopt); null: no feature source at all
  // (HasPlatformFeatures() FALSE).
  static constexpr size_t PlatformFeatureCount = 32;
  const std::optional<std::array<UINT8, PlatformFeatureCount>> &PlatformFeatures() const { return mPlatformFeatures; }
  bool HasPlatformFeatures() const { return mHasPlatformFeatures; }
  // The profile's "factoryMode" (a boolean, default false).
  bool FactoryMode() const { return mFactoryMode; }
  EMU_VARIABLE_STORE &Variables() { return mVariables; }
  EMU_FAULTS &Faults() { return mFaults; }
  // Writes the NV store file now (no-op without a file). FALSE when the write failed or was
  // interrupted by the fault hook.
  bool SaveStore();
  // Why the last store write failed; empty when none did or a later one succeeded (so the file
  // holds what the machine holds).
  const std::string &StoreWriteError() const { return mStoreWriteError; }

  std::array<UINT8, 256> &ExtendedCmos() { return mExtendedCmos; }  // ports 0x72/0x73
  std::array<UINT8, 128> &StandardCmos() { return mStandardCmos; }  // ports 0x70/0x71
  UINT8 PortRead(UINT16 Port);
  void PortWrite(UINT16 Port, UINT8 Value);
  void SetPortHandler(UINT16 Port, EMU_PORT_HANDLER Handler);
  // Every byte written to the debug console port 0x402 (as QEMU's -debugcon keeps them), across
  // boots; a port handler for 0x402 takes the bytes instead.
  static constexpr UINT16 kDebugPort = 0x402;
  const std::string &DebugPortText() const { return mDebugPortText; }
  void ClearDebugPortText() { mDebugPortText.clear(); }
  // Every tone the PC speaker played, across boots (ports 0x42, 0x43, 0x61).
  const std::vector<EMU_BEEP> &Beeps() const { return mBeeps; }
  // Leaf 1 also reloads the microcode revision into the upper half of MSR 0x8B from the
  // profile's value of that MSR, as a processor does after the register was cleared.
  void Cpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]);
  bool ReadMsr(UINT32 Index, UINT64 *Value) const;
  bool WriteMsr(UINT32 Index, UINT64 Value);
  void MapPhysical(UINT64 Address, std::vector<UINT8> Bytes);
  bool ReadPhysical(UINT64 Address, void *Buffer, size_t Length) const;
  // The bridge handed to every loaded image; backed by this machine.
  const HOST_MACHINE_BRIDGE *Bridge() const;

  // Real-time clock: the profile's fixed "clock" when present, else the host clock; SetTime
  // moves it by an offset that lasts as long as the machine.
  EFI_TIME Now() const;
  void SetNow(const EFI_TIME &Time);

  std::optional<EMU_RESET_RECORD> LastReset() const { return mLastReset; }
  void RecordReset(const EMU_RESET_RECORD &Reset) { mLastReset = Reset; }

private:
  EMU_MACHINE() = default;
  void LoadProfile();
  void ReadProfile();
  void LoadStore();

  EMU_MACHINE_CONFIG mConfig;
  nlohmann::json mProfile;
  std::vector<std::optional<EMU_TEXT_MODE>> mConsoleModes;
  std::optional<std::array<UINT8, PlatformFeatureCount>> mPlatformFeatures;
  bool mHasPlatformFeatures = true;
  bool mFactoryMode = false;
  EMU_VARIABLE_STORE mVariables;
  std::string mStoreWriteError;
  EMU_FAULTS mFaults;
  std::array<UINT8, 256> mExtendedCmos{};
  std::array<UINT8, 128> mStandardCmos{};
  UINT8 mExtendedIndex = 0;
  UINT8 mStandardIndex = 0;
  std::map<UINT16, EMU_PORT_HANDLER> mPortHandlers;
  std::string mDebugPortText;
  UINT16 mPitChannel2Divisor = 0;
  bool mPitExpectHighByte = false;
  UINT8 mSpeakerControl = 0;  // port 0x61
  UINT64 mSpeakerOnSince = 0;
  std::vector<EMU_BEEP> mBeeps;
  void WriteSpeakerControl(UINT8 Value);
  std::map<std::pair<UINT32, UINT32>, std::array<UINT32, 4>> mCpuid;  // (leaf, subleaf)
  std::map<UINT32, UINT64> mMsrs;
  std::optional<UINT64> mMicrocodeSignature;  // the profile's MSR 0x8B
  std::map<UINT64, std::vector<UINT8>> mPhysical;
  std::optional<std::tm> mFixedClock;
  long long mClockOffsetSeconds = 0;
  unsigned mBootCount = 0;
  std::optional<EMU_RESET_RECORD> mLastReset;
  EMU_BOOT *mActiveBoot = nullptr;
  friend class EMU_BOOT;
  friend struct EMU_BOOT_STATE;
};

// ---------------------------------------------------------------------------------------------
// One boot.

struct EMU_ALLOCATION_STATS {
  UINTN PoolCount = 0;                 // outstanding pool blocks
  UINTN PoolBytes = 0;
  UINTN PageCount = 0;                 // outstanding page allocations
  UINTN Pages = 0;
  std::map<EFI_MEMORY_TYPE, UINTN> PoolBytesByType;
  std::map<EFI_MEMORY_TYPE, UINTN> PagesByType;
};

// Thrown out of ResetSystem; the core catches it where control returns to the host (RunImage,
// StartImage, Call, component installation) and ends the boot.
struct EMU_RESET_EXCEPTION {
  EMU_RESET_RECORD Reset;
};

struct EMU_BOOT_STATE;  // the core's internal state of a boot
namespace FirmwareVolume {
struct VOLUME_VIEW;  // HostLib/FirmwareVolume/FirmwareVolume.h
}

// What DispatchVolume did with one driver file.
struct EMU_DISPATCHED_FILE {
  EFI_GUID FileGuid;
  std::string ImageName;  // of the host module run for it; empty when none has its GUID
  EFI_STATUS Status;      // of LoadImage when it failed, else of StartImage
};

class EMU_BOOT {
public:
  ~EMU_BOOT();  // ends the boot if still running
  EMU_BOOT(const EMU_BOOT &) = delete;
  EMU_BOOT &operator=(const EMU_BOOT &) = delete;

  EMU_MACHINE &Machine();
  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices();
  EFI_RUNTIME_SERVICES *RuntimeServices();
  // The handle of the core itself (an image handle for host code calling OpenProtocol etc.).
  EFI_HANDLE CoreImageHandle();
  // The firmware-volume handle images are loaded from (its device path is an FV node).
  EFI_HANDLE FirmwareVolumeHandle();

  // Loads an image by name ("SetupPages", "SetupPages.so": from the image directory) or by a
  // path to a host module, used as given (see EmuFindImageFile).
  EFI_STATUS LoadImage(const std::string &NameOrPath, EFI_HANDLE *ImageHandle);
  // Starts a loaded image; a reset during the image ends the boot and returns EFI_ABORTED.
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle);
  EFI_STATUS RunImage(const std::string &NameOrPath);  // load + start

  // Mounts a PI firmware volume on the firmware-volume handle: the volume is checked as
  // `fv-builder --check` checks it, the handle's device path takes the volume's name, and a
  // LoadImage of an FV file node through the handle finds only the volume's files (each run as
  // the host module of the image its file GUID names). FALSE with Error for a volume that fails
  // the check or a second mount.
  bool MountVolume(std::vector<UINT8> Bytes, std::string &Error);
  bool MountVolumeFile(const std::string &Path, std::string &Error);
  // Loads and starts every DRIVER file of the mounted volume in volume order, as a DXE
  // dispatcher does with no dependency expressions; stops when a reset ends the boot.
  std::vector<EMU_DISPATCHED_FILE> DispatchVolume();
  const FirmwareVolume::VOLUME_VIEW *MountedVolume() const;  // NULL before MountVolume
  // Signals gEfiEndOfDxeEventGroupGuid (and logs it).
  void SignalEndOfDxe();
  // Runs host code that calls into the emulated system; TRUE when it returned normally,
  // FALSE when a reset ended the boot.
  bool Call(const std::function<void()> &Fn);

  EMU_ALLOCATION_STATS Allocations() const;
  // For scans of memory for secrets: with KeepFreedMemory(true), FreePool and FreePages keep a
  // copy of each block's last contents; AllocatedMemory() is the contents of the blocks in use.
  void KeepFreedMemory(bool Keep);
  const std::vector<std::vector<UINT8>> &FreedMemory() const;
  std::vector<std::vector<UINT8>> AllocatedMemory() const;
  EMU_LOG &Log();
  // A handle as the log names it ("handle #7 (SetupPages)").
  std::string HandleName(EFI_HANDLE Handle) const;
  // The image whose entry point or service call is running (innermost StartImage), or NULL.
  EFI_HANDLE RunningImage() const;
  // The console: the screen behind ConOut, the key queue behind ConIn (EmuConsole.h).
  EMU_CONSOLE &Console();
  std::string ConsoleText() const;   // everything written to ConOut and StdErr
  void PushKey(UINT16 ScanCode, CHAR16 UnicodeChar);  // Console().QueueKey
  EFI_TPL CurrentTpl() const;

  bool Running() const;              // FALSE once ended (by End or a reset)
  std::optional<EMU_RESET_RECORD> Reset() const;
  // Ends the boot: components are torn down, images unloaded, remaining memory freed.
  void End();

  // Per-boot state of components, destroyed in reverse order when the boot ends.
  template <class T> T *Find(const std::string &Key) {
    auto *Slot = FindAttachment(Key);
    return Slot ? static_cast<T *>(Slot->get()) : nullptr;
  }
  template <class T> T &Attach(const std::string &Key, std::shared_ptr<T> Object) {
    T &Ref = *Object;
    AttachObject(Key, std::move(Object));
    return Ref;
  }
  void AtEnd(std::function<void()> Fn);  // run when the boot ends, before images are unloaded

  EMU_BOOT_STATE &State() { return *mState; }

private:
  explicit EMU_BOOT(EMU_MACHINE &Machine);
  std::shared_ptr<void> *FindAttachment(const std::string &Key);
  void AttachObject(const std::string &Key, std::shared_ptr<void> Object);
  std::unique_ptr<EMU_BOOT_STATE> mState;
  friend class EMU_MACHINE;
};

// ---------------------------------------------------------------------------------------------
// Extension points: components and setup-emu commands register themselves from static
// initialisers in their object libraries (listed in EMU_COMPONENTS).

using EMU_BOOT_COMPONENT_FN = std::function<void(EMU_BOOT &Boot)>;
bool EmuRegisterBootComponent(const std::string &Name, EMU_BOOT_COMPONENT_FN InstallFn);

// Args excludes the command name. Returns the process exit status.
using EMU_COMMAND_FN = std::function<int(const std::vector<std::string> &Args)>;
bool EmuRegisterCommand(const std::string &Name, const std::string &Usage, EMU_COMMAND_FN Fn);
struct EMU_COMMAND {
  std::string Name;
  std::string Usage;
  EMU_COMMAND_FN Fn;
};
const std::vector<EMU_COMMAND> &EmuCommands();
// A mistake in a command's arguments: setup-emu prints it with the command's usage and exits 2
// (other failures exit 1).
struct EMU_USAGE_ERROR : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Splits every "--option=value" into "--option" "value", so that each command takes both forms.
std::vector<std::string> EmuSplitOptionValues(const std::vector<std::string> &Args);
std::vector<std::string> EmuBootComponentNames();

// Image files: a registered name maps to a firmware file GUID and a host module. Unregistered
// modules found in the image directory get a GUID derived from their name.
bool EmuRegisterImageFile(const std::string &Name, const EFI_GUID &FileGuid);
std::optional<EFI_GUID> EmuImageFileGuid(const std::string &Name);
// SETUP_EMU_IMAGE_DIR when set, else the build's host-images directory.
std::string EmuImageDirectory();
// The host module an image argument names: a path (anything with a '/') is used as given; a
// bare name ("SetupPages", "SetupPages.efi") is the module of that name in the image directory.
// Empty with the reason in Error when there is no such file or it is not a host module.
std::string EmuFindImageFile(const std::string &NameOrPath, std::string &Error);
// The project's driver images that exist in the image directory, in start order.
std::vector<std::string> EmuDefaultImages();
// Announces setup entry as the platform's setup launcher does: installs the setup-enter
// protocol on a new handle, so the setup driver fills its information pages.
EFI_STATUS EmuEnterSetup(EMU_BOOT &Boot);

// Parses "--profile FILE" and "--nvram FILE" (or "--profile=FILE", ...) out of Args (removed from
// it). FALSE with a message in Error on bad usage. The store must exist (see CreateStore).
bool EmuParseMachineOptions(std::vector<std::string> &Args, EMU_MACHINE_CONFIG &Config, std::string &Error);
