// DeviceIoControl and the NT devices that CreateFileA reaches through "\\.\NAME".
//
// A DOS device name whose raw target begins with "\Device\" names a device of this layer
// (the IP driver "\Device\Ip", a network adapter "\Device\<adapter>"). OpenNtDevice gives the
// object behind such a target; CreateFileA puts it in the handle table, and DeviceIoControl on
// the handle calls the object's DeviceControl. Files answer their own control codes the same
// way. Results are BOOL with the calling thread's last error set on failure, as Win32 does.
#pragma once

#include <memory>
#include <string>

#include "platform/kernel/handle_table.h"
#include "platform/win_types.h"

struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

// Sends a control code to the object behind `hDevice`. Overlapped requests are not supported:
// a non-null `lpOverlapped` fails with ERROR_INVALID_PARAMETER. An unknown handle fails with
// ERROR_INVALID_HANDLE; a code the object does not know, with ERROR_INVALID_FUNCTION or the
// object's own answer.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);

// The device behind a raw NT target such as "\Device\Ip", opened with `access`; null with the
// last error set (ERROR_FILE_NOT_FOUND when no device of the layer answers to that target).
std::shared_ptr<HandleObject> OpenNtDevice(const std::string& ntTarget, DWORD access);
