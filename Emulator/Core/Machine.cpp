// The machine model: profile, CMOS banks and ports, CPUID/MSRs, physical memory, the clock,
// the variable store and its file, fault injection.
#include "EmuInternal.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// ---------------------------------------------------------------------------------------------
// Profile values: JSON numbers or strings ("0x1F", "31").

UINT64 EmuProfileNumber(const nlohmann::json &Value, const char *What) {
  if (Value.is_number_unsigned() || Value.is_number_integer()) {
    return Value.get<UINT64>();
  }
  if (Value.is_string()) {
    const std::string Text = Value.get<std::string>();
    size_t Used = 0;
    UINT64 Number = 0;
    try {
      Number = std::stoull(Text, &Used, 0);
    } catch (const std::exception &) {
      Used = 0;
    }
    if (Used == Text.size() && Used != 0) {
      return Number;
    }
  }
  throw std::runtime_error(std::string("profile: bad number for ") + What + ": " + Value.dump());
}

static std::vector<UINT8> ProfileHex(const std::string &Text) {
  std::vector<UINT8> Bytes;
  std::string Digits;
  for (char C : Text) {
    if (!std::isspace((unsigned char)C)) {
      Digits += C;
    }
  }
  if (Digits.size() % 2 != 0) {
    throw std::runtime_error("profile: odd number of hex digits");
  }
  for (size_t Index = 0; Index < Digits.size(); Index += 2) {
    Bytes.push_back((UINT8)std::stoul(Digits.substr(Index, 2), nullptr, 16));
  }
  return Bytes;
}

std::unique_ptr<EMU_MACHINE> EMU_MACHINE::Create(const EMU_MACHINE_CONFIG &Config) {
  std::unique_ptr<EMU_MACHINE> Machine(new EMU_MACHINE());
  Machine->mConfig = Config;
  Machine->LoadProfile();
  Machine->LoadStore();
  return Machine;
}

EMU_MACHINE::~EMU_MACHINE() {
  // A boot cannot outlive its machine.
  if (mActiveBoot != nullptr) {
    mActiveBoot->End();
  }
}

void EMU_MACHINE::LoadProfile() {
  std::string Text = mConfig.ProfileJson;
  if (Text.empty() && !mConfig.ProfilePath.empty()) {
    std::ifstream File(mConfig.ProfilePath);
    if (!File) {
      throw std::runtime_error("cannot read profile " + mConfig.ProfilePath);
    }
    std::stringstream Buffer;
    Buffer << File.rdbuf();
    Text = Buffer.str();
  }
  if (Text.empty()) {
    Text = gEmuDefaultProfileJson;
  }
  try {
    mProfile = nlohmann::json::parse(Text);
  } catch (const nlohmann::json::exception &Error) {
    throw std::runtime_error(std::string("profile: ") + Error.what());
  }
  if (!mProfile.is_object()) {
    throw std::runtime_error("profile: not a JSON object");
  }
  if (mProfile.contains("cpuid")) {
    for (const auto &Leaf : mProfile["cpuid"]) {
      UINT32 Index = (UINT32)EmuProfileNumber(Leaf.at("leaf"), "cpuid leaf");
      UINT32 Sub = Leaf.contains("subleaf") ? (UINT32)EmuProfileNumber(Leaf["subleaf"], "cpuid subleaf") : 0xFFFFFFFFU;
      std::array<UINT32, 4> Regs{};
      const char *Names[] = {"eax", "ebx", "ecx", "edx"};
      for (int R = 0; R < 4; R++) {
        Regs[R] = Leaf.contains(Names[R]) ? (UINT32)EmuProfileNumber(Leaf[Names[R]], Names[R]) : 0;
      }
      mCpuid[{Index, Sub}] = Regs;
    }
  }
  if (mProfile.contains("msrs")) {
    for (const auto &Msr : mProfile["msrs"]) {
      mMsrs[(UINT32)EmuProfileNumber(Msr.at("index"), "msr index")] = EmuProfileNumber(Msr.at("value"), "msr value");
    }
  }
  if (mProfile.contains("physicalMemory")) {
    for (const auto &Range : mProfile["physicalMemory"]) {
      MapPhysical(EmuProfileNumber(Range.at("address"), "physical address"), ProfileHex(Range.at("bytes").get<std::string>()));
    }
  }
  if (mProfile.contains("cmos")) {
    const auto &Cmos = mProfile["cmos"];
    auto Fill = [](const nlohmann::json &Bank, UINT8 *Bytes, size_t Size) {
      for (auto It = Bank.begin(); It != Bank.end(); ++It) {
        UINT64 Index = std::stoull(It.key(), nullptr, 0);
        if (Index >= Size) {
          throw std::runtime_error("profile: CMOS index out of range: " + It.key());
        }
        Bytes[Index] = (UINT8)EmuProfileNumber(It.value(), "cmos byte");
      }
    };
    if (Cmos.contains("extended")) {
      Fill(Cmos["extended"], mExtendedCmos.data(), mExtendedCmos.size());
    }
    if (Cmos.contains("standard")) {
      Fill(Cmos["standard"], mStandardCmos.data(), mStandardCmos.size());
    }
  }
  if (mProfile.contains("clock") && mProfile["clock"].is_string()) {
    std::tm Tm{};
    std::istringstream In(mProfile["clock"].get<std::string>());
    In >> std::get_time(&Tm, "%Y-%m-%dT%H:%M:%S");
    if (In.fail()) {
      throw std::runtime_error("profile: clock must be YYYY-MM-DDTHH:MM:SS");
    }
    mFixedClock = Tm;
  }
  mConsoleModes = EmuConsoleModes(mProfile);
}

