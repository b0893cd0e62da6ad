// HII font protocol: renders strings and glyphs into bitmaps with the database's fonts.
#pragma once
#include <Uefi/UefiSpec.h>
#include <Uefi/UefiHii.h>
#include <Uefi/Protocol/GraphicsOutput.h>

#define EFI_HII_FONT_PROTOCOL_GUID \
  { 0xe9ca4775, 0x8657, 0x47fc, { 0x97, 0xe7, 0x7e, 0xd6, 0x5a, 0x08, 0x43, 0x24 } }

typedef struct _EFI_HII_FONT_PROTOCOL EFI_HII_FONT_PROTOCOL;

typedef VOID *EFI_FONT_HANDLE;
typedef UINT32 EFI_HII_OUT_FLAGS;
typedef UINT32 EFI_FONT_INFO_MASK;

#define EFI_HII_OUT_FLAG_CLIP 0x00000001
#define EFI_HII_OUT_FLAG_WRAP 0x00000002
#define EFI_HII_OUT_FLAG_CLIP_CLEAN_Y 0x00000004
#define EFI_HII_OUT_FLAG_CLIP_CLEAN_X 0x00000008
#define EFI_HII_OUT_FLAG_TRANSPARENT 0x00000010
#define EFI_HII_IGNORE_IF_NO_GLYPH 0x00000020
#define EFI_HII_IGNORE_LINE_BREAK 0x00000040
#define EFI_HII_DIRECT_TO_SCREEN 0x00000080

#define EFI_FONT_INFO_SYS_FONT 0x00000001
#define EFI_FONT_INFO_SYS_SIZE 0x00000002
#define EFI_FONT_INFO_SYS_STYLE 0x00000004
#define EFI_FONT_INFO_SYS_FORE_COLOR 0x00000010
#define EFI_FONT_INFO_SYS_BACK_COLOR 0x00000020
#define EFI_FONT_INFO_RESIZE 0x00001000
#define EFI_FONT_INFO_RESTYLE 0x00002000
#define EFI_FONT_INFO_ANY_FONT 0x00010000
#define EFI_FONT_INFO_ANY_SIZE 0x00020000
#define EFI_FONT_INFO_ANY_STYLE 0x00040000

#define EFI_HII_FONT_STYLE_NORMAL 0x00000000
#define EFI_HII_FONT_STYLE_BOLD 0x00000001
#define EFI_HII_FONT_STYLE_ITALIC 0x00000002
#define EFI_HII_FONT_STYLE_EMBOSS 0x00010000
#define EFI_HII_FONT_STYLE_OUTLINE 0x00020000
#define EFI_HII_FONT_STYLE_SHADOW 0x00040000
#define EFI_HII_FONT_STYLE_UNDERLINE 0x00080000
#define EFI_HII_FONT_STYLE_DBL_UNDER 0x00100000

// A font by name, size and style; the name is NUL-terminated and may run past the struct.
typedef struct {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  CHAR16 FontName[1];
} EFI_FONT_INFO;
static_assert(OFFSET_OF(EFI_FONT_INFO, FontName) == 6, "EFI_FONT_INFO");

typedef struct {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL ForegroundColor;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL BackgroundColor;
  EFI_FONT_INFO_MASK FontInfoMask;
  EFI_FONT_INFO FontInfo;
} EFI_FONT_DISPLAY_INFO;
static_assert(OFFSET_OF(EFI_FONT_DISPLAY_INFO, FontInfo) == 12, "EFI_FONT_DISPLAY_INFO");

typedef struct {
  UINT16 Width;
  UINT16 Height;
  union {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Bitmap;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Screen;
  } Image;
} EFI_IMAGE_OUTPUT;
static_assert(OFFSET_OF(EFI_IMAGE_OUTPUT, Image) == 8, "EFI_IMAGE_OUTPUT");

typedef struct {
  UINTN StartIndex;
  UINTN EndIndex;
  UINTN LineHeight;
  UINTN LineWidth;
  UINTN BaselineOffset;
} EFI_HII_ROW_INFO;
static_assert(sizeof(EFI_HII_ROW_INFO) == 5 * sizeof(UINTN), "EFI_HII_ROW_INFO");

typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_TO_IMAGE)(IN CONST EFI_HII_FONT_PROTOCOL *This, IN EFI_HII_OUT_FLAGS Flags,
                                                    IN CONST EFI_STRING String,
                                                    IN CONST EFI_FONT_DISPLAY_INFO *StringInfo OPTIONAL,
                                                    IN OUT EFI_IMAGE_OUTPUT **Blt, IN UINTN BltX, IN UINTN BltY,
                                                    OUT EFI_HII_ROW_INFO **RowInfoArray OPTIONAL,
                                                    OUT UINTN *RowInfoArraySize OPTIONAL,
                                                    OUT UINTN *ColumnInfoArray OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_ID_TO_IMAGE)(IN CONST EFI_HII_FONT_PROTOCOL *This, IN EFI_HII_OUT_FLAGS Flags,
                                                       IN EFI_HII_HANDLE PackageList, IN EFI_STRING_ID StringId,
                                                       IN CONST CHAR8 *Language,
                                                       IN CONST EFI_FONT_DISPLAY_INFO *StringInfo OPTIONAL,
                                                       IN OUT EFI_IMAGE_OUTPUT **Blt, IN UINTN BltX, IN UINTN BltY,
                                                       OUT EFI_HII_ROW_INFO **RowInfoArray OPTIONAL,
                                                       OUT UINTN *RowInfoArraySize OPTIONAL,
                                                       OUT UINTN *ColumnInfoArray OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_GLYPH)(IN CONST EFI_HII_FONT_PROTOCOL *This, IN CHAR16 Char,
                                              IN CONST EFI_FONT_DISPLAY_INFO *StringInfo,
                                              OUT EFI_IMAGE_OUTPUT **Blt, OUT UINTN *Baseline OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_FONT_INFO)(IN CONST EFI_HII_FONT_PROTOCOL *This,
                                                  IN OUT EFI_FONT_HANDLE *FontHandle,
                                                  IN CONST EFI_FONT_DISPLAY_INFO *StringInfoIn OPTIONAL,
                                                  OUT EFI_FONT_DISPLAY_INFO **StringInfoOut,
                                                  IN CONST EFI_STRING String OPTIONAL);

struct _EFI_HII_FONT_PROTOCOL {
  EFI_HII_STRING_TO_IMAGE StringToImage;
  EFI_HII_STRING_ID_TO_IMAGE StringIdToImage;
  EFI_HII_GET_GLYPH GetGlyph;
  EFI_HII_GET_FONT_INFO GetFontInfo;
};
static_assert(sizeof(EFI_HII_FONT_PROTOCOL) == 4 * sizeof(VOID *), "EFI_HII_FONT_PROTOCOL");

extern EFI_GUID gEfiHiiFontProtocolGuid;
