// Prints the icon the shell shows for a file, as ExtractIconExW gives it (the first icon
// group, the large and the small size the system picks), for checking the icon setupcfg
// wrote. Output, one line per icon: "<large|small> <width>x<height> <pixels>", each pixel
// eight hexadecimal digits 0xAARRGGBB (ff and the colour where the mask shows the image,
// 00000000 where it is transparent), rows top-down.
//   iconread.exe FILE
// Exit status: 0 with both icons printed, 1 when the file has no icon, 2 on bad usage, 3 when
// an icon's bitmaps cannot be read.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

bool PrintIcon(const char* label, HICON icon) {
  ICONINFO info = {};
  if (!GetIconInfo(icon, &info)) return false;
  if (info.hbmColor == nullptr) {  // a monochrome icon: none of the tests' icons is one
    DeleteObject(info.hbmMask);
    return false;
  }
  BITMAP bm = {};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  const int width = bm.bmWidth, height = bm.bmHeight;
  HDC dc = GetDC(nullptr);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<DWORD> colour(static_cast<size_t>(width) * height), mask(colour.size());
  bool ok = GetDIBits(dc, info.hbmColor, 0, height, colour.data(), &bi, DIB_RGB_COLORS) == height;
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;  // GetDIBits may have changed the header
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biHeight = -height;
  ok = ok && GetDIBits(dc, info.hbmMask, 0, height, mask.data(), &bi, DIB_RGB_COLORS) == height;
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (!ok) return false;
  std::printf("%s %dx%d ", label, width, height);
  for (size_t i = 0; i < colour.size(); ++i) {
    // The mask is white (set) where the screen shows through.
    unsigned long pixel = (mask[i] & 0xFFFFFF) != 0 ? 0 : 0xFF000000ul | (colour[i] & 0xFFFFFF);
    std::printf("%08lx", pixel);
  }
  std::printf("\n");
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: iconread FILE\n");
    return 2;
  }
  HICON large = nullptr, small = nullptr;
  if (ExtractIconExW(argv[1], 0, &large, &small, 1) == 0 || large == nullptr || small == nullptr) {
    std::printf("none\n");
    return 1;
  }
  bool ok = PrintIcon("large", large) && PrintIcon("small", small);
  DestroyIcon(large);
  DestroyIcon(small);
  return ok ? 0 : 3;
}
