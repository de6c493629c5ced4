/*
 * Exercises ImageStore over a migrated index. The tests cover importing originals into hash-named,
 * read-only files under the store root, deduplication with one provenance row per import, and
 * cleanup of staging on open. They also cover verification of files already in place, JPEG
 * derivatives produced through a converter, and caller hooks that join the store's transaction.
 * The fixture opens the store with a clock that moves one second per reading, so ordering and
 * timestamps can be asserted exactly. Import writes a file into the inbox and imports it;
 * FixedConverter records which stored paths it was asked to convert.
 */
#include "clinicalimage/store/image_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clinicalimage/convert/image_fixtures.h"
#include "clinicalimage/store/image_loaders.h"
#include "clinicalimage/store/index_fixture.h"
#include "core/sha256.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::store {
namespace {

// Two colours give two different JPEGs, and so two different content hashes, from the same
// dimensions.
const unsigned char kRed[3] = {200, 30, 30};
const unsigned char kBlue[3] = {30, 30, 200};

// Returns a fixed conversion and remembers the paths it was given.
class FixedConverter : public convert::JPEGConverter {
 public:
  // The conversion is fixed at construction, so every call yields identical bytes and tool
  // details.
  explicit FixedConverter(convert::JPEGConversion result) : result_(std::move(result)) {}

  // The context is ignored; the source path is appended so tests can check which stored file each
  // derivative was made from and how often the converter ran.
  Result<convert::JPEGConversion> ConvertToJPEG(const Context&,
                                                const std::string& source_path) const override {
    // This is allowed inside a const method because sources is mutable.
    sources.push_back(source_path);
    return result_;
  }

  mutable std::vector<std::string> sources;

 private:
  convert::JPEGConversion result_;
};

convert::JPEGConversion Conversion(std::string data, std::string version = "1.0") {
  convert::JPEGConversion c;
  c.data = std::move(data);
  c.tool_name = "fixture";
  c.tool_version = std::move(version);
  // The derivations table stores these parameters as JSON, which the derivative-sharing test
  // expects as {"format":"jpeg","quality":95}.
  c.parameters = {{"quality", 95}, {"format", "jpeg"}};
  return c;
}

// Relative paths of the regular files under dir.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> files;
  // With the error_code overload a missing folder yields an end iterator instead of throwing, so
  // Files returns an empty list for it.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored)) {
    if (entry.is_regular_file()) {
      // Paths are made relative to dir so expectations read like "ab/<hash>.jpg".
      files.push_back(std::filesystem::relative(entry.path(), dir).string());
    }
  }
  return files;
}

class ImageStoreTest : public MigratedIndexTest {
 protected:
  void SetUp() override {
    MigratedIndexTest::SetUp();
    auto opened = OpenStore();
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
  }

  // Each call opens a new store over the same root and database. The clock lambda captures this,
  // so a reopened store keeps advancing the same ticks_ counter.
  Result<std::unique_ptr<ImageStore>> OpenStore() {
    // Worked example: the first reading is 10:20:30.5Z and the second is 10:20:31.5Z, as the
    // provenance rows below expect.
    return ImageStore::Open(ctx_, root_, *db_, [this] {
      // Each reading one second later, so first and later imports differ.
      return Time::Date(2025, 3, 1, 10, 20, 30 + ticks_++, 500'000'000, Zone::Utc());
    });
  }

  // Writes content to a source file named name and imports it.
  Result<ImageObject> Import(const std::string& name, const std::string& content,
                             OriginalMetadata metadata = {}) {
    const std::string source = dir_.Sub("inbox/" + name);
    testing::WriteTextFile(source, content);
    return store_->ImportOriginal(ctx_, source, metadata);
  }

  // Maps a storage key such as "Originals/ab/<hash>.jpg" to its absolute path under the root.
  std::string Stored(const std::string& key) { return root_ + "/" + key; }

  int ticks_ = 0;
  // dir_ belongs to the base fixture, which is constructed before this initializer runs.
  std::string root_ = dir_.Sub("Images/ImageStore");
  std::unique_ptr<ImageStore> store_;
};

TEST(ImageStoreSetupTest, OpenNeedsARoot) {
  testing::TempDir dir;
  auto db = Open(dir.Sub("index.sqlite"));
  ASSERT_TRUE(db);
  // A root of only whitespace counts as no root. This call passes no clock, so the clock argument
  // can be left out.
  auto opened = ImageStore::Open(Context::Background(), " \t", **db);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "image store root is required");
}

