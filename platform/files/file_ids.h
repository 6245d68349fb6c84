// File ids: the 64-bit index of GetFileInformationByHandle and the 8-byte id that an open by
// file id takes are one value.
//
// Where the file system gives a kernel file handle (name_to_handle_at) of at most 8 bytes
// (ext4 and the like: inode and generation), the id is those bytes, and an open by id is
// open_by_handle_at; the kernel asks CAP_DAC_READ_SEARCH for that, so an unprivileged open by
// id fails with STATUS_ACCESS_DENIED. Elsewhere the index is the inode number, which still
// tells files apart, and an open by id fails with STATUS_NOT_SUPPORTED. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/nt/ntstatus.h"
#include "platform/win_types.h"

// The file index of the file open on `fd` (whose inode number is `inode`).
std::uint64_t FileIndexOf(int fd, std::uint64_t inode);

// Opens the file with id `id` on the volume of the host directory `volume_path`, for reading
// (`directory_ok`: a directory may be the result). On success *fd is the descriptor and
// *host_path the path it has now.
NTSTATUS OpenHostFileById(const std::string& volume_path, std::uint64_t id, int* fd,
                          std::string* host_path);

// A 32-bit volume serial number made from the device numbers.
DWORD VolumeSerialOf(unsigned major, unsigned minor);
