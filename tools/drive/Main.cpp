// tsfx-drive: drives a running package's windows under Wine for the end-to-end
// tests. Every wait is bounded; the exit code is 0 on success, 1 when a window
// or text was not found in time, 2 on a usage error. Output is plain lines.
// Arguments and output are UTF-8, whatever the ANSI code page.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ProcessMemory.h"
#include "WindowFinder.h"

namespace drive {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_NOT_FOUND = 1;
constexpr int EXIT_USAGE = 2;

constexpr int METER_ID = 201;
constexpr UINT METER_GETRANGE = 0x0401;
constexpr UINT METER_GETPOS = 0x0403;
// A mid-run screenshot is taken once the bar is this far, and not yet further.
constexpr unsigned SHOT_FROM = 20;
constexpr unsigned SHOT_UNTIL = 80;
constexpr DWORD METER_SAMPLE_MS = 5;
constexpr unsigned NO_ANSWER = ~0u;

struct ButtonName {
  const char* name;
  int id;
};
constexpr ButtonName BUTTONS[] = {{"IDOK", IDOK},       {"IDCANCEL", IDCANCEL}, {"IDABORT", IDABORT},
                                  {"IDRETRY", IDRETRY}, {"IDIGNORE", IDIGNORE}, {"IDYES", IDYES},
                                  {"IDNO", IDNO}};

struct KeyName {
  const char* name;
  int key;
};
constexpr KeyName KEYS[] = {{"RETURN", VK_RETURN}, {"ESCAPE", VK_ESCAPE}, {"SPACE", VK_SPACE},
                            {"TAB", VK_TAB},       {"SHIFT", VK_SHIFT},   {"F1", VK_F1}};

int Fail(const char* what, const std::string& subject) {
  std::printf("not found: %s \"%s\"\n", what, subject.c_str());
  return EXIT_NOT_FOUND;
}

DWORD TimeoutArgument(int argc, char** argv, int index) {
  if (index >= argc) return DEFAULT_TIMEOUT_MS;
  return static_cast<DWORD>(std::atof(argv[index]) * 1000);
}

// One line per text: newlines and quotes shown escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out + "\"";
}

// BST_CHECKED for a ticked check box; 0 for every other button and control.
int CheckState(HWND window) {
  if (ClassOf(window) != "Button") return 0;
  DWORD_PTR state = 0;
  SendMessageTimeoutA(window, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &state);
  return static_cast<int>(state);
}

void PrintWindow(HWND window, const char* indent, const char* kind) {
  std::printf("%s%s 0x%08lx id=%ld class=%s visible=%d enabled=%d checked=%d text=%s\n", indent, kind,
              static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(window)),
              static_cast<long>(GetDlgCtrlID(window)), ClassOf(window).c_str(), IsWindowVisible(window) ? 1 : 0,
              IsWindowEnabled(window) ? 1 : 0, CheckState(window), Quoted(TextOf(window)).c_str());
}

int List() {
  for (HWND window : TopLevelWindows()) {
    PrintWindow(window, "", "window");
    for (HWND control : ChildrenOf(window)) PrintWindow(control, "  ", "control");
  }
  return EXIT_OK;
}

int WaitWindow(const std::string& title, DWORD timeout) {
  const HWND window = WaitFor([&] { return FindWindowWith(title); }, timeout);
  if (!window) return Fail("window", title);
  PrintWindow(window, "", "window");
  return EXIT_OK;
}

int WaitGone(const std::string& title, DWORD timeout) {
  const HWND gone = WaitFor([&] { return FindWindowWith(title) ? nullptr : GetDesktopWindow(); }, timeout);
  if (!gone) {
    std::printf("still open: \"%s\"\n", title.c_str());
    return EXIT_NOT_FOUND;
  }
  return EXIT_OK;
}

HWND TextHolder(const std::string& text) {
  for (HWND window : TopLevelWindows()) {
    if (TextOf(window).find(text) != std::string::npos) return window;
    for (HWND control : ChildrenOf(window))
      if (TextOf(control).find(text) != std::string::npos) return control;
  }
  return nullptr;
}

int WaitText(const std::string& text, DWORD timeout) {
  const HWND holder = WaitFor([&] { return TextHolder(text); }, timeout);
  if (!holder) return Fail("text", text);
  PrintWindow(holder, "", GetParent(holder) ? "control" : "window");
  return EXIT_OK;
}