TEST_F(ImageStoreTest, OpenMakesOwnerOnlyFoldersOverAMigratedIndex) {
  for (const char* folder : {"Originals", "Derivatives", "Thumbnails", ".staging"}) {
    EXPECT_EQ(testing::PermissionBits(Stored(folder)), 0700u) << folder;
  }
  // Opening the store leaves the index at schema version 8.
  EXPECT_EQ(One("PRAGMA user_version"), "8");
  // A second start finds everything in place, and clears what a killed run
  // left half-copied in staging; stored files stay.
  Result<ImageObject> kept = Import("kept.jpg", testing::MakeJPEG(4, 4, kRed));
  ASSERT_TRUE(kept) << kept.error().message();
  // Simulates a copy left in staging by a run that was killed.
  testing::WriteTextFile(Stored(".staging/object-0123456789abcdef"), "half a photo");
  auto again = OpenStore();
  EXPECT_TRUE(again) << again.error().message();
  EXPECT_TRUE(std::filesystem::is_empty(Stored(".staging")));
  EXPECT_TRUE(std::filesystem::exists(Stored(kept->storage_key)));
}

// A check of the copy refuses it before anything is installed or recorded.
TEST_F(ImageStoreTest, ACopyTheCheckRefusesIsNeitherStoredNorRecorded) {
  const std::string source = dir_.Sub("inbox/half.jpg");
  testing::WriteTextFile(source, "the first half of a photo");
  std::string judged;
  Result<ImageObject> object =
      store_->ImportOriginal(ctx_, source, {}, [&](const std::string& staged) {
        judged = testing::ReadTextFile(staged);
        return Status(Error("incomplete image: cut short", ErrorKind::kIncomplete));
      });
  ASSERT_FALSE(object);
  EXPECT_TRUE(object.error().Is(ErrorKind::kIncomplete));
  // The check read the whole staged copy, byte for byte.
  EXPECT_EQ(judged, "the first half of a photo");
  EXPECT_EQ(One("SELECT count(*) FROM image_objects"), "0");
  EXPECT_TRUE(std::filesystem::is_empty(Stored("Originals")));
  EXPECT_TRUE(std::filesystem::is_empty(Stored(".staging")));
}

TEST_F(ImageStoreTest, SamePhotoTwiceIsOneObjectWithDuplicateProvenance) {
  const std::string jpeg = testing::MakeJPEG(16, 8, kRed);
  OriginalMetadata metadata;
  metadata.captured_at = Time::Date(2025, 2, 1, 8, 0, 0, 0, Zone::Fixed(3600));
  metadata.captured_at_source = "exif";
  metadata.source_uri = "file:///inbox/first.jpg";
  Result<ImageObject> first = Import("first.jpg", jpeg, metadata);
  ASSERT_TRUE(first) << first.error().message();
  Result<ImageObject> second = Import("second.jpg", jpeg);
  ASSERT_TRUE(second) << second.error().message();

  // Both the id and the storage key are derived from the SHA-256 of the content: id
  // "sha256:<hex>", key "Originals/<first two hex>/<hex>.jpg".
  const std::string hash = Sha256Hex(jpeg);
  EXPECT_EQ(first->id, "sha256:" + hash);
  EXPECT_EQ(first->content_sha256, hash);
  EXPECT_EQ(first->media_type, "image/jpeg");
  EXPECT_EQ(first->byte_size, static_cast<int64_t>(jpeg.size()));
  EXPECT_EQ(first->storage_key, "Originals/" + hash.substr(0, 2) + "/" + hash + ".jpg");
  // The .5 seconds come from the fixture clock's 500,000,000 nanoseconds on its first reading.
  EXPECT_EQ(first->imported_at.FormatRFC3339Nano(), "2025-03-01T10:20:30.5Z");
  ASSERT_TRUE(first->captured_at);
  // Capture time is kept as an instant: 08:00 at +01:00 is formatted as 07:00Z.
  EXPECT_EQ(first->captured_at->FormatRFC3339Nano(), "2025-02-01T07:00:00Z");

  EXPECT_EQ(second->id, first->id);
  // A duplicate import returns the existing object unchanged: first filename, first import time,
  // first capture time.
  EXPECT_EQ(second->original_filename, "first.jpg");
  EXPECT_EQ(second->imported_at, first->imported_at);
  EXPECT_EQ(second->captured_at, first->captured_at);

  EXPECT_EQ(Files(Stored("Originals")),
            std::vector<std::string>{hash.substr(0, 2) + "/" + hash + ".jpg"});
  EXPECT_EQ(testing::ReadTextFile(Stored(first->storage_key)), jpeg);
  EXPECT_EQ(testing::PermissionBits(Stored(first->storage_key)), 0400u);
  EXPECT_TRUE(Files(Stored(".staging")).empty());
  EXPECT_EQ(testing::ReadTextFile(dir_.Sub("inbox/first.jpg")), jpeg);  // source left alone
  // Only the first import's capture source and time reach the object row.
  EXPECT_EQ(One("SELECT captured_at_source || '|' || imported_at FROM image_objects"),
            "exif|2025-03-01T10:20:30.5Z");

  // Each import adds its own provenance row. The duplicate's row has the next clock reading, no
  // source URI, and "duplicate_content":true in its input JSON.
  EXPECT_EQ(Rows("SELECT entity_type, entity_id, activity_type, recorded_at, actor_type, "
                 "actor_identifier, source_uri, tool_name, tool_version, input_json, output_json "
                 "FROM provenance ORDER BY recorded_at"),
            (std::vector<std::string>{
                "image_object|sha256:" + hash +
                    "|import_original|2025-03-01T10:20:30.5Z|import|"
                    "NULL|file:///inbox/first.jpg|Corvane ImageStore|1|"
                    "{\"content_sha256\":\"" +
                    hash + "\",\"original_filename\":\"first.jpg\"}|{}",
                "image_object|sha256:" + hash +
                    "|import_original|2025-03-01T10:20:31.5Z|import|"
                    "NULL|NULL|Corvane ImageStore|1|"
                    "{\"content_sha256\":\"" +
                    hash +
                    "\",\"duplicate_content\":true,"
                    "\"original_filename\":\"second.jpg\"}|{}",
            }));
  // The two provenance ids are distinct strings of 32 lowercase hex characters.
  EXPECT_EQ(One("SELECT count(DISTINCT id) FROM provenance WHERE length(id) = 32 AND "
                "id NOT GLOB '*[^0-9a-f]*'"),
            "2");
}

