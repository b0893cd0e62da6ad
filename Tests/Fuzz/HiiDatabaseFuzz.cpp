// The emulator's HII database on a fuzzed package list: NewPackageList through the protocol,
// then the string protocol on whatever was accepted. The input is the package list (its
// PackageLength, clamped to the input, says where it ends); bytes after it choose the string
// operations, and without them every language's first ids are read, set and added to.
// An accepted list must export to a list that is accepted again once the first is removed.
#include "Emulator.h"
#include "HiiDatabase.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Both pointers come from the Db object local to LLVMFuzzerTestOneInput, so they are valid only
// during one run, and each run sets them before any helper uses them.
EFI_HII_DATABASE_PROTOCOL *mDatabase;
EFI_HII_STRING_PROTOCOL *mStrings;

// Reads a string the way a caller does: size probe, then a buffer of that size. The text
// returned must end with its terminator inside the reported size.
void ReadString(EFI_HII_HANDLE Handle, const std::string &Language, EFI_STRING_ID Id) {
  UINTN Size = 0;
  EFI_STATUS Status = mStrings->GetString(mStrings, Language.c_str(), Handle, Id, nullptr, &Size, nullptr);
  // Fuzzed ids and languages may well name nothing, so any other status simply ends the read; only
  // a probe that reports a size is held to its promise.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return;
  }
  // Size counts bytes. Zero would leave Text empty and make Text.back() undefined, and an odd
  // count would be rounded down by the division below.
  if (Size == 0 || Size % sizeof(CHAR16) != 0) {
    __builtin_trap();
  }
  std::vector<CHAR16> Text(Size / sizeof(CHAR16));
  // Text keeps the probed length, so the terminator has to be its very last unit: "New" needs 8
  // bytes, four CHAR16, with the zero at index 3.
  if (mStrings->GetString(mStrings, Language.c_str(), Handle, Id, Text.data(), &Size, nullptr) != EFI_SUCCESS ||
      Text.back() != 0) {
    __builtin_trap();
  }
}

