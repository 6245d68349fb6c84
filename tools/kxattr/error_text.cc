#include "tools/kxattr/error_text.h"

#include "fs/attributes_db.h"
#include "platform/win_error.h"

std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";  // the host has one text for both
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_NOT_READY:
      return "No such device or address";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "Too many levels of symbolic links";
    case ERROR_SHARING_VIOLATION:
      return "in use by another process that shares it with nobody";
    case ERROR_NOT_SUPPORTED:
      return "the volume cannot keep that";
    case ERROR_PRIVILEGE_NOT_HELD:
      return "only root may give a file to another owner";
    case ERROR_INVALID_SECURITY_DESCR:
      return "the security descriptor is damaged or of a kind this system cannot read";
    case ERROR_DATABASE_FAILURE:
      return CAttributesDB::LastError();
    default:
      return Win32ErrorText(error);
  }
}
