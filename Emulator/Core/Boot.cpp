// A boot: the system table and its consoles, the core handles, components, and the end of the
// boot (by End or by ResetSystem).
#include "EmuInternal.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace {
// Service functions reached through the firmware tables carry no state argument, so the running
// boot is kept in this process-wide pointer. It is null outside a boot.
EMU_BOOT_STATE *mActive = nullptr;

struct COMPONENT {
  std::string Name;
  EMU_BOOT_COMPONENT_FN Install;
};
// The list is built on first use, so a registration made by a static initialiser in another source
// file works in whatever order the initialisers run.
std::vector<COMPONENT> &Components() {
  static std::vector<COMPONENT> List;
  return List;
}
}  // namespace

// Ends the process when no boot is active, as a reference has no empty value to return. Code that
// may run outside a boot uses EmuActiveOrNull.
EMU_BOOT_STATE &EmuActive() {
  if (mActive == nullptr) {
    std::fprintf(stderr, "emulator: a firmware service was called outside a boot\n");
    std::abort();
  }
  return *mActive;
}

EMU_BOOT_STATE *EmuActiveOrNull() { return mActive; }
void EmuSetActive(EMU_BOOT_STATE *State) { mActive = State; }

std::optional<EFI_STATUS> EmuTakeCallFault(EMU_FAULT_CALL Call) {
  return mActive != nullptr ? mActive->Machine.Faults().TakeCallFault(Call) : std::nullopt;
}

// The constant result lets a registration stand as the initialiser of a static variable. Names are
// not checked for duplicates, and StartBoot installs the components in the order they were added.
bool EmuRegisterBootComponent(const std::string &Name, EMU_BOOT_COMPONENT_FN InstallFn) {
  Components().push_back({Name, std::move(InstallFn)});
  return true;
}

