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
  delete obj;
  release();
}
