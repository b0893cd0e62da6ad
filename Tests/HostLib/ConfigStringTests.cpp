// The configuration-string codec: what it accepts, where it reports a fault, and the byte order
// of GUID, NAME, PATH and VALUE.
#include "ConfigString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ConfigString;

// 37807592-733a-4f1b-9557-f22af743e8c2 as it lies in memory.
const GUID_BYTES kGuid = {0x92, 0x75, 0x80, 0x37, 0x3a, 0x73, 0x1b, 0x4f,
                          0x95, 0x57, 0xf2, 0x2a, 0xf7, 0x43, 0xe8, 0xc2};
// The digits follow the bytes in memory, so the first field of 37807592-733a-… appears as 92758037
// and not in its printed order. The Data4 half, 9557f22af743e8c2, reads the same in both forms.
const std::u16string kGuidHex = u"927580373a731b4f9557f22af743e8c2";
// A vendor hardware node and the end node.
const std::vector<uint8_t> kPath = {0x01, 0x04, 0x14, 0x00, 0x64, 0x19, 0x82, 0xfb, 0xb4, 0xac, 0x7b, 0x43,
                                    0x9f, 0xe6, 0x66, 0xaa, 0x7a, 0xd7, 0xc5, 0xd8, 0x7f, 0xff, 0x04, 0x00};
// These 48 digits are 24 bytes. The first node states its length in bytes 2 and 3, 14 00, which is
// 20, so it takes 40 digits and the end node 7f ff 04 00 takes the last 8. That is why substr(0,
// 40) in the cases below yields a path without its end node.
const std::u16string kPathHex = u"01041400641982fbb4ac7b439fe666aa7ad7c5d87fff0400";
// NAME has four digits per character, high digit first: 'F' is 0046 and 'o' is 006f, which spells
// "FormData". This must stay below kGuidHex and kPathHex, because namespace-scope strings in one
// source file are built in order of definition.
const std::u16string kHdr = u"GUID=" + kGuidHex + u"&NAME=0046006f0072006d0044006100740061&PATH=" + kPathHex;

// One row of the parse table. A Text without '^' is expected to be accepted, and only then are
// Configs and Blocks compared; rows with a mark can leave both at zero.
struct CASE {
  const char *What;
  std::u16string Text;  // '^' marks the expected fault position and is removed before parsing
  FORM Form = FORM::Request;
  size_t Configs = 0;   // expected configurations when the text is accepted
  size_t Blocks = 0;    // blocks in the last configuration
};