void EMU_MACHINE::LoadStore() {
  if (mConfig.NvramPath.empty()) {
    return;
  }
  std::string Error;
  if (!EmuReadStoreFile(mConfig.NvramPath, mVariables, mExtendedCmos, Error)) {
    throw std::runtime_error(Error);
  }
}

bool EMU_MACHINE::SaveStore() {
  if (mConfig.NvramPath.empty()) {
    return true;
  }
  std::string Error;
  if (!EmuWriteStoreFile(mConfig.NvramPath, mVariables, mExtendedCmos, mFaults, Error)) {
    if (auto *Active = EmuActiveOrNull()) {
      Active->Log.Add(EMU_LOG_KIND::Fault, "NV store write failed: " + Error);
    }
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Ports, CPU, physical memory.

UINT8 EMU_MACHINE::PortRead(UINT16 Port) {
  auto It = mPortHandlers.find(Port);
  if (It != mPortHandlers.end() && It->second.Read) {
    return It->second.Read();
  }
  switch (Port) {
    case 0x70: return mStandardIndex;
    case 0x71: return mStandardCmos[mStandardIndex & 0x7F];
    case 0x72: return mExtendedIndex;
    case 0x73: return mExtendedCmos[mExtendedIndex];
    default: return 0xFF;
  }
}

void EMU_MACHINE::PortWrite(UINT16 Port, UINT8 Value) {
  auto It = mPortHandlers.find(Port);
  if (It != mPortHandlers.end() && It->second.Write) {
    It->second.Write(Value);
    return;
  }
  switch (Port) {
    case 0x70: mStandardIndex = Value & 0x7F; break;  // bit 7 is the NMI mask
    case 0x71: mStandardCmos[mStandardIndex & 0x7F] = Value; break;
    case 0x72: mExtendedIndex = Value; break;
    case 0x73: mExtendedCmos[mExtendedIndex] = Value; break;
    default: break;
  }
}

void EMU_MACHINE::SetPortHandler(UINT16 Port, EMU_PORT_HANDLER Handler) { mPortHandlers[Port] = std::move(Handler); }

void EMU_MACHINE::Cpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]) const {
  auto It = mCpuid.find({Leaf, SubLeaf});
  if (It == mCpuid.end()) {
    It = mCpuid.find({Leaf, 0xFFFFFFFFU});
  }
  for (int R = 0; R < 4; R++) {
    Registers[R] = It != mCpuid.end() ? It->second[R] : 0;
  }
}

bool EMU_MACHINE::ReadMsr(UINT32 Index, UINT64 *Value) const {
  auto It = mMsrs.find(Index);
  if (It == mMsrs.end()) {
    return false;
  }
  *Value = It->second;
  return true;
}

bool EMU_MACHINE::WriteMsr(UINT32 Index, UINT64 Value) {
  auto It = mMsrs.find(Index);
  if (It == mMsrs.end()) {
    return false;
  }
  It->second = Value;
  return true;
}

void EMU_MACHINE::MapPhysical(UINT64 Address, std::vector<UINT8> Bytes) { mPhysical[Address] = std::move(Bytes); }

