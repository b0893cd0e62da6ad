// ConsoleBoxLib: a framed text box in the middle of ConOut and a blocking key read from ConIn: what the
// platform's own small dialogs (restart confirmation, update report, diagnostics) draw with; the
// setup and password dialogs read their keys with it.
#pragma once
#include <Uefi.h>

// Draws Lines (no line breaks inside) framed, centred, white on blue; lines wider than the
// screen are cut. Leaves the attribute as it found it.
VOID DrawConsoleBox(IN CONST CHAR16 *CONST *Lines, IN UINTN LineCount);
// Waits for the next key. An error when ConIn cannot deliver one (no key can come), EFI_UNSUPPORTED
// without a ConIn.
EFI_STATUS ReadConsoleKey(OUT EFI_INPUT_KEY *Key);