std::vector<std::string> EmuBootComponentNames() {
  std::vector<std::string> Names;
  for (const auto &C : Components()) {
    Names.push_back(C.Name);
  }
  return Names;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<EMU_BOOT> EMU_MACHINE::StartBoot() {
  // The first test covers this machine. The second covers a boot of another machine, since the
  // active state is shared by the whole process.
  if (mActiveBoot != nullptr || EmuActiveOrNull() != nullptr) {
    throw std::logic_error("a boot is already running");
  }
  mBootCount++;
  mVariables.DropVolatile();
  std::unique_ptr<EMU_BOOT> Boot(new EMU_BOOT(*this));
  // Must be set before the components run. A reset inside one of them ends the boot and EndBoot
  // clears this pointer; setting it afterwards would leave the machine pointing at a finished
  // boot.
  mActiveBoot = Boot.get();
  EMU_BOOT_STATE &S = *Boot->mState;
  for (const auto &Component : Components()) {
    S.Log.Add(EMU_LOG_KIND::Note, "component " + Component.Name);
    // A false result means the component reset the system and the boot has already ended. The
    // other components are skipped, and the caller still gets the boot object, with Running()
    // false and the reset recorded.
    bool Completed = Boot->Call([&] { Component.Install(*Boot); });
    if (!Completed) {
      break;
    }
  }
  return Boot;
}

EMU_BOOT::EMU_BOOT(EMU_MACHINE &Machine) : mState(std::make_unique<EMU_BOOT_STATE>(Machine, *this)) {
  EMU_BOOT_STATE &S = *mState;
  // Comes before the rest of the setup, so that services called while the tables and the console
  // are built can find their state.
  EmuSetActive(&S);
  if (Machine.Config().EchoConsole) {
    S.Log.Echo = [&S](const EMU_LOG_ENTRY &Entry) {
      std::string Line = "[" + std::string(EmuLogKindName(Entry.Kind)) + "] " + Entry.Text + "\n";
      // The console is created at the end of this constructor, so entries logged before that go
      // straight to standard output.
      if (S.Console) {
        S.Console->Echo(Line);  // held back while the terminal shows the screen
      } else {
        std::cout << Line;
      }
    };
  }

  // Copied unit by unit into a buffer the state owns, with a terminator added. The system table
  // keeps a raw pointer to it, so the buffer must not be resized afterwards.
  std::u16string Vendor = u"Emulated UEFI core";
  S.FirmwareVendor.assign(Vendor.begin(), Vendor.end());
  S.FirmwareVendor.push_back(0);

  S.BootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  S.BootServices.Hdr.Revision = EFI_SPECIFICATION_VERSION;
  // HeaderSize covers the whole table, not just the header. UpdateTableCrcs uses it as the number
  // of bytes to sum.
  S.BootServices.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  // These have to run before EmuInitConsole, because the console creates its key events through
  // this table.
  EmuInitMemoryServices(S.BootServices);
  EmuInitProtocolServices(S.BootServices);
  EmuInitEventServices(S.BootServices);
  EmuInitImageServices(S.BootServices);
  EmuInitMiscServices(S.BootServices);

  S.RuntimeServices.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  S.RuntimeServices.Hdr.Revision = EFI_SPECIFICATION_VERSION;
  S.RuntimeServices.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  EmuInitRuntimeServices(S.RuntimeServices);

  S.SystemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  S.SystemTable.Hdr.Revision = EFI_SPECIFICATION_VERSION;
  S.SystemTable.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  S.SystemTable.FirmwareVendor = S.FirmwareVendor.data();
  S.SystemTable.FirmwareRevision = 0x00010000;
  S.SystemTable.BootServices = &S.BootServices;
  S.SystemTable.RuntimeServices = &S.RuntimeServices;

  // The core's own handle, and the firmware volume images come from.
  S.CoreLoadedImage.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  S.CoreLoadedImage.SystemTable = &S.SystemTable;
  S.CoreLoadedImage.ImageCodeType = EfiBootServicesCode;
  S.CoreLoadedImage.ImageDataType = EfiBootServicesData;
  S.InstallOne(&S.CoreHandle, gEfiLoadedImageProtocolGuid, &S.CoreLoadedImage, false);
  // A fixed name keeps the device path of the volume the same in every boot.
  static const EFI_GUID FvName = {0x5f1c8e2a, 0x3b7d, 0x4e61, {0x9a, 0x0c, 0x6d, 0x2e, 0x71, 0x4b, 0x88, 0x03}};
  S.FvDevicePath.clear();
  // A device path node starts with type, subtype and a 16-bit little-endian length. Here the
  // length is 4 header bytes plus a 16-byte GUID, 20, so its high byte is 0. The 4-byte end node
  // below brings the path to 24 bytes.
  S.FvDevicePath.push_back(MEDIA_DEVICE_PATH);
  S.FvDevicePath.push_back(MEDIA_PIWG_FW_VOL_DP);
  S.FvDevicePath.push_back(sizeof(MEDIA_FW_VOL_DEVICE_PATH));
  S.FvDevicePath.push_back(0);
  const UINT8 *FvBytes = reinterpret_cast<const UINT8 *>(&FvName);
  S.FvDevicePath.insert(S.FvDevicePath.end(), FvBytes, FvBytes + sizeof(EFI_GUID));
  S.FvDevicePath.insert(S.FvDevicePath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  // The protocol is the raw address of the vector's data, so the path must be complete before this
  // call; adding bytes later could move it.
  S.InstallOne(&S.FvHandle, gEfiDevicePathProtocolGuid, S.FvDevicePath.data(), false);

  // Needs the boot services and writes the console handles and protocols into the system table.
  // The checksums are therefore computed after it.
  EmuInitConsole(S);
  S.UpdateTableCrcs();
}

// A boot that a reset has already ended is not torn down a second time.
EMU_BOOT::~EMU_BOOT() {
  if (mState->Running) {
    End();
  }
}

void EMU_BOOT::End() {
  if (!mState->Running) {
    return;
  }
  mState->EndBoot();
}

void EMU_BOOT_STATE::EndBoot() {
  // Cleared first, so that End or Call used from a cleanup returns at once instead of starting
  // another teardown.
  Running = false;
  EmuSetActive(this);  // teardown may still call services (component cleanups)
  // Logs unfinished console lines and gives the terminal back before the cleanups run, so what
  // they echo is printed directly rather than held.
  Console->Close();
  // The last registered runs first, so a cleanup can still use what was set up before it. A reset
  // requested by one of them is swallowed, as the boot is already ending, and the others still
  // run.
  for (auto It = AtEnd.rbegin(); It != AtEnd.rend(); ++It) {
    try {
      (*It)();
    } catch (const EMU_RESET_EXCEPTION &) {
    }
  }
  AtEnd.clear();
  // Removing from the back releases the objects in reverse order of attachment, an order that
  // clear() would not promise.
  while (!Attachments.empty()) {
    Attachments.pop_back();
  }
  // Images are unloaded while pool and pages still exist, since they may hold pointers into both.
  EmuUnloadAllImages(*this);
  // Frees what the boot never freed itself. The map is emptied too, because Allocations and
  // AllocatedMemory can still be called on a finished boot and would otherwise read freed blocks.
  for (auto &[Pointer, Block] : Pool) {
    std::free(Pointer);
  }
  Pool.clear();
  for (auto &[Address, Block] : Pages) {
    std::free(reinterpret_cast<void *>(Address));
  }
  Pages.clear();
  Events.clear();
  Registrations.clear();
  Handles.clear();
  // Saved after the cleanups, so that what they changed is included.
  Machine.SaveStore();
  Machine.mActiveBoot = nullptr;
  // Comes last because the steps above may still call services. StartBoot refuses to run until
  // this pointer and mActiveBoot are both null.
  EmuSetActive(nullptr);
}

// Records the reset, then throws to unwind the firmware code up to the guard in Call, or to the
// catch around a cleanup in EndBoot. The data is copied because it may lie in boot memory that
// EndBoot frees.
[[noreturn]] void EMU_BOOT_STATE::ResetNow(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, VOID *Data) {
  EMU_RESET_RECORD Record{Type, Status, {}};
  if (Data != nullptr && DataSize != 0) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
    Record.Data.assign(Bytes, Bytes + DataSize);
  }
  static const char *const Names[] = {"cold", "warm", "shutdown", "platform-specific"};
  // The cast to an unsigned type lets one comparison catch negative values as well. Type 2 is
  // logged as "shutdown" and type 7 as "unknown".
  std::string Text = std::string("ResetSystem ") + ((UINTN)Type < 4 ? Names[Type] : "unknown") + " (" +
                     EmuStatusToString(Status) + ")";
  Log.Add(EMU_LOG_KIND::Reset, Text);
  Reset = Record;
  // The machine gets its own record, which outlives this boot; the copy in the state answers
  // EMU_BOOT::Reset().
  Machine.RecordReset(Record);
  throw EMU_RESET_EXCEPTION{Record};
}

// The guard through which host code enters firmware code. True means Fn ran to its end; false
// means either that the boot was over and Fn never ran, or that Fn reset the system. Exceptions
// other than a reset pass through.
bool EMU_BOOT::Call(const std::function<void()> &Fn) {
  if (!mState->Running) {
    return false;
  }
  EFI_TPL SavedTpl = mState->Tpl;
  try {
    Fn();
    return true;
  } catch (const EMU_RESET_EXCEPTION &) {
    // Unwinding skipped any RestoreTPL calls and image exits on the way. Level and image list are
    // put right by hand before EndBoot, so the cleanups run at the level from before the call with
    // no image shown as running.
    mState->Tpl = SavedTpl;
    mState->RunningImages.clear();
    mState->EndBoot();
    return false;
  }
}

EMU_MACHINE &EMU_BOOT::Machine() { return mState->Machine; }
EFI_SYSTEM_TABLE *EMU_BOOT::SystemTable() { return &mState->SystemTable; }
EFI_BOOT_SERVICES *EMU_BOOT::BootServices() { return &mState->BootServices; }
EFI_RUNTIME_SERVICES *EMU_BOOT::RuntimeServices() { return &mState->RuntimeServices; }
EFI_HANDLE EMU_BOOT::CoreImageHandle() { return mState->CoreHandle; }
EFI_HANDLE EMU_BOOT::FirmwareVolumeHandle() { return mState->FvHandle; }
EMU_LOG &EMU_BOOT::Log() { return mState->Log; }

std::string EMU_BOOT::HandleName(EFI_HANDLE Handle) const { return mState->HandleName(Handle); }

// Images can start one another; the last entry is the innermost. Null means that no image is
// running.
EFI_HANDLE EMU_BOOT::RunningImage() const {
  return mState->RunningImages.empty() ? nullptr : mState->RunningImages.back();
}
EMU_CONSOLE &EMU_BOOT::Console() { return *mState->Console; }
std::string EMU_BOOT::ConsoleText() const { return mState->Console->Text(); }
EFI_TPL EMU_BOOT::CurrentTpl() const { return mState->Tpl; }
bool EMU_BOOT::Running() const { return mState->Running; }
std::optional<EMU_RESET_RECORD> EMU_BOOT::Reset() const { return mState->Reset; }

void EMU_BOOT::PushKey(UINT16 ScanCode, CHAR16 UnicodeChar) { mState->Console->QueueKey(ScanCode, UnicodeChar); }

// Totals only what is still allocated. PageCount counts allocations and Pages counts pages: blocks
// of 3 and 5 pages give 2 and 8.
EMU_ALLOCATION_STATS EMU_BOOT::Allocations() const {
  EMU_ALLOCATION_STATS Stats;
  for (const auto &[Pointer, Block] : mState->Pool) {
    Stats.PoolCount++;
    Stats.PoolBytes += Block.Size;
    Stats.PoolBytesByType[Block.Type] += Block.Size;
  }
  for (const auto &[Address, Block] : mState->Pages) {
    Stats.PageCount++;
    Stats.Pages += Block.Pages;
    Stats.PagesByType[Block.Type] += Block.Pages;
  }
  return Stats;
}

void EMU_BOOT::KeepFreedMemory(bool Keep) { mState->KeepFreedMemory = Keep; }
const std::vector<std::vector<UINT8>> &EMU_BOOT::FreedMemory() const { return mState->FreedMemory; }

// Returns copies, so the result stays valid when the blocks are freed. Page blocks are measured in
// 4096-byte pages: one of 2 pages yields 8192 bytes.
std::vector<std::vector<UINT8>> EMU_BOOT::AllocatedMemory() const {
  std::vector<std::vector<UINT8>> Blocks;
  for (const auto &[Pointer, Block] : mState->Pool) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Pointer);
    Blocks.emplace_back(Bytes, Bytes + Block.Size);
  }
  for (const auto &[Address, Block] : mState->Pages) {
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Address);
    Blocks.emplace_back(Bytes, Bytes + Block.Pages * EFI_PAGE_SIZE);
  }
  return Blocks;
}