// The mark sits at the start of the element at fault, on its '&', not on the bad digit:
// "OFFSET=0^&WIDTH=x". An element that opens the text has no '&', so its mark is position 0. When
// a required successor is absent, the element before the gap is blamed: a missing WIDTH marks
// OFFSET, and a missing VALUE marks WIDTH. A block that runs past the end is marked at its OFFSET,
// even when the width is what makes it too long.
std::vector<CASE> Cases() {
  const std::u16string H = kHdr;
  return {
      {"header only", H, FORM::Request, 1, 0},
      {"offset and width list", H + u"&OFFSET=0&WIDTH=4&OFFSET=000a&WIDTH=2&OFFSET=F&WIDTH=1", FORM::Request, 1, 3},
      {"two configurations", H + u"&OFFSET=0&WIDTH=1&" + H + u"&OFFSET=1&WIDTH=1", FORM::Request, 2, 1},
      {"header-only then another", H + u"&" + H, FORM::Request, 2, 0},
      {"response", H + u"&OFFSET=2&WIDTH=3&VALUE=0a0B0c", FORM::Response, 1, 1},
      {"bad hex in OFFSET", H + u"^&OFFSET=0g&WIDTH=1"},
      {"bad hex in WIDTH", H + u"&OFFSET=0^&WIDTH=x"},
      {"empty OFFSET", H + u"^&OFFSET=&WIDTH=1"},
      {"zero WIDTH", H + u"&OFFSET=0^&WIDTH=0"},
      {"OFFSET beyond 64 bits", H + u"^&OFFSET=10000000000000000&WIDTH=1"},
      {"block past the end", H + u"&OFFSET=0&WIDTH=10^&OFFSET=f&WIDTH=2"},
      {"block past the end by its offset", H + u"^&OFFSET=10&WIDTH=1"},
      {"missing '&' between OFFSET and WIDTH", H + u"^&OFFSET=0WIDTH=2"},
      {"missing '&' in the header", u"^GUID=" + kGuidHex + u"NAME=0041&PATH=" + kPathHex},
      {"31 GUID digits", u"^GUID=" + kGuidHex.substr(1) + u"&NAME=0041&PATH=" + kPathHex},
      {"bad hex in GUID", u"^GUID=" + kGuidHex.substr(1) + u"z&NAME=0041&PATH=" + kPathHex},
      {"NAME digits not in groups of 4", u"GUID=" + kGuidHex + u"^&NAME=00410&PATH=" + kPathHex},
      {"odd PATH digits", u"GUID=" + kGuidHex + u"&NAME=0041^&PATH=" + kPathHex + u"0"},
      {"PATH without its end node", u"GUID=" + kGuidHex + u"&NAME=0041^&PATH=" + kPathHex.substr(0, 40)},
      {"missing NAME", u"GUID=" + kGuidHex + u"^&PATH=" + kPathHex},
      {"repeated NAME", u"GUID=" + kGuidHex + u"&NAME=0041^&NAME=0041&PATH=" + kPathHex},
      {"repeated PATH", H + u"^&PATH=" + kPathHex},
      {"no header", u"^OFFSET=0&WIDTH=1"},
      {"repeated WIDTH", H + u"&OFFSET=0&WIDTH=1^&WIDTH=1"},
      {"missing WIDTH at the end", H + u"^&OFFSET=0"},
      {"VALUE in a request", H + u"&OFFSET=0&WIDTH=1^&VALUE=00"},
      {"trailing '&'", H + u"&OFFSET=0&WIDTH=1^&"},
      {"unknown element", H + u"^&LABEL=1"},
      {"bad second header", H + u"&OFFSET=0&WIDTH=1^&GUID=00&NAME=0041&PATH=" + kPathHex},
      {"missing VALUE", H + u"&OFFSET=0^&WIDTH=1", FORM::Response},
      {"odd VALUE digits", H + u"&OFFSET=0&WIDTH=2^&VALUE=123", FORM::Response},
      {"short VALUE", H + u"&OFFSET=0&WIDTH=2^&VALUE=12", FORM::Response},
      {"bad hex in VALUE", H + u"&OFFSET=0&WIDTH=1^&VALUE=1x", FORM::Response},
      {"ALTCFG where none is allowed", H + u"^&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=00", FORM::Response},
  };
}

TEST(ConfigStringParse, AcceptsOrFaultsWhereExpected) {
  for (const CASE &Case : Cases()) {
    SCOPED_TRACE(Case.What);
    std::u16string Text = Case.Text;
    size_t Mark = Text.find(u'^');
    if (Mark != std::u16string::npos) {
      // Erasing the mark moves the next character into its place, so Mark is already the expected
      // position in the cleaned text. In "missing NAME", "GUID=" and 32 digits take 0 to 36, and
      // both the mark and then the '&' are at 37.
      Text.erase(Mark, 1);
    }
    PARSE_OPTIONS Options;
    Options.Form = Case.Form;
    // Blocks must lie within 16 bytes. OFFSET=F with WIDTH=1 ends at exactly 16 and is accepted,
    // while OFFSET=f with WIDTH=2 ends at 17 and is a fault. WIDTH=10 is hexadecimal, so it fills
    // the whole range from offset 0.
    Options.BlockSize = 16;
    std::vector<CONFIG> Configs;
    FAULT Fault;
    bool Ok = Parse(Text, Options, Configs, Fault);
    if (Mark == std::u16string::npos) {
      ASSERT_TRUE(Ok) << Fault.Reason << " at " << Fault.Position;
      // This has to be an ASSERT: the next lines call back(), which is undefined on an empty
      // vector.
      ASSERT_EQ(Configs.size(), Case.Configs);
      EXPECT_EQ(Configs.back().Blocks.size(), Case.Blocks);
      EXPECT_EQ(Configs.back().End, Text.size());
    } else {
      EXPECT_FALSE(Ok);
      // Position and Reason are checked together, so a fault that is found but reported at the
      // wrong element still fails the row.
      EXPECT_EQ(Fault.Position, Mark) << Fault.Reason;
      EXPECT_FALSE(Fault.Reason.empty());
    }
  }
}

