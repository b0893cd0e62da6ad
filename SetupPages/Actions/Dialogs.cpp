// Message boxes and the "Current Setting" editor on the platform's setup dialog service.
#include "Dialogs.h"

#include "SetupForms.h"
#include "SetupPages.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// The editor's layout: a setting line longer than this is split, the value part going onto
// indented lines of at most this many characters each.
#define EDIT_LINE_CHARS 90
#define EDIT_PIECE_INDENT u"    "
#define EDIT_PIECE_INDENT_CHARS 4
// Prompt, blank, setting line, the pieces, blank, hint.
#define EDIT_WINDOW_LINES (5 + SETUP_EDIT_MAX_PIECES)

SETUP_DIALOG_PROTOCOL *mSetupDialog = NULL;

// The dialog service, located once.
STATIC EFI_STATUS LocateSetupDialog(OUT SETUP_DIALOG_PROTOCOL **Dialog) {
  if (mSetupDialog == NULL) {
    SETUP_DIALOG_PROTOCOL *Found = NULL;
    EFI_STATUS Status = gBS->LocateProtocol(&gSetupDialogProtocolGuid, NULL, (VOID **)&Found);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Found == NULL) {
      return EFI_NOT_FOUND;
    }
    mSetupDialog = Found;
  }
  *Dialog = mSetupDialog;
  return EFI_SUCCESS;
}

EFI_STATUS AppendPackageString(IN OUT CHAR16 **Lines, IN OUT UINTN *Count, IN EFI_STRING_ID StringId) {
  if (Lines == NULL || Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Count >= DIALOG_MESSAGE_LINES_MAX) {
    return EFI_OUT_OF_RESOURCES;
  }
  Lines[*Count] = GetSharedSetupString(StringId);
  if (Lines[*Count] == NULL) {
    return EFI_NOT_FOUND;
  }
  (*Count)++;
  return EFI_SUCCESS;
}

// Frees a NULL-terminated array of line records and their texts, then the array.
STATIC VOID FreeDialogLines(IN DIALOG_LINE **Lines, IN BOOLEAN FreeTexts) {
  if (Lines == NULL) {
    return;
  }
  for (UINTN Index = 0; Lines[Index] != NULL; Index++) {
    if (FreeTexts && Lines[Index]->Text != NULL) {
      FreePool((VOID *)Lines[Index]->Text);
    }
    FreePool(Lines[Index]);
  }
  FreePool(Lines);
}

