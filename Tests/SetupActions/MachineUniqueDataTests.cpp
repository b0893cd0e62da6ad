// The machine-identity editors on the emulated machine: the platform (with the SetupUi dialog
// service and the SMM handlers) and the setup driver are loaded, a browser session shows Main's
// "Set Machine Unique Data" form, the user selects an action and types into the dialog through
// the console's key queue; the browser's copy of the store is then read back.
#include "SetupPagesTestSupport.h"

#include "FormBrowser.h"

#include <Guid/MachineIdentity.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// SetUp opens the session on this form; TagsWithBothFormsetsInTheSession replaces that session
// with one on form 8.
constexpr UINT16 kMudForm = 7;

// A DZ_MUD whose every byte is known: each field a recognisable text, the UUID 00..0F.
std::vector<UINT8> KnownMud() {
  // The zero fill is what terminates each text below, since Put copies the characters without a
  // terminator.
  std::vector<UINT8> Bytes(sizeof(MACHINE_UNIQUE_DATA), 0);
  auto Put = [&](size_t Offset, const std::u16string &Text) {
    std::memcpy(Bytes.data() + Offset, Text.data(), Text.size() * 2);
  };
  Put(OFFSET_OF(MACHINE_UNIQUE_DATA, SerialNumber), u"SN-OLD-0001");
  Put(OFFSET_OF(MACHINE_UNIQUE_DATA, SkuNumber), u"SKU-OLD");
  Put(OFFSET_OF(MACHINE_UNIQUE_DATA, ProductFamily), u"Family Old");
  Put(OFFSET_OF(MACHINE_UNIQUE_DATA, SystemBoardCtNumber), u"CT-OLD");
  Put(OFFSET_OF(MACHINE_UNIQUE_DATA, ProductName), u"Product Old");
  // Each UUID byte equals its index, so a shifted or swapped byte shows up when the whole store is
  // compared.
  for (size_t Index = 0; Index < MACHINE_UUID_SIZE; Index++) {
    Bytes[OFFSET_OF(MACHINE_UNIQUE_DATA, Uuid) + Index] = (UINT8)Index;
  }
  return Bytes;
}

// Widens ASCII to little-endian 16-bit characters in a zeroed buffer of exactly Bytes bytes, so
// the result can be compared with a whole field or variable. "3K7a" in 500 bytes sets bytes 0, 2,
// 4 and 6 and leaves the rest zero. Text that does not fit is cut at a whole character, and a
// terminator is present only if the text leaves room for one.
std::vector<UINT8> Ascii16(const std::string &Text, size_t Bytes) {
  std::vector<UINT8> Result(Bytes, 0);
  for (size_t Index = 0; Index < Text.size() && 2 * Index + 1 < Bytes; Index++) {
    Result[2 * Index] = (UINT8)Text[Index];
  }
  return Result;
}

// Every test gets its own machine, boot and session, so edits do not carry over from test to test.
// Session is declared after Setup and is therefore destroyed before the boot whose browser it
// uses.
class MachineIdentityEditTest : public ::testing::Test {
protected:
  // The variables are put before the images run, so the drivers find them from their first access
  // on. A failed ASSERT here is fatal and keeps the test body from running with a null Browser,
  // Main or Session.
  void SetUp() override {
    const UINT32 Nv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    auto &Variables = Setup.Machine->Variables();
    Variables.Put({MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid, Nv, KnownMud()});
    Variables.Put({FACTORY_CONFIG_VARIABLE_NAME, gManufacturingVariableGuid, Nv, Ascii16("3K7a", 500)});
    Variables.Put({BUILD_ID_VARIABLE_NAME, gManufacturingVariableGuid, Nv, Ascii16("BUILD-OLD", 112)});
    // All FF counts as an unassigned UUID; UuidEditorShowsTheStoredBytesInOrder starts from this
    // state.
    Variables.Put({SMBIOS_UUID_OVERRIDE_VARIABLE_NAME, gManufacturingVariableGuid, Nv, std::vector<UINT8>(16, 0xFF)});
    for (const std::string &Image : EmuDefaultImages()) {
      ASSERT_EQ(Setup.Boot->RunImage(Image), EFI_SUCCESS) << Image;
    }
    Browser = EmuFormBrowser(*Setup.Boot);
    ASSERT_NE(Browser, nullptr);
    Main = Browser->FindFormset("Main");
    ASSERT_NE(Main, nullptr);
    // Only Main's handle is given, so stores of other formsets are absent from the session; the
    // DZ_TAGS tests depend on that.
    Session = std::make_unique<EMU_BROWSER_SESSION>(*Browser, std::vector<EFI_HII_HANDLE>{Main->HiiHandle}, &Main->Guid,
                                                    kMudForm);
    ASSERT_EQ(Session->Status(), EFI_SUCCESS);
  }

  // The variable as stored.
  std::vector<UINT8> Stored(const std::u16string &Name, const EFI_GUID &Guid = gManufacturingVariableGuid) {
    // A missing variable gives an empty vector, so a comparison with expected bytes fails instead
    // of dereferencing null.
    const EMU_VARIABLE *Variable = Setup.Machine->Variables().Find(Name, Guid);
    return Variable != nullptr ? Variable->Data : std::vector<UINT8>{};
  }

  // Returns a copy of the browser's edit buffer, so a Before taken from it stays as it was while
  // the editor changes the store. The result is empty if the browser has no such store.
  std::vector<UINT8> Edit(const std::string &Store) {
    EMU_BROWSER_STORAGE *Storage = Browser->FindStorage(gManufacturingVariableGuid, Store);
    return Storage != nullptr ? Storage->Edit : std::vector<UINT8>{};
  }

  // Selects the action with the keys queued; the screen is kept as it was when Enter was read.
  EFI_STATUS Select(EFI_QUESTION_ID QuestionId, const std::vector<EFI_KEY_DATA> &Keys) {
    // Screens then holds only this selection's windows: Screens[0] is the editor, and a message
    // box that follows it adds Screens[1].
    Screens.clear();
    Setup.Boot->Console().OnKeyRead([this](const EFI_KEY_DATA &Key) {
      if (Key.Key.UnicodeChar == CHAR_CARRIAGE_RETURN || Key.Key.ScanCode == SCAN_ESC) {
        Screens.push_back(Setup.Boot->Console().Screen().ScreenText());
      }
    });
    // The keys have to be waiting before Select, because the editor reads them while Select runs
    // and its outcome is the status returned.
    Setup.Boot->Console().QueueKeys(Keys);
    EFI_STATUS Status = Session->Select(QuestionId);
    // Removes the hook, which would otherwise go on recording when keys are read outside a
    // selection, as in the draining loop of the allocation test.
    Setup.Boot->Console().OnKeyRead(nullptr);
    return Status;
  }
  // A "\n" in Text becomes the Enter key, so callers end their text with it to confirm the dialog.
  EFI_STATUS Type(EFI_QUESTION_ID QuestionId, const std::string &Text) { return Select(QuestionId, EmuTextKeys(Text)); }

  SETUP_BOOT Setup;
  EMU_FORM_BROWSER *Browser = nullptr;
  const EMU_BROWSER_FORMSET *Main = nullptr;
  std::unique_ptr<EMU_BROWSER_SESSION> Session;
  std::vector<std::string> Screens;
};

// Each identity string of DZ_MUD: what the editor shows, that at most MaxChars - 1 characters
// are taken, the rest of the field zeroed, every other byte of the store unchanged.
TEST_F(MachineIdentityEditTest, EachMachineUniqueFieldIsBoundedByItsWidth) {
  // Offset is in bytes from the start of DZ_MUD, while MaxChars counts 16-bit characters including
  // the terminator.
  struct CASE {
    EFI_QUESTION_ID QuestionId;
    const char *Prompt;
    size_t Offset;
    size_t MaxChars;
    std::string Old;
  };
  // Each offset is the previous one plus twice its width: 0 + 2 * 33 = 66, 66 + 2 * 49 = 164, 164
  // + 98 = 262, 262 + 2 * 15 = 292. The last field ends at 292 + 82 = 374, and the 16 UUID bytes
  // bring the store to 390.
  const CASE Cases[] = {
      {0x100a, "Serial Number", 0, 33, "SN-OLD-0001"},
      {0x100b, "SKU Number", 66, 49, "SKU-OLD"},
      {0x100c, "Product Family", 164, 49, "Family Old"},
      {0x100d, "System Board CT Number", 262, 15, "CT-OLD"},
      {0x100e, "Product Name", 292, 41, "Product Old"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Prompt);
    // Read again for each case, because the edits add up: every case starts from the fields its
    // predecessors changed.
    std::vector<UINT8> Before = Edit("DZ_MUD");
    ASSERT_EQ(Before.size(), 390u);
    std::string Typed(Case.MaxChars + 5, 'Q');  // more than the field takes
    // Running letters instead of one repeated character make a lost or shifted character visible.
    // For the serial number 38 are typed and 32 kept, the last one being index 31, 'A' + 5 = 'F'.
    for (size_t Index = 0; Index < Typed.size(); Index++) {
      Typed[Index] = (char)('A' + Index % 26);
    }
    ASSERT_EQ(Type(Case.QuestionId, Typed + "\n"), EFI_SUCCESS);
    ASSERT_FALSE(Screens.empty());
    EXPECT_NE(Screens[0].find(Case.Prompt), std::string::npos) << Screens[0];
    EXPECT_NE(Screens[0].find("Current Setting: " + Case.Old), std::string::npos) << Screens[0];
    EXPECT_NE(Screens[0].find("Press the space key followed by the enter key to clear current setting"),
              std::string::npos);
    std::vector<UINT8> After = Edit("DZ_MUD");
    std::vector<UINT8> Expected = Before;
    // For the serial number this is 32 characters in 66 bytes, which leaves the last two bytes as
    // the terminator. Comparing the whole store afterwards also catches a write that runs into the
    // next field.
    std::vector<UINT8> Field = Ascii16(Typed.substr(0, Case.MaxChars - 1), Case.MaxChars * 2);
    std::copy(Field.begin(), Field.end(), Expected.begin() + Case.Offset);
    EXPECT_EQ(After, Expected);
    EXPECT_EQ(Stored(u"DZ_MUD"), Expected) << "written as a save writes it";
  }
}

TEST_F(MachineIdentityEditTest, CancelledOrUnchangedEditLeavesTheBrowserCopy) {
  std::vector<UINT8> Before = Edit("DZ_MUD");
  ASSERT_EQ(Stored(u"DZ_MUD"), Before);
  std::vector<EFI_KEY_DATA> Keys = EmuTextKeys("NEW");
  Keys.push_back(EmuKey(SCAN_ESC));
  // Esc after typed text reports EFI_ABORTED and discards the text, in the browser copy as well as
  // in the variable.
  EXPECT_EQ(Select(0x100a, Keys), EFI_ABORTED);
  EXPECT_EQ(Edit("DZ_MUD"), Before);
  EXPECT_EQ(Stored(u"DZ_MUD"), Before);
  // Enter on an empty entry succeeds but means "keep"; clearing takes the lone space of
  // SpaceAndEnterClearsTheField.
  EXPECT_EQ(Type(0x100a, "\n"), EFI_SUCCESS) << "nothing typed";
  EXPECT_EQ(Edit("DZ_MUD"), Before);
}

TEST_F(MachineIdentityEditTest, SpaceAndEnterClearsTheField) {
  std::vector<UINT8> Before = Edit("DZ_MUD");
  ASSERT_EQ(Type(0x100e, " \n"), EFI_SUCCESS);
  std::vector<UINT8> Expected = Before;
  // Product Name starts at byte 292 and is 41 characters wide, 82 bytes. All of it must become
  // zero, so the space itself is not stored either.
  std::fill(Expected.begin() + 292, Expected.begin() + 292 + 82, 0);
  EXPECT_EQ(Edit("DZ_MUD"), Expected);
}

// The build id editor takes 55 characters of its 56: at most 54 typed, the last one kept.
TEST_F(MachineIdentityEditTest, BuildIdKeepsItsLastCharacter) {
  std::vector<UINT8> Before = Edit("BuildId");
  ASSERT_EQ(Before.size(), 112u);
  // The 112 bytes are 56 characters, and the last one occupies bytes 110 and 111.
  Before[110] = 0x5A;  // the last character, as a factory tool might leave it
  EMU_BROWSER_STORAGE *Storage = Browser->FindStorage(gManufacturingVariableGuid, "BuildId");
  // Only the browser copy gets the 0x5A, not the variable. That lets the two checks below tell
  // what the editor keeps from what the service writes.
  Storage->Edit = Before;
  ASSERT_EQ(Type(0x1009, std::string(60, 'B') + "\n"), EFI_SUCCESS);
  std::vector<UINT8> After = Edit("BuildId");
  // 54 characters fill bytes 0 to 107 and the terminator takes 108 and 109. The two bytes pushed
  // next are the untouched last character.
  std::vector<UINT8> Expected = Ascii16(std::string(54, 'B'), 110);
  Expected.push_back(0x5A);
  Expected.push_back(0);
  EXPECT_EQ(After, Expected);
  // The SMM service stores the string, zero-padded.
  EXPECT_EQ(Stored(u"BuildId"), Ascii16(std::string(54, 'B'), 112));
}

TEST_F(MachineIdentityEditTest, FeatureByteIsCheckedByThePlatform) {
  std::vector<UINT8> Before = Edit("FactoryConfig");
  // A wrong CRC: the message box, EFI_CRC_ERROR, the browser copy untouched.
  std::vector<EFI_KEY_DATA> Keys = EmuTextKeys("3K7a.0000\n");
  Keys.push_back(EmuCharKey(CHAR_CARRIAGE_RETURN));  // dismisses the box
  EXPECT_EQ(Select(0x1008, Keys), EFI_CRC_ERROR);
  EXPECT_EQ(Stored(u"FactoryConfig"), Ascii16("3K7a", 500));
  // One screen for the Enter that confirms the editor and one for the Enter that dismisses the
  // box. The assertion has to precede the use of Screens[1].
  ASSERT_EQ(Screens.size(), 2u);
  EXPECT_NE(Screens[1].find("Invalid Feature Byte - CRC failed"), std::string::npos) << Screens[1];
  EXPECT_NE(Screens[1].find("[ OK ]"), std::string::npos);
  EXPECT_EQ(Edit("FactoryConfig"), Before);
  // The feature byte editor shows no clear hint.
  EXPECT_EQ(Screens[0].find("Press the space key"), std::string::npos);

  // "123456789" has the CRC-16/CCITT 29B1.
  ASSERT_EQ(Type(0x1008, "123456789.29B1\n"), EFI_SUCCESS);
  // This time the digits after the dot match the text before them, so the whole entry, dot and CRC
  // included, reaches both the browser copy and the variable.
  EXPECT_EQ(Edit("FactoryConfig"), Ascii16("123456789.29B1", 500));
  EXPECT_EQ(Stored(u"FactoryConfig"), Ascii16("123456789.29B1", 500)) << "stored by the SMM service";
}

TEST_F(MachineIdentityEditTest, SmbiosUuidRules) {
  // Typed goes in without its Enter, which the loop adds. An empty Stored tells the loop to expect
  // the bytes that were there before the case.
  struct CASE {
    const char *Name;
    std::string Typed;
    EFI_STATUS Status;
    std::vector<UINT8> Stored;  // empty: unchanged
  };
  std::vector<UINT8> Sequence;
  // The high nibble is Index and the low nibble is 15 - Index: 0F, 1E, 2D and so on to F0. These
  // are the bytes of the digit string typed in the first case.
  for (int Index = 0; Index < 16; Index++) {
    Sequence.push_back((UINT8)(0x10 * Index + 0x0F - Index));
  }
  std::vector<UINT8> ThirtyOne = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89,
                                  0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x80};
  // The order matters because nothing is reset between cases: the 33-digit case has to replace the
  // 31-digit result, and the refused ones after it must leave Sequence in place. The GUID notation
  // is 32 characters long but has only 28 digits, so it is not its length that gets it refused.
  const CASE Cases[] = {
      {"32 lower-case digits", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", EFI_SUCCESS, Sequence},
      {"31 digits: the last byte takes the high nibble", "abcdef0123456789abcdef012345678", EFI_SUCCESS, ThirtyOne},
      {"33 digits: the 33rd is not taken", "0f1e2d3c4b5a69788796a5b4c3d2e1f07", EFI_SUCCESS, Sequence},
      {"30 digits", "0f1e2d3c4b5a69788796a5b4c3d2e1", EFI_INVALID_PARAMETER, {}},
      {"all 00", std::string(32, '0'), EFI_INVALID_PARAMETER, {}},
      {"all FF", std::string(32, 'F'), EFI_INVALID_PARAMETER, {}},
      {"GUID notation", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2", EFI_INVALID_PARAMETER, {}},
      {"cleared", " ", EFI_INVALID_PARAMETER, {}},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<UINT8> Before = Edit("E83D2AA9");
    ASSERT_EQ(Before.size(), 16u);
    EXPECT_EQ(Type(0x302d, Case.Typed + "\n"), Case.Status);
    EXPECT_EQ(Edit("E83D2AA9"), Case.Stored.empty() ? Before : Case.Stored);
    // Holds for refused entries too: the browser copy and the variable never drift apart.
    EXPECT_EQ(Stored(u"E83D2AA9"), Edit("E83D2AA9"));
  }
}

TEST_F(MachineIdentityEditTest, UuidEditorShowsTheStoredBytesInOrder) {
  // Unassigned (all FF): an empty current setting.
  ASSERT_EQ(Type(0x302d, "\n"), EFI_INVALID_PARAMETER);
  ASSERT_FALSE(Screens.empty());
  size_t At = Screens[0].find("Current Setting:");
  ASSERT_NE(At, std::string::npos) << Screens[0];
  // 16 is the length of "Current Setting:", so Rest is the remainder of that screen line.
  std::string Rest = Screens[0].substr(At + 16, Screens[0].find('\n', At) - At - 16);
  // The first character that is not a space must be the window's right edge.
  EXPECT_EQ(Rest.find_first_not_of(' '), Rest.find("│")) << "nothing after the prefix: " << Screens[0];
  EMU_BROWSER_STORAGE *Storage = Browser->FindStorage(gManufacturingVariableGuid, "E83D2AA9");
  // Set in the browser copy only, while the variable still holds FF, so the text shown can only
  // come from the browser copy.
  Storage->Edit = {0x66, 0x0B, 0x2B, 0x4D, 0x1E, 0x3C, 0x15, 0x41, 0xB8, 0x10, 0x30, 0xEF, 0x86, 0x69, 0xEB, 0x08};
  ASSERT_EQ(Type(0x302d, "\n"), EFI_SUCCESS) << "confirmed unchanged";
  // The bytes appear in memory order, 66 0B 2B 4D as 660B2B4D. Printing them as a GUID would turn
  // the first group into 4D2B0B66.
  EXPECT_NE(Screens[0].find("Current Setting: 660B2B4D1E3C1541B81030EF8669EB08"), std::string::npos) << Screens[0];
}

// Every allocation of one serial-number edit failed in turn: either the edit is made whole, or
// it fails and neither the browser copy nor the variable changes.
TEST_F(MachineIdentityEditTest, AllocationFailuresChangeNothingOrEverything) {
  EMU_FAULTS &Faults = Setup.Machine->Faults();
  std::vector<UINT8> Before = Stored(u"DZ_MUD");
  Faults.Clear();
  // A run without faults gives the number of allocations to fail in turn and, in Done, the
  // variable a complete edit must leave.
  ASSERT_EQ(Type(0x100a, "FIRST\n"), EFI_SUCCESS);
  unsigned Allocations = Faults.AllocationCalls();
  // Keeps the loop below from passing merely because it had next to nothing to fail.
  ASSERT_GT(Allocations, 5u);
  std::vector<UINT8> Done = Stored(u"DZ_MUD");
  unsigned Failed = 0;
  for (unsigned Nth = 1; Nth <= Allocations; Nth++) {
    SCOPED_TRACE(Nth);
    // Variable and browser copy are both put back, since an earlier round may have completed its
    // edit.
    Setup.Machine->Variables().Put({u"DZ_MUD", gManufacturingVariableGuid,
                                    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                    Before});
    Browser->FindStorage(gManufacturingVariableGuid, "DZ_MUD")->Edit = Before;
    UINTN Pool = Setup.Boot->Allocations().PoolCount;
    Faults.Clear();
    Faults.FailAllocation(Nth);
    EFI_STATUS Status = Type(0x100a, "FIRST\n");
    // The fault is disarmed before the draining and the checks, so that it can only strike inside
    // the edit.
    Faults.Clear();
    // Leftover keys would otherwise be typed into the next round's editor.
    while (Setup.Boot->Console().QueuedKeys() != 0) {  // keys an editor that never opened left
      EFI_INPUT_KEY Key;
      Setup.Boot->SystemTable()->ConIn->ReadKeyStroke(Setup.Boot->SystemTable()->ConIn, &Key);
    }
    // Whatever the outcome, the edit must have freed all the pool it took, including on its error
    // paths.
    EXPECT_EQ(Setup.Boot->Allocations().PoolCount, Pool);
    // Success is allowed, as an edit may survive a failed allocation, but then the result must
    // equal the undisturbed run.
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Stored(u"DZ_MUD"), Done);
    } else {
      Failed++;
      // A prompt that could not be fetched counts as missing: EFI_BAD_BUFFER_SIZE.
      EXPECT_TRUE(Status == EFI_OUT_OF_RESOURCES || Status == EFI_BAD_BUFFER_SIZE) << Status;
      EXPECT_EQ(Stored(u"DZ_MUD"), Before);
      EXPECT_EQ(Edit("DZ_MUD"), Before);
    }
  }
  EXPECT_GT(Failed, 3u);
}

// DZ_TAGS belongs to the Security formset: a Main session does not have it, so the editor starts
// from the stored variable and writes it.
TEST_F(MachineIdentityEditTest, TagsWithoutTheirStoreInTheSessionEditTheVariable) {
  std::vector<UINT8> Before = Stored(u"DZ_TAGS", gSetupVariableGuid);
  // Two fields of 81 characters, 162 bytes each: question 0x2000 edits the first and 0x2005 the
  // second. SetUp does not put this variable, so it has to exist once the images have run.
  ASSERT_EQ(Before.size(), 324u);
  ASSERT_EQ(Browser->FindStorage(gSetupVariableGuid, "DZ_TAGS"), nullptr);
  ASSERT_EQ(Type(0x2000, "TAG-4711\n"), EFI_SUCCESS);
  std::vector<UINT8> Expected = Before;
  std::vector<UINT8> Field = Ascii16("TAG-4711", 162);
  std::copy(Field.begin(), Field.end(), Expected.begin());
  EXPECT_EQ(Stored(u"DZ_TAGS", gSetupVariableGuid), Expected);
}

// Without the store in the browser or the variable, the editor starts from an empty field.
TEST_F(MachineIdentityEditTest, MissingVariableStartsEmpty) {
  // A SetVariable with no data and no attributes deletes the variable.
  ASSERT_EQ(Setup.Boot->RuntimeServices()->SetVariable((CHAR16 *)u"DZ_TAGS", &gSetupVariableGuid, 0, 0, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Type(0x2005, "OWNER\n"), EFI_SUCCESS);
  ASSERT_FALSE(Screens.empty());
  size_t At = Screens[0].find("Current Setting:");
  ASSERT_NE(At, std::string::npos);
  // The variable is expected back at its full 324 bytes, zero apart from the second field, not
  // just as long as the text typed.
  std::vector<UINT8> Expected(324, 0);
  std::vector<UINT8> Field = Ascii16("OWNER", 162);
  std::copy(Field.begin(), Field.end(), Expected.begin() + 162);
  EXPECT_EQ(Stored(u"DZ_TAGS", gSetupVariableGuid), Expected);
}

TEST_F(MachineIdentityEditTest, TagsWithBothFormsetsInTheSession) {
  const EMU_BROWSER_FORMSET *Security = Browser->FindFormset("Security");
  ASSERT_NE(Security, nullptr);
  // Ends the old session first; a plain assignment would construct the new one while the old one
  // was still open on the same browser.
  Session.reset();
  Session = std::make_unique<EMU_BROWSER_SESSION>(*Browser, std::vector<EFI_HII_HANDLE>{Main->HiiHandle, Security->HiiHandle},
                                                  &Main->Guid, 8);
  ASSERT_EQ(Type(0x2005, "OWNER\n"), EFI_SUCCESS);
  EMU_BROWSER_STORAGE *Tags = Browser->FindStorage(gSetupVariableGuid, "DZ_TAGS");
  ASSERT_NE(Tags, nullptr);
  // The baseline is the store's Saved copy, which together with the typed field must give the Edit
  // copy.
  std::vector<UINT8> Old = Tags->Saved;
  std::vector<UINT8> Expected = Old;
  std::vector<UINT8> Field = Ascii16("OWNER", 162);
  std::copy(Field.begin(), Field.end(), Expected.begin() + 162);
  EXPECT_EQ(Browser->FindStorage(gSetupVariableGuid, "DZ_TAGS")->Edit, Expected);
}

}  // namespace

