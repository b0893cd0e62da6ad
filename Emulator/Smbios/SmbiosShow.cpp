// `setup-emu smbios show`: the records decoded the way dmidecode decodes them, so the two can be
// compared line by line. Names and units follow the SMBIOS reference specification.
#include "SmbiosTable.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

using NAMES = std::map<unsigned, const char *>;

// One decoded record: its lines below the title, each "Name: value" or a nested list item.
class RECORD_TEXT {
public:
  // Keeps a reference to the record but its own vector of strings, so the record must outlive this
  // object; EmuSmbiosShowText creates one per loop pass, which meets that.
  RECORD_TEXT(const EMU_SMBIOS_RECORD &Record) : mRecord(Record), mStrings(Record.Strings()) {}

  size_t Length() const { return mRecord.Length(); }
  // True when Size bytes starting at Offset lie within the record's length. The decoders use it to
  // tell a field that is absent from one that holds zero, which Byte alone cannot do. For example,
  // Has(0x08, 17) needs a length of at least 0x19.
  bool Has(size_t Offset, size_t Size) const { return Offset + Size <= Length(); }
  // Past the formatted area a record has no value: 0, never the strings or another record.
  UINT8 Byte(size_t Offset) const { return Offset < Length() ? mRecord.Bytes[Offset] : 0; }
  // Little-endian, built from Byte so that a field cut by the end of the record reads its missing
  // high bytes as 0. Bytes 34 12 give 0x1234.
  UINT16 Word(size_t Offset) const { return (UINT16)(Byte(Offset) | Byte(Offset + 1) << 8); }
  // The casts come before the shift because a UINT16 is promoted to signed int, where a high word
  // of 0x8000 or more shifted by 16 would not fit.
  UINT32 Dword(size_t Offset) const { return (UINT32)Word(Offset) | (UINT32)Word(Offset + 2) << 16; }
  UINT64 Qword(size_t Offset) const { return (UINT64)Dword(Offset) | (UINT64)Dword(Offset + 4) << 32; }

  // Resolves a string reference: the byte at Offset is a 1-based number into the record's strings,
  // with 0 meaning no string. A field past the end of the record reads as 0 and so also gives "Not
  // Specified".
  std::string String(size_t Offset) const {
    UINT8 Number = Byte(Offset);
    if (Number == 0) {
      return "Not Specified";
    }
    // Tested before the subtraction below is used as an index: with two strings, number 2 reads
    // mStrings[1] and number 3 stops here.
    if (Number > mStrings.size()) {
      return "<BAD INDEX>";
    }
    // A copy, so that replacing characters leaves mStrings as it was.
    std::string Text = mStrings[Number - 1];
    for (char &C : Text) {
      // The cast matters where char is signed: bytes of 0x80 and up would be negative there,
      // compare below 32 and turn into dots. With it they pass through unchanged, and control
      // characters, which could break the line layout, become '.'.
      if ((unsigned char)C < 32 || (unsigned char)C == 127) {
        C = '.';
      }
    }
    return Text;
  }
  // The list in number order: index 0 here is what a field of the record calls string 1.
  const std::vector<std::string> &Strings() const { return mStrings; }

  // Line, Head and Item append to mOut in call order, so the order of calls in a decoder is the
  // order of the output. One tab marks a property, two tabs an item that belongs to the Head
  // before it.
  void Line(const std::string &Name, const std::string &Value) { mOut += "\t" + Name + ": " + Value + "\n"; }
  void Head(const std::string &Name) { mOut += "\t" + Name + ":\n"; }
  void Item(const std::string &Value) { mOut += "\t\t" + Value + "\n"; }
  void StringLine(const std::string &Name, size_t Offset) { Line(Name, String(Offset)); }
  const std::string &Text() const { return mOut; }

private:
  // A reference, not a copy: valid only while the table's record exists.
  const EMU_SMBIOS_RECORD &mRecord;
  std::vector<std::string> mStrings;
  std::string mOut;
};

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the pattern at each call.
std::string Format(const char *Pattern, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *Pattern, ...) {
  // vsnprintf cuts the result at 127 characters plus the terminator. That suits the short numeric
  // patterns used here; text taken from a record is joined as std::string in Line and does not
  // pass through this buffer.
  char Text[128];
  va_list Args;
  va_start(Args, Pattern);
  std::vsnprintf(Text, sizeof(Text), Pattern, Args);
  va_end(Args);
  return Text;
}

// Uses find because the tables are const and a missing key must not add an entry. Reserved or
// newer values come out as "<OUT OF SPEC>", so supporting a new value means adding it to the
// caller's table.
std::string Name(const NAMES &Names, unsigned Value) {
  auto It = Names.find(Value);
  return It != Names.end() ? It->second : "<OUT OF SPEC>";
}

// Flags by name, one item each under Title; "Title: None" when no named bit is set.
void Flags(RECORD_TEXT &R, const std::string &Title, UINT64 Value, const NAMES &Names) {
  bool Any = false;
  for (const auto &[Bit, Text] : Names) {
    if ((Value >> Bit) & 1) {
      // The heading waits for the first named bit that is set, because with none the title has to
      // share a line with "None".
      if (!Any) {
        R.Head(Title);
      }
      Any = true;
      R.Item(Text);
    }
  }
  if (!Any) {
    R.Line(Title, "None");
  }
}

// A size in the largest unit that keeps it exact to two adjacent units ("16 GB", "1536 MB");
// Shift 1 when the value counts kB.
std::string MemorySize(UINT64 Value, int Shift) {
  static const char *const Units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB", "ZB"};
  unsigned Split[7];
  for (int Index = 0; Index < 7; Index++) {
    // Seven groups cover the 64 bits: the last one, shifted by 60, holds the top four.
    Split[Index] = (unsigned)((Value >> (10 * Index)) & 0x3FF);
  }
  int Index = 6;
  while (Index > 0 && Split[Index] == 0) {
    Index--;
  }
  unsigned long Capacity = Split[Index];
  if (Index > 0 && Split[Index - 1] != 0) {
    Index--;
    Capacity = Split[Index] + ((unsigned long)Split[Index + 1] << 10);
  }
  // Index + Shift must stay inside the eight units. Shift 1 reaches at most 7; the callers that
  // use Shift 2 pass values of at most 31 bits, so their Index is at most 3.
  return Format("%lu %s", Capacity, Units[Index + Shift]);
}

// 0xFFFF is the marker for a missing cache handle; 0 is a real handle and prints as 0x0000.
std::string HandleOrNone(UINT16 Handle) { return Handle == 0xFFFF ? "Not Provided" : Format("0x%04X", Handle); }