TEST_F(ImageStoreTest, StoredExtensionFollowsContentAndName) {
  // A minimal ftyp box naming the mif1 and heic brands, which the store sniffs as image/heif.
  const std::string heif_box =
      std::string("\0\0\0\x18", 4) + "ftypmif1" + std::string(4, '\0') + "mif1heic" + "payload";
  struct Case {
    const char* name;
    std::string content;
    const char* media_type;
    const char* extension;
  };
  // The media type comes from the content, not the name. The name's lowercased extension is kept
  // when it fits that type ("IMG.JPEG" gives ".jpeg") or when the content is unrecognised
  // (".dat"). Otherwise the type's own extension is used (".jpg", ".heif"), and a hyphenated or
  // eleven-letter extension falls back to ".bin".
  const Case cases[] = {
      {"photo.PNG", testing::MakeJPEG(4, 4, kRed), "image/jpeg", ".jpg"},
      {"IMG.JPEG", testing::MakeJPEG(4, 4, kBlue), "image/jpeg", ".jpeg"},
      {"chart.png", testing::MakePNG({4, 4, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 255}}), "image/png",
       ".png"},
      {"scan.DAT", std::string("\x01\x02\x03\x00scan", 8), "application/octet-stream", ".dat"},
      {"notes.tar-gz", "hyphenated extension", "text/plain; charset=utf-8", ".bin"},
      {"notes.abcdefghijk", "eleven letter extension", "text/plain; charset=utf-8", ".bin"},
      {"IMG_0001.heic", heif_box, "image/heif", ".heif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ImageObject> object = Import(c.name, c.content);
    ASSERT_TRUE(object) << object.error().message();
    EXPECT_EQ(object->media_type, c.media_type);
    EXPECT_EQ(object->original_filename, c.name);
    EXPECT_EQ(object->storage_key, "Originals/" + object->content_sha256.substr(0, 2) + "/" +
                                       object->content_sha256 + c.extension);
    EXPECT_EQ(testing::ReadTextFile(Stored(object->storage_key)), c.content);
  }
}

