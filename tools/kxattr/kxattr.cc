// kxattr: shows, copies and sets the NT metadata of files as the file layer keeps it.
//
//   kxattr show [-s] [-R] PATH... [--json]  the record of each file: attribute letters, times,
//                                    size, volume kind, compression, owner, group, mode and
//                                    ACLs; -s one line per file, -R the trees below directories
//   kxattr copy FROM TO              reads FROM's record and applies it to TO (through the
//                                    attributes database when TO's volume cannot hold it)
//   kxattr set [--recursive] FLAG... PATH...  +R -R +H -H +S -S +A -A on each path
//   kxattr save [-R] FILE PATH...    the records of the paths, into FILE
//   kxattr restore [--trust] FILE    applies the records of FILE to their paths again (as root,
//                                    only a FILE only root may write, unless --trust)
//
// Records are read with the attributes database consulted, so a file on a FAT volume shows the
// metadata kept for it there. Exit status 0 on success, 1 when any path failed, 2 for a usage
// error; every failure is one line on standard error naming the path.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fs/attribute.h"
#include "fs/attribute_factory.h"
#include "fs/attributes_db.h"
#include "fs/saved_attributes.h"
#include "fs/native_file.h"
#include "mem/buffer.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_security.h"
#include "platform/files/file_times.h"
#include "platform/files/host_walk.h"
#include "platform/prefix.h"
#include "platform/win_error.h"
#include "tools/kxattr/error_text.h"
#include "tools/kxattr/path_walk.h"
#include "tools/kxattr/security_text.h"
#include "tools/tool_files.h"
#include "tools/tool_main.h"
#include "tools/tool_options.h"
#include "tools/tool_output.h"

namespace {

const ToolTable& Table();

struct Letter {
  char letter;
  DWORD bit;
};
constexpr Letter kLetters[] = {
    {'R', FILE_ATTRIBUTE_READONLY},  {'H', FILE_ATTRIBUTE_HIDDEN},     {'S', FILE_ATTRIBUTE_SYSTEM},
    {'D', FILE_ATTRIBUTE_DIRECTORY}, {'A', FILE_ATTRIBUTE_ARCHIVE},    {'T', FILE_ATTRIBUTE_TEMPORARY},
    {'C', FILE_ATTRIBUTE_COMPRESSED}, {'O', FILE_ATTRIBUTE_OFFLINE}, {'I', FILE_ATTRIBUTE_NOT_CONTENT_INDEXED},
};
// The letters `set` changes.
constexpr char kSettable[] = "RHSA";
// The extended attribute that holds a file's access list beyond its mode bits.
constexpr char kAccessListName[] = "system.posix_acl_access";
// A saved list larger than this is not one kxattr save wrote for any tree it could walk.
constexpr std::size_t kMaxSavedBytes = std::size_t{1} << 30;

int Usage(const std::string& message) { return ToolUsageError(Table(), message); }

int Fail(const std::string& path, const std::string& message) {
  std::cerr << "kxattr: " << path << ": " << message << "\n";
  return 1;
}

// Whether the library's failure `error` is the walker's refusal of a link: one on the way or a
// second name (access denied), or a drive's link (the drive then is not there).
bool WalkRefused(DWORD error) {
  return (error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND) && !HostWalkRefusal().empty();
}

// The text of a failure to reach or change path: a link or file the library refused to act
// through is named with why, and a symbolic link it refused to follow as such rather than as a
// loop.
std::string ChangeErrorText(const std::string& path, DWORD error) {
  const bool refused = WalkRefused(error);
  struct stat st;
  if ((error == ERROR_CANT_RESOLVE_FILENAME || refused) && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return kLinkNotChangedText;
  }
  if (refused) return HostWalkRefusal();
  return ErrorText(error);
}

std::string Letters(DWORD bits) {
  std::string out;
  for (const Letter& l : kLetters) {
    if (bits & l.bit) out.push_back(l.letter);
  }
  return out.empty() ? "-" : out;
}

std::string TimeText(const os_time_and_date& value) {
  const FILETIME ft = FileTimeFromTimeAndDate(value);
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&ft, &st)) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u UTC", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond, st.wMilliseconds);
  return text;
}

