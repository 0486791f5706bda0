// testdrv: starts a program, watches its message boxes, answers them from a script and reports
// what it saw as JSON lines on stdout. Test tooling for the end-to-end suite under Wine.
//
//   testdrv (--exe PATH | --exe-utf8-hex HEX) [--args TEXT | --cmdline-hex HEX]
//           [--answers LIST] [--marker FILE]
//           [--release FILE] [--timeout MS] [--cwd DIR] [--query-product {CODE}]...
//           [--query-sources {CODE}]...
//           [--progress-marker FILE] [--cancel-when TEXT [--cancel-hold]] [--slowdown N]
//
// --exe-utf8-hex HEX the exe path as hex bytes of UTF-8, for a path the code page cannot name;
//                    the program is then started with the UTF-16 forms, --cmdline-hex's too.
// --args TEXT        appended to the quoted exe path, after one space, to form the command line.
// --cmdline-hex HEX  the whole command line as hex bytes (for texts the shell would mangle).
// --answers LIST     comma-separated answers, one per box in order: OK, CANCEL, YES, NO, ABORT,
//                    RETRY, IGNORE; a "HOLD:" prefix (or HOLD alone, for the default answer)
//                    waits until the --release file exists, deletes it, then answers. Once the
//                    list is used up: OK when the box has it, else NO, else CANCEL.
// --marker FILE      rewritten with the box's JSON line each time a box is seen.
// --query-product    after the run, reports MsiQueryProductStateA for that product code.
// --query-sources    after the run, reports the product's URL sources, as
//                    MsiSourceListEnumSourcesA lists them (MSICODE_PRODUCT|MSISOURCETYPE_URL),
//                    in the machine context and then in the current user's unmanaged one.
// --progress-marker FILE  watches the program's progress dialog (a top-level #32770 window of
//                    the process, shown or hidden, with a control 102 and not a message box):
//                    each time the texts of its controls 102, 103, 105 or its progress bar's
//                    position or range change, a {"event":"progress",...} line is written on
//                    stdout and FILE is rewritten with it.
// --slowdown N       the machine is N times slower: the bar's 500 ms to answer a question
//                    (null when it does not) and the 1 s for a box's icon to be painted are N
//                    times longer.
// --cancel-when TEXT once control 105's text starts with TEXT, clicks the dialog's Cancel
//                    (WM_COMMAND 102/BN_CLICKED, posted, with the button as lParam) and reports
//                    {"event":"cancel",...}; at most once. Watches the dialog as above.
// --cancel-hold      with --cancel-when: once the text is there, waits for the --release file
//                    (deletes it) before clicking; the dialog is watched meanwhile.
//
// Output lines: {"event":"start",...}, one {"event":"box",...} per box, {"event":"progress",...}
// and {"event":"cancel",...} while a progress dialog is watched, {"event":"product",...} per
// queried code, {"event":"sources",...} per queried code and context (the sources, and the
// code that ended the enumeration: 259 when it ran to its end), and last
// {"event":"exit","exit_code":N,...} with the full 32-bit code.
//
// The driver starts the program as its debugger (DEBUG_PROCESS, so the processes the program
// starts are debugged too) and reports each OutputDebugString of any of them, in the order
// they came, as {"event":"debugstr","pid":N,"hex":"<the string's bytes, no terminator>"}: the
// trace as a debugger or a debug-output viewer sees it on Windows, whole however long it is.
// All of them come before the "exit" line. A process still running when the program ends is
// let go, not killed.
// Own exit status: 0 ran, 1 bad arguments, 2 could not start the program, 3 timed out.
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// ---- output ---------------------------------------------------------------------------------

// The debugger's thread writes lines too: one line is one write, whole.
CRITICAL_SECTION g_emitLock;

void Emit(const std::string& line) {
  std::string text = line + "\n";
  DWORD written = 0;
  EnterCriticalSection(&g_emitLock);
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
            &written, nullptr);
  LeaveCriticalSection(&g_emitLock);
}

std::string JsonString(const std::wstring& s) {
  std::string out = "\"";
  char buf[8];
  for (wchar_t c : s) {
    if (c == L'"') {
      out += "\\\"";
    } else if (c == L'\\') {
      out += "\\\\";
    } else if (c == L'\n') {
      out += "\\n";
    } else if (c == L'\r') {
      out += "\\r";
    } else if (c == L'\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::wstring FromUtf8(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  w.resize(w.empty() ? 0 : w.size() - 1);
  return w;
}

std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::string JsonString(const std::string& s) { return JsonString(Widen(s)); }

std::string Num(unsigned long long v) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%llu", v);
  return buf;
}

std::string Int(long long v) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%lld", v);
  return buf;
}

// ---- windows of another process -------------------------------------------------------------

