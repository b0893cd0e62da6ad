// Vendor GUIDs of the setup variables and of the manufacturing variables.
#pragma once
#include <Uefi/UefiBaseType.h>

#define SETUP_VARIABLE_GUID \
  { 0xfb3b9ece, 0x4aba, 0x4933, { 0xb4, 0x9d, 0xb4, 0xd6, 0x7d, 0x89, 0x23, 0x51 } }
#define MANUFACTURING_VARIABLE_GUID \
  { 0x20ab3eb1, 0x3c8f, 0x4a4c, { 0xb8, 0x7e, 0x37, 0x24, 0x26, 0x06, 0x6d, 0x97 } }

// The date the machine was built, written by the factory ("BornOnDate": 8 ASCII digits YYYYMMDD).
#define BORN_ON_DATE_VARIABLE_GUID \
  { 0x8c372886, 0xd814, 0x4e20, { 0xa7, 0xc9, 0x88, 0xf1, 0xa7, 0x62, 0x95, 0xfa } }

extern EFI_GUID gSetupVariableGuid;
extern EFI_GUID gManufacturingVariableGuid;
extern EFI_GUID gBornOnDateVariableGuid;