// A usable control: the window holding it, and the control itself.
bool FindControl(const std::string& title, int id, HWND* window, HWND* control) {
  *window = WaitFor(
      [&]() -> HWND {
        const HWND found = FindWindowWith(title, id);
        const HWND item = found ? GetDlgItem(found, id) : nullptr;
        return item && IsWindowVisible(item) && IsWindowEnabled(item) ? found : nullptr;
      },
      DEFAULT_TIMEOUT_MS);
  if (!*window) return false;
  *control = GetDlgItem(*window, id);
  return true;
}

// Posted, not sent: the command may run a whole extraction, and the target's
// own loop must pick it up as a click would arrive.
int Click(const std::string& title, int id) {
  HWND window;
  HWND control;
  if (!FindControl(title, id, &window, &control)) return Fail("control in window", title);
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
  return EXIT_OK;
}

int Mouse(const std::string& title, int id) {
  const HWND window = WaitFor([&] { return FindWindowWith(title, id); }, DEFAULT_TIMEOUT_MS);
  if (!window) return Fail("window", title);
  const HWND target = id != 0 ? GetDlgItem(window, id) : window;
  PostMessageA(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  PostMessageA(target, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  return EXIT_OK;
}

// Replaces a control's text as a program does (WM_SETTEXT), or as a user's paste does,
// to which an edit control applies its text limit.
int SetText(const std::string& title, int id, const char* text, bool asPaste) {
  HWND window;
  HWND control;
  if (!FindControl(title, id, &window, &control)) return Fail("control in window", title);
  DWORD_PTR ignored;
  const std::wstring wide = WideOf(text);
  const LPARAM textParameter = reinterpret_cast<LPARAM>(wide.c_str());
  if (asPaste) {
    SendMessageTimeoutW(control, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, 5000, &ignored);
    SendMessageTimeoutW(control, EM_REPLACESEL, TRUE, textParameter, SMTO_ABORTIFHUNG, 5000, &ignored);
  } else {
    SendMessageTimeoutW(control, WM_SETTEXT, 0, textParameter, SMTO_ABORTIFHUNG, 5000, &ignored);
  }
  return EXIT_OK;
}

int Answer(const std::string& text, const std::string& button, DWORD timeout) {
  int id = 0;
  for (const ButtonName& known : BUTTONS)
    if (button == known.name || button == known.name + 2) id = known.id;
  if (id == 0) {
    std::printf("unknown button %s\n", button.c_str());
    return EXIT_USAGE;
  }
  const HWND box = WaitFor([&] { return FindMessageBox(text); }, timeout);
  if (!box) return Fail("message box", text);
  std::printf("box %s\n", Quoted(TextOf(GetDlgItem(box, MESSAGE_BOX_TEXT_ID))).c_str());
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
  // Answered once the box has gone, so that the next command sees what follows.
  if (!WaitFor([&] { return IsWindow(box) ? nullptr : box; }, timeout)) {
    std::printf("box still open\n");
    return EXIT_NOT_FOUND;
  }
  return EXIT_OK;
}

int KeyCode(const char* name) {
  for (const KeyName& known : KEYS)
    if (std::strcmp(name, known.name) == 0) return known.key;
  return std::atoi(name);
}

// The window that has the focus in the window's thread, where a typed key goes.
HWND FocusOf(HWND window) {
  GUITHREADINFO thread = {};
  thread.cbSize = sizeof thread;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread) && thread.hwndFocus) return thread.hwndFocus;
  return window;
}

int Key(const std::string& title, const char* keyName) {
  const int key = KeyCode(keyName);
  if (key <= 0) {
    std::printf("unknown key %s\n", keyName);
    return EXIT_USAGE;
  }
  const HWND window = WaitFor([&] { return FindWindowWith(title); }, DEFAULT_TIMEOUT_MS);
  if (!window) return Fail("window", title);
  const HWND target = FocusOf(window);
  const UINT scan = MapVirtualKeyA(key, 0);
  PostMessageA(target, WM_KEYDOWN, key, MAKELPARAM(1, scan));
  PostMessageA(target, WM_KEYUP, key, MAKELPARAM(1, scan | 0xC000));
  return EXIT_OK;
}