TEST(ConfigStringParse, DecodesTheHeaderAndTheBlocks) {
  // The first offset has leading zeros and the second value mixes cases ("Ff"), so both spellings
  // have to decode like the plain ones.
  std::u16string Text = kHdr + u"&OFFSET=00a&WIDTH=4&VALUE=04030201&" + kHdr + u"&OFFSET=1&WIDTH=1&VALUE=Ff";
  PARSE_OPTIONS Options;
  Options.Form = FORM::Response;
  std::vector<CONFIG> Configs;
  FAULT Fault;
  ASSERT_TRUE(Parse(Text, Options, Configs, Fault)) << Fault.Reason;
  ASSERT_EQ(Configs.size(), 2u);
  const HEADER &Header = *Configs[0].Header;
  EXPECT_EQ(Header.Guid, kGuid);
  EXPECT_EQ(Header.Name, u"FormData");
  EXPECT_EQ(Header.Path, kPath);
  EXPECT_EQ(Header.Start, 0u);
  // End is one past the last PATH digit, which makes it the index of the '&' that follows.
  EXPECT_EQ(Header.End, kHdr.size());
  ASSERT_EQ(Configs[0].Blocks.size(), 1u);
  EXPECT_EQ(Configs[0].Blocks[0].Offset, 0xAu);
  EXPECT_EQ(Configs[0].Blocks[0].Width, 4u);
  // VALUE is one number: its last two digits are the block's first byte.
  EXPECT_EQ(Configs[0].Blocks[0].Value, (std::vector<uint8_t>{1, 2, 3, 4}));
  // A block starts at the '&' before its OFFSET, while a configuration starts at the 'G' of GUID,
  // as the next line shows.
  EXPECT_EQ(Configs[0].Blocks[0].Start, kHdr.size());
  // The search starts at 1 to step over the first GUID, which is at 0.
  EXPECT_EQ(Configs[1].Start, Text.find(u"GUID", 1));
  // The '&' between two configurations belongs to neither: the first ends on it and the second
  // starts one character later.
  EXPECT_EQ(Configs[0].End + 1, Configs[1].Start);
  EXPECT_TRUE(SameTarget(*Configs[0].Header, *Configs[1].Header));
  EXPECT_EQ(Configs[1].Blocks[0].Value, (std::vector<uint8_t>{0xFF}));
}

