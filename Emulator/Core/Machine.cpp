// The machine model: profile, CMOS banks and ports, CPUID/MSRs, physical memory, the clock,
// the variable store and its file, fault injection.
#include "EmuInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <fstream>
#include <sstream>
#include <stdexcept>

// ---------------------------------------------------------------------------------------------
// Profile values: JSON numbers or strings ("0x1F", "31"); every error names the key and value.

UINT64 EmuProfileNumber(const nlohmann::json &Value, const std::string &Pointer, UINT64 Max) {
  // Stays empty for each form that is refused, whether a negative number, a fraction, a boolean or
  // bad text, so one check below reports them all.
  std::optional<UINT64> Number;
  if (Value.is_number_unsigned()) {
    Number = Value.get<UINT64>();
  } else if (Value.is_number_integer() && Value.get<INT64>() >= 0) {
    Number = (UINT64)Value.get<INT64>();
  } else if (Value.is_string()) {
    const std::string Text = Value.get<std::string>();
    size_t Used = 0;
    try {
      // stoull skips leading blanks and accepts signs, and "-1" would wrap to the largest 64-bit
      // value, so these are turned away first.
      if (!Text.empty() && Text[0] != '-' && Text[0] != '+' && !std::isspace((unsigned char)Text[0])) {
        // Base 0 goes by the prefix: "0x1F" and "31" both give 31, but "010" is octal and gives 8.
        // A value too big for 64 bits throws and is caught below.
        Number = std::stoull(Text, &Used, 0);
      }
    } catch (const std::exception &) {
      Number.reset();
    }
    // Refuses trailing text: "12ab" stops after two characters of four. Empty text passes this
    // test but never set Number.
    if (Used != Text.size()) {
      Number.reset();
    }
  }
  if (!Number) {
    throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Value.dump() + " is not a number");
  }
  // Max itself is allowed, so callers pass the last valid value, not a count.
  if (*Number > Max) {
    char Limit[32];
    std::snprintf(Limit, sizeof(Limit), "0x%llX", (unsigned long long)Max);
    throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Value.dump() + " is larger than " + Limit);
  }
  return *Number;
}

std::string EmuProfileString(const nlohmann::json &Value, const std::string &Pointer) {
  if (!Value.is_string()) {
    throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Value.dump() + " is not a string");
  }
  std::string Text = Value.get<std::string>();
  // JSON can hold a NUL through an escape, and code that later uses the text as a C string would
  // silently lose the rest.
  if (Text.find('\0') != std::string::npos) {
    throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Value.dump() + " holds a NUL character");
  }
  return Text;
}

void EmuProfileCheckKeys(const nlohmann::json &Value, const std::string &Pointer,
                         std::initializer_list<const char *> Keys) {
  if (!Value.is_object()) {
    throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Value.dump() + " is not an object");
  }
  for (auto It = Value.begin(); It != Value.end(); ++It) {
    if (std::find_if(Keys.begin(), Keys.end(), [&](const char *Key) { return It.key() == Key; }) == Keys.end()) {
      // The pointer includes the unknown key itself, so LoadProfile can report the line that key
      // is on and not just that of its parent.
      throw EMU_PROFILE_ERROR(Pointer + "/" + It.key(), "unknown key \"" + It.key() + "\"");
    }
  }
}

namespace {

// The CPUID leaf at which Cpuid puts the microcode revision back into the MSR below.
constexpr UINT32 kCpuidVersionInfo = 1;
constexpr UINT32 kMsrBiosSignId = 0x8B;  // microcode revision in the upper half

// Checks for top-level profile keys owned by other code. It is a function-local static so that
// registrations made during static initialisation find it ready.
std::map<std::string, EMU_PROFILE_CHECK_FN> &ProfileKeys() {
  static std::map<std::string, EMU_PROFILE_CHECK_FN> Keys;
  return Keys;
}

// Returns its argument so that a check and a binding fit in one line; the value must outlive the
// reference.
const nlohmann::json &ProfileArray(const nlohmann::json &Value, const std::string &Pointer) {
  if (!Value.is_array()) {
    throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Value.dump() + " is not an array");
  }
  return Value;
}