EFI_STATUS EMU_BOOT::LoadImage(const std::string &NameOrPath, EFI_HANDLE *ImageHandle) {
  if (!mState->Running || ImageHandle == nullptr) {
    return EFI_NOT_READY;
  }
  std::string Name;
  std::string Error;
  std::string Path = EmuResolveImagePath(NameOrPath, &Name, &Error);
  if (Path.empty()) {
    mState->Log.Add(EMU_LOG_KIND::Image, "image " + NameOrPath + ": " + Error);
    return EFI_NOT_FOUND;
  }
  // Name is the one EmuResolveImagePath filled in, not the caller's text, and it must have a file
  // GUID for this dereference.
  std::vector<UINT8> FilePath = EmuFileDevicePath(*EmuImageFileGuid(Name));
  return EmuLoadImageFile(*mState, mState->CoreHandle, Path, Name, mState->FvHandle, FilePath, ImageHandle);
}

// A reset or a finished boot gives EFI_ABORTED, which an image may also return by itself.
// Running() and Reset() tell the cases apart.
EFI_STATUS EMU_BOOT::StartImage(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = EFI_ABORTED;
  if (!Call([&] { Status = EmuStartImage(*mState, ImageHandle, nullptr, nullptr); })) {
    return EFI_ABORTED;
  }
  return Status;
}

