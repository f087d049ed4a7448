// Segment file names, and the names recovered files get without replacing anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "klavora/capture/recovery.h"
#include "recovery_media.h"

namespace klavora::capture::recovery {
namespace {

constexpr std::string_view kPart = ".part";
constexpr std::string_view kExt = ".mp4";

// Decimal digits after at most one "+", fitting in 32 bits unsigned (leading zeros allowed).
std::optional<std::uint32_t> parse_number(std::string_view text) {
  // "+7" and "007" both give 7; a lone "+" is empty by now and refused, and "++7" fails at its
  // second sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap at the next multiplication:
    // 4294967295 passes, 4294967296 is refused.
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::filesystem::path candidate(const std::filesystem::path& folder, std::string_view base, std::uint64_t k) {
  return detail::recovered_name(folder, base, k);
}

// lstat looks at the entry itself, so a dangling symbolic link also occupies its name. A failed
// look, whatever the reason, counts as free; claim_free_name and move_to_free_name then get the
// real error from their open or rename.
bool occupied(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

CaptureError io_error(int err, const std::string& what) {
  std::error_code code(err, std::generic_category());
  return CaptureError::io(code, what + ": " + code.message());
}

// rename(2) that fails with EEXIST instead of replacing `to`. Where the file system cannot do that in
// one step, a hard link to the new name followed by removing the old one.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two mean that the file system or the kernel lacks the no-replace flag; other errors,
  // EEXIST among them, go to the caller as they are.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // link also refuses an existing name with EEXIST, so the caller's loop works the same on either
  // way.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    // Kept before the next unlink can overwrite errno; the new name is taken back because the old
    // one could not be removed.
    const int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

}  // namespace

namespace detail {
std::filesystem::path recovered_name(const std::filesystem::path& folder, std::string_view base, std::uint64_t k) {
  std::string name(base);
  if (k == 1) name += " (recovered)";
  else if (k >= 2) name += " (recovered " + std::to_string(k) + ")";
  name += kExt;
  return folder / name;
}
}  // namespace detail

std::optional<SegmentName> parse_segment_name(std::string_view name) {
  if (name.size() < 1 + kExt.size() || name.front() != '.' || !name.ends_with(kExt)) return std::nullopt;
  std::string_view middle = name.substr(1, name.size() - 1 - kExt.size());
  // The last ".part" splits, so a stem may contain the word itself: ".a.part1.part2.mp4" gives
  // stem "a.part1" and number 2. An empty stem ("..part2.mp4") and number 0 are refused.
  const auto split = middle.rfind(kPart);
  if (split == std::string_view::npos || split == 0) return std::nullopt;
  auto number = parse_number(middle.substr(split + kPart.size()));
  if (!number || *number == 0) return std::nullopt;
  return SegmentName{std::string(middle.substr(0, split)), *number};
}

// Only looks and reserves nothing, so the answer holds for the moment of the look; the two
// functions below take the name as they find it.
std::filesystem::path free_name(const std::filesystem::path& folder, std::string_view base_name) {
  for (std::uint64_t k = 0;; ++k) {
    auto path = candidate(folder, base_name, k);
    if (!occupied(path)) return path;
  }
}

CaptureResult<std::filesystem::path> claim_free_name(const std::filesystem::path& folder, std::string_view base_name) {
  for (std::uint64_t k = 0;; ++k) {
    auto path = candidate(folder, base_name, k);
    if (occupied(path)) continue;
    // O_EXCL makes finding and taking the name one step. The empty file stays behind as the claim,
    // for the caller to fill or remove.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // EEXIST means that another process took the name after the look above, so the loop goes on to
    // the next k.
    if (errno != EEXIST) return fail(io_error(errno, "cannot create " + path.string()));
  }
}

CaptureResult<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                       const std::filesystem::path& folder,
                                                       std::string_view base_name) {
  for (std::uint64_t k = 0;; ++k) {
    auto path = candidate(folder, base_name, k);
    if (occupied(path)) continue;
    const int err = rename_no_replace(from, path);
    if (err == 0) return path;
    // Only a name taken meanwhile leads to another try; with any other error the next k would not
    // help, and the loop would not end.
    if (err != EEXIST) return fail(io_error(err, "cannot move " + from.string() + " to " + path.string()));
  }
}

}  // namespace klavora::capture::recovery
