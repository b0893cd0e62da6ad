// The emulator's HII config routing protocol: routes configuration strings by their <ConfigHdr>
// to the ConfigAccess of the driver that published the varstore, and converts between
// configuration strings and byte blocks. Host C++ only.
#pragma once

#include "HiiDatabase.h"

#include <Uefi/Protocol/HiiConfigRouting.h>

#include <ConfigString.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A varstore declared by a formset of a package list.
struct EMU_HII_VARSTORE {
  UINT8 OpCode = 0;  // EFI_IFR_VARSTORE_OP, EFI_IFR_VARSTORE_EFI_OP or EFI_IFR_VARSTORE_NAME_VALUE_OP
  EFI_GUID Guid{};
  std::u16string Name;  // empty for name/value varstores
  UINT16 Id = 0;
  UINT16 Size = 0;  // buffer varstores
  EFI_GUID FormsetGuid{};
  std::vector<UINT16> DefaultStores;  // the default-store ids the formset declares
};

// Every varstore of every formset in one form package (header included); none when it does not
// parse.
std::vector<EMU_HII_VARSTORE> EmuHiiFormPackageVarstores(const UINT8 *Package, size_t Size);
// Every varstore of every formset in the list's form packages.
std::vector<EMU_HII_VARSTORE> EmuHiiVarstores(const EMU_HII_PACKAGE_LIST &List);
// The device path of the list's device-path package; empty when it has none.
std::vector<UINT8> EmuHiiListDevicePath(const EMU_HII_PACKAGE_LIST &List);

class EMU_HII_CONFIG_ROUTING {
public:
  EMU_HII_CONFIG_ROUTING(EMU_HII_DATABASE &Database, EFI_BOOT_SERVICES *BootServices);
  ~EMU_HII_CONFIG_ROUTING();
  EMU_HII_CONFIG_ROUTING(const EMU_HII_CONFIG_ROUTING &) = delete;
  EMU_HII_CONFIG_ROUTING &operator=(const EMU_HII_CONFIG_ROUTING &) = delete;

  EFI_HII_CONFIG_ROUTING_PROTOCOL *Protocol();

  // The protocol's operations with its results; strings come from and go to boot-services pool.
  EFI_STATUS ExtractConfig(const CHAR16 *Request, EFI_STRING *Progress, EFI_STRING *Results);
  EFI_STATUS ExportConfig(EFI_STRING *Results);
  EFI_STATUS RouteConfig(const CHAR16 *Configuration, EFI_STRING *Progress);
  EFI_STATUS BlockToConfig(const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize, EFI_STRING *Config,
                           EFI_STRING *Progress);
  EFI_STATUS ConfigToBlock(const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress);
  EFI_STATUS GetAltConfig(const CHAR16 *ConfigResp, const EFI_GUID *Guid, const CHAR16 *Name,
                          const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId, EFI_STRING *AltCfgResp);

  struct PROTOCOL;

private:
  struct TARGET;
  // What routing needs of one package list, kept while the list keeps its revision.
  struct LIST_ROUTE {
    EMU_HII_PACKAGE_LIST *List;
    UINT64 Revision;
    std::vector<UINT8> Path;
    std::vector<EMU_HII_VARSTORE> Varstores;
  };
  // Hands a driver its part of the caller's string (which it may extend) and takes its answer.
  using DRIVER_CALL = std::function<EFI_STATUS(const ConfigString::CONFIG &Config, const TARGET &Target,
                                               std::u16string &Part, EFI_STRING *Progress)>;

  const std::vector<LIST_ROUTE> &Routes();
  bool FindTarget(const std::vector<UINT8> &Path, const EFI_GUID &Guid, const std::u16string &Name, TARGET &Target);
  EFI_STATUS Resolve(const ConfigString::CONFIG &Config, TARGET &Target, size_t &At);
  EFI_STATUS Dispatch(const CHAR16 *Text, ConfigString::FORM Form, EFI_STRING *Progress, const DRIVER_CALL &Call);
  EFI_STATUS NewString(const std::u16string &Text, EFI_STRING *Out);

  EMU_HII_DATABASE &mDatabase;
  EFI_BOOT_SERVICES *mBootServices;
  std::unique_ptr<PROTOCOL> mProtocol;
  std::vector<LIST_ROUTE> mRoutes;           // the database's lists, in its order
  std::optional<UINT64> mRoutesGeneration;  // the database generation mRoutes was made for
};

// The routing of the running boot (installed by the HII component), or NULL.
EMU_HII_CONFIG_ROUTING *EmuHiiConfigRouting(EMU_BOOT &Boot);
