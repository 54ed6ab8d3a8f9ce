#pragma once
// What the application needs from the operating system, in the callers' terms. One
// implementation per platform; callers never know which one runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "core/fs.h"
#include "core/result.h"

namespace kobarin::platform {

// The process ------------------------------------------------------------------------------
// For a process that runs one piece of work and ends (the command-line tools): its threads
// share one heap that grows in large steps and is kept to the end. Call before any thread.
void use_one_lasting_heap();

// Thumbnails -------------------------------------------------------------------------------
// Writes a JPEG of the picture at `source` whose longer side is at most `max_side`. A picture
// of more than kMaxPicturePixels is refused, with kPictureTooLarge, before it is decoded.
Status make_thumbnail(const fs::path& source, const fs::path& target, int max_side, int quality);
// 8192 x 8192: above a 600-dpi scan of a B4 cover (52 megapixels); a 12000 x 12000 PNG is a
// 410 KiB file that decodes to gigabytes.
inline constexpr int64_t kMaxPicturePixels = int64_t{8192} * 8192;
inline constexpr std::string_view kPictureTooLarge = "The picture is too large.";

// Preview pages -------------------------------------------------------------------------------
// A book page made for a column `width` pixels wide (1..kMaxShownWidth). A page no wider than
// that is not decoded: `bytes` stays empty and the page's own bytes do. A wider one is shrunk to
// `width`, its height in proportion, while it is decoded (a JPEG at 1/2 to 1/8 of its size),
// turned upright as its Exif says, and encoded as a JPEG at quality 90 when it was one, as a PNG
// otherwise (which keeps transparency). Only JPEG, PNG, GIF, WebP and HEIF/AVIF pages are read;
// anything else fails with kNotAPicture, and a page of more than kMaxPicturePixels with
// kPictureTooLarge before a pixel is decoded.
struct ShrunkPage {
  std::string bytes;  // the picture made; empty when the page's own bytes do
  bool jpeg = false;  // the picture made is a JPEG, else a PNG
  int width = 0, height = 0;            // of the answer: the picture made or the page
  int page_width = 0, page_height = 0;  // of the page itself, upright
};
Result<ShrunkPage> shrink_page(std::string_view page, int width);
// Loads what shrink_page needs (some 40-80 ms the first time, nothing after), so that the first
// page asked for doesn't wait for it; false when it can't be had.
bool prepare_page_shrinking();
inline constexpr int kMaxShownWidth = 4096;
inline constexpr std::string_view kNotAPicture = "The page isn't a picture that can be shown.";

// A BMP of the JPEG picture scaled to exactly `width` x `height` pixels (the shape not kept),
// for comparing covers; none when the picture can't be read. `scratch` is a folder for
// transient files, named after `stem`, where the platform needs files.
std::optional<std::string> small_bmp(std::string_view jpeg, int width, int height, const fs::path& scratch,
                                     const std::string& stem);

// The Trash ---------------------------------------------------------------------------------
// Moves the item to the Trash; answers where it went, or none when the platform can't tell
// (such an item can't be put back by the application).
Result<std::optional<fs::path>> move_to_trash(const fs::path& item);
// The same for an item that has just taken the place of `original` by an exchange of names:
// the Trash shows it, and puts it back, under `original`'s name and place.
Result<std::optional<fs::path>> move_to_trash_as(const fs::path& item, const fs::path& original);
// True when `path` lies inside a Trash folder of this platform.
bool is_in_trash(const fs::path& path);
// After a trashed item was put back from `trashed`: remove what the platform keeps beside it.
void forget_trashed(const fs::path& trashed);
// core/fs's rename that never replaces, for the callers that move books in and out of it.
using kobarin::rename_no_replace;

// Tags (extended attributes) ----------------------------------------------------------------
// The raw bytes of the file's tag attribute; none when it has none.
Result<std::optional<std::string>> read_tag_attribute(const std::string& file);
// Writes the attribute (creating or replacing it).
Status write_tag_attribute(const fs::path& file, const std::string& bytes);
Status remove_tag_attribute(const fs::path& file);

// Desktop -------------------------------------------------------------------------------------
// Opening, revealing, notifying: started and left to run; failures are ignored.
void open_path(const fs::path& path);
void reveal_paths(const std::vector<fs::path>& paths);
void open_url(const std::string& url);
void notify(const std::string& title, const std::string& body);
// Keeps the machine from idling to sleep for as long as process `pid` lives.
void keep_awake_while(pid_t pid);

// Self-update -------------------------------------------------------------------------------
// The folder an update replaces as a whole, found from the running executable's path, or why
// this installation can't update itself (on Linux: the tree holding bin/kobarin, when it
// holds nothing but the application's own files, so a shared prefix is never swapped, and
// when this user may replace it).
Result<fs::path> update_tree(const fs::path& executable);
// Where the executable lies inside such a folder.
fs::path update_tree_executable();
// The files of an installed tree that an install adds and a release archive may lack (the
// launcher entry naming the folder, icons), relative to the tree: kept across an update.
std::vector<fs::path> update_tree_extras(const fs::path& tree);
// core/fs's exchange of two files or folders on one volume in one step.
using kobarin::exchange_paths;

// Watching folders ----------------------------------------------------------------------------
// What happens to the entries of a few folders (not inside their subfolders): an entry added,
// removed, renamed, written or given other attributes (tags among them), or a folder itself
// moved or removed. Everything is taken for a change, so a quiet watch means nothing of the
// kind happened; a folder that doesn't exist is watched for through its parent.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
  // Whether anything may have changed since the watch began.
  virtual bool changed() = 0;
};
// Watches `folders`, which share the parent `parent`; none when the platform can't watch
// them, so that no caller ever takes an unwatched folder for unchanged.
std::unique_ptr<FolderWatch> watch_folders(const fs::path& parent, const std::vector<std::string>& folders);

// Facts -----------------------------------------------------------------------------------
// Installed memory in bytes, 0 when unknown.
uint64_t installed_memory_bytes();
// "Name Version" of the operating system, e.g. "Debian GNU/Linux 12".
std::string os_version();

}  // namespace kobarin::platform
