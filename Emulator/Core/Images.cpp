// Images: host builds (.so) of UEFI images. Every load dlopen()s a private copy of the module,
// so each load starts with fresh module globals, as a fresh load from flash does.
#include "EmuInternal.h"

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

#ifndef EMU_HOST_IMAGE_DIR
// Used only when the build doesn't define the directory itself. It is a relative path, so it
// resolves against the working directory of the process, and SETUP_EMU_IMAGE_DIR overrides it at
// run time.
#define EMU_HOST_IMAGE_DIR "host-images"
#endif

namespace fs = std::filesystem;

namespace {
// Maps an image name, without extension, to its firmware file GUID. It is a function-local static
// behind a mutable reference, so EmuRegisterImageFile can add to it even while other statics are
// still being initialised.
std::map<std::string, EFI_GUID> &ImageFiles() {
  // The project's images; other modules found in the image directory get derived GUIDs.
  static std::map<std::string, EFI_GUID> Files = {
      {"SetupPages", {0x8e3a6f52, 0x1c4b, 0x4d2a, {0x9b, 0x57, 0x30, 0x6e, 0x12, 0xa4, 0xc8, 0x01}}},
      {"SmbiosRecords", {0x8e3a6f52, 0x1c4b, 0x4d2a, {0x9b, 0x57, 0x30, 0x6e, 0x12, 0xa4, 0xc8, 0x02}}},
      {"PlatformServices", {0x8e3a6f52, 0x1c4b, 0x4d2a, {0x9b, 0x57, 0x30, 0x6e, 0x12, 0xa4, 0xc8, 0x03}}},
      {"PlatformFeatures", {0x8e3a6f52, 0x1c4b, 0x4d2a, {0x9b, 0x57, 0x30, 0x6e, 0x12, 0xa4, 0xc8, 0x04}}},
      {"FirstBoot", {0x8e3a6f52, 0x1c4b, 0x4d2a, {0x9b, 0x57, 0x30, 0x6e, 0x12, 0xa4, 0xc8, 0x05}}},
      {"SmmHandlers", {0x8e3a6f52, 0x1c4b, 0x4d2a, {0x9b, 0x57, 0x30, 0x6e, 0x12, 0xa4, 0xc8, 0x06}}},
      {"SetupUi", {0x8e3a6f52, 0x1c4b, 0x4d2a, {0x9b, 0x57, 0x30, 0x6e, 0x12, 0xa4, 0xc8, 0x07}}},
      {"SystemDiagnostics", {0xaf8898c9, 0x9b92, 0x4556, {0x83, 0x18, 0xe4, 0x25, 0xc9, 0xde, 0x0a, 0x65}}},
  };
  return Files;
}

// Makes a stable GUID from a name alone: the CRC32s of "Name#0" to "Name#3" fill the 16 bytes. The
// same module name gives the same GUID in each run, which lets EmuResolveImageGuid recompute it
// and compare.
EFI_GUID DerivedGuid(const std::string &Name) {
  UINT32 Words[4];
  for (UINT32 Index = 0; Index < 4; Index++) {
    std::string Seed = Name + "#" + std::to_string(Index);
    Words[Index] = EmuCrc32(Seed.data(), Seed.size());
  }
  EFI_GUID Guid;
  std::memcpy(&Guid, Words, sizeof(Guid));
  // Puts 5 in the version nibble and keeps the other twelve bits, so 0x1234 becomes 0x5234.
  Guid.Data3 = (UINT16)((Guid.Data3 & 0x0FFF) | 0x5000);
  // Sets the top two bits to binary 10, the standard GUID variant: 0x12 becomes 0x92 and 0xFF
  // becomes 0xBF.
  Guid.Data4[0] = (UINT8)((Guid.Data4[0] & 0x3F) | 0x80);
  return Guid;
}

// Removes at most one extension, so "SetupUi.efi" gives "SetupUi" and "a.efi.so" gives "a.efi".
// The match is case-sensitive, and a name that is nothing but ".so" is returned unchanged because
// stripping it would leave an empty name.
std::string StripImageExtension(std::string Name) {
  for (const char *Ext : {".so", ".efi"}) {
    size_t Length = std::strlen(Ext);
    if (Name.size() > Length && Name.compare(Name.size() - Length, Length, Ext) == 0) {
      return Name.substr(0, Name.size() - Length);
    }
  }
  return Name;
}

// Returns nullptr for a handle that isn't a loaded image, which includes images already unloaded
// or retired after a failed start. The map owns the result, so don't keep the pointer past an
// unload.
EMU_IMAGE *FindImage(EMU_BOOT_STATE &S, EFI_HANDLE Handle) {
  auto It = S.Images.find(Handle);
  return It == S.Images.end() ? nullptr : It->second.get();
}

// Takes one image out of the boot. The protocols go first because their interfaces live inside the
// EMU_IMAGE, then the module is closed, and the record is freed last. An unknown handle is
// ignored.
void UnloadOne(EMU_BOOT_STATE &S, EFI_HANDLE Handle) {
  auto It = S.Images.find(Handle);
  if (It == S.Images.end()) {
    return;
  }
  EMU_IMAGE &Image = *It->second;
  S.Log.Add(EMU_LOG_KIND::Image, "unload " + Image.Name);
  // The interface pointers passed here must equal those given at load, so FullPath must not be
  // resized while the image is installed.
  S.UninstallOne(Handle, gEfiLoadedImageDevicePathProtocolGuid, Image.FullPath.data());
  S.UninstallOne(Handle, gEfiLoadedImageProtocolGuid, &Image.LoadedImage);
  if (Image.Module != nullptr) {
    // The module's code and globals may be unmapped from here on, so none of its functions may
    // still be on the stack.
    dlclose(Image.Module);
  }
  ::unlink(Image.ModulePath.c_str());
  S.Images.erase(It);
}

// Undoes the running state when EmuStartImage leaves its inner block, whether the entry point
// returned, exited by exception, or an exception is passing through to an outer image. It pops the
// last entry, so the handle must be pushed before the guard is made and nested starts must end in
// reverse order.
struct RUNNING_GUARD {
  EMU_BOOT_STATE &S;
  EMU_IMAGE &Image;
  ~RUNNING_GUARD() {
    Image.Running = false;
    if (!S.RunningImages.empty()) {
      S.RunningImages.pop_back();
    }
  }
};

// ---------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                            VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  (void)BootPolicy;
  // There are two ways in: a module in memory, or a device path whose file node names one. Both
  // end in EmuLoadImageFile. When SourceBuffer is given, the device path isn't looked at.
  EMU_BOOT_STATE &S = EmuActive();
  if (ImageHandle == nullptr || S.ValidHandle(ParentImageHandle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SourceBuffer != nullptr) {
    static const UINT8 ElfMagic[4] = {0x7F, 'E', 'L', 'F'};
    // The size test comes first so that memcmp doesn't read past a buffer shorter than four bytes.
    if (SourceSize < 4 || std::memcmp(SourceBuffer, ElfMagic, 4) != 0) {
      return EFI_UNSUPPORTED;  // only host modules run here
    }
    // dlopen needs a file, so the buffer is written out first. EmuLoadImageFile works from its own
    // copy, which is why this file can be deleted as soon as that call returns.
    std::string Path = (fs::temp_directory_path() / ("setup-emu-buffer-" + std::to_string(::getpid()) + ".so")).string();
    FILE *File = std::fopen(Path.c_str(), "wb");
    if (File == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    bool Written = std::fwrite(SourceBuffer, 1, SourceSize, File) == SourceSize;
    std::fclose(File);
    // A buffer has no device and no file path, so the loaded image gets a null FilePath and its
    // full path is a bare end node.
    EFI_STATUS Status = Written ? EmuLoadImageFile(S, ParentImageHandle, Path, "buffer", nullptr, {}, ImageHandle)
                                : EFI_OUT_OF_RESOURCES;
    ::unlink(Path.c_str());
    return Status;
  }
  // No path at all is reported as "not found", while a path whose size comes back as zero is an
  // invalid parameter. The check has to precede the walk below, which steps by the length stored
  // in each node.
  if (DevicePath == nullptr || EmuDevicePathSize(DevicePath) == 0) {
    return DevicePath == nullptr ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  // The device part (e.g. the firmware volume) and the file part of the path.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE Device = nullptr;
  // On success Remaining is moved past the nodes that belong to Device and points at the file
  // part. When no handle matches, both are put back so that the walk covers the whole path.
  if (EFI_ERROR(S.BootServices.LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Device))) {
    Device = nullptr;
    Remaining = DevicePath;
  }
  std::string Name;
  std::string ModulePath;
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Remaining);
  while (Node[0] != END_DEVICE_PATH_TYPE) {
    // The node length is little-endian in bytes 2 and 3 and includes the four-byte header: 0x14,
    // 0x00 means 20. It is read by byte because nodes need not be aligned.
    size_t Length = (size_t)Node[2] | (size_t)Node[3] << 8;
    // 20 is the four-byte header plus a 16-byte GUID; a node of another length isn't taken as a
    // firmware file.
    if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_PIWG_FW_FILE_DP && Length == 20) {
      EFI_GUID Guid;
      std::memcpy(&Guid, Node + 4, sizeof(Guid));
      ModulePath = EmuResolveImageGuid(Guid, &Name);
      if (ModulePath.empty()) {
        S.Log.Add(EMU_LOG_KIND::Image, "LoadImage: no image file " + EmuGuidToString(Guid));
      }
      // The first file node decides. If it names no module, the walk still stops and the caller
      // gets EFI_NOT_FOUND.
      break;
    }
    if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_FILEPATH_DP && Length >= 6) {
      std::u16string Text;
      // Both bytes of a character must lie inside the node, so an odd last byte is ignored: with
      // Length 9 the loop reads offsets 4 and 6 and stops at 8.
      for (size_t Offset = 4; Offset + 1 < Length; Offset += 2) {
        char16_t C = (char16_t)(Node[Offset] | Node[Offset + 1] << 8);
        if (C == 0) {
          break;
        }
        // Backslashes become slashes so that fs::path can split the text on the host.
        Text += C == u'\\' ? u'/' : C;
      }
      std::string Path = EmuUtf8FromUcs2(Text);
      // Only the last component counts. "\EFI\BOOT\SetupUi.efi" is looked up as "SetupUi.efi",
      // which resolves to SetupUi.so in the image directory.
      ModulePath = EmuResolveImagePath(fs::path(Path).filename().string(), &Name);
      if (ModulePath.empty()) {
        S.Log.Add(EMU_LOG_KIND::Image, "LoadImage: no image file " + Path);
      }
      break;
    }
    Node += Length;
  }
  if (ModulePath.empty()) {
    return EFI_NOT_FOUND;
  }
  // Only the part after the device is passed on, end node included; EmuLoadImageFile joins it to
  // the device's own path again.
  size_t FileSize = EmuDevicePathSize(Remaining);
  const UINT8 *FileBytes = reinterpret_cast<const UINT8 *>(Remaining);
  return EmuLoadImageFile(S, ParentImageHandle, ModulePath, Name, Device,
                          std::vector<UINT8>(FileBytes, FileBytes + FileSize), ImageHandle);
}