std::vector<std::string> Languages(EFI_HII_HANDLE Handle) {
  UINTN Size = 0;
  if (mStrings->GetLanguages(mStrings, Handle, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  // The extra zero byte keeps the text terminated for the std::string below, whatever the call
  // wrote into its Size bytes.
  std::vector<CHAR8> Text(Size + 1, 0);
  if (mStrings->GetLanguages(mStrings, Handle, Text.data(), &Size) != EFI_SUCCESS) {
    __builtin_trap();
  }
  std::vector<std::string> Result;
  std::string All(Text.data());
  // A missing ';' gives npos, which min turns into the end of the text. "en;fr" yields 0-2, then
  // 3-5, then Start is 6 and the loop ends. Because of <=, an empty text still yields one empty
  // language.
  for (size_t Start = 0; Start <= All.size();) {
    size_t End = std::min(All.find(';', Start), All.size());
    Result.push_back(All.substr(Start, End - Start));
    Start = End + 1;
  }
  return Result;
}

void SecondaryLanguages(EFI_HII_HANDLE Handle, const std::string &Primary) {
  UINTN Size = 0;
  if (mStrings->GetSecondaryLanguages(mStrings, Handle, Primary.c_str(), nullptr, &Size) == EFI_BUFFER_TOO_SMALL) {
    std::vector<CHAR8> Text(Size);
    (void)mStrings->GetSecondaryLanguages(mStrings, Handle, Primary.c_str(), Text.data(), &Size);
  }
}

// Needs a handle that is still registered, since a failed probe traps; hence the last export comes
// before RemovePackageList.
std::vector<UINT8> Export(EFI_HII_HANDLE Handle) {
  UINTN Size = 0;
  if (mDatabase->ExportPackageLists(mDatabase, Handle, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    __builtin_trap();
  }
  std::vector<UINT8> Bytes(Size);
  if (mDatabase->ExportPackageLists(mDatabase, Handle, &Size,
                                    reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Bytes.data())) != EFI_SUCCESS) {
    __builtin_trap();
  }
  return Bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  EFI_HII_PACKAGE_LIST_HEADER Header;
  if (Size < sizeof(Header)) {
    return 0;
  }
  std::memcpy(&Header, Data, sizeof(Header));
  // Always between the header's size and Size. With 100 input bytes, a PackageLength of 60 leaves
  // 40 for operations, 500 takes all 100, and 5 is raised to the 20-byte header while the header
  // itself still says 5.
  size_t ListSize = std::max(std::min<size_t>(Header.PackageLength, Size), sizeof(Header));
  std::vector<UINT8> List(Data, Data + ListSize);
  if (Header.PackageLength > Size) {
    Header.PackageLength = (UINT32)Size;  // the caller's buffer holds what the header says
    std::memcpy(List.data(), &Header, sizeof(Header));
  }

  EMU_HII_DATABASE Db(nullptr);
  mDatabase = Db.DatabaseProtocol();
  mStrings = Db.StringProtocol();
  EFI_HII_HANDLE Handle = nullptr;
  if (mDatabase->NewPackageList(mDatabase, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr,
                                &Handle) != EFI_SUCCESS) {
    return 0;
  }
  std::vector<std::string> Known = Languages(Handle);
  // Caps the work per input, as each language costs 48 reads plus the edits below.
  Known.resize(std::min<size_t>(Known.size(), 16));

  FuzzedDataProvider Ops(Data + ListSize, Size - ListSize);
  if (Ops.remaining_bytes() == 0) {
    for (const auto &Language : Known) {
      SecondaryLanguages(Handle, Language);
      for (EFI_STRING_ID Id = 0; Id < 48; Id++) {
        ReadString(Handle, Language, Id);
      }
      // Starts at 0 so the read below has a defined id even if NewString fails without setting
      // one.
      EFI_STRING_ID NewId = 0;
      (void)mStrings->SetString(mStrings, Handle, 1, Language.c_str(), const_cast<CHAR16 *>(u"Set"), nullptr);
      (void)mStrings->NewString(mStrings, Handle, &NewId, Language.c_str(), nullptr, const_cast<CHAR16 *>(u"New"),
                                nullptr);
      ReadString(Handle, Language, 1);
      ReadString(Handle, Language, NewId);
    }
  }
  // Each pass consumes at least one byte through Kind, so the loop ends.
  while (Ops.remaining_bytes() > 0) {
    int Kind = Ops.ConsumeIntegralInRange(0, 4);
    // The emptiness test must precede the index, because Known.size() - 1 would wrap around on an
    // empty list.
    std::string Language = Ops.ConsumeBool() && !Known.empty()
                               ? Known[Ops.ConsumeIntegralInRange<size_t>(0, Known.size() - 1)]
                               : Ops.ConsumeRandomLengthString(12);
    EFI_STRING_ID Id = Ops.ConsumeIntegral<EFI_STRING_ID>();
    std::u16string Text;
    // Units start at 1, so no NUL cuts the text short. The remaining-bytes test stops it from
    // being padded with the range minimum once the input is used up.
    for (size_t Length = Ops.ConsumeIntegralInRange(0, 40); Length > 0 && Ops.remaining_bytes() > 0; Length--) {
      Text.push_back(Ops.ConsumeIntegralInRange<char16_t>(1, 0xFFFF));
    }
    switch (Kind) {
    case 0:
      ReadString(Handle, Language, Id);
      break;
    case 1:
      (void)mStrings->SetString(mStrings, Handle, Id, Language.c_str(), const_cast<CHAR16 *>(Text.c_str()), nullptr);
      break;
    case 2:
      // Id is overwritten with the new string's id, so the read checks the string just added.
      if (mStrings->NewString(mStrings, Handle, &Id, Language.c_str(), nullptr, const_cast<CHAR16 *>(Text.c_str()),
                              nullptr) == EFI_SUCCESS) {
        ReadString(Handle, Language, Id);
      }
      break;
    case 3:
      SecondaryLanguages(Handle, Language);
      break;
    default: {
      std::vector<UINT8> Exported = Export(Handle);
      (void)mDatabase->UpdatePackageList(mDatabase, Handle,
                                         reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data()));
      break;
    }
    }
  }

  // Taken after all operations, so the round trip covers the edited strings too.
  std::vector<UINT8> Exported = Export(Handle);
  if (mDatabase->RemovePackageList(mDatabase, Handle) != EFI_SUCCESS) {
    __builtin_trap();
  }
  std::vector<EMU_HII_PACKAGE> Packages;
  std::string Error;
  EFI_HII_HANDLE Again = nullptr;
  if (EmuHiiParsePackageList(reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data()), Packages, &Error) !=
          EFI_SUCCESS ||
      mDatabase->NewPackageList(mDatabase, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data()), nullptr,
                                &Again) != EFI_SUCCESS) {
    __builtin_trap();
  }
  return 0;
}
