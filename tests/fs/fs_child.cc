// Helper for the file layer's multi-process tests, run in the test's prefix:
//   fs_child dbwrite ID COUNT   stores records 0 .. COUNT-1 of writer ID in the attributes
//                               database (COUNT 0: without end, until killed), printing i after
//                               each store that reported success
// Exit status 0, or 1 after printing a failure to stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/attributes_db.h"
#include "tests/fs/sample_records.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "dbwrite") == 0) {
    const int id = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    CAttributesDB db;
    if (!db.m_bInit(kDefaultAttributesDBName)) {
      std::fprintf(stderr, "%s\n", CAttributesDB::LastError().c_str());
      return 1;
    }
    for (int i = 0; count == 0 || i < count; ++i) {
      if (!CAttributesDB::m_bSet(kxtest::SampleKey(id, i), kxtest::SampleRecord(id, i))) {
        std::fprintf(stderr, "store %d failed: %s\n", i, CAttributesDB::LastError().c_str());
        return 1;
      }
      std::printf("%d\n", i);
      std::fflush(stdout);
    }
    db.m_bClose();
    return 0;
  }
  std::fprintf(stderr, "usage: fs_child dbwrite ID COUNT\n");
  return 1;
}
