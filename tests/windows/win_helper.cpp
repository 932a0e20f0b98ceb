// A small child program for the Windows layer's tests.
//   argv ARGS...            prints each argument (as the C runtime split it) as UTF-8 hex, one per line
//   handle-open VALUE       prints "open" when the handle VALUE is valid in this process, else "closed"
//   env NAME                prints the variable's value, or "<unset>"
//   echo                    copies standard input to standard output, then exits 3
//   wait                    waits until standard input ends
//   serve-pipe NAME         serves the named pipe NAME, prints "ready", answers one client with "hello",
//                           then waits until standard input ends
//   /S                      (as an installer) writes installer-ran.txt beside itself
//   instance NAME ARGS...   takes the single-instance lock NAME with ARGS; prints "first" or "second"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "common/win_text.h"
#include "platform/windows/single_instance_windows.h"

namespace {

void print_hex(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string line;
  for (unsigned char c : s) {
    line.push_back(kHex[c >> 4]);
    line.push_back(kHex[c & 15]);
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void drain_stdin() {
  char buf[256];
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD got = 0;
  while (::ReadFile(in, buf, sizeof(buf), &got, nullptr) && got > 0) {
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using vesko::platform::win::narrow;
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"/S" && argc == 2) {
    // Standing in for a silent installer: a marker beside the program.
    std::wstring path = argv[0];
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"installer-ran.txt";
    if (FILE* f = _wfopen(path.c_str(), L"wb")) {
      std::fputs("silent", f);
      std::fclose(f);
    }
    return 0;
  }
  if (mode == L"argv") {
    for (int i = 2; i < argc; ++i) print_hex(narrow(argv[i]));
    std::printf("end\n");
    return 0;
  }
  if (mode == L"handle-open" && argc == 3) {
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10));
    DWORD flags = 0;
    std::printf(::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? "open\n" : "closed\n");
    return 0;
  }
  if (mode == L"env" && argc == 3) {
    const wchar_t* v = _wgetenv(argv[2]);
    std::printf("%s\n", v ? narrow(v).c_str() : "<unset>");
    return 0;
  }
  if (mode == L"env-file" && argc == 4) {
    // As "env", into a file (for a process started with no stream of the caller's).
    const wchar_t* v = _wgetenv(argv[3]);
    const std::wstring tmp = std::wstring(argv[2]) + L".tmp";
    if (FILE* f = _wfopen(tmp.c_str(), L"wb")) {
      std::fputs(v ? narrow(v).c_str() : "<unset>", f);
      std::fclose(f);
      ::MoveFileExW(tmp.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING);
    }
    return 0;
  }
  if (mode == L"echo") {
    char buf[4096];
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD got = 0, put = 0;
    while (::ReadFile(in, buf, sizeof(buf), &got, nullptr) && got > 0) ::WriteFile(out, buf, got, &put, nullptr);
    return 3;
  }
  if (mode == L"wait") {
    drain_stdin();
    return 0;
  }
  if (mode == L"serve-pipe" && argc == 3) {
    HANDLE h = ::CreateNamedPipeW(argv[2], PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    if (::ConnectNamedPipe(h, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
      DWORD put = 0;
      ::WriteFile(h, "hello", 5, &put, nullptr);
    }
    drain_stdin();
    ::CloseHandle(h);
    return 0;
  }
  if (mode == L"instance" && argc >= 3) {
    std::vector<std::string> args;
    for (int i = 3; i < argc; ++i) args.push_back(narrow(argv[i]));
    vesko::platform::WindowsSingleInstance instance(narrow(argv[2]));
    auto first = instance.acquire(args);
    if (!first) {
      std::printf("error %s\n", first.error().c_str());
      return 1;
    }
    std::printf(*first ? "first\n" : "second\n");
    return 0;
  }
  return 2;
}
