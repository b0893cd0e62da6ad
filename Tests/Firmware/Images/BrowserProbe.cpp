// Test-only application: publishes one small formset with its own configuration access, shows
// it with the firmware's form browser (SendForm with its formset GUID) and logs every
// ExtractConfig, RouteConfig and Callback call the browser makes, one line each, to the debug
// console port 0x402, so the browser's screen on the serial console stays untouched. Lines
// start with "PROBE: "; the format is described in Tests/Firmware/README.md.
//
// Formset: form 1 holds a callback checkbox (ProbeData[0]), a callback action, a plain numeric
// (ProbeData[2]) and a ref to form 2, which holds a second callback checkbox (ProbeData[1]).
// Callback handles CHANGING and CHANGED of its three questions and answers every other action
// EFI_UNSUPPORTED, as a typical driver does; it never sets an action request.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Uefi/Protocol/DevicePath.h>
#include <Uefi/Protocol/FormBrowser2.h>
#include <Uefi/Protocol/HiiConfigAccess.h>

// Used both in the form package and for the GUID given to SendForm. The two must agree, or the
// browser cannot find the formset.
#define PROBE_FORMSET_GUID \
  { 0x7e8c691d, 0x832d, 0x42f7, { 0xae, 0x38, 0x7a, 0x2a, 0x5c, 0xbd, 0xb8, 0xb8 } }
#define PROBE_PACKAGE_LIST_GUID \
  { 0x44324d70, 0xf4b2, 0x4dd0, { 0xb9, 0xab, 0x3e, 0x47, 0x72, 0x05, 0x45, 0x31 } }
// Goes into the varstore opcode and into the configuration header. The probe recognises its own
// strings by this GUID and the store's name, so both uses must stay the same.
#define PROBE_VARSTORE_GUID \
  { 0xc01d3c3f, 0xc530, 0x418d, { 0xb1, 0x94, 0xaa, 0xdf, 0x7f, 0xea, 0x5f, 0x30 } }
#define PROBE_DEVICE_PATH_GUID \
  { 0x4107415c, 0x0c9a, 0x4265, { 0x80, 0x06, 0x14, 0x3f, 0x7d, 0x01, 0x62, 0x92 } }

#define PROBE_DEBUG_PORT 0x402
#define PROBE_VARSTORE_ID 1
// Sizes the storage, the varstore opcode and the conversions in both directions. LogData prints
// eight fixed indexes, so it has to change along with this value.
#define PROBE_DATA_SIZE 8

// Question ids and where they store.
#define QID_TOGGLE 0x1001         // checkbox, callback, ProbeData[0]
#define QID_ACTION 0x1002         // action, callback
#define QID_NUMBER 0x1003         // numeric 0..99, no callback, ProbeData[2]
#define QID_SECOND_FORM 0x1004    // ref to form 2, no callback
#define QID_SECOND_TOGGLE 0x2001  // checkbox on form 2, callback, ProbeData[1]

// String ids of the English package.
enum : EFI_STRING_ID {
  // Ids are not stored in the string package: a string's id is its position among the blocks,
  // counted from 1. This order must therefore match the blocks of PROBE_STRING_PACKAGE, from the
  // language name as 1 to STR_SECOND_TOGGLE as 8.
  STR_LANGUAGE_NAME = 1,
  STR_TITLE,
  STR_EMPTY,
  STR_TOGGLE,
  STR_ACTION,
  STR_NUMBER,
  STR_SECOND_FORM,
  STR_SECOND_TOGGLE,
};