EFI_STATUS EFIAPI StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  return EmuStartImage(EmuActive(), ImageHandle, ExitDataSize, ExitData);
}

EFI_STATUS EFIAPI Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  // What happens depends on the image's state: one that never started is simply unloaded, the
  // innermost running one is ended by exception, and anything else is refused.
  EMU_BOOT_STATE &S = EmuActive();
  EMU_IMAGE *Image = FindImage(S, ImageHandle);
  if (Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Image->Started) {
    UnloadOne(S, ImageHandle);
    return EFI_SUCCESS;
  }
  // Only the innermost running image may exit. Unwinding to an outer one would cut off the images
  // nested inside it in the middle of their work.
  if (S.RunningImages.empty() || S.RunningImages.back() != ImageHandle) {
    return EFI_INVALID_PARAMETER;
  }
  Image->ExitData.clear();
  if (ExitData != nullptr && ExitDataSize != 0) {
    // ExitDataSize is in bytes while the vector holds CHAR16, so 10 bytes make 5 characters and an
    // odd last byte is dropped. The copy is taken before the caller's block is freed.
    Image->ExitData.assign(ExitData, ExitData + ExitDataSize / sizeof(CHAR16));
    S.BootServices.FreePool(ExitData);  // handed over to the core; copied back to the starter
  }
  // Exit must not return to the image, so the exception unwinds the module's frames up to the
  // catch in EmuStartImage, where ExitStatus takes the place of the entry point's return value.
  // This needs modules built so that exceptions can pass through them.
  throw EMU_IMAGE_EXIT{ImageHandle, ExitStatus};
}

EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE ImageHandle) {
  // An image that never started has nothing to clean up and is unloaded directly. A started one
  // must have finished its entry point and must supply an Unload handler.
  EMU_BOOT_STATE &S = EmuActive();
  EMU_IMAGE *Image = FindImage(S, ImageHandle);
  if (Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Image->Started) {
    // Closing a module whose entry point is still on the stack would unmap the code it has to
    // return to.
    if (Image->Running) {
      return EFI_INVALID_PARAMETER;
    }
    if (Image->LoadedImage.Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    // The handler runs while the module is still mapped and can refuse: its error is returned and
    // the image stays loaded.
    EFI_STATUS Status = Image->LoadedImage.Unload(ImageHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  UnloadOne(S, ImageHandle);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  EMU_BOOT_STATE &S = EmuActive();
  // The key must match the current memory map, so a caller holding a stale map gets an error and
  // nothing is logged or signalled.
  if (FindImage(S, ImageHandle) == nullptr || MapKey != S.MemoryMapKey) {
    return EFI_INVALID_PARAMETER;
  }
  static const EFI_GUID Group = {0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};
  S.Log.Add(EMU_LOG_KIND::Event, "ExitBootServices");
  // Handlers run inside this call, after the log line, so whatever they log follows the
  // ExitBootServices entry.
  S.SignalGroup(Group);
  return EFI_SUCCESS;
}
}  // namespace

// ---------------------------------------------------------------------------------------------

bool EmuRegisterImageFile(const std::string &Name, const EFI_GUID &FileGuid) {
  // Replaces the GUID of a name already present, built-in names included. The constant result lets
  // a call serve as the initialiser of a static variable.
  ImageFiles()[Name] = FileGuid;
  return true;
}

// Empty only for an empty name; other names get a listed GUID or a derived one.
// EmuResolveImageGuid relies on this when it dereferences the result without a test.
std::optional<EFI_GUID> EmuImageFileGuid(const std::string &Name) {
  if (Name.empty()) {
    return std::nullopt;
  }
  auto It = ImageFiles().find(Name);
  return It != ImageFiles().end() ? It->second : DerivedGuid(Name);
}

std::string EmuImageDirectory() {
  const char *Override = std::getenv("SETUP_EMU_IMAGE_DIR");
  // A variable that is set but empty counts as unset. The environment is read on each call, so a
  // change applies to the next lookup.
  return Override != nullptr && *Override != '\0' ? Override : EMU_HOST_IMAGE_DIR;
}

// The project's drivers, in dispatch order (the first-boot step first, so the drivers find the
// setup variables). A missing one is an error where it is loaded, never a boot without it.
std::vector<std::string> EmuDefaultImages() { return {"FirstBoot", "PlatformServices", "PlatformFeatures", "SmmHandlers", "SmbiosRecords", "SetupUi", "SecurityServices", "SetupPages"}; }

// A slash anywhere makes the argument a path that is used as it stands; otherwise it is a name in
// the image directory, and "SetupUi", "SetupUi.so" and "SetupUi.efi" all mean SetupUi.so there.
// Failure returns an empty string with Error set; success leaves Error alone.
std::string EmuFindImageFile(const std::string &NameOrPath, std::string &Error) {
  std::error_code Failure;
  bool IsPath = NameOrPath.find('/') != std::string::npos;
  fs::path File = IsPath ? fs::path(NameOrPath)
                         : fs::path(EmuImageDirectory()) / (StripImageExtension(NameOrPath) + ".so");
  if (NameOrPath.empty() || !fs::exists(File, Failure)) {
    Error = IsPath ? "no such file " + NameOrPath
                   : "no image " + StripImageExtension(NameOrPath) + " in " + EmuImageDirectory();
    return {};
  }
  // A directory has to be caught here, since fopen can open one for reading on Linux and the
  // message would then be misleading.
  if (!fs::is_regular_file(File, Failure)) {
    Error = File.string() + " is not a file";
    return {};
  }
  UINT8 Magic[4] = {};
  FILE *Stream = std::fopen(File.c_str(), "rb");
  // A file shorter than four bytes leaves Read false and is reported below as not being a host
  // image, which is kept apart from a file that can't be opened.
  bool Read = Stream != nullptr && std::fread(Magic, 1, sizeof(Magic), Stream) == sizeof(Magic);
  if (Stream != nullptr) {
    std::fclose(Stream);
  }
  static const UINT8 ElfMagic[4] = {0x7F, 'E', 'L', 'F'};
  if (Stream == nullptr) {
    Error = "cannot read " + File.string();
    return {};
  }
  if (!Read || std::memcmp(Magic, ElfMagic, sizeof(Magic)) != 0) {
    Error = File.string() + " is not a host image (a host build .so of an image)";
    return {};
  }
  return File.string();
}

// Name must not be null and is set even when no file is found. Error may be null, in which case
// the message goes to a throwaway string.
std::string EmuResolveImagePath(const std::string &NameOrPath, std::string *Name, std::string *Error) {
  *Name = StripImageExtension(fs::path(NameOrPath).filename().string());
  std::string Ignored;
  return EmuFindImageFile(NameOrPath, Error != nullptr ? *Error : Ignored);
}

// Derived GUIDs can't be turned back into names, so the lookup runs the other way: it works out
// the GUID of each .so in the image directory and compares. A directory that can't be opened
// yields an empty result, like a GUID without a match.
std::string EmuResolveImageGuid(const EFI_GUID &FileGuid, std::string *Name) {
  std::error_code Error;
  for (const auto &Entry : fs::directory_iterator(EmuImageDirectory(), Error)) {
    if (Entry.path().extension() != ".so") {
      continue;
    }
    std::string Candidate = Entry.path().stem().string();
    if (EmuGuidEqual(*EmuImageFileGuid(Candidate), FileGuid)) {
      *Name = Candidate;
      return Entry.path().string();
    }
  }
  return {};
}

EFI_STATUS EmuLoadImageFile(EMU_BOOT_STATE &S, EFI_HANDLE Parent, const std::string &ModulePath,
                            const std::string &Name, EFI_HANDLE DeviceHandle, const std::vector<UINT8> &FilePath,
                            EFI_HANDLE *ImageHandle) {
  std::error_code Error;
  // The directory for private copies is made at the first load and reused by later ones until
  // EmuUnloadAllImages removes it.
  if (S.ImageTempDir.empty()) {
    std::string Template = (fs::temp_directory_path() / "setup-emu-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending
    // in NUL.
    std::vector<char> Buffer(Template.begin(), Template.end());
    Buffer.push_back('\0');
    if (::mkdtemp(Buffer.data()) == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    S.ImageTempDir = Buffer.data();
  }
  static unsigned long mLoadSerial = 0;
  auto Image = std::make_unique<EMU_IMAGE>();
  Image->Name = Name;
  // The serial gives each load its own file, such as SetupUi-3.so. dlopen hands back the module it
  // already has when the same file is opened again, with its globals as they were left.
  Image->ModulePath = (fs::path(S.ImageTempDir) / (Name + "-" + std::to_string(++mLoadSerial) + ".so")).string();
  if (!fs::copy_file(ModulePath, Image->ModulePath, fs::copy_options::overwrite_existing, Error)) {
    S.Log.Add(EMU_LOG_KIND::Image, "load " + Name + ": cannot copy " + ModulePath + ": " + Error.message());
    return EFI_LOAD_ERROR;
  }
  // RTLD_NOW turns an unresolved symbol into a load error here instead of a failure at the first
  // call. RTLD_LOCAL keeps equal names, such as _ModuleEntryPoint, in one module from serving
  // another.
  Image->Module = dlopen(Image->ModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Image->Module == nullptr) {
    S.Log.Add(EMU_LOG_KIND::Image, "load " + Name + ": " + dlerror());
    ::unlink(Image->ModulePath.c_str());
    return EFI_LOAD_ERROR;
  }
  Image->Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(Image->Module, "_ModuleEntryPoint"));
  if (Image->Entry == nullptr) {
    S.Log.Add(EMU_LOG_KIND::Image, "load " + Name + ": no _ModuleEntryPoint");
    dlclose(Image->Module);
    ::unlink(Image->ModulePath.c_str());
    return EFI_LOAD_ERROR;
  }
  using SET_BRIDGE = VOID(EFIAPI *)(const HOST_MACHINE_BRIDGE *);
  // The export is optional. It is called before the entry point can run, so the module's first
  // port or MSR access already reaches the machine.
  if (auto SetBridge = reinterpret_cast<SET_BRIDGE>(dlsym(Image->Module, "HostSetMachineBridge"))) {
    SetBridge(S.Machine.Bridge());
  }

  // Loaded.FilePath will point into this vector, so it must keep its buffer for as long as the
  // image lives.
  Image->FilePath = FilePath;
  if (DeviceHandle != nullptr) {
    VOID *DevicePath = nullptr;
    if (!EFI_ERROR(S.BootServices.HandleProtocol(DeviceHandle, &gEfiDevicePathProtocolGuid, &DevicePath))) {
      auto *Bytes = static_cast<const UINT8 *>(DevicePath);
      size_t Size = EmuDevicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath));
      if (Size >= END_DEVICE_PATH_LENGTH) {
        // The device path's end node is dropped so that the file part continues it and the result
        // has one end. A 28-byte device path gives 24 bytes, and a 20-byte file node with its end
        // adds 24 more, 48 in all.
        Image->FullPath.assign(Bytes, Bytes + Size - END_DEVICE_PATH_LENGTH);
      }
    }
  }
  Image->FullPath.insert(Image->FullPath.end(), FilePath.begin(), FilePath.end());
  // With neither device nor file path, a bare end node still makes a valid, non-null path to
  // install.
  if (Image->FullPath.empty()) {
    Image->FullPath = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  }

  Dl_info Info{};
  // The entry point's address is used to find where the module was mapped. Info starts zeroed, so
  // a failed lookup leaves ImageBase null.
  dladdr(reinterpret_cast<void *>(Image->Entry), &Info);
  EFI_LOADED_IMAGE_PROTOCOL &Loaded = Image->LoadedImage;
  Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Loaded.ParentHandle = Parent;
  Loaded.SystemTable = &S.SystemTable;
  Loaded.DeviceHandle = DeviceHandle;
  Loaded.FilePath = FilePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Image->FilePath.data());
  Loaded.ImageBase = Info.dli_fbase;
  Loaded.ImageSize = fs::file_size(Image->ModulePath, Error);
  Loaded.ImageCodeType = EfiBootServicesCode;
  Loaded.ImageDataType = EfiBootServicesData;

  EFI_HANDLE Handle = nullptr;
  // The null Handle asks for a new one. Logging and notification are done separately below, once
  // the image is in S.Images, so a callback that looks up this handle finds it.
  S.InstallOne(&Handle, gEfiLoadedImageProtocolGuid, &Image->LoadedImage, false);
  // Only the pointer moves, so the installed LoadedImage keeps its address. Image is null
  // afterwards, hence Stored.
  S.Images[Handle] = std::move(Image);
  EMU_IMAGE &Stored = *S.Images[Handle];
  S.Log.Add(EMU_LOG_KIND::Image, "load " + Name + " as " + S.HandleName(Handle));
  S.LogProtocol("install", gEfiLoadedImageProtocolGuid, Handle);
  S.NotifyInstalled(gEfiLoadedImageProtocolGuid, Handle, &Stored.LoadedImage);
  S.InstallOne(&Handle, gEfiLoadedImageDevicePathProtocolGuid, Stored.FullPath.data(), true);
  *ImageHandle = Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EmuStartImage(EMU_BOOT_STATE &S, EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  EMU_IMAGE *Image = FindImage(S, ImageHandle);
  // An image starts once per load. Started isn't cleared again, so a second run needs a new
  // LoadImage.
  if (Image == nullptr || Image->Started) {
    return EFI_INVALID_PARAMETER;
  }
  // Set before the entry point is called, because Exit and UnloadImage can be called from inside
  // it and choose their branch by these flags.
  Image->Started = true;
  Image->Running = true;
  S.RunningImages.push_back(ImageHandle);
  EFI_TPL TplBefore = S.Tpl;
  EFI_STATUS Status;
  {
    // The inner block ends the guard before the status is handled, so by then the image no longer
    // counts as running.
    RUNNING_GUARD Guard{S, *Image};
    try {
      Status = Image->Entry(ImageHandle, &S.SystemTable);
    } catch (const EMU_IMAGE_EXIT &Exit) {
      // An exit raised for another handle goes on to the start call that owns that handle; this
      // guard still does its work on the way.
      if (Exit.ImageHandle != ImageHandle) {
        throw;
      }
      Status = Exit.Status;
    }
  }
  if (S.Tpl != TplBefore) {
    S.Log.Add(EMU_LOG_KIND::Fault, Image->Name + " returned at TPL " + std::to_string(S.Tpl));
    // The caller must get back the level it had, also when the image left through Exit while at a
    // raised level.
    S.Tpl = TplBefore;
  }
  S.Log.Add(EMU_LOG_KIND::Image, "start " + Image->Name + ": " + EmuStatusToString(Status));
  if (EFI_ERROR(Status)) {
    // A failed driver is unloaded. Its code stays mapped until the boot ends, since protocols
    // it left installed may still point into it.
    S.UninstallOne(ImageHandle, gEfiLoadedImageDevicePathProtocolGuid, Image->FullPath.data());
    S.UninstallOne(ImageHandle, gEfiLoadedImageProtocolGuid, &Image->LoadedImage);
    auto It = S.Images.find(ImageHandle);
    // Ownership moves but the object stays where it is, so Image remains valid for the exit data
    // below.
    S.RetiredImages.push_back(std::move(It->second));
    S.Images.erase(It);
  }
  if (ExitDataSize != nullptr) {
    *ExitDataSize = 0;
  }
  if (ExitData != nullptr) {
    *ExitData = nullptr;
    // The data is handed over only when the caller also takes the size. It goes into a fresh pool
    // block that becomes the caller's, and a failed allocation leaves a null pointer and zero size
    // without changing Status.
    if (!Image->ExitData.empty() && ExitDataSize != nullptr) {
      VOID *Block;
      if (!EFI_ERROR(S.Allocate(EfiBootServicesData, Image->ExitData.size() * sizeof(CHAR16), &Block))) {
        std::memcpy(Block, Image->ExitData.data(), Image->ExitData.size() * sizeof(CHAR16));
        *ExitData = static_cast<CHAR16 *>(Block);
        *ExitDataSize = Image->ExitData.size() * sizeof(CHAR16);
      }
    }
  }
  return Status;
}

// Ends the images of a whole boot without calling Unload handlers or uninstalling protocols, so it
// is meant for the point where nothing will call into a module again. Retired images are closed
// here too.
void EmuUnloadAllImages(EMU_BOOT_STATE &S) {
  auto Close = [](EMU_IMAGE &Image) {
    if (Image.Module != nullptr) {
      dlclose(Image.Module);
    }
    ::unlink(Image.ModulePath.c_str());
  };
  for (auto &[Handle, Image] : S.Images) {
    Close(*Image);
  }
  for (auto &Image : S.RetiredImages) {
    Close(*Image);
  }
  S.Images.clear();
  S.RetiredImages.clear();
  if (!S.ImageTempDir.empty()) {
    std::error_code Error;
    fs::remove_all(S.ImageTempDir, Error);
    // An empty name makes the next load create a new directory.
    S.ImageTempDir.clear();
  }
}

// Fills only the image entries. LoadImage, Exit and EmuLoadImageFile also call LocateDevicePath,
// FreePool and HandleProtocol through the same table, so those must be set before an image is
// loaded.
void EmuInitImageServices(EFI_BOOT_SERVICES &Bs) {
  Bs.LoadImage = LoadImage;
  Bs.StartImage = StartImage;
  Bs.Exit = Exit;
  Bs.UnloadImage = UnloadImage;
  Bs.ExitBootServices = ExitBootServices;
}