EFI_STATUS EMU_BOOT::RunImage(const std::string &NameOrPath) {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = LoadImage(NameOrPath, &Handle);
  // EFI_ERROR is false for warnings, so an image loaded with a warning is still started.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return StartImage(Handle);
}

// Goes through Call because a notification may reset the system. Nothing is returned, so a caller
// that needs to know must check Running().
void EMU_BOOT::SignalEndOfDxe() {
  Call([&] {
    mState->Log.Add(EMU_LOG_KIND::Event, "signal gEfiEndOfDxeEventGroupGuid");
    mState->SignalGroup(gEfiEndOfDxeEventGroupGuid);
  });
}

void EMU_BOOT::AtEnd(std::function<void()> Fn) { mState->AtEnd.push_back(std::move(Fn)); }

// The result points at the slot inside the list, so use it before anything else is attached.
std::shared_ptr<void> *EMU_BOOT::FindAttachment(const std::string &Key) {
  for (auto &[Name, Object] : mState->Attachments) {
    if (Name == Key) {
      return &Object;
    }
  }
  return nullptr;
}

void EMU_BOOT::AttachObject(const std::string &Key, std::shared_ptr<void> Object) {
  // Replacing an object keeps its slot and therefore its place in the release order of EndBoot.
  // The list's hold on the old object ends here.
  if (auto *Slot = FindAttachment(Key)) {
    *Slot = std::move(Object);
  } else {
    mState->Attachments.emplace_back(Key, std::move(Object));
  }
}

