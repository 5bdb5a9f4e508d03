/*
 * Decodes PNG files and memory buffers with libpng's simplified API into premultiplied ARGB raster
 * images, and writes premultiplied ARGB pixels back as straight RGBA PNG files. Both decoders
 * begin a read and hand it to one finishing step that checks the size, reads the pixels and
 * premultiplies them. The writer undoes the premultiplication before passing the bytes to libpng.
 */
#include "PngCodec.h"

#include <png.h>

#include <cctype>
#include <cstring>
#include <memory>

bool HasPngExtension(const char* name)
{
  if (!name) return false;
  const char* dot = std::strrchr(name, '.');
  if (!dot) return false;
  const char* ext = dot + 1;
  // Exactly three letters must follow the last dot, so "a.PnG" matches while "a.pngx" and "a.png."
  // do not.
  return std::strlen(ext) == 3 && std::tolower((unsigned char)ext[0]) == 'p' &&
         std::tolower((unsigned char)ext[1]) == 'n' && std::tolower((unsigned char)ext[2]) == 'g';
}

namespace {

// Finishes a read begun on image: straight RGBA bytes become premultiplied
// ARGB words.
RasterImage* FinishRead(png_image* image)
{
  // Setting RGBA before finishing makes libpng convert any source format to four 8-bit bytes per
  // pixel in that order.
  image->format = PNG_FORMAT_RGBA;
  const int w = (int)image->width, h = (int)image->height;
  // begin_read succeeded, so every refusal from here on frees the image itself.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384)
  {
    png_image_free(image);
    return nullptr;
  }
  std::unique_ptr<unsigned char[]> rgba(new unsigned char[PNG_IMAGE_SIZE(*image)]);
  if (!png_image_finish_read(image, nullptr, rgba.get(), 0, nullptr))
  {
    png_image_free(image);
    return nullptr;
  }
  std::unique_ptr<RasterImage> out(new RasterImage);
  out->width = w;
  out->height = h;
  out->pixels.resize((size_t)w * (size_t)h);
  const unsigned char* p = rgba.get();
  out->opaque = true;
  for (uint32_t& px : out->pixels)
  {
    const uint32_t a = p[3];
    // Stays true only if every pixel has alpha 255.
    out->opaque = out->opaque && a == 255;
    // Rounded premultiply: red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    const uint32_t r = (p[0] * a + 127) / 255, g = (p[1] * a + 127) / 255, b = (p[2] * a + 127) / 255;
    px = (a << 24) | (r << 16) | (g << 8) | b;
    p += 4;
  }
  return out.release();
}

}  // namespace

RasterImage* DecodePngFile(const char* path)
{
  if (!path) return nullptr;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return nullptr;
  return FinishRead(&image);
}

RasterImage* DecodePngMemory(const void* data, size_t size)
{
  // Fewer than 8 bytes cannot hold the PNG signature.
  if (!data || size < 8) return nullptr;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return nullptr;
  return FinishRead(&image);
}

bool WritePngFile(const char* path, const uint32_t* pixels, int width, int height, int strideBytes)
{
  if (!path || !pixels || width <= 0 || height <= 0) return false;
  std::unique_ptr<unsigned char[]> rgba(new unsigned char[(size_t)width * (size_t)height * 4]);
  unsigned char* o = rgba.get();
  for (int y = 0; y < height; ++y)
  {
    // Rows are stepped in bytes, so the stride need not be a multiple of four.
    const uint32_t* row = (const uint32_t*)((const unsigned char*)pixels + (size_t)y * (size_t)strideBytes);
    for (int x = 0; x < width; ++x)
    {
      const uint32_t px = row[x], a = px >> 24;
      const uint32_t c[3] = {(px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF};
      // Rounded unpremultiply: 100 at alpha 128 gives (25500 + 64) / 128 = 199; fully transparent
      // pixels get zero colour.
      for (int k = 0; k < 3; ++k) *o++ = (unsigned char)(a ? (c[k] * 255 + a / 2) / a : 0);
      *o++ = (unsigned char)a;
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = (png_uint_32)width;
  image.height = (png_uint_32)height;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path, 0, rgba.get(), 0, nullptr) != 0;
}