// How many times slower than a plain Windows or Wine host the machine is (--slowdown): every
// wait of the driver's own (a box's icon painted, a progress bar's answer) is that much longer.
UINT g_slowdown = 1;

// How a question to another process's window waits at most `ms` (times the slowdown). A window
// whose thread has taken no message for 5 s counts as hung and is not asked at all; on a
// slower machine a program still starting up passes that mark, so there the question waits.
bool AskWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT ms, DWORD_PTR* result) {
  UINT flags = SMTO_BLOCK | (g_slowdown == 1 ? SMTO_ABORTIFHUNG : 0);
  return SendMessageTimeoutW(hwnd, msg, wParam, lParam, flags, ms * g_slowdown, result) != 0;
}

// WM_GETTEXT is marshalled across processes; the timeout keeps a hung target from hanging us.
std::wstring WindowText(HWND hwnd) {
  if (hwnd == nullptr) return std::wstring();
  std::vector<wchar_t> buf(8192, L'\0');
  DWORD_PTR copied = 0;
  if (!AskWindow(hwnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), 3000,
                 &copied)) {
    GetWindowTextW(hwnd, buf.data(), static_cast<int>(buf.size()));
  }
  buf.back() = L'\0';
  return std::wstring(buf.data());
}

std::string ClassOf(HWND hwnd) {
  char name[256] = "";
  GetClassNameA(hwnd, name, sizeof(name));
  return name;
}

struct FindBoxState {
  DWORD pid;
  const std::vector<HWND>* handled;
  HWND found;
};

bool Contains(const std::vector<HWND>& v, HWND h) {
  for (HWND x : v)
    if (x == h) return true;
  return false;
}

const int kButtonIds[] = {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO};
const char* const kButtonNames[] = {"OK", "CANCEL", "ABORT", "RETRY", "IGNORE", "YES", "NO"};
const int kButtonCount = 7;

// A message box is a visible dialog of the process with the box's text static or one of the
// standard buttons; the program's own modeless dialog has neither.
bool IsMessageBox(HWND hwnd) {
  if (ClassOf(hwnd) != "#32770" || !IsWindowVisible(hwnd)) return false;
  if (GetDlgItem(hwnd, 0xFFFF) != nullptr) return true;
  for (int i = 0; i < kButtonCount; ++i)
    if (GetDlgItem(hwnd, kButtonIds[i]) != nullptr) return true;
  return false;
}

BOOL CALLBACK FindBoxProc(HWND hwnd, LPARAM lParam) {
  FindBoxState* st = reinterpret_cast<FindBoxState*>(lParam);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != st->pid || Contains(*st->handled, hwnd) || !IsMessageBox(hwnd)) return TRUE;
  st->found = hwnd;
  return FALSE;
}

HWND FindBox(DWORD pid, const std::vector<HWND>& handled) {
  FindBoxState st = {pid, &handled, nullptr};
  EnumWindows(FindBoxProc, reinterpret_cast<LPARAM>(&st));
  return st.found;
}

// ---- icon of a box --------------------------------------------------------------------------

