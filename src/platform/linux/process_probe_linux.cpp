/*
 * Scans the numbered folders of the process file system and stops at the first process whose name
 * matches. Each candidate is compared by command name, then first argument, then executable link,
 * and a source that can't be read simply doesn't match. Only trouble with listing the root folder
 * itself becomes an error.
 */
#include "platform/linux/process_probe_linux.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace vesko::platform {
namespace {

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Reads at most `limit` bytes of a small /proc file; empty when it cannot be read.
std::string read_small(const std::filesystem::path& p, std::size_t limit = 4096) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  // Files in /proc report a size of 0, so a fixed buffer is filled and then cut to the bytes
  // really read.
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

std::string_view base_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool matches(const std::filesystem::path& dir, const std::string& name) {
  // The kernel cuts command names to 15 characters, so longer names have to match through one of
  // the two later tests.
  std::string comm = read_small(dir / "comm", 256);
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  if (comm == name) return true;

  const std::string cmdline = read_small(dir / "cmdline");
  // Without a zero byte find gives npos, and the minimum then takes the whole text.
  const std::string_view argv0(cmdline.data(), std::min(cmdline.size(), cmdline.find('\0')));
  if (!argv0.empty() && base_name(argv0) == name) return true;

  std::error_code ec;
  const auto exe = std::filesystem::read_symlink(dir / "exe", ec);
  if (!ec) {
    std::string target = exe.string();
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux adds this suffix when the running file was removed or replaced: "/opt/app (deleted)"
    // is compared as "app".
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    if (base_name(target) == name) return true;
  }
  return false;
}

}  // namespace

std::expected<bool, std::string> LinuxProcessProbe::is_running(const std::string& image_name) {
  // An unreadable command name is also empty and would otherwise count as a match.
  if (image_name.empty()) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(root_, ec);
  if (ec) return std::unexpected("cannot read " + root_.string() + ": " + ec.message());
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    if (!all_digits(name)) continue;
    if (matches(it->path(), image_name)) return true;
  }
  // A failed increment also turns the iterator into the end, so this test tells a broken scan from
  // a finished one.
  if (ec) return std::unexpected("cannot read " + root_.string() + ": " + ec.message());
  return false;
}

}  // namespace vesko::platform
