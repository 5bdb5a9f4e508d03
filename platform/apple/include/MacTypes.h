/* Basic scalar types of the Apple interfaces (x86-64, LP64), as our stand-in layer defines them. */
#ifndef APPLE_MACTYPES_H
#define APPLE_MACTYPES_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Maps the fixed-width scalar names onto stdint types, and defines Boolean as one unsigned byte,
   OSErr as 16 bits and OSStatus as 32 bits. It also defines Handle as a pointer to a Ptr, Str255
   as 256 bytes, and four-character codes as UInt32. Float32Point and the shared status codes are
   included as well. */
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef UInt8 Byte;
typedef SInt8 SignedByte;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;

typedef unsigned char Boolean;
typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;
typedef FourCharCode ResType;
typedef char* Ptr;
typedef Ptr* Handle;
typedef long Size;
typedef unsigned char Str255[256];
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStringPtr;
typedef UInt32 UTF32Char;
typedef UInt16 UniChar;

typedef struct Float32Point {
  Float32 x;
  Float32 y;
} Float32Point;

enum { noErr = 0 };
enum { paramErr = -50, memFullErr = -108, unimpErr = -4 };

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#ifdef __cplusplus
}
#endif

#endif
