// The HII database and string protocols of the emulator.
#include "HiiDatabase.h"

#include "Emulator.h"

#include <Library/HiiLib.h>

#include <HiiPackageLib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Keeps HII package lists in memory and serves them through the UEFI HII database and string
// protocols. A protocol call enters a static Db... or Str... function, which finds the owning
// database from This and hands over to the method that does the work. Incoming lists are parsed
// and copied before they are stored, and string packages are held both as raw bytes and decoded,
// two forms that must stay in step. A handle is the address of its list, which Find looks up.
// Adding, removing, updating and exporting lists call the registered functions through Notify;
// string edits only count as a change.
constexpr UINT64 kListSignature = SIGNATURE_64('E', 'M', 'U', 'H', 'I', 'I', 'P', 'L');
constexpr size_t kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr size_t kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
// The length field of a package header is 24 bits wide, so a package, header included, cannot
// exceed 16,777,215 bytes. The string operations check a rebuilt package against this limit.
constexpr UINT32 kMaxPackageLength = 0xFFFFFF;

// Puts the 4-byte header in front of Body: a 24-bit little-endian length that counts the header
// itself, then the type. A 300-byte body gives length 304 (0x130), stored as 30 01 00. Only three
// length bytes are written, so header and body together must fit in 24 bits. Body may be null when
// BodySize is 0, as for the END package.
std::vector<UINT8> MakePackage(UINT8 Type, const UINT8 *Body, size_t BodySize) {
  UINT32 Length = (UINT32)(kPackageHeaderSize + BodySize);
  std::vector<UINT8> Bytes = {(UINT8)Length, (UINT8)(Length >> 8), (UINT8)(Length >> 16), Type};
  Bytes.insert(Bytes.end(), Body, Body + BodySize);
  return Bytes;
}

// The GUID sits directly behind the header, so a package needs at least 4 + 16 = 20 bytes before
// it can be compared. The size test has to come before the memcmp, which would otherwise read past
// a short package.
bool GuidPackageMatches(const EMU_HII_PACKAGE &Package, const EFI_GUID &Guid) {
  return Package.Type == EFI_HII_PACKAGE_TYPE_GUID && Package.Bytes.size() >= kPackageHeaderSize + sizeof(EFI_GUID) &&
         std::memcmp(Package.Bytes.data() + kPackageHeaderSize, &Guid, sizeof(EFI_GUID)) == 0;
}

// Copies Text (with its NUL) to an ASCII out-buffer under the usual size-probe rules.
EFI_STATUS ReturnAscii(const std::string &Text, CHAR8 *Buffer, UINTN *BufferSize) {
  // Needed is at least 1 because of the NUL. A caller that probes with size 0 and a null Buffer
  // therefore leaves through the branch below and Buffer is not touched. "en-US;fr-FR" needs 11 +
  // 1 = 12 bytes.
  UINTN Needed = Text.size() + 1;
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Text.c_str(), Needed);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

// A language argument must name a language; an empty tag names none.
bool IsLanguageTag(const CHAR8 *Language) { return Language != nullptr && Language[0] != '\0'; }

// Language tags compare without regard to case (RFC 4646).
bool SameLanguage(const std::string &A, const std::string &B) {
  // The sizes must be compared first, since this form of std::equal reads as many characters from
  // B as A has. "en-us" equals "en-US", but "en" does not equal "en-US". The cast to unsigned char
  // matters because tolower is undefined for negative char values.
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower((unsigned char)X) == std::tolower((unsigned char)Y);
         });
}

// The string packages that answer for a language, in list order: none without a language, and
// of packages whose tags differ only in case, the first.
std::vector<EMU_HII_PACKAGE *> LanguagePackages(EMU_HII_PACKAGE_LIST &List) {
  // The result points into List.Packages, so it is valid only until that vector grows or is
  // replaced.
  std::vector<EMU_HII_PACKAGE *> Packages;
  for (auto &Package : List.Packages) {
    if (!Package.Strings) {
      continue;
    }
    std::string Language = Package.Strings->PrimaryLanguage();
    // Tags "en-US", "EN-us" and "fr-FR" give two entries, the first and the third package. The
    // second stays in the list and is exported, but no language lookup reaches it.
    if (!Language.empty() && std::none_of(Packages.begin(), Packages.end(), [&](EMU_HII_PACKAGE *Other) {
          return SameLanguage(Other->Strings->PrimaryLanguage(), Language);
        })) {
      Packages.push_back(&Package);
    }
  }
  return Packages;
}

}  // namespace

// -------------------------------------------------------------------------------------------
// Package lists.

