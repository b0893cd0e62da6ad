// The emulator's HII database: package lists with their string, form, device-path and other
// packages, served through the HII database and HII string protocols. Host C++ only.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>
#include <Uefi/Protocol/HiiDatabase.h>
#include <Uefi/Protocol/HiiString.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class EMU_BOOT;

// One string package, decoded. Ids that the package does not store (skip blocks, or beyond its
// last block) have no entry in Strings.
struct EMU_HII_STRING_PACKAGE {
  UINT32 HdrSize = 0;
  UINT32 StringInfoOffset = 0;
  std::vector<UINT8> Header;        // bytes 0..StringInfoOffset of the package (header and gap)
  std::string Language;             // the Language field: primary language, then ";"-separated secondaries
  EFI_STRING_ID LanguageName = 0;
  std::map<EFI_STRING_ID, std::u16string> Strings;
  EFI_STRING_ID LastId = 0;         // highest id the blocks reach (stored or skipped)

  std::string PrimaryLanguage() const;  // Language up to its first ';'
};

// Decodes a whole string package (header included), every block bounds-checked. nullopt with a
// reason on error.
std::optional<EMU_HII_STRING_PACKAGE> EmuHiiParseStringPackage(const UINT8 *Package, size_t Size,
                                                                std::string *Error = nullptr);
// Encodes the package again: the kept header with its length fixed up, SIBT_STRING_UCS2 for
// every stored id, SIBT_SKIP2 for the gaps, SIBT_END. Font blocks are not kept.
std::vector<UINT8> EmuHiiBuildStringPackage(const EMU_HII_STRING_PACKAGE &Strings);
// A new, empty package for Language.
EMU_HII_STRING_PACKAGE EmuHiiNewStringPackage(const std::string &Language);

struct EMU_HII_PACKAGE {
  UINT8 Type = 0;
  std::vector<UINT8> Bytes;                        // the whole package, header included
  std::optional<EMU_HII_STRING_PACKAGE> Strings;   // string packages only
  bool FromDriverHandle = false;                   // the device-path package taken from the handle
};

struct EMU_HII_PACKAGE_LIST {
  UINT64 Signature;
  EFI_GUID Guid;
  EFI_HANDLE DriverHandle = nullptr;
  EFI_HANDLE RegisteredBy = nullptr;       // the image running when the list was added
  std::vector<EMU_HII_PACKAGE> Packages;  // in registration order, without the END package
  // The database's change count when the packages last changed: never the same for two states
  // of the database, so (list, revision) names one set of packages for good.
  UINT64 Revision = 0;

  EFI_HII_HANDLE Handle() { return static_cast<EFI_HII_HANDLE>(this); }
  // Header + packages + END, as ExportPackageLists writes it.
  std::vector<UINT8> Export() const;
  void ExportTo(UINT8 *Buffer) const;  // ExportSize() bytes
  UINT32 ExportSize() const;
};

struct EMU_HII_NOTIFY {
  UINT8 PackageType;
  std::optional<EFI_GUID> PackageGuid;
  EFI_HII_DATABASE_NOTIFY Function;
  EFI_HII_DATABASE_NOTIFY_TYPE NotifyType;
};

class EMU_HII_DATABASE {
public:
  // BootServices is used to read the device path of a driver handle; may be NULL.
  explicit EMU_HII_DATABASE(EFI_BOOT_SERVICES *BootServices);
  ~EMU_HII_DATABASE();
  EMU_HII_DATABASE(const EMU_HII_DATABASE &) = delete;
  EMU_HII_DATABASE &operator=(const EMU_HII_DATABASE &) = delete;

  // The protocol interfaces (stable for the object's life).
  EFI_HII_DATABASE_PROTOCOL *DatabaseProtocol();
  EFI_HII_STRING_PROTOCOL *StringProtocol();

  // Database operations with the protocol's results.
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
                            EFI_HII_HANDLE *Handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  EFI_STATUS ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                              EFI_HII_HANDLE *Handle);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  EFI_STATUS RegisterPackageNotify(UINT8 PackageType, const EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY Fn,
                                   EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle);
  EFI_STATUS UnregisterPackageNotify(EFI_HANDLE NotifyHandle);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE Handle, EFI_HANDLE *DriverHandle);

  // String operations with the protocol's results.
  EFI_STATUS NewString(EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId, const CHAR8 *Language,
                       const CHAR16 *String);
  EFI_STATUS GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                       EFI_STRING String, UINTN *StringSize);
  EFI_STATUS SetString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language,
                       const CHAR16 *String);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize);
  EFI_STATUS GetSecondaryLanguages(EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage,
                                   CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize);

  // Names the image that adds each package list (set by the component; NULL: none).
  std::function<EFI_HANDLE()> CurrentImage;

  // Inspection for tests, commands and other components.
  std::vector<EMU_HII_PACKAGE_LIST *> Lists();  // registration order
  // Counts the changes of the database: a list added, removed or its packages changed (strings
  // included). Whatever is derived from the lists is valid while this stays the same.
  UINT64 Generation() const { return mGeneration; }
  EMU_HII_PACKAGE_LIST *Find(EFI_HII_HANDLE Handle);

  struct PROTOCOLS;  // the interfaces with their way back to the database

private:
  EMU_HII_STRING_PACKAGE *FindStringPackage(EMU_HII_PACKAGE_LIST &List, const CHAR8 *Language,
                                            EMU_HII_PACKAGE **Package = nullptr);
  void Notify(EFI_HII_DATABASE_NOTIFY_TYPE Type, EMU_HII_PACKAGE_LIST &List, const EMU_HII_PACKAGE &Package);
  // Counts a change; List (when given) had its packages changed.
  void Changed(EMU_HII_PACKAGE_LIST *List);

  EFI_BOOT_SERVICES *mBootServices;
  std::unique_ptr<PROTOCOLS> mProtocols;
  std::vector<std::unique_ptr<EMU_HII_PACKAGE_LIST>> mLists;
  std::vector<std::unique_ptr<EMU_HII_NOTIFY>> mNotifies;
  UINT64 mGeneration = 0;
};

// Checks a package list's framing (header length, every package length, the END package last)
// and decodes its packages. EFI_INVALID_PARAMETER with a reason when malformed.
EFI_STATUS EmuHiiParsePackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList, std::vector<EMU_HII_PACKAGE> &Packages,
                                  std::string *Error = nullptr);

// The package type's name for listings ("STRINGS", "FORMS", "DEVICE_PATH", ...).
std::string EmuHiiPackageTypeName(UINT8 Type);

// The database of the running boot (installed by the HII component), or NULL.
EMU_HII_DATABASE *EmuHiiDatabase(EMU_BOOT &Boot);
