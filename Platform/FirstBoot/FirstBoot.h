// Internal interfaces of the first-boot step: it creates every setup variable the forms declare
// that does not exist yet, so that the browser and the drivers find each one at its full size.
#pragma once
#include <Uefi.h>
#include <Guid/MachineIdentityBlock.h>

#include "SetupVarstoreTable.h"

// Every variable FirstBoot creates gets these: kept across resets, readable by the OS.
#define FIRST_BOOT_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

EFI_STATUS EFIAPI FirstBootEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// TRUE for a variable that a driver creates or writes itself with attributes of its own; the
// first-boot step never creates it.
BOOLEAN IsDriverOwnedVariable(IN CONST CHAR16 *Name);

// The identity the factory programmed (host: the machine profile's block; firmware builds: the
// demonstration identity). On the host without a block: an unprogrammed machine (blank texts,
// no UUID assigned, no SMBIOS UUID chosen, no factory flags).
VOID GetMachineIdentity(OUT MACHINE_IDENTITY_BLOCK *Block);

// The part of Block that is the first contents of variable (Name, Guid), as large as its
// varstore; NULL when the variable is not an identity variable.
CONST UINT8 *IdentityContents(IN CONST MACHINE_IDENTITY_BLOCK *Block, IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid);

// TRUE for a variable that holds what the factory programmed (the machine's identity), which
// only the factory writes: no defaults ever replace it.
BOOLEAN IsIdentityVariable(IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid);

// Creates each missing variable of the table; returns the first failure (the rest are still
// created), EFI_SUCCESS when nothing failed.
EFI_STATUS CreateMissingSetupVariables(VOID);