// Error handles have two markers: 0xFFFE says that no error information is provided, 0xFFFF that
// no error was found. HandleOrNone reads 0xFFFF differently, so the two functions cannot be
// swapped.
std::string ErrorHandle(UINT16 Handle) {
  return Handle == 0xFFFE ? "Not Provided" : Handle == 0xFFFF ? "No Error" : Format("0x%04X", Handle);
}

// For fields in which 0 means "not known" rather than a measured zero. A field past the end of the
// record reads as 0 and ends up here too.
std::string Unknown0(unsigned Value, const char *Unit) {
  return Value == 0 ? std::string("Unknown") : Format("%u %s", Value, Unit);
}

// ---------------------------------------------------------------------------------------------
// The record types.

void Bios(RECORD_TEXT &R) {
  static const NAMES Characteristics = {
      {4, "ISA is supported"}, {5, "MCA is supported"}, {6, "EISA is supported"}, {7, "PCI is supported"},
      {8, "PC Card (PCMCIA) is supported"}, {9, "PNP is supported"}, {10, "APM is supported"},
      {11, "BIOS is upgradeable"}, {12, "BIOS shadowing is allowed"}, {13, "VLB is supported"},
      {14, "ESCD support is available"}, {15, "Boot from CD is supported"}, {16, "Selectable boot is supported"},
      {17, "BIOS ROM is socketed"}, {18, "Boot from PC Card (PCMCIA) is supported"}, {19, "EDD is supported"},
      {20, "Japanese floppy for NEC 9800 1.2 MB is supported (int 13h)"},
      {21, "Japanese floppy for Toshiba 1.2 MB is supported (int 13h)"},
      {22, "5.25\"/360 kB floppy services are supported (int 13h)"},
      {23, "5.25\"/1.2 MB floppy services are supported (int 13h)"},
      {24, "3.5\"/720 kB floppy services are supported (int 13h)"},
      {25, "3.5\"/2.88 MB floppy services are supported (int 13h)"},
      {26, "Print screen service is supported (int 5h)"}, {27, "8042 keyboard services are supported (int 9h)"},
      {28, "Serial services are supported (int 14h)"}, {29, "Printer services are supported (int 17h)"},
      {30, "CGA/mono video services are supported (int 10h)"}, {31, "NEC PC-98"},
      // Extension bytes 1 and 2, as bits 32.. and 40..
      {32, "ACPI is supported"}, {33, "USB legacy is supported"}, {34, "AGP is supported"},
      {35, "I2O boot is supported"}, {36, "LS-120 boot is supported"}, {37, "ATAPI Zip drive boot is supported"},
      {38, "IEEE 1394 boot is supported"}, {39, "Smart battery is supported"},
      {40, "BIOS boot specification is supported"}, {41, "Function key-initiated network boot is supported"},
      {42, "Targeted content distribution is supported"}, {43, "UEFI is supported"},
      {44, "System is a virtual machine"}, {45, "Manufacturing mode is supported"},
      {46, "Manufacturing mode is enabled"}};
  R.StringLine("Vendor", 0x04);
  R.StringLine("Version", 0x05);
  R.StringLine("Release Date", 0x08);
  UINT16 Segment = R.Word(0x06);
  // A zero segment means there is no real-mode image to describe, so both the address and the
  // runtime size are left out.
  if (Segment != 0) {
    R.Line("Address", Format("0x%04X0", Segment));
    // The runtime image extends from the segment to the 1 MB boundary, and a segment unit is 16
    // bytes. Segment 0xE000 gives address 0xE0000 and (0x10000 - 0xE000) << 4 = 0x20000 bytes,
    // printed as "128 kB". A size that is not a whole number of kB is printed in bytes.
    UINT32 Runtime = (0x10000u - Segment) << 4;
    R.Line("Runtime Size", (Runtime & 0x3FF) != 0 ? Format("%u bytes", Runtime) : Format("%u kB", Runtime >> 10));
  }
  UINT8 RomSize = R.Byte(0x09);
  if (RomSize != 0xFF) {
    // The byte counts 64 kB blocks minus one, and the shift by 6 turns blocks into kB. 0x7F gives
    // 128 << 6 = 8192 kB, which prints as "8 MB". 0xFF is reserved as the sign that the size is in
    // the extended field.
    R.Line("ROM Size", MemorySize(((UINT64)RomSize + 1) << 6, 1));
  } else if (R.Has(0x18, 2)) {
    UINT16 Extended = R.Word(0x18);
    // The top two bits select the unit and the low 14 hold the number: 0x0020 is 32 MB and 0x4002
    // is 2 GB.
    R.Line("ROM Size", Format("%u %s", Extended & 0x3FFF, (Extended >> 14) == 0 ? "MB" : (Extended >> 14) == 1 ? "GB" : "<OUT OF SPEC>"));
  } else {
    R.Line("ROM Size", "16 MB or greater");
  }
  UINT64 Bits = R.Qword(0x0A);
  // Bit 3 declares the whole field unsupported, so the other bits are not looked at, nor are the
  // extension bytes.
  if (Bits & (1ull << 3)) {
    R.Head("Characteristics");
    R.Item("BIOS characteristics not supported");
  } else {
    // Keeps the low half of the quadword. The upper 32 bits carry no names in the table and would
    // collide with the extension bytes, which take over bits 32 to 47 below.
    UINT64 All = Bits & 0xFFFFFFFFull;
    if (R.Has(0x12, 1)) {
      // Widened before the shift, since a shift by 32 or more does not fit in an int. In the
      // second byte, bit 3 lands on 40 + 3 = 43, "UEFI is supported".
      All |= (UINT64)R.Byte(0x12) << 32;
    }
    if (R.Has(0x13, 1)) {
      All |= (UINT64)R.Byte(0x13) << 40;
    }
    Flags(R, "Characteristics", All, Characteristics);
  }
  // Checking the second byte covers the first as well. 0xFF in either half means there is no
  // release number, and the line is left out.
  if (R.Has(0x15, 1) && R.Byte(0x14) != 0xFF && R.Byte(0x15) != 0xFF) {
    R.Line("BIOS Revision", Format("%u.%u", R.Byte(0x14), R.Byte(0x15)));
  }
  if (R.Has(0x17, 1) && R.Byte(0x16) != 0xFF && R.Byte(0x17) != 0xFF) {
    R.Line("Firmware Revision", Format("%u.%u", R.Byte(0x16), R.Byte(0x17)));
  }
}

