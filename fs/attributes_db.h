// CAttributesDB: the keyed store of attribute records (attribute.h) for files whose volume
// cannot hold their NT metadata. The records live in an SQLite database in the prefix, beside
// the registry and kept as durably (WAL; a record reported stored survives the writer being
// killed; m_bFlush puts every stored record on the disk), each record in its stream form.
//
// A record belongs to one file. It is keyed by the absolute, lexically normal host path of the
// path given (so "C:\x", "/prefix/drive_c/x" and a relative name of the same file are one key,
// and a relative name never reaches another file's record), and it is stored, in the same
// statement, with the identity of the file it was stored for (platform/files/file_identity.h:
// device, inode and change time, which the file's owner cannot choose). A look-up hands the
// record only to a file of that identity: a file put in the place of another, or changed since
// the record was stored, gets none, whatever its size and times say. Callers that change a
// file store its record after the last change, with the identity taken then.
//
// Changing a file moves its change time, so the record kept before would stop being the file's
// the moment the change begins, long before the new one is stored; a set that fails or is
// killed between the two would leave the file with neither. So a caller first marks the kept
// record as being changed (m_bBeginChange: only a record that is the file's own at that moment,
// in one transaction). A look-up that finds a marked record whose identity differs from the
// file's in the change time alone (same mount, device and inode) takes it as the file's: it
// binds it to the file as it is now and clears the mark, in one transaction. Storing the new
// record clears the mark too. What this trusts: the mark is in the store, which only its owner
// (and root, and a group sharing the prefix) may write, and they could store any record with
// any identity anyway; a file's owner cannot set it. It still hands a record only to the file
// it was stored for (mount, device and inode); what it lets pass is a change of that same file
// made while the mark stood, and the one who can make such a change (writing to the file, or
// setting its times) could already make the record stop matching, never reach another file's.
//
// The database file is named by m_bInit (a plain file name in the prefix; "attributes.db" for
// the static operations of a process that never called it). m_nOpenCnt is the number of m_bInit
// calls still open (each closed by one m_bClose); at 0 the process's connection is closed (the statics reopen it on
// their next call). Any thread of any process may call any operation; every call is one
// transaction of its own. Debug messages (level 3, code 0) are written while they are enabled.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "platform/files/file_identity.h"

class CAttribute;

class CAttributesDB {
 public:
  // Opens (creating when missing) the database `name`. False, with the count unchanged, for a
  // name that is not a plain file name or a database that cannot be opened. The process has one
  // database: while m_nOpenCnt is above 0, m_bInit of another name is refused (false, count and
  // database unchanged, LastError naming both); of the same name it counts one more use. Once
  // the count is back at 0 a new name takes the place of the old for the whole process.
  bool m_bInit(const std::string& name);
  // Lowers the count; true.
  bool m_bClose();

  enum class Lookup {
    kFound,   // *out holds the file's record
    kNone,    // no record of this file is kept
    kFailed,  // the database (or the file's identity) could not be read: LastError() says why
  };
  // The record kept for the file at path whose identity is `identity`, as a new object.
  static Lookup m_eFind(const std::string& path, const FileIdentity& identity, std::unique_ptr<CAttribute>* out);
  // The same for the file that path names now (a path that names no file has no record).
  static Lookup m_eFind(const std::string& path, std::unique_ptr<CAttribute>* out);
  // m_eFind for the file path names now, as a new record owned by the caller, or null (no
  // record, or a failure: callers that must tell the two apart use m_eFind).
  static CAttribute* m_pGet(const std::string& path);

  // Stores the record for the file at path of identity `identity`, replacing one kept before;
  // false when it could not be stored.
  static bool m_bSet(const std::string& path, const CAttribute& record, const FileIdentity& identity);
  // The same with the identity of the file path names now; false when there is no such file.
  static bool m_bSet(const std::string& path, const CAttribute& record);
  // Before a change to the file at path whose record will be stored after it: marks the
  // record kept for the file, when it is the file's own now, as being changed. True when done
  // or when there is nothing to mark (no record of this file, or no file); false when the
  // database failed, and then the file must not be changed.
  static bool m_bBeginChange(const std::string& path);
  // Removes the record of path, in one statement (none kept is success); false when the
  // database failed.
  static bool m_bDelete(const std::string& path);
  // Puts every record stored so far on the disk (a full checkpoint); false when it could not.
  static bool m_bFlush();
  // Writes one line per record, in path order; false when the database cannot be read.
  bool m_bPrint();
  bool m_bPrint(std::ostream& out);

  // What the last failure of this process was, naming the database file.
  static std::string LastError();

  static std::atomic<std::int32_t> m_nOpenCnt;
};

// The file name the static operations use before any m_bInit.
inline constexpr char kDefaultAttributesDBName[] = "attributes.db";
