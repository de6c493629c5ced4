/*
 * Tests data-root bootstrap. Bootstrap turns an empty or missing root into an owner-only folder
 * tree with a marker file that holds a schema version, a product ID and a random 64-hex
 * installation ID. It reopens a root that already carries a valid marker and refuses anything else
 * with exact messages. ValidateRoot, tested last, trims and cleans the root path and rejects
 * unsafe or forbidden locations. Marker writes hand-made marker files, so each refusal can be
 * checked both for its message and for leaving the folder untouched.
 */
#include "localdata/bootstrap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace corvane::localdata {
namespace {

using ::corvane::testing::PermissionBits;
using ::corvane::testing::ReadTextFile;
using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// 64 lowercase hex characters, the shape an installation ID must have.
constexpr const char* kValidID = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// created is inserted as raw JSON, so passing "null" gives a null creation time rather than a
// string.
std::string Marker(const std::string& product, int version, const std::string& id,
                   const std::string& created = "\"2026-01-02T03:04:05Z\"") {
  return "{\"schema_version\":" + std::to_string(version) + ",\"product_id\":\"" + product +
         "\",\"installation_id\":\"" + id + "\",\"created_at\":" + created + "}";
}

TEST(BootstrapTest, FreshRootIsCreatedWithMarkerAndTree) {
  TempDir tmp;
  // The parents a/b are missing too, so Bootstrap must create the whole chain.
  const std::string root = tmp.Sub("a/b/data");
  auto boot = Bootstrap(root);
  ASSERT_TRUE(boot) << boot.error().message();

  EXPECT_EQ(boot->layout.Root, root);
  EXPECT_EQ(PermissionBits(root), 0700u);
  for (const std::string& dir : RequiredDirectories(boot->layout)) {
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
    EXPECT_EQ(PermissionBits(dir), 0700u) << dir;
  }
  EXPECT_EQ(PermissionBits(boot->layout.Marker), 0600u);

  const Installation& inst = boot->installation;
  EXPECT_EQ(inst.SchemaVersion, 1);
  EXPECT_EQ(inst.ProductID, "com.tallowmere.corvane3");
  EXPECT_THAT(inst.InstallationID, MatchesRegex("[0-9a-f]{64}"));
  // The marker is pretty-printed with a two-space indent and a final line feed; created_at is UTC,
  // with optional fractional seconds that end in a non-zero digit.
  EXPECT_THAT(
      ReadTextFile(boot->layout.Marker),
      MatchesRegex("\\{\n"
                   "  \"schema_version\": 1,\n"
                   "  \"product_id\": \"com.tallowmere.corvane3\",\n"
                   "  \"installation_id\": \"[0-9a-f]{64}\",\n"
                   "  \"created_at\": \"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}(\\.[0-9]*[1-9])?Z\"\n"
                   "\\}\n"));
}

TEST(BootstrapTest, SecondStartKeepsTheMarkerAndRecreatesMissingFolders) {
  TempDir tmp;
  auto first = Bootstrap(tmp.path());
  ASSERT_TRUE(first) << first.error().message();
  const std::string before = ReadTextFile(first->layout.Marker);
  // Removing Inbox shows that a second start recreates missing folders without rewriting the
  // marker.
  std::filesystem::remove(first->layout.Inbox);

  auto second = Bootstrap(tmp.path());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->installation.InstallationID, first->installation.InstallationID);
  // The marker stays byte-identical, so an existing marker is not regenerated.
  EXPECT_EQ(ReadTextFile(second->layout.Marker), before);
  EXPECT_TRUE(std::filesystem::is_directory(second->layout.Inbox));
}

TEST(BootstrapTest, UpperCaseInstallationIDIsAccepted) {
  TempDir tmp;
  // Hex is accepted in either case, and the ID is kept as written rather than lowercased.
  std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  WriteTextFile(tmp.Sub("LocalState/installation.json"),
                Marker("com.tallowmere.corvane3", 1, upper));
  auto boot = Bootstrap(tmp.path());
  ASSERT_TRUE(boot) << boot.error().message();
  EXPECT_EQ(boot->installation.InstallationID, upper);
}