// Asks the window to close by one of the routes a user or a program takes:
// Alt+F4 (as the focus window receives it), WM_CLOSE, or the system menu's Close.
int Close(const std::string& title, const std::string& route) {
  const HWND window = WaitFor([&] { return FindWindowWith(title); }, DEFAULT_TIMEOUT_MS);
  if (!window) return Fail("window", title);
  if (route == "wm-close") {
    PostMessageA(window, WM_CLOSE, 0, 0);
  } else if (route == "sc-close") {
    PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (route == "alt-f4") {
    const HWND target = FocusOf(window);
    const UINT scan = MapVirtualKeyA(VK_F4, 0);
    PostMessageA(target, WM_SYSKEYDOWN, VK_F4, MAKELPARAM(1, scan | KF_ALTDOWN));
    PostMessageA(target, WM_SYSKEYUP, VK_F4, MAKELPARAM(1, scan | KF_ALTDOWN | KF_REPEAT | KF_UP));
  } else {
    std::printf("unknown route %s\n", route.c_str());
    return EXIT_USAGE;
  }
  return EXIT_OK;
}

// ~0u when the meter did not answer (it has gone, or its program hangs).
unsigned MeterValue(HWND meter, UINT message) {
  DWORD_PTR value = 0;
  if (!SendMessageTimeoutA(meter, message, 0, 0, SMTO_ABORTIFHUNG, 2000, &value)) return NO_ANSWER;
  return static_cast<unsigned>(value);
}

void PrintColour(const char* name, int index) {
  const COLORREF colour = GetSysColor(index);
  std::printf("%s %02x%02x%02x\n", name, GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

int ShowMeter(HWND meter) {
  RECT client;
  GetClientRect(meter, &client);
  std::printf("range %u\nposition %u\nvisible %d\nsize %ld %ld\n", MeterValue(meter, METER_GETRANGE),
              MeterValue(meter, METER_GETPOS), IsWindowVisible(meter) ? 1 : 0, client.right, client.bottom);
  PrintColour("highlight", COLOR_HIGHLIGHT);
  PrintColour("highlight-text", COLOR_HIGHLIGHTTEXT);
  return EXIT_OK;
}

// Every change of position while the meter is shown, until it is hidden
// again, its window goes or the time is up; with a file, one screenshot of the
// bar while it is part-way.
int WatchMeter(HWND meter, DWORD timeout, const char* shotFile) {
  const DWORD start = GetTickCount();
  unsigned last = NO_ANSWER;
  bool shown = false;
  bool shot = false;
  while (IsWindow(meter) && GetTickCount() - start < timeout) {
    const unsigned position = MeterValue(meter, METER_GETPOS);
    if (position == NO_ANSWER) break;
    // A hidden meter holds a stale position (50 from its creation, or the last run's).
    if (!IsWindowVisible(meter)) {
      if (shown) break;
    } else {
      shown = true;
      if (position != last) std::printf("position %u\n", position);
      last = position;
      if (shotFile && !shot && position >= SHOT_FROM && position <= SHOT_UNTIL) {
        shot = SaveScreenshot(meter, shotFile);
        std::printf("shot %u %u\n", position, MeterValue(meter, METER_GETPOS));
      }
      std::fflush(stdout);
    }
    Sleep(METER_SAMPLE_MS);
  }
  return EXIT_OK;
}

int Meter(int argc, char** argv) {
  const HWND window = WaitFor([&] { return FindWindowWith(argv[2], METER_ID); }, DEFAULT_TIMEOUT_MS);
  if (!window) return Fail("meter in window", argv[2]);
  const HWND meter = GetDlgItem(window, METER_ID);
  DWORD watch = 0;
  const char* shotFile = nullptr;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--watch") == 0) watch = TimeoutArgument(argc, argv, i + 1);
    if (std::strcmp(argv[i], "--shot") == 0) shotFile = argv[i + 1];
  }
  return watch != 0 ? WatchMeter(meter, watch, shotFile) : ShowMeter(meter);
}

int Screenshot(const std::string& title, const char* file, int id) {
  const HWND window = WaitFor([&] { return FindWindowWith(title, id); }, DEFAULT_TIMEOUT_MS);
  if (!window) return Fail("window", title);
  const HWND target = id != 0 ? GetDlgItem(window, id) : window;
  if (!SaveScreenshot(target, file)) {
    std::printf("screenshot failed\n");
    return EXIT_NOT_FOUND;
  }
  return EXIT_OK;
}

int Usage() {
  std::puts(
      "usage: tsfx-drive list\n"
      "       tsfx-drive wait-window TITLE [SECONDS]\n"
      "       tsfx-drive wait-gone TITLE [SECONDS]\n"
      "       tsfx-drive wait-text TEXT [SECONDS]\n"
      "       tsfx-drive click WINDOW ID\n"
      "       tsfx-drive mouse WINDOW ID\n"
      "       tsfx-drive type WINDOW ID TEXT             (sets the text, as a program would)\n"
      "       tsfx-drive paste WINDOW ID TEXT            (replaces the text, as a user's paste would)\n"
      "       tsfx-drive answer TEXT BUTTON [SECONDS]   (BUTTON: IDOK IDCANCEL IDYES IDNO IDABORT IDRETRY IDIGNORE)\n"
      "       tsfx-drive key WINDOW VK                   (VK: RETURN ESCAPE SPACE TAB F1 or a number)\n"
      "       tsfx-drive close WINDOW ROUTE              (ROUTE: alt-f4 wm-close sc-close)\n"
      "       tsfx-drive memory PROGRAM.EXE              (the address space its image takes)\n"
      "       tsfx-drive meter WINDOW [--watch SECONDS] [--shot FILE.bmp]\n"
      "       tsfx-drive screenshot WINDOW FILE.bmp [ID]\n"
      "       tsfx-drive floppy LETTER UNIX-FOLDER        (Wine: the drive becomes a floppy holding the folder)");
  return EXIT_USAGE;
}

// Wine's mount manager request that (re)defines a drive: the one winecfg
// sends. Wine reads a drive's label once, when the drive is defined, so a
// disk swap has to go through it for the new label to be seen.
struct WineDriveDefinition {
  ULONG size;
  ULONG type;
  ULONG fileSystem;
  DWORD serial;
  ULONGLONG unixDevice;
  WCHAR letter;
  USHORT mountPointOffset;
  USHORT deviceOffset;
  USHORT labelOffset;
};
constexpr DWORD WINE_DEFINE_DRIVE = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

// Makes the drive a floppy drive whose disk is the Unix folder.
int Floppy(const char* letter, const char* unixFolder) {
  std::string request(sizeof(WineDriveDefinition), '\0');
  request.append(unixFolder);
  request.push_back('\0');
  auto* definition = reinterpret_cast<WineDriveDefinition*>(request.data());
  definition->size = static_cast<ULONG>(request.size());
  definition->type = DRIVE_REMOVABLE;
  definition->letter = static_cast<WCHAR>(letter[0]);
  definition->mountPointOffset = sizeof(WineDriveDefinition);
  const HANDLE manager = CreateFileA("\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (manager == INVALID_HANDLE_VALUE) return Fail("mount manager", "MountPointManager");
  DWORD returned = 0;
  const BOOL defined = DeviceIoControl(manager, WINE_DEFINE_DRIVE, request.data(), static_cast<DWORD>(request.size()),
                                       nullptr, 0, &returned, nullptr);
  CloseHandle(manager);
  if (!defined) {
    std::printf("drive %s: not defined (error %lu)\n", letter, GetLastError());
    return EXIT_NOT_FOUND;
  }
  return EXIT_OK;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const auto needs = [&](int count) { return argc >= count + 2; };
  if (command == "list") return List();
  if (command == "wait-window" && needs(1)) return WaitWindow(argv[2], TimeoutArgument(argc, argv, 3));
  if (command == "wait-gone" && needs(1)) return WaitGone(argv[2], TimeoutArgument(argc, argv, 3));
  if (command == "wait-text" && needs(1)) return WaitText(argv[2], TimeoutArgument(argc, argv, 3));
  if (command == "click" && needs(2)) return Click(argv[2], std::atoi(argv[3]));
  if (command == "mouse" && needs(2)) return Mouse(argv[2], std::atoi(argv[3]));
  if (command == "type" && needs(3)) return SetText(argv[2], std::atoi(argv[3]), argv[4], false);
  if (command == "paste" && needs(3)) return SetText(argv[2], std::atoi(argv[3]), argv[4], true);
  if (command == "answer" && needs(2)) return Answer(argv[2], argv[3], TimeoutArgument(argc, argv, 4));
  if (command == "key" && needs(2)) return Key(argv[2], argv[3]);
  if (command == "close" && needs(2)) return Close(argv[2], argv[3]);
  if (command == "memory" && needs(1)) return ShowImageMemory(argv[2]);
  if (command == "meter" && needs(1)) return Meter(argc, argv);
  if (command == "floppy" && needs(2)) return Floppy(argv[2], argv[3]);
  if (command == "screenshot" && needs(2)) return Screenshot(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 0);
  return Usage();
}

}  // namespace

}  // namespace drive

// The arguments as UTF-8, from the wide command line: the ANSI one has lost
// every character its code page lacks.
int main() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(drive::Utf8Of(wide[i]));
  LocalFree(wide);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return drive::Run(count, argv.data());
}