BOOL CALLBACK FindIconStaticProc(HWND hwnd, LPARAM lParam) {
  if (ClassOf(hwnd) == "Static" && IsWindowVisible(hwnd) &&
      (GetWindowLongA(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    *reinterpret_cast<HWND*>(lParam) = hwnd;
    return FALSE;
  }
  return TRUE;
}

struct IconKind {
  LPCSTR id;
  const char* name;
};
const IconKind kIconKinds[] = {{IDI_ERROR, "error"},
                               {IDI_WARNING, "warning"},
                               {IDI_INFORMATION, "information"},
                               {IDI_QUESTION, "question"}};

// Pixels of a w x h area, 32 bits each, top-down.
struct Pixels {
  std::vector<DWORD> px;
};

bool Capture(HDC src, int x, int y, int w, int h, Pixels* out) {
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC mem = CreateCompatibleDC(src);
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bmp == nullptr) {
    DeleteDC(mem);
    return false;
  }
  HGDIOBJ old = SelectObject(mem, bmp);
  bool ok = BitBlt(mem, 0, 0, w, h, src, x, y, SRCCOPY) != FALSE;
  GdiFlush();
  if (ok) {
    const DWORD* p = static_cast<const DWORD*>(bits);
    out->px.assign(p, p + static_cast<size_t>(w) * h);
    for (DWORD& v : out->px) v &= 0x00FFFFFF;
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  return ok;
}

bool Render(HICON icon, int w, int h, COLORREF background, Pixels* out) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  RECT rc = {0, 0, w, h};
  HBRUSH brush = CreateSolidBrush(background);
  FillRect(mem, &rc, brush);
  DeleteObject(brush);
  DrawIconEx(mem, 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
  SelectObject(mem, old);
  HDC mem2 = CreateCompatibleDC(screen);
  HGDIOBJ old2 = SelectObject(mem2, bmp);
  bool ok = Capture(mem2, 0, 0, w, h, out);
  SelectObject(mem2, old2);
  DeleteDC(mem2);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

bool Near(DWORD a, DWORD b) {
  for (int shift = 0; shift < 24; shift += 8) {
    int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d < -8 || d > 8) return false;
  }
  return true;
}

// Share of the icon's opaque pixels that the screen shows as this icon would draw them.
double MatchScore(const Pixels& screen, HICON icon, int w, int h) {
  Pixels onBlack, onWhite;
  if (!Render(icon, w, h, RGB(0, 0, 0), &onBlack) || !Render(icon, w, h, RGB(255, 255, 255), &onWhite))
    return 0.0;
  size_t opaque = 0, same = 0;
  for (size_t i = 0; i < screen.px.size(); ++i) {
    if (onBlack.px[i] != onWhite.px[i]) continue;
    ++opaque;
    if (Near(onBlack.px[i], screen.px[i])) ++same;
  }
  return opaque < 16 ? 0.0 : static_cast<double>(same) / static_cast<double>(opaque);
}

// Which standard icon the box shows: "none", "error", "warning", "information", "question" or
// "unknown". Windows shares the standard icon handles between processes; Wine does not, so
// there the static's pixels on screen are compared with each icon drawn here.
std::string IconOf(HWND box) {
  HWND stat = nullptr;
  EnumChildWindows(box, FindIconStaticProc, reinterpret_cast<LPARAM>(&stat));
  if (stat == nullptr) return "none";
  DWORD_PTR shown = 0;
  if (!AskWindow(stat, STM_GETICON, 0, 0, 3000, &shown)) return "unknown";
  if (shown == 0) return "none";
  for (const IconKind& k : kIconKinds)
    if (reinterpret_cast<DWORD_PTR>(LoadIconA(nullptr, k.id)) == shown) return k.name;

  RECT rc;
  if (!GetClientRect(stat, &rc) || rc.right <= 0 || rc.bottom <= 0) return "unknown";
  POINT origin = {0, 0};
  ClientToScreen(stat, &origin);
  int w = rc.right, h = rc.bottom;
  // The box may not have painted yet: try for a while.
  for (UINT attempt = 0; attempt < 40 * g_slowdown; ++attempt) {
    Pixels screen;
    HDC dc = GetDC(nullptr);
    bool ok = Capture(dc, origin.x, origin.y, w, h, &screen);
    ReleaseDC(nullptr, dc);
    if (ok) {
      const char* best = nullptr;
      double bestScore = 0.0, secondScore = 0.0;
      for (const IconKind& k : kIconKinds) {
        double score = MatchScore(screen, LoadIconA(nullptr, k.id), w, h);
        if (score > bestScore) {
          secondScore = bestScore;
          bestScore = score;
          best = k.name;
        } else if (score > secondScore) {
          secondScore = score;
        }
      }
      if (best != nullptr && bestScore >= 0.97 && secondScore < 0.95) return best;
    }
    Sleep(25);
  }
  return "unknown";
}

// ---- the progress dialog -------------------------------------------------------------------

const int kCancelId = 102;
const int kProgressTextIds[] = {102, 103, 105};
const int kDetailId = 105;

// The program's progress dialog, shown or hidden: a dialog with a Cancel control 102 and none of
// a message box's text static or standard buttons.
bool IsProgressDialog(HWND hwnd) {
  if (ClassOf(hwnd) != "#32770" || GetDlgItem(hwnd, kCancelId) == nullptr) return false;
  if (GetDlgItem(hwnd, 0xFFFF) != nullptr) return false;
  for (int i = 0; i < kButtonCount; ++i)
    if (GetDlgItem(hwnd, kButtonIds[i]) != nullptr) return false;
  return true;
}

struct FindProgressState {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindProgressProc(HWND hwnd, LPARAM lParam) {
  FindProgressState* st = reinterpret_cast<FindProgressState*>(lParam);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != st->pid || !IsProgressDialog(hwnd)) return TRUE;
  st->found = hwnd;
  return FALSE;
}

HWND FindProgressDialog(DWORD pid) {
  FindProgressState st = {pid, nullptr};
  EnumWindows(FindProgressProc, reinterpret_cast<LPARAM>(&st));
  return st.found;
}

BOOL CALLBACK FindProgressBarProc(HWND hwnd, LPARAM lParam) {
  if (ClassOf(hwnd) != PROGRESS_CLASSA) return TRUE;
  *reinterpret_cast<HWND*>(lParam) = hwnd;
  return FALSE;
}

// Read without a message: polled every few milliseconds, this must not wait on a program that
// is busy downloading. Static and button texts are kept as window texts, which this reads.
std::wstring StoredText(HWND hwnd) {
  if (hwnd == nullptr) return std::wstring();
  std::vector<wchar_t> buf(8192, L'\0');
  int n = InternalGetWindowText(hwnd, buf.data(), static_cast<int>(buf.size()));
  return std::wstring(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

// A progress bar answers only through messages; a program that does not pump gives null.
bool AskBar(HWND bar, UINT msg, WPARAM wParam, long long* out) {
  DWORD_PTR result = 0;
  if (!AskWindow(bar, msg, wParam, 0, 500, &result)) return false;
  *out = static_cast<int>(result);
  return true;
}

// The dialog's state as JSON members (without braces): title, visible, controls, pos, range,
// and control 105's text as read for it. False when the dialog was being destroyed meanwhile:
// what was read then is no state of it.
bool ProgressState(HWND dialog, std::string* out, std::wstring* detail) {
  std::string j = "\"title\":" + JsonString(StoredText(dialog)) + ",\"visible\":" +
                  (IsWindowVisible(dialog) ? "true" : "false") + ",\"controls\":{";
  bool first = true;
  for (int id : kProgressTextIds) {
    HWND item = GetDlgItem(dialog, id);
    if (item == nullptr) continue;
    if (!first) j += ",";
    first = false;
    std::wstring text = StoredText(item);
    if (id == kDetailId) *detail = text;
    j += "\"" + Int(id) + "\":" + JsonString(text);
  }
  j += "}";
  HWND bar = nullptr;
  EnumChildWindows(dialog, FindProgressBarProc, reinterpret_cast<LPARAM>(&bar));
  long long pos = 0, low = 0, high = 0;
  bool havePos = bar != nullptr && AskBar(bar, PBM_GETPOS, 0, &pos);
  bool haveRange = bar != nullptr && AskBar(bar, PBM_GETRANGE, TRUE, &low) &&
                   AskBar(bar, PBM_GETRANGE, FALSE, &high);
  j += ",\"pos\":" + (havePos ? Int(pos) : std::string("null"));
  j += ",\"range\":" + (haveRange ? "[" + Int(low) + "," + Int(high) + "]" : std::string("null"));
  *out = j;
  return IsProgressDialog(dialog) && (bar == nullptr || IsWindow(bar));
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// ---- the script -----------------------------------------------------------------------------

struct Answer {
  bool hold;
  std::string button;  // empty: the default answer
};

int ButtonId(const std::string& name) {
  for (int i = 0; i < kButtonCount; ++i)
    if (name == kButtonNames[i]) return kButtonIds[i];
  return 0;
}

bool ParseAnswers(const std::string& list, std::vector<Answer>* out) {
  size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    for (char& c : item) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    Answer a = {false, item};
    if (item == "HOLD") {
      a = {true, ""};
    } else if (item.compare(0, 5, "HOLD:") == 0) {
      a = {true, item.substr(5)};
    }
    if (!a.button.empty() && ButtonId(a.button) == 0) {
      fprintf(stderr, "testdrv: unknown answer '%s'\n", item.c_str());
      return false;
    }
    out->push_back(a);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

std::string DefaultButton(HWND box) {
  if (GetDlgItem(box, IDOK) != nullptr) return "OK";
  if (GetDlgItem(box, IDNO) != nullptr) return "NO";
  return "CANCEL";
}

// ---- files ----------------------------------------------------------------------------------

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Written beside and moved into place, so a reader never sees half a line.
void WriteMarker(const std::string& path, const std::string& line) {
  std::string tmp = path + ".tmp";
  HANDLE f = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
  MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool FromHex(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char pair[3] = {hex[i], hex[i + 1], 0};
    char* end = nullptr;
    long v = strtol(pair, &end, 16);
    if (end != pair + 2) return false;
    *out += static_cast<char>(v);
  }
  return true;
}

// ---- the run --------------------------------------------------------------------------------

struct Options {
  std::string exe, args, cmdline, marker, release, cwd, progressMarker, cancelWhen;
  bool haveCmdline = false;
  bool cancelHold = false;
  bool utf8 = false;  // exe and cmdline are UTF-8: a path the code page cannot name
  std::vector<Answer> answers;
  std::vector<std::string> products;
  std::vector<std::string> sourceProducts;
  DWORD timeoutMs = 60000;
};

int Usage(const char* why) {
  fprintf(stderr, "testdrv: %s\n", why);
  return 1;
}

std::string OwnerJson(HWND box) {
  HWND owner = GetWindow(box, GW_OWNER);
  if (owner == nullptr) return "null";
  DWORD ownerPid = 0, boxPid = 0;
  GetWindowThreadProcessId(owner, &ownerPid);
  GetWindowThreadProcessId(box, &boxPid);
  std::string j = "{\"class\":" + JsonString(ClassOf(owner)) + ",\"title\":" +
                  JsonString(WindowText(owner)) + ",\"visible\":" +
                  (IsWindowVisible(owner) ? "true" : "false") + ",\"same_process\":" +
                  (ownerPid == boxPid ? "true" : "false") + ",\"controls\":{";
  const int ids[] = {102, 103, 105};
  bool first = true;
  for (int id : ids) {
    HWND item = GetDlgItem(owner, id);
    if (item == nullptr) continue;
    if (!first) j += ",";
    first = false;
    j += "\"" + Int(id) + "\":" + JsonString(WindowText(item));
  }
  return j + "}}";
}

std::string RectJson(const RECT& r) {
  return "[" + Int(r.left) + "," + Int(r.top) + "," + Int(r.right) + "," + Int(r.bottom) + "]";
}

// Where the owner sits against the work area: null without an owner. The work area is the
// desktop's, so this process reads the same one as the program. (Its icon cannot be asked for
// here: Wine fails WM_GETICON sent to another process; the harness reads it from X instead.)
std::string OwnerFrameJson(HWND box) {
  HWND owner = GetWindow(box, GW_OWNER);
  if (owner == nullptr) return "null";
  RECT rc = {}, work = {};
  GetWindowRect(owner, &rc);
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0))
    work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return "{\"rect\":" + RectJson(rc) + ",\"work_area\":" + RectJson(work) + "}";
}

// Returns false when the overall deadline passed while holding.
bool HandleBox(HWND box, int index, const Options& opt, size_t* nextAnswer, DWORD deadline) {
  std::string buttons = "[";
  for (int i = 0; i < kButtonCount; ++i) {
    if (GetDlgItem(box, kButtonIds[i]) == nullptr) continue;
    if (buttons.size() > 1) buttons += ",";
    buttons += std::string("\"") + kButtonNames[i] + "\"";
  }
  buttons += "]";

  Answer answer = {false, ""};
  bool scripted = *nextAnswer < opt.answers.size();
  if (scripted) answer = opt.answers[(*nextAnswer)++];
  if (answer.button.empty()) answer.button = DefaultButton(box);
  int id = ButtonId(answer.button);

  std::string line = "{\"event\":\"box\",\"index\":" + Int(index) +
                     ",\"caption\":" + JsonString(WindowText(box)) +
                     ",\"text\":" + JsonString(WindowText(GetDlgItem(box, 0xFFFF))) +
                     ",\"buttons\":" + buttons + ",\"icon\":" + JsonString(std::string(IconOf(box))) +
                     ",\"owner\":" + OwnerJson(box) +
                     ",\"owner_frame\":" + OwnerFrameJson(box) + ",\"answer\":" + JsonString(answer.button) +
                     ",\"scripted\":" + (scripted ? "true" : "false") +
                     ",\"held\":" + (answer.hold ? "true" : "false") +
                     ",\"answer_exists\":" + (GetDlgItem(box, id) != nullptr ? "true" : "false") + "}";
  Emit(line);
  if (!opt.marker.empty()) WriteMarker(opt.marker, line);

  if (answer.hold) {
    while (!FileExists(opt.release)) {
      if (static_cast<LONG>(GetTickCount() - deadline) >= 0) return false;
      Sleep(20);
    }
    DeleteFileA(opt.release.c_str());
  }
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
  return true;
}

struct ProgressWatch {
  HWND dialog = nullptr;
  std::string last;  // the state last reported
  enum { kArmed, kHolding, kDone } cancel = kArmed;
};

// One look at the progress dialog: reports a changed state, and clicks Cancel when due.
void WatchProgress(DWORD pid, const Options& opt, DWORD started, ProgressWatch* w) {
  if (w->dialog == nullptr || !IsProgressDialog(w->dialog)) w->dialog = FindProgressDialog(pid);
  if (w->dialog == nullptr) return;
  std::string state;
  std::wstring detail;
  if (!ProgressState(w->dialog, &state, &detail)) return;
  std::string stamp = "\"time_ms\":" + Num(GetTickCount() - started) + ",";
  if (state != w->last) {
    w->last = state;
    std::string line = "{\"event\":\"progress\"," + stamp + state + "}";
    Emit(line);
    if (!opt.progressMarker.empty()) WriteMarker(opt.progressMarker, line);
  }
  if (opt.cancelWhen.empty() || w->cancel == ProgressWatch::kDone) return;
  if (w->cancel == ProgressWatch::kArmed) {
    // Judged on the state reported, so that the click's line shows the text it acted on.
    if (!StartsWith(detail, Widen(opt.cancelWhen))) return;
    w->cancel = ProgressWatch::kHolding;
    if (opt.cancelHold) return;  // looked for again at the next turn
  } else if (!FileExists(opt.release)) {
    return;
  }
  if (opt.cancelHold) DeleteFileA(opt.release.c_str());
  HWND button = GetDlgItem(w->dialog, kCancelId);
  PostMessageA(w->dialog, WM_COMMAND, MAKEWPARAM(kCancelId, BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
  w->cancel = ProgressWatch::kDone;
  Emit("{\"event\":\"cancel\"," + stamp + "\"held\":" + (opt.cancelHold ? "true" : "false") +
       "," + state + "}");
}

// ---- what the engine knows after the run ----------------------------------------------------

// msi.dll of the system directory, by its full path: a copy beside the driver or the setup
// must not answer for the engine.
HMODULE LoadSystemMsi() {
  char dir[MAX_PATH] = "";
  UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  return LoadLibraryA((std::string(dir) + "\\msi.dll").c_str());
}

template <typename T>
T MsiProc(HMODULE msi, const char* name) {
  return msi ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(msi, name))) : nullptr;
}

void QueryProducts(HMODULE msi, const std::vector<std::string>& products) {
  typedef INT(WINAPI * QueryProductState)(LPCSTR);
  QueryProductState query = MsiProc<QueryProductState>(msi, "MsiQueryProductStateA");
  for (const std::string& product : products) {
    std::string state = query ? Int(query(product.c_str())) : "null";
    Emit("{\"event\":\"product\",\"product_code\":" + JsonString(product) + ",\"state\":" + state + "}");
  }
}

// MSIINSTALLCONTEXT_MACHINE and _USERUNMANAGED; MSICODE_PRODUCT | MSISOURCETYPE_URL.
const DWORD kContextMachine = 4, kContextUser = 2;
const DWORD kProductUrlSources = 0x00000000 | 0x00000002;

void QuerySources(HMODULE msi, const std::vector<std::string>& products) {
  typedef UINT(WINAPI * EnumSources)(LPCSTR, LPCSTR, DWORD, DWORD, DWORD, LPSTR, LPDWORD);
  EnumSources enumerate = MsiProc<EnumSources>(msi, "MsiSourceListEnumSourcesA");
  const struct {
    DWORD context;
    const char* name;
  } contexts[] = {{kContextMachine, "machine"}, {kContextUser, "user"}};
  for (const std::string& product : products) {
    for (const auto& context : contexts) {
      std::string list;
      UINT rc = ERROR_PROC_NOT_FOUND;
      for (DWORD index = 0; enumerate != nullptr; ++index) {
        char source[2048] = "";
        DWORD cch = sizeof(source);
        rc = enumerate(product.c_str(), nullptr, context.context, kProductUrlSources, index,
                       source, &cch);
        if (rc != ERROR_SUCCESS) break;
        list += (list.empty() ? "" : ",") + JsonString(std::string(source));
      }
      Emit("{\"event\":\"sources\",\"product_code\":" + JsonString(product) +
           ",\"context\":\"" + context.name + "\",\"sources\":[" + list + "],\"end\":" +
           Num(rc) + "}");
    }
  }
}

// ---- the program, started as a debugger starts it -------------------------------------------

struct Debuggee {
  const Options* opt;
  std::string cmdline;
  HANDLE ready;  // set once CreateProcess has answered
  BOOL created;
  DWORD error;
  PROCESS_INFORMATION pi;
};

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The string an OUTPUT_DEBUG_STRING_EVENT points at, without its terminator. A wide one (which
// only a debugger that asks for them gets) is given in the code page, as the narrow call would.
std::string DebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  size_t units = info.nDebugStringLength;
  size_t unit = info.fUnicode ? sizeof(wchar_t) : 1;
  std::string raw(units * unit, '\0');
  SIZE_T got = 0;
  if (process == nullptr || units == 0 ||
      !ReadProcessMemory(process, info.lpDebugStringData, &raw[0], raw.size(), &got))
    return std::string();
  raw.resize(got - got % unit);
  if (info.fUnicode) {
    std::wstring wide(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / unit);
    wide = wide.substr(0, wide.find(L'\0'));
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                0, nullptr, nullptr);
    raw.assign(static_cast<size_t>(n), '\0');
    if (n > 0)
      WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &raw[0], n,
                          nullptr, nullptr);
    return raw;
  }
  return raw.substr(0, raw.find('\0'));
}

// Starts the program and stays its debugger until it has ended: debug events come only to the
// thread that started it, and a debuggee stands still at each until that thread answers, so
// this thread does nothing else (the main thread may wait seconds on a box).
DWORD WINAPI DebuggerThread(void* param) {
  Debuggee* d = static_cast<Debuggee*>(param);
  const Options& opt = *d->opt;
  const DWORD kFlags = DEBUG_PROCESS;
  std::vector<char> cmdBuf(d->cmdline.begin(), d->cmdline.end());
  cmdBuf.push_back('\0');
  // Under a loaded wineserver a child now and then dies inside Wine's own process start-up,
  // before any of the program's code runs, and CreateProcess says ERROR_INTERNAL_ERROR (seen
  // once, in a CI run of the whole suite). That is the host's fault, not the program's: start
  // again.
  for (int attempt = 0; attempt < 3 && !d->created; ++attempt) {
    if (attempt > 0) {
      Emit("{\"event\":\"retry\",\"what\":\"CreateProcess\",\"error\":1359}");
      Sleep(500);
    }
    if (opt.utf8) {
      STARTUPINFOW siw = {};
      siw.cb = sizeof(siw);
      std::wstring exe = FromUtf8(opt.exe), line = FromUtf8(d->cmdline);
      d->created = CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, kFlags,
                                  nullptr, nullptr, &siw, &d->pi);
    } else {
      STARTUPINFOA si = {};
      si.cb = sizeof(si);
      d->created = CreateProcessA(opt.exe.c_str(), cmdBuf.data(), nullptr, nullptr, FALSE,
                                  kFlags, nullptr, opt.cwd.empty() ? nullptr : opt.cwd.c_str(),
                                  &si, &d->pi);
    }
    d->error = d->created ? 0 : GetLastError();
    if (!d->created && d->error != ERROR_INTERNAL_ERROR) break;
  }
  const DWORD mainPid = d->pi.dwProcessId;
  bool created = d->created != FALSE;
  SetEvent(d->ready);
  if (!created) return 0;

  struct Process {
    DWORD pid;
    HANDLE handle;  // the system's, closed by it after the exit event
    bool sawBreakpoint;
  };
  std::vector<Process> processes;
  auto find = [&processes](DWORD pid) -> Process* {
    for (Process& p : processes)
      if (p.pid == pid) return &p;
    return nullptr;
  };
  for (bool mainEnded = false; !mainEnded;) {
    DEBUG_EVENT ev;
    if (!WaitForDebugEvent(&ev, INFINITE)) break;
    DWORD status = DBG_CONTINUE;
    Process* p = find(ev.dwProcessId);
    switch (ev.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (ev.u.CreateProcessInfo.hFile != nullptr) CloseHandle(ev.u.CreateProcessInfo.hFile);
        processes.push_back({ev.dwProcessId, ev.u.CreateProcessInfo.hProcess, false});
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (ev.u.LoadDll.hFile != nullptr) CloseHandle(ev.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT:
        Emit("{\"event\":\"debugstr\",\"pid\":" + Num(ev.dwProcessId) + ",\"hex\":\"" +
             Hex(DebugString(p != nullptr ? p->handle : nullptr, ev.u.DebugString)) + "\"}");
        break;
      case EXCEPTION_DEBUG_EVENT: {
        // The loader's breakpoint as each process starts is the debugger's to take; every
        // other exception goes to the program's own handlers, as without a debugger.
        DWORD code = ev.u.Exception.ExceptionRecord.ExceptionCode;
        bool loaderBreakpoint = p != nullptr && !p->sawBreakpoint &&
                                (code == EXCEPTION_BREAKPOINT || code == 0x4000001F);
        if (loaderBreakpoint) p->sawBreakpoint = true;
        if (!loaderBreakpoint) status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        if (p != nullptr) processes.erase(processes.begin() + (p - processes.data()));
        mainEnded = ev.dwProcessId == mainPid;
        break;
      default:
        break;
    }
    ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
  }
  // What the program started and left running goes on without a debugger.
  DebugSetProcessKillOnExit(FALSE);
  for (const Process& p : processes) DebugActiveProcessStop(p.pid);
  return 0;
}

int Run(const Options& opt) {
  std::string cmdline = opt.haveCmdline ? opt.cmdline : "\"" + opt.exe + "\"";
  if (!opt.haveCmdline && !opt.args.empty()) cmdline += " " + opt.args;

  Debuggee debuggee = {&opt, cmdline, CreateEventA(nullptr, TRUE, FALSE, nullptr), FALSE, 0, {}};
  HANDLE debugger = debuggee.ready == nullptr
                        ? nullptr
                        : CreateThread(nullptr, 0, DebuggerThread, &debuggee, 0, nullptr);
  if (debugger == nullptr) {
    Emit("{\"event\":\"error\",\"what\":\"CreateThread\",\"error\":" + Num(GetLastError()) + "}");
    return 2;
  }
  WaitForSingleObject(debuggee.ready, INFINITE);
  CloseHandle(debuggee.ready);
  if (!debuggee.created) {
    WaitForSingleObject(debugger, INFINITE);
    CloseHandle(debugger);
    Emit("{\"event\":\"error\",\"what\":\"CreateProcess\",\"error\":" + Num(debuggee.error) +
         "}");
    return 2;
  }
  const PROCESS_INFORMATION& pi = debuggee.pi;
  Emit("{\"event\":\"start\",\"pid\":" + Num(pi.dwProcessId) + ",\"cmdline\":" + JsonString(cmdline) +
       "}");

  DWORD deadline = GetTickCount() + opt.timeoutMs;
  std::vector<HWND> handled;
  size_t nextAnswer = 0;
  bool timedOut = false;
  bool watchProgress = !opt.progressMarker.empty() || !opt.cancelWhen.empty();
  ProgressWatch watch;
  DWORD started = GetTickCount();
  for (;;) {
    if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) break;
    if (static_cast<LONG>(GetTickCount() - deadline) >= 0) {
      timedOut = true;
      break;
    }
    if (watchProgress) WatchProgress(pi.dwProcessId, opt, started, &watch);
    HWND box = FindBox(pi.dwProcessId, handled);
    if (box == nullptr) continue;
    handled.push_back(box);
    if (!HandleBox(box, static_cast<int>(handled.size()) - 1, opt, &nextAnswer, deadline)) {
      timedOut = true;
      break;
    }
    // Let the answer take effect before looking again, so a box is never taken twice.
    while (IsWindow(box) && WaitForSingleObject(pi.hProcess, 10) == WAIT_TIMEOUT &&
           static_cast<LONG>(GetTickCount() - deadline) < 0) {
    }
  }
  if (timedOut) {
    TerminateProcess(pi.hProcess, 0xDEAD);
    WaitForSingleObject(pi.hProcess, 10000);
  }
  // Every debug string has been reported once the debugger has seen the program's end.
  WaitForSingleObject(debugger, 10000);
  CloseHandle(debugger);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  if (!opt.products.empty() || !opt.sourceProducts.empty()) {
    HMODULE msi = LoadSystemMsi();
    QueryProducts(msi, opt.products);
    QuerySources(msi, opt.sourceProducts);
    if (msi) FreeLibrary(msi);
  }

  Emit("{\"event\":\"exit\",\"exit_code\":" + Num(code) + ",\"timed_out\":" +
       (timedOut ? "true" : "false") + ",\"boxes\":" + Num(handled.size()) + "}");
  return timedOut ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  InitializeCriticalSection(&g_emitLock);
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--cancel-hold") {
      opt.cancelHold = true;
      continue;
    }
    if (i + 1 >= argc) return Usage(("missing value for " + a).c_str());
    std::string v = argv[++i];
    if (a == "--exe") {
      opt.exe = v;
    } else if (a == "--exe-utf8-hex") {
      if (!FromHex(v, &opt.exe)) return Usage("bad --exe-utf8-hex");
      opt.utf8 = true;
    } else if (a == "--args") {
      opt.args = v;
    } else if (a == "--cmdline-hex") {
      if (!FromHex(v, &opt.cmdline)) return Usage("bad --cmdline-hex");
      opt.haveCmdline = true;
    } else if (a == "--answers") {
      if (!ParseAnswers(v, &opt.answers)) return 1;
    } else if (a == "--marker") {
      opt.marker = v;
    } else if (a == "--release") {
      opt.release = v;
    } else if (a == "--timeout") {
      opt.timeoutMs = static_cast<DWORD>(strtoul(v.c_str(), nullptr, 10));
    } else if (a == "--cwd") {
      opt.cwd = v;
    } else if (a == "--query-product") {
      opt.products.push_back(v);
    } else if (a == "--query-sources") {
      opt.sourceProducts.push_back(v);
    } else if (a == "--progress-marker") {
      opt.progressMarker = v;
    } else if (a == "--slowdown") {
      g_slowdown = static_cast<UINT>(strtoul(v.c_str(), nullptr, 10));
      if (g_slowdown == 0) return Usage("--slowdown needs a whole number of at least 1");
    } else if (a == "--cancel-when") {
      if (v.empty()) return Usage("--cancel-when needs a text");
      opt.cancelWhen = v;
    } else {
      return Usage(("unknown option " + a).c_str());
    }
  }
  if (opt.exe.empty()) return Usage("--exe is required");
  for (const Answer& ans : opt.answers)
    if (ans.hold && opt.release.empty()) return Usage("a HOLD answer needs --release");
  if (opt.cancelHold && (opt.cancelWhen.empty() || opt.release.empty()))
    return Usage("--cancel-hold needs --cancel-when and --release");
  return Run(opt);
}
