#ifndef CORVANE_APP_CONFIG_H_
#define CORVANE_APP_CONFIG_H_

#include <cstdint>
#include <string>

#include "agent/provider_endpoints.h"
#include "core/result.h"

namespace corvane::app {

// Local mode and the local models. Without `only`, the local models still
// serve a turn the patient sends to the local model.
struct LocalModels {
  bool only = false;              // CORVANE_LOCAL_ONLY=1: every model call stays local
  std::string chat_model;         // CORVANE_LOCAL_MODEL: chat, journal extraction, sanitising
  std::string vision_model;       // CORVANE_LOCAL_VISION_MODEL: photo classification
  std::string transcription_url;  // CORVANE_LOCAL_TRANSCRIPTION_URL; empty: none
};

inline constexpr const char* kDefaultLocalModel = "llama3";
inline constexpr const char* kDefaultLocalVisionModel = "llama3.2-vision";

// The start-up configuration: built once by LoadConfig, read while wiring,
// never changed afterwards. Paths derive from the data root R: P is
// R/PatientData, S is P/System, T is R/Tools.
struct Config {
  std::string APIKey;           // Gemini
  std::string AnthropicAPIKey;  // Claude
  std::string OpenAIAPIKey;
  std::string USDAAPIKey;  // never filled
  std::string Model;
  std::string ImageModel;
  std::string PatientName;
  std::string ProjectRoot;
  std::string PatientDataDir;
  std::string KnowledgeBaseDir;  // always empty
  std::string ToolsDir;
  std::string ClinicalRecordPath;
  std::string SubjectiveObjectiveRecordPath;
  std::string PatientImagesDir;
  std::string InboxDir;
  std::string SecondOpinionDir;
  std::string HEICToJPGPath;
  std::string MarkdownToPDFPath;
  std::string WorkflowStateDir;
  std::string AuditDir;
  std::string MeasurementsDir;
  std::string NutritionLogDir;
  std::string NutritionStateDir;
  std::string NutritionDBPath;  // always empty
  std::string NutritionReportsDir;
  std::string HealthProfilePath;
  std::string HealthProfileStatePath;
  std::string ClinicalImageStoreDir;
  std::string ClinicalImageDBPath;
  std::string JournalsDir;
  std::string JournalDBPath;
  std::string JournalIntakeDir;
  std::string FHIRDBPath;
  std::string record_index_db_path;
  std::string conversation_db_path;
  int64_t ollama_context_tokens = 0;  // OLLAMA_CONTEXT_LENGTH, as the Ollama server reads it
  std::string InstallationID;
  std::string ServerURL;

  agent::ProviderEndpoints providers;
  LocalModels local;
};

inline constexpr const char* kDefaultModel = "gemini-flash-latest";
inline constexpr const char* kImageModel = "gpt-5.6-luna";
inline constexpr const char* kDefaultPatientName = "Patient";

// Resolves and bootstraps the data root, reads the environment and derives
// every path. The only lasting effects are those of the bootstrap and the
// rename of an older data folder.
Result<Config> LoadConfig();

// The absolute data root: CORVANE3_DATA_ROOT when set, else the standard root
// under the home folder (moving the older edition's folder there first).
Result<std::string> resolveDataRoot();

// OPENAI_BASE_URL, ANTHROPIC_BASE_URL, GEMINI_BASE_URL and OLLAMA_HOST, each
// trimmed, without a trailing slash, and defaulted when blank.
agent::ProviderEndpoints LoadProviderEndpoints();

// CORVANE_LOCAL_ONLY (on only when exactly "1", blanks aside),
// CORVANE_LOCAL_MODEL and CORVANE_LOCAL_VISION_MODEL (trimmed, defaulted when
// blank) and CORVANE_LOCAL_TRANSCRIPTION_URL (trimmed, without a trailing
// slash).
LocalModels LoadLocalModels();

// The Ollama base URL for an OLLAMA_HOST value, read as Ollama reads it
// ("127.0.0.1" is http://127.0.0.1:11434; "0.0.0.0:8080" is
// http://127.0.0.1:8080).
std::string OllamaBaseURLFromHost(std::string_view value);

std::string StandardDataRoot(const std::string& home);
std::string LegacyStandardDataRoot(const std::string& home);

}  // namespace corvane::app

#endif  // CORVANE_APP_CONFIG_H_
