#include "regions/regions_lock.h"

#include "common/cp_text.h"
#include "platform/file_key.h"

namespace rfe {

namespace {

std::atomic<DWORD> g_total_writers{0};
std::atomic<DWORD> g_total_readers{0};

}  // namespace

CRegionsLocks g_RegionsLock;

int CRegionsLock::LockRead(int tries) {
  const int result = lock_.LockRead(tries);
  if (result == 0) g_total_readers.fetch_add(1);
  return result;
}

int CRegionsLock::UnlockRead() {
  g_total_readers.fetch_sub(1);
  return lock_.UnlockRead();
}

int CRegionsLock::LockWrite(int tries) {
  g_total_writers.fetch_add(1);
  const int result = lock_.LockWrite(tries);
  if (result != 0) g_total_writers.fetch_sub(1);
  return result;
}

int CRegionsLock::UnlockWrite() {
  g_total_writers.fetch_sub(1);
  return lock_.UnlockWrite();
}

CRegionsLocks::Handle CRegionsLocks::For(const char* path) { return slots_.Find(platform::FileKey(path)); }

CRegionsLocks::Handle CRegionsLocks::For(const char* path, const platform::FileVersion& seen) {
  if (path == nullptr || !seen.known) return For(path);
  const std::string_view spelled(path);
  std::string key;
  {
    MutexLock hold(found_mutex_);
    const auto it = found_.find(spelled);
    if (it != found_.end() && it->second.device == seen.device && it->second.inode == seen.inode) key = it->second.key;
  }
  // The registry is entered with the map's mutex given back, so that the
  // reads of one catalogue do not hold the one while they wait for the other.
  if (!key.empty()) return slots_.Find(key);
  key = platform::FileKey(path);
  Handle handle = slots_.Find(key);
  Remember(spelled, seen, std::move(key));
  return handle;
}

void CRegionsLocks::Saved(const char* path, const platform::FileVersion& version, const std::string& key) {
  if (path != nullptr && version.known) Remember(path, version, key);
}

void CRegionsLocks::Remember(std::string_view path, const platform::FileVersion& version, std::string key) {
  MutexLock hold(found_mutex_);
  // Forgetting every path at once keeps the map bounded; each is found
  // again by its next read.
  if (found_.size() >= kFoundKeysKept && found_.find(path) == found_.end()) found_.clear();
  found_.insert_or_assign(std::string(path), FoundKey{version.device, version.inode, std::move(key)});
}

DWORD CRegionsLocks::Writers() const { return g_total_writers.load(); }

DWORD CRegionsLocks::Readers() const { return g_total_readers.load(); }

bool CRegionsLocks::GuardHeld() const {
  bool held = false;
  slots_.ForEach([&](const CatalogueSlot& slot) { held = held || slot.lock.GuardHeld(); });
  return held;
}

COVString RegionsLockTimeoutMessage() { return CpText(u8"打开数据挂接数据库超时！"); }

}  // namespace rfe
