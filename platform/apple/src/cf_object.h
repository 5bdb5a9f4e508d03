// Memory layout of the CoreFoundation objects of this layer.
//
// Several binaries link their own copy of the layer (a host and the components it loads) and hand
// objects to each other, so every object carries what is needed to work on it from any copy:
// a type id and the finalizer of the copy that made it. Reading functions only use the plain data
// below, which is the same in every copy built from this source.
#ifndef APPLE_CF_OBJECT_H
#define APPLE_CF_OBJECT_H

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <cstddef>

namespace applecf {

enum : CFTypeID {
  kTypeString = 7,
  kTypeDictionary = 18,
  kTypeArray = 19,
  kTypeData = 20,
  kTypeBoolean = 21,
  kTypeNumber = 22,
  kTypeURL = 29,
  kTypeBundle = 31,
};

constexpr UInt32 kMagic = 0x43466f62;  // "CFob"

enum : UInt32 { kCounted = 0, kImmortal = 1, kUncounted = 2 };

// While alive on a thread, new objects are left out of the live count (cached bundle contents).
struct UncountedScope {
  UncountedScope();
  ~UncountedScope();
  bool previous;
};

struct Object;
using Finalizer = void (*)(Object*);

struct Object {
  UInt32 magic;
  UInt32 immortal;  // kCounted, kImmortal (constants, cached bundles) or kUncounted
  CFTypeID type;
  std::atomic<long> refs;
  Finalizer finalize;  // frees the object's parts and the object, in the copy that made it
};
static_assert(sizeof(std::atomic<long>) == sizeof(long), "atomic count must be a plain word");
static_assert(offsetof(Object, refs) == 16 && sizeof(Object) == 32, "object header layout");

// Text as UTF-8 with a terminator; utf16Length caches the platform's length.
struct String {
  Object base;
  char* utf8;
  CFIndex bytes;
  CFIndex utf16Length;
  UInt32 ascii;  // every byte below 0x80
};

struct Number {
  Object base;
  CFNumberType kind;  // kCFNumberSInt8/16/32/64Type, kCFNumberFloat32/64Type
  union {
    SInt64 i;
    Float64 f;
  } value;
};

struct Boolean_ {
  Object base;
  UInt32 value;
};

struct Data {
  Object base;
  UInt8* bytes;
  CFIndex length;
  CFIndex capacity;
  UInt32 mutable_;
};

struct Array {
  Object base;
  const void** values;
  CFIndex count;
  CFIndex capacity;
  CFArrayCallBacks callbacks;
  UInt32 mutable_;
};

struct Dictionary {
  Object base;
  const void** keys;  // in insertion order
  const void** values;
  CFIndex count;
  CFIndex capacity;
  CFDictionaryKeyCallBacks keyCallbacks;
  CFDictionaryValueCallBacks valueCallbacks;
  UInt32 mutable_;
};

struct URL {
  Object base;
  String* path;  // absolute POSIX path, no trailing slash except "/"
  String* string;  // "file://" form
  UInt32 isDirectory;
};

struct Bundle {
  Object base;
  String* path;  // bundle directory, absolute
  String* identifier;  // NULL when the bundle has none
  Dictionary* info;  // Info.plist contents, never NULL
};

// Checks the header; a foreign or dead pointer ends the process with a message.
Object* Check(CFTypeRef cf, CFTypeID type, const char* function);

// Makes an object of this copy: counted live, freed by this copy's finalizer.
Object* Allocate(size_t size, CFTypeID type, Finalizer finalize);
void FreeObject(Object* object);  // this copy's part of every finalizer

String* NewString(const char* utf8, size_t bytes);  // bytes must be valid UTF-8
Dictionary* NewTypeDictionary();  // kCFType callbacks, mutable
Array* NewTypeArray();

}  // namespace applecf

#endif