EFI_STATUS EFIAPI ShowMessageBox(IN UINT16 TitleId, IN UINT8 Flag1, IN UINT8 Flag2, IN UINT16 ButtonId,
                                 IN UINTN LineCount, ...) {
  if (LineCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  SETUP_DIALOG_PROTOCOL *Dialog = NULL;
  EFI_STATUS Status = LocateSetupDialog(&Dialog);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (LineCount > MAX_UINTN / sizeof(DIALOG_LINE *) - 1) {
    return EFI_OUT_OF_RESOURCES;
  }

  DIALOG_LINE **Lines = (DIALOG_LINE **)AllocateZeroPool((LineCount + 1) * sizeof(DIALOG_LINE *));
  DIALOG_BUTTON **Buttons = (DIALOG_BUTTON **)AllocateZeroPool(2 * sizeof(DIALOG_BUTTON *));
  CHAR16 *Title = NULL;
  if (Lines == NULL || Buttons == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Done;
  }
  Title = GetSharedSetupString(TitleId);

  {
    VA_LIST Marker;
    VA_START(Marker, LineCount);
    for (UINTN Index = 0; Index < LineCount && !EFI_ERROR(Status); Index++) {
      EFI_STRING_ID LineId = (EFI_STRING_ID)(VA_ARG(Marker, UINTN) & 0xFFFF);
      DIALOG_LINE *Line = (DIALOG_LINE *)AllocateZeroPool(sizeof(DIALOG_LINE));
      if (Line == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Lines[Index] = Line;
      Line->Kind = DIALOG_LINE_KIND_NORMAL;
      Line->Text = GetSharedSetupString(LineId);
      if (Line->Text == NULL) {
        Status = EFI_NOT_FOUND;
      }
    }
    if (ButtonId == 0 && !EFI_ERROR(Status)) {
      ButtonId = (UINT16)(VA_ARG(Marker, UINTN) & 0xFFFF);
    }
    VA_END(Marker);
  }
  if (EFI_ERROR(Status)) {
    goto Done;
  }

  Buttons[0] = (DIALOG_BUTTON *)AllocateZeroPool(sizeof(DIALOG_BUTTON));
  if (Buttons[0] == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Done;
  }
  Buttons[0]->Text = GetSharedSetupString(ButtonId);
  if (Buttons[0]->Text == NULL) {
    Status = EFI_NOT_FOUND;
    goto Done;
  }

  {
    UINT64 Selection = 0;
    Status = Dialog->MessageBox(Title, 0, Lines, Buttons, 0, 1, 0, 0, &Selection, Flag1, Flag2, 1);
  }

Done:
  FreeDialogLines(Lines, TRUE);
  if (Buttons != NULL) {
    if (Buttons[0] != NULL) {
      if (Buttons[0]->Text != NULL) {
        FreePool((VOID *)Buttons[0]->Text);
      }
      FreePool(Buttons[0]);
    }
    FreePool(Buttons);
  }
  if (Title != NULL) {
    FreePool(Title);
  }
  return Status;
}

// TRUE when the first Length characters hold something other than spaces.
STATIC BOOLEAN HasNonSpace(IN CONST CHAR16 *Text, IN UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] != u' ') {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS EditSetupString(IN OUT CHAR16 *Value, IN UINT16 MaxChars, IN CONST CHAR16 *Prompt,
                           IN UINT8 ShowClearHint) {
  if (Prompt == NULL) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Value == NULL || MaxChars < 2 || MaxChars > SETUP_EDIT_MAX_CHARS) {
    return EFI_INVALID_PARAMETER;
  }
  SETUP_DIALOG_PROTOCOL *Dialog = NULL;
  EFI_STATUS Status = LocateSetupDialog(&Dialog);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Texts the window shares: the blank title and empty lines, the prefix, the hint.
  CHAR16 *Blank = GetSharedSetupString(STR_EMPTY);
  CHAR16 *Prefix = GetSharedSetupString(STR_CURRENT_SETTING);
  CHAR16 *Hint = ShowClearHint != 0 ? GetSharedSetupString(STR_CLEAR_SETTING_HINT) : NULL;
  UINTN SettingChars = (UINTN)MaxChars + 20;
  CHAR16 *Setting = (CHAR16 *)AllocateZeroPool(SettingChars * sizeof(CHAR16));
  CHAR16 *Pieces[SETUP_EDIT_MAX_PIECES] = {};
  DIALOG_LINE **Lines = (DIALOG_LINE **)AllocateZeroPool((EDIT_WINDOW_LINES + 1) * sizeof(DIALOG_LINE *));
  CHAR16 *Text = NULL;
  UINTN LineCount = 0;
  if (Setting == NULL || Lines == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Done;
  }

  {
    // The setting line: the prefix and a space (nothing when the language lacks the prefix).
    UINTN PrefixChars = 0;
    if (Prefix != NULL) {
      UINTN Length = StrnLenS(Prefix, SettingChars - 2);
      CopyMem(Setting, Prefix, Length * sizeof(CHAR16));
      Setting[Length] = u' ';
      PrefixChars = Length + 1;
    }

    // A field of ASCII blanks reads as U+2020 characters: show and keep it as one space.
    if (Value[0] == (CHAR16)0x2020) {
      Value[0] = u' ';
      Value[1] = CHAR_NULL;
    }

    // Without a terminator inside the field, all but its last character is shown.
    UINTN ValueChars = StrnLenS(Value, MaxChars);
    if (ValueChars == MaxChars) {
      ValueChars = MaxChars - 1;
    } else if (!HasNonSpace(Value, ValueChars)) {
      ValueChars = 0;
    }
    if (PrefixChars + ValueChars > SettingChars - 1) {
      ValueChars = 0;
    }
    CopyMem(Setting + PrefixChars, Value, ValueChars * sizeof(CHAR16));

    // A long setting: the value on indented lines of nearly equal length under the bare prefix.
    UINTN PieceCount = 0;
    if (PrefixChars + ValueChars > EDIT_LINE_CHARS) {
      PieceCount = (ValueChars + EDIT_LINE_CHARS - 1) / EDIT_LINE_CHARS;
      UINTN Offset = PrefixChars;
      for (UINTN Piece = 0; Piece < PieceCount; Piece++) {
        UINTN Length = ValueChars / PieceCount + (Piece < ValueChars % PieceCount ? 1 : 0);
        Pieces[Piece] = (CHAR16 *)AllocateZeroPool((EDIT_PIECE_INDENT_CHARS + EDIT_LINE_CHARS + 1) * sizeof(CHAR16));
        if (Pieces[Piece] == NULL) {
          Status = EFI_OUT_OF_RESOURCES;
          goto Done;
        }
        CopyMem(Pieces[Piece], EDIT_PIECE_INDENT, EDIT_PIECE_INDENT_CHARS * sizeof(CHAR16));
        CopyMem(Pieces[Piece] + EDIT_PIECE_INDENT_CHARS, Setting + Offset, Length * sizeof(CHAR16));
        Offset += Length;
      }
      ZeroMem(Setting + PrefixChars, (SettingChars - PrefixChars) * sizeof(CHAR16));
    }

    // The window: prompt, blank, setting, pieces, blank, hint (or blank).
    CONST CHAR16 *Texts[EDIT_WINDOW_LINES];
    UINT8 Kinds[EDIT_WINDOW_LINES] = {};
    Texts[LineCount++] = Prompt;
    Texts[LineCount++] = Blank;
    Texts[LineCount++] = Setting;
    for (UINTN Piece = 0; Piece < PieceCount; Piece++) {
      Texts[LineCount++] = Pieces[Piece];
    }
    Texts[LineCount++] = Blank;
    if (ShowClearHint != 0) {
      Kinds[LineCount] = DIALOG_LINE_KIND_HINT;
      Texts[LineCount++] = Hint;
    } else {
      Texts[LineCount++] = Blank;
    }
    for (UINTN Index = 0; Index < LineCount; Index++) {
      Lines[Index] = (DIALOG_LINE *)AllocateZeroPool(sizeof(DIALOG_LINE));
      if (Lines[Index] == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        goto Done;
      }
      Lines[Index]->Kind = Kinds[Index];
      Lines[Index]->Text = Texts[Index];
    }
  }

  {
    UINT16 Length = 0;
    Status = Dialog->ReadString(Blank, 0, Lines, 0, (UINT16)(MaxChars - 1), &Length, &Text);
    if (Status == EFI_SUCCESS && Length != 0 && Text != NULL) {
      // Never more than typed, than the text holds, or than the field takes with its terminator.
      UINTN Typed = StrnLenS(Text, MIN((UINTN)Length, (UINTN)MaxChars - 1));
      ZeroMem(Value, (UINTN)MaxChars * sizeof(CHAR16));
      if (!(Length == 1 && Typed == 1 && Text[0] == u' ')) {
        CopyMem(Value, Text, Typed * sizeof(CHAR16));
      }
    }
  }

Done:
  // The line records only: their texts are the strings and buffers released below.
  FreeDialogLines(Lines, FALSE);
  for (UINTN Piece = 0; Piece < SETUP_EDIT_MAX_PIECES; Piece++) {
    if (Pieces[Piece] != NULL) {
      FreePool(Pieces[Piece]);
    }
  }
  if (Text != NULL) {
    FreePool(Text);
  }
  if (Setting != NULL) {
    FreePool(Setting);
  }
  if (Hint != NULL) {
    FreePool(Hint);
  }
  if (Prefix != NULL) {
    FreePool(Prefix);
  }
  if (Blank != NULL) {
    FreePool(Blank);
  }
  return Status;
}
