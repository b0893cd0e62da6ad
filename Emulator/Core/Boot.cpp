// A boot: the system table and its consoles, the core handles, components, and the end of the
// boot (by End or by ResetSystem).
#include "EmuInternal.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace {
EMU_BOOT_STATE *mActive = nullptr;

struct COMPONENT {
  std::string Name;
  EMU_BOOT_COMPONENT_FN Install;
};
std::vector<COMPONENT> &Components() {
  static std::vector<COMPONENT> List;
  return List;
}
}  // namespace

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
  if (mActiveBoot != nullptr || EmuActiveOrNull() != nullptr) {
    throw std::logic_error("a boot is already running");
  }
  mBootCount++;
  mVariables.DropVolatile();
  std::unique_ptr<EMU_BOOT> Boot(new EMU_BOOT(*this));
  mActiveBoot = Boot.get();
  EMU_BOOT_STATE &S = *Boot->mState;
  for (const auto &Component : Components()) {
    S.Log.Add(EMU_LOG_KIND::Note, "component " + Component.Name);
    bool Completed = Boot->Call([&] { Component.Install(*Boot); });
    if (!Completed) {
      break;
    }
  }
  return Boot;
}

EMU_BOOT::EMU_BOOT(EMU_MACHINE &Machine) : mState(std::make_unique<EMU_BOOT_STATE>(Machine, *this)) {
  EMU_BOOT_STATE &S = *mState;
  EmuSetActive(&S);
  if (Machine.Config().EchoConsole) {
    S.Log.Echo = [](const EMU_LOG_ENTRY &Entry) {
      std::cout << "[" << EmuLogKindName(Entry.Kind) << "] " << Entry.Text << "\n";
    };
  }

  std::u16string Vendor = u"Emulated UEFI core";
  S.FirmwareVendor.assign(Vendor.begin(), Vendor.end());
  S.FirmwareVendor.push_back(0);

  S.BootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  S.BootServices.Hdr.Revision = EFI_SPECIFICATION_VERSION;
  S.BootServices.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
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
  static const EFI_GUID FvName = {0x5f1c8e2a, 0x3b7d, 0x4e61, {0x9a, 0x0c, 0x6d, 0x2e, 0x71, 0x4b, 0x88, 0x03}};
  S.FvDevicePath.clear();
  S.FvDevicePath.push_back(MEDIA_DEVICE_PATH);
  S.FvDevicePath.push_back(MEDIA_PIWG_FW_VOL_DP);
  S.FvDevicePath.push_back(sizeof(MEDIA_FW_VOL_DEVICE_PATH));
  S.FvDevicePath.push_back(0);
  const UINT8 *FvBytes = reinterpret_cast<const UINT8 *>(&FvName);
  S.FvDevicePath.insert(S.FvDevicePath.end(), FvBytes, FvBytes + sizeof(EFI_GUID));
  S.FvDevicePath.insert(S.FvDevicePath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  S.InstallOne(&S.FvHandle, gEfiDevicePathProtocolGuid, S.FvDevicePath.data(), false);

  EmuInitConsole(S);
  S.UpdateTableCrcs();
}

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
  Running = false;
  EmuSetActive(this);  // teardown may still call services (component cleanups)
  FlushConsole(ConOut);
  FlushConsole(StdErr);
  for (auto It = AtEnd.rbegin(); It != AtEnd.rend(); ++It) {
    try {
      (*It)();
    } catch (const EMU_RESET_EXCEPTION &) {
    }
  }
  AtEnd.clear();
  while (!Attachments.empty()) {
    Attachments.pop_back();
  }
  EmuUnloadAllImages(*this);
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
  Machine.SaveStore();
  Machine.mActiveBoot = nullptr;
  EmuSetActive(nullptr);
}

