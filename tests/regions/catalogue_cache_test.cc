// The catalogue cache: an entry serves its version only, recent versions
// read from disk are not kept, and the total stays within the budget with
// the least recently used going first.
#include "regions/catalogue_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace rfe {
namespace {

constexpr std::int64_t kSecond = 1000000000;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A version of inode |inode| last modified |age_seconds| ago.
platform::FileVersion Version(std::uint64_t inode, std::int64_t age_seconds, std::uint64_t size = 10) {
  platform::FileVersion version;
  version.device = 1;
  version.inode = inode;
  version.size = size;
  version.modified_ns = NowNs() - age_seconds * kSecond;
  version.changed_ns = version.modified_ns;
  version.known = true;
  return version;
}

std::shared_ptr<const std::string> Text(std::size_t size, char fill = 'x') {
  return std::make_shared<const std::string>(size, fill);
}

// A lock file's save count of |value|, read now.
SaveCountProbe Counted(std::uint64_t value, std::int64_t read_at_ns = NowNs()) {
  return SaveCountProbe(platform::SaveCount{value, true, read_at_ns});
}

std::unique_ptr<OVJson> Document(int mark) { return std::make_unique<OVJson>(OVJson{{"mark", mark}}); }

TEST(CatalogueCacheTest, AnEntryServesOnlyTheVersionItWasPutWith) {
  CatalogueCache cache(1 << 20);
  SaveCountProbe saves = Counted(1);
  const auto old = Version(7, 60);
  cache.Put("a", VersionFacts::Read(old, false, "\"t1\""), Text(10), Document(1));
  std::string tag;
  const auto text = cache.FindText("a", old, saves, &tag);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(10, 'x'));
  // The tag is kept with the text, and found by the text itself.
  EXPECT_EQ(tag, "\"t1\"");
  EXPECT_EQ(cache.TagOf("a", text), "\"t1\"");
  EXPECT_EQ(cache.TagOf("a", Text(10)), "");
  EXPECT_EQ(cache.FindText("b", old, saves), nullptr);

  // The same path as another file (a rename put a new one in place), or the
  // same file changed: another version, and the entry is gone for good.
  EXPECT_EQ(cache.FindText("a", Version(8, 60), saves), nullptr);
  EXPECT_EQ(cache.FindText("a", old, saves), nullptr);
  EXPECT_EQ(cache.Bytes(), 0u);

  platform::FileVersion unknown = old;
  unknown.known = false;
  cache.Put("a", VersionFacts::Saved(unknown, 1), Text(10), nullptr);
  EXPECT_EQ(cache.FindText("a", unknown, saves), nullptr);
}

TEST(CatalogueCacheTest, AVersionReadWithinTwoSecondsOfItsChangeIsNotKeptUnlessThisProcessWroteIt) {
  CatalogueCache cache(1 << 20);
  SaveCountProbe saves = Counted(1);
  const auto recent = Version(7, 1);
  cache.Put("read", VersionFacts::Read(recent, false), Text(10), Document(1));
  EXPECT_EQ(cache.FindText("read", recent, saves), nullptr);
  auto ahead = Version(8, -30);  // a clock ahead of this one's
  cache.Put("read", VersionFacts::Read(ahead, false), Text(10), nullptr);
  EXPECT_EQ(cache.FindText("read", ahead, saves), nullptr);

  cache.Put("saved", VersionFacts::Saved(recent, 1), Text(10), Document(2));
  EXPECT_TRUE(cache.FindText("saved", recent, saves));
  const auto document = cache.TakeDocument("saved", recent, saves);
  ASSERT_TRUE(document);
  EXPECT_EQ((*document)["mark"], 2);
}

TEST(CatalogueCacheTest, TakingTheDocumentLeavesTheTextForReaders) {
  CatalogueCache cache(1 << 20);
  SaveCountProbe saves = Counted(1);
  const auto version = Version(7, 60);
  cache.Put("a", VersionFacts::Read(version, false), Text(100), Document(3));
  const std::size_t with_document = cache.Bytes();
  EXPECT_GT(with_document, 100u);
  ASSERT_TRUE(cache.TakeDocument("a", version, saves));
  EXPECT_EQ(cache.Bytes(), 100u);
  EXPECT_EQ(cache.TakeDocument("a", version, saves), nullptr);
  EXPECT_TRUE(cache.FindText("a", version, saves));
}

