#include "app/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace corvane::app {
namespace {

using ::corvane::testing::ReadTextFile;
using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;

// Runs each test with a temporary HOME and none of the variables the loader
// reads, restoring the process environment afterwards.
class ConfigTest : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {"HOME",
                                               "CORVANE3_DATA_ROOT",
                                               "GEMINI_MODEL",
                                               "PATIENT_DISPLAY_NAME",
                                               "GEMINI_API_KEY",
                                               "GOOGLE_API_KEY",
                                               "OPENAI_API_KEY",
                                               "ANTHROPIC_API_KEY",
                                               "OLLAMA_CONTEXT_LENGTH",
                                               "CORVANE_LOCAL_ONLY",
                                               "CORVANE_LOCAL_MODEL",
                                               "CORVANE_LOCAL_VISION_MODEL",
                                               "CORVANE_LOCAL_TRANSCRIPTION_URL"};

  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name);
    }
    setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  std::string Standard() const { return home_.Sub("Documents/CorvaneData"); }
  std::string Legacy() const { return home_.Sub("Documents/Corvane3Data"); }

  TempDir home_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ConfigTest, BlankRootVariableMeansTheStandardRoot) {
  setenv("CORVANE3_DATA_ROOT", "   ", 1);
  auto config = LoadConfig();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->ProjectRoot, Standard());
  EXPECT_TRUE(std::filesystem::exists(Standard() + "/LocalState/installation.json"));
}

TEST_F(ConfigTest, RelativeRootIsAbsoluteAndNeverRenamesTheOlderFolder) {
  std::filesystem::create_directories(Legacy());
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(home_.path());
  setenv("CORVANE3_DATA_ROOT", "  rel/root ", 1);
  auto config = LoadConfig();
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->ProjectRoot, home_.Sub("rel/root"));
  EXPECT_TRUE(std::filesystem::exists(Legacy()));
  EXPECT_FALSE(std::filesystem::exists(Standard()));
}

TEST_F(ConfigTest, OlderFolderIsMovedWithItsContents) {
  WriteTextFile(Legacy() + "/PatientData/Records/ClinicalRecord.md", "history");
  auto first = LoadConfig();  // no standard root yet: the older one is moved
  ASSERT_FALSE(first);        // a non-empty folder without a marker is refused
  EXPECT_FALSE(std::filesystem::exists(Legacy()));
  EXPECT_EQ(ReadTextFile(Standard() + "/PatientData/Records/ClinicalRecord.md"), "history");
}

TEST_F(ConfigTest, OlderManagedFolderIsMovedAndValidated) {
  setenv("CORVANE3_DATA_ROOT", Legacy().c_str(), 1);
  auto original = LoadConfig();
  ASSERT_TRUE(original) << original.error().message();
  unsetenv("CORVANE3_DATA_ROOT");

  auto moved = LoadConfig();
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->ProjectRoot, Standard());
  EXPECT_EQ(moved->InstallationID, original->InstallationID);
  EXPECT_FALSE(std::filesystem::exists(Legacy()));
}

TEST_F(ConfigTest, BothFoldersPresentLeavesTheOlderOneAlone) {
  std::filesystem::create_directories(Standard());
  WriteTextFile(Legacy() + "/keep.txt", "x");
  auto config = LoadConfig();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->ProjectRoot, Standard());
  EXPECT_EQ(ReadTextFile(Legacy() + "/keep.txt"), "x");
}

TEST_F(ConfigTest, EnvironmentValuesAndDerivedPaths) {
  setenv("GEMINI_MODEL", " ", 1);
  setenv("PATIENT_DISPLAY_NAME", " \t ", 1);
  setenv("GOOGLE_API_KEY", "google-key", 1);
  setenv("OPENAI_API_KEY", "  ", 1);
  auto config = LoadConfig();
  ASSERT_TRUE(config) << config.error().message();
  const std::string r = Standard();
  const std::string p = r + "/PatientData";
  EXPECT_EQ(config->Model, " ");
  EXPECT_EQ(config->PatientName, "Patient");
  EXPECT_EQ(config->APIKey, "google-key");
  EXPECT_EQ(config->OpenAIAPIKey, "");
  EXPECT_EQ(config->ImageModel, "gpt-5.6-luna");
  EXPECT_EQ(config->SecondOpinionDir, p + "/Reports");
  EXPECT_EQ(config->NutritionReportsDir, p + "/Reports");
  EXPECT_EQ(config->InboxDir, r + "/Inbox");
  EXPECT_EQ(config->ToolsDir, r + "/Tools");
  EXPECT_EQ(config->MarkdownToPDFPath, r + "/Tools/Converters/md2pdf");
  EXPECT_EQ(config->JournalDBPath, p + "/System/Journals.sqlite");
  EXPECT_EQ(config->FHIRDBPath, p + "/System/ClinicalRecord.sqlite");
  EXPECT_EQ(config->conversation_db_path, p + "/System/Conversations.sqlite");
  EXPECT_EQ(config->ClinicalImageDBPath, p + "/System/ClinicalImages.sqlite");
  EXPECT_EQ(config->HealthProfileStatePath, p + "/System/Nutrition/profile-session.json");
  EXPECT_EQ(config->KnowledgeBaseDir, "");
  EXPECT_EQ(config->NutritionDBPath, "");
  EXPECT_EQ(config->ServerURL.rfind("https://", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(r + "/Tools"));

  setenv("GEMINI_MODEL", "", 1);
  setenv("GEMINI_API_KEY", "gemini-key", 1);
  setenv("PATIENT_DISPLAY_NAME", "  Anna ", 1);
  auto second = LoadConfig();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->Model, "gemini-flash-latest");
  EXPECT_EQ(second->APIKey, "gemini-key");
  EXPECT_EQ(second->PatientName, "Anna");
}