// The two fill patterns are tested before formatting because they carry meanings of their own: all
// ones says that no UUID is present, all zeros that none has been set. Both flags start true and a
// single differing byte clears them.
std::string Uuid(const RECORD_TEXT &R, size_t Offset) {
  bool AllZero = true, AllOnes = true;
  for (size_t Index = 0; Index < 16; Index++) {
    AllZero = AllZero && R.Byte(Offset + Index) == 0;
    AllOnes = AllOnes && R.Byte(Offset + Index) == 0xFF;
  }
  if (AllOnes) {
    return "Not Present";
  }
  if (AllZero) {
    return "Not Settable";
  }
  // The first three fields are little-endian; lower-case hex digits, as dmidecode prints them.
  std::string Text = Format("%08x-%04x-%04x-", R.Dword(Offset), R.Word(Offset + 4), R.Word(Offset + 6));
  for (size_t Index = 8; Index < 16; Index++) {
    // Bytes 8 to 15 are printed in stored order, with the last dash after byte 9. So 00 11 22 33
    // 44 55 66 77 followed by 88 99 AA BB CC DD EE FF gives 33221100-5544-7766-8899-aabbccddeeff.
    Text += Format("%02x", R.Byte(Offset + Index)) + (Index == 9 ? "-" : "");
  }
  return Text;
}

void System(RECORD_TEXT &R) {
  static const NAMES WakeUp = {{0, "Reserved"}, {1, "Other"}, {2, "Unknown"}, {3, "APM Timer"}, {4, "Modem Ring"},
                               {5, "LAN Remote"}, {6, "Power Switch"}, {7, "PCI PME#"}, {8, "AC Power Restored"}};
  R.StringLine("Manufacturer", 0x04);
  R.StringLine("Product Name", 0x05);
  R.StringLine("Version", 0x06);
  R.StringLine("Serial Number", 0x07);
  // 17 bytes: the 16 of the UUID at 0x08 plus the wake-up type right after it at 0x18.
  if (R.Has(0x08, 17)) {
    R.Line("UUID", Uuid(R, 0x08));
    R.Line("Wake-up Type", Name(WakeUp, R.Byte(0x18)));
  }
  if (R.Has(0x19, 2)) {
    R.StringLine("SKU Number", 0x19);
    R.StringLine("Family", 0x1A);
  }
}

// The record grew over time by appending fields, so each Has gate guards the next group and the
// first failed one ends the output. The gates must stay in offset order; Processor, Chassis and
// MemoryDevice follow the same scheme.
void Baseboard(RECORD_TEXT &R) {
  static const NAMES Features = {{0, "Board is a hosting board"}, {1, "Board requires at least one daughter board"},
                                 {2, "Board is removable"}, {3, "Board is replaceable"}, {4, "Board is hot swappable"}};
  static const NAMES Types = {{1, "Unknown"}, {2, "Other"}, {3, "Server Blade"}, {4, "Connectivity Switch"},
                              {5, "System Management Module"}, {6, "Processor Module"}, {7, "I/O Module"},
                              {8, "Memory Module"}, {9, "Daughter Board"}, {10, "Motherboard"},
                              {11, "Processor+Memory Module"}, {12, "Processor+I/O Module"}, {13, "Interconnect Board"}};
  R.StringLine("Manufacturer", 0x04);
  R.StringLine("Product Name", 0x05);
  R.StringLine("Version", 0x06);
  R.StringLine("Serial Number", 0x07);
  if (!R.Has(0x08, 1)) {
    return;
  }
  R.StringLine("Asset Tag", 0x08);
  if (!R.Has(0x09, 1)) {
    return;
  }
  // Only the low five bits are defined, and they match the five entries of Features.
  Flags(R, "Features", R.Byte(0x09) & 0x1F, Features);
  if (!R.Has(0x0A, 4)) {
    return;
  }
  R.StringLine("Location In Chassis", 0x0A);
  R.Line("Chassis Handle", Format("0x%04X", R.Word(0x0B)));
  R.Line("Type", Name(Types, R.Byte(0x0D)));
  if (!R.Has(0x0E, 1)) {
    return;
  }
  UINT8 Count = R.Byte(0x0E);
  // The count comes from the record itself, so the whole list must fit before it is shown: three
  // handles need a length of 0x0F + 6 = 0x15. A list that does not fit is left out entirely,
  // without a count line.
  if (R.Has(0x0F, 2u * Count)) {
    R.Line("Contained Object Handles", Format("%u", Count));
    for (UINT8 Index = 0; Index < Count; Index++) {
      R.Item(Format("0x%04X", R.Word(0x0F + 2u * Index)));
    }
  }
}

void Chassis(RECORD_TEXT &R) {
  static const NAMES Types = {
      {1, "Other"}, {2, "Unknown"}, {3, "Desktop"}, {4, "Low Profile Desktop"}, {5, "Pizza Box"},
      {6, "Mini Tower"}, {7, "Tower"}, {8, "Portable"}, {9, "Laptop"}, {10, "Notebook"}, {11, "Hand Held"},
      {12, "Docking Station"}, {13, "All In One"}, {14, "Sub Notebook"}, {15, "Space-saving"}, {16, "Lunch Box"},
      {17, "Main Server Chassis"}, {18, "Expansion Chassis"}, {19, "Sub Chassis"}, {20, "Bus Expansion Chassis"},
      {21, "Peripheral Chassis"}, {22, "RAID Chassis"}, {23, "Rack Mount Chassis"}, {24, "Sealed-case PC"},
      {25, "Multi-system"}, {26, "CompactPCI"}, {27, "AdvancedTCA"}, {28, "Blade"}, {29, "Blade Enclosing"},
      {30, "Tablet"}, {31, "Convertible"}, {32, "Detachable"}, {33, "IoT Gateway"}, {34, "Embedded PC"},
      {35, "Mini PC"}, {36, "Stick PC"}};
  static const NAMES States = {{1, "Other"}, {2, "Unknown"}, {3, "Safe"}, {4, "Warning"}, {5, "Critical"},
                               {6, "Non-recoverable"}};
  static const NAMES Security = {{1, "Other"}, {2, "Unknown"}, {3, "None"}, {4, "External Interface Locked Out"},
                                 {5, "External Interface Enabled"}};
  R.StringLine("Manufacturer", 0x04);
  // One byte holds two fields: the low seven bits are the type, the top bit the lock. 0x8A prints
  // "Notebook" and "Present"; without the mask it would miss the table.
  R.Line("Type", Name(Types, R.Byte(0x05) & 0x7F));
  R.Line("Lock", (R.Byte(0x05) & 0x80) ? "Present" : "Not Present");
  R.StringLine("Version", 0x06);
  R.StringLine("Serial Number", 0x07);
  R.StringLine("Asset Tag", 0x08);
  if (!R.Has(0x09, 4)) {
    return;
  }
  R.Line("Boot-up State", Name(States, R.Byte(0x09)));
  R.Line("Power Supply State", Name(States, R.Byte(0x0A)));
  R.Line("Thermal State", Name(States, R.Byte(0x0B)));
  R.Line("Security Status", Name(Security, R.Byte(0x0C)));
  if (!R.Has(0x0D, 4)) {
    return;
  }
  R.Line("OEM Information", Format("0x%08X", R.Dword(0x0D)));
  if (!R.Has(0x11, 2)) {
    return;
  }
  // 0 means unspecified here and for the power cords, so it is not printed as a number.
  R.Line("Height", R.Byte(0x11) == 0 ? std::string("Unspecified") : Format("%u U", R.Byte(0x11)));
  R.Line("Number Of Power Cords", R.Byte(0x12) == 0 ? std::string("Unspecified") : Format("%u", R.Byte(0x12)));
  if (!R.Has(0x13, 2)) {
    return;
  }
  UINT8 Count = R.Byte(0x13);
  UINT8 Size = R.Byte(0x14);
  // Both factors are read from the record. The element area must fit as a whole, because the SKU
  // number is found by skipping over it.
  if (!R.Has(0x15, (size_t)Count * Size)) {
    return;
  }
  R.Line("Contained Elements", Format("%u", Count));
  // The SKU field has no fixed offset: it follows the contained elements. Two elements of three
  // bytes put it at 0x15 + 6 = 0x1B; with none it sits at 0x15.
  size_t Sku = 0x15 + (size_t)Count * Size;
  if (R.Has(Sku, 1)) {
    R.StringLine("SKU Number", Sku);
  }
}