// ---------------------------------------------------------------------------------------------
// Shared helpers of the state.

void EMU_BOOT_STATE::UpdateTableCrcs() {
  // ConfigTables may move its storage when it changes, so count and address are taken afresh. Call
  // this after changing any of the three tables, or their checksums go stale.
  SystemTable.NumberOfTableEntries = ConfigTables.size();
  SystemTable.ConfigurationTable = ConfigTables.empty() ? nullptr : ConfigTables.data();
  for (EFI_TABLE_HEADER *Hdr : {&SystemTable.Hdr, &BootServices.Hdr, &RuntimeServices.Hdr}) {
    // The checksum field lies inside the summed range and counts as zero, so it is cleared first.
    // The system table holds only the addresses of the other two, so the order of the loop does
    // not matter.
    Hdr->CRC32 = 0;
    Hdr->CRC32 = EmuCrc32(Hdr, Hdr->HeaderSize);
  }
}

// A loaded image adds its name, as in "handle #7 (Name)". An invalid handle gives "handle ?".
std::string EMU_BOOT_STATE::HandleName(EFI_HANDLE Handle) const {
  EMU_HANDLE *Record = ValidHandle(Handle);
  if (Record == nullptr) {
    return "handle ?";
  }
  auto It = Images.find(Handle);
  std::string Name = "handle #" + std::to_string(Record->Serial);
  if (It != Images.end()) {
    Name += " (" + It->second->Name + ")";
  }
  return Name;
}

void EMU_BOOT_STATE::LogProtocol(const char *What, const EFI_GUID &Protocol, EFI_HANDLE Handle) {
  Log.Add(EMU_LOG_KIND::Protocol, std::string(What) + " " + EmuGuidName(Protocol) + " on " + HandleName(Handle));
}

// ---------------------------------------------------------------------------------------------
// The console of the boot (Console.cpp).

void EmuInitConsole(EMU_BOOT_STATE &S) {
  // S.Console is still null while the constructor runs, so code called from there cannot reach the
  // console through the state.
  S.Console = std::make_unique<EMU_CONSOLE>(S, S.Machine.ConsoleModes());
  S.Console->UseTerminal(S.Machine.Config().EchoConsole);
}
