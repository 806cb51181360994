#include "platform/win32/Win32Backend.h"  // first: it tames windows.h

namespace tsfx::win32 {

WideText::WideText(const char* text, TextCoding coding) {
  const UINT codePage = coding == TextCoding::UTF8 ? CP_UTF8 : CP_ACP;
  const DWORD strict = coding == TextCoding::UTF8 ? MB_ERR_INVALID_CHARS : 0;
  int written = MultiByteToWideChar(codePage, strict, text, -1, text_, MESSAGE_BUFFER_SIZE);
  // Systems before XP take no flags with CP_UTF8; the names have been checked by then.
  if (written == 0 && strict != 0 && GetLastError() == ERROR_INVALID_FLAGS)
    written = MultiByteToWideChar(codePage, 0, text, -1, text_, MESSAGE_BUFFER_SIZE);
  text_[written > 0 ? written - 1 : 0] = L'\0';
  length_ = written - 1;
}

}  // namespace tsfx::win32