// The line of every object key of a JSON text, by JSON pointer; the text is known to parse.
std::map<std::string, int> KeyLines(const std::string &Text) {
  // One frame for each object or array still open, outermost first. Key is the current key of an
  // object, and Index is the current position in an array.
  struct FRAME {
    std::string Pointer;
    bool Object;
    size_t Index = 0;
    bool ExpectKey = true;
    std::string Key;
  };
  std::map<std::string, int> Lines;
  std::vector<FRAME> Stack;
  int Line = 1;
  // The pointer of the container about to open, so it must run before the push. With Index 1
  // inside "/msrs" it gives "/msrs/1"; for the root it gives an empty string.
  auto ChildPointer = [&]() -> std::string {
    if (Stack.empty()) {
      return "";
    }
    const FRAME &Top = Stack.back();
    return Top.Pointer + "/" + (Top.Object ? Top.Key : std::to_string(Top.Index));
  };
  for (size_t At = 0; At < Text.size(); At++) {
    char C = Text[At];
    if (C == '\n') {
      Line++;
    } else if (C == '"') {
      std::string Word;
      // Strings are consumed whole, so braces, commas and colons inside them aren't taken for
      // structure. A backslash is dropped and the next character kept, which is enough to step
      // over an escaped quote.
      for (At++; At < Text.size() && Text[At] != '"'; At++) {
        if (Text[At] == '\\' && At + 1 < Text.size()) {
          At++;
        }
        Word += Text[At];
      }
      // The first string after a brace or comma in an object is its key; strings that follow
      // before the next comma are values and leave no line.
      if (!Stack.empty() && Stack.back().Object && Stack.back().ExpectKey) {
        Stack.back().Key = Word;
        Stack.back().ExpectKey = false;
        // emplace keeps the first line when a key is repeated. The pointer is joined without JSON
        // Pointer escaping, just as ReadProfile builds its own, so the two compare equal.
        Lines.emplace(Stack.back().Pointer + "/" + Word, Line);
      }
    } else if (C == '{' || C == '[') {
      Stack.push_back(FRAME{ChildPointer(), C == '{', 0, true, ""});
    } else if (C == '}' || C == ']') {
      if (!Stack.empty()) {
        Stack.pop_back();
      }
    } else if (C == ',' && !Stack.empty()) {
      Stack.back().Index++;
      // Back to expecting a key. The index also counts up in objects, where nothing uses it.
      Stack.back().ExpectKey = true;
    }
  }
  return Lines;
}

}  // namespace

bool EmuRegisterProfileKey(const std::string &Key, EMU_PROFILE_CHECK_FN Check) {
  // The check runs at the end of ReadProfile with the key's value, so it must be registered before
  // the machine is created. Registering the same key again replaces the check.
  ProfileKeys()[Key] = std::move(Check);
  return true;
}

// Collects the digits first and pairs them afterwards, so blanks may stand anywhere: "01 ff" and
// "0 1ff" both give 01 FF. Empty text gives no bytes.
static std::vector<UINT8> ProfileHex(const nlohmann::json &Value, const std::string &Pointer) {
  std::string Text = EmuProfileString(Value, Pointer);
  std::vector<UINT8> Bytes;
  std::string Digits;
  for (char C : Text) {
    if (std::isxdigit((unsigned char)C)) {
      Digits += C;
    } else if (!std::isspace((unsigned char)C)) {
      throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Value.dump() + " is not hex bytes");
    }
  }
  if (Digits.size() % 2 != 0) {
    throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Value.dump() + " has an odd number of hex digits");
  }
  for (size_t Index = 0; Index < Digits.size(); Index += 2) {
    Bytes.push_back((UINT8)std::stoul(Digits.substr(Index, 2), nullptr, 16));
  }
  return Bytes;
}

// The order matters: the profile fills the extended CMOS bank and the store file is then read into
// the same bank, so saved content is applied over the profile's. Errors leave as exceptions and no
// half-built machine is returned.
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
    // The boot holds a reference to this machine, so it has to end here in the destructor body,
    // while the members still exist.
    mActiveBoot->End();
  }
}

void EMU_MACHINE::LoadProfile() {
  // The profile text in the configuration wins over the file, and the built-in profile is used
  // when the chosen source gives no text, which includes an empty file.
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
    throw EMU_PROFILE_ERROR("", "profile: not a JSON object");
  }
  try {
    ReadProfile();
  } catch (const EMU_PROFILE_ERROR &Error) {
    // Names the source of the text, so that the message tells a file from inline text and from the
    // built-in profile.
    std::string Where = mConfig.ProfileJson.empty() && !mConfig.ProfilePath.empty() ? mConfig.ProfilePath
                        : mConfig.ProfileJson.empty()                              ? "built-in profile"
                                                                                   : "profile text";
    std::map<std::string, int> Lines = KeyLines(Text);
    // The line of the offending key, or of the nearest key around it.
    for (std::string Pointer = Error.Pointer; !Pointer.empty(); Pointer.erase(Pointer.rfind('/'))) {
      // Array elements have no line of their own. An error at "/msrs/2" isn't found, the pointer
      // is cut to "/msrs", and the line of that key is reported. An empty pointer ends the search
      // without a line.
      auto Line = Lines.find(Pointer);
      if (Line != Lines.end()) {
        Where += ":" + std::to_string(Line->second);
        break;
      }
    }
    throw EMU_PROFILE_ERROR(Error.Pointer, "profile " + Where + ": " + Error.what());
  }
}

