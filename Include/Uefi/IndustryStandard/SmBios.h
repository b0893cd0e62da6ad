// SMBIOS structures (DMTF SMBIOS 3.x): the structure header, the
// 64-bit entry point and the formatted areas of the record types this firmware builds or reads.
// Multi-byte fields are little endian; string fields hold string numbers (1-based, 0 = none).
#pragma once
#include <Uefi/UefiBaseType.h>

typedef UINT8 SMBIOS_TABLE_STRING;
typedef UINT16 SMBIOS_HANDLE;
typedef UINT8 SMBIOS_TYPE;

#define SMBIOS_HANDLE_PI_RESERVED 0xFFFE
#define SMBIOS_TYPE_BIOS_INFORMATION 0
#define SMBIOS_TYPE_SYSTEM_INFORMATION 1
#define SMBIOS_TYPE_BASEBOARD_INFORMATION 2
#define SMBIOS_TYPE_SYSTEM_ENCLOSURE 3
#define SMBIOS_TYPE_PROCESSOR_INFORMATION 4
#define SMBIOS_TYPE_CACHE_INFORMATION 7
#define SMBIOS_TYPE_OEM_STRINGS 11
#define SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION 13
#define SMBIOS_TYPE_PHYSICAL_MEMORY_ARRAY 16
#define SMBIOS_TYPE_MEMORY_DEVICE 17
#define SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS 19
#define SMBIOS_TYPE_PORTABLE_BATTERY 22
#define SMBIOS_TYPE_END_OF_TABLE 127

#pragma pack(push, 1)

typedef struct {
  SMBIOS_TYPE Type;
  UINT8 Length;  // of the formatted area, header included
  SMBIOS_HANDLE Handle;
} SMBIOS_STRUCTURE;
static_assert(sizeof(SMBIOS_STRUCTURE) == 4, "SMBIOS_STRUCTURE");

// The 64-bit entry point found through the SMBIOS 3.x configuration table.
typedef struct {
  UINT8 AnchorString[5];  // "_SM3_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;  // 0x18
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision;  // 1
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
} SMBIOS_TABLE_3_0_ENTRY_POINT;
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 24, "SMBIOS_TABLE_3_0_ENTRY_POINT");
static_assert(OFFSET_OF(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 12, "entry point");
static_assert(OFFSET_OF(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 16, "entry point");

// The 32-bit entry point found through the SMBIOS 2.x configuration table.
typedef struct {
  UINT8 AnchorString[4];  // "_SM_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchorString[5];  // "_DMI_"
  UINT8 IntermediateChecksum;
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8 SmbiosBcdRevision;
} SMBIOS_TABLE_ENTRY_POINT;
static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 31, "SMBIOS_TABLE_ENTRY_POINT");
static_assert(OFFSET_OF(SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 24, "entry point");

// Type 0
typedef struct {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Vendor;
  SMBIOS_TABLE_STRING BiosVersion;
  UINT16 BiosSegment;
  SMBIOS_TABLE_STRING BiosReleaseDate;
  UINT8 BiosSize;  // 64 KiB units minus one; 0xFF: see ExtendedBiosSize
  UINT64 BiosCharacteristics;
  UINT8 BIOSCharacteristicsExtensionBytes[2];
  UINT8 SystemBiosMajorRelease;
  UINT8 SystemBiosMinorRelease;
  UINT8 EmbeddedControllerFirmwareMajorRelease;
  UINT8 EmbeddedControllerFirmwareMinorRelease;
  UINT16 ExtendedBiosSize;  // bits 13:0 size, bits 15:14 unit (00 MiB, 01 GiB)
} SMBIOS_TABLE_TYPE0;
static_assert(sizeof(SMBIOS_TABLE_TYPE0) == 26, "SMBIOS_TABLE_TYPE0");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE0, BiosSegment) == 6, "type 0");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE0, BiosReleaseDate) == 8, "type 0");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE0, BiosSize) == 9, "type 0");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE0, BiosCharacteristics) == 10, "type 0");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE0, BIOSCharacteristicsExtensionBytes) == 18, "type 0");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE0, SystemBiosMajorRelease) == 20, "type 0");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE0, EmbeddedControllerFirmwareMajorRelease) == 22, "type 0");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE0, ExtendedBiosSize) == 24, "type 0");

// Type 1
typedef struct {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING ProductName;
  SMBIOS_TABLE_STRING Version;
  SMBIOS_TABLE_STRING SerialNumber;
  UINT8 Uuid[16];  // as stored: the first three fields little endian
  UINT8 WakeUpType;
  SMBIOS_TABLE_STRING SKUNumber;
  SMBIOS_TABLE_STRING Family;
} SMBIOS_TABLE_TYPE1;
static_assert(sizeof(SMBIOS_TABLE_TYPE1) == 27, "SMBIOS_TABLE_TYPE1");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE1, Uuid) == 8, "type 1");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE1, WakeUpType) == 24, "type 1");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE1, SKUNumber) == 25, "type 1");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE1, Family) == 26, "type 1");

