// The built setup-emu binary: a table of its error cases (exit status, message, and the NV store
// left exactly as it was: bytes, mode, link), then the behaviour of boot, vars and setvar.
// Every command's error cases are rows of one table (ErrorCases).
#include <gtest/gtest.h>

#include "Emulator.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 RT = EFI_VARIABLE_RUNTIME_ACCESS;
// The same GUID as mGuid, in text form. Commands and expected messages use this one and stored
// records use the other, so the two must be changed together.
const char *const kGuid = "9d0c3a71-4be2-4f10-8a5c-112233445501";
const EFI_GUID mGuid = {0x9d0c3a71, 0x4be2, 0x4f10, {0x8a, 0x5c, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01}};

// ---------------------------------------------------------------------------------------------
// Store files written byte by byte, so that a test can hold what SetVariable never would.

struct RECORD {
  std::u16string RawName;  // as stored, terminator included (or not)
  UINT32 Attributes;
  std::vector<UINT8> Data;
  // The default lets a row list just name, attributes and data; a fourth value puts the variable
  // under another GUID.
  EFI_GUID Guid = mGuid;
};

// Adds the terminator as a stored character, so Z(u"Vol") has four characters and takes 8 bytes in
// the file. Rows that need a malformed name build RawName without it.
std::u16string Z(const std::u16string &Name) { return Name + u'\0'; }

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<UINT8> &Out, UINT32 Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back((UINT8)(Value >> Shift));
  }
}

// Builds a whole store file: signature, record count, the records, a length of 256 with that many
// zero bytes, and a checksum. Each record is GUID, attributes, name size, data size, name and
// data. Nothing is checked for sense, so invalid records get a matching checksum and the reader
// has to reject them for their content.
std::vector<UINT8> StoreBytes(const std::vector<RECORD> &Records) {
  std::vector<UINT8> Bytes = {'E', 'M', 'U', 'N', 'V', 'S', '0', '1'};
  PutU32(Bytes, (UINT32)Records.size());
  for (const auto &R : Records) {
    // The GUID is copied as it lies in memory, so its integer fields have the byte order of the
    // host.
    const UINT8 *Guid = reinterpret_cast<const UINT8 *>(&R.Guid);
    Bytes.insert(Bytes.end(), Guid, Guid + sizeof(EFI_GUID));
    PutU32(Bytes, R.Attributes);
    // The name size is in bytes, not characters: Z(u"Setting") has 8 characters and is recorded as
    // 16.
    PutU32(Bytes, (UINT32)(R.RawName.size() * 2));
    PutU32(Bytes, (UINT32)R.Data.size());
    for (char16_t C : R.RawName) {
      Bytes.push_back((UINT8)C);
      Bytes.push_back((UINT8)(C >> 8));
    }
    Bytes.insert(Bytes.end(), R.Data.begin(), R.Data.end());
  }
  PutU32(Bytes, 256);
  Bytes.insert(Bytes.end(), 256, 0);
  // The checksum is computed before PutU32 appends it, so it covers everything ahead of it and not
  // itself. It has to stay the last field; anything added later would lie outside it.
  PutU32(Bytes, EmuCrc32(Bytes.data(), Bytes.size()));
  return Bytes;
}

// Replaces any earlier content. The stream is a temporary that closes at the end of the statement,
// so the bytes are out of its buffer before a command is started on the file.
void WriteFile(const fs::path &Path, const std::vector<UINT8> &Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()), (std::streamsize)Bytes.size());
}

// A file that cannot be opened gives an empty vector, the same as an empty file; Snapshot keeps
// the two apart through its other fields.
std::vector<UINT8> ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------------
// Running the binary.

struct RESULT {
  // Stays -1 when the process could not be started or was ended by a signal, such as an abort. No
  // expected exit status is negative, so that cannot pass for a result.
  int Exit = -1;
  std::string Out;
  std::string Err;
};

// Runs setup-emu with Args in an environment whose image directory is ImageDir. Unprivileged:
// as the "nobody" user when the tests run as root, so that file permissions apply.
RESULT RunSetupEmu(const std::vector<std::string> &Args, const fs::path &ImageDir, const fs::path &Scratch,
                   bool Unprivileged = false) {
  std::vector<std::string> Argv = {SETUP_EMU_COMMAND};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  // These pointers lead into the strings of Argv, so Argv must be complete before they are taken
  // and unchanged until execve. A later push_back could move the strings and leave the pointers
  // dangling.
  std::vector<char *> ArgvPtrs;
  for (auto &Arg : Argv) {
    ArgvPtrs.push_back(Arg.data());
  }
  ArgvPtrs.push_back(nullptr);
  // The test's own value goes in first and the loop leaves out an inherited one, so the child does
  // not see two settings of the same variable.
  std::vector<std::string> Env = {"SETUP_EMU_IMAGE_DIR=" + ImageDir.string()};
  for (char **Entry = environ; *Entry != nullptr; Entry++) {
    if (std::string(*Entry).rfind("SETUP_EMU_IMAGE_DIR=", 0) != 0) {
      Env.push_back(*Entry);
    }
  }
  std::vector<char *> EnvPtrs;
  for (auto &Entry : Env) {
    EnvPtrs.push_back(Entry.data());
  }
  EnvPtrs.push_back(nullptr);
  // Output goes to files outside the store's directory, where it would show up in the Entries that
  // Snapshot compares. Files also spare the parent from draining pipes while it waits.
  fs::path OutPath = Scratch / "stdout";
  fs::path ErrPath = Scratch / "stderr";
  pid_t Child = ::fork();
  if (Child == 0) {
    // Opened before the change of user: the scratch directory belongs to the user running the
    // tests, and the child may be unable to create files there afterwards. Descriptors that are
    // already open keep working.
    int Out = ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int Err = ::open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(Out, 1);
    ::dup2(Err, 2);
    // The user ID is given up last, because without root the process could no longer change its
    // groups. When the tests do not run as root the condition is false and the command runs as the
    // current user. The exit with 126 lets the caller tell this failure from a result of the
    // command, and _exit keeps the child from flushing output buffers copied from the test
    // program.
    if (Unprivileged && ::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(126);
    }
    ::execve(ArgvPtrs[0], ArgvPtrs.data(), EnvPtrs.data());
    ::_exit(127);
  }
  RESULT Result;
  int Status = 0;
  // A failed fork gives -1 and skips the wait, and an exit status is taken only from a normal
  // exit.
  if (Child > 0 && ::waitpid(Child, &Status, 0) == Child && WIFEXITED(Status)) {
    Result.Exit = WEXITSTATUS(Status);
  }
  auto Text = [](const fs::path &Path) {
    std::vector<UINT8> Bytes = ReadFile(Path);
    return std::string(Bytes.begin(), Bytes.end());
  };
  // Read after the wait, when the child has finished writing. If the child could not create a
  // file, its text is empty.
  Result.Out = Text(OutPath);
  Result.Err = Text(ErrPath);
  return Result;
}