// AllowAltCfg has to be set for the ALTCFG element to be accepted; the last row of Cases() has the
// same element refused without it. The ID is read as hexadecimal digits, so 0001 becomes 1, and a
// configuration without the element has no ID rather than an ID of zero.
TEST(ConfigStringParse, AltCfgSectionsCarryTheirId) {
  std::u16string Text = kHdr + u"&OFFSET=0&WIDTH=1&VALUE=05&" + kHdr + u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=07";
  PARSE_OPTIONS Options;
  Options.Form = FORM::Response;
  Options.AllowAltCfg = true;
  std::vector<CONFIG> Configs;
  FAULT Fault;
  ASSERT_TRUE(Parse(Text, Options, Configs, Fault)) << Fault.Reason;
  ASSERT_EQ(Configs.size(), 2u);
  EXPECT_FALSE(Configs[0].AltCfgId.has_value());
  EXPECT_EQ(Configs[1].AltCfgId, 1);
  EXPECT_EQ(Configs[1].Blocks.at(0).Value, (std::vector<uint8_t>{7}));
  // Only right after a header, and only with four digits.
  for (const std::u16string &Bad : {kHdr + u"&OFFSET=0&WIDTH=1&VALUE=05&ALTCFG=0001", kHdr + u"&ALTCFG=1"}) {
    EXPECT_FALSE(Parse(Bad, Options, Configs, Fault));
    EXPECT_EQ(Fault.Position, Bad.rfind(u"&ALTCFG"));
  }
}

// The second block fails at its VALUE, after its OFFSET and WIDTH were read. The configuration
// must still be in the output with its first block, and the half-read block must not be added.
TEST(ConfigStringParse, FaultKeepsTheBlocksBeforeIt) {
  std::u16string Text = kHdr + u"&OFFSET=0&WIDTH=1&VALUE=05&OFFSET=1&WIDTH=1&VALUE=zz";
  PARSE_OPTIONS Options;
  Options.Form = FORM::Response;
  std::vector<CONFIG> Configs;
  FAULT Fault;
  EXPECT_FALSE(Parse(Text, Options, Configs, Fault));
  ASSERT_EQ(Configs.size(), 1u);
  ASSERT_EQ(Configs[0].Blocks.size(), 1u);
  EXPECT_EQ(Configs[0].Blocks[0].Value, (std::vector<uint8_t>{5}));
}

TEST(ConfigStringParse, SyntaxOnlyHeadersAndHeaderlessBodies) {
  // The placeholder header that library code puts before a browser's body.
  std::u16string Placeholder = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&OFFSET=0&WIDTH=1";
  PARSE_OPTIONS Options;
  std::vector<CONFIG> Configs;
  FAULT Fault;
  EXPECT_FALSE(Parse(Placeholder, Options, Configs, Fault));  // PATH=00 is no device path
  Options.HeaderCheck = HEADER_CHECK::SyntaxOnly;
  EXPECT_TRUE(Parse(Placeholder, Options, Configs, Fault)) << Fault.Reason;
  // With SyntaxOnly the two-digit GUID passes, so the fault is the empty NAME. "GUID=00" takes
  // positions 0 to 6, which puts the '&' before NAME at 7.
  EXPECT_FALSE(Parse(u"GUID=00&NAME=&PATH=00", Options, Configs, Fault));
  EXPECT_EQ(Fault.Position, 7u);
  Options.HeaderRequired = false;
  Options.Form = FORM::Response;
  ASSERT_TRUE(Parse(u"OFFSET=0&WIDTH=2&VALUE=3412", Options, Configs, Fault)) << Fault.Reason;
  EXPECT_EQ(Configs.at(0).Blocks.at(0).Value, (std::vector<uint8_t>{0x12, 0x34}));
  // Empty text is refused even when no header is required.
  EXPECT_FALSE(Parse(u"", Options, Configs, Fault));
}

TEST(ConfigStringBuild, HeaderSpellsGuidNameAndPathAsStored) {
  std::u16string Header = BuildHeader(kGuid, u"FormData", kPath.data(), kPath.size());
  EXPECT_EQ(Header, kHdr);
  // The escape \x1234 is a single character, so two characters give eight digits.
  EXPECT_EQ(NameToHex(u"B\x1234"), u"00421234");
  // The bound claims 8 bytes more than the vector holds. Reading on past the end node would leave
  // the vector, so the walk has to stop at the node and not at the bound.
  EXPECT_EQ(DevicePathToHex(kPath.data(), kPath.size() + 8), kPathHex);  // stops at the end node
  std::vector<CONFIG> Configs;
  FAULT Fault;
  ASSERT_TRUE(Parse(Header, PARSE_OPTIONS{}, Configs, Fault));
  EXPECT_EQ(Configs[0].Header->Name, u"FormData");
}

