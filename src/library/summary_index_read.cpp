// Reading the index file. It is read once per process, and for a large library building a
// JSON tree first costs several times more than the scan it serves, so the rows are taken
// straight from the parser's events. The rules are those of summary_from_json and
// book_meta_from_json; any departure from them makes the whole file count as empty.
//
// The file this program writes is read first by a reader of exactly that form (compact, the
// members in the writer's order), several times faster than the general parser. Whatever it
// doesn't recognise, good or bad, goes to the general parser, which alone decides on it.
// That reader builds nothing per text: an entry borrows its path and metadata from the file's
// text where they stand there exactly as the writer writes them, which for this program's own
// files is every row.

#include <algorithm>
#include <charconv>
#include <deque>

#include "core/text.h"
#include "library/summaries.h"

namespace kobarin {
namespace {

void put_row(SummaryMap& map, SummaryKey&& key, Summary&& summary) {
  map.insert_or_assign(std::move(key), std::move(summary));
}

// The file's text and the entries read from it, which borrow their texts from it: the cache
// keeps it for as long as one of them is still in the cache.
struct LoadedIndex {
  std::string text;
  std::deque<StoredSummary> rows;  // never moved once made
};

template <class Map>
class IndexSax {
 public:
  explicit IndexSax(Map& out) : out_(out) {}

  bool null() {
    if (skipping()) return skipped_scalar();
    if (stack_.empty()) return false;
    Frame& f = top();
    if (f.kind == Kind::SummaryObj && f.key == "iso") return true;
    if (f.kind == Kind::SummaryArr && f.pos == 1) return ++f.pos, true;
    return false;
  }
  bool boolean(bool) { return skipping() ? skipped_scalar() : false; }
  bool number_integer(int64_t) { return skipping() ? skipped_scalar() : false; }
  bool number_float(double, const std::string&) { return skipping() ? skipped_scalar() : false; }
  bool binary(Json::binary_t&) { return false; }

  bool number_unsigned(uint64_t n) {
    if (skipping()) return skipped_scalar();
    if (stack_.empty()) return false;
    Frame& f = top();
    if (f.kind == Kind::Row && f.pos == 1) return row_size_ = n, ++f.pos, true;
    if (f.kind == Kind::Row && f.pos == 2) return row_mtime_ = n, ++f.pos, true;
    if (f.kind == Kind::SummaryObj && f.key == "pages") return set_pages(n);
    if (f.kind == Kind::SummaryArr && f.pos == 0) return ++f.pos, set_pages(n);
    return false;
  }

  bool string(std::string& s) {
    if (skipping()) return skipped_scalar();
    if (stack_.empty()) return false;
    Frame& f = top();
    switch (f.kind) {
      case Kind::Row:
        if (f.pos != 0) return false;
        row_path_ = std::move(s);
        return ++f.pos, true;
      case Kind::SummaryObj:
        if (f.key != "iso") return false;
        summary_.iso = std::move(s);
        return true;
      case Kind::SummaryArr:
        if (f.pos != 1) return false;
        summary_.iso = std::move(s);
        return ++f.pos, true;
      case Kind::MetaObj:
        if (f.key != "gallery") return false;
        summary_.meta.gallery = std::move(s);
        have_gallery_ = true;
        return true;
      case Kind::List:
        list_->push_back(std::move(s));
        return true;
      default:
        return false;
    }
  }

  bool start_object(std::size_t) {
    if (skipping()) return push(Kind::SkipObj);
    if (stack_.empty()) return false;
    Frame& f = top();
    if (f.kind == Kind::Row && f.pos == 3) return ++f.pos, start_summary(Kind::SummaryObj);
    if ((f.kind == Kind::SummaryObj && f.key == "meta") || (f.kind == Kind::SummaryArr && f.pos == 2)) {
      if (f.kind == Kind::SummaryArr) ++f.pos;
      have_gallery_ = false;
      return push(Kind::MetaObj);
    }
    return false;
  }

