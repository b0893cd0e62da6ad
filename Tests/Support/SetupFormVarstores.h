// The buffer varstores that the setup formsets of this build declare, once each, from the
// generated varstore table (a target using this compiles SETUP_VARSTORE_TABLE_SOURCES and
// includes SETUP_FORMS_INCLUDE_DIR).
#pragma once

#include "ConfigRouting.h"
#include "SetupVarstoreTable.h"

#include <Uefi/UefiInternalFormRepresentation.h>

#include <vector>

inline std::vector<EMU_HII_VARSTORE> SetupFormVarstores() {
  std::vector<EMU_HII_VARSTORE> Varstores;
  for (const SETUP_VARSTORE_ENTRY &Entry : gSetupVarstoreTable) {
    EMU_HII_VARSTORE Varstore;
    Varstore.OpCode = EFI_IFR_VARSTORE_OP;
    Varstore.Guid = Entry.Guid;
    Varstore.Name = Entry.Name;
    Varstore.Id = Entry.VarStoreId;
    Varstore.Size = Entry.Size;
    Varstores.push_back(Varstore);
  }
  return Varstores;
}
