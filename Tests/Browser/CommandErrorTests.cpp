// Error rows of the `form`, `smbios` and `hii` commands: the exit status (2 bad usage, 1 a
// failure at run time), part of the message, and the NV store file left as it was.
// These rows belong in the shared command-line table (Tests/Emulator/CommandLineTests.cpp)
// once both live on one branch.
#include <gtest/gtest.h>

#include "Emulator.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs emulator commands inside the test process with arguments that must fail, one test per table
// row. Each test makes a new store file, lets a successful form command fill it, keeps a copy of
// its bytes, and only then runs the row's command and compares status, stderr and file. A row that
// names no store still goes through the same steps.
struct ERROR_CASE {
  const char *Name;
  std::vector<std::string> Args;  // command first; "STORE" is replaced by the store file
  int Status;
  const char *Message;            // part of stderr
};

// GoogleTest finds this overload by argument type and prints the row's name in place of the raw
// bytes of the struct.
void PrintTo(const ERROR_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// In the rows with --write, the expected error comes from something other than the assignment
// DZ_KeelStartSetup[2]=1, so the file comparison catches a command that saves that assignment
// before it meets the error.
const ERROR_CASE kCases[] = {
    {"FormUnknownFormWithSet", {"form", "Main", "99", "--nvram", "STORE", "--set", "DZ_KeelStartSetup[2]=1", "--write"},
     1, "the formset has no form 99; its forms:"},
    {"FormSecondSetFails", {"form", "Main", "10", "--nvram", "STORE", "--write", "--set", "DZ_KeelStartSetup[2]=1",
                            "NoSuchStore[0]=1"}, 1, "the formset declares no varstore NoSuchStore"},
    {"FormSetPastTheVarstore", {"form", "Main", "10", "--nvram", "STORE", "--write", "--set", "DZ_KeelStartSetup[2]=1",
                                "--set", "DZ_KeelStartSetup[0..7]=1"}, 1, "cannot set DZ_KeelStartSetup[0]"},
    {"FormUnknownLanguage", {"form", "Main", "10", "--nvram", "STORE", "--write", "--set", "DZ_KeelStartSetup[2]=1",
                             "--lang", "ja-JP"}, 1, "did you mean ja-JA?"},
    {"FormBadSet", {"form", "Main", "10", "--nvram", "STORE", "--write", "--set", "DZ_KeelStartSetup[2]=1",
                    "X[0..2]=1"}, 2, "bad --set X[0..2]=1"},
    {"FormUnknownOption", {"form", "Main", "10", "--nvram", "STORE", "--bogus"}, 2, "unknown option --bogus"},
    {"SmbiosNoAction", {"smbios", "--nvram", "STORE"}, 2, "usage:"},
    {"SmbiosUnknownAction", {"smbios", "list", "--nvram", "STORE"}, 2, "usage:"},
    {"SmbiosBadType", {"smbios", "show", "-t", "x", "--nvram", "STORE"}, 2, "bad type x"},
    {"SmbiosTypeWithoutValue", {"smbios", "show", "-t"}, 2, "-t needs a record type"},
    {"SmbiosDumpUnwritable", {"smbios", "dump", "/nonexistent/dir/t.bin", "--nvram", "STORE"}, 1, "cannot write"},
    {"HiiUnknownAction", {"hii", "show", "--nvram", "STORE"}, 2, "usage:"},
    {"HiiExportUncreatable", {"hii", "export", "/proc/no/such", "--nvram", "STORE"}, 1, "cannot create"},
    {"BadProfile", {"hii", "list", "--profile", "/nonexistent/profile.json"}, 1, "cannot read profile"},
};

std::vector<char> FileBytes(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// Args is a copy, so removing the command name leaves the caller's list alone. An unknown name
// records a failure and returns -1, a status no row expects, with Err unchanged.
int RunCommand(std::vector<std::string> Args, std::string &Err) {
  std::string Name = Args.front();
  Args.erase(Args.begin());
  for (const EMU_COMMAND &Command : EmuCommands()) {
    if (Command.Name == Name) {
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      int Status = Command.Fn(Args);
      // The text is dropped, but the capture must still be ended: GoogleTest aborts when a second
      // stdout capture starts during the first.
      testing::internal::GetCapturedStdout();
      Err = testing::internal::GetCapturedStderr();
      return Status;
    }
  }
  ADD_FAILURE() << "no command " << Name;
  return -1;
}

class CommandErrorTest : public ::testing::TestWithParam<ERROR_CASE> {};

TEST_P(CommandErrorTest, FailsAndLeavesTheStore) {
  const std::string Store = ::testing::TempDir() + "command-error-" + std::to_string(getpid()) + ".bin";
  // Tests in one process share this path, and a failed ASSERT returns before the removal at the
  // end, so a leftover file is cleared here.
  std::remove(Store.c_str());
  std::string Err;
  {
    // A new store, as `setup-emu boot --create` makes it.
    EMU_MACHINE_CONFIG Config;
    Config.NvramPath = Store;
    Config.CreateStore = true;
    // The machine is a temporary, destroyed at the end of this statement, before a command opens
    // the file.
    EMU_MACHINE::Create(Config)->StartBoot()->End();
  }
  ASSERT_EQ(RunCommand({"form", "Main", "--nvram", Store}, Err), 0) << Err;  // the first boot fills the store
  std::vector<char> Before = FileBytes(Store);
  // FileBytes also returns an empty vector for a file it cannot open, and two such results would
  // compare equal below.
  ASSERT_FALSE(Before.empty());
  std::vector<std::string> Args = GetParam().Args;
  for (std::string &Arg : Args) {
    if (Arg == "STORE") {
      Arg = Store;
    }
  }
  EXPECT_EQ(RunCommand(Args, Err), GetParam().Status);
  EXPECT_NE(Err.find(GetParam().Message), std::string::npos) << Err;
  EXPECT_EQ(FileBytes(Store), Before) << "the store file changed";
  std::remove(Store.c_str());
}

// Row names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CommandErrorTest, ::testing::ValuesIn(kCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