  bool key(std::string& k) {
    Frame& f = top();
    if (std::find(f.keys.begin(), f.keys.end(), k) != f.keys.end()) return false;  // a repeated name
    f.keys.push_back(k);
    f.key = std::move(k);
    known_key_ = true;
    if (f.kind == Kind::SummaryObj) known_key_ = f.key == "pages" || f.key == "iso" || f.key == "meta";
    if (f.kind == Kind::MetaObj)
      known_key_ = f.key == "parodies" || f.key == "characters" || f.key == "groups" || f.key == "writers" ||
                   f.key == "gallery";
    // A member this reader doesn't know is passed over whatever it holds.
    if (!known_key_ && !skipping()) skip_next_ = true;
    return true;
  }

  bool end_object() {
    Kind k = top().kind;
    stack_.pop_back();
    if (k == Kind::SkipObj) return finish_skipped();
    if (k == Kind::MetaObj) return have_gallery_;
    if (k == Kind::SummaryObj) return has_pages_;
    return false;
  }

  bool start_array(std::size_t) {
    if (skipping()) return push(Kind::SkipArr);
    if (stack_.empty()) return push(Kind::Top);
    Frame& f = top();
    if (f.kind == Kind::Top) return push(Kind::Row);
    if (f.kind == Kind::Row && f.pos == 3) return ++f.pos, start_summary(Kind::SummaryArr);
    if (f.kind == Kind::MetaObj && f.key != "gallery") {
      list_ = f.key == "parodies" ? &summary_.meta.parodies
              : f.key == "characters" ? &summary_.meta.characters
              : f.key == "groups" ? &summary_.meta.groups
                                  : &summary_.meta.writers;
      list_->clear();
      return push(Kind::List);
    }
    return false;
  }

  bool end_array() {
    Frame f = std::move(top());
    stack_.pop_back();
    switch (f.kind) {
      case Kind::SkipArr: return finish_skipped();
      case Kind::Top: return done_ = true, true;
      case Kind::Row:
        if (f.pos != 4) return false;
        put_row(out_, SummaryKey{std::move(row_path_), row_size_, row_mtime_}, std::move(summary_));
        return true;
      case Kind::SummaryArr: return f.pos >= 1;
      case Kind::List: return true;
      default: return false;
    }
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool done() const { return done_; }

 private:
  enum class Kind { Top, Row, SummaryObj, SummaryArr, MetaObj, List, SkipObj, SkipArr };
  struct Frame {
    Kind kind;
    int pos = 0;                    // values seen in an array
    std::string key;                // the member being read in an object
    std::vector<std::string> keys;  // the members seen in an object
  };

  Frame& top() { return stack_.back(); }
  bool push(Kind k) {
    bool skip = skip_next_;
    skip_next_ = false;
    stack_.push_back(Frame{k});
    if (skip) skip_depth_ = stack_.size();
    return true;
  }
  // Inside a value that is passed over, or about to start one.
  bool skipping() const { return skip_next_ || (skip_depth_ != 0 && stack_.size() >= skip_depth_); }
  bool skipped_scalar() {
    skip_next_ = false;  // a skipped member that was a single value is over
    return true;
  }
  bool finish_skipped() {
    if (stack_.size() < skip_depth_) skip_depth_ = 0;
    return true;
  }
  bool start_summary(Kind k) {
    summary_ = Summary{};
    has_pages_ = false;
    return push(k);
  }
  bool set_pages(uint64_t n) {
    summary_.pages = static_cast<std::size_t>(n);
    has_pages_ = true;
    return true;
  }

  Map& out_;
  std::vector<Frame> stack_;
  std::size_t skip_depth_ = 0;  // the stack size at which a passed-over container began
  bool skip_next_ = false;
  bool known_key_ = false;
  std::string row_path_;
  uint64_t row_size_ = 0, row_mtime_ = 0;
  Summary summary_;
  bool has_pages_ = false;
  bool have_gallery_ = false;
  std::vector<std::string>* list_ = nullptr;
  bool done_ = false;
};

// The form summary_index_text writes. Every method returns false as soon as the text departs
// from it; the caller then reads the text with the general parser.
class CompactIndexReader {
 public:
  explicit CompactIndexReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The rows into `map`, each entry kept in `loaded` and borrowing its texts from the text
  // being read where they stand there as the writer writes them.
  bool read(const std::shared_ptr<LoadedIndex>& loaded, StoredSummaryMap& map) {
    if (!lit("[")) return false;
    if (lit("]")) return p_ == end_;
    do {
      Text path, iso;
      uint64_t size = 0, mtime = 0, pages = 0;
      bool has_iso = false;
      if (!lit("[") || !raw_str(path) || !lit(",") || !uint(size) || !lit(",") || !uint(mtime) ||
          !lit(",{\"pages\":") || !uint(pages) || !lit(",\"iso\":"))
        return false;
      if (!lit("null")) {
        if (!raw_str(iso)) return false;
        has_iso = true;
      }
      std::string_view meta;
      bool meta_as_written = true;
      if (!lit(",\"meta\":{") || !raw_meta(meta, meta_as_written) || !lit("}}]")) return false;
      if (path.plain && (!has_iso || iso.plain) && meta_as_written) {
        loaded->rows.emplace_back(path.raw, static_cast<std::size_t>(pages),
                                  has_iso ? std::optional<std::string_view>(iso.raw) : std::nullopt, meta);
      } else {
        // Escapes of another form than the writer's: the entry keeps the texts decoded.
        Summary summary;
        summary.pages = static_cast<std::size_t>(pages);
        if (has_iso) summary.iso = decoded(iso);
        auto decoded_meta = book_meta_from_members(meta);
        if (!decoded_meta) return false;
        summary.meta = std::move(*decoded_meta);
        loaded->rows.emplace_back(decoded(path), summary);
      }
      store_summary(map, size, mtime, std::shared_ptr<const StoredSummary>(loaded, &loaded->rows.back()));
    } while (lit(","));
    return lit("]") && p_ == end_;
  }

