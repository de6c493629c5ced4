#include "app/config.h"

#include <algorithm>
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
  endpoints.openai_base_url = BaseURL("OPENAI_BASE_URL", agent::kDefaultOpenAIBaseURL);
  endpoints.anthropic_base_url = BaseURL("ANTHROPIC_BASE_URL", agent::kDefaultAnthropicBaseURL);
  endpoints.gemini_base_url = BaseURL("GEMINI_BASE_URL", agent::kDefaultGeminiBaseURL);
  endpoints.ollama_base_url = OllamaBaseURLFromHost(Getenv("OLLAMA_HOST"));
  return endpoints;
}

LocalModels LoadLocalModels() {
  LocalModels local;
  local.only = TrimSpace(Getenv("CORVANE_LOCAL_ONLY")) == "1";
  local.chat_model = TrimSpace(Getenv("CORVANE_LOCAL_MODEL"));
  if (local.chat_model.empty()) local.chat_model = kDefaultLocalModel;
  local.vision_model = TrimSpace(Getenv("CORVANE_LOCAL_VISION_MODEL"));
  if (local.vision_model.empty()) local.vision_model = kDefaultLocalVisionModel;
  local.transcription_url = TrimSpace(Getenv("CORVANE_LOCAL_TRANSCRIPTION_URL"));
  while (!local.transcription_url.empty() && local.transcription_url.back() == '/') {
    local.transcription_url.pop_back();
  }
  return local;
}

// Ollama's own reading of OLLAMA_HOST: without a scheme, http and port
// 11434; "http://" or "https://" without a port, 80 or 443; without a host,
// 127.0.0.1; an invalid port, the default. The server's listen-everywhere
// addresses are not addresses to connect to: they mean this computer.
std::string OllamaBaseURLFromHost(std::string_view value) {
  std::string text = TrimSpace(value);
  std::string scheme = "http";
  std::string default_port = "11434";
  if (const size_t sep = text.find("://"); sep != std::string::npos) {
    scheme = ToLowerASCII(text.substr(0, sep));
    text = text.substr(sep + 3);
    if (scheme == "http") default_port = "80";
    if (scheme == "https") default_port = "443";
  }
  std::string path;
  if (const size_t slash = text.find('/'); slash != std::string::npos) {
    path = text.substr(slash);
    text.resize(slash);
  }
  while (!path.empty() && path.back() == '/') path.pop_back();

  std::string host = text;
  std::string port = default_port;
  if (!text.empty() && text.front() == '[') {
    // [v6] or [v6]:port
    const size_t close = text.find(']');
    if (close != std::string::npos) {
      host = text.substr(1, close - 1);
      if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    const size_t colon = text.find(':');
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }  // more colons: a bare IPv6 address, no port
  if (host.empty()) host = "127.0.0.1";
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";

  const bool digits =
      !port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoi(port) > 65535) port = default_port;

  const bool v6 = host.find(':') != std::string::npos;
  return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + port + path;
}

std::string StandardDataRoot(const std::string& home) {
  return path::Join({home, "Documents", "CorvaneData"});
}

std::string LegacyStandardDataRoot(const std::string& home) {
  return path::Join({home, "Documents", "Corvane3Data"});
}

Result<std::string> resolveDataRoot() {
  std::string explicit_root = TrimSpace(Getenv("CORVANE3_DATA_ROOT"));
  if (!explicit_root.empty()) return path::Abs(explicit_root);

  auto home = UserHome();
  if (!home) return home.error().Wrap("resolve user home for Corvane data");
  const std::string standard = StandardDataRoot(*home);
  const std::string legacy = LegacyStandardDataRoot(*home);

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
    c.ollama_context_tokens = context_tokens;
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
  c.record_index_db_path = Join({s, "RecordIndex.sqlite"});
  c.conversation_db_path = Join({s, "Conversations.sqlite"});
  c.InstallationID = boot->installation.InstallationID;
  c.ServerURL = CORVANE_SERVICE_URL;
  c.providers = LoadProviderEndpoints();
  c.local = LoadLocalModels();
  return c;
}

}  // namespace corvane::app
