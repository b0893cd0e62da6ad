// What the `setup-emu hii` commands print and write, for the command and its tests.
#pragma once

#include "HiiDatabase.h"

#include <string>
#include <vector>

// Every package list through ExportPackageLists (NULL handle); empty on failure.
std::vector<UINT8> EmuHiiExportAll(EFI_HII_DATABASE_PROTOCOL *Database);
// `hii list`: per package list its number, GUID (and name), the titles of its formsets, the
// image that added it and its driver handle (named as the boot log names handles), its length and
// its package types; then per package its type and length (string packages also their language
// and string count).
std::string EmuHiiListText(EMU_BOOT &Boot, EMU_HII_DATABASE &Database);
// `hii export DIR`: listNN-GUID.bin per package list and listNN-GUID-pkgMM-TYPE.bin per package.
bool EmuHiiExportFiles(EMU_HII_DATABASE &Database, const std::string &Directory, std::string &Error);
// `hii dump`: each package list with its string packages and form packages printed by the
// package dumpers; forms show the English texts of their strings.
std::string EmuHiiDumpText(EMU_HII_DATABASE &Database);
int EmuHiiCommand(const std::vector<std::string> &Args);
