// The NV store file (format in Emulator.h). Replaced atomically: the new contents go to a
// temporary file in the same directory, which is flushed, renamed over the store and the
// directory flushed, so a crash leaves either the old or the new store, never a torn one.
// A writer holds an exclusive flock on its temporary file; an unlocked one is left over from
// an interrupted write and is removed when the store is next opened.
#include "EmuInternal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char mMagic[8] = {'E', 'M', 'U', 'N', 'V', 'S', '0', '1'};
constexpr const char *mTempInfix = ".tmp-";
constexpr size_t mTempRandomChars = 6;  // mkstemp's XXXXXX

// Low byte first: 0x00000114 is written as 14 01 00 00. READER::U32 puts it together in the same
// order, whatever the host's byte order.
void PutU32(std::vector<UINT8> &Out, UINT32 Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back((UINT8)(Value >> Shift));
  }
}

// Cursor over the file's bytes. Pos must start within Bytes and then stays there, because Take
// moves it only after the length check. It holds a reference, so the vector must outlive it.
struct READER {
  const std::vector<UINT8> &Bytes;
  size_t Pos = 0;
  bool Take(void *Out, size_t Size) {
    // Compares with what is left instead of adding Pos and Size, so a huge Size read from the file
    // cannot wrap round the test. On failure Pos stays put.
    if (Size > Bytes.size() - Pos) {
      return false;
    }
    if (Size != 0) {
      std::memcpy(Out, Bytes.data() + Pos, Size);
    }
    Pos += Size;
    return true;
  }
  bool U32(UINT32 &Value) {
    UINT8 B[4];
    if (!Take(B, 4)) {
      return false;
    }
    Value = (UINT32)B[0] | (UINT32)B[1] << 8 | (UINT32)B[2] << 16 | (UINT32)B[3] << 24;
    return true;
  }
};

std::string ErrnoText(const std::string &What, int Error = errno) { return What + ": " + std::strerror(Error); }

bool WriteAll(int Fd, const std::vector<UINT8> &Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    // write may take only part of the bytes, so the loop goes on from Done until none are left. On
    // false, errno still tells why.
    ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    Done += (size_t)N;
  }
  return true;
}