// A document given back after a change that made nothing goes beside the
// text of its own version only, and the entry's facts stay as Put set them.
TEST(CatalogueCacheTest, AReturnedDocumentRejoinsItsVersionAndLeavesTheFactsAsTheyWere) {
  CatalogueCache cache(1 << 20);
  SaveCountProbe saves = Counted(1);
  const auto version = Version(7, 60);
  const auto text = Text(100);
  cache.Put("a", VersionFacts::Read(version, false), text, Document(1));
  auto document = cache.TakeDocument("a", version, saves);
  ASSERT_TRUE(document);
  cache.ReturnDocument("a", version, std::move(document));
  EXPECT_EQ(cache.Bytes(), 100u * (1 + CatalogueCache::kDocumentBytesPerTextByte));
  EXPECT_EQ(cache.FindText("a", version, saves), text);
  // Facts of a text that is not the file's bytes: no file is offered for it.
  EXPECT_EQ(cache.FileOf("a", version, "/nonexistent/Regions.json"), nullptr);
  document = cache.TakeDocument("a", version, saves);
  ASSERT_TRUE(document);
  EXPECT_EQ((*document)["mark"], 1);

  // Another version now at the key: the old document is not held for it.
  const auto next = Version(8, 60);
  cache.Put("a", VersionFacts::Read(next, false), Text(100), nullptr);
  cache.ReturnDocument("a", version, std::move(document));
  EXPECT_EQ(cache.TakeDocument("a", next, saves), nullptr);
  EXPECT_EQ(cache.Bytes(), 100u);

  // An entry that holds a document keeps its own.
  cache.Put("b", VersionFacts::Saved(next, 1), Text(100), Document(2));
  cache.ReturnDocument("b", next, Document(3));
  EXPECT_EQ((*cache.TakeDocument("b", next, saves))["mark"], 2);
}

TEST(CatalogueCacheTest, TheBudgetDropsDocumentsFirstThenTheLeastRecentlyUsedTexts) {
  const std::size_t text_size = 100;
  const std::size_t with_document = text_size * (1 + CatalogueCache::kDocumentBytesPerTextByte);
  CatalogueCache cache(2 * with_document + text_size);
  SaveCountProbe saves = Counted(1);
  const auto va = Version(1, 60), vb = Version(2, 60), vc = Version(3, 60);
  cache.Put("a", VersionFacts::Read(va, false), Text(text_size), Document(1));
  cache.Put("b", VersionFacts::Read(vb, false), Text(text_size), Document(2));
  ASSERT_TRUE(cache.FindText("a", va, saves));  // b is now the least recently used
  cache.Put("c", VersionFacts::Read(vc, false), Text(text_size), Document(3));
  EXPECT_LE(cache.Bytes(), 2 * with_document + text_size);
  EXPECT_TRUE(cache.FindText("b", vb, saves)) << "a text outlives the documents of others";
  EXPECT_EQ(cache.TakeDocument("b", vb, saves), nullptr);
  EXPECT_TRUE(cache.TakeDocument("c", vc, saves));

  // Texts alone beyond the budget: the least recently used goes.
  cache.SetBudget(2 * text_size);
  EXPECT_LE(cache.Bytes(), 2 * text_size);
  EXPECT_EQ(cache.FindText("a", va, saves), nullptr);
  EXPECT_TRUE(cache.FindText("c", vc, saves));

  // A text larger than the whole budget is not kept, and keeps nothing out.
  const auto vh = Version(4, 60);
  cache.Put("huge", VersionFacts::Read(vh, false), Text(3 * text_size), nullptr);
  EXPECT_EQ(cache.FindText("huge", vh, saves), nullptr);
  EXPECT_TRUE(cache.FindText("c", vc, saves));
}

// A version saved lately is found only while the lock file's count is the
// one its save raised it to: other processes' saves may have repeated the
// version.  A match at least two seconds after the version's modification
// settles the entry, which the version alone then finds.
TEST(CatalogueCacheTest, ASavedVersionIsFoundOnlyWithItsSaveCountUntilAMatchSettlesIt) {
  const std::int64_t now = NowNs();
  const platform::SaveCount unknown{};
  struct Case {
    const char* what;
    platform::SaveCount first;  // the count of the first lookup
    bool found_first;
    bool found_after_by_version_alone;  // then, with a count that cannot be read
    bool kept;                          // and with the count of the save
  };
  const Case cases[] = {
      {"the save's count, read now", {5, true, now}, true, false, true},
      {"another count: another engine saved", {6, true, now}, false, false, false},
      {"an older count", {4, true, now}, false, false, false},
      {"a count that cannot be read", unknown, false, false, true},
      {"the save's count, read 3 s after the modification", {5, true, now + 3 * kSecond}, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogueCache cache(1 << 20);
    const auto version = Version(7, 0);
    cache.Put("a", VersionFacts::Saved(version, 5), Text(10), Document(1));
    SaveCountProbe first(c.first);
    EXPECT_EQ(cache.FindText("a", version, first) != nullptr, c.found_first);
    SaveCountProbe none(unknown);
    EXPECT_EQ(cache.PeekText("a", version, none) != nullptr, c.found_after_by_version_alone);
    SaveCountProbe same = Counted(5);
    EXPECT_EQ(cache.TakeDocument("a", version, same) != nullptr, c.kept);
  }
  // A version read from disk is kept only when old, and no count is needed.
  CatalogueCache cache(1 << 20);
  const auto old = Version(7, 60);
  cache.Put("a", VersionFacts::Read(old, false), Text(10), nullptr);
  SaveCountProbe none(unknown);
  EXPECT_TRUE(cache.FindText("a", old, none));
}

}  // namespace
}  // namespace rfe