void Processor(RECORD_TEXT &R) {
  static const NAMES Types = {{1, "Other"}, {2, "Unknown"}, {3, "Central Processor"}, {4, "Math Processor"},
                              {5, "DSP Processor"}, {6, "Video Processor"}};
  // Families of the x86 processors a notebook profile describes.
  static const NAMES Families = {
      {0x01, "Other"}, {0x02, "Unknown"}, {0x0B, "Pentium"}, {0x0C, "Pentium Pro"}, {0x0D, "Pentium II"},
      {0x0E, "Pentium MMX"}, {0x0F, "Celeron"}, {0x10, "Pentium II Xeon"}, {0x11, "Pentium III"},
      {0xB3, "Xeon"}, {0xC6, "Core i7"}, {0xCD, "Core i5"}, {0xCE, "Core i3"}};
  static const NAMES CpuFlags = {
      {0, "FPU (Floating-point unit on-chip)"}, {1, "VME (Virtual mode extension)"},
      {2, "DE (Debugging extension)"}, {3, "PSE (Page size extension)"}, {4, "TSC (Time stamp counter)"},
      {5, "MSR (Model specific registers)"}, {6, "PAE (Physical address extension)"},
      {7, "MCE (Machine check exception)"}, {8, "CX8 (CMPXCHG8 instruction supported)"},
      {9, "APIC (On-chip APIC hardware supported)"}, {11, "SEP (Fast system call)"},
      {12, "MTRR (Memory type range registers)"}, {13, "PGE (Page global enable)"},
      {14, "MCA (Machine check architecture)"}, {15, "CMOV (Conditional move instruction supported)"},
      {16, "PAT (Page attribute table)"}, {17, "PSE-36 (36-bit page size extension)"},
      {18, "PSN (Processor serial number present and enabled)"}, {19, "CLFSH (CLFLUSH instruction supported)"},
      {21, "DS (Debug store)"}, {22, "ACPI (ACPI supported)"}, {23, "MMX (MMX technology supported)"},
      {24, "FXSR (FXSAVE and FXSTOR instructions supported)"}, {25, "SSE (Streaming SIMD extensions)"},
      {26, "SSE2 (Streaming SIMD extensions 2)"}, {27, "SS (Self-snoop)"}, {28, "HTT (Multi-threading)"},
      {29, "TM (Thermal monitor supported)"}, {31, "PBE (Pending break enabled)"}};
  static const NAMES Upgrades = {
      {1, "Other"}, {2, "Unknown"}, {3, "Daughter Board"}, {4, "ZIF Socket"}, {5, "Replaceable Piggy Back"},
      {6, "None"}, {7, "LIF Socket"}, {8, "Slot 1"}, {9, "Slot 2"}, {10, "370-pin Socket"}, {11, "Slot A"},
      {12, "Slot M"}, {13, "Socket 423"}, {14, "Socket A (Socket 462)"}, {15, "Socket 478"}};
  static const NAMES Status = {{0, "Unknown"}, {1, "Enabled"}, {2, "Disabled By User"}, {3, "Disabled By BIOS"},
                               {4, "Idle"}, {7, "Other"}};
  static const NAMES Characteristics = {{2, "64-bit capable"}, {3, "Multi-Core"}, {4, "Hardware Thread"},
                                        {5, "Execute Protection"}, {6, "Enhanced Virtualization"},
                                        {7, "Power/Performance Control"}, {8, "128-bit Capable"},
                                        {9, "Arm64 SoC ID"}};
  R.StringLine("Socket Designation", 0x04);
  R.Line("Type", Name(Types, R.Byte(0x05)));
  unsigned Family = R.Byte(0x06);
  // 0xFE in the one-byte field says that the real family is in the word at 0x28. When the record
  // is too short for that word, 0xFE stays and prints as "<OUT OF SPEC>".
  if (Family == 0xFE && R.Has(0x28, 2)) {
    Family = R.Word(0x28);
  }
  R.Line("Family", Name(Families, Family));
  R.StringLine("Manufacturer", 0x07);
  std::string Id;
  // The eight bytes are shown in stored order, so each register appears with its lowest byte
  // first; the dwords below read the same bytes as numbers.
  for (size_t Index = 0; Index < 8; Index++) {
    Id += Format(Index == 0 ? "%02X" : " %02X", R.Byte(0x08 + Index));
  }
  R.Line("ID", Id);
  // The ID is taken as CPUID output only for families listed above, other than "Other" and
  // "Unknown". Adding a family to the table therefore also switches on the Signature and Flags
  // lines for it, which suits x86 processors only.
  if (Families.count(Family) != 0 && Family > 0x02) {
    UINT32 Eax = R.Dword(0x08);
    UINT32 Edx = R.Dword(0x0C);
    // Extended family is added to base family, and the extended model supplies the upper four bits
    // of the model. Eax 0x000306A9 gives type 0, family 0 + 6 = 6, model 0x30 + 0xA = 58 and
    // stepping 9.
    R.Line("Signature", Format("Type %u, Family %u, Model %u, Stepping %u", (Eax >> 12) & 0x3,
                               ((Eax >> 20) & 0xFF) + ((Eax >> 8) & 0x0F), ((Eax >> 12) & 0xF0) + ((Eax >> 4) & 0x0F),
                               Eax & 0xF));
    Flags(R, "Flags", Edx, CpuFlags);
  }
  R.StringLine("Version", 0x10);
  UINT8 Voltage = R.Byte(0x11);
  // With the top bit set, the low seven bits are tenths of a volt: 0x8C is 12 tenths, "1.2 V".
  // Otherwise bits 0 to 2 each name a supported voltage, so 0x03 prints "5.0 V 3.3 V" and no bit
  // gives "Unknown".
  if (Voltage & 0x80) {
    R.Line("Voltage", Format("%.1f V", (float)(Voltage & 0x7F) / 10));
  } else {
    std::string Legacy;
    const char *const Levels[] = {"5.0 V", "3.3 V", "2.9 V"};
    for (int Bit = 0; Bit < 3; Bit++) {
      if (Voltage & (1 << Bit)) {
        Legacy += (Legacy.empty() ? "" : " ") + std::string(Levels[Bit]);
      }
    }
    R.Line("Voltage", Legacy.empty() ? "Unknown" : Legacy);
  }
  R.Line("External Clock", Unknown0(R.Word(0x12), "MHz"));
  R.Line("Max Speed", Unknown0(R.Word(0x14), "MHz"));
  R.Line("Current Speed", Unknown0(R.Word(0x16), "MHz"));
  UINT8 State = R.Byte(0x18);
  // Bit 6 says whether the socket is filled, and the low three bits give the state: 0x41 is
  // "Populated, Enabled". The state is not shown for an empty socket.
  R.Line("Status", (State & 0x40) ? "Populated, " + Name(Status, State & 0x07) : std::string("Unpopulated"));
  R.Line("Upgrade", Name(Upgrades, R.Byte(0x19)));
  if (!R.Has(0x1A, 6)) {
    return;
  }
  R.Line("L1 Cache Handle", HandleOrNone(R.Word(0x1A)));
  R.Line("L2 Cache Handle", HandleOrNone(R.Word(0x1C)));
  R.Line("L3 Cache Handle", HandleOrNone(R.Word(0x1E)));
  if (!R.Has(0x20, 3)) {
    return;
  }
  R.StringLine("Serial Number", 0x20);
  R.StringLine("Asset Tag", 0x21);
  R.StringLine("Part Number", 0x22);
  if (!R.Has(0x23, 3)) {
    return;
  }
  // A one-byte count of 0xFF points to the two-byte field: a byte of 0xFF with a word of 0x0100
  // prints 256. If the record ends before that word, 255 is printed as it stands. A count of 0
  // means unknown and produces no line.
  auto Count = [&](const char *Label, size_t Offset, size_t Offset2) {
    unsigned Value = R.Byte(Offset);
    if (Value == 0xFF && R.Has(Offset2, 2)) {
      Value = R.Word(Offset2);
    }
    if (Value != 0) {
      R.Line(Label, Format("%u", Value));
    }
  };
  Count("Core Count", 0x23, 0x2A);
  Count("Core Enabled", 0x24, 0x2C);
  Count("Thread Count", 0x25, 0x2E);
  if (!R.Has(0x26, 2)) {
    return;
  }
  UINT16 Bits = R.Word(0x26);
  if ((Bits & 0x00FC) != 0 && (Bits & 0x0002) != 0) {
    R.Head("Characteristics");
    R.Item("Unknown");
  } else {
    Flags(R, "Characteristics", Bits, Characteristics);
  }
}