TEST_F(ImageStoreTest, ImporterMetadataOverridesTypeAndNameButNotThePath) {
  OriginalMetadata metadata;
  // The filename is recorded verbatim, but the storage key is built only from the hash and
  // extension, so it stays under Originals.
  metadata.original_filename = "../../etc/passwd.sh";
  // The override is trimmed and decides both the media type and the ".heic" extension.
  metadata.media_type = " image/heic ";
  metadata.actor_type = "patient";
  metadata.actor_identifier = "upload-page";
  Result<ImageObject> object = Import("upload.bin", "not really an image", metadata);
  ASSERT_TRUE(object) << object.error().message();
  EXPECT_EQ(object->media_type, "image/heic");
  EXPECT_EQ(object->original_filename, "../../etc/passwd.sh");
  EXPECT_EQ(object->storage_key, "Originals/" + object->content_sha256.substr(0, 2) + "/" +
                                     object->content_sha256 + ".heic");
  EXPECT_EQ(One("SELECT actor_type || '|' || actor_identifier FROM provenance"),
            "patient|upload-page");
}

TEST_F(ImageStoreTest, BadSourcesAreRefusedAndStoreNothing) {
  std::filesystem::create_directories(dir_.Sub("inbox/folder"));
  // A context cancelled before the call must stop the import even for a valid source.
  Context cancelled = Context::WithCancel(ctx_);
  cancelled.Cancel();
  testing::WriteTextFile(dir_.Sub("inbox/ok.jpg"), testing::MakeJPEG(4, 4, kRed));
  struct Case {
    Context ctx;
    std::string path;
    std::string want;
  };
  // The missing file's error repeats the path and reads like a stat failure message.
  const Case cases[] = {
      {ctx_, dir_.Sub("inbox/folder"), "source is not a regular file"},
      {ctx_, dir_.Sub("inbox/missing.jpg"),
       "stat " + dir_.Sub("inbox/missing.jpg") + ": no such file or directory"},
      {cancelled, dir_.Sub("inbox/ok.jpg"), "context canceled"},
  };
  for (const Case& c : cases) {
    Result<ImageObject> object = store_->ImportOriginal(c.ctx, c.path, {});
    ASSERT_FALSE(object) << c.path;
    EXPECT_EQ(object.error().message(), c.want);
  }
  // Only folders may remain under the root; no file was written anywhere, staging included.
  EXPECT_TRUE(Files(root_).empty());
  EXPECT_EQ(One("SELECT count(*) FROM image_objects"), "0");
}