// What a command may not change when it fails.
struct SNAPSHOT {
  // Says whether the path leads to something once links are followed, so a dangling link has
  // IsLink true and this false.
  bool Exists = false;
  bool IsLink = false;
  std::string LinkTarget;
  bool IsRegular = false;
  mode_t Mode = 0;
  std::vector<UINT8> Bytes;
  std::set<std::string> Entries;  // the store's directory
  // The default comparison takes in each member, so a new one is compared without further work
  // once Snapshot fills it.
  bool operator==(const SNAPSHOT &) const = default;
};

// Records the path twice: lstat describes a link itself and stat what it leads to. Replacing a
// link by a plain file with the same bytes therefore counts as a change. A missing store leaves
// the default values, so creating one where there was none is noticed too.
SNAPSHOT Snapshot(const fs::path &Store) {
  SNAPSHOT S;
  struct stat Link;
  if (::lstat(Store.c_str(), &Link) == 0) {
    S.IsLink = S_ISLNK(Link.st_mode);
    if (S.IsLink) {
      S.LinkTarget = fs::read_symlink(Store).string();
    }
  }
  struct stat Info;
  if (::stat(Store.c_str(), &Info) == 0) {
    S.Exists = true;
    S.IsRegular = S_ISREG(Info.st_mode);
    // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the
    // file type, which IsRegular covers.
    S.Mode = Info.st_mode & 07777;
    if (S.IsRegular) {
      S.Bytes = ReadFile(Store);
    }
  }
  // With an error code the listing does not throw when the directory cannot be opened; Entries is
  // then empty. The names reveal a temporary file left behind by a failed write even when the
  // store itself is intact.
  std::error_code Error;
  for (const auto &Entry : fs::directory_iterator(Store.parent_path(), Error)) {
    S.Entries.insert(Entry.path().filename().string());
  }
  return S;
}

