// Count-armed failures of HII, SMBIOS, event and notification services: the Nth call fails with the armed
// status and does nothing, the calls around it behave normally, and a persistent fault keeps
// failing.
#include "EmuTestFixture.h"

#include <Uefi/Protocol/HiiDatabase.h>
#include <Uefi/Protocol/HiiString.h>
#include <Uefi/Protocol/Smbios.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr EFI_STATUS kInjected = EFI_DEVICE_ERROR;  // a status none of these calls gives here

// A package list of one GUID, with nothing but its END package.
std::vector<UINT8> EmptyPackageList(UINT8 Last) {
  std::vector<UINT8> Bytes(sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER), 0);
  EFI_HII_PACKAGE_LIST_HEADER Header{EmuTestGuid(Last), (UINT32)Bytes.size()};
  std::memcpy(Bytes.data(), &Header, sizeof(Header));
  Bytes[sizeof(Header)] = sizeof(EFI_HII_PACKAGE_HEADER);
  Bytes[sizeof(Header) + 3] = EFI_HII_PACKAGE_END;
  return Bytes;
}

VOID EFIAPI NoNotify(IN EFI_EVENT, IN VOID *) {}

class EmuCallFaults : public EmuTest {
protected:
  template <typename T> T *Locate(const EFI_GUID &Guid) {
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs->LocateProtocol(const_cast<EFI_GUID *>(&Guid), nullptr, &Interface), EFI_SUCCESS);
    return static_cast<T *>(Interface);
  }
  // One call of the service, by fault point; its status.
  EFI_STATUS Call(EMU_FAULT_CALL Point) {
    auto *Db = Locate<EFI_HII_DATABASE_PROTOCOL>(gEfiHiiDatabaseProtocolGuid);
    auto *Str = Locate<EFI_HII_STRING_PROTOCOL>(gEfiHiiStringProtocolGuid);
    auto *Smbios = Locate<EFI_SMBIOS_PROTOCOL>(gEfiSmbiosProtocolGuid);
    CHAR16 Text[] = u"text";
    CHAR8 English[] = "en-US";
    UINTN Size = sizeof(Text);
    EFI_STRING_ID Id = 0;
    switch (Point) {
    case EMU_FAULT_CALL::HiiNewPackageList: {
      std::vector<UINT8> List = EmptyPackageList((UINT8)(0x40 + mLists++));
      EFI_HII_HANDLE Handle = nullptr;
      return Db->NewPackageList(Db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr, &Handle);
    }
    case EMU_FAULT_CALL::HiiUpdatePackageList: {
      std::vector<UINT8> List = EmptyPackageList(0x30);
      return Db->UpdatePackageList(Db, mHandle, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()));
    }
    case EMU_FAULT_CALL::HiiNewString:
      return Str->NewString(Str, mHandle, &Id, English, nullptr, Text, nullptr);
    case EMU_FAULT_CALL::HiiGetString:
      return Str->GetString(Str, English, mHandle, 1, Text, &Size, nullptr);
    case EMU_FAULT_CALL::HiiSetString:
      return Str->SetString(Str, mHandle, 1, English, Text, nullptr);
    case EMU_FAULT_CALL::SmbiosAdd: {
      UINT8 Record[6] = {0xF0, 4, 0, 0, 0, 0};  // an OEM type without strings
      EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
      return Smbios->Add(Smbios, nullptr, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Record));
    }
    case EMU_FAULT_CALL::SmbiosUpdateString: {
      EFI_SMBIOS_HANDLE Handle = 0xFFF0;
      UINTN Number = 1;
      CHAR8 New[] = "x";
      return Smbios->UpdateString(Smbios, &Handle, &Number, New);
    }
    case EMU_FAULT_CALL::CreateEvent: {
      EFI_EVENT Event = nullptr;
      EFI_STATUS Status = Bs->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &Event);
      if (!EFI_ERROR(Status)) {
        Bs->CloseEvent(Event);
      }
      return Status;
    }
    case EMU_FAULT_CALL::RegisterProtocolNotify: {
      EFI_EVENT Event = nullptr;
      VOID *Registration = nullptr;
      EFI_GUID Protocol = EmuTestGuid(0x51);
      if (EFI_ERROR(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoNotify, nullptr, &Event))) {
        return EFI_ABORTED;
      }
      EFI_STATUS Status = Bs->RegisterProtocolNotify(&Protocol, Event, &Registration);
      Bs->CloseEvent(Event);
      return Status;
    }
    }
    return EFI_ABORTED;
  }
  void SetUp() override {
    std::vector<UINT8> List = EmptyPackageList(0x30);
    auto *Db = Locate<EFI_HII_DATABASE_PROTOCOL>(gEfiHiiDatabaseProtocolGuid);
    ASSERT_EQ(Db->NewPackageList(Db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr, &mHandle),
              EFI_SUCCESS);
  }
  EFI_HII_HANDLE mHandle = nullptr;
  unsigned mLists = 0;
};

