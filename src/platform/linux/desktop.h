#pragma once
// The freedesktop.org side of the desktop services: argument lists of the tools (looked up
// on the search path) and the readers of the kernel's and the system's files, as pure
// functions for tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "core/fs.h"

namespace kobarin::platform::freedesktop {

// The notification server's Notify call through gdbus, every value a typed GVariant literal
// (so no text is read as anything but itself, and no server's introspection is needed): the
// app's name, `icon` (a theme name or a file:// URI), the title and the body exactly as given,
// and the hint that ties it to the launcher entry kobarin.desktop.
std::vector<std::string> notify_args(const std::string& title, const std::string& body, const std::string& icon);
// `s` as a GVariant text string literal.
std::string gvariant_string(std::string_view s);
// systemd-inhibit holding an idle and sleep lock for as long as `tail --pid` runs, which is
// as long as process `pid` lives.
std::vector<std::string> keep_awake_args(pid_t pid);
std::vector<std::string> open_args(const std::string& target);
// The file manager's ShowItems call: every path as a file:// URI in one GVariant array.
std::vector<std::string> reveal_args(const std::vector<fs::path>& paths);

// "file://" and the path, every byte but unreserved ones and '/' percent-encoded (so the
// text needs no quoting anywhere).
std::string file_uri(const fs::path& path);
// MemTotal of /proc/meminfo in bytes.
std::optional<uint64_t> parse_meminfo(std::string_view meminfo);
// PRETTY_NAME of os-release, else NAME and VERSION_ID, else none.
std::optional<std::string> parse_os_release(std::string_view os_release);

}  // namespace kobarin::platform::freedesktop