// Type 2, with room for one contained object handle.
typedef struct {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING ProductName;
  SMBIOS_TABLE_STRING Version;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  UINT8 FeatureFlag;
  SMBIOS_TABLE_STRING LocationInChassis;
  UINT16 ChassisHandle;
  UINT8 BoardType;
  UINT8 NumberOfContainedObjectHandles;
  UINT16 ContainedObjectHandles[1];
} SMBIOS_TABLE_TYPE2;
static_assert(sizeof(SMBIOS_TABLE_TYPE2) == 17, "SMBIOS_TABLE_TYPE2");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE2, FeatureFlag) == 9, "type 2");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE2, LocationInChassis) == 10, "type 2");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE2, ChassisHandle) == 11, "type 2");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE2, BoardType) == 13, "type 2");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE2, NumberOfContainedObjectHandles) == 14, "type 2");

// Type 3, without contained elements (count 0), so the SKU number follows at once.
typedef struct {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Manufacturer;
  UINT8 Type;
  SMBIOS_TABLE_STRING Version;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  UINT8 BootupState;
  UINT8 PowerSupplyState;
  UINT8 ThermalState;
  UINT8 SecurityStatus;
  UINT8 OemDefined[4];
  UINT8 Height;
  UINT8 NumberofPowerCords;
  UINT8 ContainedElementCount;
  UINT8 ContainedElementRecordLength;
  SMBIOS_TABLE_STRING SKUNumber;
  UINT8 Reserved[2];
} SMBIOS_TABLE_TYPE3;
static_assert(sizeof(SMBIOS_TABLE_TYPE3) == 24, "SMBIOS_TABLE_TYPE3");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE3, Type) == 5, "type 3");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE3, BootupState) == 9, "type 3");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE3, OemDefined) == 13, "type 3");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE3, Height) == 17, "type 3");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE3, ContainedElementRecordLength) == 20, "type 3");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE3, SKUNumber) == 21, "type 3");

// Type 4 (3.0 layout)
typedef struct {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Socket;
  UINT8 ProcessorType;
  UINT8 ProcessorFamily;
  SMBIOS_TABLE_STRING ProcessorManufacturer;
  UINT8 ProcessorId[8];  // CPUID leaf 1 EAX, then EDX
  SMBIOS_TABLE_STRING ProcessorVersion;
  UINT8 Voltage;
  UINT16 ExternalClock;
  UINT16 MaxSpeed;
  UINT16 CurrentSpeed;
  UINT8 Status;
  UINT8 ProcessorUpgrade;
  UINT16 L1CacheHandle;
  UINT16 L2CacheHandle;
  UINT16 L3CacheHandle;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  SMBIOS_TABLE_STRING PartNumber;
  UINT8 CoreCount;
  UINT8 EnabledCoreCount;
  UINT8 ThreadCount;
  UINT16 ProcessorCharacteristics;
  UINT16 ProcessorFamily2;
  UINT16 CoreCount2;
  UINT16 EnabledCoreCount2;
  UINT16 ThreadCount2;
} SMBIOS_TABLE_TYPE4;
static_assert(sizeof(SMBIOS_TABLE_TYPE4) == 48, "SMBIOS_TABLE_TYPE4");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE4, ProcessorId) == 8, "type 4");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE4, ProcessorVersion) == 16, "type 4");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE4, ExternalClock) == 18, "type 4");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE4, CurrentSpeed) == 22, "type 4");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE4, L1CacheHandle) == 26, "type 4");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE4, SerialNumber) == 32, "type 4");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE4, CoreCount) == 35, "type 4");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE4, ProcessorCharacteristics) == 38, "type 4");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE4, ThreadCount2) == 46, "type 4");

// Type 7 (3.1 layout)
typedef struct {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING SocketDesignation;
  UINT16 CacheConfiguration;  // bits 2:0 level minus one, bit 7 enabled
  UINT16 MaximumCacheSize;    // bit 15: 64 KiB granularity, else 1 KiB
  UINT16 InstalledSize;
  UINT16 SupportedSRAMType;
  UINT16 CurrentSRAMType;
  UINT8 CacheSpeed;
  UINT8 ErrorCorrectionType;
  UINT8 SystemCacheType;
  UINT8 Associativity;
  UINT32 MaximumCacheSize2;
  UINT32 InstalledSize2;
} SMBIOS_TABLE_TYPE7;
static_assert(sizeof(SMBIOS_TABLE_TYPE7) == 27, "SMBIOS_TABLE_TYPE7");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE7, CacheConfiguration) == 5, "type 7");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE7, InstalledSize) == 9, "type 7");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE7, CacheSpeed) == 15, "type 7");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE7, Associativity) == 18, "type 7");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE7, MaximumCacheSize2) == 19, "type 7");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE7, InstalledSize2) == 23, "type 7");

// Type 11
typedef struct {
  SMBIOS_STRUCTURE Hdr;
  UINT8 StringCount;
} SMBIOS_TABLE_TYPE11;
static_assert(sizeof(SMBIOS_TABLE_TYPE11) == 5, "SMBIOS_TABLE_TYPE11");