TEST_F(ConfigTest, ProviderEndpointsDefaultAndNormalise) {
  agent::ProviderEndpoints defaults = LoadProviderEndpoints();
  EXPECT_EQ(defaults.openai_base_url, "https://api.openai.com/v1");
  EXPECT_EQ(defaults.anthropic_base_url, "https://api.anthropic.com");
  EXPECT_EQ(defaults.gemini_base_url, "https://generativelanguage.googleapis.com");
  EXPECT_EQ(defaults.ollama_base_url, "http://127.0.0.1:11434");

  setenv("OPENAI_BASE_URL", " http://127.0.0.1:9000/v1/ ", 1);
  setenv("ANTHROPIC_BASE_URL", "  ", 1);
  setenv("OLLAMA_HOST", "http://10.1.2.3:5000", 1);
  agent::ProviderEndpoints set = LoadProviderEndpoints();
  EXPECT_EQ(set.openai_base_url, "http://127.0.0.1:9000/v1");
  EXPECT_EQ(set.anthropic_base_url, "https://api.anthropic.com");
  EXPECT_EQ(set.ollama_base_url, "http://10.1.2.3:5000");
  setenv("OLLAMA_HOST", "localhost:7000", 1);
  EXPECT_EQ(LoadProviderEndpoints().ollama_base_url, "http://localhost:7000");
}

TEST_F(ConfigTest, LocalModelsDefaultAndNormalise) {
  LocalModels defaults = LoadLocalModels();
  EXPECT_FALSE(defaults.only);
  EXPECT_EQ(defaults.chat_model, "llama3");
  EXPECT_EQ(defaults.vision_model, "llama3.2-vision");
  EXPECT_EQ(defaults.transcription_url, "");

  setenv("CORVANE_LOCAL_ONLY", " 1 ", 1);
  setenv("CORVANE_LOCAL_MODEL", " qwen2.5:7b ", 1);
  setenv("CORVANE_LOCAL_VISION_MODEL", "  ", 1);
  setenv("CORVANE_LOCAL_TRANSCRIPTION_URL", " http://127.0.0.1:8000/v1/ ", 1);
  LocalModels set = LoadLocalModels();
  EXPECT_TRUE(set.only);
  EXPECT_EQ(set.chat_model, "qwen2.5:7b");
  EXPECT_EQ(set.vision_model, "llama3.2-vision");
  EXPECT_EQ(set.transcription_url, "http://127.0.0.1:8000/v1");
  // Only "1" turns it on.
  for (const char* other : {"0", "true", "yes", ""}) {
    setenv("CORVANE_LOCAL_ONLY", other, 1);
    EXPECT_FALSE(LoadLocalModels().only) << other;
  }
}

// OLLAMA_HOST as Ollama reads it; "127.0.0.1" used to reach port 80.
TEST(OllamaHostTest, ReadAsOllamaReadsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "http://127.0.0.1:11434"},
      {"127.0.0.1", "http://127.0.0.1:11434"},
      {"localhost:7000", "http://localhost:7000"},
      {"0.0.0.0", "http://127.0.0.1:11434"},
      {"0.0.0.0:8080", "http://127.0.0.1:8080"},
      {":9000", "http://127.0.0.1:9000"},
      {"http://10.1.2.3:5000/", "http://10.1.2.3:5000"},
      {"http://ollama.lan", "http://ollama.lan:80"},
      {"https://ollama.example.com", "https://ollama.example.com:443"},
      {"https://ollama.example.com/proxy/", "https://ollama.example.com:443/proxy"},
      {"[::1]:11500", "http://[::1]:11500"},
      {"::1", "http://[::1]:11434"},
      {"[::]", "http://[::1]:11434"},
      {"example.com:notaport", "http://example.com:11434"},
      {"example.com:99999", "http://example.com:11434"},
      {" 127.0.0.1:11434 ", "http://127.0.0.1:11434"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(OllamaBaseURLFromHost(value), want) << value;
  }
}

TEST_F(ConfigTest, OllamaContextLengthIsAPositiveNumberOrOllamasDefault) {
  const std::pair<const char*, int64_t> cases[] = {
      {" 32768 ", 32768}, {"8k", 0}, {"-4096", 0}, {"0", 0}, {"", 0}, {"99999999999999999999", 0}};
  for (const auto& [value, tokens] : cases) {
    setenv("OLLAMA_CONTEXT_LENGTH", value, 1);
    auto config = LoadConfig();
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->ollama_context_tokens, tokens) << value;
  }
}

TEST_F(ConfigTest, MissingHomeIsReported) {
  unsetenv("HOME");
  auto config = LoadConfig();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "resolve user home for Corvane data: $HOME is not defined");
}

}  // namespace
}  // namespace corvane::app