bool EMU_MACHINE::ReadPhysical(UINT64 Address, void *Buffer, size_t Length) const {
  UINT8 *Out = static_cast<UINT8 *>(Buffer);
  while (Length > 0) {
    auto It = mPhysical.upper_bound(Address);
    if (It == mPhysical.begin()) {
      return false;
    }
    --It;
    UINT64 Offset = Address - It->first;
    if (Offset >= It->second.size()) {
      return false;
    }
    size_t Chunk = std::min<size_t>(Length, It->second.size() - Offset);
    std::memcpy(Out, It->second.data() + Offset, Chunk);
    Out += Chunk;
    Address += Chunk;
    Length -= Chunk;
  }
  return true;
}

// The bridge reaches the machine of the running boot.
namespace {
EMU_MACHINE *BridgeMachine() {
  EMU_BOOT_STATE *Active = EmuActiveOrNull();
  return Active != nullptr ? &Active->Machine : nullptr;
}
UINT8 EFIAPI BridgeIoRead8(UINT16 Port) {
  EMU_MACHINE *M = BridgeMachine();
  return M != nullptr ? M->PortRead(Port) : 0xFF;
}
VOID EFIAPI BridgeIoWrite8(UINT16 Port, UINT8 Value) {
  if (EMU_MACHINE *M = BridgeMachine()) {
    M->PortWrite(Port, Value);
  }
}
VOID EFIAPI BridgeCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]) {
  if (EMU_MACHINE *M = BridgeMachine()) {
    M->Cpuid(Leaf, SubLeaf, Registers);
  } else {
    std::memset(Registers, 0, 4 * sizeof(UINT32));
  }
}
BOOLEAN EFIAPI BridgeReadMsr(UINT32 Index, UINT64 *Value) {
  EMU_MACHINE *M = BridgeMachine();
  return M != nullptr && Value != nullptr && M->ReadMsr(Index, Value);
}
BOOLEAN EFIAPI BridgeWriteMsr(UINT32 Index, UINT64 Value) {
  EMU_MACHINE *M = BridgeMachine();
  return M != nullptr && M->WriteMsr(Index, Value);
}
BOOLEAN EFIAPI BridgeReadPhysical(UINT64 Address, VOID *Buffer, UINTN Length) {
  EMU_MACHINE *M = BridgeMachine();
  return M != nullptr && Buffer != nullptr && M->ReadPhysical(Address, Buffer, Length);
}
const HOST_MACHINE_BRIDGE mBridge = {BridgeIoRead8, BridgeIoWrite8, BridgeCpuid,
                                     BridgeReadMsr, BridgeWriteMsr, BridgeReadPhysical};
}  // namespace

const HOST_MACHINE_BRIDGE *EMU_MACHINE::Bridge() const { return &mBridge; }

// ---------------------------------------------------------------------------------------------
// Clock.

EFI_TIME EMU_MACHINE::Now() const {
  std::time_t Base;
  if (mFixedClock) {
    std::tm Tm = *mFixedClock;
    Base = timegm(&Tm);
  } else {
    std::time_t Host = std::time(nullptr);
    std::tm Local{};
    localtime_r(&Host, &Local);
    Base = timegm(&Local);
  }
  std::time_t Seconds = Base + mClockOffsetSeconds;
  std::tm Tm{};
  gmtime_r(&Seconds, &Tm);
  EFI_TIME Time{};
  Time.Year = (UINT16)(Tm.tm_year + 1900);
  Time.Month = (UINT8)(Tm.tm_mon + 1);
  Time.Day = (UINT8)Tm.tm_mday;
  Time.Hour = (UINT8)Tm.tm_hour;
  Time.Minute = (UINT8)Tm.tm_min;
  Time.Second = (UINT8)Tm.tm_sec;
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Time;
}

void EMU_MACHINE::SetNow(const EFI_TIME &Time) {
  std::tm Tm{};
  Tm.tm_year = Time.Year - 1900;
  Tm.tm_mon = Time.Month - 1;
  Tm.tm_mday = Time.Day;
  Tm.tm_hour = Time.Hour;
  Tm.tm_min = Time.Minute;
  Tm.tm_sec = Time.Second;
  std::time_t Wanted = timegm(&Tm);
  mClockOffsetSeconds = 0;
  EFI_TIME Current = Now();
  std::tm CurrentTm{};
  CurrentTm.tm_year = Current.Year - 1900;
  CurrentTm.tm_mon = Current.Month - 1;
  CurrentTm.tm_mday = Current.Day;
  CurrentTm.tm_hour = Current.Hour;
  CurrentTm.tm_min = Current.Minute;
  CurrentTm.tm_sec = Current.Second;
  mClockOffsetSeconds = (long long)(Wanted - timegm(&CurrentTm));
}

