// A move-only handle on a registry object: while a valid, owning handle
// lives, its thread holds one level of the object's recursive lock and the
// object is not deleted by any other thread.
#pragma once

#include "LUAObject.h"

class LUARef {
 public:
  LUARef() = default;
  // Takes one level of obj's lock (waiting for it); empty when obj is null
  // or was destroyed before the lock was won.
  explicit LUARef(LUAObject* obj);
  // alreadyLocked: refers to obj without locking and without owning.
  LUARef(LUAObject* obj, bool alreadyLocked);
  ~LUARef();

  LUARef(const LUARef&) = delete;
  LUARef& operator=(const LUARef&) = delete;
  LUARef(LUARef&& other) noexcept;
  LUARef& operator=(LUARef&& other) noexcept;
  void swap(LUARef& other) noexcept;

  // False for an empty handle, and for a handle whose object another handle
  // of the same thread has destroyed meanwhile.
  bool isValid() const;
  LUAObject* getPtr() const { return isValid() ? _myobject : nullptr; }
  LUAObject* operator->() const { return getPtr(); }
  // Destroys the object (unregister, delete, which closes an owned state)
  // and releases this handle's level; the handle becomes empty. Nothing
  // for an empty or non-owning handle. An owned state whose lock this
  // thread holds at an outer level too is unregistered now and deleted
  // when the thread releases that outermost level: its code may be running.
  void destroyObject();
  // Releases this handle's level now; the handle becomes empty.
  void release();

 private:
  friend class LUAObject;
  LUARef(LUAObject* obj, LUAObjectLock* lockedEntry) : _myowner(true), _myobject(obj), _myentry(lockedEntry) {}

  bool _myowner = false;
  LUAObject* _myobject = nullptr;
  LUAObjectLock* _myentry = nullptr;  // the held lock, for an owning handle
};