void EMU_MACHINE::ReadProfile() {
  // Unknown keys are looked for first, so a misspelt key is an error and not a setting that
  // quietly does nothing.
  for (auto It = mProfile.begin(); It != mProfile.end(); ++It) {
    static const char *const kCoreKeys[] = {"name", "description", "clock", "cpuid", "msrs", "cmos", "physicalMemory",
                                            "consoleModes", "platformFeatures", "factoryMode"};
    if (std::find_if(std::begin(kCoreKeys), std::end(kCoreKeys), [&](const char *Key) { return It.key() == Key; }) ==
            std::end(kCoreKeys) &&
        ProfileKeys().count(It.key()) == 0) {
      throw EMU_PROFILE_ERROR("/" + It.key(), "unknown key \"" + It.key() + "\"");
    }
  }
  for (const char *Key : {"name", "description"}) {
    if (mProfile.contains(Key)) {
      // Called only for its type check; the text isn't kept here.
      EmuProfileString(mProfile[Key], std::string("/") + Key);
    }
  }
  if (mProfile.contains("cpuid")) {
    const nlohmann::json &Leaves = ProfileArray(mProfile["cpuid"], "/cpuid");
    for (size_t Index = 0; Index < Leaves.size(); Index++) {
      const nlohmann::json &Leaf = Leaves[Index];
      const std::string Pointer = "/cpuid/" + std::to_string(Index);
      EmuProfileCheckKeys(Leaf, Pointer, {"leaf", "subleaf", "eax", "ebx", "ecx", "edx", "comment"});
      if (!Leaf.contains("leaf")) {
        throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Leaf.dump() + " has no \"leaf\"");
      }
      UINT32 Number = (UINT32)EmuProfileNumber(Leaf["leaf"], Pointer + "/leaf", 0xFFFFFFFFu);
      // 0xFFFFFFFF is what an entry without a subleaf is stored under, so a given subleaf may go
      // no higher than 0xFFFFFFFE.
      UINT32 Sub = Leaf.contains("subleaf") ? (UINT32)EmuProfileNumber(Leaf["subleaf"], Pointer + "/subleaf", 0xFFFFFFFEu)
                                            : 0xFFFFFFFFU;
      std::array<UINT32, 4> Regs{};
      const char *Names[] = {"eax", "ebx", "ecx", "edx"};
      for (int R = 0; R < 4; R++) {
        Regs[R] = Leaf.contains(Names[R])
                      ? (UINT32)EmuProfileNumber(Leaf[Names[R]], Pointer + "/" + Names[R], 0xFFFFFFFFu)
                      : 0;
      }
      // A later entry for the same leaf and subleaf replaces the earlier one. Registers left out
      // are zero.
      mCpuid[{Number, Sub}] = Regs;
    }
  }
  if (mProfile.contains("msrs")) {
    const nlohmann::json &Msrs = ProfileArray(mProfile["msrs"], "/msrs");
    for (size_t Index = 0; Index < Msrs.size(); Index++) {
      const std::string Pointer = "/msrs/" + std::to_string(Index);
      EmuProfileCheckKeys(Msrs[Index], Pointer, {"index", "value", "comment"});
      for (const char *Key : {"index", "value"}) {
        if (!Msrs[Index].contains(Key)) {
          throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Msrs[Index].dump() + " has no \"" + Key + "\"");
        }
      }
      mMsrs[(UINT32)EmuProfileNumber(Msrs[Index]["index"], Pointer + "/index", 0xFFFFFFFFu)] =
          EmuProfileNumber(Msrs[Index]["value"], Pointer + "/value");
    }
    auto Signature = mMsrs.find(kMsrBiosSignId);
    if (Signature != mMsrs.end()) {
      // Kept apart from mMsrs because WriteMsr can overwrite the MSR, and Cpuid needs the original
      // revision to restore it.
      mMicrocodeSignature = Signature->second;
    }
  }
  if (mProfile.contains("physicalMemory")) {
    const nlohmann::json &Ranges = ProfileArray(mProfile["physicalMemory"], "/physicalMemory");
    for (size_t Index = 0; Index < Ranges.size(); Index++) {
      const std::string Pointer = "/physicalMemory/" + std::to_string(Index);
      EmuProfileCheckKeys(Ranges[Index], Pointer, {"address", "bytes", "comment"});
      if (!Ranges[Index].contains("address") || !Ranges[Index].contains("bytes")) {
        throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Ranges[Index].dump() +
                                             " needs \"address\" and \"bytes\"");
      }
      MapPhysical(EmuProfileNumber(Ranges[Index]["address"], Pointer + "/address"),
                  ProfileHex(Ranges[Index]["bytes"], Pointer + "/bytes"));
    }
  }
  if (mProfile.contains("cmos")) {
    const auto &Cmos = mProfile["cmos"];
    EmuProfileCheckKeys(Cmos, "/cmos", {"standard", "extended"});
    auto Fill = [](const nlohmann::json &Bank, const std::string &Pointer, UINT8 *Bytes, size_t Size) {
      if (!Bank.is_object()) {
        throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Bank.dump() + " is not an object of index: byte");
      }
      for (auto It = Bank.begin(); It != Bank.end(); ++It) {
        // JSON object keys are text, so an index may be written "0x10" or "16". The limit is the
        // last slot of the bank, which keeps the write below inside it.
        UINT64 Index = EmuProfileNumber(It.key(), Pointer + "/" + It.key(), Size - 1);
        Bytes[Index] = (UINT8)EmuProfileNumber(It.value(), Pointer + "/" + It.key(), 0xFF);
      }
    };
    if (Cmos.contains("extended")) {
      Fill(Cmos["extended"], "/cmos/extended", mExtendedCmos.data(), mExtendedCmos.size());
    }
    if (Cmos.contains("standard")) {
      Fill(Cmos["standard"], "/cmos/standard", mStandardCmos.data(), mStandardCmos.size());
    }
  }
  // Both a missing and a null clock leave mFixedClock empty, and Now then follows the host.
  if (mProfile.contains("clock") && !mProfile["clock"].is_null()) {
    std::tm Tm{};
    std::istringstream In(EmuProfileString(mProfile["clock"], "/clock"));
    In >> std::get_time(&Tm, "%Y-%m-%dT%H:%M:%S");
    if (In.fail()) {
      throw EMU_PROFILE_ERROR("/clock", "\"/clock\": " + mProfile["clock"].dump() + " is not YYYY-MM-DDTHH:MM:SS");
    }
    mFixedClock = Tm;
  }
  if (mProfile.contains("platformFeatures")) {
    const nlohmann::json &Features = mProfile["platformFeatures"];
    // Null is a setting of its own: the bridge then answers EFI_NOT_FOUND, while a byte string
    // fills the array that BridgeReadPlatformFeatures copies out.
    if (Features.is_null()) {
      mHasPlatformFeatures = false;
    } else {
      std::vector<UINT8> Bytes = ProfileHex(Features, "/platformFeatures");
      if (Bytes.size() != PlatformFeatureCount) {
        throw EMU_PROFILE_ERROR("/platformFeatures", "\"/platformFeatures\": " + Features.dump() + " is " +
                                                         std::to_string(Bytes.size()) + " bytes, not " +
                                                         std::to_string(PlatformFeatureCount));
      }
      mPlatformFeatures.emplace();
      std::copy(Bytes.begin(), Bytes.end(), mPlatformFeatures->begin());
    }
  }
  if (mProfile.contains("factoryMode")) {
    if (!mProfile["factoryMode"].is_boolean()) {
      throw EMU_PROFILE_ERROR("/factoryMode", "\"/factoryMode\": " + mProfile["factoryMode"].dump() +
                                                  " is not true or false");
    }
    mFactoryMode = mProfile["factoryMode"].get<bool>();
  }
  for (const auto &[Key, Check] : ProfileKeys()) {
    // A check sees only keys that are present, so it can't be used to require one.
    if (mProfile.contains(Key)) {
      Check(mProfile[Key]);
    }
  }
  mConsoleModes = EmuConsoleModes(mProfile);
}