  // The members append_book_meta writes, decoded, and nothing after them.
  bool read_meta(BookMeta& meta) {
    return list("\"parodies\":[", meta.parodies) && list("\"characters\":[", meta.characters) &&
           list("\"groups\":[", meta.groups) && list("\"writers\":[", meta.writers) && lit("\"gallery\":") &&
           str(meta.gallery) && p_ == end_;
  }

 private:
  bool lit(std::string_view want) {
    if (static_cast<std::size_t>(end_ - p_) < want.size() || std::string_view(p_, want.size()) != want) return false;
    p_ += want.size();
    return true;
  }

  // Digits as JSON writes a whole number: no sign, no leading zero, and within 64 bits.
  bool uint(uint64_t& out) {
    if (p_ == end_ || *p_ < '0' || *p_ > '9' || (*p_ == '0' && p_ + 1 < end_ && p_[1] >= '0' && p_[1] <= '9'))
      return false;
    auto [next, ec] = std::from_chars(p_, end_, out);
    if (ec != std::errc() || (next < end_ && (*next == '.' || *next == 'e' || *next == 'E'))) return false;
    p_ = next;
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool str(std::string& out) {
    if (!lit("\"")) return false;
    out.clear();
    for (;;) {
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      out.append(run, p_);
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_ == '"') {
        ++p_;
        return is_valid_utf8(out);
      }
      if (end_ - p_ < 2) return false;
      char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          // What the writer escapes: the control characters, all below U+0080.
          if (end_ - p_ < 4) return false;
          int v = 0;
          for (int k = 0; k < 4; ++k) {
            int d = hex(p_[k]);
            if (d < 0) return false;
            v = v * 16 + d;
          }
          if (v >= 0x80) return false;
          out += static_cast<char>(v);
          p_ += 4;
          break;
        }
        default: return false;
      }
    }
  }