void Cache(RECORD_TEXT &R) {
  static const NAMES Modes = {{0, "Write Through"}, {1, "Write Back"}, {2, "Varies With Memory Address"},
                              {3, "Unknown"}};
  static const NAMES Locations = {{0, "Internal"}, {1, "External"}, {2, "<OUT OF SPEC>"}, {3, "Unknown"}};
  static const NAMES SramTypes = {{0, "Other"}, {1, "Unknown"}, {2, "Non-burst"}, {3, "Burst"},
                                  {4, "Pipeline Burst"}, {5, "Synchronous"}, {6, "Asynchronous"}};
  static const NAMES Ecc = {{1, "Other"}, {2, "Unknown"}, {3, "None"}, {4, "Parity"}, {5, "Single-bit ECC"},
                            {6, "Multi-bit ECC"}};
  static const NAMES SystemTypes = {{1, "Other"}, {2, "Unknown"}, {3, "Instruction"}, {4, "Data"}, {5, "Unified"}};
  static const NAMES Associativity = {
      {1, "Other"}, {2, "Unknown"}, {3, "Direct Mapped"}, {4, "2-way Set-associative"},
      {5, "4-way Set-associative"}, {6, "Fully Associative"}, {7, "8-way Set-associative"},
      {8, "16-way Set-associative"}, {9, "12-way Set-associative"}, {10, "24-way Set-associative"},
      {11, "32-way Set-associative"}, {12, "48-way Set-associative"}, {13, "64-way Set-associative"},
      {14, "20-way Set-associative"}};
  // With bit 15 set the size counts 64 kB blocks, otherwise kB. 0x8100 is 256 blocks, 256 << 6 =
  // 16384 kB, "16 MB".
  auto Size16 = [](UINT16 Code) {
    UINT64 Kb = (Code & 0x8000) ? (UINT64)(Code & 0x7FFF) << 6 : Code;
    return MemorySize(Kb, 1);
  };
  // The same scheme with the block flag in bit 31. The cast precedes the shift because 31 bits
  // moved up by 6 need 37.
  auto Size32 = [](UINT32 Code) {
    UINT64 Kb = (Code & 0x80000000u) ? (UINT64)(Code & 0x7FFFFFFFu) << 6 : Code;
    return MemorySize(Kb, 1);
  };
  R.StringLine("Socket Designation", 0x04);
  UINT16 Config = R.Word(0x05);
  // The level is stored counting from zero. Config 0x0180 reads as "Enabled, Not Socketed, Level
  // 1", and the two lines below take "Write Back" from bits 8 and 9 and "Internal" from bits 5 and
  // 6.
  R.Line("Configuration", Format("%s, %s, Level %u", (Config & 0x80) ? "Enabled" : "Disabled",
                                 (Config & 0x08) ? "Socketed" : "Not Socketed", (Config & 0x07) + 1));
  R.Line("Operational Mode", Name(Modes, (Config >> 8) & 0x03));
  R.Line("Location", Name(Locations, (Config >> 5) & 0x03));
  // One test covers both 32-bit sizes, maximum at 0x13 and installed at 0x17, so both lines use
  // the same generation of fields.
  bool Wide = R.Has(0x13, 8);
  R.Line("Installed Size", Wide ? Size32(R.Dword(0x17)) : Size16(R.Word(0x09)));
  R.Line("Maximum Size", Wide ? Size32(R.Dword(0x13)) : Size16(R.Word(0x07)));
  Flags(R, "Supported SRAM Types", R.Word(0x0B) & 0x7F, SramTypes);
  UINT16 Installed = R.Word(0x0D) & 0x7F;
  std::string InstalledType = "None";
  // The installed type is stored as a bit mask too, but it is shown as one value: the lowest set
  // bit wins, since the map iterates upwards.
  for (const auto &[Bit, Text] : SramTypes) {
    if ((Installed >> Bit) & 1) {
      InstalledType = Text;
      break;
    }
  }
  R.Line("Installed SRAM Type", InstalledType);
  if (!R.Has(0x0F, 4)) {
    return;
  }
  R.Line("Speed", Unknown0(R.Byte(0x0F), "ns"));
  R.Line("Error Correction Type", Name(Ecc, R.Byte(0x10)));
  R.Line("System Type", Name(SystemTypes, R.Byte(0x11)));
  R.Line("Associativity", Name(Associativity, R.Byte(0x12)));
}

