// A boot with the setup driver started, and readers of what it published.
#pragma once
#include "EmuInternal.h"
#include "Emulator.h"
#include "HiiPackageLib.h"

#include <Guid/SetupFormset.h>
#include <Uefi/Protocol/HiiDatabase.h>
#include <Uefi/UefiHii.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct PUBLISHED_PACKAGE {
  UINT8 Type;
  std::vector<UINT8> Bytes;  // the whole package, header included
};

struct PUBLISHED_LIST {
  EFI_HII_HANDLE Handle;
  EFI_GUID Guid;
  std::vector<PUBLISHED_PACKAGE> Packages;  // END package excluded
};

class SETUP_BOOT {
public:
  SETUP_BOOT() : Machine(EMU_MACHINE::Create()), Boot(Machine->StartBoot()) {}
  explicit SETUP_BOOT(const EMU_MACHINE_CONFIG &Config)
      : Machine(EMU_MACHINE::Create(Config)), Boot(Machine->StartBoot()) {}

  EFI_HII_DATABASE_PROTOCOL *Database() {
    VOID *Interface = nullptr;
    EXPECT_EQ(Boot->BootServices()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    return static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
  }

  // Every package list of the database in registration order, exported.
  std::vector<PUBLISHED_LIST> Lists() {
    EFI_HII_DATABASE_PROTOCOL *Db = Database();
    UINTN Size = 0;
    std::vector<PUBLISHED_LIST> Result;
    if (Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return Result;
    }
    std::vector<EFI_HII_HANDLE> Handles(Size / sizeof(EFI_HII_HANDLE));
    EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles.data()), EFI_SUCCESS);
    for (EFI_HII_HANDLE Handle : Handles) {
      UINTN ExportSize = 0;
      EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &ExportSize, nullptr), EFI_BUFFER_TOO_SMALL);
      std::vector<UINT8> Buffer(ExportSize);
      EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &ExportSize, (EFI_HII_PACKAGE_LIST_HEADER *)Buffer.data()),
                EFI_SUCCESS);
      PUBLISHED_LIST List{Handle, {}, {}};
      HiiPackage::PACKAGE_LIST_VIEW View;
      std::string Error;
      EXPECT_TRUE(HiiPackage::SplitPackageList(Buffer.data(), Buffer.size(), View, Error)) << Error;
      std::memcpy(&List.Guid, View.Guid, sizeof(EFI_GUID));
      for (const HiiPackage::PACKAGE_VIEW &Package : View.Packages) {
        List.Packages.push_back({Package.Type, std::vector<UINT8>(Package.Data, Package.Data + Package.Length)});
      }
      Result.push_back(std::move(List));
    }
    return Result;
  }

  // The driver handle a package list is bound to (NULL for none).
  EFI_HANDLE DriverHandleOf(EFI_HII_HANDLE Handle) {
    EFI_HII_DATABASE_PROTOCOL *Db = Database();
    EFI_HANDLE DriverHandle = nullptr;
    if (Db->GetPackageListHandle(Db, Handle, &DriverHandle) != EFI_SUCCESS) {
      return nullptr;
    }
    return DriverHandle;
  }

  template <class T> T *Locate(EFI_GUID &Guid) {
    VOID *Interface = nullptr;
    if (Boot->BootServices()->LocateProtocol(&Guid, nullptr, &Interface) != EFI_SUCCESS) {
      return nullptr;
    }
    return static_cast<T *>(Interface);
  }

  // Events whose notify function is a registration for Protocol.
  size_t NotifyRegistrationsFor(const EFI_GUID &Protocol) {
    size_t Count = 0;
    for (auto &Registration : Boot->State().Registrations) {
      if (EmuGuidEqual(Registration->Protocol, Protocol) && Boot->State().ValidEvent(Registration->Event) != nullptr) {
        Count++;
      }
    }
    return Count;
  }

  size_t EventsInGroup(const EFI_GUID &Group) {
    size_t Count = 0;
    for (auto &Event : Boot->State().Events) {
      if (Event->Group && EmuGuidEqual(*Event->Group, Group)) {
        Count++;
      }
    }
    return Count;
  }

  std::unique_ptr<EMU_MACHINE> Machine;
  std::unique_ptr<EMU_BOOT> Boot;
};

inline bool GuidEq(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }
