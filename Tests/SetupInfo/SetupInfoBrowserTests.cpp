// Setup entered on the emulated machine with the project's platform and drivers: the Main
// pages as a browser session over the driver's configuration access shows them.
#include "SetupInfoTestSupport.h"

#include "FormBrowser.h"

namespace {

// Boots the default images on a profile file, enters setup and opens Main's first form.
struct MAIN_PAGES {
  // A constructor cannot use ASSERT, which returns from the function, so failures are only
  // recorded here. The tests therefore check Browser before they use it.
  explicit MAIN_PAGES(const std::string &ProfileFile) {
    EMU_MACHINE_CONFIG Config;
    Config.ProfilePath = ProfileFile;
    Machine = EMU_MACHINE::Create(Config);
    Boot = Machine->StartBoot();
    for (const std::string &Image : EmuDefaultImages()) {
      EXPECT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
    }
    // Signalled after all images have run and before setup is entered.
    // DefaultMachineAfterSetupEntry enters setup without this step.
    Boot->SignalEndOfDxe();
    EXPECT_EQ(EmuEnterSetup(*Boot), EFI_SUCCESS);
    Browser = EmuFormBrowser(*Boot);
  }
  // The form's lines as `setup-emu form` prints them, after the session opened it.
  std::string Form(EMU_BROWSER_SESSION &Session, EFI_FORM_ID FormId) {
    // Confirms that the session really stands on the form being rendered, for instance after a
    // Select that should have moved it there.
    EXPECT_EQ(Session.FormId(), FormId);
    std::optional<EMU_FORM_VIEW> View = Browser->ViewForm(*Session.Formset(), FormId, EMU_RENDER_OPTIONS{});
    EXPECT_TRUE(View.has_value());
    // A missing view becomes an empty string, so ExpectLines reports each expected line as not
    // found instead of the test crashing.
    return View ? EmuRenderFormView(*View, EMU_RENDER_OPTIONS{}) : "";
  }
  // Declared before Boot, so the boot is destroyed first. Browser is obtained from the boot and is
  // not owned here.
  std::unique_ptr<EMU_MACHINE> Machine;
  std::unique_ptr<EMU_BOOT> Boot;
  EMU_FORM_BROWSER *Browser = nullptr;
};

// Each search starts where the last hit was, so a line that appears only further up counts as
// missing. The "  text " prefix and the line end make it match a complete line: "8 GB" is not
// satisfied by "8 GB Kestrel Memory".
void ExpectLines(const std::string &Form, const std::vector<std::string> &Lines) {
  // In this order, each once.
  size_t At = 0;
  for (const std::string &Line : Lines) {
    size_t Found = Form.find("  text " + Line + "\n", At);
    EXPECT_NE(Found, std::string::npos) << Line << " (in order) in\n" << Form;
    // After a miss the position stays where it was, so one absent line does not make the following
    // ones fail too.
    if (Found != std::string::npos) {
      At = Found;
    }
  }
}

TEST(SetupInfoBrowser, TwoSocketMachineOnTheMainPages) {
  MAIN_PAGES Pages(SETUP_INFO_PROFILES "/TwoSockets.json");
  ASSERT_NE(Pages.Browser, nullptr);
  const EMU_BROWSER_FORMSET *Main = Pages.Browser->FindFormset("Main");
  ASSERT_NE(Main, nullptr);
  // Opened on form 2, the basic page; the advanced page is reached further down by selecting its
  // entry, as a user would.
  EMU_BROWSER_SESSION Session(*Pages.Browser, {Main->HiiHandle}, &Main->Guid, 2);
  ASSERT_EQ(Session.Status(), EFI_SUCCESS);
  EXPECT_EQ(Pages.Browser->LoadErrors(*Main), "") << "every Main varstore loads once setup was entered";

  // Product, processor, memory, BIOS, serial number and UUID must appear in this order; other
  // lines may stand between them.
  ExpectLines(Pages.Form(Session, 2), {
                                          "\"Product Name\" \"DZ Z8 Workstation\"",
                                          "\"Processor 1\" \"Example 16-Core Server Processor @ 2.40GHz\"",
                                          "\"Memory Size\" \"43008 MB\"",
                                          "\"System BIOS\" \"Q78 Ver. 01.12.03  05/21/2024\"",
                                          "\"Serial Number\" \"WS2SOCK001\"",
                                          "\"Universally Unique Identifier (UUID)\" "
                                          "\"6f2c1a50-8b3e-4d1f-9a77-1c2d3e4f5a6b\"",
                                      });

  // Moves the session from form 2 to form 3, which the next Form call verifies.
  ASSERT_EQ(Session.Select(0x000C), EFI_SUCCESS);  // "Show Advanced System Information"
  // The order ties the values to their processor: the CPU0 slots come before the second "Processor
  // Type", and the CPU1 slots after it. An unpopulated slot reads "Empty", and a module shown
  // without a maker has its size alone.
  ExpectLines(Pages.Form(Session, 3), {
                                          "\"Cache Size (L1/L2/L3)\" \"1 MB / 16 MB / 22 MB\"",
                                          "\"Processor Speed\" \"2400 MHz\"",
                                          "\"Processor Cores\" \"16\"",
                                          "\"MicroCode Revision\" \"500002C00000000\"",
                                          "\"Processor Stepping\" \"7\"",
                                          "\"Memory Speed\" \"2666 MHz\"",
                                          "\"CPU0 DIMM 1\" \"16 GB Kestrel Memory\"",
                                          "\"CPU0 DIMM 2\" \"16 GB Kestrel Memory\"",
                                          "\"CPU0 DIMM 3\" \"Empty\"",
                                          "\"Processor Type\" \"Example 16-Core Server Processor @ 2.40GHz\"",
                                          "\"CPU1 DIMM 1\" \"31 GB Harrier Semiconductor\"",
                                          "\"CPU1 DIMM 2\" \"8 GB\"",
                                      });
  std::string Advanced = Pages.Form(Session, 3);
  // The highest slot expected above is CPU0 DIMM 3, so a DIMM 4 line would be one that no memory
  // array has.
  EXPECT_EQ(Advanced.find("DIMM 4"), std::string::npos) << "only the arrays' own slots";
}

TEST(SetupInfoBrowser, TwelveSlotsShowSlotsNineToTwelveOnTheFirstLines) {
  MAIN_PAGES Pages(SETUP_INFO_PROFILES "/TwelveSlots.json");
  ASSERT_NE(Pages.Browser, nullptr);
  const EMU_BROWSER_FORMSET *Main = Pages.Browser->FindFormset("Main");
  ASSERT_NE(Main, nullptr);
  // The session opens directly on form 3, so no Select is needed before Form.
  EMU_BROWSER_SESSION Session(*Pages.Browser, {Main->HiiHandle}, &Main->Guid, 3);
  ASSERT_EQ(Session.Status(), EFI_SUCCESS);
  std::string Advanced = Pages.Form(Session, 3);
  // Slots 9 to 12 stand where 1 to 4 would be, ahead of 5 to 8: slot 9 is on the first line and
  // slot 12 on the fourth. The ordered search is what checks this, as the mere presence of the
  // lines would not.
  ExpectLines(Advanced, {
                            "\"DIMM 9\" \"2 GB Kestrel Memory\"",
                            "\"DIMM 10\" \"16 GB Harrier Semiconductor\"",
                            "\"DIMM 11\" \"8 GB Kestrel Memory\"",
                            "\"DIMM 12\" \"4 GB\"",
                            "\"DIMM 5\" \"8 GB Kestrel Memory\"",
                            "\"DIMM 6\" \"Empty\"",
                            "\"DIMM 7\" \"4 GB Kestrel Memory\"",
                            "\"DIMM 8\" \"Empty\"",
                        });
  EXPECT_EQ(Advanced.find("PROCESSOR 2"), std::string::npos) << "one processor record";
  // The variable is compared whole, so its length of six bytes is checked along with the values.
  EXPECT_EQ(Pages.Machine->Variables().Find(u"DzCpuFlags", gSetupVariableGuid)->Data,
            (std::vector<UINT8>{1, 0, 12, 0, 0, 0}));
}

// The embedded default machine, as `setup-emu form Main 2` shows it.
TEST(SetupInfoBrowser, DefaultMachineAfterSetupEntry) {
  // Created without a configuration, which selects the built-in machine. MAIN_PAGES is not used
  // because it needs a profile file.
  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  for (const std::string &Image : EmuDefaultImages()) {
    ASSERT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
  }
  ASSERT_EQ(EmuEnterSetup(*Boot), EFI_SUCCESS);
  EMU_FORM_BROWSER *Browser = EmuFormBrowser(*Boot);
  const EMU_BROWSER_FORMSET *Main = Browser->FindFormset("Main");
  // Opened before the view is taken and kept open until the end of the test, so that form 3 is
  // rendered within a session.
  EMU_BROWSER_SESSION Session(*Browser, {Main->HiiHandle}, &Main->Guid, 3);
  std::optional<EMU_FORM_VIEW> View = Browser->ViewForm(*Main, 3, EMU_RENDER_OPTIONS{});
  ASSERT_TRUE(View.has_value());
  // Two modules of 8 GB make the 16384 MB of the first line. The slots are called A and B here,
  // unlike the numbered ones of the other two machines.
  ExpectLines(EmuRenderFormView(*View, EMU_RENDER_OPTIONS{}),
              {"\"Memory Size\" \"16384 MB\"", "\"Cache Size (L1/L2/L3)\" \"256 KB / 1 MB / 6 MB\"",
               "\"Processor Speed\" \"1600 MHz\"", "\"Processor Cores\" \"4\"", "\"Processor Stepping\" \"C\"",
               "\"Memory Speed\" \"2400 MHz\"", "\"DIMM A\" \"8 GB Kestrel Memory\"",
               "\"DIMM B\" \"8 GB Kestrel Memory\"", "\"System BIOS\" \"Q78 Ver. 01.12.03  05/21/2024\"",
               "\"Born On Date\" \"00/00/0000\""});
}

}  // namespace
