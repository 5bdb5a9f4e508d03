// Smoke test of the Windows cross build: the static dependencies link into a
// self-contained program and module that run under wine, measure loudness with
// libebur128, draw text through cairo with a FreeType face loaded from memory,
// and write and read back a PNG.
//
//   winsmoke FONT.ttf OUT.png              run the checks in this program
//   winsmoke FONT.ttf OUT.png MODULE.dll   load the module and run its copy
#include <cairo-ft.h>
#include <cairo.h>
#include <ebur128.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <windows.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#ifdef WINSMOKE_MODULE
#define WINSMOKE_API extern "C" __declspec(dllexport)
#else
#define WINSMOKE_API extern "C"
#endif

namespace {

bool check_loudness() {
  // A stereo 1 kHz sine at -23 dBFS reads -23 LUFS.
  const unsigned rate = 48000;
  ebur128_state* st = ebur128_init(2, rate, EBUR128_MODE_M);
  if (!st) return false;
  const double amp = std::pow(10.0, -23.0 / 20.0);
  const double pi = 3.14159265358979323846;
  std::vector<float> buf(2 * rate);  // one second
  for (unsigned i = 0; i < rate; ++i) {
    const float v = static_cast<float>(amp * std::sin(2.0 * pi * 1000.0 * i / rate));
    buf[2 * i] = buf[2 * i + 1] = v;
  }
  double lufs = 0.0;
  const bool ok = ebur128_add_frames_float(st, buf.data(), rate) == EBUR128_SUCCESS &&
                  ebur128_loudness_momentary(st, &lufs) == EBUR128_SUCCESS;
  ebur128_destroy(&st);
  std::printf("momentary loudness: %.2f LUFS\n", lufs);
  return ok && std::fabs(lufs - -23.0) <= 0.1;
}

void release_ft_face(void* face) { FT_Done_Face(static_cast<FT_Face>(face)); }

bool check_drawing(const char* font_path, const char* png_path) {
  std::ifstream in(font_path, std::ios::binary);
  const std::vector<unsigned char> font((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  if (font.empty()) {
    std::printf("cannot read font %s\n", font_path);
    return false;
  }
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0 ||
      FT_New_Memory_Face(lib, font.data(), static_cast<FT_Long>(font.size()), 0, &face) != 0) {
    std::printf("FreeType cannot load %s\n", font_path);
    return false;
  }
  // The font face is the first cairo object on purpose: a static cairo must
  // have its locks ready before any entry point is called.
  static cairo_user_data_key_t face_key;
  cairo_font_face_t* ff = cairo_ft_font_face_create_for_ft_face(face, 0);
  if (cairo_font_face_set_user_data(ff, &face_key, face, release_ft_face) != CAIRO_STATUS_SUCCESS) {
    FT_Done_Face(face);
  }

  const int w = 200, h = 60;
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surf);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_font_face(cr, ff);
  cairo_set_font_size(cr, 28);
  cairo_move_to(cr, 10, 42);
  cairo_show_text(cr, "Smoke 123");
  bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_font_face_destroy(ff);
  cairo_surface_flush(surf);

  int inked = 0;
  const unsigned char* data = cairo_image_surface_get_data(surf);
  const int stride = cairo_image_surface_get_stride(surf);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (data[y * stride + 4 * x] < 128) ++inked;
  std::printf("text pixels: %d\n", inked);
  ok = ok && inked > 100;

  ok = ok && cairo_surface_write_to_png(surf, png_path) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surf);
  cairo_surface_t* back = cairo_image_surface_create_from_png(png_path);
  ok = ok && cairo_surface_status(back) == CAIRO_STATUS_SUCCESS &&
       cairo_image_surface_get_width(back) == w && cairo_image_surface_get_height(back) == h;
  cairo_surface_destroy(back);

  cairo_debug_reset_static_data();  // drops cairo's cached faces before FreeType goes
  FT_Done_FreeType(lib);
  return ok;
}

}  // namespace

WINSMOKE_API int winsmoke_run(const char* font_path, const char* png_path) {
  std::printf("cairo %s, FreeType via cairo-ft, libpng %s, zlib %s\n", cairo_version_string(),
              png_get_libpng_ver(nullptr), zlibVersion());
  // On a thread of its own: std::thread and std::mutex bring in winpthread,
  // which must be linked in, not imported.
  bool loud = false;
  std::mutex m;
  std::thread worker([&] {
    const bool ok = check_loudness();
    std::lock_guard<std::mutex> lock(m);
    loud = ok;
  });
  worker.join();
  const bool draw = check_drawing(font_path, png_path);
  std::printf("loudness %s, drawing %s\n", loud ? "ok" : "FAILED", draw ? "ok" : "FAILED");
  std::fflush(stdout);
  return loud && draw ? 0 : 1;
}

#ifndef WINSMOKE_MODULE
int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: winsmoke FONT.ttf OUT.png [MODULE.dll]\n");
    return 2;
  }
  if (argc < 4) return winsmoke_run(argv[1], argv[2]);

  HMODULE mod = LoadLibraryA(argv[3]);
  if (!mod) {
    std::printf("cannot load %s (error %lu)\n", argv[3], GetLastError());
    return 1;
  }
  using run_fn = int (*)(const char*, const char*);
  const auto run = reinterpret_cast<run_fn>(
      reinterpret_cast<void*>(GetProcAddress(mod, "winsmoke_run")));
  const int rc = run ? run(argv[1], argv[2]) : 1;
  if (!run) std::printf("winsmoke_run not exported\n");
  FreeLibrary(mod);
  return rc;
}
#endif
