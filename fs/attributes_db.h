// CAttributesDB: the keyed store of attribute records (attribute.h) for files whose volume
// cannot hold their NT metadata. The records live in an SQLite database in the prefix, beside
// the registry and kept as durably (WAL; a record reported stored survives the writer being
// killed), keyed by the path exactly as given, each record in its stream form.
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
#include <string>

class CAttribute;

class CAttributesDB {
 public:
  // Opens (creating when missing) the database `name`. False, with the count unchanged, for a
  // name that is not a plain file name or a database that cannot be opened.
  bool m_bInit(const std::string& name);
  // Lowers the count; true.
  bool m_bClose();

  // A new record owned by the caller (delete it), or null when none is kept for path (or the
  // database cannot be read).
  static CAttribute* m_pGet(const std::string& path);
  // Stores the record for path, replacing one kept before; false when it could not be stored.
  static bool m_bSet(const std::string& path, const CAttribute& record);
  // Removes the record of path (none kept is success); false when the database failed.
  static bool m_bDelete(const std::string& path);

  // The file a record belongs to, as it was when the record was applied to it: its size and
  // last write time (FILETIME). A file of the same name that differs is another file (the first
  // was removed and the name used again), and the record is not its own. Kept beside the record,
  // which keeps its stream form; removed with it. m_bSet leaves it as it is.
  static bool m_bSetIdentity(const std::string& path, std::uint64_t size, std::uint64_t written);
  enum class Identity { kNone, kSame, kOther };
  // kNone for a record stored without one (or a database that cannot be read).
  static Identity m_eCheckIdentity(const std::string& path, std::uint64_t size, std::uint64_t written);
  // Writes one line per record, in path order; false when the database cannot be read.
  bool m_bPrint();
  bool m_bPrint(std::ostream& out);

  // What the last failure of this process was, naming the database file.
  static std::string LastError();

  static std::atomic<std::int32_t> m_nOpenCnt;
};

// The file name the static operations use before any m_bInit.
inline constexpr char kDefaultAttributesDBName[] = "attributes.db";