namespace {

#pragma pack(push, 1)
// One string block: a type byte, then the text with its terminator. N counts the terminator, so
// "English" needs 8 and takes 1 + 2 * 8 = 17 bytes.
template <UINTN N> struct UCS2_STRING_BLOCK {
  UINT8 BlockType;
  CHAR16 Text[N];
};

// The string package in the layout HiiAddPackages takes: a 4-byte total length, then the package
// proper. Offsets inside the package count from Header, so they are 4 less than offsets in this
// struct.
struct PROBE_STRING_PACKAGE {
  UINT32 ArrayLength;
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  // Holds "en-US" and its terminator. The text belongs to the package header, so another length of
  // language code changes HdrSize and the asserted offsets.
  CHAR8 Language[6];
  UCS2_STRING_BLOCK<8> LanguageNameText;
  UCS2_STRING_BLOCK<14> Title;
  UCS2_STRING_BLOCK<1> Empty;
  UCS2_STRING_BLOCK<16> Toggle;
  UCS2_STRING_BLOCK<16> Action;
  UCS2_STRING_BLOCK<13> Number;
  UCS2_STRING_BLOCK<12> SecondForm;
  UCS2_STRING_BLOCK<14> SecondToggle;
  UINT8 End;
};

// EFI_IFR_VARSTORE declares only the start of its variable-length name, so this copy has room for
// "ProbeData" and its terminator: 2 + 16 + 2 + 2 + 10 = 32 bytes.
struct PROBE_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  UINT16 Size;
  CHAR8 Name[10];
};

// EFI_IFR_NUMERIC reserves room for 64-bit limits. A one-byte numeric must carry one-byte limits,
// so the opcode is 2 + 11 + 1 + 3 = 17 bytes long.
struct PROBE_IFR_NUMERIC_8 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  UINT8 MinValue;
  UINT8 MaxValue;
  UINT8 Step;
};

// The browser parses the opcodes as one stream, so member order is the form's structure: what
// stands between a form and its end opcode belongs to that form. The varstore comes before the
// questions that refer to it.
struct PROBE_FORM_PACKAGE {
  UINT32 ArrayLength;
  EFI_HII_PACKAGE_HEADER Header;
  EFI_IFR_FORM_SET FormSet;
  // Part of the formset opcode, although it is a member of its own; the opcode's length includes
  // it.
  EFI_GUID ClassGuid;
  PROBE_IFR_VARSTORE Varstore;
  EFI_IFR_FORM Form1;
  EFI_IFR_CHECKBOX Toggle;
  EFI_IFR_ACTION Action;
  PROBE_IFR_NUMERIC_8 Number;
  EFI_IFR_REF SecondFormRef;
  EFI_IFR_END Form1End;
  EFI_IFR_FORM Form2;
  EFI_IFR_CHECKBOX SecondToggle;
  EFI_IFR_END Form2End;
  EFI_IFR_END FormSetEnd;
};

struct PROBE_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// The sums hold only if the packing leaves no gaps. Here the total is 253 bytes, so the package
// length written to the header is 249. Changing a text means changing its block size and this sum.
static_assert(sizeof(PROBE_STRING_PACKAGE) == 4 + 4 + 4 + 4 + 32 + 2 + 6 + 17 + 29 + 3 + 33 + 33 + 27 + 25 + 29 + 1,
              "PROBE_STRING_PACKAGE");
static_assert(OFFSET_OF(PROBE_STRING_PACKAGE, LanguageWindow) == 4 + 12, "PROBE_STRING_PACKAGE");
// The first string block lies 52 bytes into the package, which is the value stored as both HdrSize
// and StringInfoOffset.
static_assert(OFFSET_OF(PROBE_STRING_PACKAGE, LanguageNameText) == 4 + 52, "PROBE_STRING_PACKAGE");
static_assert(sizeof(PROBE_IFR_VARSTORE) == 32, "PROBE_IFR_VARSTORE");
static_assert(OFFSET_OF(PROBE_IFR_VARSTORE, Name) == OFFSET_OF(EFI_IFR_VARSTORE, Name), "PROBE_IFR_VARSTORE");
static_assert(sizeof(PROBE_IFR_NUMERIC_8) == 17, "PROBE_IFR_NUMERIC_8");
static_assert(OFFSET_OF(PROBE_IFR_NUMERIC_8, MinValue) == OFFSET_OF(EFI_IFR_NUMERIC, data), "PROBE_IFR_NUMERIC_8");
// The total is 172 bytes, of which 168 are the package itself.
static_assert(sizeof(PROBE_FORM_PACKAGE) == 4 + 4 + 23 + 16 + 32 + 6 + 14 + 15 + 17 + 15 + 2 + 6 + 14 + 2 + 2,
              "PROBE_FORM_PACKAGE");
