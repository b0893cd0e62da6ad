// The buffer varstores that the setup formsets of this build declare, read from their compiled
// form packages (a target using this compiles SETUP_FORMS_SOURCES and includes
// SETUP_FORMS_INCLUDE_DIR).
#pragma once

#include "ConfigRouting.h"
#include "SetupFormPackages.h"

#include <Uefi/UefiInternalFormRepresentation.h>

#include <cstring>
#include <vector>

inline std::vector<EMU_HII_VARSTORE> SetupFormVarstores() {
  std::vector<EMU_HII_VARSTORE> Varstores;
  const UINT8 *Arrays[] = {SETUP_MAIN_FORM_PACKAGE, SETUP_SECURITY_FORM_PACKAGE, SETUP_ADVANCED_FORM_PACKAGE,
                           SETUP_UEFI_DRIVERS_FORM_PACKAGE};
  for (const UINT8 *Array : Arrays) {
    if (Array == nullptr) {
      continue;
    }
    UINT32 Length = 0;  // the array's own length comes first, then the package
    std::memcpy(&Length, Array, sizeof(Length));
    for (const EMU_HII_VARSTORE &Varstore : EmuHiiFormPackageVarstores(Array + sizeof(Length), Length - sizeof(Length))) {
      if (Varstore.OpCode != EFI_IFR_VARSTORE_NAME_VALUE_OP) {
        Varstores.push_back(Varstore);
      }
    }
  }
  return Varstores;
}