// Gives each test its own directory tree and runs the command inside it. The store is not created
// here: a test or a row's Prepare writes it, or leaves it out to see what happens without one.
class CommandLine : public ::testing::Test {
public:
  // Process ID and test name keep parallel runs apart. The name of a parameterised test contains a
  // slash, which adds a directory level that create_directories makes as well. The paths below are
  // built from this one, so it must be declared first.
  fs::path Dir = fs::temp_directory_path() / ("emu-cli-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path Work = Dir / "work";      // holds the store
  fs::path Images = Dir / "images";  // the image directory of the run
  fs::path Scratch = Dir / "out";
  fs::path Store = Work / "nvram.bin";

  void SetUp() override {
    for (const auto &Path : {Work, Images, Scratch}) {
      fs::create_directories(Path);
      // Set explicitly because the umask may have taken bits away, and a command run as another
      // user must be able to enter these directories and read from them.
      fs::permissions(Path, fs::perms(0755));
    }
    fs::permissions(Dir, fs::perms(0755));
  }
  void TearDown() override {
    std::error_code Error;
    // A test may have made this directory read-only, and its entries could then not be deleted by
    // an ordinary user. Errors are collected rather than thrown, so the clean-up does not hide the
    // test's own result.
    fs::permissions(Work, fs::perms(0755), Error);
    fs::remove_all(Dir, Error);
  }
  // The error table is built before any fixture has its paths, so arguments carry placeholders
  // that are filled in here: "{work}/typo.bin" becomes that file in this test's directory. Args is
  // a copy, so the shared rows stay as they are. The first occurrence of each placeholder in an
  // argument is replaced.
  RESULT Run(std::vector<std::string> Args, bool Unprivileged = false) {
    for (auto &Arg : Args) {
      for (const auto &[Key, Value] : {std::pair<std::string, std::string>{"{store}", Store.string()},
                                       {"{work}", Work.string()}}) {
        size_t At = Arg.find(Key);
        if (At != std::string::npos) {
          Arg.replace(At, Key.size(), Value);
        }
      }
    }
    return RunSetupEmu(Args, Images, Scratch, Unprivileged);
  }
  // The target name may differ from the source, which lets a test put a small image where the
  // emulator looks for another one.
  void CopyImage(const std::string &From, const std::string &As) const {
    fs::copy_file(fs::path(HOST_IMAGE_DIR) / (From + ".so"), Images / (As + ".so"));
  }
};

// ---------------------------------------------------------------------------------------------
// The error table. Every row's command fails with its exit status and message, and leaves the
// store (and its directory) exactly as it found them.

struct ERROR_CASE {
  const char *Name;
  // A null function means no preparation, so the command meets a path with no store.
  std::function<void(CommandLine &)> Prepare;  // the store and images before the command
  std::vector<std::string> Args;               // "{store}", "{work}" are replaced
  int Exit;                                    // 2 usage, 1 failure
  // A part of the text is enough, which leaves rows free of temporary paths and of the rest of the
  // wording.
  std::string Message;                         // on stderr
  bool Unprivileged = false;
};

// GoogleTest finds this by argument type and prints the row's name; otherwise it would dump the
// bytes of the structure.
void PrintTo(const ERROR_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// The usual starting store. Later tests rely on this name, these attributes and these three bytes,
// for instance when setvar replaces the value.
std::vector<UINT8> OneVariable() { return StoreBytes({{Z(u"Setting"), NV | BS | RT, {1, 2, 3}}}); }

void ValidStore(CommandLine &T) { WriteFile(T.Store, OneVariable()); }
// Returns a Prepare function for a table row. The bytes are captured by value because the function
// runs long after the argument has gone.
auto Corrupt(std::vector<UINT8> Bytes) {
  return [Bytes](CommandLine &T) { WriteFile(T.Store, Bytes); };
}
// The store that made UBSan abort the reader: a valid CRC over a variable of size 0.
std::vector<UINT8> ZeroLengthVariable() {
  // Written out literally rather than through StoreBytes, checksum included, so a change to the
  // store format has to be made here by hand as well.
  std::vector<UINT8> Bytes = {0x45, 0x4d, 0x55, 0x4e, 0x56, 0x53, 0x30, 0x31, 0x01, 0x00, 0x00, 0x00};
  Bytes.insert(Bytes.end(), 16, 0);
  for (UINT8 Byte : {0x07, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0x41, 0, 0, 0, 0, 0x01, 0, 0}) {
    Bytes.push_back(Byte);
  }
  Bytes.insert(Bytes.end(), 256, 0);
  for (UINT8 Byte : {0x35, 0x13, 0x2f, 0x56}) {
    Bytes.push_back(Byte);
  }
  return Bytes;
}

// The project's drivers in the image folder and a store their boot filled, for the commands
// that show what the drivers publish.
void BootedStore(CommandLine &T) {
  for (const std::string &Image : EmuDefaultImages()) {
    T.CopyImage(Image, Image);
  }
  // No store exists at this point, so the boot needs --create. The images must be in place first,
  // since this run and the command under test both load them from there.
  RESULT Boot = T.Run({"boot", "--nvram", "{store}", "--create"});
  // ASSERT leaves just this helper; the failure is recorded against the test that called it.
  ASSERT_EQ(Boot.Exit, 0) << Boot.Err;
}

// The rows are built once, on the first call, and live until the program ends. They hold functions
// and placeholders instead of paths, because the directories come into being with each test.
const std::vector<ERROR_CASE> &ErrorCases() {
  static const std::vector<ERROR_CASE> Cases = {
      // The command line itself.
      {"NoCommand", ValidStore, {}, 2, "usage: setup-emu"},
      {"UnknownCommand", ValidStore, {"frobnicate"}, 2, "unknown command frobnicate"},
      {"UnknownTopLevelOption", ValidStore, {"--frob"}, 2, "unknown option --frob"},
      {"HelpForUnknownCommand", ValidStore, {"help", "frobnicate"}, 2, "unknown command frobnicate"},
      {"BootUnknownOption", ValidStore, {"boot", "--nvram", "{store}", "--frob"}, 2, "unknown option --frob"},
      {"BootNvramWithoutValue", ValidStore, {"boot", "--nvram"}, 2, "--nvram needs a file name"},
      {"BootNvramEmptyValue", ValidStore, {"boot", "--nvram="}, 2, "--nvram needs a file name"},
      {"BootCreateWithoutNvram", ValidStore, {"boot", "--create"}, 2, "--create needs --nvram"},
      {"VarsTwoNames", ValidStore, {"vars", "--nvram", "{store}", "A", "B"}, 2, "unexpected argument B"},
      {"VarsBadGuid", ValidStore, {"vars", "--nvram", "{store}", "-guid", "1234"}, 2, "bad GUID 1234"},
      {"VarsGuidWithoutValue", ValidStore, {"vars", "--nvram", "{store}", "-guid"}, 2, "-guid needs a GUID"},
      {"VarsUnknownOption", ValidStore, {"vars", "--offline", "--frob=1"}, 2, "unknown option --frob"},
      // Stores that are not there or cannot be read.
      {"VarsMissingStore", nullptr, {"vars", "--nvram", "{work}/typo.bin"}, 1, "typo.bin does not exist"},
      {"BootMissingStoreWithoutCreate", nullptr, {"boot", "--nvram", "{store}"}, 1, "nvram.bin does not exist"},
      {"BootCreateInMissingDirectory", nullptr, {"boot", "--nvram", "{work}/missing/x.bin", "--create"}, 1,
       "/missing does not exist"},
      {"StoreIsADirectory", [](CommandLine &T) { fs::create_directory(T.Store); },
       {"vars", "--nvram", "{store}"}, 1, "is a directory"},
      {"EmptyStoreFile", Corrupt({}), {"boot", "--nvram", "{store}", "--create"}, 1, "corrupt: the file is empty"},
      {"UnreadableStore",
       [](CommandLine &T) {
         // The content is valid, so the failure can come only from the permissions. The row runs
         // unprivileged because root reads a file whatever its mode, and it passes --create to
         // show that an unreadable store is not taken for a missing one.
         ValidStore(T);
         fs::permissions(T.Store, fs::perms::none);
       },
       {"boot", "--nvram", "{store}", "--create"}, 1, "cannot read NV store", true},
      // Stores with a valid checksum holding what SetVariable never stores.
      {"ZeroLengthVariable", Corrupt(ZeroLengthVariable()), {"vars", "--offline", "--nvram", "{store}"}, 1,
       "variable 'A' 00000000-0000-0000-0000-000000000000: no data"},
      {"VariableWithoutNv", Corrupt(StoreBytes({{Z(u"Vol"), BS | RT, {1}}})), {"vars", "--offline", "--nvram", "{store}"},
       1, "variable 'Vol' " + std::string(kGuid) + ": not non-volatile"},
      {"UnknownAttributeBits", Corrupt(StoreBytes({{Z(u"Odd"), NV | BS | 0x01000000, {1}}})),
       {"vars", "--offline", "--nvram", "{store}"}, 1, "variable 'Odd' " + std::string(kGuid) + ": unknown attribute bits"},
      {"AppendWriteStored", Corrupt(StoreBytes({{Z(u"Ap"), NV | BS | EFI_VARIABLE_APPEND_WRITE, {1}}})),
       {"vars", "--offline", "--nvram", "{store}"}, 1, "variable 'Ap' " + std::string(kGuid) + ": append-write"},
      {"RuntimeWithoutBootServices", Corrupt(StoreBytes({{Z(u"Rt"), NV | RT, {1}}})),
       {"vars", "--offline", "--nvram", "{store}"}, 1,
       "variable 'Rt' " + std::string(kGuid) + ": runtime access without boot-service access"},
      {"HardwareErrorRecord", Corrupt(StoreBytes({{Z(u"Hr"), NV | BS | RT | EFI_VARIABLE_HARDWARE_ERROR_RECORD, {1}}})),
       {"vars", "--offline", "--nvram", "{store}"}, 1, "variable 'Hr' " + std::string(kGuid) + ": attributes"},
      {"NulInsideName", Corrupt(StoreBytes({{std::u16string(u"A\0B\0", 4), NV | BS, {1}}})),
       {"vars", "--offline", "--nvram", "{store}"}, 1, "variable 'A\\u0000B' " + std::string(kGuid) + ": NUL inside"},
      {"NameWithoutNul", Corrupt(StoreBytes({{u"AB", NV | BS, {1}}})), {"vars", "--offline", "--nvram", "{store}"}, 1,
       "variable 'AB' " + std::string(kGuid) + ": name without a terminating NUL"},
      {"EmptyName", Corrupt(StoreBytes({{std::u16string(u"\0\0", 2), NV | BS, {1}}})),
       {"vars", "--offline", "--nvram", "{store}"}, 1, ": empty name"},
      {"DuplicateName", Corrupt(StoreBytes({{Z(u"Twice"), NV | BS, {1}}, {Z(u"Twice"), NV | BS, {2}}})),
       {"boot", "--nvram", "{store}"}, 1, "variable 'Twice' " + std::string(kGuid) + ": stored twice"},
      {"ChecksumMismatch",
       [](CommandLine &T) {
         std::vector<UINT8> Bytes = OneVariable();
         // Offset 40 is the first byte of the name: 12 bytes of header, 16 of GUID and three
         // 4-byte fields come before it. The flip turns 'S' into 'R', which still makes a
         // well-formed record, so the checksum alone gives the damage away.
         Bytes[40] ^= 1;
         WriteFile(T.Store, Bytes);
       },
       {"vars", "--nvram", "{store}"}, 1, "corrupt (checksum)"},
      // Images: load exactly what was named, before anything runs.
      {"BootImagePathMissing", ValidStore, {"boot", "--nvram", "{store}", "/nonexistent/dir/SetupPages.efi"}, 1,
       "no such file /nonexistent/dir/SetupPages.efi"},
      {"BootImageNotAHostModule",
       [](CommandLine &T) {
         ValidStore(T);
         // Bytes MZ begin a PE file, the format of firmware images, whereas the images used here
         // are host shared objects. The file is written in Prepare so that it is already part of
         // the snapshot.
         WriteFile(T.Work / "Driver.efi", {'M', 'Z', 0x90, 0x00, 0x03});
       },
       {"boot", "--nvram", "{store}", "{work}/Driver.efi"}, 1, "Driver.efi is not a host image"},
      {"BootMissingImageRunsNothing",
       [](CommandLine &T) {
         ValidStore(T);
         // HelloVar can be loaded and sets a variable of its own, so the store would change if it
         // ran before the missing image was noticed.
         T.CopyImage("HelloVar", "HelloVar");
       },
       {"boot", "--nvram", "{store}", "NoSuchImage", "HelloVar"}, 1, "cannot load image NoSuchImage: no image NoSuchImage in"},
      // A firmware volume is checked before anything runs.
      {"BootVolumeWithoutFile", ValidStore, {"boot", "--nvram", "{store}", "--fv"}, 2, "--fv takes one FILE"},
      {"BootVolumeMissing", ValidStore, {"boot", "--nvram", "{store}", "--fv", "{work}/none.fv"}, 1,
       "cannot read"},
      {"BootVolumeCorrupt",
       [](CommandLine &T) {
         ValidStore(T);
         // Filled with 0xFF throughout, so the file is readable and of some size but has no header
         // to find. The boot must stop there with the store untouched.
         WriteFile(T.Work / "bad.fv", std::vector<UINT8>(4096, 0xFF));
       },
       {"boot", "--nvram", "{store}", "--fv", "{work}/bad.fv"}, 1, "bad.fv: no volume signature"},
      // The end-of-boot write fails: the command fails and the old store stays.
      {"BootStoreInReadOnlyDirectory",
       [](CommandLine &T) {
         ValidStore(T);
         T.CopyImage("HelloVar", "HelloVar");
         // Without write permission on the directory no new file can be made beside the store, so
         // the save at the end of the boot fails. HelloVar gives the boot something to save, and
         // the row runs unprivileged because root is not held back by the mode.
         fs::permissions(T.Work, fs::perms(0555));
       },
       {"boot", "--nvram", "{store}", "HelloVar"}, 1, "NV store not saved", true},
      // setvar refuses bad input before it changes anything.
      {"SetvarWithoutNvram", ValidStore, {"setvar", "X", "-guid", kGuid, "--hex", "01"}, 2, "--nvram FILE is required"},
      {"SetvarWithoutName", ValidStore, {"setvar", "--nvram", "{store}", "-guid", kGuid, "--hex", "01"}, 2,
       "no variable name"},
      {"SetvarWithoutGuid", ValidStore, {"setvar", "--nvram", "{store}", "X", "--hex", "01"}, 2, "no -guid GUID"},
      {"SetvarWithoutData", ValidStore, {"setvar", "--nvram", "{store}", "X", "-guid", kGuid}, 2, "give the data once"},
      {"SetvarTwoSources", ValidStore, {"setvar", "--nvram", "{store}", "X", "-guid", kGuid, "--hex", "01", "--string", "a"},
       2, "give the data once"},
      {"SetvarOddHex", ValidStore, {"setvar", "--nvram", "{store}", "X", "-guid", kGuid, "--hex", "012"}, 2,
       "bad --hex 012"},
      {"SetvarNotHex", ValidStore, {"setvar", "--nvram", "{store}", "X", "-guid", kGuid, "--hex=zz"}, 2, "bad --hex zz"},
      {"SetvarEmptyString", ValidStore, {"setvar", "--nvram", "{store}", "X", "-guid", kGuid, "--string="}, 2, "no data"},
      {"SetvarUnknownAttribute", ValidStore,
       {"setvar", "--nvram", "{store}", "X", "-guid", kGuid, "--attributes", "NV+XX", "--hex", "01"}, 2,
       "bad attributes NV+XX"},
      {"SetvarVolatile", ValidStore,
       {"setvar", "--nvram", "{store}", "X", "-guid", kGuid, "--attributes", "BS+RT", "--hex", "01"}, 2, "lack NV"},
      {"SetvarRuntimeWithoutBootServices", ValidStore,
       {"setvar", "--nvram", "{store}", "X", "-guid", kGuid, "--attributes", "NV+RT", "--hex", "01"}, 2,
       "runtime access without boot-service access"},
      {"SetvarAppend", ValidStore,
       {"setvar", "--nvram", "{store}", "X", "-guid", kGuid, "--attributes", "NV+BS+AP", "--hex", "01"}, 2,
       "append-write"},
      {"SetvarMissingDataFile", ValidStore, {"setvar", "--nvram", "{store}", "X", "-guid", kGuid, "--file", "{work}/none"},
       1, "cannot read"},
      {"SetvarMissingStore", nullptr, {"setvar", "--nvram", "{store}", "X", "-guid", kGuid, "--hex", "01"}, 1,
       "does not exist"},
      {"SetvarOtherAttributes", ValidStore,
       {"setvar", "--nvram", "{store}", "Setting", "-guid", kGuid, "--attributes", "NV+BS", "--hex", "01"}, 1,
       "EFI_INVALID_PARAMETER (the variable exists with other attributes)"},
      {"SetvarTooLarge",
       [](CommandLine &T) {
         ValidStore(T);
         // The command can read these 70000 bytes, so the refusal comes from storing them and
         // appears as the name of the EFI status. The file lies in the store's directory and has
         // to exist before the snapshot.
         WriteFile(T.Work / "big", std::vector<UINT8>(70000, 0x5A));
       },
       {"setvar", "--nvram", "{store}", "Big", "-guid", kGuid, "--file", "{work}/big"}, 1, "EFI_OUT_OF_RESOURCES"},
      {"SetvarCorruptStore", Corrupt(ZeroLengthVariable()),
       {"setvar", "--nvram", "{store}", "X", "-guid", kGuid, "--hex", "01"}, 1, "no data"},
      // form, smbios and hii: arguments are checked before anything is written.
      {"FormUnknownFormWithSet", BootedStore,
       {"form", "Main", "99", "--nvram", "{store}", "--set", "DZ_KeelStartSetup[2]=1", "--write"}, 1,
       "the formset has no form 99; its forms:"},
      {"FormSecondSetFails", BootedStore,
       {"form", "Main", "10", "--nvram", "{store}", "--write", "--set", "DZ_KeelStartSetup[2]=1", "NoSuchStore[0]=1"}, 1,
       "the formset declares no varstore NoSuchStore"},
      {"FormSetPastTheVarstore", BootedStore,
       {"form", "Main", "10", "--nvram", "{store}", "--write", "--set", "DZ_KeelStartSetup[2]=1", "--set",
        "DZ_KeelStartSetup[0..7]=1"},
       1, "cannot set DZ_KeelStartSetup[0]"},
      {"FormUnknownLanguage", BootedStore,
       {"form", "Main", "10", "--nvram", "{store}", "--write", "--set", "DZ_KeelStartSetup[2]=1", "--lang", "ja-JP"}, 1,
       "did you mean ja-JA?"},
      {"FormBadSet", BootedStore,
       {"form", "Main", "10", "--nvram", "{store}", "--write", "--set", "DZ_KeelStartSetup[2]=1", "X[0..2]=1"}, 2,
       "bad --set X[0..2]=1"},
      {"FormUnknownOption", BootedStore, {"form", "Main", "10", "--nvram", "{store}", "--bogus"}, 2,
       "unknown option --bogus"},
      {"SmbiosNoAction", BootedStore, {"smbios", "--nvram", "{store}"}, 2, "usage:"},
      {"SmbiosUnknownAction", BootedStore, {"smbios", "list", "--nvram", "{store}"}, 2, "usage:"},
      {"SmbiosBadType", BootedStore, {"smbios", "show", "-t", "x", "--nvram", "{store}"}, 2, "bad type x"},
      {"SmbiosTypeWithoutValue", BootedStore, {"smbios", "show", "-t"}, 2, "-t needs a record type"},
      {"SmbiosDumpUnwritable", BootedStore, {"smbios", "dump", "/nonexistent/dir/t.bin", "--nvram", "{store}"}, 1,
       "cannot write"},
      {"HiiUnknownAction", BootedStore, {"hii", "show", "--nvram", "{store}"}, 2, "usage:"},
      {"HiiExportUncreatable", BootedStore, {"hii", "export", "/proc/no/such", "--nvram", "{store}"}, 1,
       "cannot create"},
      {"BadProfile", BootedStore, {"hii", "list", "--profile", "/nonexistent/profile.json"}, 1, "cannot read profile"},
  };
  return Cases;
}

// Joins the fixture with the table, so a row's Prepare gets the same paths and helpers as the
// tests written out in full.
class CommandLineErrors : public CommandLine, public ::testing::WithParamInterface<ERROR_CASE> {};

TEST_P(CommandLineErrors, FailsAndLeavesTheStoreAsItWas) {
  const ERROR_CASE &Case = GetParam();
  if (Case.Prepare) {
    Case.Prepare(*this);
  }
  // Taken after Prepare, which itself writes the store and may even run a whole boot. Everything
  // that differs from here on is the work of the command under test.
  SNAPSHOT Before = Snapshot(Store);
  RESULT Result = Run(Case.Args, Case.Unprivileged);
  // Checked first, because 126 means the command was never started as the other user and the
  // checks below would say nothing about it.
  ASSERT_NE(Result.Exit, 126) << "cannot drop privileges";
  EXPECT_EQ(Result.Exit, Case.Exit) << "stdout:\n" << Result.Out << "stderr:\n" << Result.Err;
  EXPECT_NE(Result.Err.find(Case.Message), std::string::npos) << "stderr:\n" << Result.Err;
  // Someone who redirects standard output must still see the error, so the message may not appear
  // there.
  EXPECT_EQ(Result.Out.find(Case.Message), std::string::npos) << "errors go to stderr:\n" << Result.Out;
  EXPECT_TRUE(Snapshot(Store) == Before) << "the store or its directory changed";
}

// Each row becomes a test named after it. GoogleTest accepts letters, digits and underscores in
// such names and refuses duplicates, which binds the names in the table.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineErrors, ::testing::ValuesIn(ErrorCases()),
                         [](const ::testing::TestParamInfo<ERROR_CASE> &Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------
// Conventions of every command.

TEST_F(CommandLine, HelpPrintsEachCommandsUsageAndSucceeds) {
  // An empty usage marks the commands whose text is not available to the test; for these just the
  // start of the help is compared. Those from EmuCommands bring their usage line, which must match
  // exactly.
  std::vector<std::pair<std::string, std::string>> Commands = {{"boot", ""}, {"vars", ""}, {"setvar", ""}};
  for (const auto &Command : EmuCommands()) {
    Commands.emplace_back(Command.Name, Command.Usage);
  }
  RESULT Top = Run({"--help"});
  EXPECT_EQ(Top.Exit, 0);
  for (const auto &[Name, Usage] : Commands) {
    SCOPED_TRACE(Name);
    EXPECT_NE(Top.Out.find("  setup-emu " + Name + " "), std::string::npos) << Top.Out;
    // Help must win over the other arguments: the third form names a store that does not exist and
    // still has to succeed.
    for (const std::vector<std::string> &Args :
         {std::vector<std::string>{Name, "--help"}, {Name, "-h"}, {Name, "--nvram", "{store}", "-h"}, {"help", Name}}) {
      RESULT Help = Run(Args);
      EXPECT_EQ(Help.Exit, 0);
      EXPECT_EQ(Help.Err, "");
      if (Usage.empty()) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(Help.Out.rfind("usage: setup-emu " + Name + " ", 0), 0u) << Help.Out;
      } else {
        EXPECT_EQ(Help.Out, "usage: setup-emu " + Usage + "\n");
      }
    }
  }
  EXPECT_FALSE(fs::exists(Store)) << "help touches no store";
}

TEST_F(CommandLine, VersionIsPrintedByTheCommandAndEverySubcommand) {
  for (const std::vector<std::string> &Args : {std::vector<std::string>{"--version"}, {"boot", "--version"},
                                               {"vars", "--version"}}) {
    RESULT Version = Run(Args);
    EXPECT_EQ(Version.Exit, 0);
    EXPECT_EQ(Version.Out.rfind("setup-emu ", 0), 0u) << Version.Out;
    // The first line break is also the last character, so the output is one complete line.
    EXPECT_EQ(Version.Out.find('\n'), Version.Out.size() - 1) << "one line";
  }
}

// ---------------------------------------------------------------------------------------------
// boot, vars, setvar.

TEST_F(CommandLine, BootCreatesAStoreOnlyWhenAsked) {
  CopyImage("HelloVar", "HelloVar");
  // The placeholder stands inside the argument here, after the equals sign. The image is present,
  // so the refusal is about the missing store.
  RESULT Refused = Run({"boot", "--nvram={store}", "HelloVar"});
  EXPECT_EQ(Refused.Exit, 1);
  EXPECT_FALSE(fs::exists(Store));
  RESULT Created = Run({"boot", "--nvram={store}", "--create", "HelloVar"});
  ASSERT_EQ(Created.Exit, 0) << Created.Err;
  EXPECT_NE(Created.Out.find("Loading " + (Images / "HelloVar.so").string() + "\n"), std::string::npos) << Created.Out;
  EXPECT_NE(Created.Out.find("still allocated, kept by the drivers by design"), std::string::npos) << Created.Out;
  // Reads the file back in a separate run without booting, so the variable must really have been
  // saved. The first three bytes show as OKZ and A5, which is not printable ASCII, as a dot.
  RESULT Listed = Run({"vars", "--offline", "--nvram", "{store}", "HelloVar"});
  EXPECT_EQ(Listed.Exit, 0) << Listed.Err;
  EXPECT_EQ(Listed.Out, "Variable NV+RT+BS '6F1BD0A2-54C3-4C2E-9A1D-3E278B610C45:HelloVar' DataSize = 0x04\n"
                        "  00000000: 4F 4B 5A A5                                      *OKZ.*\n");
}

TEST_F(CommandLine, BootLoadsAnImageByPathAsGiven) {
  // The image folder stays empty and the file has a new name, so it can be found only through the
  // path. The message with the original name then shows that the image itself ran.
  fs::path Elsewhere = Work / "Renamed.so";
  fs::copy_file(fs::path(HOST_IMAGE_DIR) / "HelloVar.so", Elsewhere);
  RESULT Result = Run({"boot", Elsewhere.string()});
  ASSERT_EQ(Result.Exit, 0) << Result.Err;
  EXPECT_NE(Result.Out.find("Loading " + Elsewhere.string() + "\n"), std::string::npos) << Result.Out;
  EXPECT_NE(Result.Out.find("HelloVar: image running"), std::string::npos) << Result.Out;
}

TEST_F(CommandLine, VarsPrintsLikeDmpstoreWithFilters) {
  EFI_GUID Other = mGuid;
  // Changes the last byte of the GUID from 01 to 02, so a filter has to compare it to the end to
  // tell the two apart.
  Other.Data4[7] = 0x02;
  std::vector<UINT8> Long;
  // Twenty bytes, 41 to 54 in hex, give one full dump line of 16 and a short one of 4, whose text
  // column must still line up.
  for (int Index = 0; Index < 20; Index++) {
    Long.push_back((UINT8)(0x41 + Index));
  }
  // A zero byte and 7F take the places of D and E, and both have to print as dots: ABC..FGH.
  Long[3] = 0x00;
  Long[4] = 0x7F;
  WriteFile(Store, StoreBytes({{Z(u"Long"), NV | BS | RT, Long}, {Z(u"Boot"), NV | BS, {0x20}, Other},
                               {Z(u"Lang"), NV | BS | RT, {'e', 'n'}}}));
  std::string GuidUpper = "9D0C3A71-4BE2-4F10-8A5C-112233445501";
  std::string LongDump = "Variable NV+RT+BS '" + GuidUpper + ":Long' DataSize = 0x14\n"
                         "  00000000: 41 42 43 00 7F 46 47 48-49 4A 4B 4C 4D 4E 4F 50  *ABC..FGHIJKLMNOP*\n"
                         "  00000010: 51 52 53 54                                      *QRST*\n";
  std::string BootDump = "Variable NV+BS '9D0C3A71-4BE2-4F10-8A5C-112233445502:Boot' DataSize = 0x01\n"
                         "  00000000: 20                                               * *\n";
  std::string LangDump = "Variable NV+RT+BS '" + GuidUpper + ":Lang' DataSize = 0x02\n"
                         "  00000000: 65 6E                                            *en*\n";
  struct CASE {
    std::vector<std::string> Filter;
    std::string Out;
  };
  // With no filter the variables come in file order, not sorted, or Boot would be first. A GUID
  // matches in either letter case, the star stands for the rest of a name, and a name and a GUID
  // given together must both fit.
  const CASE Cases[] = {
      {{}, LongDump + BootDump + LangDump},
      {{"-guid", GuidUpper}, LongDump + LangDump},
      {{"--guid=9d0c3a71-4be2-4f10-8a5c-112233445502"}, BootDump},
      {{"L*"}, LongDump + LangDump},
      {{"Lang", "-guid", kGuid}, LangDump},
  };
  for (const auto &Case : Cases) {
    std::vector<std::string> Args = {"vars", "--offline", "--nvram", "{store}"};
    Args.insert(Args.end(), Case.Filter.begin(), Case.Filter.end());
    RESULT Result = Run(Args);
    EXPECT_EQ(Result.Exit, 0) << Result.Err;
    EXPECT_EQ(Result.Out, Case.Out);
  }
  // Finding nothing counts as a failure with exit status 1, so a script can tell it from an empty
  // value.
  RESULT None = Run({"vars", "--offline", "--nvram", "{store}", "Nothing"});
  EXPECT_EQ(None.Exit, 1);
  EXPECT_NE(None.Err.find("no variable matches"), std::string::npos) << None.Err;
}

// vars runs the default images (here HelloDriver in the place of one), so the volatile
// variables they set are listed; the store file is never written.
TEST_F(CommandLine, VarsBootsTheDriversUnlessOffline) {
  CopyImage("HelloDriver", "SmbiosRecords");
  ValidStore(*this);
  ::chmod(Store.c_str(), 0640);
  SNAPSHOT Before = Snapshot(Store);
  RESULT Booted = Run({"vars", "--nvram", "{store}"});
  ASSERT_EQ(Booted.Exit, 0) << Booted.Err;
  // The attributes lack NV and the store held just Setting, so this variable can come only from
  // the driver that ran.
  EXPECT_NE(Booted.Out.find("Variable RT+BS '6F1BD0A2-54C3-4C2E-9A1D-3E278B610C45:HelloDriver' DataSize = 0x08\n"),
            std::string::npos)
      << Booted.Out;
  EXPECT_NE(Booted.Out.find(":Setting' DataSize = 0x03"), std::string::npos) << Booted.Out;
  // The same folder and store without a boot: the driver's variable must be gone from the list.
  RESULT Offline = Run({"vars", "--offline", "--nvram", "{store}"});
  ASSERT_EQ(Offline.Exit, 0) << Offline.Err;
  EXPECT_EQ(Offline.Out.find("HelloDriver"), std::string::npos) << Offline.Out;
  EXPECT_TRUE(Snapshot(Store) == Before);
}

TEST_F(CommandLine, SetvarWritesTheStoreKeepingItsMode) {
  ValidStore(*this);
  ::chmod(Store.c_str(), 0600);
  WriteFile(Work / "blob", {0xDE, 0xAD});
  struct CASE {
    std::vector<std::string> Args;
    std::string Name;
    std::vector<UINT8> Data;
    UINT32 Attributes;
  };
  // Hex digits may carry 0x and spaces, and a string is stored one byte per character without a
  // terminator, so en-US takes 5 bytes. Attribute names work in either case and any order, and
  // without the option the variable gets NV, BS and RT.
  const CASE Cases[] = {
      {{"Hex", "--hex", "0x0102 0a"}, "Hex", {1, 2, 0x0A}, NV | BS | RT},
      {{"Text", "--string=en-US", "--attributes=NV+BS"}, "Text", {'e', 'n', '-', 'U', 'S'}, NV | BS},
      {{"Blob", "--file", "{work}/blob", "--attributes", "bs+nv"}, "Blob", {0xDE, 0xAD}, NV | BS},
      {{"Setting", "--hex", "09"}, "Setting", {9}, NV | BS | RT},  // replaces, same attributes
  };
  for (const auto &Case : Cases) {
    std::vector<std::string> Args = {"setvar", "--nvram", "{store}", "-guid", kGuid};
    Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
    RESULT Result = Run(Args);
    EXPECT_EQ(Result.Exit, 0) << Result.Err;
    // The result is read through the emulator's own loader in this process, with a new machine for
    // each case, so it comes from the file and does not depend on how vars prints.
    EMU_MACHINE_CONFIG Config;
    Config.NvramPath = Store.string();
    auto Machine = EMU_MACHINE::Create(Config);
    const EMU_VARIABLE *V = Machine->Variables().Find(EmuUcs2FromUtf8(Case.Name), mGuid);
    ASSERT_NE(V, nullptr) << Case.Name;
    EXPECT_EQ(V->Data, Case.Data);
    EXPECT_EQ(V->Attributes, Case.Attributes);
    // Checked after each write, since a store replaced by a newly created file would otherwise
    // take that file's default mode.
    EXPECT_EQ(fs::status(Store).permissions() & fs::perms::mask, fs::perms(0600));
  }
}

TEST_F(CommandLine, ALinkedStoreIsReplacedAtItsTargetAndStaysALink) {
  fs::path Target = Work / "real.bin";
  WriteFile(Target, OneVariable());
  ::chmod(Target.c_str(), 0640);
  // The target is relative to the directory of the link, not to the one the tests run in, so the
  // writer has to resolve it from there.
  fs::create_symlink("real.bin", Store);
  RESULT Result = Run({"setvar", "--nvram", "{store}", "New", "-guid", kGuid, "--hex", "07"});
  ASSERT_EQ(Result.Exit, 0) << Result.Err;
  EXPECT_TRUE(fs::is_symlink(Store));
  EXPECT_EQ(fs::read_symlink(Store), fs::path("real.bin"));
  EXPECT_EQ(fs::status(Target).permissions() & fs::perms::mask, fs::perms(0640));
  // Compares the whole file, so the old variable must be unchanged and the new one must follow it.
  // This also ties StoreBytes to the format the program writes.
  EXPECT_EQ(ReadFile(Target), StoreBytes({{Z(u"Setting"), NV | BS | RT, {1, 2, 3}}, {Z(u"New"), NV | BS | RT, {7}}}));
}

// Temporary files of interrupted writes are removed when the store is next opened: only this
// store's, and not one a running writer holds.
TEST_F(CommandLine, StaleTemporaryFilesOfTheStoreAreRemovedOnOpen) {
  ValidStore(*this);
  const std::string Base = Store.filename().string();
  // The first name has six letters and digits after the prefix and is the one to go. The others
  // differ in one respect each: one is locked below, one has eight characters, one contains an
  // underscore and one belongs to another store.
  for (const std::string &Name : {Base + ".tmp-a1B2c3", Base + ".tmp-Held01", Base + ".tmp-toolong1", Base + ".tmp-ab_d12",
                                  std::string("other.bin.tmp-a1B2c3")}) {
    WriteFile(Work / Name, {1});
  }
  int Held = ::open((Work / (Base + ".tmp-Held01")).c_str(), O_RDONLY);
  ASSERT_GE(Held, 0);
  // An flock lock belongs to this open file, so the command, which opens the file anew, meets a
  // conflict. The lock has to last until the command has finished, so the descriptor is closed
  // after the run.
  ASSERT_EQ(::flock(Held, LOCK_EX), 0);
  RESULT Result = Run({"vars", "--offline", "--nvram", "{store}"});
  ::close(Held);
  EXPECT_EQ(Result.Exit, 0) << Result.Err;
  std::set<std::string> Left;
  for (const auto &Entry : fs::directory_iterator(Work)) {
    Left.insert(Entry.path().filename().string());
  }
  // The exact set is compared, so a file removed by mistake fails the test just as a stale one
  // left behind does.
  EXPECT_EQ(Left, (std::set<std::string>{Base, Base + ".tmp-Held01", Base + ".tmp-toolong1", Base + ".tmp-ab_d12",
                                          "other.bin.tmp-a1B2c3"}));
}
}  // namespace