// Type 13
typedef struct {
  SMBIOS_STRUCTURE Hdr;
  UINT8 InstallableLanguages;
  UINT8 Flags;  // bit 0: abbreviated format
  UINT8 Reserved[15];
  SMBIOS_TABLE_STRING CurrentLanguages;
} SMBIOS_TABLE_TYPE13;
static_assert(sizeof(SMBIOS_TABLE_TYPE13) == 22, "SMBIOS_TABLE_TYPE13");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE13, Flags) == 5, "type 13");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE13, CurrentLanguages) == 21, "type 13");

// Type 16 (2.7 layout)
typedef struct {
  SMBIOS_STRUCTURE Hdr;
  UINT8 Location;
  UINT8 Use;
  UINT8 MemoryErrorCorrection;
  UINT32 MaximumCapacity;  // KiB; 0x80000000: see ExtendedMaximumCapacity
  UINT16 MemoryErrorInformationHandle;
  UINT16 NumberOfMemoryDevices;
  UINT64 ExtendedMaximumCapacity;  // bytes
} SMBIOS_TABLE_TYPE16;
static_assert(sizeof(SMBIOS_TABLE_TYPE16) == 23, "SMBIOS_TABLE_TYPE16");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE16, MaximumCapacity) == 7, "type 16");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE16, NumberOfMemoryDevices) == 13, "type 16");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE16, ExtendedMaximumCapacity) == 15, "type 16");

// Type 17 (2.8 layout)
typedef struct {
  SMBIOS_STRUCTURE Hdr;
  UINT16 MemoryArrayHandle;
  UINT16 MemoryErrorInformationHandle;
  UINT16 TotalWidth;
  UINT16 DataWidth;
  UINT16 Size;  // bit 15 set: KiB, else MiB; 0x7FFF: see ExtendedSize
  UINT8 FormFactor;
  UINT8 DeviceSet;
  SMBIOS_TABLE_STRING DeviceLocator;
  SMBIOS_TABLE_STRING BankLocator;
  UINT8 MemoryType;
  UINT16 TypeDetail;
  UINT16 Speed;  // MT/s
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  SMBIOS_TABLE_STRING PartNumber;
  UINT8 Attributes;
  UINT32 ExtendedSize;  // MiB
  UINT16 ConfiguredMemoryClockSpeed;
  UINT16 MinimumVoltage;  // mV
  UINT16 MaximumVoltage;
  UINT16 ConfiguredVoltage;
} SMBIOS_TABLE_TYPE17;
static_assert(sizeof(SMBIOS_TABLE_TYPE17) == 40, "SMBIOS_TABLE_TYPE17");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, Size) == 12, "type 17");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, DeviceLocator) == 16, "type 17");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, MemoryType) == 18, "type 17");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, Speed) == 21, "type 17");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, Manufacturer) == 23, "type 17");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, Attributes) == 27, "type 17");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, ExtendedSize) == 28, "type 17");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, ConfiguredMemoryClockSpeed) == 32, "type 17");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, ConfiguredVoltage) == 38, "type 17");

// Type 19 (2.7 layout)
typedef struct {
  SMBIOS_STRUCTURE Hdr;
  UINT32 StartingAddress;  // KiB; 0xFFFFFFFF: see the extended addresses
  UINT32 EndingAddress;
  UINT16 MemoryArrayHandle;
  UINT8 PartitionWidth;
  UINT64 ExtendedStartingAddress;  // bytes
  UINT64 ExtendedEndingAddress;
} SMBIOS_TABLE_TYPE19;
static_assert(sizeof(SMBIOS_TABLE_TYPE19) == 31, "SMBIOS_TABLE_TYPE19");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE19, MemoryArrayHandle) == 12, "type 19");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE19, ExtendedStartingAddress) == 15, "type 19");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE19, ExtendedEndingAddress) == 23, "type 19");

// Type 22 (2.2 layout)
typedef struct {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Location;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING ManufactureDate;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING DeviceName;
  UINT8 DeviceChemistry;
  UINT16 DeviceCapacity;  // mWh, times DesignCapacityMultiplier
  UINT16 DesignVoltage;   // mV
  SMBIOS_TABLE_STRING SBDSVersionNumber;
  UINT8 MaximumErrorInBatteryData;
  UINT16 SBDSSerialNumber;
  UINT16 SBDSManufactureDate;  // bits 15:9 year - 1980, 8:5 month, 4:0 day
  SMBIOS_TABLE_STRING SBDSDeviceChemistry;
  UINT8 DesignCapacityMultiplier;
  UINT32 OEMSpecific;
} SMBIOS_TABLE_TYPE22;
static_assert(sizeof(SMBIOS_TABLE_TYPE22) == 26, "SMBIOS_TABLE_TYPE22");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE22, DeviceChemistry) == 9, "type 22");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE22, DeviceCapacity) == 10, "type 22");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE22, SBDSVersionNumber) == 14, "type 22");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE22, SBDSSerialNumber) == 16, "type 22");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE22, SBDSDeviceChemistry) == 20, "type 22");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE22, OEMSpecific) == 22, "type 22");

#pragma pack(pop)