// Each refused root must stop the start with its exact message and leave the
// folder as it was.
TEST(BootstrapTest, RefusedRootsKeepTheirContent) {
  struct Case {
    const char* name;
    std::string marker;  // empty: no marker written
    std::string expected;
  };
  // The first case has both a wrong product and version 2 and reports the product, so the product
  // is checked first; "{}" surfaces as a mismatch against an empty product.
  const Case cases[] = {
      {"wrong product before version", Marker("com.example.other", 2, kValidID),
       "local data root belongs to product \"com.example.other\", expected "
       "\"com.tallowmere.corvane3\""},
      {"schema version 2", Marker("com.tallowmere.corvane3", 2, kValidID),
       "unsupported local data schema version 2"},
      {"short identity", Marker("com.tallowmere.corvane3", 1, std::string(kValidID).substr(1)),
       "invalid local installation identity"},
      {"non-hex identity", Marker("com.tallowmere.corvane3", 1, std::string(64, 'g')),
       "invalid local installation identity"},
      {"no creation time", Marker("com.tallowmere.corvane3", 1, kValidID, "null"),
       "local installation creation time is missing"},
      {"missing keys", "{}",
       "local data root belongs to product \"\", expected "
       "\"com.tallowmere.corvane3\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string marker = tmp.Sub("LocalState/installation.json");
    WriteTextFile(marker, c.marker);
    auto boot = Bootstrap(tmp.path());
    ASSERT_FALSE(boot);
    EXPECT_EQ(boot.error().message(), c.expected);
    EXPECT_EQ(ReadTextFile(marker), c.marker);
    // The absence of Inbox shows the refusal happens before any folder is created.
    EXPECT_FALSE(std::filesystem::exists(tmp.Sub("Inbox")));
  }
}

TEST(BootstrapTest, DamagedMarkerIsADecodeError) {
  // A syntax error, an empty file, a version given as a string and an unparsable time all fail
  // while decoding.
  for (const std::string damaged :
       {"{", "", "{\"schema_version\":\"1\"}", "{\"created_at\":\"yesterday\"}"}) {
    SCOPED_TRACE(damaged);
    TempDir tmp;
    WriteTextFile(tmp.Sub("LocalState/installation.json"), damaged);
    auto boot = Bootstrap(tmp.path());
    ASSERT_FALSE(boot);
    EXPECT_THAT(boot.error().message(), StartsWith("decode local installation marker: "));
  }
}

TEST(BootstrapTest, NonEmptyRootWithoutMarkerIsUnmanaged) {
  TempDir tmp;
  // Even a single hidden file makes a root without a marker count as unmanaged.
  WriteTextFile(tmp.Sub(".DS_Store"), "x");
  auto boot = Bootstrap(tmp.path());
  ASSERT_FALSE(boot);
  EXPECT_TRUE(boot.error().Is(ErrorKind::kUnmanagedDataRoot));
  EXPECT_EQ(boot.error().message(),
            "data root is not an empty or managed Corvane directory: " + tmp.path());
  // A refused root must not get even the first folder of the tree.
  EXPECT_FALSE(std::filesystem::exists(tmp.Sub("LocalState")));
}

TEST(BootstrapTest, RootThatIsAFileIsRefused) {
  TempDir tmp;
  WriteTextFile(tmp.Sub("file"), "x");
  auto boot = Bootstrap(tmp.Sub("file"));
  ASSERT_FALSE(boot);
  EXPECT_EQ(boot.error().message(), "data root is not a directory: " + tmp.Sub("file"));
}

TEST(ValidateRootTest, Table) {
  struct Case {
    std::string root;
    std::string result;  // cleaned root, or the error message
    bool ok;
  };
  // Whitespace is trimmed and the path cleaned before the checks, so "/tmp/.." reduces to "/" and
  // is refused, while "  /a//b/./c/../d/  " becomes "/a/b/d". The forbidden-name rule ignores case
  // and an inner space but matches whole components only, so a longer component with the same
  // start passes.
  const Case cases[] = {
      {"", "Corvane data root is required", false},
      {" \t\n", "Corvane data root is required", false},
      {"/", "unsafe Corvane data root: /", false},
      {"/tmp/..", "unsafe Corvane data root: /", false},
      {"/Users/x/corvane2/data",
       "Corvane 2 root or descendant is forbidden: /Users/x/corvane2/data", false},
      {"/Users/x/CORVANE 2", "Corvane 2 root or descendant is forbidden: /Users/x/CORVANE 2",
       false},
      {"/Users/x/Corvane20", "/Users/x/Corvane20", true},
      {"  /a//b/./c/../d/  ", "/a/b/d", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    auto got = ValidateRoot(c.root);
    ASSERT_EQ(static_cast<bool>(got), c.ok);
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.result);
  }
}

TEST(ValidateRootTest, RelativeRootIsTakenAgainstTheWorkingDirectory) {
  auto got = ValidateRoot("rel/data");
  ASSERT_TRUE(got);
  // A relative root is joined to the current working directory.
  EXPECT_EQ(*got, std::filesystem::current_path().string() + "/rel/data");
}

}  // namespace
}  // namespace corvane::localdata