TEST_F(ImageStoreTest, TamperedStoredOriginalFailsTheNextImport) {
  struct Case {
    const char* name;
    bool remove;  // else overwrite with other bytes
  };
  const Case cases[] = {{"altered", false}, {"deleted", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a different colour, because the first case leaves its tampered object behind
    // in the shared store.
    const std::string jpeg = testing::MakeJPEG(8, 8, c.remove ? kRed : kBlue);
    Result<ImageObject> object = Import("photo.jpg", jpeg);
    ASSERT_TRUE(object) << object.error().message();
    const std::string stored = Stored(object->storage_key);
    // Stored originals are read-only, so write permission is added before overwriting or deleting.
    std::filesystem::permissions(stored, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    if (c.remove) {
      std::filesystem::remove(stored);
    } else {
      // Same length, last byte changed, so only a content check can catch it.
      testing::WriteTextFile(stored, jpeg.substr(0, jpeg.size() - 1) + "!");
    }

    // Re-importing the same bytes finds the known object and checks its stored file, which now
    // fails.
    Result<ImageObject> again = Import("photo.jpg", jpeg);
    ASSERT_FALSE(again);
    if (c.remove) {
      EXPECT_TRUE(again.error().Is(ErrorKind::kNotFound)) << again.error().message();
    } else {
      EXPECT_EQ(again.error().message(), "stored object verification failed");
    }
    // The failed duplicate adds no provenance row.
    EXPECT_EQ(One("SELECT count(*) FROM provenance WHERE entity_id = ?", object->id), "1");
    // The store neither removes the altered file nor restores the deleted one.
    EXPECT_EQ(std::filesystem::exists(stored), !c.remove);  // not repaired
    EXPECT_TRUE(Files(Stored(".staging")).empty());
  }
}

// A name already in place comes from a run that stopped before recording
// it: it is used only when it proves its bytes, whichever way the store
// gets there (a staged original, a staged derivative, or a second link of
// an unchanged JPEG).
TEST_F(ImageStoreTest, FileLeftInPlaceByAnUnrecordedRunIsVerifiedNotReplaced) {
  enum class Kind { kOriginal, kStagedDerivative, kLinkedDerivative };
  struct Case {
    const char* name;
    Kind kind;
    bool intact;  // else the file in place holds other bytes
  };
  const Case cases[] = {
      {"original, intact", Kind::kOriginal, true},
      {"original, damaged", Kind::kOriginal, false},
      {"staged derivative, intact", Kind::kStagedDerivative, true},
      {"staged derivative, damaged", Kind::kStagedDerivative, false},
      {"linked derivative, intact", Kind::kLinkedDerivative, true},
      {"linked derivative, damaged", Kind::kLinkedDerivative, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Distinct bytes for every case, so no case finds another's file.
    ++n;
    // 10 * n gives each case its own colour, and so its own hashes.
    const unsigned char colour[3] = {static_cast<unsigned char>(10 * n), 90, 40};
    const std::string jpeg = testing::MakeJPEG(8, 8, colour);
    const std::string derived = testing::MakeJPEG(4, 4, colour);
    const std::string content = c.kind == Kind::kStagedDerivative ? derived : jpeg;
    const std::string hash = Sha256Hex(content);
    const std::string key = (c.kind == Kind::kOriginal ? "Originals/" : "Derivatives/") +
                            hash.substr(0, 2) + "/" + hash + ".jpg";
    // A file is planted at the exact key the store will compute, with no index row pointing to it.
    testing::WriteTextFile(Stored(key), c.intact ? content : "other bytes");

    std::string error;
    std::string stored_key;
    Result<ImageObject> object = Import("photo-" + std::to_string(n) + ".jpg", jpeg);
    if (c.kind == Kind::kOriginal) {
      if (object) stored_key = object->storage_key;
      if (!object) error = object.error().message();
    } else {
      ASSERT_TRUE(object) << object.error().message();
      // For the staged case the converter returns the smaller JPEG, which must be written through
      // staging. For the linked case it returns the original's bytes unchanged, which the store
      // links instead.
      const FixedConverter converter(Conversion(content));
      Result<ImageDerivative> derivative =
          store_->GenerateJPEGDerivative(ctx_, object->id, "normalized", &converter);
      if (derivative) stored_key = derivative->storage_key;
      if (!derivative) error = derivative.error().message();
    }
    if (c.intact) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(stored_key, key);
    } else {
      // A damaged file in place is refused and left as found.
      EXPECT_EQ(error, "stored object verification failed");
      EXPECT_EQ(testing::ReadTextFile(Stored(key)), "other bytes");
    }
    const char* table = c.kind == Kind::kOriginal ? "image_objects" : "image_derivatives";
    // An index row appears only when the file in place proved its bytes.
    EXPECT_EQ(One(std::string("SELECT count(*) FROM ") + table + " WHERE content_sha256 = ?", hash),
              c.intact ? "1" : "0");
    EXPECT_TRUE(Files(Stored(".staging")).empty());
  }
}

TEST_F(ImageStoreTest, ConverterOutputIsCheckedBeforeAnythingIsStored) {
  Result<ImageObject> original = Import("photo.jpg", testing::MakeJPEG(8, 8, kRed));
  ASSERT_TRUE(original) << original.error().message();
  const std::string jpeg = testing::MakeJPEG(4, 4, kBlue);
  const FixedConverter png_output(
      Conversion(testing::MakePNG({4, 4, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 255}})));
  const FixedConverter no_version(Conversion(jpeg, " "));
  // The first ten bytes of a real JPEG; its tool details are valid, so only the JPEG check can
  // refuse it.
  const FixedConverter truncated(Conversion(jpeg.substr(0, 10)));
  struct Case {
    const convert::JPEGConverter* converter;
    const char* type;
    const char* want;
  };
  // The missing converter and the unsupported type are refused even though other cases use valid
  // converters, so the order of these checks is not what is being tested.
  const Case cases[] = {
      {&png_output, "normalized", "converter output is not a valid JPEG"},
      {&truncated, "normalized", "converter output is not a valid JPEG"},
      {&no_version, "normalized", "converter name and version are required"},
      {nullptr, "normalized", "JPEG converter is required"},
      {&png_output, "analytical", "unsupported JPEG derivative type \"analytical\""},
  };
  for (const Case& c : cases) {
    Result<ImageDerivative> d =
        store_->GenerateJPEGDerivative(ctx_, original->id, c.type, c.converter);
    ASSERT_FALSE(d) << c.want;
    EXPECT_EQ(d.error().message(), c.want);
  }
  EXPECT_TRUE(Files(Stored("Derivatives")).empty());
  EXPECT_TRUE(Files(Stored("Thumbnails")).empty());
  EXPECT_TRUE(Files(Stored(".staging")).empty());
  EXPECT_EQ(One("SELECT count(*) FROM image_derivatives"), "0");
  EXPECT_EQ(One("SELECT count(*) FROM image_derivations"), "0");

  Result<ImageDerivative> unknown =
      store_->GenerateJPEGDerivative(ctx_, "sha256:nope", "normalized", &png_output);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(ErrorKind::kNoRows)) << unknown.error().message();
}