[[noreturn]] void EMU_BOOT_STATE::ResetNow(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, VOID *Data) {
  EMU_RESET_RECORD Record{Type, Status, {}};
  if (Data != nullptr && DataSize != 0) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
    Record.Data.assign(Bytes, Bytes + DataSize);
  }
  static const char *const Names[] = {"cold", "warm", "shutdown", "platform-specific"};
  std::string Text = std::string("ResetSystem ") + ((UINTN)Type < 4 ? Names[Type] : "unknown") + " (" +
                     EmuStatusToString(Status) + ")";
  Log.Add(EMU_LOG_KIND::Reset, Text);
  Reset = Record;
  Machine.RecordReset(Record);
  throw EMU_RESET_EXCEPTION{Record};
}

bool EMU_BOOT::Call(const std::function<void()> &Fn) {
  if (!mState->Running) {
    return false;
  }
  EFI_TPL SavedTpl = mState->Tpl;
  try {
    Fn();
    return true;
  } catch (const EMU_RESET_EXCEPTION &) {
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

EFI_HANDLE EMU_BOOT::RunningImage() const {
  return mState->RunningImages.empty() ? nullptr : mState->RunningImages.back();
}
std::string EMU_BOOT::ConsoleText() const { return mState->ConsoleText; }
EFI_TPL EMU_BOOT::CurrentTpl() const { return mState->Tpl; }
bool EMU_BOOT::Running() const { return mState->Running; }
std::optional<EMU_RESET_RECORD> EMU_BOOT::Reset() const { return mState->Reset; }

void EMU_BOOT::PushKey(UINT16 ScanCode, CHAR16 UnicodeChar) { mState->Keys.push_back({ScanCode, UnicodeChar}); }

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
  std::vector<UINT8> FilePath = EmuFileDevicePath(*EmuImageFileGuid(Name));
  return EmuLoadImageFile(*mState, mState->CoreHandle, Path, Name, mState->FvHandle, FilePath, ImageHandle);
}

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
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return StartImage(Handle);
}

void EMU_BOOT::SignalEndOfDxe() {
  Call([&] {
    mState->Log.Add(EMU_LOG_KIND::Event, "signal gEfiEndOfDxeEventGroupGuid");
    mState->SignalGroup(gEfiEndOfDxeEventGroupGuid);
  });
}

void EMU_BOOT::AtEnd(std::function<void()> Fn) { mState->AtEnd.push_back(std::move(Fn)); }

std::shared_ptr<void> *EMU_BOOT::FindAttachment(const std::string &Key) {
  for (auto &[Name, Object] : mState->Attachments) {
    if (Name == Key) {
      return &Object;
    }
  }
  return nullptr;
}

void EMU_BOOT::AttachObject(const std::string &Key, std::shared_ptr<void> Object) {
  if (auto *Slot = FindAttachment(Key)) {
    *Slot = std::move(Object);
  } else {
    mState->Attachments.emplace_back(Key, std::move(Object));
  }
}

// ---------------------------------------------------------------------------------------------
// Shared helpers of the state.

void EMU_BOOT_STATE::UpdateTableCrcs() {
  SystemTable.NumberOfTableEntries = ConfigTables.size();
  SystemTable.ConfigurationTable = ConfigTables.empty() ? nullptr : ConfigTables.data();
  for (EFI_TABLE_HEADER *Hdr : {&SystemTable.Hdr, &BootServices.Hdr, &RuntimeServices.Hdr}) {
    Hdr->CRC32 = 0;
    Hdr->CRC32 = EmuCrc32(Hdr, Hdr->HeaderSize);
  }
}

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
// Consoles: ConOut and StdErr write to the log line by line; ConIn serves queued keys.

namespace {
EMU_CONSOLE_OUT &OutOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return *reinterpret_cast<EMU_CONSOLE_OUT *>(This); }

