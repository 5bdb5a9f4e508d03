// The framework's growable buffers: HeapString (NUL-terminated text) and
// StateChunk (bytes of a plug-in state). Both grow in whole steps of their
// granularity, so a text that fits the reserved room never reallocates.
#pragma once

#include <cstddef>
#include <cstring>

class HeapString
{
public:
  explicit HeapString(const char* text = nullptr, int granularity = 128);
  HeapString(const HeapString& other);
  HeapString& operator=(const HeapString& other);
  ~HeapString();

  // Copies text (null means empty). Allocates only when the text does not fit
  // the room already reserved.
  void Set(const char* text);
  // Appends at most maxLen bytes of text.
  void Append(const char* text, int maxLen = -1);
  const char* Get() const { return mBuf ? mBuf : ""; }
  int GetLength() const { return mLen; }
  // Bytes reserved for text, not counting the terminator.
  int Capacity() const { return mCap > 0 ? mCap - 1 : 0; }

private:
  bool Reserve(int len);
  char* mBuf = nullptr;
  int mLen = 0;
  int mCap = 0;
  int mGranularity;
};

class StateChunk
{
public:
  explicit StateChunk(int granularity = 4096);
  StateChunk(const StateChunk& other);
  StateChunk& operator=(const StateChunk& other);
  ~StateChunk();

  // Appends size bytes at the end; returns the new size.
  int PutBytes(const void* data, int size);
  template <class T> int Put(const T* value) { return PutBytes(value, (int)sizeof(T)); }

  // Reads size bytes from startPos. Returns the position after them, or -1
  // when startPos is negative or fewer than size bytes remain.
  int GetBytes(void* out, int size, int startPos) const;
  template <class T> int Get(T* value, int startPos) const { return GetBytes(value, (int)sizeof(T), startPos); }

  int Size() const { return mSize; }
  const unsigned char* Data() const { return mData; }
  unsigned char* Data() { return mData; }
  // Sets the size, growing the storage as needed (new bytes are zero).
  bool Resize(int size);
  void Clear() { mSize = 0; }
  bool IsEqual(const StateChunk& other) const
  {
    return mSize == other.mSize && (mSize == 0 || std::memcmp(mData, other.mData, (size_t)mSize) == 0);
  }

private:
  unsigned char* mData = nullptr;
  int mSize = 0;
  int mCap = 0;
  int mGranularity;
};