TEST_F(ImageStoreTest, IdenticalDerivativeBytesShareOneArtifact) {
  Result<ImageObject> a = Import("a.jpg", testing::MakeJPEG(8, 8, kRed));
  Result<ImageObject> b = Import("b.jpg", testing::MakeJPEG(8, 8, kBlue));
  ASSERT_TRUE(a && b);
  const std::string jpeg = testing::MakeJPEG(6, 3, kBlue);
  const std::string hash = Sha256Hex(jpeg);
  const FixedConverter converter(Conversion(jpeg));

  Result<ImageDerivative> from_a =
      store_->GenerateJPEGDerivative(ctx_, a->id, "normalized", &converter);
  ASSERT_TRUE(from_a) << from_a.error().message();
  Result<ImageDerivative> from_b =
      store_->GenerateJPEGDerivative(ctx_, b->id, "normalized", &converter);
  ASSERT_TRUE(from_b) << from_b.error().message();
  Result<ImageDerivative> a_again =
      store_->GenerateJPEGDerivative(ctx_, a->id, "normalized", &converter);
  ASSERT_TRUE(a_again) << a_again.error().message();

  // The converter runs on every request, repeats included, and always receives the original's
  // stored path.
  EXPECT_EQ(converter.sources,
            (std::vector<std::string>{Stored(a->storage_key), Stored(b->storage_key),
                                      Stored(a->storage_key)}));
  EXPECT_EQ(from_a->id, "sha256:" + hash);
  EXPECT_EQ(from_a->image_object_id, a->id);
  EXPECT_EQ(from_a->type, "normalized");
  EXPECT_EQ(from_a->media_type, "image/jpeg");
  EXPECT_EQ(from_a->byte_size, static_cast<int64_t>(jpeg.size()));
  EXPECT_EQ(from_a->storage_key, "Derivatives/" + hash.substr(0, 2) + "/" + hash + ".jpg");
  EXPECT_EQ(from_a->width_pixels, 6);
  EXPECT_EQ(from_a->height_pixels, 3);
  EXPECT_EQ(from_b->id, from_a->id);
  EXPECT_EQ(from_b->image_object_id, b->id);
  EXPECT_EQ(from_b->storage_key, from_a->storage_key);
  // Each original's derivation gets its own row and time from the fixture clock.
  EXPECT_GT(from_b->created_at, from_a->created_at);  // its own derivation time
  // Repeating an existing derivation keeps its first time and adds no row: the table below has two
  // rows, not three.
  EXPECT_EQ(a_again->created_at, from_a->created_at);

  EXPECT_EQ(Files(Stored("Derivatives")),
            std::vector<std::string>{hash.substr(0, 2) + "/" + hash + ".jpg"});
  EXPECT_EQ(testing::ReadTextFile(Stored(from_a->storage_key)), jpeg);
  EXPECT_EQ(testing::PermissionBits(Stored(from_a->storage_key)), 0400u);
  EXPECT_TRUE(Files(Stored(".staging")).empty());
  EXPECT_EQ(One("SELECT count(*) FROM image_derivatives"), "1");
  // One shared artifact row and two derivation rows, one per original.
  EXPECT_EQ(Rows("SELECT image_object_id, tool_name, tool_version, parameters_json "
                 "FROM image_derivations ORDER BY created_at"),
            (std::vector<std::string>{
                a->id + "|fixture|1.0|{\"format\":\"jpeg\",\"quality\":95}",
                b->id + "|fixture|1.0|{\"format\":\"jpeg\",\"quality\":95}",
            }));

  // A thumbnail with bytes of its own goes to its own folder.
  const std::string small = testing::MakeJPEG(2, 2, kRed);
  // Thumbnail bytes are stored under Thumbnails, apart from the normalized derivatives.
  const FixedConverter thumbnailer(Conversion(small));
  Result<ImageDerivative> thumb =
      store_->GenerateJPEGDerivative(ctx_, a->id, "thumbnail", &thumbnailer);
  ASSERT_TRUE(thumb) << thumb.error().message();
  EXPECT_EQ(thumb->storage_key,
            "Thumbnails/" + Sha256Hex(small).substr(0, 2) + "/" + Sha256Hex(small) + ".jpg");
  EXPECT_EQ(thumb->type, "thumbnail");
}