const EMU_FAULT_CALL kPoints[] = {
    EMU_FAULT_CALL::HiiNewPackageList, EMU_FAULT_CALL::HiiUpdatePackageList, EMU_FAULT_CALL::HiiNewString,
    EMU_FAULT_CALL::HiiGetString,      EMU_FAULT_CALL::HiiSetString,         EMU_FAULT_CALL::SmbiosAdd,
    EMU_FAULT_CALL::SmbiosUpdateString, EMU_FAULT_CALL::CreateEvent,          EMU_FAULT_CALL::RegisterProtocolNotify,
};

TEST_F(EmuCallFaults, TheNthCallFailsOnceOrForGood) {
  for (EMU_FAULT_CALL Point : kPoints) {
    SCOPED_TRACE((int)Point);
    for (bool Persistent : {false, true}) {
      Machine->Faults().FailCall(Point, 2, kInjected, Persistent);
      EXPECT_NE(Call(Point), kInjected) << "the first call is not the second";
      EXPECT_EQ(Call(Point), kInjected);
      EXPECT_EQ(Call(Point) == kInjected, Persistent);
      EXPECT_EQ(Call(Point) == kInjected, Persistent);
      Machine->Faults().Clear();
      EXPECT_NE(Call(Point), kInjected) << "cleared";
    }
  }
}

TEST_F(EmuCallFaults, AFailedCallChangesNothing) {
  auto *Smbios = Locate<EFI_SMBIOS_PROTOCOL>(gEfiSmbiosProtocolGuid);
  auto Count = [&] {
    size_t Records = 0;
    EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
    while (Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr) == EFI_SUCCESS) {
      Records++;
    }
    return Records;
  };
  size_t Before = Count();
  Machine->Faults().FailCall(EMU_FAULT_CALL::SmbiosAdd, 1, kInjected);
  EXPECT_EQ(Call(EMU_FAULT_CALL::SmbiosAdd), kInjected);
  EXPECT_EQ(Count(), Before);
  EXPECT_EQ(Call(EMU_FAULT_CALL::SmbiosAdd), EFI_SUCCESS);
  EXPECT_EQ(Count(), Before + 1);

  // Arming one service leaves the others alone.
  Machine->Faults().FailCall(EMU_FAULT_CALL::CreateEvent, 1, kInjected, true);
  EXPECT_NE(Call(EMU_FAULT_CALL::HiiNewPackageList), kInjected);
  EXPECT_EQ(Call(EMU_FAULT_CALL::CreateEvent), kInjected);
}

}  // namespace

// A power loss armed on one variable's SetVariable ends the boot out of the call, before the
// change or after it; the next boot finds the variable as the fault left it.
TEST_F(EmuTest, PowerLossAtSetVariableLeavesTheOldOrTheNewValue) {
  const EFI_GUID Guid = EmuTestGuid(0x51);
  const UINT32 Nv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  CHAR16 Name[] = u"Record";
  UINT8 Old = 1, New = 2;
  ASSERT_EQ(Rt->SetVariable(Name, const_cast<EFI_GUID *>(&Guid), Nv, 1, &Old), EFI_SUCCESS);
  for (bool AfterWrite : {false, true}) {
    Machine->Faults().ResetAtSetVariable(u"Other", AfterWrite);  // armed on another name: no effect
    Machine->Faults().ResetAtSetVariable(u"Record", AfterWrite);
    bool Returned = Boot->Call([&] { Rt->SetVariable(Name, const_cast<EFI_GUID *>(&Guid), Nv, 1, &New); });
    EXPECT_FALSE(Returned);
    EXPECT_FALSE(Boot->Running());
    ASSERT_TRUE(Machine->LastReset().has_value());
    Reboot();
    UINT8 Value = 0;
    UINTN Size = 1;
    ASSERT_EQ(Rt->GetVariable(Name, const_cast<EFI_GUID *>(&Guid), nullptr, &Size, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, AfterWrite ? New : Old) << "after write " << AfterWrite;
    // The reset fired once: the next write of the name goes through.
    EXPECT_EQ(Rt->SetVariable(Name, const_cast<EFI_GUID *>(&Guid), Nv, 1, &Old), EFI_SUCCESS);
    Machine->Faults().Clear();
  }
}