EFI_STATUS EFIAPI TextReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  if (This == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EmuActive().ConsoleWrite(OutOf(This), String);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  return This == nullptr || String == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  if (This == nullptr || Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Mode != 0) {
    return EFI_UNSUPPORTED;
  }
  *Columns = 80;
  *Rows = 25;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI TextSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  This->Mode->Attribute = (INT32)Attribute;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  This->Mode->CursorColumn = 0;
  This->Mode->CursorRow = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextSetCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Column >= 80 || Row >= 25) {
    return EFI_UNSUPPORTED;
  }
  This->Mode->CursorColumn = (INT32)Column;
  This->Mode->CursorRow = (INT32)Row;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  This->Mode->CursorVisible = Visible;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InputReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EmuActive().Keys.clear();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI InputReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (This == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_BOOT_STATE &S = EmuActive();
  if (S.Keys.empty()) {
    return EFI_NOT_READY;
  }
  *Key = S.Keys.front();
  S.Keys.pop_front();
  return EFI_SUCCESS;
}
VOID EFIAPI WaitForKeyNotify(EFI_EVENT Event, VOID *) {
  EMU_BOOT_STATE &S = EmuActive();
  if (!S.Keys.empty()) {
    S.BootServices.SignalEvent(Event);
  }
}

void InitOut(EMU_CONSOLE_OUT &Out, bool IsStdErr) {
  Out.Protocol = {TextReset,        TextOutputString, TextTestString, TextQueryMode,  TextSetMode,
                  TextSetAttribute, TextClearScreen,  TextSetCursor,  TextEnableCursor, &Out.Mode};
  Out.Mode = {1, 0, 0x07, 0, 0, TRUE};
  Out.IsStdErr = IsStdErr;
}
}  // namespace

void EmuInitConsole(EMU_BOOT_STATE &S) {
  InitOut(S.ConOut, false);
  InitOut(S.StdErr, true);
  S.ConIn.Reset = InputReset;
  S.ConIn.ReadKeyStroke = InputReadKey;
  S.BootServices.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, nullptr, &S.ConIn.WaitForKey);
  EFI_HANDLE Console = nullptr;
  S.InstallOne(&Console, gEfiSimpleTextOutProtocolGuid, &S.ConOut.Protocol, false);
  S.InstallOne(&Console, gEfiSimpleTextInProtocolGuid, &S.ConIn, false);
  EFI_HANDLE ErrorConsole = nullptr;
  S.InstallOne(&ErrorConsole, gEfiSimpleTextOutProtocolGuid, &S.StdErr.Protocol, false);
  S.SystemTable.ConsoleInHandle = Console;
  S.SystemTable.ConIn = &S.ConIn;
  S.SystemTable.ConsoleOutHandle = Console;
  S.SystemTable.ConOut = &S.ConOut.Protocol;
  S.SystemTable.StandardErrorHandle = ErrorConsole;
  S.SystemTable.StdErr = &S.StdErr.Protocol;
}

void EMU_BOOT_STATE::ConsoleWrite(EMU_CONSOLE_OUT &Out, const CHAR16 *Text) {
  std::string Utf8 = EmuUtf8FromUcs2(Text);
  ConsoleText += Utf8;
  if (Machine.Config().EchoConsole) {
    (Out.IsStdErr ? std::cerr : std::cout) << Utf8 << std::flush;
  }
  for (char C : Utf8) {
    if (C == '\n') {
      FlushConsole(Out);
    } else if (C != '\r') {
      Out.Pending += C;
    }
  }
}

void EMU_BOOT_STATE::FlushConsole(EMU_CONSOLE_OUT &Out) {
  if (Out.Pending.empty()) {
    return;
  }
  // The CLI already shows console text as it is written; the log keeps it without echo.
  auto Echo = std::move(Log.Echo);
  Log.Echo = nullptr;
  Log.Add(EMU_LOG_KIND::Console, (Out.IsStdErr ? "stderr: " : "") + Out.Pending);
  Log.Echo = std::move(Echo);
  Out.Pending.clear();
}