void EMU_MACHINE::LoadStore() {
  // Without a path the variables live in memory only and nothing is read or saved.
  if (mConfig.NvramPath.empty()) {
    return;
  }
  std::string Error;
  // Fills the variables and the extended CMOS bank together. A failure is thrown, so Create fails
  // instead of starting with an unread store.
  if (!EmuReadStoreFile(mConfig.NvramPath, mConfig.CreateStore, mVariables, mExtendedCmos, Error)) {
    throw std::runtime_error(Error);
  }
}

bool EMU_MACHINE::SaveStore() {
  // A store that isn't to be written counts as saved, so callers needn't treat it as a failure.
  if (mConfig.NvramPath.empty() || mConfig.ReadOnlyStore) {
    return true;
  }
  std::string Error;
  if (!EmuWriteStoreFile(mConfig.NvramPath, mVariables, mExtendedCmos, mFaults, Error)) {
    // Saving can happen with no boot running, and then there is no log to write to. The error is
    // kept in mStoreWriteError either way, until a later save succeeds.
    if (auto *Active = EmuActiveOrNull()) {
      Active->Log.Add(EMU_LOG_KIND::Fault, "NV store write failed: " + Error);
    }
    mStoreWriteError = Error;
    return false;
  }
  mStoreWriteError.clear();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Ports, CPU, physical memory.

UINT8 EMU_MACHINE::PortRead(UINT16 Port) {
  auto It = mPortHandlers.find(Port);
  // A handler takes over one direction at a time: with only Read set, writes to the port still
  // reach the built-in model in PortWrite.
  if (It != mPortHandlers.end() && It->second.Read) {
    return It->second.Read();
  }
  switch (Port) {
    case 0x70: return mStandardIndex;
    // The standard bank has a seven-bit index. The extended bank below is indexed by the whole
    // byte written to 0x72.
    case 0x71: return mStandardCmos[mStandardIndex & 0x7F];
    case 0x72: return mExtendedIndex;
    case 0x73: return mExtendedCmos[mExtendedIndex];
    case 0x61: return mSpeakerControl;
    // A port nobody answers reads as all ones, as on a PC bus.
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
    case kDebugPort: mDebugPortText += (char)Value; break;
    case 0x43:
      // Channel 2, low byte then high byte: the speaker's divisor follows on port 0x42.
      if ((Value & 0xF0) == 0xB0) {
        // The next write to 0x42 is taken as the low byte, even if an earlier pair was left half
        // done. The low four bits of the command are ignored, so 0xB6 matches.
        mPitExpectHighByte = false;
      }
      break;
    case 0x42:
      // The first byte replaces the whole divisor and the second fills the upper half: 0xA9 then
      // 0x04 gives 0x04A9, or 1193. Each write flips the expected half.
      mPitChannel2Divisor = mPitExpectHighByte ? (UINT16)((mPitChannel2Divisor & 0xFF) | (Value << 8)) : Value;
      mPitExpectHighByte = !mPitExpectHighByte;
      break;
    case 0x61: WriteSpeakerControl(Value); break;
    default: break;
  }
}

// Bits 0 (timer gate) and 1 (speaker data) both set make the speaker sound channel 2's tone.
void EMU_MACHINE::WriteSpeakerControl(UINT8 Value) {
  auto *Active = EmuActiveOrNull();
  // Time comes from the running boot's virtual clock; with no boot, it counts as 0.
  UINT64 Now = Active != nullptr ? Active->VirtualTime : 0;
  bool WasOn = (mSpeakerControl & 0x03) == 0x03;
  bool IsOn = (Value & 0x03) == 0x03;
  mSpeakerControl = Value;
  // Only changes between off and on matter. Writing an "on" value again doesn't restart the tone.
  if (!WasOn && IsOn) {
    mSpeakerOnSince = Now;
  } else if (WasOn && !IsOn) {
    constexpr UINT32 kPitHz = 1193182;
    // A divisor of 0 stands for 65536 on this timer, which gives 18 Hz and also avoids dividing by
    // zero. A divisor of 1193 gives 1000 Hz. The divisor is read when the tone ends, so a change
    // made during the tone applies to the whole beep.
    UINT32 Frequency = mPitChannel2Divisor == 0 ? kPitHz / 65536 : kPitHz / mPitChannel2Divisor;
    // A beep is recorded when it is switched off, so a tone that is still sounding isn't in the
    // list yet.
    mBeeps.push_back({Frequency, (Now - mSpeakerOnSince) / 10});
  }
}

void EMU_MACHINE::SetPortHandler(UINT16 Port, EMU_PORT_HANDLER Handler) { mPortHandlers[Port] = std::move(Handler); }

void EMU_MACHINE::Cpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]) {
  if (Leaf == kCpuidVersionInfo && mMicrocodeSignature) {
    UINT64 &Signature = mMsrs[kMsrBiosSignId];
    // On Intel processors, software clears this MSR, runs CPUID leaf 1 and then reads the revision
    // from the upper half. With a profile value of 0x000000F000000000 and the MSR written to 0,
    // this call brings 0xF0 back into the upper half and keeps the lower half as written.
    Signature = (*mMicrocodeSignature & 0xFFFFFFFF00000000ULL) | (Signature & 0xFFFFFFFFULL);
  }
  // An entry for the exact subleaf wins; otherwise the one stored without a subleaf answers for
  // all of them. A leaf with neither reads as zeros.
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
    // An MSR the profile doesn't list is reported as false and leaves Value untouched.
    return false;
  }
  *Value = It->second;
  return true;
}