void OemStrings(RECORD_TEXT &R) {
  // Bounded by the record's own count and by the strings that exist, so a count that is too high
  // cannot index past the vector.
  for (size_t Index = 0; Index < R.Byte(0x04) && Index < R.Strings().size(); Index++) {
    R.Line(Format("String %zu", Index + 1), R.Strings()[Index]);
  }
}

void Languages(RECORD_TEXT &R) {
  if (R.Has(0x05, 1)) {
    R.Line("Language Description Format", (R.Byte(0x05) & 0x01) ? "Abbreviated" : "Long");
  }
  UINT8 Count = R.Byte(0x04);
  R.Line("Installable Languages", Format("%u", Count));
  // The count line prints what the record claims, while the items stop at the strings actually
  // found, so the two may differ.
  for (size_t Index = 0; Index < Count && Index < R.Strings().size(); Index++) {
    R.Item(R.Strings()[Index]);
  }
  // A string number like any other, pointing into the list above. The minimum length of 0x16 in
  // Decoders makes sure this byte is present.
  R.StringLine("Currently Installed Language", 0x15);
}

void MemoryArray(RECORD_TEXT &R) {
  static const NAMES Locations = {{1, "Other"}, {2, "Unknown"}, {3, "System Board Or Motherboard"},
                                  {4, "ISA Add-on Card"}, {5, "EISA Add-on Card"}, {6, "PCI Add-on Card"},
                                  {7, "MCA Add-on Card"}, {8, "PCMCIA Add-on Card"}, {9, "Proprietary Add-on Card"},
                                  {10, "NuBus"}};
  static const NAMES Uses = {{1, "Other"}, {2, "Unknown"}, {3, "System Memory"}, {4, "Video Memory"},
                             {5, "Flash Memory"}, {6, "Non-volatile RAM"}, {7, "Cache Memory"}};
  static const NAMES Ecc = {{1, "Other"}, {2, "Unknown"}, {3, "None"}, {4, "Parity"}, {5, "Single-bit ECC"},
                            {6, "Multi-bit ECC"}, {7, "CRC"}};
  R.Line("Location", Name(Locations, R.Byte(0x04)));
  R.Line("Use", Name(Uses, R.Byte(0x05)));
  R.Line("Error Correction Type", Name(Ecc, R.Byte(0x06)));
  UINT32 Capacity = R.Dword(0x07);
  // The 32-bit field counts kB, and 0x80000000 marks a capacity held in the 64-bit field. That one
  // counts bytes, hence Shift 0 here and Shift 1 below, where 0x02000000 kB prints as "32 GB".
  if (Capacity == 0x80000000u && R.Has(0x0F, 8)) {
    R.Line("Maximum Capacity", MemorySize(R.Qword(0x0F), 0));
  } else if (Capacity == 0x80000000u) {
    R.Line("Maximum Capacity", "Unknown");
  } else {
    R.Line("Maximum Capacity", MemorySize(Capacity, 1));
  }
  R.Line("Error Information Handle", ErrorHandle(R.Word(0x0B)));
  R.Line("Number Of Devices", Format("%u", R.Word(0x0D)));
}