TEST_F(ImageStoreTest, AnUnchangedJpegDerivativeIsASecondNameOfTheStoredOriginal) {
  const std::string jpeg = testing::MakeJPEG(8, 4, kRed);
  Result<ImageObject> original = Import("photo.jpg", jpeg);
  ASSERT_TRUE(original) << original.error().message();
  const FixedConverter unchanged(Conversion(jpeg));

  Result<ImageDerivative> derivative =
      store_->GenerateJPEGDerivative(ctx_, original->id, "normalized", &unchanged);
  ASSERT_TRUE(derivative) << derivative.error().message();
  const std::string hash = Sha256Hex(jpeg);
  EXPECT_EQ(derivative->id, "sha256:" + hash);
  EXPECT_EQ(derivative->storage_key, "Derivatives/" + hash.substr(0, 2) + "/" + hash + ".jpg");
  EXPECT_EQ(derivative->byte_size, static_cast<int64_t>(jpeg.size()));
  EXPECT_EQ(derivative->width_pixels, 8);
  EXPECT_EQ(derivative->height_pixels, 4);
  struct stat stored_original {};
  struct stat stored_derivative {};
  ASSERT_EQ(::stat(Stored(original->storage_key).c_str(), &stored_original), 0);
  ASSERT_EQ(::stat(Stored(derivative->storage_key).c_str(), &stored_derivative), 0);
  // The same inode shows that the derivative name is a hard link to the stored original, not a
  // copy.
  EXPECT_EQ(stored_derivative.st_ino, stored_original.st_ino);
  EXPECT_EQ(testing::ReadTextFile(Stored(derivative->storage_key)), jpeg);
  EXPECT_EQ(testing::PermissionBits(Stored(derivative->storage_key)), 0400u);
  EXPECT_TRUE(Files(Stored(".staging")).empty());

  // A stored original altered since its import never gets the derivative's
  // name.
  const std::string other = testing::MakeJPEG(8, 4, kBlue);
  Result<ImageObject> second = Import("second.jpg", other);
  ASSERT_TRUE(second) << second.error().message();
  const std::string second_path = Stored(second->storage_key);
  // The original is made writable and extended, so its size and bytes no longer match the import.
  ASSERT_EQ(::chmod(second_path.c_str(), 0600), 0);
  testing::WriteTextFile(second_path, other + "tail");
  // The output equals the bytes originally imported, so the store would link the stored file; it
  // must check that file first and refuse it.
  const FixedConverter claims_unchanged(Conversion(other));
  Result<ImageDerivative> refused =
      store_->GenerateJPEGDerivative(ctx_, second->id, "normalized", &claims_unchanged);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "stored object verification failed");
  // Only the first test's derivative exists; the refused one left no file and no row.
  EXPECT_EQ(Files(Stored("Derivatives")).size(), 1u);
  EXPECT_EQ(One("SELECT count(*) FROM image_derivatives"), "1");
}