static_assert(sizeof(PROBE_DEVICE_PATH) == 24, "PROBE_DEVICE_PATH");

// The length field of an opcode header has seven bits, so an opcode may take at most 127 bytes.
// The longest here is the formset with its class GUID, 23 + 16 = 39.
constexpr UINT8 OpLength(UINTN Size) { return static_cast<UINT8>(Size); }

// The total length counts its own four bytes, while the package length leaves them out. The blocks
// follow in the order of the string ids.
CONST PROBE_STRING_PACKAGE mStrings = {
    sizeof(PROBE_STRING_PACKAGE),
    {sizeof(PROBE_STRING_PACKAGE) - 4, EFI_HII_PACKAGE_STRINGS},
    OFFSET_OF(PROBE_STRING_PACKAGE, LanguageNameText) - 4,
    OFFSET_OF(PROBE_STRING_PACKAGE, LanguageNameText) - 4,
    {},
    STR_LANGUAGE_NAME,
    "en-US",
    {EFI_HII_SIBT_STRING_UCS2, u"English"},
    {EFI_HII_SIBT_STRING_UCS2, u"Browser Probe"},
    {EFI_HII_SIBT_STRING_UCS2, u""},
    {EFI_HII_SIBT_STRING_UCS2, u"Callback Toggle"},
    {EFI_HII_SIBT_STRING_UCS2, u"Callback Action"},
    {EFI_HII_SIBT_STRING_UCS2, u"Plain Number"},
    {EFI_HII_SIBT_STRING_UCS2, u"Second Form"},
    {EFI_HII_SIBT_STRING_UCS2, u"Second Toggle"},
    EFI_HII_SIBT_END,
};

// The last value in each opcode header is the scope bit. It is set on the formset and on both
// forms, and each of these needs its own end opcode, hence three of them. The final 1 of the
// formset is its count of class GUIDs.
CONST PROBE_FORM_PACKAGE mForms = {
    sizeof(PROBE_FORM_PACKAGE),
    {sizeof(PROBE_FORM_PACKAGE) - 4, EFI_HII_PACKAGE_FORMS},
    {{EFI_IFR_FORM_SET_OP, OpLength(sizeof(EFI_IFR_FORM_SET) + sizeof(EFI_GUID)), 1},
     PROBE_FORMSET_GUID, STR_TITLE, STR_EMPTY, 1},
    EFI_IFR_FRONT_PAGE_GUID,
    {{EFI_IFR_VARSTORE_OP, OpLength(sizeof(PROBE_IFR_VARSTORE)), 0},
     PROBE_VARSTORE_GUID, PROBE_VARSTORE_ID, PROBE_DATA_SIZE, "ProbeData"},
    {{EFI_IFR_FORM_OP, OpLength(sizeof(EFI_IFR_FORM)), 1}, 1, STR_TITLE},
    {{EFI_IFR_CHECKBOX_OP, OpLength(sizeof(EFI_IFR_CHECKBOX)), 0},
     {{STR_TOGGLE, STR_EMPTY}, QID_TOGGLE, PROBE_VARSTORE_ID, {0}, EFI_IFR_FLAG_CALLBACK}, 0},
    {{EFI_IFR_ACTION_OP, OpLength(sizeof(EFI_IFR_ACTION)), 0},
     {{STR_ACTION, STR_EMPTY}, QID_ACTION, EFI_VARSTORE_ID_NONE, {EFI_VARSTORE_OFFSET_NONE}, EFI_IFR_FLAG_CALLBACK},
     0},
    {{EFI_IFR_NUMERIC_OP, OpLength(sizeof(PROBE_IFR_NUMERIC_8)), 0},
     {{STR_NUMBER, STR_EMPTY}, QID_NUMBER, PROBE_VARSTORE_ID, {2}, 0},
     EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 99, 1},
    {{EFI_IFR_REF_OP, OpLength(sizeof(EFI_IFR_REF)), 0},
     {{STR_SECOND_FORM, STR_EMPTY}, QID_SECOND_FORM, EFI_VARSTORE_ID_NONE, {EFI_VARSTORE_OFFSET_NONE}, 0}, 2},
    {{EFI_IFR_END_OP, OpLength(sizeof(EFI_IFR_END)), 0}},
    {{EFI_IFR_FORM_OP, OpLength(sizeof(EFI_IFR_FORM)), 1}, 2, STR_SECOND_FORM},
    {{EFI_IFR_CHECKBOX_OP, OpLength(sizeof(EFI_IFR_CHECKBOX)), 0},
     {{STR_SECOND_TOGGLE, STR_EMPTY}, QID_SECOND_TOGGLE, PROBE_VARSTORE_ID, {1}, EFI_IFR_FLAG_CALLBACK}, 0},
    {{EFI_IFR_END_OP, OpLength(sizeof(EFI_IFR_END)), 0}},
    {{EFI_IFR_END_OP, OpLength(sizeof(EFI_IFR_END)), 0}},
};