std::string UserName(std::uint32_t uid) {
  struct passwd* pw = getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

std::string GroupName(std::uint32_t gid) {
  struct group* gr = getgrgid(gid);
  return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

std::string EntryText(const FileSecurity::Entry& e) {
  std::string who;
  switch (e.tag) {
    case 0x01: who = "user::"; break;
    case 0x02: who = "user:" + UserName(e.qualifier) + ":"; break;
    case 0x04: who = "group::"; break;
    case 0x08: who = "group:" + GroupName(e.qualifier) + ":"; break;
    case 0x10: who = "mask::"; break;
    default: who = "other::"; break;
  }
  who += (e.perm & 4) ? 'r' : '-';
  who += (e.perm & 2) ? 'w' : '-';
  who += (e.perm & 1) ? 'x' : '-';
  return who;
}

std::vector<std::string> AclTexts(const std::vector<FileSecurity::Entry>& entries) {
  std::vector<std::string> out;
  for (const FileSecurity::Entry& e : entries) out.push_back(EntryText(e));
  return out;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

std::string ModeText(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// Reads the record of a path; null after a message when it cannot be read.
std::unique_ptr<CAttribute> ReadRecord(const std::string& path, bool* from_database) {
  std::unique_ptr<CAttribute> record(CQORAttributeFactory::m_GetFromFile(path.c_str(), true, true));
  if (!record || record->AttributeType() == kAttributeNone) {
    const DWORD error = GetLastError();
    if (WalkRefused(error)) {
      Fail(path, HostWalkRefusal());
    } else {
      Fail(path, "cannot read its metadata: " + ErrorText(error == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : error));
    }
    return nullptr;
  }
  // Only a volume that cannot keep the metadata has a record in the database.
  std::unique_ptr<CAttribute> kept;
  const CAttributesDB::Lookup found = findFSType(path.c_str()) == FSTYPE_OTHER
                                          ? CAttributesDB::m_eFind(path, &kept)
                                          : CAttributesDB::Lookup::kNone;
  if (found == CAttributesDB::Lookup::kFailed) {
    Fail(path, "cannot read its metadata: " + CAttributesDB::LastError());
    return nullptr;
  }
  *from_database = found == CAttributesDB::Lookup::kFound;
  return record;
}

// Whether text is well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

nlohmann::json ShowJson(const std::string& path, const CAttribute& r, bool from_database) {
  nlohmann::json out;
  // A name that is not UTF-8 shows with U+FFFD for each bad byte, and whole in path_hex.
  out["path"] = path;
  if (!IsUtf8(path)) out["path_hex"] = Hex(path);
  out["type"] = r.AttributeType();
  out["attributes"] = Letters(r.m_nFileAttributes);
  out["attribute_bits"] = r.m_nFileAttributes;
  out["written"] = TimeText(r.m_LastWrite);
  out["accessed"] = TimeText(r.m_LastAccess);
  out["size"] = r.m_nSize;
  out["from_database"] = from_database;
  const CNTAttribute* nt = dynamic_cast<const CNTAttribute*>(&r);
  if (nt == nullptr) return out;
  out["created"] = TimeText(nt->m_Creation);
  out["file_system"] = nt->m_nFSType == 0 ? "NTFS" : "other";
  out["compression"] = nt->m_nCompression;
  FileSecurity s;
  const CBuffer* sd = nt->Security();
  if (sd != nullptr && HostSecurityOf(sd, r.m_bDirectory, &s)) {
    out["owner"] = UserName(s.owner);
    out["owner_id"] = s.owner;
    out["group"] = GroupName(s.group);
    out["group_id"] = s.group;
    out["mode"] = ModeText(s.mode);
    out["acl"] = AclTexts(s.access);
    out["default_acl"] = AclTexts(s.defaults);
  } else {
    out["security"] = sd == nullptr ? "none" : "not readable";
  }
  if (sd != nullptr) {
    out["security_hex"] = Hex(std::string(static_cast<const char*>(sd->Data()), sd->Size()));
    const std::string sddl = SddlOf(sd, r.m_bDirectory);
    if (!sddl.empty()) out["sddl"] = sddl;
  }
  return out;
}

void ShowText(const std::string& path, const CAttribute& r, bool from_database) {
  std::cout << path << "\n";
  char bits[16];
  std::snprintf(bits, sizeof bits, "0x%08X", r.m_nFileAttributes);
  std::cout << "  attributes:  " << Letters(r.m_nFileAttributes) << " (" << bits << ")\n";
  const CNTAttribute* nt = dynamic_cast<const CNTAttribute*>(&r);
  if (nt != nullptr) std::cout << "  created:     " << TimeText(nt->m_Creation) << "\n";
  std::cout << "  written:     " << TimeText(r.m_LastWrite) << "\n";
  std::cout << "  accessed:    " << TimeText(r.m_LastAccess) << "\n";
  std::cout << "  size:        " << r.m_nSize << "\n";
  if (nt == nullptr) return;
  std::cout << "  file system: " << (nt->m_nFSType == 0 ? "NTFS" : "other")
            << (from_database ? " (record kept in the attributes database)" : "") << "\n";
  std::cout << "  compression: " << (nt->m_nCompression == 0 ? "none" : std::to_string(nt->m_nCompression)) << "\n";
  FileSecurity s;
  const CBuffer* sd = nt->Security();
  if (sd == nullptr) {
    std::cout << "  security:    none\n";
  } else if (!HostSecurityOf(sd, r.m_bDirectory, &s)) {
    std::cout << "  security:    " << sd->Size() << " bytes of another layout\n";
  } else {
    std::cout << "  owner:       " << UserName(s.owner) << " (" << s.owner << ")\n";
    std::cout << "  group:       " << GroupName(s.group) << " (" << s.group << ")\n";
    std::cout << "  mode:        " << ModeText(s.mode) << "\n";
    if (!s.access.empty()) std::cout << "  acl:         " << Joined(AclTexts(s.access)) << "\n";
    if (!s.defaults.empty()) std::cout << "  default acl: " << Joined(AclTexts(s.defaults)) << "\n";
  }
  if (sd != nullptr && !SddlOf(sd, r.m_bDirectory).empty()) std::cout << "  sddl:        " << SddlOf(sd, r.m_bDirectory) << "\n";
}

// One line, as attrib prints one: a column per attribute letter, owner:group, mode, path.
void ShowLine(const std::string& path, const CAttribute& r) {
  std::string bits;
  for (const Letter& l : kLetters) bits.push_back((r.m_nFileAttributes & l.bit) ? l.letter : '-');
  std::string owner = "?:?", mode = "?";
  const CNTAttribute* nt = dynamic_cast<const CNTAttribute*>(&r);
  FileSecurity s;
  const CBuffer* sd = nt != nullptr ? nt->Security() : nullptr;
  if (sd != nullptr && HostSecurityOf(sd, r.m_bDirectory, &s)) {
    owner = UserName(s.owner) + ":" + GroupName(s.group);
    mode = ModeText(s.mode);
  }
  std::cout << bits << "  " << owner << "  " << mode << "  " << path << "\n";
}

// Reads the record of each path (and, recursive, of everything below each directory) and hands
// it to `take`; the exit status: 1 when any path could not be read or listed.
int ForEachRecord(const std::vector<std::string>& paths, bool recursive,
                  const std::function<void(const std::string&, std::unique_ptr<CAttribute>, bool)>& take) {
  int status = 0;
  auto visit = [&](const std::string& path) {
    bool from_database = false;
    std::unique_ptr<CAttribute> record = ReadRecord(path, &from_database);
    if (!record) {
      status = 1;
      return;
    }
    take(path, std::move(record), from_database);
  };
  WalkPaths(paths, recursive, visit, [&](const std::string& path, const std::string& why) { status = Fail(path, why); });
  return status;
}

enum class ShowForm { kText, kLine, kJson };

int Show(const std::vector<std::string>& paths, ShowForm form, bool recursive) {
  nlohmann::json all = nlohmann::json::array();
  auto show = [&](const std::string& path, std::unique_ptr<CAttribute> record, bool from_database) {
    if (form == ShowForm::kJson) {
      all.push_back(ShowJson(path, *record, from_database));
    } else if (form == ShowForm::kLine) {
      ShowLine(path, *record);
    } else {
      ShowText(path, *record, from_database);
    }
  };
  const int status = ForEachRecord(paths, recursive, show);
  const bool json = form == ShowForm::kJson;
  // Names from the host (paths, users, groups) need not be UTF-8: bad bytes print as U+FFFD.
  if (json) std::cout << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return status;
}

// Whether the attributes database now holds, for path, the descriptor of record.
bool DescriptorKeptInDatabase(const std::string& path, const CAttribute& record) {
  const CNTAttribute* nt = dynamic_cast<const CNTAttribute*>(&record);
  std::unique_ptr<CAttribute> kept(CAttributesDB::m_pGet(path));
  const CNTAttribute* kept_nt = dynamic_cast<const CNTAttribute*>(kept.get());
  if (nt == nullptr || kept_nt == nullptr || nt->Security() == nullptr || kept_nt->Security() == nullptr) return false;
  const CBuffer& a = *nt->Security();
  const CBuffer& b = *kept_nt->Security();
  return a.Size() == b.Size() && std::memcmp(a.Data(), b.Data(), a.Size()) == 0;
}

// Puts what was changed for path on the disk (the file's metadata and the attributes
// database) before the change is reported as made: 0, or 1 after a message.
int Flushed(const std::string& path) {
  std::string host, reason;
  if (!HostPathOf(path, &host, &reason) || !SyncFileToDisk(host, &reason)) {
    return Fail(path, "the change was made but could not be put on the disk: " + reason);
  }
  if (!CAttributesDB::m_bFlush()) {
    return Fail(path, "the change was made but the attributes database could not be put on the disk: " +
                          CAttributesDB::LastError());
  }
  return 0;
}

// " and "-joined: "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  }
  return out;
}

// The parts of the record's security descriptor that `to` does not have now that the record
// was applied: its owner, group, mode, ACL or default ACL, each named.
std::string NotApplied(const std::string& to, const CAttribute& record) {
  const CNTAttribute* nt = dynamic_cast<const CNTAttribute*>(&record);
  const CBuffer* sd = nt != nullptr ? nt->Security() : nullptr;
  FileSecurity want, have;
  if (sd == nullptr || !HostSecurityOf(sd, record.m_bDirectory, &want)) {
    return "the security descriptor (of a layout this system does not apply)";
  }
  // What the file has, read as it is rather than through its descriptor: that view folds an
  // entry naming the owner into the owner's own, so an ACL applied whole would look refused.
  std::string host, why;
  if (!HostPathOf(to, &host, &why) ||
      !ReadHostSecurity(host, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &have)) {
    return "the security descriptor";
  }
  std::vector<std::string> parts;
  if ((want.parts & OWNER_SECURITY_INFORMATION) && want.owner != have.owner) {
    parts.push_back("the owner " + UserName(want.owner));
  }
  if ((want.parts & GROUP_SECURITY_INFORMATION) && want.group != have.group) {
    parts.push_back("the group " + GroupName(want.group));
  }
  if (want.parts & DACL_SECURITY_INFORMATION) {
    if (want.mode != have.mode) parts.push_back("the mode " + ModeText(want.mode));
    if (want.access != have.access) parts.push_back("the ACL " + Joined(AclTexts(want.access)));
    if (want.defaults != have.defaults) parts.push_back("the default ACL " + Joined(AclTexts(want.defaults)));
  }
  // Refused, yet nothing differs: another process changed the file in between.
  return parts.empty() ? "the security descriptor" : Listed(parts);
}

// Applies a record to `to`, telling what could not be applied; the exit status.
int ApplyRecord(const std::string& to, const CAttribute& record) {
  const int r = CQORAttributeFactory::m_SetToFile(to.c_str(), record, false);
  switch (r) {
    case kSetAttrOk:
      return Flushed(to);
    case kSetAttrNoSecurity:
      if (DescriptorKeptInDatabase(to, record)) {
        if (Flushed(to) != 0) return 1;
        std::cout << "kxattr: " << to << ": the volume cannot keep the security descriptor; it is kept in the "
                     "attributes database with the rest of the record\n";
        return 0;
      }
      if (!UnmappedSidText().empty()) return Fail(to, UnmappedSidText() + "; the rest of the record was");
      return Fail(to, "not applied: " + NotApplied(to, record) +
                          " (this user may not give it, or the volume cannot keep it); the rest of the record was "
                          "applied");
    case kSetAttrNotFound:
      return Fail(to, ErrorText(ERROR_FILE_NOT_FOUND));
    case kSetAttrAttributes:
    case kSetAttrOpenOrTimes: {
      const DWORD error = GetLastError();
      if (ChangeErrorText(to, error) != ErrorText(error)) return Fail(to, ChangeErrorText(to, error));
      return Fail(to, (r == kSetAttrAttributes ? "cannot set the attribute bits: "
                                               : "cannot open it to write metadata, or set its times: ") +
                          ErrorText(error));
    }
    default: {
      const std::string db = CAttributesDB::LastError();
      return Fail(to, "cannot record the metadata in the attributes database or set the compression" +
                          (db.empty() ? std::string() : ": " + db));
    }
  }
}

int Copy(const std::string& from, const std::string& to) {
  bool from_database = false;
  std::unique_ptr<CAttribute> record = ReadRecord(from, &from_database);
  return record ? ApplyRecord(to, *record) : 1;
}

int Save(const std::string& file, const std::vector<std::string>& paths, bool recursive) {
  std::string host, why;
  if (!HostPathOf(file, &host, &why) || !ReplaceableTarget(host, &why)) return Fail(file, why);
  std::vector<SavedAttribute> saved;
  const int status = ForEachRecord(paths, recursive, [&](const std::string& path, std::unique_ptr<CAttribute> record, bool) {
    saved.push_back(SavedAttribute{path, std::move(record)});
  });
  // Nothing is written when a path failed: a list that lacks a file would restore as if whole.
  if (status != 0) return Fail(file, "not written: a path above could not be read");
  if (!ReplaceFileWith(host, SavedAttributesForm(saved), &why)) return Fail(file, why);
  return 0;
}

// Why root does not apply the records of the list open as `fd`, or "" when it may: whoever
// may write a list could have put any path, owner and mode in it, so root applies only a list
// that only root may write unless told to trust it. The group bits stand for an access list's
// mask, so a named user or group that may write is caught by them too.
std::string UntrustedList(int fd) {
  if (geteuid() != 0) return "";  // another caller applies only what it may do itself
  struct stat st;
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  std::string writers;
  if (st.st_mode & S_IWOTH) {
    writers = "others";
  } else if (st.st_mode & S_IWGRP) {
    const bool listed = fgetxattr(fd, kAccessListName, nullptr, 0) > 0;
    writers = listed ? "users or groups its access list names" : "its group " + GroupName(st.st_gid);
  }
  if (st.st_uid == 0 && writers.empty()) return "";
  return "owned by " + UserName(st.st_uid) + (writers.empty() ? "" : ", and " + writers + " may write it") +
         " (mode " + ModeText(st.st_mode & 07777) +
         "); as root only a list that only root may write is restored (--trust restores it anyway)";
}

int Restore(const std::string& file, bool trust) {
  std::string host, why, bytes;
  ReadableFile opened;
  if (!OpenReadableFile(file, &host, &opened, &why)) return Fail(file, why);
  if (!trust) {
    if (why = UntrustedList(opened.Descriptor()); !why.empty()) return Fail(file, why);
  }
  if (!ReadWholeFile(opened, kMaxSavedBytes, &bytes, &why)) return Fail(file, why);
  std::vector<SavedAttribute> saved;
  if (!ParseSavedAttributes(bytes, &saved, &why)) return Fail(file, why);
  int status = 0;
  for (const SavedAttribute& s : saved) {
    if (ApplyRecord(s.path, *s.record) != 0) status = 1;
  }
  return status;
}

// The operands after the first `before_dashes` came after "--", where nothing is a flag.
int Set(const std::vector<std::string>& args, std::size_t before_dashes, bool recursive,
        const std::optional<std::string>& sddl) {
  DWORD add = 0, remove = 0;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool flag = i < before_dashes && a.size() == 2 && (a[0] == '+' || a[0] == '-');
    if (!flag || !paths.empty()) {
      if (flag) return Usage("flags come before the paths");
      paths.push_back(a);
      continue;
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(a[1])));
    DWORD bit = 0;
    for (const char* p = kSettable; *p != '\0'; ++p) {
      if (*p == letter) {
        for (const Letter& l : kLetters) {
          if (l.letter == letter) bit = l.bit;
        }
      }
    }
    if (bit == 0) return Usage("unknown flag '" + a + "'");
    (a[0] == '+' ? add : remove) |= bit;
    (a[0] == '+' ? remove : add) &= ~bit;
  }
  if (add == 0 && remove == 0 && !sddl) return Usage("no flag given");
  if (paths.empty()) return Usage("no path given");
  int status = 0;
  if (sddl) {
    status = SetSddl(*sddl, paths);
    if (status == 2 || (add == 0 && remove == 0)) return status;
  }
  auto visit = [&](const std::string& path) {
    const DWORD bits = GetFileAttributesA(path.c_str());
    if (bits == INVALID_FILE_ATTRIBUTES) {
      status = Fail(path, ChangeErrorText(path, GetLastError()));
      return;
    }
    const DWORD wanted = (bits | add) & ~remove;
    // On a volume that cannot keep the bits, a record kept in the attributes database keeps
    // them; it is stored again after the change, with the identity the change left the file.
    std::unique_ptr<CAttribute> kept;
    bool from_database = false;
    if (findFSType(path.c_str()) == FSTYPE_OTHER) {
      kept = ReadRecord(path, &from_database);
      if (!kept) {
        status = 1;
        return;
      }
    }
    // The record kept stays the file's until it is stored again, whatever stops this run.
    if (from_database && !CAttributesDB::m_bBeginChange(path)) {
      status = Fail(path, "cannot record the attributes in the attributes database: " + CAttributesDB::LastError());
      return;
    }
    if (SetFileAttributesA(path.c_str(), wanted) ||
        (from_database && GetLastError() == ERROR_NOT_SUPPORTED &&
         SetFileAttributesA(path.c_str(), wanted & FILE_ATTRIBUTE_READONLY))) {
      if (from_database) {
        kept->m_nFileAttributes = (kept->m_nFileAttributes | add) & ~remove;
        if (!CAttributesDB::m_bSet(path, *kept)) {
          status = Fail(path, "cannot record the attributes in the attributes database: " + CAttributesDB::LastError());
          return;
        }
      }
      if (Flushed(path) != 0) status = 1;
      return;
    }
    const DWORD error = GetLastError();
    if (ChangeErrorText(path, error) != ErrorText(error)) {
      status = Fail(path, ChangeErrorText(path, error));
      return;
    }
    status = Fail(path, "cannot set the attributes: " + ErrorText(error));
  };
  WalkPaths(paths, recursive, visit, [&](const std::string& path, const std::string& why) { status = Fail(path, why); });
  return status;
}

// A flag of set: +R, -H, ... (any letter: a wrong one is told as an unknown flag).
bool IsSetFlag(std::string_view arg) {
  return arg.size() == 2 && (arg[0] == '+' || arg[0] == '-') && std::isalpha(static_cast<unsigned char>(arg[1]));
}

const ToolTable& Table() {
  static const ToolTable table{
      .name = "kxattr",
      .commands =
          {
              {.name = "show",
               .operands = "PATH...",
               .help = "Prints the record of each path: attribute letters and bits, the three times, size,\n"
                       "kind of volume, compression, owner, group, mode and ACLs.\n",
               .options = {{.name = "json", .help = "one JSON array, an object per path"},
                           {.name = "short",
                            .letter = 's',
                            .help = "one line per path, as attrib prints it: a column per attribute letter\n"
                                    "('-' where the bit is clear), owner:group, mode and path"},
                           {.name = "recursive",
                            .letter = 'R',
                            .help = "also everything below each directory, passing over symbolic links"}},
               .min_operands = 1,
               .max_operands = kManyOperands},
              {.name = "copy",
               .operands = "FROM TO",
               .help = "Applies the whole record of FROM to TO; what TO's volume cannot hold (a FAT volume)\n"
                       "is kept in the attributes database of the prefix, and show reads it back from there.\n"
                       "What cannot be applied (an owner this user may not give, ...) is named.\n",
               .min_operands = 2,
               .max_operands = 2},
              {.name = "set",
               .operands = "+R|-R|+H|-H|+S|-S|+A|-A... PATH...",
               .help = "Sets (+) or clears (-) the read-only, hidden, system or archive bit of each path.\n"
                       "The flags come first; -R is the flag that clears read-only.\n",
               .options = {{.name = "recursive", .help = "also everything below each directory, passing over symbolic links"},
                           {.name = "sddl",
                            .value = "TEXT",
                            .help = "also apply this security descriptor, in SDDL (e.g.\n"
                                    "O:S-1-22-1-1000G:S-1-22-2-1000D:(A;;FA;;;S-1-22-1-1000)(A;;FR;;;WD)); SIDs of\n"
                                    "other systems map through the registry (see kxattr(1))"}},
               .min_operands = 1,
               .max_operands = kManyOperands,
               .operand_like = IsSetFlag},
              {.name = "save",
               .operands = "FILE PATH...",
               .help = "Writes the record of each path into FILE, as icacls /save saves ACLs; nothing is\n"
                       "written when a path cannot be read.\n",
               .options = {{.name = "recursive",
                            .letter = 'R',
                            .help = "also everything below each directory, passing over symbolic links"}},
               .min_operands = 2,
               .max_operands = kManyOperands},
              {.name = "restore",
               .operands = "FILE",
               .help = "Applies each record of a file that save wrote to its path again, as copy applies one\n"
                       "(a path saved relative is taken relative to the current directory); a file that is\n"
                       "not such a list is refused before anything is changed. As root, a list that another\n"
                       "user owns or may write is refused too, as it could name any file, owner and mode.\n",
               .options = {{.name = "trust",
                            .help = "as root, restore even a list another user owns or may write"}},
               .min_operands = 1,
               .max_operands = 1},
          },
      .description =
          "Shows, copies, sets, saves and restores the NT metadata of files: the attribute bits (R\n"
          "read-only, H hidden, S system, A archive, D directory, C compressed, T temporary), the\n"
          "creation, last write and last access times, and the security descriptor (owner, group,\n"
          "mode and POSIX ACLs). '--' ends the options: a path after it may begin with '-' or '+'.\n",
      .epilogue = "A path that fails is told in one line on standard error, 'kxattr: PATH: reason'; the\n"
                  "other paths are still handled. Exit status: 0 success; 1 a path that failed; 2 a usage\n"
                  "error.\n",
      .slash_question = true};
  return table;
}

// How many of set's operands came before a "--", after which nothing is a flag.
std::size_t OperandsBeforeDashes(int argc, char** argv) {
  std::size_t count = 0;
  bool command_seen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return count;
    const bool option = arg.size() > 1 && arg[0] == '-' && !IsSetFlag(arg);
    if (option) continue;
    if (command_seen) ++count;
    command_seen = true;
  }
  return count;
}