TEST(ConfigStringBuild, ValueIsWrittenLastByteFirst) {
  const uint8_t Bytes[] = {0x01, 0x02, 0x03, 0xA4};
  std::u16string Out;
  // Each element is written with its own leading '&', so a block can be appended straight to a
  // header. Numbers are lowercase hexadecimal without padding by default.
  AppendResponseBlock(Out, 0x1A2B, sizeof(Bytes), Bytes);
  EXPECT_EQ(Out, u"&OFFSET=1a2b&WIDTH=4&VALUE=a4030201");
  Out.clear();
  AppendRequestBlock(Out, 0, 1);
  AppendAltCfg(Out, 0x12);
  EXPECT_EQ(Out, u"&OFFSET=0&WIDTH=1&ALTCFG=0012");
  // Padding is a minimum: longer numbers keep every digit.
  Out.clear();
  // The last two arguments are the minimum digits for OFFSET and WIDTH. Here 1 and 4 leave the
  // offset as 0 and pad the width to 0008.
  AppendRequestBlock(Out, 0, 8, 1, 4);
  AppendRequestBlock(Out, 0x2a, 0x12345, 4, 4);
  EXPECT_EQ(Out, u"&OFFSET=0&WIDTH=0008&OFFSET=002a&WIDTH=12345");
  // What is built parses back to the same bytes.
  std::u16string Text = kHdr;
  AppendResponseBlock(Text, 3, sizeof(Bytes), Bytes);
  PARSE_OPTIONS Options;
  Options.Form = FORM::Response;
  std::vector<CONFIG> Configs;
  FAULT Fault;
  ASSERT_TRUE(Parse(Text, Options, Configs, Fault)) << Fault.Reason;
  EXPECT_EQ(Configs[0].Blocks.at(0).Value, std::vector<uint8_t>(Bytes, Bytes + sizeof(Bytes)));
}

TEST(ConfigStringDevicePath, SizeOnlyForWellFormedPaths) {
  struct PATH_CASE {
    const char *What;
    std::vector<uint8_t> Bytes;
    // Zero means the path is malformed, and in those rows DevicePathToHex must return no value.
    size_t Size;
  };
  std::vector<uint8_t> Instances = kPath;
  // The first node is 20 bytes long, so index 20 is the type of the end node and 21 is its
  // subtype. Changing ff to 01 lets the walk continue into the second copy, for 48 bytes in all.
  Instances[20 + 1] = 0x01;  // end of this instance, then another
  Instances.insert(Instances.end(), kPath.begin(), kPath.end());
  const PATH_CASE Cases[] = {
      {"one node and the end", kPath, kPath.size()},
      {"end node only", {0x7f, 0xff, 0x04, 0x00}, 4},
      {"two instances", Instances, Instances.size()},
      {"no end node", std::vector<uint8_t>(kPath.begin(), kPath.begin() + 20), 0},
      {"node shorter than its header", {0x01, 0x04, 0x02, 0x00, 0x7f, 0xff, 0x04, 0x00}, 0},
      {"node past the bound", {0x01, 0x04, 0x40, 0x00, 0x7f, 0xff, 0x04, 0x00}, 0},
      {"end node of 5 bytes", {0x7f, 0xff, 0x05, 0x00, 0x00}, 0},
      {"three bytes", {0x7f, 0xff, 0x04}, 0},
  };
  for (const PATH_CASE &Case : Cases) {
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(DevicePathSize(Case.Bytes.data(), Case.Bytes.size()), Case.Size);
    EXPECT_EQ(DevicePathToHex(Case.Bytes.data(), Case.Bytes.size()).has_value(), Case.Size != 0);
  }
}

}  // namespace
