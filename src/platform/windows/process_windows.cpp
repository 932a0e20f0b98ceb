/*
 * Starts a child process with its standard streams on anonymous pipes and gives the parent an
 * object to feed, read, poll and end it. Spawning checks the caller's text first, then creates the
 * pipes, restricts inheritance to the child's three ends, builds the command line and environment,
 * and starts the program. The parent's ends then move into the child object, and the parent's
 * copies of the child's ends close when spawning returns. That closing matters: while the parent
 * still held a write end, reading the child's output could never reach its end.
 */
#include "platform/windows/process_windows.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "common/win_text.h"

namespace vesko::platform {

namespace {

// Sole owner of a Win32 handle. Both null and INVALID_HANDLE_VALUE count as empty, as Win32 calls
// use either one for failure. Declaring the move operations removes copying, so two owners never
// close the same handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    // Without this test a self-move would close the handle and leave null.
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE get() const { return h_; }
  // Lets an API fill the slot directly. Call it only on an empty Handle, since a handle already
  // held would be overwritten without being closed.
  HANDLE* out() { return &h_; }
  explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_ = nullptr;
};

std::expected<std::size_t, std::string> read_pipe(HANDLE h, char* buf, std::size_t len, const char* what) {
  if (len == 0) return 0;
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(len, 1u << 20));
  if (::ReadFile(h, buf, want, &got, nullptr)) return got;
  const DWORD err = ::GetLastError();
  // A broken pipe means that no write end is open any more, which is the normal end of the child's
  // output.
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
  return std::unexpected(win::error_text(what, err));
}

// The parent's view of a started child. Destroying it closes the handles but does not end the
// process.
class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(PROCESS_INFORMATION pi, Handle in, Handle out, Handle err)
      : process_(pi.hProcess),
        pid_(static_cast<int>(pi.dwProcessId)),
        in_(std::move(in)),
        out_(std::move(out)),
        err_(std::move(err)) {
    ::CloseHandle(pi.hThread);
  }

  int pid() const override { return pid_; }

  std::expected<void, std::string> write_stdin(std::string_view bytes) override {
    // Held for the whole write, so the bytes of two callers do not mix and close_stdin() cannot
    // close the handle under a running WriteFile. In turn, close_stdin() waits while a write is
    // blocked on a child that does not read.
    std::lock_guard lk(in_mu_);
    if (!in_) return std::unexpected(std::string("write: the input is closed"));
    while (!bytes.empty()) {
      DWORD put = 0;
      const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      if (!::WriteFile(in_.get(), bytes.data(), n, &put, nullptr))
        return std::unexpected(win::last_error_text("write"));
      if (put == 0) return std::unexpected(std::string("write: zero bytes accepted"));
      bytes.remove_prefix(put);
    }
    return {};
  }

  void close_stdin() override {
    std::lock_guard lk(in_mu_);
    in_.reset();
  }

  std::expected<std::size_t, std::string> read_stdout(char* buf, std::size_t len) override {
    return read_pipe(out_.get(), buf, len, "read");
  }
  std::expected<std::size_t, std::string> read_stderr(char* buf, std::size_t len) override {
    return read_pipe(err_.get(), buf, len, "read");
  }

  std::optional<int> try_wait() override {
    // The wait decides whether the child has ended, because the exit code alone cannot: a running
    // process reports 259 (STILL_ACTIVE), which a finished one may also return.
    if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
    // Codes above the int range come out negative: 0xC0000005 becomes -1073741819.
    return static_cast<int>(code);
  }

  std::expected<void, std::string> terminate() override {
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};
    // The child may end by itself between the check above and this call, which then fails; the
    // second wait turns that case into success. A child ended here has exit code 1.
    if (!::TerminateProcess(process_.get(), 1) && ::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0)
      return std::unexpected(win::last_error_text("terminate"));
    ::WaitForSingleObject(process_.get(), 10000);
    return {};
  }

 private:
  Handle process_;
  int pid_;
  std::mutex in_mu_;
  Handle in_;
  Handle out_;
  Handle err_;
};

// A pipe whose child end is inheritable and whose parent end is not.
std::expected<std::pair<Handle, Handle>, std::string> make_pipe(bool child_reads) {
  // CreatePipe applies this to both ends, so the parent's end has to lose its inheritable flag
  // afterwards. A child that inherited the write end of its own input would never see that input
  // end.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  Handle r, w;
  if (!::CreatePipe(r.out(), w.out(), &sa, 0)) return std::unexpected(win::last_error_text("cannot create a pipe"));
  Handle& parent = child_reads ? w : r;
  if (!::SetHandleInformation(parent.get(), HANDLE_FLAG_INHERIT, 0))
    return std::unexpected(win::last_error_text("cannot create a pipe"));
  // first: the child's end, second: the parent's end.
  if (child_reads) return std::pair{std::move(r), std::move(w)};
  return std::pair{std::move(w), std::move(r)};
}

}  // namespace