void MemoryDevice(RECORD_TEXT &R) {
  static const NAMES FormFactors = {{1, "Other"}, {2, "Unknown"}, {3, "SIMM"}, {4, "SIP"}, {5, "Chip"},
                                    {6, "DIP"}, {7, "ZIP"}, {8, "Proprietary Card"}, {9, "DIMM"}, {10, "TSOP"},
                                    {11, "Row Of Chips"}, {12, "RIMM"}, {13, "SODIMM"}, {14, "SRIMM"},
                                    {15, "FB-DIMM"}, {16, "Die"}};
  static const NAMES Types = {
      {1, "Other"}, {2, "Unknown"}, {3, "DRAM"}, {4, "EDRAM"}, {5, "VRAM"}, {6, "SRAM"}, {7, "RAM"}, {8, "ROM"},
      {9, "Flash"}, {10, "EEPROM"}, {11, "FEPROM"}, {12, "EPROM"}, {13, "CDRAM"}, {14, "3DRAM"}, {15, "SDRAM"},
      {16, "SGRAM"}, {17, "RDRAM"}, {18, "DDR"}, {19, "DDR2"}, {20, "DDR2 FB-DIMM"}, {24, "DDR3"}, {25, "FBD2"},
      {26, "DDR4"}, {27, "LPDDR"}, {28, "LPDDR2"}, {29, "LPDDR3"}, {30, "LPDDR4"},
      {31, "Logical non-volatile device"}, {32, "HBM"}, {33, "HBM2"}, {34, "DDR5"}, {35, "LPDDR5"}};
  static const NAMES Details = {{1, "Other"}, {2, "Unknown"}, {3, "Fast-paged"}, {4, "Static Column"},
                                {5, "Pseudo-static"}, {6, "RAMBus"}, {7, "Synchronous"}, {8, "CMOS"}, {9, "EDO"},
                                {10, "Window DRAM"}, {11, "Cache DRAM"}, {12, "Non-Volatile"},
                                {13, "Registered (Buffered)"}, {14, "Unbuffered (Unregistered)"}, {15, "LRDIMM"}};
  // 0xFFFF stands for an unknown width; 0 is printed as "0 bits".
  auto Width = [](UINT16 Bits) { return Bits == 0xFFFF ? std::string("Unknown") : Format("%u bits", Bits); };
  auto Volts = [](UINT16 Millivolts) {
    // Whole tenths of a volt get one fixed decimal, other values as many as they need: 1200 prints
    // "1.2 V", 1350 prints "1.35 V". With %g alone, 1000 would lose its decimal and print "1 V".
    return Millivolts == 0 ? std::string("Unknown")
                           : Format(Millivolts % 100 ? "%g V" : "%.1f V", (float)Millivolts / 1000);
  };
  R.Line("Array Handle", Format("0x%04X", R.Word(0x04)));
  R.Line("Error Information Handle", ErrorHandle(R.Word(0x06)));
  R.Line("Total Width", Width(R.Word(0x08)));
  R.Line("Data Width", Width(R.Word(0x0A)));
  UINT16 Size = R.Word(0x0C);
  // The markers must be tested before the unit bit: 0xFFFF has bit 15 set and would otherwise
  // print as 32767 kB.
  if (Size == 0) {
    R.Line("Size", "No Module Installed");
  } else if (Size == 0xFFFF) {
    R.Line("Size", "Unknown");
  } else if (Size == 0x7FFF && R.Has(0x1C, 4)) {
    R.Line("Size", MemorySize((UINT64)(R.Dword(0x1C) & 0x7FFFFFFF), 2));
  } else {
    // Bit 15 selects the unit: set means kB, clear means MB. 0x2000 is 8192 MB and prints as "8
    // GB".
    R.Line("Size", (Size & 0x8000) ? MemorySize(Size & 0x7FFF, 1) : MemorySize(Size, 2));
  }
  R.Line("Form Factor", Name(FormFactors, R.Byte(0x0E)));
  UINT8 Set = R.Byte(0x0F);
  R.Line("Set", Set == 0 ? std::string("None") : Set == 0xFF ? std::string("Unknown") : Format("%u", Set));
  R.StringLine("Locator", 0x10);
  R.StringLine("Bank Locator", 0x11);
  R.Line("Type", Name(Types, R.Byte(0x12)));
  UINT16 Detail = R.Word(0x13);
  std::string DetailText;
  // Joins the names on a single line instead of listing them as Flags does: 0x4080 has bits 7 and
  // 14 set and gives "Synchronous Unbuffered (Unregistered)".
  for (const auto &[Bit, Text] : Details) {
    if ((Detail >> Bit) & 1) {
      DetailText += (DetailText.empty() ? "" : " ") + std::string(Text);
    }
  }
  R.Line("Type Detail", DetailText.empty() ? "None" : DetailText);
  if (!R.Has(0x15, 2)) {
    return;
  }
  R.Line("Speed", Unknown0(R.Word(0x15), "MT/s"));
  if (!R.Has(0x17, 4)) {
    return;
  }
  R.StringLine("Manufacturer", 0x17);
  R.StringLine("Serial Number", 0x18);
  R.StringLine("Asset Tag", 0x19);
  R.StringLine("Part Number", 0x1A);
  if (!R.Has(0x1B, 1)) {
    return;
  }
  // The rank sits in the low four bits, so the upper four are masked off; 0 means unknown.
  R.Line("Rank", (R.Byte(0x1B) & 0x0F) == 0 ? std::string("Unknown") : Format("%u", R.Byte(0x1B) & 0x0F));
  // Offsets 0x1C to 0x1F are skipped here because they hold the extended size, already used for
  // the Size line.
  if (!R.Has(0x20, 2)) {
    return;
  }
  R.Line("Configured Memory Speed", Unknown0(R.Word(0x20), "MT/s"));
  if (!R.Has(0x22, 6)) {
    return;
  }
  R.Line("Minimum Voltage", Volts(R.Word(0x22)));
  R.Line("Maximum Voltage", Volts(R.Word(0x24)));
  R.Line("Configured Voltage", Volts(R.Word(0x26)));
}

void MappedAddress(RECORD_TEXT &R) {
  UINT32 Start = R.Dword(0x04);
  UINT32 End = R.Dword(0x08);
  // All ones in the 32-bit start says that the 64-bit fields apply. Those count bytes, while the
  // 32-bit pair counts kB, which is why the two branches call MemorySize with different shifts.
  if (Start == 0xFFFFFFFFu && R.Has(0x0F, 16)) {
    UINT64 Start64 = R.Qword(0x0F), End64 = R.Qword(0x17);
    R.Line("Starting Address", Format("0x%016llX", (unsigned long long)Start64));
    R.Line("Ending Address", Format("0x%016llX", (unsigned long long)End64));
    // The ending address is inclusive, so the size needs the extra one, here and in the other
    // branch.
    R.Line("Range Size", MemorySize(End64 - Start64 + 1, 0));
  } else {
    // A kB number times 1024 can exceed 32 bits, so the address is printed in two pieces: bits 12
    // and up as eight digits, then the low 12 bits as three. Start 0x00400000 gives 0x00100000 and
    // 000, which is 4 GB.
    R.Line("Starting Address", Format("0x%08X%03X", Start >> 2, (Start & 0x3) << 10));
    // The end names the last kB block, and adding 0x3FF moves to its last byte. End 0x003FFFFF
    // gives 0x000FFFFF and 0xC00 + 0x3FF = 0xFFF, the byte just below 4 GB.
    R.Line("Ending Address", Format("0x%08X%03X", End >> 2, ((End & 0x3) << 10) + 0x3FF));
    // Widened first so that the added one cannot wrap: a range from 0 to 0xFFFFFFFE would be fine
    // in 32 bits, but one block more would come out as zero.
    R.Line("Range Size", MemorySize((UINT64)End - Start + 1, 1));
  }
  R.Line("Physical Array Handle", Format("0x%04X", R.Word(0x0C)));
  R.Line("Partition Width", Format("%u", R.Byte(0x0E)));
}

