// What the browser's files share and nobody else uses.
#pragma once

#include "FormBrowser.h"

// The driver handle a package list was registered with, and the ConfigAccess on it (NULL when
// the list has none).
EFI_HANDLE EmuBrowserDriverHandle(EMU_BOOT &Boot, EFI_HII_HANDLE HiiHandle);
EFI_HII_CONFIG_ACCESS_PROTOCOL *EmuBrowserConfigAccess(EMU_BOOT &Boot, EFI_HII_HANDLE HiiHandle);

// Appends the elements of a load of Size bytes ("&OFFSET=0&WIDTH=SSSS", as OVMF asks).
void EmuBrowserAppendLoadRequest(std::u16string &Request, size_t Size);

// Installs EFI_FORM_BROWSER2_PROTOCOL for Engine, and finds the engine behind it
// (BrowserSession.cpp).
void EmuBrowserInstallProtocol(EMU_FORM_BROWSER &Engine);
EMU_FORM_BROWSER *EmuBrowserFromProtocol(const EFI_FORM_BROWSER2_PROTOCOL *Protocol);

// Adds to Storage.Changed the questions of Formset stored in Store's bytes [Offset, Offset+Width).
void EmuBrowserMarkChanged(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store,
                           EMU_BROWSER_STORAGE &Storage, size_t Offset, size_t Width);

inline UINT64 EmuBrowserWidthMask(UINT8 Width) { return Width >= 8 ? ~0ull : ((1ull << (8 * Width)) - 1); }

// Date and time values travel as their record bytes, little-endian in a UINT64.
inline UINT64 EmuBrowserDateValue(const EFI_TIME &Time) {
  return (UINT64)Time.Year | (UINT64)Time.Month << 16 | (UINT64)Time.Day << 24;
}
inline UINT64 EmuBrowserTimeValue(const EFI_TIME &Time) {
  return (UINT64)Time.Hour | (UINT64)Time.Minute << 8 | (UINT64)Time.Second << 16;
}