#include "MachineUniqueData.h"

namespace {

// Room goes in as the characters available and comes back as the characters needed, two per byte
// plus the terminator. Five bytes need 11, so 10 is refused with the buffer untouched.
TEST(BytesToHexString, DigitsRoomAndRefusals) {
  const UINT8 Bytes[] = {0x00, 0x9A, 0xF0, 0x0F, 0xFF};
  struct CASE {
    const char *Name;
    UINTN Count;
    UINTN Room;
    EFI_STATUS Status;
    std::u16string Text;  // what the buffer holds afterwards (filled with '#' before)
  };
  const CASE Cases[] = {
      {"all five", 5, 11, EFI_SUCCESS, u"009AF00FFF"},
      {"more room than needed", 2, 11, EFI_SUCCESS, u"009A"},
      {"no bytes", 0, 1, EFI_SUCCESS, u""},
      {"no room for the terminator", 5, 10, EFI_BUFFER_TOO_SMALL, u"##########"},
      {"no room at all", 1, 0, EFI_BUFFER_TOO_SMALL, u"##########"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::u16string Buffer(11, u'#');
    // Ends the '#' filling, so an untouched buffer reads back as ten '#' and a written one stops
    // at the function's own terminator.
    Buffer[10] = u'\0';
    UINTN Room = Case.Room;
    EXPECT_EQ(BytesToHexString(Buffer.data(), &Room, Bytes, Case.Count), Case.Status);
    // The needed size is reported on success as well: two bytes with room for 11 give 5.
    EXPECT_EQ(Room, 2 * Case.Count + 1);
    EXPECT_EQ(std::u16string(Buffer.c_str()), Case.Text);
  }
  UINTN Room = 0;
  EXPECT_EQ(BytesToHexString(nullptr, &Room, Bytes, 16), EFI_BUFFER_TOO_SMALL) << "a size probe";
  EXPECT_EQ(Room, 33u);
  // Room is still 33 from the probe, so this call claims space it has no buffer for; a null buffer
  // is accepted only as a size probe.
  EXPECT_EQ(BytesToHexString(nullptr, &Room, Bytes, 1), EFI_INVALID_PARAMETER) << "room but no buffer";
  CHAR16 Text[4];
  EXPECT_EQ(BytesToHexString(Text, nullptr, Bytes, 1), EFI_INVALID_PARAMETER);
  // Four characters are enough for one byte, which needs three, so only the null source can be the
  // reason for the refusal.
  Room = 4;
  EXPECT_EQ(BytesToHexString(Text, &Room, nullptr, 1), EFI_INVALID_PARAMETER);
}

}  // namespace