// Changes only MSRs that already exist. A write to another index returns false and doesn't create
// it.
bool EMU_MACHINE::WriteMsr(UINT32 Index, UINT64 Value) {
  auto It = mMsrs.find(Index);
  if (It == mMsrs.end()) {
    return false;
  }
  It->second = Value;
  return true;
}

// Ranges are kept by start address, so mapping the same start again replaces the old bytes.
void EMU_MACHINE::MapPhysical(UINT64 Address, std::vector<UINT8> Bytes) { mPhysical[Address] = std::move(Bytes); }

// Reads across ranges that touch. With 16 bytes mapped at 0x1000 and at 0x1010, reading 8 bytes
// from 0x100C takes 4 from each. A length of zero succeeds.
bool EMU_MACHINE::ReadPhysical(UINT64 Address, void *Buffer, size_t Length) const {
  UINT8 *Out = static_cast<UINT8 *>(Buffer);
  while (Length > 0) {
    // upper_bound finds the first range that starts after Address, so the one before it is the
    // only candidate. If there is none before, the address lies below all ranges.
    auto It = mPhysical.upper_bound(Address);
    if (It == mPhysical.begin()) {
      return false;
    }
    --It;
    UINT64 Offset = Address - It->first;
    // The address falls in a gap. The caller gets false, though bytes copied from earlier ranges
    // are already in its buffer.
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
// The bridge functions carry no context argument, so each call looks up the running boot. Without
// one they return neutral answers: 0xFF from ports, zeros from CPUID, false from the rest of the
// reads.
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
EFI_STATUS EFIAPI BridgeReadPlatformFeatures(UINT8 *Features, UINTN Size) {
  EMU_MACHINE *M = BridgeMachine();
  // The checks go from machine to arguments: no feature block at all, then a block without data,
  // and only then a wrong buffer. A caller on a machine without features gets EFI_NOT_FOUND
  // whatever buffer it passes.
  if (M == nullptr || !M->HasPlatformFeatures()) {
    return EFI_NOT_FOUND;
  }
  if (!M->PlatformFeatures()) {
    return EFI_UNSUPPORTED;
  }
  if (Features == nullptr || Size != EMU_MACHINE::PlatformFeatureCount) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Features, M->PlatformFeatures()->data(), Size);
  return EFI_SUCCESS;
}
BOOLEAN EFIAPI BridgeFactoryMode() {
  EMU_MACHINE *M = BridgeMachine();
  return M != nullptr && M->FactoryMode();
}
// Filled by position, so the order must follow the members of HOST_MACHINE_BRIDGE. The table holds
// no machine state, so one serves all machines, and modules may keep the pointer while the program
// runs.
const HOST_MACHINE_BRIDGE mBridge = {BridgeIoRead8, BridgeIoWrite8, BridgeCpuid, BridgeReadMsr, BridgeWriteMsr,
                                     BridgeReadPhysical, BridgeReadPlatformFeatures, BridgeFactoryMode};
}  // namespace

