#include "app/config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/file.h"
#include "core/path.h"
#include "core/strings.h"
#include "localdata/bootstrap.h"

#ifndef CORVANE_SERVICE_URL
#error "CORVANE_SERVICE_URL must be defined by the build"
#endif

namespace corvane::app {

namespace {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// A key made only of blanks is no key.
std::string KeyFromEnv(const char* name) { return TrimSpace(Getenv(name)); }

Result<std::string> UserHome() {
  std::string home = Getenv("HOME");
  if (home.empty()) return Error("$HOME is not defined");
  return home;
}

// A base URL as configured, or the default, without trailing slashes so
// that paths can be appended.
std::string BaseURL(const char* name, const char* fallback) {
  std::string url = TrimSpace(Getenv(name));
  if (url.empty()) url = fallback;
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

agent::ProviderEndpoints LoadProviderEndpoints() {
  agent::ProviderEndpoints endpoints;
  endpoints.OpenAIBaseURL = BaseURL("OPENAI_BASE_URL", agent::kDefaultOpenAIBaseURL);
  endpoints.AnthropicBaseURL = BaseURL("ANTHROPIC_BASE_URL", agent::kDefaultAnthropicBaseURL);
  endpoints.GeminiBaseURL = BaseURL("GEMINI_BASE_URL", agent::kDefaultGeminiBaseURL);
  std::string ollama = BaseURL("OLLAMA_HOST", agent::kDefaultOllamaBaseURL);
  if (ollama.find("://") == std::string::npos) ollama = "http://" + ollama;
  endpoints.OllamaBaseURL = ollama;
  return endpoints;
}

std::string standardDataRoot(const std::string& home) {
  return path::Join({home, "Documents", "CorvaneData"});
}

std::string legacyStandardDataRoot(const std::string& home) {
  return path::Join({home, "Documents", "Corvane3Data"});
}

Result<std::string> resolveDataRoot() {
  std::string explicit_root = TrimSpace(Getenv("CORVANE3_DATA_ROOT"));
  if (!explicit_root.empty()) return path::Abs(explicit_root);

  auto home = UserHome();
  if (!home) return home.error().Wrap("resolve user home for Corvane data");
  const std::string standard = standardDataRoot(*home);
  const std::string legacy = legacyStandardDataRoot(*home);

  auto standard_info = Stat(standard);
  if (standard_info) return standard;
  if (!standard_info.error().Is(ErrorKind::kNotFound)) {
    return standard_info.error().Wrap("inspect Corvane data folder");
  }
  auto legacy_info = Stat(legacy);
  if (!legacy_info) {
    if (legacy_info.error().Is(ErrorKind::kNotFound)) return standard;
    return legacy_info.error().Wrap("inspect existing Corvane data folder");
  }
  if (std::rename(legacy.c_str(), standard.c_str()) != 0) {
    return Error("rename " + legacy + " " + standard + ": " + ErrnoText(errno))
        .Wrap("rename existing Corvane data folder");
  }
  return standard;
}

Result<Config> LoadConfig() {
  auto root = resolveDataRoot();
  if (!root) return root.error();
  auto boot = localdata::Bootstrap(*root);
  if (!boot) return boot.error();
  const localdata::Layout& layout = boot->layout;

  using path::Join;
  const std::string& r = layout.Root;
  const std::string& p = layout.PatientData;
  const std::string s = Join({p, "System"});
  const std::string t = Join({r, "Tools"});

  Config c;
  c.APIKey = KeyFromEnv("GEMINI_API_KEY");
  if (c.APIKey.empty()) c.APIKey = KeyFromEnv("GOOGLE_API_KEY");
  c.AnthropicAPIKey = KeyFromEnv("ANTHROPIC_API_KEY");
  c.OpenAIAPIKey = KeyFromEnv("OPENAI_API_KEY");
  c.Model = Getenv("GEMINI_MODEL");
  if (c.Model.empty()) c.Model = kDefaultModel;
  c.ImageModel = kImageModel;
  c.PatientName = TrimSpace(Getenv("PATIENT_DISPLAY_NAME"));
  if (c.PatientName.empty()) c.PatientName = kDefaultPatientName;
  // A number of tokens; anything else leaves Ollama's default, as the
  // Ollama server itself would.
  const std::string ollama_context = TrimSpace(Getenv("OLLAMA_CONTEXT_LENGTH"));
  char* context_end = nullptr;
  errno = 0;
  const long long context_tokens = std::strtoll(ollama_context.c_str(), &context_end, 10);
  if (!ollama_context.empty() && errno == 0 && *context_end == '\0' && context_tokens > 0) {
    c.OllamaContextTokens = context_tokens;
  }
  c.ProjectRoot = r;
  c.PatientDataDir = p;
  c.ToolsDir = t;
  c.ClinicalRecordPath = Join({p, "Records", "ClinicalRecord.md"});
  c.SubjectiveObjectiveRecordPath = Join({p, "Records", "SubjectiveObjectiveRecord.md"});
  c.PatientImagesDir = Join({p, "Images"});
  c.InboxDir = layout.Inbox;
  c.SecondOpinionDir = Join({p, "Reports"});
  c.HEICToJPGPath = Join({t, "Converters", "heic2jpg"});
  c.MarkdownToPDFPath = Join({t, "Converters", "md2pdf"});
  c.WorkflowStateDir = Join({s, "Workflow"});
  c.AuditDir = Join({s, "Audit"});
  c.MeasurementsDir = Join({p, "Journals", "Measurements"});
  c.NutritionLogDir = Join({p, "Journals", "Food", "Daily"});
  c.NutritionStateDir = Join({s, "Nutrition"});
  c.NutritionReportsDir = Join({p, "Reports"});
  c.HealthProfilePath = Join({p, "Records", "AdaptiveHealthProfile.json"});
  c.HealthProfileStatePath = Join({s, "Nutrition", "profile-session.json"});
  c.ClinicalImageStoreDir = Join({p, "Images", "ImageStore"});
  c.ClinicalImageDBPath = Join({s, "ClinicalImages.sqlite"});
  c.JournalsDir = Join({p, "Journals"});
  c.JournalDBPath = Join({s, "Journals.sqlite"});
  c.JournalIntakeDir = Join({s, "JournalIntake"});
  c.FHIRDBPath = Join({s, "ClinicalRecord.sqlite"});
  c.RecordIndexDBPath = Join({s, "RecordIndex.sqlite"});
  c.InstallationID = boot->installation.InstallationID;
  c.ServerURL = CORVANE_SERVICE_URL;
  c.Providers = LoadProviderEndpoints();
  return c;
}

}  // namespace corvane::app