EFI_STATUS EmuHiiParsePackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList, std::vector<EMU_HII_PACKAGE> &Packages,
                                  std::string *Error) {
  // Gives the failure paths one exit: it stores the reason if the caller asked for one and yields
  // the status to return.
  auto Invalid = [&](const std::string &Reason) {
    if (Error != nullptr) {
      *Error = Reason;
    }
    return EFI_INVALID_PARAMETER;
  };
  if (PackageList == nullptr) {
    return Invalid("no package list");
  }
  // The caller vouches for PackageLength bytes; the splitter checks every length inside them.
  HiiPackage::PACKAGE_LIST_VIEW List;
  std::string Reason;
  if (!HiiPackage::SplitPackageList(reinterpret_cast<const UINT8 *>(PackageList), PackageList->PackageLength, List,
                                    Reason)) {
    return Invalid(Reason);
  }
  // Cleared only once the framing has been accepted. If a package fails to decode further down,
  // Packages is left with those decoded before it, so a caller must drop the vector on error, as
  // NewPackageList and UpdatePackageList do.
  Packages.clear();
  for (const HiiPackage::PACKAGE_VIEW &View : List.Packages) {
    const UINT8 *Header = View.Data;
    const UINT32 Length = View.Length;
    EMU_HII_PACKAGE Package;
    Package.Type = View.Type;
    // The bytes are copied, so the stored package does not depend on the caller's buffer after the
    // call.
    Package.Bytes.assign(Header, Header + Length);
    if (View.Type == EFI_HII_PACKAGE_STRINGS) {
      // Strings is the decoded form that lookups and edits use, while Bytes is what gets exported.
      // Code that changes one has to rebuild the other, as NewString and SetString do.
      Package.Strings = EmuHiiParseStringPackage(Header, Length, &Reason);
      if (!Package.Strings) {
        return Invalid("string package at offset " + std::to_string(View.Offset) + ": " + Reason);
      }
    } else if (View.Type == EFI_HII_PACKAGE_TYPE_GUID && Length < kPackageHeaderSize + sizeof(EFI_GUID)) {
      // UpdatePackageList relies on this check: it copies the GUID out of a parsed package without
      // testing the length again.
      return Invalid("GUID package shorter than its GUID");
    } else if (View.Type == EFI_HII_PACKAGE_DEVICE_PATH) {
      size_t PathSize = Length - kPackageHeaderSize;
      auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Header + kPackageHeaderSize);
      // The path has to fill the body exactly: a 30-byte body whose path ends after 26 bytes is
      // refused. An empty body is tested separately, because a reported size of 0 would compare
      // equal to it.
      if (PathSize == 0 || EmuDevicePathSize(Path, PathSize) != PathSize) {
        return Invalid("device-path package does not hold exactly one device path");
      }
    }
    Packages.push_back(std::move(Package));
  }
  return EFI_SUCCESS;
}

// Adds up the 20-byte list header, the stored packages and a 4-byte END package, which is not
// among Packages. Packages of 100 and 50 bytes give 20 + 100 + 50 + 4 = 174.
UINT32 EMU_HII_PACKAGE_LIST::ExportSize() const {
  size_t Size = kListHeaderSize + kPackageHeaderSize;
  for (const auto &Package : Packages) {
    Size += Package.Bytes.size();
  }
  return (UINT32)Size;
}

void EMU_HII_PACKAGE_LIST::ExportTo(UINT8 *Out) const {
  // The length is computed from the packages as they are now, not taken from the list as it was
  // registered, because updates and string edits change it.
  EFI_HII_PACKAGE_LIST_HEADER Header{Guid, ExportSize()};
  std::memcpy(Out, &Header, kListHeaderSize);
  Out += kListHeaderSize;
  for (const auto &Package : Packages) {
    std::memcpy(Out, Package.Bytes.data(), Package.Bytes.size());
    Out += Package.Bytes.size();
  }
  // The END package is made afresh for each export and closes the list. Its 4 bytes are the ones
  // ExportSize adds beyond the list header and the packages.
  std::vector<UINT8> End = MakePackage(EFI_HII_PACKAGE_END, nullptr, 0);
  std::memcpy(Out, End.data(), End.size());
}

std::vector<UINT8> EMU_HII_PACKAGE_LIST::Export() const {
  std::vector<UINT8> Out(ExportSize());
  ExportTo(Out.data());
  return Out;
}