std::string DirectoryOf(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) {
    return ".";
  }
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string BaseNameOf(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// The file a store path names: symbolic links are followed (also to a target that does not
// exist yet), so a linked store is replaced where it lives and the link stays.
bool ResolveStorePath(const std::string &Path, std::string &Resolved, std::string &Error) {
  Resolved = Path;
  for (int Depth = 0; Depth < 40; Depth++) {
    struct stat Info;
    // A failing lstat also ends the search: the file may not exist yet, and opening it later
    // reports any other error.
    if (::lstat(Resolved.c_str(), &Info) != 0 || !S_ISLNK(Info.st_mode)) {
      return true;
    }
    // A result that fills the buffer may have been cut short, so it counts as an error.
    std::vector<char> Target((size_t)Info.st_size + 256);
    ssize_t Length = ::readlink(Resolved.c_str(), Target.data(), Target.size());
    if (Length < 0 || (size_t)Length >= Target.size()) {
      Error = ErrnoText("NV store " + Path + ": cannot read link " + Resolved);
      return false;
    }
    std::string Next(Target.data(), (size_t)Length);
    // A relative target counts from the directory of the link itself: /data/nv pointing to
    // real/nv.bin gives /data/real/nv.bin.
    Resolved = Next[0] == '/' ? Next : DirectoryOf(Resolved) + "/" + Next;
  }
  Error = "NV store " + Path + ": too many levels of symbolic links";
  return false;
}

bool IsTempName(const std::string &Entry, const std::string &Base) {
  // For base nv.bin the prefix is nv.bin.tmp- and a match has 17 characters, such as
  // nv.bin.tmp-a1B2c3. The exact length and the letters-and-digits test spare other files that
  // share the prefix.
  std::string Prefix = Base + mTempInfix;
  if (Entry.size() != Prefix.size() + mTempRandomChars || Entry.compare(0, Prefix.size(), Prefix) != 0) {
    return false;
  }
  for (size_t Index = Prefix.size(); Index < Entry.size(); Index++) {
    if (!std::isalnum((unsigned char)Entry[Index])) {
      return false;
    }
  }
  return true;
}

bool SameFile(const struct stat &A, const struct stat &B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// Removes the temporary files of Target's interrupted writes: ours by name, regular, and not
// locked by a writer that is still running.
void RemoveStaleTempFiles(const std::string &Target) {
  std::string Directory = DirectoryOf(Target);
  std::string Base = BaseNameOf(Target);
  DIR *Dir = ::opendir(Directory.c_str());
  if (Dir == nullptr) {
    return;
  }
  // Names are collected first so that nothing is removed while readdir is still walking the
  // directory.
  std::vector<std::string> Candidates;
  while (struct dirent *Entry = ::readdir(Dir)) {
    if (IsTempName(Entry->d_name, Base)) {
      Candidates.push_back(Directory + "/" + Entry->d_name);
    }
  }
  ::closedir(Dir);
  for (const auto &Candidate : Candidates) {
    // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps the open from waiting on a FIFO with
    // that name; S_ISREG then drops whatever is not a regular file.
    int Fd = ::open(Candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (Fd < 0) {
      continue;
    }
    struct stat Open;
    struct stat Named;
    // A lock that is free shows that the writer is gone. The name is compared with the open file
    // only once the lock is held, since it could have changed before; the file is removed before
    // close gives up the lock.
    if (::fstat(Fd, &Open) == 0 && S_ISREG(Open.st_mode) && ::flock(Fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(Candidate.c_str(), &Named) == 0 && SameFile(Open, Named)) {
      ::unlink(Candidate.c_str());
    }
    ::close(Fd);
  }
}

// A locked temporary file beside Target. The lock is taken after mkstemp, so a cleaner may
// remove the file in between; then another one is made.
int CreateLockedTemp(const std::string &Target, std::string &TempPath, std::string &Error) {
  // On success the descriptor is returned still open and locked. The lock lasts until the caller
  // closes it, which keeps RemoveStaleTempFiles away from the file.
  for (int Attempt = 0; Attempt < 8; Attempt++) {
    std::string Name = Target + mTempInfix + std::string(mTempRandomChars, 'X');
    std::vector<char> Template(Name.begin(), Name.end());
    Template.push_back('\0');
    int Fd = ::mkostemp(Template.data(), O_CLOEXEC);
    if (Fd < 0) {
      Error = ErrnoText("cannot create a temporary file beside " + Target);
      return -1;
    }
    TempPath = Template.data();
    struct stat Open;
    struct stat Named;
    // Waits while a cleaner holds the lock. If that cleaner removed the file, lstat fails or finds
    // another file, and the next attempt starts afresh.
    if (::flock(Fd, LOCK_EX) == 0 && ::fstat(Fd, &Open) == 0 && ::lstat(TempPath.c_str(), &Named) == 0 &&
        SameFile(Open, Named)) {
      return Fd;
    }
    ::close(Fd);
  }
  Error = "cannot keep a temporary file beside " + Target;
  return -1;
}

std::string Quoted(const std::vector<char16_t> &Name) {
  std::string Text = "'";
  for (char16_t C : Name) {
    if (C >= 0x20 && C < 0x7F && C != '\'' && C != '\\') {
      Text += (char)C;
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\u%04X", (unsigned)C);
      Text += Escape;
    }
  }
  return Text + "'";
}

// The variables of a file whose checksum holds. FALSE with the reason in Why (and the variable
// named) when it holds anything SetVariable could not have stored.
bool ParseStore(const std::vector<UINT8> &Bytes, EMU_VARIABLE_STORE &Store, std::array<UINT8, 256> &Cmos,
                std::string &Why) {
  READER In{Bytes, sizeof(mMagic)};
  UINT32 Count = 0;
  if (!In.U32(Count)) {
    Why = "truncated header";
    return false;
  }
  // Filled in place of Store, so a file refused half-way leaves the caller's variables and CMOS
  // bytes as they were.
  EMU_VARIABLE_STORE Loaded;
  size_t Used = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    EMU_VARIABLE V;
    UINT32 NameBytes = 0;
    UINT32 DataSize = 0;
    std::string Which = "variable " + std::to_string(Index + 1) + " of " + std::to_string(Count);
    if (!In.Take(&V.Guid, sizeof(EFI_GUID)) || !In.U32(V.Attributes) || !In.U32(NameBytes) || !In.U32(DataSize)) {
      Why = Which + ": truncated";
      return false;
    }
    // The smallest name is one character and its NUL, 4 bytes. Comparing both sizes with the
    // file's length before allocating keeps a wild value from asking for gigabytes.
    if (NameBytes < 2 * sizeof(CHAR16) || NameBytes % sizeof(CHAR16) != 0 || NameBytes > Bytes.size() ||
        DataSize > Bytes.size()) {
      Why = Which + ": impossible name or data size";
      return false;
    }
    std::vector<UINT8> Raw(NameBytes);
    V.Data.resize(DataSize);
    if (!In.Take(Raw.data(), NameBytes) || !In.Take(V.Data.data(), DataSize)) {
      Why = Which + ": truncated";
      return false;
    }
    std::vector<char16_t> Name;
    for (size_t C = 0; C < NameBytes; C += 2) {
      Name.push_back((char16_t)(Raw[C] | Raw[C + 1] << 8));
    }
    // The true or false of the comparison is subtracted as 1 or 0, dropping one trailing NUL from
    // the text shown. Name is not empty, given the 4-byte minimum above.
    std::vector<char16_t> Shown(Name.begin(), Name.end() - (Name.back() == u'\0'));
    Which = "variable " + Quoted(Shown) + " " + EmuGuidToString(V.Guid);
    size_t Nul = (size_t)(std::find(Name.begin(), Name.end(), u'\0') - Name.begin());
    V.Name.assign(Name.begin(), Name.begin() + (std::ptrdiff_t)Nul);
    // Counts the name with its NUL plus the data, the same sum that EmuSetVariable holds against
    // the quota.
    Used += NameBytes + DataSize;
    auto Problem = [&]() -> std::string {
      if (Nul == Name.size()) {
        return "name without a terminating NUL";
      }
      if (Nul == 0) {
        return "empty name";
      }
      // The first NUL must be the last unit: a 4-character name takes 10 bytes, 5 units, with Nul
      // at 4.
      if (Nul + 1 != Name.size()) {
        return "NUL inside the name";
      }
      if ((V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
        return "not non-volatile";
      }
      std::string Attributes = EmuStoredAttributesProblem(V.Attributes);
      if (!Attributes.empty()) {
        return Attributes;
      }
      if (DataSize == 0) {
        return "no data";  // SetVariable deletes on size 0
      }
      if (NameBytes + DataSize > EMU_VARIABLE_STORE::MaxVariableSize) {
        return "larger than a variable may be";
      }
      if (Loaded.Find(V.Name, V.Guid) != nullptr) {
        return "stored twice";
      }
      if (Used > EMU_VARIABLE_STORE::NvCapacity) {
        return "beyond the store's capacity";
      }
      return {};
    }();
    if (!Problem.empty()) {
      Why = Which + ": " + Problem;
      return false;
    }
    Loaded.Put(V);
  }
  UINT32 CmosSize = 0;
  if (!In.U32(CmosSize) || CmosSize != Cmos.size()) {
    Why = "bad CMOS bank size";
    return false;
  }
  std::array<UINT8, 256> LoadedCmos;
  // After the bank only the 4 checksum bytes may remain.
  if (!In.Take(LoadedCmos.data(), LoadedCmos.size()) || In.Pos != Bytes.size() - 4) {
    Why = "bytes after the CMOS bank";
    return false;
  }
  Store = Loaded;
  Cmos = LoadedCmos;
  return true;
}
}  // namespace

bool EmuWriteStoreFile(const std::string &Path, const EMU_VARIABLE_STORE &Store, const std::array<UINT8, 256> &Cmos,
                       EMU_FAULTS &Faults, std::string &Error) {
  std::vector<UINT8> Bytes(mMagic, mMagic + sizeof(mMagic));
  UINT32 Count = 0;
  for (const auto &V : Store.All()) {
    // The count precedes the entries, so it is taken in a pass of its own with the same test as
    // the loop below. If the two differed, ParseStore would look for the wrong number of entries.
    Count += (V.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  }
  PutU32(Bytes, Count);
  for (const auto &V : Store.All()) {
    if ((V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      continue;
    }
    const UINT8 *Guid = reinterpret_cast<const UINT8 *>(&V.Guid);
    Bytes.insert(Bytes.end(), Guid, Guid + sizeof(EFI_GUID));
    PutU32(Bytes, V.Attributes);
    // Includes the NUL written after the characters below. An entry with a 4-character name and 1
    // data byte takes 16 + 12 + 10 + 1 = 39 bytes.
    PutU32(Bytes, (UINT32)((V.Name.size() + 1) * sizeof(CHAR16)));
    PutU32(Bytes, (UINT32)V.Data.size());
    for (char16_t C : V.Name) {
      Bytes.push_back((UINT8)C);
      Bytes.push_back((UINT8)(C >> 8));
    }
    Bytes.push_back(0);
    Bytes.push_back(0);
    Bytes.insert(Bytes.end(), V.Data.begin(), V.Data.end());
  }
  PutU32(Bytes, (UINT32)Cmos.size());
  Bytes.insert(Bytes.end(), Cmos.begin(), Cmos.end());
  // Covers everything before it, the magic included. With no variables the file has 8 + 4 + 4 +
  // 256 + 4 = 276 bytes.
  PutU32(Bytes, EmuCrc32(Bytes.data(), Bytes.size()));

  std::string Target;
  if (!ResolveStorePath(Path, Target, Error)) {
    return false;
  }
  // A replaced store keeps its mode and (where permitted) its owner.
  struct stat Old;
  bool Exists = ::stat(Target.c_str(), &Old) == 0;
  if (Exists && !S_ISREG(Old.st_mode)) {
    Error = "NV store " + Path + " is not a regular file";
    return false;
  }
  std::string TempPath;
  int Fd = CreateLockedTemp(Target, TempPath, Error);
  if (Fd < 0) {
    return false;
  }
  ::fchmod(Fd, Exists ? (Old.st_mode & 07777) : 0644);
  // An ordinary user may not give a file away, so a refused owner change is followed by one of the
  // group alone; -1 leaves the owner as it is.
  if (Exists && ::fchown(Fd, Old.st_uid, Old.st_gid) != 0) {
    ::fchown(Fd, (uid_t)-1, Old.st_gid);
  }
  // The data must be on disk before the rename, or a crash could leave the store's name on an
  // incomplete file.
  bool Written = WriteAll(Fd, Bytes) && ::fsync(Fd) == 0;
  // unlink and close may overwrite errno before the message is built.
  int SavedErrno = errno;
  if (!Written) {
    ::unlink(TempPath.c_str());
    ::close(Fd);
    Error = ErrnoText("write " + TempPath, SavedErrno);
    return false;
  }
  // Closing gives up the lock, so the next EmuReadStoreFile treats the file as stale and removes
  // it.
  if (Faults.TakeStoreWriteInterrupt()) {
    // Simulated crash between the write and the rename: the temporary file stays behind.
    ::close(Fd);
    Error = "interrupted before replacing " + Target;
    return false;
  }
  if (::rename(TempPath.c_str(), Target.c_str()) != 0) {
    Error = ErrnoText("rename " + TempPath + " to " + Target);
    ::unlink(TempPath.c_str());
    ::close(Fd);
    return false;
  }
  ::close(Fd);
  // Flushing the directory makes the rename itself last. The new store is already in place, so the
  // result no longer depends on this step.
  int DirFd = ::open(DirectoryOf(Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd >= 0) {
    ::fsync(DirFd);
    ::close(DirFd);
  }
  return true;
}

bool EmuReadStoreFile(const std::string &Path, bool CreateIfMissing, EMU_VARIABLE_STORE &Store,
                      std::array<UINT8, 256> &Cmos, std::string &Error) {
  std::string Target;
  if (!ResolveStorePath(Path, Target, Error)) {
    return false;
  }
  RemoveStaleTempFiles(Target);
  int Fd = ::open(Target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) {
    int OpenErrno = errno;
    if (OpenErrno != ENOENT) {
      Error = ErrnoText("cannot read NV store " + Path, OpenErrno);
      return false;
    }
    struct stat Dir;
    if (::stat(DirectoryOf(Target).c_str(), &Dir) != 0 || !S_ISDIR(Dir.st_mode)) {
      Error = "NV store " + Path + ": directory " + DirectoryOf(Target) + " does not exist";
      return false;
    }
    // With CreateIfMissing a missing store is a success that leaves Store and Cmos as the caller
    // passed them.
    if (!CreateIfMissing) {
      Error = "NV store " + Path + " does not exist";
      return false;
    }
    return true;  // a new store: written at the first save
  }
  // Zeroed so that S_ISDIR below has a defined mode to test if fstat fails.
  struct stat Info {};
  std::vector<UINT8> Bytes;
  bool Regular = ::fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode);
  int ReadErrno = 0;
  if (Regular) {
    UINT8 Chunk[65536];
    for (;;) {
      ssize_t N = ::read(Fd, Chunk, sizeof(Chunk));
      if (N < 0 && errno == EINTR) {
        continue;
      }
      if (N <= 0) {
        ReadErrno = N < 0 ? errno : 0;
        break;
      }
      Bytes.insert(Bytes.end(), Chunk, Chunk + N);
    }
  }
  ::close(Fd);
  if (!Regular) {
    Error = "NV store " + Path + (S_ISDIR(Info.st_mode) ? " is a directory" : " is not a regular file");
    return false;
  }
  if (ReadErrno != 0) {
    Error = ErrnoText("cannot read NV store " + Path, ReadErrno);
    return false;
  }
  Error = "NV store " + Path + " is corrupt";
  if (Bytes.empty()) {
    Error += ": the file is empty";
    return false;
  }
  // 12 is the variable count, the CMOS size and the checksum, 4 bytes each. The minimum of 20 also
  // keeps both READER start positions inside the file.
  if (Bytes.size() < sizeof(mMagic) + 12 || std::memcmp(Bytes.data(), mMagic, sizeof(mMagic)) != 0) {
    Error += ": not a store file";
    return false;
  }
  READER Crc{Bytes, Bytes.size() - 4};
  UINT32 StoredCrc = 0;
  // Tested before parsing, so ordinary damage is reported as a checksum error and not as some odd
  // variable.
  if (!Crc.U32(StoredCrc) || StoredCrc != EmuCrc32(Bytes.data(), Bytes.size() - 4)) {
    Error += " (checksum)";
    return false;
  }
  std::string Why;
  if (!ParseStore(Bytes, Store, Cmos, Why)) {
    Error += ": " + Why;
    return false;
  }
  Error.clear();
  return true;
}