// The tool's run; main wraps it so that an escaped exception is a clear error.
int ToolMain(int argc, char** argv) {
  ToolArguments args;
  if (std::optional<int> done = ParseToolArguments(Table(), argc, argv, &args)) return *done;
  const std::string& command = args.CommandName();
  const std::vector<std::string>& operands = args.Operands();
  if (args.Has("json") && args.Has("short")) return Usage("--short and --json cannot be used together");
  std::string error;
  if (Prefix::Get(&error) == nullptr) {
    std::cerr << "kxattr: " << error << "\n";
    return 1;
  }
  const bool recursive = args.Has("recursive");
  int status = 1;
  if (command == "show") {
    status = Show(operands, args.Has("json") ? ShowForm::kJson : args.Has("short") ? ShowForm::kLine : ShowForm::kText,
                  recursive);
  } else if (command == "copy") {
    status = Copy(operands[0], operands[1]);
  } else if (command == "set") {
    status = Set(operands, OperandsBeforeDashes(argc, argv), recursive, args.Value("sddl"));
  } else if (command == "save") {
    status = Save(operands[0], std::vector<std::string>(operands.begin() + 1, operands.end()), recursive);
  } else if (command == "restore") {
    status = Restore(operands[0], args.Has("trust"));
  }
  return WithOutputWritten("kxattr", status);
}

}  // namespace

int main(int argc, char** argv) {
  return RunTool("kxattr", [argc, argv] { return ToolMain(argc, argv); });
}