std::string EmuHiiPackageTypeName(UINT8 Type) {
  switch (Type) {
    case EFI_HII_PACKAGE_TYPE_GUID: return "GUID";
    case EFI_HII_PACKAGE_FORMS: return "FORMS";
    case EFI_HII_PACKAGE_STRINGS: return "STRINGS";
    case EFI_HII_PACKAGE_FONTS: return "FONTS";
    case EFI_HII_PACKAGE_IMAGES: return "IMAGES";
    case EFI_HII_PACKAGE_SIMPLE_FONTS: return "SIMPLE_FONTS";
    case EFI_HII_PACKAGE_DEVICE_PATH: return "DEVICE_PATH";
    case EFI_HII_PACKAGE_KEYBOARD_LAYOUT: return "KEYBOARD_LAYOUT";
    case EFI_HII_PACKAGE_ANIMATIONS: return "ANIMATIONS";
    case EFI_HII_PACKAGE_END: return "END";
    default: break;
  }
  // An unlisted type is shown by its number, so 0x42 becomes "TYPE_0x42". That is 9 characters and
  // a NUL, which fits the 16 bytes.
  char Text[16];
  std::snprintf(Text, sizeof(Text), "TYPE_0x%02X", Type);
  return Text;
}

// -------------------------------------------------------------------------------------------
// The protocol tables: each starts with the interface so that This leads back to the database.

struct EMU_HII_DATABASE::PROTOCOLS {
  struct DATABASE {
    EFI_HII_DATABASE_PROTOCOL Protocol;
    EMU_HII_DATABASE *Owner;
  } Database;
  struct STRING {
    EFI_HII_STRING_PROTOCOL Protocol;
    EMU_HII_DATABASE *Owner;
  } String;
};