std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  // Gives the map the case-insensitive name rule, so "Path" and "PATH" are one key, and the sorted
  // order of the block.
  auto less = [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
  };
  std::map<std::wstring, std::wstring, decltype(less)> vars(less);
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    // The strings lie one after another, each with its own NUL; an empty string marks the end.
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
      std::wstring_view entry(p);
      // Entries such as "=C:=C:\" keep their leading '='.
      const auto eq = entry.find(L'=', 1);
      if (eq == std::wstring_view::npos) continue;
      vars[std::wstring(entry.substr(0, eq))] = std::wstring(entry.substr(eq + 1));
    }
    ::FreeEnvironmentStringsW(env);
  }
  // Replacing a value keeps the spelling already in the map: "PATH" given over an inherited "Path"
  // yields "Path=" with the new value.
  for (const auto& [k, v] : extra) vars[win::widen(k)] = win::widen(v);
  std::wstring block;
  for (const auto& [k, v] : vars) {
    block += k;
    block += L'=';
    block += v;
    block.push_back(L'\0');
  }
  // Closes the block after the last entry's own NUL: A=1 and B=2 become A=1\0B=2\0\0.
  block.push_back(L'\0');
  return block;
}

std::wstring quote_windows_argument(const std::wstring& arg) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    // Backslashes are special only in front of a quote, so each run is counted first and written
    // once the character after it is known.
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // Doubling keeps the backslashes literal and one more escapes the quote: one backslash
      // before a quote becomes three.
      out.append(backslashes * 2 + 1, L'\\');
      out.push_back(L'"');
    } else {
      // Before an ordinary character the run stays as it is, so C:\my dir only gains the outer
      // quotes.
      out.append(backslashes, L'\\');
      out.push_back(arg[i]);
    }
  }
  out.push_back(L'"');
  return out;
}

std::wstring build_command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
  // The program name is read up to the next quote, without escapes: a path holds no quote.
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& a : args) {
    line.push_back(L' ');
    line += quote_windows_argument(a);
  }
  return line;
}

std::expected<std::unique_ptr<ChildProcess>, std::string> WindowsProcessSpawner::spawn(const SpawnOptions& options) {
  const std::wstring program = options.program.wstring();
  if (program.empty()) return std::unexpected("cannot start a program without a name");
  if (program.find(L'"') != std::wstring::npos) return std::unexpected("a program path cannot hold a quote");
  std::vector<std::wstring> args;
  for (const auto& a : options.args) {
    // CreateProcessW reads the command line up to the first NUL, so one inside an argument would
    // cut off everything after it.
    if (a.find('\0') != std::string::npos) return std::unexpected("an argument cannot hold a NUL character");
    args.push_back(win::widen(a));
  }
  // An '=' in a name would move the split between name and value, and a NUL would end the entry
  // early and begin another. A value may hold '='.
  for (const auto& [k, v] : options.extra_env)
    if (k.empty() || k.find('=') != std::string::npos || k.find('\0') != std::string::npos ||
        v.find('\0') != std::string::npos)
      return std::unexpected("invalid environment variable name: " + k);

  auto in = make_pipe(true);
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe(false);
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe(false);
  if (!err) return std::unexpected(err.error());

  // The attribute list keeps a pointer to this array, not a copy, so the array must outlive the
  // CreateProcessW call.
  HANDLE inherit[3] = {in->first.get(), out->first.get(), err->first.get()};
  // The first call is expected to fail; it only reports how many bytes the list needs.
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
    return std::unexpected(win::last_error_text("cannot start " + options.program.string()));
  // Declared after attr_buf and therefore destroyed before it, while the list's memory still
  // exists. It is set up only once the list has been initialised.
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
  } guard{attrs};
  if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof(inherit), nullptr,
                                   nullptr))
    return std::unexpected(win::last_error_text("cannot start " + options.program.string()));

  STARTUPINFOEXW si{};
  // The size of the extended structure, which together with EXTENDED_STARTUPINFO_PRESENT makes
  // CreateProcessW read lpAttributeList.
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in->first.get();
  si.StartupInfo.hStdOutput = out->first.get();
  si.StartupInfo.hStdError = err->first.get();
  si.lpAttributeList = attrs;

  // Not const, because CreateProcessW may write into the command line buffer.
  std::wstring cmdline = build_command_line(program, args);
  std::wstring env = environment_block(options.extra_env);
  // An unset or empty folder is passed as null, and the child then starts in the parent's current
  // directory.
  std::wstring cwd = options.working_dir ? options.working_dir->wstring() : std::wstring();
  PROCESS_INFORMATION pi{};
  // Inheritance must be on for the handle list to work; the list then narrows it to the three pipe
  // ends.
  if (!::CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi))
    return std::unexpected(win::last_error_text("cannot start " + options.program.string()));
  // The child's ends close here; the child holds its own copies.
  return std::make_unique<WindowsChild>(pi, std::move(in->second), std::move(out->second), std::move(err->second));
}

}  // namespace vesko::platform