// A caller's own row goes into the transaction that records the store's,
// for new and for known content alike: both are there, or neither is.
TEST_F(ImageStoreTest, ACallersRowCommitsAndRollsBackWithTheStoresRows) {
  ASSERT_EQ(ExecResult("CREATE TABLE outcome (recorded TEXT)"), "ok");
  enum class Step { kNewOriginal, kKnownOriginal, kNewDerivative, kKnownDerivative };
  struct Case {
    const char* name;
    Step step;
    bool caller_fails;
  };
  const Case cases[] = {
      {"new original", Step::kNewOriginal, false},
      {"new original, caller fails", Step::kNewOriginal, true},
      {"known original", Step::kKnownOriginal, false},
      {"known original, caller fails", Step::kKnownOriginal, true},
      {"new derivative", Step::kNewDerivative, false},
      {"new derivative, caller fails", Step::kNewDerivative, true},
      {"known derivative", Step::kKnownDerivative, false},
      {"known derivative, caller fails", Step::kKnownDerivative, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ExecResult("DELETE FROM outcome"), "ok");
    ++n;
    const unsigned char colour[3] = {static_cast<unsigned char>(20 * n), 200, 90};
    const std::string jpeg = testing::MakeJPEG(6, 6, colour);
    const std::string derived = testing::MakeJPEG(3, 3, colour);
    // The hook inserts into the caller's own table inside the store's transaction, then optionally
    // fails. A failure must undo both its insert and the store's rows.
    auto write = [&c](sql::Lease& tx, const std::string& id) -> Status {
      Result<int64_t> done = tx.Execute("INSERT INTO outcome (recorded) VALUES (?)", id);
      if (!done) return done.error();
      if (c.caller_fails) return Error("caller refused");
      return OkStatus();
    };
    const FixedConverter converter(Conversion(derived));

    std::string error;
    std::string recorded_id;  // what the caller was given
    std::string count_sql;    // the store's rows of this step
    std::string count_arg;
    std::string count_before;
    if (c.step == Step::kNewOriginal || c.step == Step::kKnownOriginal) {
      count_sql = "SELECT count(*) FROM provenance WHERE entity_id = ?";
      count_arg = "sha256:" + Sha256Hex(jpeg);
      // For the known case the photo is imported once beforehand, so this import is a duplicate.
      if (c.step == Step::kKnownOriginal) ASSERT_TRUE(Import("first.jpg", jpeg));
      count_before = One(count_sql, count_arg);
      testing::WriteTextFile(dir_.Sub("inbox/photo.jpg"), jpeg);
      Result<ImageObject> object =
          store_->ImportOriginal(ctx_, dir_.Sub("inbox/photo.jpg"), {}, nullptr,
                                 [&](sql::Lease& tx, const ImageObject& stored) {
                                   recorded_id = stored.id;
                                   return write(tx, stored.id);
                                 });
      if (!object) error = object.error().message();
    } else {
      Result<ImageObject> object = Import("photo.jpg", jpeg);
      ASSERT_TRUE(object) << object.error().message();
      count_sql = "SELECT count(*) FROM image_derivations WHERE image_object_id = ?";
      count_arg = object->id;
      if (c.step == Step::kKnownDerivative) {
        // A second original whose converter gives the same derived bytes, so this derivative's
        // artifact already exists before the call.
        Result<ImageObject> other = Import("other.jpg", jpeg + "tail");
        ASSERT_TRUE(other) << other.error().message();
        ASSERT_TRUE(store_->GenerateJPEGDerivative(ctx_, other->id, "normalized", &converter));
      }
      count_before = One(count_sql, count_arg);
      Result<ImageDerivative> derivative =
          store_->GenerateJPEGDerivative(ctx_, object->id, "normalized", &converter,
                                         [&](sql::Lease& tx, const ImageDerivative& stored) {
                                           recorded_id = stored.id;
                                           return write(tx, stored.id);
                                         });
      if (!derivative) error = derivative.error().message();
    }
    const std::string want_id =
        "sha256:" +
        Sha256Hex(c.step == Step::kNewOriginal || c.step == Step::kKnownOriginal ? jpeg : derived);
    EXPECT_EQ(recorded_id, want_id);
    if (c.caller_fails) {
      EXPECT_EQ(error, "caller refused");
      // The failed hook rolls back the store's new row and leaves the caller's table empty.
      EXPECT_EQ(One(count_sql, count_arg), count_before);
      EXPECT_EQ(One("SELECT count(*) FROM outcome"), "0");
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(One(count_sql, count_arg), std::to_string(std::stoi(count_before) + 1));
      EXPECT_EQ(Rows("SELECT recorded FROM outcome"), std::vector<std::string>{want_id});
    }
    EXPECT_TRUE(Files(Stored(".staging")).empty());
  }
}

TEST_F(ImageStoreTest, LoadersTellNotFoundFromOtherFailures) {
  Result<ImageObject> missing = store_->LoadImageObject(ctx_, "sha256:absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNoRows));
  Result<ImageDerivative> no_derivative =
      store_->LoadDerivative(ctx_, "sha256:absent", "sha256:absent", "normalized");
  ASSERT_FALSE(no_derivative);
  EXPECT_TRUE(no_derivative.error().Is(ErrorKind::kNoRows));

  // Lookup by storage_key is refused as unsupported, an error distinct from kNoRows.
  Result<ImageObject> bad = LoadImageObjectWhere(ctx_, *db_, "storage_key", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unsupported image object lookup");
  EXPECT_FALSE(bad.error().Is(ErrorKind::kNoRows));
}

}  // namespace
}  // namespace corvane::clinicalimage::store