// Serves twice: it is installed on the driver's handle, and its bytes form the PATH field of the
// configuration header. The length is stored as two bytes, low byte first.
CONST PROBE_DEVICE_PATH mDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {(UINT8)sizeof(VENDOR_DEVICE_PATH), 0}}, PROBE_DEVICE_PATH_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {(UINT8)END_DEVICE_PATH_LENGTH, 0}},
};

EFI_GUID mFormsetGuid = PROBE_FORMSET_GUID;
EFI_GUID mPackageListGuid = PROBE_PACKAGE_LIST_GUID;
EFI_GUID mVarstoreGuid = PROBE_VARSTORE_GUID;
// Must spell the same name as the varstore opcode in mForms: the browser addresses the store by
// that one, and IsForProbeData compares with this one.
CONST CHAR16 mVarstoreName[] = u"ProbeData";

// The storage the browser reads and writes; fixed contents at start.
UINT8 mProbeData[PROBE_DATA_SIZE] = {0x00, 0x01, 0x05, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

// "GUID=...&NAME=...&PATH=..." of the varstore, built at entry.
CHAR16 *mConfigHdr = NULL;

// EFIAPI: the VA_ macros are those of the ms_abi convention on both targets.
VOID EFIAPI ProbeLog(IN CONST CHAR8 *Format, ...) {
  // Static, to keep 2 KB off the stack, so calls share one buffer and must not overlap. Longer
  // text is cut to 2047 characters and still terminated.
  static CHAR8 Line[2048];
  VA_LIST Marker;
  VA_START(Marker, Format);
  AsciiVSPrint(Line, sizeof(Line), Format, Marker);
  VA_END(Marker);
  // The prefix goes straight to the port, so it takes no room from the buffer.
  for (CONST CHAR8 *Char = "PROBE: "; *Char != '\0'; Char++) {
    IoWrite8(PROBE_DEBUG_PORT, static_cast<UINT8>(*Char));
  }
  for (CONST CHAR8 *Char = Line; *Char != '\0'; Char++) {
    IoWrite8(PROBE_DEBUG_PORT, static_cast<UINT8>(*Char));
  }
  IoWrite8(PROBE_DEBUG_PORT, '\n');
}

// A log field for a configuration string that may be absent.
CONST CHAR16 *Shown(IN CONST CHAR16 *String) { return String != NULL ? String : u"(null)"; }

// Writes two lowercase digits per byte, high half first, so 0xA3 becomes "a3", and moves the
// caller's cursor past them. It neither checks the space nor adds a terminator; the caller
// provides for both.
VOID AppendHex(IN OUT CHAR16 **Cursor, IN CONST UINT8 *Bytes, IN UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    *(*Cursor)++ = u"0123456789abcdef"[Bytes[Index] >> 4];
    *(*Cursor)++ = u"0123456789abcdef"[Bytes[Index] & 0xF];
  }
}