  // `"name":[` and its texts, then a comma; the writer leaves an empty list out.
  bool list(std::string_view head, std::vector<std::string>& out) {
    if (!lit(head)) return true;
    do {
      out.emplace_back();
      if (!str(out.back())) return false;
    } while (lit(","));
    return lit("],");
  }

  // A string as it stands in the text, between its quotes. `plain`: it holds no escape, so
  // the text is the string itself. `as_written`: the writer writes these very bytes for it.
  struct Text {
    std::string_view raw;
    bool plain = true;
    bool as_written = true;
  };
  bool raw_str(Text& out) {
    const char* start = p_;
    if (!lit("\"")) return false;
    const char* run = p_;
    while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
    if (p_ < end_ && *p_ == '"') {
      out.raw = std::string_view(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      return is_valid_utf8(out.raw);
    }
    // An escape, or a fault: the decoding reader decides.
    p_ = start;
    if (!str(scratch_)) return false;
    out.raw = std::string_view(start + 1, static_cast<std::size_t>(p_ - start - 2));
    out.plain = false;
    written_.clear();
    append_json_string(written_, scratch_);
    out.as_written = std::string_view(written_).substr(1, written_.size() - 2) == out.raw;
    return true;
  }
  std::string decoded(const Text& text) {
    if (text.plain) return std::string(text.raw);
    CompactIndexReader again(std::string_view(text.raw.data() - 1, text.raw.size() + 2));
    std::string out;
    again.str(out);
    return out;
  }
  bool raw_list(std::string_view head, bool& as_written) {
    if (!lit(head)) return true;
    do {
      Text item;
      if (!raw_str(item)) return false;
      as_written = as_written && item.as_written;
    } while (lit(","));
    return lit("],");
  }
  bool raw_meta(std::string_view& members, bool& as_written) {
    const char* begin = p_;
    Text gallery;
    if (!raw_list("\"parodies\":[", as_written) || !raw_list("\"characters\":[", as_written) ||
        !raw_list("\"groups\":[", as_written) || !raw_list("\"writers\":[", as_written) ||
        !lit("\"gallery\":") || !raw_str(gallery))
      return false;
    as_written = as_written && gallery.as_written;
    members = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
    return true;
  }

  const char* p_;
  const char* end_;
  std::string scratch_, written_;
};

std::optional<SummaryMap> parse_general(std::string_view text) {
  SummaryMap map;
  IndexSax<SummaryMap> sax(map);
  try {
    bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    if (!ok || !sax.done()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return map;
}

}  // namespace

std::optional<BookMeta> book_meta_from_members(std::string_view members) {
  BookMeta meta;
  if (!CompactIndexReader(members).read_meta(meta)) return std::nullopt;
  return meta;
}

std::optional<StoredSummaryMap> parse_stored_summary_index(std::string text) {
  auto loaded = std::make_shared<LoadedIndex>();
  loaded->text = std::move(text);
  try {
    StoredSummaryMap fast;
    // About 200 bytes a row: the table is sized once instead of growing through its rehashes.
    fast.reserve(loaded->text.size() / 200);
    if (CompactIndexReader(loaded->text).read(loaded, fast)) return fast;
  } catch (...) {
    // Out of memory on the way: the general reader decides.
  }
  auto general = parse_general(loaded->text);
  if (!general) return std::nullopt;
  StoredSummaryMap map;
  map.reserve(general->size());
  for (const auto& [key, summary] : *general)
    store_summary(map, key.size, key.mtime, std::make_shared<const StoredSummary>(key.path, summary));
  return map;
}

std::optional<SummaryMap> parse_summary_index(std::string_view text) {
  auto stored = parse_stored_summary_index(std::string(text));
  if (!stored) return std::nullopt;
  SummaryMap map;
  map.reserve(stored->size());
  for (const auto& [key, entry] : *stored) map.emplace(SummaryKey{std::string(key.path), key.size, key.mtime}, entry->summary());
  return map;
}

}  // namespace kobarin
