/*
 * Two malloc-backed growable buffers. HeapString keeps NUL-terminated text whose capacity grows in
 * granularity steps. StateChunk keeps bytes, zero-filling new space, appending at its end and
 * reading with bounds checks. Copies keep the source's granularity. When growing fails, the
 * contents stay as they were.
 */
#include "Containers.h"

#include <cstdlib>

// A granularity of zero or less becomes 128.
HeapString::HeapString(const char* text, int granularity) : mGranularity(granularity > 0 ? granularity : 128)
{
  Set(text);
}

HeapString::HeapString(const HeapString& other) : mGranularity(other.mGranularity)
{
  Set(other.Get());
}

HeapString& HeapString::operator=(const HeapString& other)
{
  if (this != &other) Set(other.Get());
  return *this;
}

HeapString::~HeapString() { std::free(mBuf); }

bool HeapString::Reserve(int len)
{
  if (len + 1 <= mCap) return true;
  // Round up to whole steps, always leaving room for the terminator.
  int cap = ((len + mGranularity) / mGranularity) * mGranularity + 1;
  char* p = (char*)std::realloc(mBuf, (size_t)cap);
  // On failure realloc leaves the old buffer, so the string keeps its content.
  if (!p) return false;
  mBuf = p;
  mCap = cap;
  return true;
}

void HeapString::Set(const char* text)
{
  if (!text) text = "";
  int len = (int)std::strlen(text);
  // Text inside our own buffer, such as Get()+2, already fits, so it is moved down without
  // reallocating.
  if (text >= mBuf && mBuf && text < mBuf + mCap)
  {
    std::memmove(mBuf, text, (size_t)len + 1);  // self-assignment from our own storage
    mLen = len;
    return;
  }
  if (!Reserve(len)) return;
  std::memcpy(mBuf, text, (size_t)len + 1);
  mLen = len;
}

void HeapString::Append(const char* text, int maxLen)
{
  if (!text) return;
  int add = (int)std::strlen(text);
  // A negative maxLen means no limit.
  if (maxLen >= 0 && add > maxLen) add = maxLen;
  if (!Reserve(mLen + add)) return;
  std::memcpy(mBuf + mLen, text, (size_t)add);
  mLen += add;
  mBuf[mLen] = 0;
}

// A granularity of zero or less becomes 4096.
StateChunk::StateChunk(int granularity) : mGranularity(granularity > 0 ? granularity : 4096) {}

StateChunk::StateChunk(const StateChunk& other) : mGranularity(other.mGranularity)
{
  PutBytes(other.mData, other.mSize);
}

StateChunk& StateChunk::operator=(const StateChunk& other)
{
  if (this != &other)
  {
    // Empties the chunk but keeps its capacity, so the copy reuses the buffer.
    mSize = 0;
    PutBytes(other.mData, other.mSize);
  }
  return *this;
}

StateChunk::~StateChunk() { std::free(mData); }

bool StateChunk::Resize(int size)
{
  if (size < 0) return false;
  if (size > mCap)
  {
    // Rounds up to whole steps: 5000 with 4096 gives 8192.
    int cap = ((size + mGranularity - 1) / mGranularity) * mGranularity;
    unsigned char* p = (unsigned char*)std::realloc(mData, (size_t)cap);
    if (!p) return false;
    mData = p;
    mCap = cap;
  }
  // New bytes are zeroed; shrinking keeps the capacity.
  if (size > mSize) std::memset(mData + mSize, 0, (size_t)(size - mSize));
  mSize = size;
  return true;
}

int StateChunk::PutBytes(const void* data, int size)
{
  // Returns the new size, or the old size unchanged when nothing is added or growing fails.
  if (size <= 0) return mSize;
  int at = mSize;
  if (!Resize(mSize + size)) return mSize;
  // NULL data appends zeroed space.
  if (data) std::memcpy(mData + at, data, (size_t)size);
  return mSize;
}

int StateChunk::GetBytes(void* out, int size, int startPos) const
{
  // Returns the position after the read, or -1: with mSize 10, startPos 8 and size 4 only 2 bytes
  // remain, so the read fails.
  if (startPos < 0 || size < 0 || startPos > mSize || mSize - startPos < size) return -1;
  if (size) std::memcpy(out, mData + startPos, (size_t)size);
  return startPos + size;
}