namespace {

// The cast works because Protocol is the first member of its table, so both have the same address.
// This must be the pointer that DatabaseProtocol() returned: a copy of the interface would have no
// Owner behind it.
EMU_HII_DATABASE &Db(const EFI_HII_DATABASE_PROTOCOL *This) {
  return *reinterpret_cast<const decltype(EMU_HII_DATABASE::PROTOCOLS::Database) *>(This)->Owner;
}
EMU_HII_DATABASE &Db(const EFI_HII_STRING_PROTOCOL *This) {
  return *reinterpret_cast<const decltype(EMU_HII_DATABASE::PROTOCOLS::String) *>(This)->Owner;
}

EFI_STATUS EFIAPI DbNewPackageList(IN CONST EFI_HII_DATABASE_PROTOCOL *This,
                                   IN CONST EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                   IN CONST EFI_HANDLE DriverHandle, OUT EFI_HII_HANDLE *Handle) {
  // A fault taken here is returned in place of the call, before the database is touched. Faults
  // live in the protocol functions only, so C++ code that calls the EMU_HII_DATABASE methods
  // directly does not meet them.
  if (auto Fault = EmuTakeCallFault(EMU_FAULT_CALL::HiiNewPackageList)) {
    return *Fault;
  }
  return Db(This).NewPackageList(PackageList, DriverHandle, Handle);
}
EFI_STATUS EFIAPI DbRemovePackageList(IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HII_HANDLE Handle) {
  return Db(This).RemovePackageList(Handle);
}
EFI_STATUS EFIAPI DbUpdatePackageList(IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HII_HANDLE Handle,
                                      IN CONST EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  if (auto Fault = EmuTakeCallFault(EMU_FAULT_CALL::HiiUpdatePackageList)) {
    return *Fault;
  }
  return Db(This).UpdatePackageList(Handle, PackageList);
}
EFI_STATUS EFIAPI DbListPackageLists(IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN UINT8 PackageType,
                                     IN CONST EFI_GUID *PackageGuid, IN OUT UINTN *HandleBufferLength,
                                     OUT EFI_HII_HANDLE *Handle) {
  return Db(This).ListPackageLists(PackageType, PackageGuid, HandleBufferLength, Handle);
}
EFI_STATUS EFIAPI DbExportPackageLists(IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HII_HANDLE Handle,
                                       IN OUT UINTN *BufferSize, OUT EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  return Db(This).ExportPackageLists(Handle, BufferSize, Buffer);
}
EFI_STATUS EFIAPI DbRegisterPackageNotify(IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN UINT8 PackageType,
                                          IN CONST EFI_GUID *PackageGuid,
                                          IN CONST EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                          IN EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, OUT EFI_HANDLE *NotifyHandle) {
  return Db(This).RegisterPackageNotify(PackageType, PackageGuid, PackageNotifyFn, NotifyType, NotifyHandle);
}
EFI_STATUS EFIAPI DbUnregisterPackageNotify(IN CONST EFI_HII_DATABASE_PROTOCOL *This,
                                            IN EFI_HANDLE NotificationHandle) {
  return Db(This).UnregisterPackageNotify(NotificationHandle);
}
// No keyboard layouts are kept.
EFI_STATUS EFIAPI DbFindKeyboardLayouts(IN CONST EFI_HII_DATABASE_PROTOCOL *, IN OUT UINT16 *KeyGuidBufferLength,
                                        OUT EFI_GUID *) {
  return KeyGuidBufferLength == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI DbGetKeyboardLayout(IN CONST EFI_HII_DATABASE_PROTOCOL *, IN CONST EFI_GUID *,
                                      IN OUT UINT16 *KeyboardLayoutLength, OUT EFI_HII_KEYBOARD_LAYOUT *) {
  // With nothing stored there is no size to report, so the length is left as the caller set it.
  return KeyboardLayoutLength == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI DbSetKeyboardLayout(IN CONST EFI_HII_DATABASE_PROTOCOL *, IN CONST EFI_GUID *KeyGuid) {
  return KeyGuid == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI DbGetPackageListHandle(IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HII_HANDLE PackageListHandle,
                                         OUT EFI_HANDLE *DriverHandle) {
  return Db(This).GetPackageListHandle(PackageListHandle, DriverHandle);
}

EFI_STATUS EFIAPI StrNewString(IN CONST EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                               OUT EFI_STRING_ID *StringId, IN CONST CHAR8 *Language, IN CONST CHAR16 *,
                               IN CONST EFI_STRING String, IN CONST EFI_FONT_INFO *) {
  if (auto Fault = EmuTakeCallFault(EMU_FAULT_CALL::HiiNewString)) {
    return *Fault;
  }
  return Db(This).NewString(PackageList, StringId, Language, String);
}
EFI_STATUS EFIAPI StrGetString(IN CONST EFI_HII_STRING_PROTOCOL *This, IN CONST CHAR8 *Language,
                               IN EFI_HII_HANDLE PackageList, IN EFI_STRING_ID StringId, OUT EFI_STRING String,
                               IN OUT UINTN *StringSize, OUT EFI_FONT_INFO **StringFontInfo) {
  if (auto Fault = EmuTakeCallFault(EMU_FAULT_CALL::HiiGetString)) {
    return *Fault;
  }
  // Cleared before the lookup, so the caller gets NULL here even when GetString fails. An injected
  // fault returns earlier and leaves the pointer as it was.
  if (StringFontInfo != nullptr) {
    *StringFontInfo = nullptr;  // strings carry no font of their own here
  }
  return Db(This).GetString(Language, PackageList, StringId, String, StringSize);
}
EFI_STATUS EFIAPI StrSetString(IN CONST EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                               IN EFI_STRING_ID StringId, IN CONST CHAR8 *Language, IN CONST EFI_STRING String,
                               IN CONST EFI_FONT_INFO *) {
  if (auto Fault = EmuTakeCallFault(EMU_FAULT_CALL::HiiSetString)) {
    return *Fault;
  }
  return Db(This).SetString(PackageList, StringId, Language, String);
}
EFI_STATUS EFIAPI StrGetLanguages(IN CONST EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                  IN OUT CHAR8 *Languages, IN OUT UINTN *LanguagesSize) {
  return Db(This).GetLanguages(PackageList, Languages, LanguagesSize);
}
EFI_STATUS EFIAPI StrGetSecondaryLanguages(IN CONST EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                           IN CONST CHAR8 *PrimaryLanguage, IN OUT CHAR8 *SecondaryLanguages,
                                           IN OUT UINTN *SecondaryLanguagesSize) {
  return Db(This).GetSecondaryLanguages(PackageList, PrimaryLanguage, SecondaryLanguages, SecondaryLanguagesSize);
}

}  // namespace

EMU_HII_DATABASE::EMU_HII_DATABASE(EFI_BOOT_SERVICES *BootServices)
    : mBootServices(BootServices), mProtocols(std::make_unique<PROTOCOLS>()) {
  // The entries are positional and must follow the member order of the protocol structures. The
  // trailing this fills Owner, which the Db functions read on each call that needs the database.
  mProtocols->Database = {{DbNewPackageList, DbRemovePackageList, DbUpdatePackageList, DbListPackageLists,
                           DbExportPackageLists, DbRegisterPackageNotify, DbUnregisterPackageNotify,
                           DbFindKeyboardLayouts, DbGetKeyboardLayout, DbSetKeyboardLayout, DbGetPackageListHandle},
                          this};
  mProtocols->String = {{StrNewString, StrGetString, StrSetString, StrGetLanguages, StrGetSecondaryLanguages}, this};
}

// Defined here rather than in the header because the unique_ptr to PROTOCOLS can only be destroyed
// where that type is complete.
EMU_HII_DATABASE::~EMU_HII_DATABASE() = default;

EFI_HII_DATABASE_PROTOCOL *EMU_HII_DATABASE::DatabaseProtocol() { return &mProtocols->Database.Protocol; }
EFI_HII_STRING_PROTOCOL *EMU_HII_DATABASE::StringProtocol() { return &mProtocols->String.Protocol; }

// The pointers stay good while other lists come and go, since mLists holds each list through a
// unique_ptr and growing the vector does not move the lists. A pointer dies when its own list is
// removed.
std::vector<EMU_HII_PACKAGE_LIST *> EMU_HII_DATABASE::Lists() {
  std::vector<EMU_HII_PACKAGE_LIST *> Out;
  for (auto &List : mLists) {
    Out.push_back(List.get());
  }
  return Out;
}

EMU_HII_PACKAGE_LIST *EMU_HII_DATABASE::Find(EFI_HII_HANDLE Handle) {
  // Compare addresses only: a stale or foreign handle is never dereferenced.
  for (auto &List : mLists) {
    // A null handle matches no list, so callers get nullptr for it without a separate test.
    if (List->Handle() == Handle) {
      return List.get();
    }
  }
  return nullptr;
}

// Steps the count first and then stamps the list with the new value: at generation 7, a changed
// list ends with generation and Revision both 8. Removal passes nullptr, as no list is left to
// stamp.
void EMU_HII_DATABASE::Changed(EMU_HII_PACKAGE_LIST *List) {
  mGeneration++;
  if (List != nullptr) {
    List->Revision = mGeneration;
  }
}

void EMU_HII_DATABASE::Notify(EFI_HII_DATABASE_NOTIFY_TYPE Type, EMU_HII_PACKAGE_LIST &List,
                              const EMU_HII_PACKAGE &Package) {
  // A copy: a notify function may register or unregister.
  std::vector<EMU_HII_NOTIFY> Notifies;
  // Entries are copied by value, so one that is unregistered during the round is not left
  // dangling. It follows that such an entry can still be called once in this round, and that one
  // registered during the round is first called in the next.
  for (const auto &Entry : mNotifies) {
    Notifies.push_back(*Entry);
  }
  for (const auto &Entry : Notifies) {
    // NotifyType is a bit mask, while the package type must match exactly. An entry registered for
    // NEW_PACK | REMOVE_PACK (1 | 2 = 3) hears of a removal (3 & 2 is not 0) but not of ADD_PACK
    // (3 & 8 is 0).
    if ((Entry.NotifyType & Type) == 0 || Entry.PackageType != Package.Type) {
      continue;
    }
    if (Entry.PackageGuid && !GuidPackageMatches(Package, *Entry.PackageGuid)) {
      continue;
    }
    // Points into the local copy, so the callback may use the GUID only until it returns. It is
    // null for entries registered without a GUID.
    const EFI_GUID *Guid = Entry.PackageGuid ? &*Entry.PackageGuid : nullptr;
    Entry.Function(Package.Type, Guid, reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Package.Bytes.data()),
                   List.Handle(), Type);
  }
}

// Builds the list completely before it joins mLists, so a malformed package list leaves the
// database, its generation and *Handle unchanged.
EFI_STATUS EMU_HII_DATABASE::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
                                            EFI_HII_HANDLE *Handle) {
  if (PackageList == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto List = std::make_unique<EMU_HII_PACKAGE_LIST>();
  List->Signature = kListSignature;
  List->Guid = PackageList->PackageListGuid;
  List->DriverHandle = DriverHandle;
  // CurrentImage is optional; while it is unset the list records no registering image.
  List->RegisteredBy = CurrentImage ? CurrentImage() : nullptr;
  EFI_STATUS Status = EmuHiiParsePackageList(PackageList, List->Packages);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The driver handle's device path becomes a package of the list, unless it brings its own.
  bool HasDevicePath = std::any_of(List->Packages.begin(), List->Packages.end(),
                                   [](const EMU_HII_PACKAGE &P) { return P.Type == EFI_HII_PACKAGE_DEVICE_PATH; });
  // A missing driver handle, missing boot services or a handle without a device path is no error:
  // the list is then stored without such a package.
  if (DriverHandle != nullptr && !HasDevicePath && mBootServices != nullptr) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(mBootServices->HandleProtocol(DriverHandle, &gEfiDevicePathProtocolGuid, &Interface)) &&
        Interface != nullptr) {
      size_t Size = EmuDevicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface));
      if (Size != 0) {
        EMU_HII_PACKAGE Package;
        Package.Type = EFI_HII_PACKAGE_DEVICE_PATH;
        // This is a snapshot of the path at registration time; a later change to the handle's path
        // does not reach the package.
        Package.Bytes = MakePackage(EFI_HII_PACKAGE_DEVICE_PATH, static_cast<const UINT8 *>(Interface), Size);
        Package.FromDriverHandle = true;
        List->Packages.push_back(std::move(Package));
      }
    }
  }
  // List is empty after the move below, so the rest of the method works through this reference. It
  // stays valid because the move passes on ownership and leaves the object where it is.
  EMU_HII_PACKAGE_LIST &Added = *List;
  mLists.push_back(std::move(List));
  Changed(&Added);
  *Handle = Added.Handle();
  // Runs last, when the list can be found by its handle, the change is counted and *Handle is set,
  // so a notify function can already use the new list. A driver's added device-path package is
  // announced as well.
  for (const auto &Package : Added.Packages) {
    Notify(EFI_HII_DATABASE_NOTIFY_NEW_PACK, Added, Package);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EMU_HII_DATABASE::RemovePackageList(EFI_HII_HANDLE Handle) {
  EMU_HII_PACKAGE_LIST *List = Find(Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Notified before the erase, because the callbacks receive the package bytes and the list's
  // handle, and both must still exist.
  for (const auto &Package : List->Packages) {
    Notify(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, *List, Package);
  }
  mLists.erase(std::find_if(mLists.begin(), mLists.end(), [&](const auto &Entry) { return Entry.get() == List; }));
  Changed(nullptr);
  return EFI_SUCCESS;
}

EFI_STATUS EMU_HII_DATABASE::UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  if (PackageList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_HII_PACKAGE_LIST *List = Find(Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::vector<EMU_HII_PACKAGE> Incoming;
  // Parsed into a separate vector first, so a malformed update returns with the existing packages
  // untouched and no notification sent.
  EFI_STATUS Status = EmuHiiParsePackageList(PackageList, Incoming);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Packages of a type the update brings (GUID packages: of the same GUID) are replaced.
  auto Replaced = [&](const EMU_HII_PACKAGE &Old) {
    for (const auto &New : Incoming) {
      if (New.Type != Old.Type) {
        continue;
      }
      if (New.Type != EFI_HII_PACKAGE_TYPE_GUID) {
        return true;
      }
      EFI_GUID Guid;
      // Copied out because the package bytes need not be aligned for an EFI_GUID. The parser has
      // already refused GUID packages shorter than 20 bytes.
      std::memcpy(&Guid, New.Bytes.data() + kPackageHeaderSize, sizeof(Guid));
      if (GuidPackageMatches(Old, Guid)) {
        return true;
      }
    }
    return false;
  };
  std::vector<EMU_HII_PACKAGE> Kept;
  for (auto &Old : List->Packages) {
    if (Replaced(Old)) {
      Notify(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, *List, Old);
    } else {
      Kept.push_back(std::move(Old));
    }
  }
  // Kept packages come first in their old order, then the new ones. A list of STRINGS, FORMS and
  // GUID A, updated with STRINGS and GUID B, becomes FORMS, GUID A, STRINGS, GUID B.
  List->Packages = std::move(Kept);
  for (auto &New : Incoming) {
    List->Packages.push_back(std::move(New));
  }
  Changed(List);
  // Incoming still has its old size here, since moving its elements out does not shorten the
  // vector. With 4 packages of which 2 are new, the loop starts at 4 - 2 = 2 and announces just
  // the added ones.
  for (size_t Index = List->Packages.size() - Incoming.size(); Index < List->Packages.size(); Index++) {
    Notify(EFI_HII_DATABASE_NOTIFY_ADD_PACK, *List, List->Packages[Index]);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EMU_HII_DATABASE::ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                              UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  if (HandleBufferLength == nullptr || (*HandleBufferLength != 0 && Handle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // A GUID must be given exactly when the type is GUID; a GUID with another type is refused, and
  // so is the GUID type without one.
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HII_HANDLE> Found;
  for (auto &List : mLists) {
    // For TYPE_ALL the match holds from the start, so a list counts even if it has no packages.
    bool Match = PackageType == EFI_HII_PACKAGE_TYPE_ALL;
    for (const auto &Package : List->Packages) {
      if (Match) {
        break;
      }
      Match = PackageType == EFI_HII_PACKAGE_TYPE_GUID ? GuidPackageMatches(Package, *PackageGuid)
                                                       : Package.Type == PackageType;
    }
    if (Match) {
      Found.push_back(List->Handle());
    }
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  // The length is in bytes, not handles: three 8-byte handles need 24. When nothing was found, the
  // return above leaves the caller's length unchanged.
  UINTN Needed = Found.size() * sizeof(EFI_HII_HANDLE);
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Handle, Found.data(), Needed);
  *HandleBufferLength = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EMU_HII_DATABASE::ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                                EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EMU_HII_PACKAGE_LIST *> Chosen;
  // A null handle asks for the whole database; the lists are then written back to back in
  // registration order.
  if (Handle == nullptr) {
    Chosen = Lists();
  } else {
    EMU_HII_PACKAGE_LIST *List = Find(Handle);
    if (List == nullptr) {
      return EFI_NOT_FOUND;
    }
    Chosen.push_back(List);
  }
  // The total is known before anything is written, so a buffer that is too small gets no partial
  // export and triggers no notification. Lists of 174 and 24 bytes need 198.
  UINTN Needed = 0;
  for (auto *List : Chosen) {
    Needed += List->ExportSize();
  }
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT8 *Out = reinterpret_cast<UINT8 *>(Buffer);
  for (auto *List : Chosen) {
    List->ExportTo(Out);
    Out += List->ExportSize();
    for (const auto &Package : List->Packages) {
      Notify(EFI_HII_DATABASE_NOTIFY_EXPORT_PACK, *List, Package);
    }
  }
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EMU_HII_DATABASE::RegisterPackageNotify(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                                   EFI_HII_DATABASE_NOTIFY Fn, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                                   EFI_HANDLE *NotifyHandle) {
  if (NotifyHandle == nullptr || Fn == nullptr || NotifyType == 0 ||
      (PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  auto Entry = std::make_unique<EMU_HII_NOTIFY>();
  Entry->PackageType = PackageType;
  // The GUID is copied into the entry, so the caller's pointer need not outlive this call.
  if (PackageGuid != nullptr) {
    Entry->PackageGuid = *PackageGuid;
  }
  Entry->Function = Fn;
  Entry->NotifyType = NotifyType;
  *NotifyHandle = Entry.get();
  // The handle given out is the entry's own address. It stays valid as mNotifies grows, because
  // only the owning pointers move.
  mNotifies.push_back(std::move(Entry));
  return EFI_SUCCESS;
}

EFI_STATUS EMU_HII_DATABASE::UnregisterPackageNotify(EFI_HANDLE NotifyHandle) {
  // Compares addresses without following the handle, so one that was already unregistered simply
  // finds no entry here.
  auto It = std::find_if(mNotifies.begin(), mNotifies.end(),
                         [&](const auto &Entry) { return Entry.get() == NotifyHandle; });
  if (It == mNotifies.end()) {
    return EFI_NOT_FOUND;
  }
  mNotifies.erase(It);
  return EFI_SUCCESS;
}

EFI_STATUS EMU_HII_DATABASE::GetPackageListHandle(EFI_HII_HANDLE Handle, EFI_HANDLE *DriverHandle) {
  if (DriverHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_HII_PACKAGE_LIST *List = Find(Handle);
  // An unknown handle is an invalid parameter here, whereas the other methods that take a list
  // handle answer EFI_NOT_FOUND.
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *DriverHandle = List->DriverHandle;
  return EFI_SUCCESS;
}

// -------------------------------------------------------------------------------------------
// Strings.

EMU_HII_STRING_PACKAGE *EMU_HII_DATABASE::FindStringPackage(EMU_HII_PACKAGE_LIST &List, const CHAR8 *Language,
                                                            EMU_HII_PACKAGE **Found) {
  // Joins the primary tags into one string such as "en-US;fr-FR;de-DE", keeping the order of
  // Packages. The index computed below depends on that: each package must contribute exactly one
  // entry, and untagged packages are already left out.
  std::vector<EMU_HII_PACKAGE *> Packages = LanguagePackages(List);
  std::string Supported;
  for (EMU_HII_PACKAGE *Package : Packages) {
    Supported += (Supported.empty() ? "" : ";") + Package->Strings->PrimaryLanguage();
  }
  UINTN MatchLength = 0;
  const CHAR8 *Match = HiiMatchLanguage(Supported.c_str(), Language, &MatchLength);
  if (Match == nullptr) {
    return nullptr;
  }
  // Match points into Supported, so the separators before it give the package's index. If "fr-FR"
  // matches in "en-US;fr-FR", one ';' precedes it and the index is 1. Supported must not change
  // between the match and this count.
  size_t Index = std::count(Supported.c_str(), Match, ';');
  if (Found != nullptr) {
    *Found = Packages[Index];
  }
  return &*Packages[Index]->Strings;
}

EFI_STATUS EMU_HII_DATABASE::NewString(EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId, const CHAR8 *Language,
                                       const CHAR16 *String) {
  if (StringId == nullptr || !IsLanguageTag(Language) || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_HII_PACKAGE_LIST *List = Find(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The new id follows the last id of every language, so the languages stay aligned; the text
  // goes to every string package, and a package is created for a new language.
  EFI_STRING_ID Last = 0;
  // Skipped ids count too, because LastId covers them. With last ids 5 and 7 the new string gets 8
  // in both packages, and the first has no entry for 6 and 7.
  for (const auto &Package : List->Packages) {
    if (Package.Strings) {
      Last = std::max(Last, Package.Strings->LastId);
    }
  }
  std::vector<EMU_HII_PACKAGE *> Languages = LanguagePackages(*List);
  // Compares whole tags instead of using the matching of FindStringPackage, so "en" gets a package
  // of its own even if "en-US" exists.
  bool HaveLanguage = std::any_of(Languages.begin(), Languages.end(), [&](EMU_HII_PACKAGE *Package) {
    return SameLanguage(Package->Strings->PrimaryLanguage(), Language);
  });
  // Ids are 16 bits wide, so the next one would wrap to 0, which GetString and SetString refuse.
  // Tested before a package is added, so this failure leaves the list as it was.
  if (Last == 0xFFFF) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!HaveLanguage) {
    EMU_HII_PACKAGE Package;
    Package.Type = EFI_HII_PACKAGE_STRINGS;
    Package.Strings = EmuHiiNewStringPackage(Language);
    // This can move the packages in memory, so the pointers in Languages must not be used from
    // here on.
    List->Packages.push_back(std::move(Package));
  }
  Changed(List);
  EFI_STRING_ID Id = (EFI_STRING_ID)(Last + 1);
  for (auto &Package : List->Packages) {
    if (Package.Strings) {
      Package.Strings->Strings[Id] = String;
      Package.Strings->LastId = Id;
      Package.Bytes = EmuHiiBuildStringPackage(*Package.Strings);
      if (Package.Bytes.size() > kMaxPackageLength) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
  }
  *StringId = Id;
  return EFI_SUCCESS;
}

EFI_STATUS EMU_HII_DATABASE::GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                       EFI_STRING String, UINTN *StringSize) {
  if (!IsLanguageTag(Language) || StringId == 0 || StringSize == nullptr || (*StringSize != 0 && String == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_HII_PACKAGE_LIST *List = Find(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  EMU_HII_STRING_PACKAGE *Strings = FindStringPackage(*List, Language);
  // An unmatched language and a missing string are told apart: the first is EFI_INVALID_LANGUAGE,
  // the second EFI_NOT_FOUND.
  if (Strings == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  auto It = Strings->Strings.find(StringId);
  if (It == Strings->Strings.end()) {
    return EFI_NOT_FOUND;
  }
  // The size is in bytes and includes the terminator: "Save" needs (4 + 1) * 2 = 10.
  UINTN Needed = (It->second.size() + 1) * sizeof(CHAR16);
  if (*StringSize < Needed) {
    *StringSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(String, It->second.c_str(), Needed);
  *StringSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EMU_HII_DATABASE::SetString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language,
                                       const CHAR16 *String) {
  if (!IsLanguageTag(Language) || String == nullptr || StringId == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_HII_PACKAGE_LIST *List = Find(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  EMU_HII_PACKAGE *Package = nullptr;
  // Needs the package as well as its strings, because the encoded bytes to be replaced belong to
  // the package.
  EMU_HII_STRING_PACKAGE *Strings = FindStringPackage(*List, Language, &Package);
  if (Strings == nullptr) {
    return EFI_NOT_FOUND;
  }
  auto It = Strings->Strings.find(StringId);
  if (It == Strings->Strings.end()) {
    return EFI_NOT_FOUND;
  }
  // The old text is kept until the package has been encoded with the new one. If the result is too
  // long for the 24-bit length, the text is put back, and Bytes and the revision have not been
  // touched.
  std::u16string Old = std::move(It->second);
  It->second = String;
  std::vector<UINT8> Bytes = EmuHiiBuildStringPackage(*Strings);
  if (Bytes.size() > kMaxPackageLength) {
    It->second = std::move(Old);
    return EFI_OUT_OF_RESOURCES;
  }
  Package->Bytes = std::move(Bytes);
  Changed(List);
  return EFI_SUCCESS;
}

EFI_STATUS EMU_HII_DATABASE::GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize) {
  if (LanguagesSize == nullptr || (*LanguagesSize != 0 && Languages == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_HII_PACKAGE_LIST *List = Find(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A list without tagged string packages gives an empty text, which succeeds and returns just a
  // NUL with size 1.
  std::string Text;
  for (EMU_HII_PACKAGE *Package : LanguagePackages(*List)) {
    Text += (Text.empty() ? "" : ";") + Package->Strings->PrimaryLanguage();
  }
  return ReturnAscii(Text, Languages, LanguagesSize);
}

EFI_STATUS EMU_HII_DATABASE::GetSecondaryLanguages(EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage,
                                                   CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize) {
  if (!IsLanguageTag(PrimaryLanguage) || SecondaryLanguagesSize == nullptr ||
      (*SecondaryLanguagesSize != 0 && SecondaryLanguages == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_HII_PACKAGE_LIST *List = Find(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  EMU_HII_STRING_PACKAGE *Strings = FindStringPackage(*List, PrimaryLanguage);
  if (Strings == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  // Language holds the primary tag and then the secondaries, so everything after the first ';' is
  // the answer: "en-US;fr;de" gives "fr;de", 6 bytes with the NUL. Without a ';' there are no
  // secondaries, and the result is EFI_NOT_FOUND rather than an empty text.
  size_t Separator = Strings->Language.find(';');
  if (Separator == std::string::npos) {
    return EFI_NOT_FOUND;
  }
  return ReturnAscii(Strings->Language.substr(Separator + 1), SecondaryLanguages, SecondaryLanguagesSize);
}