// The ConfigHdr as the routing protocol compares it: GUID and PATH as the hex of their bytes,
// NAME as four hex digits per character.
CHAR16 *BuildConfigHdr(VOID) {
  UINTN NameLength = StrLen(mVarstoreName);
  // Counts characters, not bytes: 5 + 32 + 6 + 36 + 6 + 48 + 1 = 134, with nine characters in the
  // name and 24 bytes in the device path.
  UINTN Length = 5 + 2 * sizeof(EFI_GUID) + 6 + 4 * NameLength + 6 + 2 * sizeof(mDevicePath) + 1;
  CHAR16 *Hdr = static_cast<CHAR16 *>(AllocatePool(Length * sizeof(CHAR16)));
  if (Hdr == NULL) {
    return NULL;
  }
  CHAR16 *Cursor = Hdr;
  // The terminator that StrCpyS writes is overwritten by the hex digits that follow. Later calls
  // pass only the space still left after the cursor.
  StrCpyS(Cursor, Length, u"GUID=");
  Cursor += 5;
  AppendHex(&Cursor, reinterpret_cast<CONST UINT8 *>(&mVarstoreGuid), sizeof(EFI_GUID));
  StrCpyS(Cursor, Length - (Cursor - Hdr), u"&NAME=");
  Cursor += 6;
  for (UINTN Index = 0; Index < NameLength; Index++) {
    // The name is written high byte first, so 'P' becomes "0050". The GUID above goes out in
    // memory order instead, where its first field 0xc01d3c3f reads "3f3c1dc0".
    UINT8 Unit[2] = {static_cast<UINT8>(mVarstoreName[Index] >> 8), static_cast<UINT8>(mVarstoreName[Index])};
    AppendHex(&Cursor, Unit, 2);
  }
  StrCpyS(Cursor, Length - (Cursor - Hdr), u"&PATH=");
  Cursor += 6;
  AppendHex(&Cursor, reinterpret_cast<CONST UINT8 *>(&mDevicePath), sizeof(mDevicePath));
  *Cursor = u'\0';
  // The string comes from pool and belongs to the caller; BrowserProbeMain frees it at the end.
  return Hdr;
}

