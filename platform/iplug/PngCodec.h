// PNG files and resources, decoded and written with libpng.
#pragma once

#include "IGraphicsStructs.h"

#include <cstddef>
#include <cstdint>

// Whether the part of name after its last dot is "png" in any case of letters.
bool HasPngExtension(const char* name);

// Decoded images (premultiplied ARGB), or null when the data is no PNG libpng
// can read. The caller owns the result.
RasterImage* DecodePngFile(const char* path);
RasterImage* DecodePngMemory(const void* data, size_t size);

// Writes premultiplied ARGB pixels (rows of strideBytes) as 8-bit RGBA.
bool WritePngFile(const char* path, const uint32_t* pixels, int width, int height, int strideBytes);