const HOST_MACHINE_BRIDGE *EMU_MACHINE::Bridge() const { return &mBridge; }

// ---------------------------------------------------------------------------------------------
// Clock.

EFI_TIME EMU_MACHINE::Now() const {
  std::time_t Base;
  if (mFixedClock) {
    // timegm normalises the structure it is given, so it works on a copy and the fixed clock stays
    // as set.
    std::tm Tm = *mFixedClock;
    Base = timegm(&Tm);
  } else {
    std::time_t Host = std::time(nullptr);
    std::tm Local{};
    localtime_r(&Host, &Local);
    // The local wall-clock fields are encoded as if they were UTC, and gmtime_r below decodes them
    // the same way. A host showing 14:30 gives 14:30 here in any time zone, and the offset can be
    // added as plain seconds.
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
  // The fields are wall-clock time with no zone attached, which this value tells the reader.
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Time;
}

// The clock isn't set directly. The difference between the wanted time and the unadjusted one is
// stored, and Now adds it, so a host-based clock goes on running from the new time.
void EMU_MACHINE::SetNow(const EFI_TIME &Time) {
  std::tm Tm{};
  Tm.tm_year = Time.Year - 1900;
  Tm.tm_mon = Time.Month - 1;
  Tm.tm_mday = Time.Day;
  Tm.tm_hour = Time.Hour;
  Tm.tm_min = Time.Minute;
  Tm.tm_sec = Time.Second;
  std::time_t Wanted = timegm(&Tm);
  // Must be cleared before Now is called, or the old offset would be counted into the new one.
  mClockOffsetSeconds = 0;
  EFI_TIME Current = Now();
  std::tm CurrentTm{};
  CurrentTm.tm_year = Current.Year - 1900;
  CurrentTm.tm_mon = Current.Month - 1;
  CurrentTm.tm_mday = Current.Day;
  CurrentTm.tm_hour = Current.Hour;
  CurrentTm.tm_min = Current.Minute;
  CurrentTm.tm_sec = Current.Second;
  // With a fixed clock at 10:00:00 and a wanted time of 12:30:00 the offset is 9000 seconds.
  // Earlier times give a negative offset.
  mClockOffsetSeconds = (long long)(Wanted - timegm(&CurrentTm));
}

// ---------------------------------------------------------------------------------------------
// Variable store (raw).

size_t EMU_VARIABLE_STORE::Bytes(const EMU_VARIABLE &Variable) {
  // A variable costs its name with terminator, two bytes a character, plus its data: a four-letter
  // name with 3 data bytes takes 5 * 2 + 3 = 13.
  return (Variable.Name.size() + 1) * sizeof(CHAR16) + Variable.Data.size();
}

void EMU_VARIABLE_STORE::Account(const EMU_VARIABLE &Variable, bool Add) {
  // Slot 1 counts non-volatile variables and slot 0 volatile ones. The amount is worked out from
  // the variable itself, so it must be removed with the same name, data and attributes it was
  // added with.
  size_t &Used = mUsedBytes[(Variable.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? 1 : 0];
  Used = Add ? Used + Bytes(Variable) : Used - Bytes(Variable);
}

// mIndex holds positions in mVariables, so it has to be rebuilt whenever variables shift.
// Appending and replacing in place don't need it.
void EMU_VARIABLE_STORE::Reindex() {
  mIndex.clear();
  for (size_t Index = 0; Index < mVariables.size(); Index++) {
    mIndex.emplace(KEY{mVariables[Index].Guid, mVariables[Index].Name}, Index);
  }
}

std::optional<size_t> EMU_VARIABLE_STORE::IndexOf(std::u16string_view Name, const EFI_GUID &Guid) const {
  // The key view allows a lookup without first copying the name into a string.
  auto It = mIndex.find(KEY_VIEW{Guid, Name});
  return It != mIndex.end() ? std::optional<size_t>(It->second) : std::nullopt;
}

const EMU_VARIABLE *EMU_VARIABLE_STORE::Find(std::u16string_view Name, const EFI_GUID &Guid) const {
  std::optional<size_t> Index = IndexOf(Name, Guid);
  // The pointer goes into the vector, so a later Put, Take or DropVolatile can make it invalid.
  return Index ? &mVariables[*Index] : nullptr;
}

// Adds the variable or replaces the one with the same name and GUID. The replaced variable is
// returned whole; an empty result means it was new.
std::optional<EMU_VARIABLE> EMU_VARIABLE_STORE::Put(EMU_VARIABLE Variable) {
  Account(Variable, true);
  if (std::optional<size_t> Index = IndexOf(Variable.Name, Variable.Guid)) {
    EMU_VARIABLE &Slot = mVariables[*Index];
    // The old variable is taken off under its own attributes, so replacing a volatile variable
    // with a non-volatile one moves the bytes from one counter to the other.
    Account(Slot, false);
    // After the swap the parameter holds the old variable, which is what gets returned. Name and
    // GUID are equal, so the index entry still fits.
    std::swap(Slot, Variable);
    return Variable;
  }
  // The size before the append is the new variable's position. The key copies the name here,
  // before the move on the next line empties it.
  mIndex.emplace(KEY{Variable.Guid, Variable.Name}, mVariables.size());
  mVariables.push_back(std::move(Variable));
  return std::nullopt;
}

std::optional<EMU_VARIABLE> EMU_VARIABLE_STORE::Take(std::u16string_view Name, const EFI_GUID &Guid) {
  std::optional<size_t> Index = IndexOf(Name, Guid);
  if (!Index) {
    return std::nullopt;
  }
  // Moved out before the erase, so the caller receives the contents and the accounting below still
  // has them to measure.
  EMU_VARIABLE Taken = std::move(mVariables[*Index]);
  mVariables.erase(mVariables.begin() + (ptrdiff_t)*Index);
  Account(Taken, false);
  // Every later variable moved down by one.
  Reindex();
  return Taken;
}

bool EMU_VARIABLE_STORE::Remove(std::u16string_view Name, const EFI_GUID &Guid) { return Take(Name, Guid).has_value(); }

void EMU_VARIABLE_STORE::DropVolatile() {
  std::erase_if(mVariables, [](const EMU_VARIABLE &V) { return (V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0; });
  // This counter covers only the variables just removed, so it can go straight to zero, while the
  // non-volatile count stays right.
  mUsedBytes[0] = 0;
  Reindex();
}

// ---------------------------------------------------------------------------------------------
// Faults.

void EMU_FAULTS::FailVariable(EMU_VARIABLE_OP Op, const std::u16string &Name, EFI_STATUS Status,
                              std::optional<EFI_GUID> Guid) {
  // The fault stays until Clear and is matched by operation, name and, when given, GUID. Without a
  // GUID it hits that name under all vendors.
  mVariableFaults.push_back({Op, Name, Guid, Status});
}

void EMU_FAULTS::Clear() { *this = EMU_FAULTS(); }

bool EMU_FAULTS::TakeAllocationFault() {
  // Counts each request, whether or not it fails.
  mAllocationCalls++;
  if (mAllocationsFailing) {
    return true;
  }
  // Zero means no fault is armed. A countdown of 3 lets two calls through and fails the third,
  // after which it stands at zero and is disarmed.
  if (mAllocationCountdown == 0 || --mAllocationCountdown != 0) {
    return false;
  }
  // If the fault is to last, the flag makes the test above fail the allocations that follow.
  mAllocationsFailing = mAllocationsStayFailed;
  return true;
}

void EMU_FAULTS::FailCall(EMU_FAULT_CALL Call, unsigned Nth, EFI_STATUS Status, bool Persistent) {
  // Each kind of call has at most one fault, so a new one replaces the old with its countdown. An
  // Nth of 0 therefore just removes it.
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
    // With Nth 3, two calls bring the countdown to 1 and pass, and the third fails. A persistent
    // fault stays at 1 and so fails each call after that.
    if (It->Countdown > 1) {
      It->Countdown--;
      return std::nullopt;
    }
    EFI_STATUS Status = It->Status;
    if (!It->Persistent) {
      // The status was copied beforehand because this destroys the entry; the loop is left at
      // once, as the iterator is no longer valid.
      mCallFaults.erase(It);
    }
    return Status;
  }
  return std::nullopt;
}

std::optional<EFI_STATUS> EMU_FAULTS::VariableFault(EMU_VARIABLE_OP Op, const CHAR16 *Name,
                                                     const EFI_GUID &Guid) const {
  // A null name can't be compared with the stored strings, so it matches no fault.
  if (Name == nullptr) {
    return std::nullopt;
  }
  for (const auto &Fault : mVariableFaults) {
    // The first matching fault wins. Nothing is used up, so the same access fails each time.
    if (Fault.Op == Op && Fault.Name == Name && (!Fault.Guid || EmuGuidEqual(*Fault.Guid, Guid))) {
      return Fault.Status;
    }
  }
  return std::nullopt;
}

std::optional<EFI_STATUS> EMU_FAULTS::TakeInstallMultipleFault() {
  // Counts like the allocation fault, but fires once: after the chosen call it is at zero and
  // later calls pass.
  if (mInstallMultipleCountdown == 0 || --mInstallMultipleCountdown != 0) {
    return std::nullopt;
  }
  return mInstallMultipleStatus;
}

// An empty result means no reset for this name; otherwise the value says whether it comes after
// the write or before it. Test for presence first, since false is also a hit. Each entry fires
// once.
std::optional<bool> EMU_FAULTS::TakeVariableReset(const CHAR16 *Name) {
  for (auto It = mVariableResets.begin(); Name != nullptr && It != mVariableResets.end(); ++It) {
    if (It->Name == Name) {
      bool AfterWrite = It->AfterWrite;
      mVariableResets.erase(It);
      return AfterWrite;
    }
  }
  return std::nullopt;
}

bool EMU_FAULTS::TakeStoreWriteInterrupt() {
  // Read and cleared together, so one request interrupts one store write and the next goes
  // through.
  bool Interrupt = mInterruptStoreWrite;
  mInterruptStoreWrite = false;
  return Interrupt;
}
