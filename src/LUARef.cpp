#include "LUARef.h"

#include <utility>

LUARef::LUARef(LUAObject* obj) {
  LUARef other = LUAObject::getRefByObject(obj);
  swap(other);
}

LUARef::LUARef(LUAObject* obj, bool alreadyLocked) {
  if (alreadyLocked) {
    _myobject = obj;
  } else {
    LUARef other = LUAObject::getRefByObject(obj);
    swap(other);
  }
}

LUARef::~LUARef() { release(); }

LUARef::LUARef(LUARef&& other) noexcept { swap(other); }

LUARef& LUARef::operator=(LUARef&& other) noexcept {
  if (this != &other) {
    release();
    swap(other);
  }
  return *this;
}

void LUARef::swap(LUARef& other) noexcept {
  std::swap(_myowner, other._myowner);
  std::swap(_myobject, other._myobject);
  std::swap(_myentry, other._myentry);
}

bool LUARef::isValid() const {
  if (!_myobject) return false;
  // An outer handle of the thread that destroyed the object through an
  // inner one no longer refers to anything.
  return !(_myentry && _myentry->destroyed.load());
}

void LUARef::release() {
  if (_myowner && _myentry) LUAObject::unlockEntry(_myentry);
  _myowner = false;
  _myobject = nullptr;
  _myentry = nullptr;
}

void LUARef::destroyObject() {
  if (!_myowner || !isValid()) return;
  LUAObject* obj = _myobject;
  LUAObject::retire(obj);
  // A thread that holds the lock at an outer level too may be running code
  // of the state right now (its render function, a line run in it, one of
  // its finalisers): closing an owned state here would free it under the
  // running interpreter. It goes, unlisted from now on, once the thread
  // releases its outermost level. A host state is only forgotten, never
  // closed: that is done at once.
  if (obj->ownsState() && _myentry->depth > 1)
    _myentry->doomed = obj;
  else
    delete obj;
  release();
}