// Compares exactly Length characters. The test for the end of First covers Second as well: if
// Second ends sooner, its terminator differs from First's character and the loop stops there.
BOOLEAN SameTextIgnoringCase(IN CONST CHAR16 *First, IN CONST CHAR16 *Second, IN UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (First[Index] == u'\0' || CharToUpper(First[Index]) != CharToUpper(Second[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

// TRUE when the string is addressed to ProbeData: its GUID and NAME fields are ours.
BOOLEAN IsForProbeData(IN CONST CHAR16 *String) {
  // The compared part runs up to and including the '&' before PATH, here 79 + 1 = 80 characters.
  // That '&' rejects a longer name that merely begins with "ProbeData". The PATH field is not
  // compared. mConfigHdr must already be built.
  CONST CHAR16 *Path = StrStr(mConfigHdr, u"&PATH=");
  return SameTextIgnoringCase(String, mConfigHdr, static_cast<UINTN>(Path - mConfigHdr) + 1);
}

EFI_STATUS EFIAPI ProbeExtractConfig(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Request,
                                     OUT EFI_STRING *Progress, OUT EFI_STRING *Results) {
  (VOID)This;
  // Both outputs are written further down, so they are checked before anything else.
  if (Progress == NULL || Results == NULL) {
    ProbeLog("ExtractConfig request=%s -> Invalid Parameter", Shown(Request));
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  *Results = NULL;
  // A null request is let through, since it asks for the whole store. For a foreign one, Progress
  // already points at its start, which marks the whole request as not handled.
  if (Request != NULL && !IsForProbeData(Request)) {
    ProbeLog("ExtractConfig request=%s -> Not Found", Request);
    return EFI_NOT_FOUND;
  }
  // No request, or a ConfigHdr alone, asks for the whole store.
  EFI_STRING ConfigRequest = Request;
  CHAR16 *Built = NULL;
  if (Request == NULL || StrStr(Request, u"&OFFSET=") == NULL) {
    // The added text "&OFFSET=0&WIDTH=8" has 17 characters, so 32 more leave room for it and the
    // terminator.
    UINTN Length = StrLen(mConfigHdr) + 32;
    Built = static_cast<CHAR16 *>(AllocatePool(Length * sizeof(CHAR16)));
    if (Built == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    UnicodeSPrint(Built, Length * sizeof(CHAR16), u"%s&OFFSET=0&WIDTH=%x", mConfigHdr, PROBE_DATA_SIZE);
    ConfigRequest = Built;
  }
  EFI_STRING RoutingProgress = NULL;
  // Reads the requested ranges out of mProbeData and allocates the result string, which passes to
  // the caller through Results.
  EFI_STATUS Status = gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, ConfigRequest, mProbeData,
                                                       PROBE_DATA_SIZE, Results, &RoutingProgress);
  // RoutingProgress points into the string that was converted. If that was the temporary one, it
  // is about to be freed, so Progress is set within the caller's own request instead: its start on
  // failure, its terminator on success. With a null request it stays null.
  if (Built != NULL) {
    FreePool(Built);
    if (Request != NULL) {
      *Progress = EFI_ERROR(Status) ? Request : Request + StrLen(Request);
    }
  } else {
    *Progress = RoutingProgress;
  }
  ProbeLog("ExtractConfig request=%s -> %r results=%s", Shown(Request), Status,
           Shown(EFI_ERROR(Status) ? NULL : *Results));
  return Status;
}

EFI_STATUS EFIAPI ProbeRouteConfig(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Configuration,
                                   OUT EFI_STRING *Progress) {
  (VOID)This;
  if (Configuration == NULL || Progress == NULL) {
    ProbeLog("RouteConfig config=%s -> Invalid Parameter", Shown(Configuration));
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  // Progress already points at the start of the string, so a rejected configuration is reported as
  // unprocessed from the beginning.
  if (!IsForProbeData(Configuration)) {
    ProbeLog("RouteConfig config=%s -> Not Found", Configuration);
    return EFI_NOT_FOUND;
  }
  UINTN Size = PROBE_DATA_SIZE;
  // Writes the values straight into mProbeData, so the next ExtractConfig returns them and the
  // "end" line shows them. Size goes in as the capacity of the block. Progress can be passed on
  // directly, because the caller's own string is converted.
  EFI_STATUS Status = gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Configuration, mProbeData, &Size, Progress);
  ProbeLog("RouteConfig config=%s -> %r", Configuration, Status);
  return Status;
}

// Returns NULL for an action not listed, which tells ProbeCallback to log the number instead.
CONST CHAR8 *ActionName(IN EFI_BROWSER_ACTION Action) {
  switch (Action) {
    case EFI_BROWSER_ACTION_CHANGING: return "CHANGING";
    case EFI_BROWSER_ACTION_CHANGED: return "CHANGED";
    case EFI_BROWSER_ACTION_RETRIEVE: return "RETRIEVE";
    case EFI_BROWSER_ACTION_FORM_OPEN: return "FORM_OPEN";
    case EFI_BROWSER_ACTION_FORM_CLOSE: return "FORM_CLOSE";
    case EFI_BROWSER_ACTION_SUBMITTED: return "SUBMITTED";
    case EFI_BROWSER_ACTION_DEFAULT_STANDARD: return "DEFAULT_STANDARD";
    case EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING: return "DEFAULT_MANUFACTURING";
    default: return NULL;
  }
}

// The value as the type says: numbers and booleans in hex, string and action values by string
// id; other types by name only.
VOID FormatValue(IN UINT8 Type, IN CONST EFI_IFR_TYPE_VALUE *Value, OUT CHAR8 *Text, IN UINTN Size) {
  // Checked first, because each of the listed types below reads a member of the union.
  if (Value == NULL) {
    AsciiSPrint(Text, Size, "type=%d value=(null)", Type);
    return;
  }
  // The type decides which member of the union is valid. Reading a wider one than the browser
  // filled in could log leftover bytes.
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8: AsciiSPrint(Text, Size, "type=%d value=0x%x", Type, Value->u8); return;
    case EFI_IFR_TYPE_NUM_SIZE_16: AsciiSPrint(Text, Size, "type=%d value=0x%x", Type, Value->u16); return;
    case EFI_IFR_TYPE_NUM_SIZE_32: AsciiSPrint(Text, Size, "type=%d value=0x%x", Type, Value->u32); return;
    // A 64-bit value needs the l modifier; plain %x would take only 32 bits.
    case EFI_IFR_TYPE_NUM_SIZE_64: AsciiSPrint(Text, Size, "type=%d value=0x%lx", Type, Value->u64); return;
    case EFI_IFR_TYPE_BOOLEAN: AsciiSPrint(Text, Size, "type=%d value=%d", Type, Value->b); return;
    case EFI_IFR_TYPE_STRING:
    case EFI_IFR_TYPE_ACTION: AsciiSPrint(Text, Size, "type=%d value=0x%x", Type, Value->string); return;
    default: AsciiSPrint(Text, Size, "type=%d value=-", Type); return;
  }
}

// Logs the call and answers by question and action alone. It changes neither the value nor the
// stored data, so a changed checkbox reaches mProbeData only through RouteConfig.
EFI_STATUS EFIAPI ProbeCallback(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN EFI_BROWSER_ACTION Action,
                                IN EFI_QUESTION_ID QuestionId, IN UINT8 Type, IN OUT EFI_IFR_TYPE_VALUE *Value,
                                OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  (VOID)This;
  // Large enough for the longest text, a 64-bit value: "type=3 value=0x" and 16 digits make 31
  // characters.
  CHAR8 ValueText[64];
  FormatValue(Type, Value, ValueText, sizeof(ValueText));
  CHAR8 ActionText[24];
  CONST CHAR8 *Name = ActionName(Action);
  if (Name == NULL) {
    // Name may point into ActionText from here on, so the buffer has to last until the line is
    // logged.
    AsciiSPrint(ActionText, sizeof(ActionText), "0x%x", Action);
    Name = ActionText;
  }
  // These are the three questions that carry the callback flag. The number and the reference have
  // none, so a call for either would be logged and answered EFI_UNSUPPORTED, as would FORM_OPEN
  // for the toggle.
  BOOLEAN Ours = QuestionId == QID_TOGGLE || QuestionId == QID_ACTION || QuestionId == QID_SECOND_TOGGLE;
  EFI_STATUS Status = Ours && (Action == EFI_BROWSER_ACTION_CHANGING || Action == EFI_BROWSER_ACTION_CHANGED)
                          ? EFI_SUCCESS
                          : EFI_UNSUPPORTED;
  // The pointer is tested before it is read, so a call without a request field still gets its
  // line. Otherwise the incoming value is logged as the browser passed it.
  if (ActionRequest == NULL) {
    ProbeLog("Callback action=%a qid=0x%04x %a request=(null) -> %r", Name, QuestionId, ValueText, Status);
  } else {
    ProbeLog("Callback action=%a qid=0x%04x %a request=%d -> %r", Name, QuestionId, ValueText, *ActionRequest,
             Status);
  }
  return Status;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {ProbeExtractConfig, ProbeRouteConfig, ProbeCallback};

// Prints all eight bytes. The lines before and after SendForm together show what the browser
// stored during the session.
VOID LogData(IN CONST CHAR8 *When) {
  ProbeLog("%a data=%02x %02x %02x %02x %02x %02x %02x %02x", When, mProbeData[0], mProbeData[1], mProbeData[2],
           mProbeData[3], mProbeData[4], mProbeData[5], mProbeData[6], mProbeData[7]);
}

}  // namespace

// Publishes the driver side, shows the form, then takes everything down in reverse: package list,
// protocols, header string. The handlers run only from inside the browser's calls, so the globals
// they use must be ready before and remain until after.
EFI_STATUS EFIAPI BrowserProbeMain(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  (VOID)SystemTable;
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, reinterpret_cast<VOID **>(&Browser));
  if (EFI_ERROR(Status) || gHiiConfigRouting == NULL) {
    ProbeLog("start -> no form browser or config routing: %r", Status);
    // If the browser was found and only config routing is missing, Status still says success, so
    // an error is supplied here.
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // Built before the protocols are installed, because ExtractConfig and RouteConfig read
  // mConfigHdr without a null check.
  mConfigHdr = BuildConfigHdr();
  if (mConfigHdr == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ProbeLog("start hdr=%s", mConfigHdr);

  // A null handle makes the boot services create a new one for the two protocols.
  EFI_HANDLE DriverHandle = NULL;
  Status = gBS->InstallMultipleProtocolInterfaces(&DriverHandle, &gEfiDevicePathProtocolGuid,
                                                  const_cast<PROBE_DEVICE_PATH *>(&mDevicePath),
                                                  &gEfiHiiConfigAccessProtocolGuid, &mConfigAccess, NULL);
  if (EFI_ERROR(Status)) {
    ProbeLog("start -> InstallMultipleProtocolInterfaces %r", Status);
    return Status;
  }
  // The list of packages ends with NULL. Passing DriverHandle ties the formset to the
  // configuration access installed on that handle, which is how the browser finds the three
  // handlers.
  EFI_HII_HANDLE HiiHandle = HiiAddPackages(&mPackageListGuid, DriverHandle, &mStrings, &mForms, NULL);
  if (HiiHandle == NULL) {
    ProbeLog("start -> HiiAddPackages failed");
    // Does not return here, so that the protocols are still uninstalled and the header freed
    // below.
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    LogData("start");
    EFI_BROWSER_ACTION_REQUEST ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
    // Returns only when the user leaves the browser. Form id 0 starts at the formset's first form,
    // and the null argument leaves the screen size to the browser.
    Status = Browser->SendForm(Browser, &HiiHandle, 1, &mFormsetGuid, 0, NULL, &ActionRequest);
    ProbeLog("SendForm -> %r request=%d", Status, ActionRequest);
    LogData("end");
    // Removed while the driver handle still has its protocols, so the database does not keep a
    // formset whose handlers are gone.
    HiiRemovePackages(HiiHandle);
  }
  // Takes the same interface pointers as the installation, since a protocol is removed only if its
  // pointer matches.
  gBS->UninstallMultipleProtocolInterfaces(DriverHandle, &gEfiDevicePathProtocolGuid,
                                           const_cast<PROBE_DEVICE_PATH *>(&mDevicePath),
                                           &gEfiHiiConfigAccessProtocolGuid, &mConfigAccess, NULL);
  FreePool(mConfigHdr);
  return Status;
}