void Battery(RECORD_TEXT &R) {
  static const NAMES Chemistry = {{1, "Other"}, {2, "Unknown"}, {3, "Lead Acid"}, {4, "Nickel Cadmium"},
                                  {5, "Nickel Metal Hydride"}, {6, "Lithium Ion"}, {7, "Zinc Air"},
                                  {8, "Lithium Polymer"}};
  // Covers the block from 0x10 to 0x19: serial number, date, chemistry, capacity multiplier and
  // OEM data in Smart Battery form. For serial number, date and chemistry, the plain field is
  // shown if it is filled in, otherwise the SBDS one further down.
  bool Sbds = R.Has(0x10, 10);
  R.StringLine("Location", 0x04);
  R.StringLine("Manufacturer", 0x05);
  if (R.Byte(0x06) != 0 || !Sbds) {
    R.StringLine("Manufacture Date", 0x06);
  }
  if (R.Byte(0x07) != 0 || !Sbds) {
    R.StringLine("Serial Number", 0x07);
  }
  R.StringLine("Name", 0x08);
  // 2 is "Unknown", the value that hands the chemistry over to the SBDS string at 0x14.
  if (R.Byte(0x09) != 0x02 || !Sbds) {
    R.Line("Chemistry", Name(Chemistry, R.Byte(0x09)));
  }
  // The capacity is a 16-bit number scaled by the multiplier at 0x15: 5000 with a multiplier of 10
  // is 50000 mWh. The largest product, 65535 * 255, fits in 32 bits. A zero in either factor
  // prints "Unknown".
  UINT32 Capacity = R.Word(0x0A) * (Sbds ? R.Byte(0x15) : 1u);
  R.Line("Design Capacity", Unknown0(Capacity, "mWh"));
  R.Line("Design Voltage", Unknown0(R.Word(0x0C), "mV"));
  R.StringLine("SBDS Version", 0x0E);
  R.Line("Maximum Error", R.Byte(0x0F) == 0xFF ? std::string("Unknown") : Format("%u%%", R.Byte(0x0F)));
  if (!Sbds) {
    return;
  }
  if (R.Byte(0x07) == 0) {
    R.Line("SBDS Serial Number", Format("%04X", R.Word(0x10)));
  }
  if (R.Byte(0x06) == 0) {
    UINT16 Date = R.Word(0x12);
    // The date is packed into 16 bits: years since 1980 from bit 9 up, the month in bits 5 to 8,
    // the day in bits 0 to 4. A year part of 38 prints as 2018.
    R.Line("SBDS Manufacture Date", Format("%u-%02u-%02u", 1980 + (Date >> 9), (Date >> 5) & 0x0F, Date & 0x1F));
  }
  if (R.Byte(0x09) == 0x02) {
    R.StringLine("SBDS Chemistry", 0x14);
  }
  if (R.Has(0x16, 4)) {
    R.Line("OEM-specific Information", Format("0x%08X", R.Dword(0x16)));
  }
}

// One entry of the dispatch table. Decode appends to the RECORD_TEXT it is given and returns
// nothing; the title is printed by EmuSmbiosShowText.
struct DECODER {
  const char *Title;
  void (*Decode)(RECORD_TEXT &);
  size_t MinimumLength;  // shorter records are named but not decoded, as dmidecode does
};

// Built on the first call and shared afterwards. Each minimum length covers the fields that its
// decoder reads without asking Has: Processor reads up to 0x19 unchecked, so it needs 0x1A. Keep
// the two in step when a decoder changes. A new record type needs a function above and a row here.
const std::map<UINT8, DECODER> &Decoders() {
  static const std::map<UINT8, DECODER> Table = {
      {0, {"BIOS Information", Bios, 0x12}},
      {1, {"System Information", System, 0x08}},
      {2, {"Base Board Information", Baseboard, 0x08}},
      {3, {"Chassis Information", Chassis, 0x09}},
      {4, {"Processor Information", Processor, 0x1A}},
      {7, {"Cache Information", Cache, 0x0F}},
      {11, {"OEM Strings", OemStrings, 0x05}},
      {13, {"BIOS Language Information", Languages, 0x16}},
      {16, {"Physical Memory Array", MemoryArray, 0x0F}},
      {17, {"Memory Device", MemoryDevice, 0x15}},
      {19, {"Memory Array Mapped Address", MappedAddress, 0x0F}},
      {22, {"Portable Battery", Battery, 0x1A}}};
  return Table;
}

}  // namespace

// Walks the table in record order and returns the finished text. Types is a filter in which an
// empty set means every record, not none.
std::string EmuSmbiosShowText(const EMU_SMBIOS_TABLE &Table, const std::set<UINT8> &Types) {
  const SMBIOS_TABLE_3_0_ENTRY_POINT &Entry = Table.EntryPoint();
  std::string Out = Format("SMBIOS %u.%u.%u present.\n\n", Entry.MajorVersion, Entry.MinorVersion, Entry.DocRev);
  for (const auto &Record : Table.Records()) {
    if (!Types.empty() && Types.count(Record->Type()) == 0) {
      continue;
    }
    Out += Format("Handle 0x%04X, DMI type %u, %u bytes\n", Record->Handle, Record->Type(), Record->Length());
    // Collects the body separately from the headline and title, which go straight to Out; the body
    // is appended at the end of the loop pass.
    RECORD_TEXT Text(*Record);
    auto Decoder = Decoders().find(Record->Type());
    if (Decoder != Decoders().end()) {
      Out += std::string(Decoder->second.Title) + "\n";
      // A record below the minimum still gets its handle line and title, followed by an empty
      // body.
      if (Record->Length() >= Decoder->second.MinimumLength) {
        Decoder->second.Decode(Text);
      }
    } else {
      // Type numbers from 128 up are set aside for vendors, so one without a decoder is reported
      // as OEM-specific instead of unknown.
      Out += Record->Type() >= 128 ? "OEM-specific Type\n" : "Unknown Type\n";
      Text.Head("Header and Data");
      // Dumps the formatted area in rows of 16 bytes. The min shortens the last row to what is
      // left, so 20 bytes give rows of 16 and 4 and the read stays inside the record. The strings
      // are not listed.
      for (size_t Offset = 0; Offset < Record->Length(); Offset += 16) {
        Text.Item(EmuHexBytes(Record->Bytes.data() + Offset, std::min<size_t>(16, Record->Length() - Offset)));
      }
    }
    Out += Text.Text() + "\n";
  }
  // The closing entry is fixed text that belongs to a full listing, so a filtered one ends after
  // its last matching record.
  if (Types.empty()) {
    Out += "Handle 0xFEFF, DMI type 127, 4 bytes\nEnd Of Table\n\n";
  }
  return Out;
}