// ---------------------------------------------------------------------------------------------
// Variable store (raw).

static bool SameVariable(const EMU_VARIABLE &V, const std::u16string &Name, const EFI_GUID &Guid) {
  return V.Name == Name && EmuGuidEqual(V.Guid, Guid);
}

const EMU_VARIABLE *EMU_VARIABLE_STORE::Find(const std::u16string &Name, const EFI_GUID &Guid) const {
  for (const auto &V : mVariables) {
    if (SameVariable(V, Name, Guid)) {
      return &V;
    }
  }
  return nullptr;
}

void EMU_VARIABLE_STORE::Put(const EMU_VARIABLE &Variable) {
  for (auto &V : mVariables) {
    if (SameVariable(V, Variable.Name, Variable.Guid)) {
      V = Variable;
      return;
    }
  }
  mVariables.push_back(Variable);
}

bool EMU_VARIABLE_STORE::Remove(const std::u16string &Name, const EFI_GUID &Guid) {
  for (auto It = mVariables.begin(); It != mVariables.end(); ++It) {
    if (SameVariable(*It, Name, Guid)) {
      mVariables.erase(It);
      return true;
    }
  }
  return false;
}

size_t EMU_VARIABLE_STORE::UsedBytes(bool NonVolatile) const {
  size_t Used = 0;
  for (const auto &V : mVariables) {
    if (((V.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == NonVolatile) {
      Used += (V.Name.size() + 1) * sizeof(CHAR16) + V.Data.size();
    }
  }
  return Used;
}

void EMU_VARIABLE_STORE::DropVolatile() {
  std::erase_if(mVariables, [](const EMU_VARIABLE &V) { return (V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0; });
}

// ---------------------------------------------------------------------------------------------
// Faults.

void EMU_FAULTS::FailVariable(EMU_VARIABLE_OP Op, const std::u16string &Name, EFI_STATUS Status,
                              std::optional<EFI_GUID> Guid) {
  mVariableFaults.push_back({Op, Name, Guid, Status});
}

void EMU_FAULTS::Clear() { *this = EMU_FAULTS(); }

bool EMU_FAULTS::TakeAllocationFault() {
  mAllocationCalls++;
  if (mAllocationsFailing) {
    return true;
  }
  if (mAllocationCountdown == 0 || --mAllocationCountdown != 0) {
    return false;
  }
  mAllocationsFailing = mAllocationsStayFailed;
  return true;
}

void EMU_FAULTS::FailCall(EMU_FAULT_CALL Call, unsigned Nth, EFI_STATUS Status, bool Persistent) {
  std::erase_if(mCallFaults, [Call](const CALL_FAULT &Fault) { return Fault.Call == Call; });
  if (Nth != 0) {
    mCallFaults.push_back({Call, Nth, Status, Persistent});
  }
}

std::optional<EFI_STATUS> EMU_FAULTS::TakeCallFault(EMU_FAULT_CALL Call) {
  for (auto It = mCallFaults.begin(); It != mCallFaults.end(); ++It) {
    if (It->Call != Call) {
      continue;
    }
    if (It->Countdown > 1) {
      It->Countdown--;
      return std::nullopt;
    }
    EFI_STATUS Status = It->Status;
    if (!It->Persistent) {
      mCallFaults.erase(It);
    }
    return Status;
  }
  return std::nullopt;
}

std::optional<EFI_STATUS> EMU_FAULTS::VariableFault(EMU_VARIABLE_OP Op, const CHAR16 *Name,
                                                     const EFI_GUID &Guid) const {
  if (Name == nullptr) {
    return std::nullopt;
  }
  for (const auto &Fault : mVariableFaults) {
    if (Fault.Op == Op && Fault.Name == Name && (!Fault.Guid || EmuGuidEqual(*Fault.Guid, Guid))) {
      return Fault.Status;
    }
  }
  return std::nullopt;
}

std::optional<EFI_STATUS> EMU_FAULTS::TakeInstallMultipleFault() {
  if (mInstallMultipleCountdown == 0 || --mInstallMultipleCountdown != 0) {
    return std::nullopt;
  }
  return mInstallMultipleStatus;
}

bool EMU_FAULTS::TakeStoreWriteInterrupt() {
  bool Interrupt = mInterruptStoreWrite;
  mInterruptStoreWrite = false;
  return Interrupt;
}
