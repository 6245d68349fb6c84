#include "platform/kernel/held_handle.h"

#include "platform/kernel/handle_table.h"
#include "platform/kernel/named_object.h"
#include "platform/kernel/sync_object.h"
#include "platform/kernel/sync_objects.h"
#include "platform/win_error.h"

namespace {

bool Is(const std::shared_ptr<SyncObject>& object, ObjectKind kind) {
  if (object != nullptr && object->Kind() == kind) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

}  // namespace

HeldHandle::HeldHandle(HANDLE handle) : object_(HandleTable::GetAs<SyncObject>(handle)) {
  if (object_ != nullptr && object_->Kind() != ObjectKind::kMutex && object_->Kind() != ObjectKind::kEvent) {
    object_.reset();
  }
}

DWORD HeldHandle::Wait(DWORD milliseconds) const {
  if (object_ == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  SyncObject* waitable = object_.get();
  return SyncObject::Wait(&waitable, 1, false, milliseconds);
}

BOOL HeldHandle::ReleaseMutex() const {
  return Is(object_, ObjectKind::kMutex) ? object_->ReleaseOwnership() : FALSE;
}

BOOL HeldHandle::PulseEvent() const {
  return Is(object_, ObjectKind::kEvent) ? object_->Pulse() : FALSE;
}

DWORD HeldHandle::HoldBriefly(DWORD milliseconds) const {
  return Is(object_, ObjectKind::kMutex) ? object_->HoldBriefly(milliseconds) : WAIT_FAILED;
}

void HeldHandle::EndBriefHold() const { object_->EndBriefHold(); }
