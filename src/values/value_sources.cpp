/*
 * Keeps the registered value sources in memory and rebuilds them at start-up from a folder of
 * cached manifests. A source is held in two maps, its label in one and its store in the other,
 * each with its own mutex; the two locks are taken one after the other, never together. A cached
 * manifest is checked, parsed, registered and, if the store has no items file yet, converted to a
 * values document and written there. Refreshes go through one shared flight, with exceptions
 * turned into failed outcomes.
 */
#include "values/value_sources.h"

#include <array>
#include <cctype>
#include <cmath>
#include <system_error>

#include "common/app_log.h"
#include "common/fs.h"
#include "common/time.h"
#include "common/utf8.h"

namespace vesko {

namespace {

// A source's manifest is "<id>.json" in the same folder, so is_valid_source_id refuses the id that
// would give this name. The two have to change together.
constexpr std::string_view kIndexFile = "_source-index.json";

// Works on the whole first character, which may be several bytes long and may change length in
// upper case. "fandom" becomes "Fandom".
std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t len = utf8_sequence_length(text, 0);
  if (len == 0) return std::string(text);                 // not a character: left as it is
  std::string head = utf8_to_upper(text.substr(0, len));  // the same label whatever the locale
  head.append(text.substr(len));
  return head;
}

// "shop.com.com" becomes "shop", and ".com" alone becomes empty. The suffix must not be empty, or
// the loop would never end.
void strip_suffix_repeatedly(std::string& s, std::string_view suffix) {
  while (s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix)
    s.resize(s.size() - suffix.size());
}

// The cast matters because toupper is undefined for negative values, which bytes from 0x80 up are
// where char is signed.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "con.txt" is refused through its stem "CON", while "COM10" passes, being five characters long.
// Without a dot the whole id is the stem.
bool is_device_name(std::string_view id) {
  // The part before the first dot is what Windows compares.
  const std::string stem = ascii_upper(id.substr(0, id.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9')
    return true;
  return false;
}

Json convert_number(const Json& v) {
  if (!v.is_number()) return v;
  return ride_potion_to_frost(v.get<double>());
}

// Used on the digest files, so that a final newline does not become part of the hash.
std::string trim_ws(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

// Ids are joined to folder paths, so a separator or ".." would lead out of the folder.
bool is_valid_source_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // Reading the bytes as unsigned lets UTF-8 text through; as negative chars they would count as
  // control characters.
  for (unsigned char c : id) {
    if (c < 0x20 || c == 0x7f) return false;
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '<':
      case '>':
      case '"':
      case '|':
      case '?':
      case '*':
        return false;
      default:
        break;
    }
  }
  // Windows drops trailing dots and spaces, so "a." and "a" would be one file.
  if (id.back() == '.' || id.back() == ' ') return false;
  if (is_device_name(id)) return false;
  // Windows compares file names without regard to letter case, so "_Source-Index" would
  // be the index file there too.
  if (ascii_upper(id) == "_SOURCE-INDEX") return false;
  // "<id>.sha256" is the manifest digest and "<id>.history.db.sha256" the database digest
  // in the same folder: an id "X.history.db" would share its digest file with "X".
  if (ascii_upper(id).ends_with(".HISTORY.DB")) return false;
  return true;
}

// The three endings are stripped in a fixed order, once through: "x.org.com" gives "X", but
// "x.com.org" gives "X.com". A source text that is nothing but endings falls back to the id.
std::string source_label(std::string_view id, const Json& manifest) {
  if (manifest.is_object()) {
    auto src = manifest.find("source");
    if (src != manifest.end() && src->is_string()) {
      std::string s = src->get<std::string>();
      strip_suffix_repeatedly(s, ".com");
      strip_suffix_repeatedly(s, ".org");
      strip_suffix_repeatedly(s, ".net");
      if (!s.empty()) return upper_first(s);
    }
  }
  return upper_first(id);
}

// 286 gives 2, and 100 gives 0.6993. A finite input can still overflow: 1e308 / 143 * 10000
// exceeds the range of a double and yields null.
Json ride_potion_to_frost(double v) {
  const double r = std::round(v / 143.0 * 10000.0) / 10000.0;
  if (!std::isfinite(r)) return nullptr;
  return r;
}

Json normalize_values_document(const Json& manifest) { return normalize_values_document_at(manifest, now_unix_ms()); }

// Copies the two lists and converts the copies, so the manifest stays as it was. A missing list
// becomes an empty array, but one of another type is carried over as it is, hence the array tests
// below. Numbers change only when "valueType" is exactly "RidePotion".
Json normalize_values_document_at(const Json& manifest, std::int64_t unix_ms) {
  const Json* items = nullptr;
  if (manifest.is_object()) {
    if (auto it = manifest.find("items"); it != manifest.end()) items = &*it;
  }
  Json pets = Json::array();
  Json other = Json::array();
  if (items && items->is_object()) {
    if (auto it = items->find("pets"); it != items->end()) pets = *it;
    if (auto it = items->find("other"); it != items->end()) other = *it;
  }
  bool ride = false;
  if (manifest.is_object()) {
    auto vt = manifest.find("valueType");
    ride = vt != manifest.end() && vt->is_string() && vt->get_ref<const std::string&>() == "RidePotion";
  }
  if (ride) {
    if (pets.is_array()) {
      for (auto& pet : pets) {
        if (!pet.is_object()) continue;
        if (auto b = pet.find("baseValue"); b != pet.end() && b->is_number()) *b = convert_number(*b);
        // Members that are not numbers come back from convert_number unchanged, so the loop needs
        // no test of its own.
        if (auto vals = pet.find("values"); vals != pet.end() && vals->is_object())
          for (auto& [k, v] : vals->items()) v = convert_number(v);
      }
    }
    if (other.is_array()) {
      for (auto& item : other) {
        if (!item.is_object()) continue;
        if (auto v = item.find("value"); v != item.end() && v->is_number()) *v = convert_number(*v);
      }
    }
  }
  Json doc = Json::object();
  doc["exportedAt"] = format_utc_iso_ms(unix_ms);
  doc["other"] = std::move(other);
  doc["pets"] = std::move(pets);
  return doc;
}

ValueSources::ValueSources(std::filesystem::path base_dir, std::shared_ptr<HistoryDb> history)
    : base_dir_(std::move(base_dir)), history_(std::move(history)) {}

// Registering again refreshes the label but keeps the store. Between the two locked steps the
// source can already be picked while its store is still null. The second lock is held during the
// folder and copy work, so store lookups wait for it.
void ValueSources::register_source(const std::string& id, const Json& manifest) {
  SourceInfo info{id, source_label(id, manifest)};
  {
    std::lock_guard lk(infos_mu_);
    infos_[id] = std::move(info);
  }
  std::lock_guard lk(stores_mu_);
  // A second store for the same id would split its items memo from the one callers already hold.
  if (stores_.contains(id)) return;
  const auto values_root = base_dir_ / "values";
  auto store = std::make_shared<const SourceStore>(id, values_root);
  create_dirs_best_effort(store->dir);
  // Old files are brought over only while the new folder has no items.json, so later starts do not
  // overwrite newer data. The error code keeps a failed copy from throwing, and the remaining
  // files are still tried.
  if (id == "tavrun") {
    const auto legacy = base_dir_ / "tavrun";
    if (!path_exists(store->items_path) && path_exists(legacy / "items.json")) {
      for (const char* f : {"items.json", "history.json", "changes.json", "fetch-log.json"}) {
        std::error_code ec;
        if (path_exists(legacy / f))
          std::filesystem::copy_file(legacy / f, store->dir / f, std::filesystem::copy_options::overwrite_existing, ec);
      }
    }
  }
  stores_[id] = std::move(store);
}

// Clears only the two maps: the manifest hash and the files on disk stay. A caller still holding
// the store's shared pointer can go on using it.
void ValueSources::remove_source(const std::string& id) {
  {
    std::lock_guard lk(infos_mu_);
    infos_.erase(id);
  }
  std::lock_guard lk(stores_mu_);
  stores_.erase(id);
}

bool ValueSources::has_source(const std::string& id) const {
  std::lock_guard lk(infos_mu_);
  return infos_.contains(id);
}

std::vector<std::string> ValueSources::source_ids() const {
  std::lock_guard lk(infos_mu_);
  std::vector<std::string> ids;
  ids.reserve(infos_.size());
  for (const auto& [id, _] : infos_) ids.push_back(id);
  return ids;
}

std::shared_ptr<const SourceStore> ValueSources::source_store(const std::string& id) const {
  std::lock_guard lk(stores_mu_);
  auto it = stores_.find(id);
  return it == stores_.end() ? nullptr : it->second;
}

// source_ids takes infos_mu_ and frees it before the file work starts. Calling this with that
// mutex held would deadlock, as it is not recursive.
void ValueSources::save_source_index() const {
  Json ids = Json::array();
  for (auto& id : source_ids()) ids.push_back(id);
  const auto dir = manifest_cache_dir();
  // An empty index never replaces one that names sources: the offline cache stays usable.
  if (ids.empty()) {
    const auto previous = read_json_file(dir / kIndexFile);
    if (previous && previous->is_array() && !previous->empty()) return;
  }
  create_dirs_best_effort(dir);
  (void)write_file_atomic(dir / kIndexFile, to_json(ids));
}

Json ValueSources::list_sources() const {
  std::lock_guard lk(infos_mu_);
  Json out = Json::array();
  for (const auto& [id, info] : infos_) out.push_back(Json{{"label", info.label}, {"name", info.name}});
  return out;
}

// "consensus" wins whenever it is registered; otherwise the lowest id does, so "fandom" comes
// before "tavrun". The empty test must precede begin(), which has nothing to point at in an empty
// map.
std::optional<std::string> ValueSources::pick_value_source() const {
  std::lock_guard lk(infos_mu_);
  if (infos_.contains("consensus")) return std::string("consensus");
  if (infos_.empty()) return std::nullopt;
  return infos_.begin()->first;
}

std::optional<std::string> ValueSources::manifest_hash(const std::string& id) const {
  std::lock_guard lk(hashes_mu_);
  auto it = manifest_hashes_.find(id);
  if (it == manifest_hashes_.end()) return std::nullopt;
  return it->second;
}

void ValueSources::set_manifest_hash(const std::string& id, std::string hash) {
  std::lock_guard lk(hashes_mu_);
  manifest_hashes_[id] = std::move(hash);
}

void ValueSources::load_cached_sources(AppLog* log) {
  const auto dir = manifest_cache_dir();
  std::optional<std::vector<std::string>> index;
  if (auto text = read_file(dir / kIndexFile)) {
    if (auto parsed = parse_json(*text); parsed && parsed->is_array()) {
      std::vector<std::string> ids;
      bool all_text = true;
      for (const auto& el : *parsed) {
        // One entry that is not text discards the whole index, and nothing is loaded from the
        // cache.
        if (!el.is_string()) {
          all_text = false;
          break;
        }
        ids.push_back(el.get<std::string>());
      }
      if (all_text) index = std::move(ids);
    }
  }
  if (index) {
    for (const auto& id : *index) {
      // From here on a bad id or an unreadable manifest skips that source alone.
      if (!is_valid_source_id(id)) continue;
      auto text = read_file(dir / (id + ".json"));
      if (!text) continue;
      auto manifest = parse_json(*text);
      if (!manifest) continue;
      // The hash is set only once the manifest has parsed, so a broken cached manifest leaves none
      // behind.
      if (auto hash = read_file(dir / (id + ".sha256"))) set_manifest_hash(id, trim_ws(*hash));
      register_source(id, *manifest);
      // Must follow register_source, which creates the store and may bring in old items. An items
      // file that is already there is kept.
      if (auto store = source_store(id); store && !path_exists(store->items_path))
        (void)store_values_snapshot(*store, normalize_values_document(*manifest));
    }
    // The combined source replaces these four. Rewriting the index keeps the next start from
    // loading them again.
    if (has_source("consensus")) {
      for (const char* single : {"tavrun", "elvebredd", "pettoratradingvalues", "fandom"})
        if (has_source(single)) remove_source(single);
      save_source_index();
    }
  }
  if (log)
    log->info("values",
              "Manifest poller initialised — " + std::to_string(source_ids().size()) + " source(s) from cache");
}

}  // namespace vesko

namespace vesko {

// The returned function owns the body. An empty body is covered too: calling it throws
// bad_function_call, which becomes a failed outcome. Something thrown that is not a std::exception
// gives the fixed text without a detail.
std::function<RefreshOutcome()> guarded_refresh(std::function<RefreshOutcome()> body) {
  return [body = std::move(body)]() -> RefreshOutcome {
    try {
      return body();
    } catch (const std::exception& e) {
      return std::unexpected(std::string("refresh failed: ") + e.what());
    } catch (...) {
      return std::unexpected(std::string("refresh failed"));
    }
  };
}

// The guard goes on before the flight sees the body, so a throwing refresh reaches those sharing
// the flight as an ordinary failure.
RefreshOutcome ValueSources::run_refresh_exclusive(const std::function<RefreshOutcome()>& body) {
  return refresh_flight_.run_here(guarded_refresh(body));
}

}  // namespace vesko
