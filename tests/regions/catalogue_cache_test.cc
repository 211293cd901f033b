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

std::unique_ptr<OVJson> Document(int mark) { return std::make_unique<OVJson>(OVJson{{"mark", mark}}); }

TEST(CatalogueCacheTest, AnEntryServesOnlyTheVersionItWasPutWith) {
  CatalogueCache cache(1 << 20);
  const auto old = Version(7, 60);
  cache.Put("a", VersionFacts::Read(old, false, "\"t1\""), Text(10), Document(1));
  std::string tag;
  const auto text = cache.FindText("a", old, &tag);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(10, 'x'));
  // The tag is kept with the text, and found by the text itself.
  EXPECT_EQ(tag, "\"t1\"");
  EXPECT_EQ(cache.TagOf("a", text), "\"t1\"");
  EXPECT_EQ(cache.TagOf("a", Text(10)), "");
  EXPECT_EQ(cache.FindText("b", old), nullptr);

  // The same path as another file (a rename put a new one in place), or the
  // same file changed: another version, and the entry is gone for good.
  EXPECT_EQ(cache.FindText("a", Version(8, 60)), nullptr);
  EXPECT_EQ(cache.FindText("a", old), nullptr);
  EXPECT_EQ(cache.Bytes(), 0u);

  platform::FileVersion unknown = old;
  unknown.known = false;
  cache.Put("a", VersionFacts::Saved(unknown), Text(10), nullptr);
  EXPECT_EQ(cache.FindText("a", unknown), nullptr);
}

TEST(CatalogueCacheTest, AVersionReadWithinTwoSecondsOfItsChangeIsNotKeptUnlessThisProcessWroteIt) {
  CatalogueCache cache(1 << 20);
  const auto recent = Version(7, 1);
  cache.Put("read", VersionFacts::Read(recent, false), Text(10), Document(1));
  EXPECT_EQ(cache.FindText("read", recent), nullptr);
  auto ahead = Version(8, -30);  // a clock ahead of this one's
  cache.Put("read", VersionFacts::Read(ahead, false), Text(10), nullptr);
  EXPECT_EQ(cache.FindText("read", ahead), nullptr);

  cache.Put("saved", VersionFacts::Saved(recent), Text(10), Document(2));
  EXPECT_TRUE(cache.FindText("saved", recent));
  const auto document = cache.TakeDocument("saved", recent);
  ASSERT_TRUE(document);
  EXPECT_EQ((*document)["mark"], 2);
}

TEST(CatalogueCacheTest, TakingTheDocumentLeavesTheTextForReaders) {
  CatalogueCache cache(1 << 20);
  const auto version = Version(7, 60);
  cache.Put("a", VersionFacts::Read(version, false), Text(100), Document(3));
  const std::size_t with_document = cache.Bytes();
  EXPECT_GT(with_document, 100u);
  ASSERT_TRUE(cache.TakeDocument("a", version));
  EXPECT_EQ(cache.Bytes(), 100u);
  EXPECT_EQ(cache.TakeDocument("a", version), nullptr);
  EXPECT_TRUE(cache.FindText("a", version));
}

// A document given back after a change that made nothing goes beside the
// text of its own version only, and the entry's facts stay as Put set them.
TEST(CatalogueCacheTest, AReturnedDocumentRejoinsItsVersionAndLeavesTheFactsAsTheyWere) {
  CatalogueCache cache(1 << 20);
  const auto version = Version(7, 60);
  const auto text = Text(100);
  cache.Put("a", VersionFacts::Read(version, false), text, Document(1));
  auto document = cache.TakeDocument("a", version);
  ASSERT_TRUE(document);
  cache.ReturnDocument("a", version, std::move(document));
  EXPECT_EQ(cache.Bytes(), 100u * (1 + CatalogueCache::kDocumentBytesPerTextByte));
  EXPECT_EQ(cache.FindText("a", version), text);
  // Facts of a text that is not the file's bytes: no file is offered for it.
  EXPECT_EQ(cache.FileOf("a", version, "/nonexistent/Regions.json"), nullptr);
  document = cache.TakeDocument("a", version);
  ASSERT_TRUE(document);
  EXPECT_EQ((*document)["mark"], 1);

  // Another version now at the key: the old document is not held for it.
  const auto next = Version(8, 60);
  cache.Put("a", VersionFacts::Read(next, false), Text(100), nullptr);
  cache.ReturnDocument("a", version, std::move(document));
  EXPECT_EQ(cache.TakeDocument("a", next), nullptr);
  EXPECT_EQ(cache.Bytes(), 100u);

  // An entry that holds a document keeps its own.
  cache.Put("b", VersionFacts::Saved(next), Text(100), Document(2));
  cache.ReturnDocument("b", next, Document(3));
  EXPECT_EQ((*cache.TakeDocument("b", next))["mark"], 2);
}

TEST(CatalogueCacheTest, TheBudgetDropsDocumentsFirstThenTheLeastRecentlyUsedTexts) {
  const std::size_t text_size = 100;
  const std::size_t with_document = text_size * (1 + CatalogueCache::kDocumentBytesPerTextByte);
  CatalogueCache cache(2 * with_document + text_size);
  const auto va = Version(1, 60), vb = Version(2, 60), vc = Version(3, 60);
  cache.Put("a", VersionFacts::Read(va, false), Text(text_size), Document(1));
  cache.Put("b", VersionFacts::Read(vb, false), Text(text_size), Document(2));
  ASSERT_TRUE(cache.FindText("a", va));  // b is now the least recently used
  cache.Put("c", VersionFacts::Read(vc, false), Text(text_size), Document(3));
  EXPECT_LE(cache.Bytes(), 2 * with_document + text_size);
  EXPECT_TRUE(cache.FindText("b", vb)) << "a text outlives the documents of others";
  EXPECT_EQ(cache.TakeDocument("b", vb), nullptr);
  EXPECT_TRUE(cache.TakeDocument("c", vc));

  // Texts alone beyond the budget: the least recently used goes.
  cache.SetBudget(2 * text_size);
  EXPECT_LE(cache.Bytes(), 2 * text_size);
  EXPECT_EQ(cache.FindText("a", va), nullptr);
  EXPECT_TRUE(cache.FindText("c", vc));

  // A text larger than the whole budget is not kept, and keeps nothing out.
  const auto vh = Version(4, 60);
  cache.Put("huge", VersionFacts::Read(vh, false), Text(3 * text_size), nullptr);
  EXPECT_EQ(cache.FindText("huge", vh), nullptr);
  EXPECT_TRUE(cache.FindText("c", vc));
}

}  // namespace
}  // namespace rfe
